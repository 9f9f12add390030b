// A wildcard run converted side by side must show exactly what a run of one
// file after the other shows: the same lines, the same exit or error, and
// the same bytes in every file of the folder. The folders mix what makes
// that hard: two inputs with the same output, a damaged input, an existing
// output, a listed input that an earlier file's output replaces, and a file
// that stops the run with more files after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frontend/driver.h"
#include "picture_fixtures.h"
#include "platform/console.h"
#include "platform/exceptions.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

namespace fs = std::filesystem;

using testing::Bmp;
using testing::Gif;

const std::string kNoImageGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x3b", 20);
constexpr char kDirectory[] = "<directory>";

using Folder = std::map<std::string, std::string>;  // name -> bytes or kDirectory

enum class Stopper { None, OutputIsADirectory, GifWithoutImage };

// The files of a GIF run: a.GIF and a.gif both give a.bmp; b.gif is damaged;
// c.bmp exists already; x.gif.a writes x.gif.bmp, which is itself listed
// (after it) and holds a GIF before the run.
Folder GifFolder(Stopper stopper) {
  Folder folder;
  folder["a.GIF"] = Gif(20, 10, 1);
  folder["a.gif"] = Gif(12, 16, 2);
  folder["b.gif"] = "GIF89a\x10\x00\x10\x00 damaged";
  folder["c.gif"] = Gif(8, 8, 3);
  folder["c.bmp"] = "an older c.bmp";
  for (int i = 0; i < 24; ++i) {
    folder["d" + std::to_string(10 + i) + ".gif"] = Gif(30 + 7 * i, 20 + 3 * (i % 5), 10 + i);
  }
  if (stopper == Stopper::OutputIsADirectory) {
    folder["m.gif"] = Gif(9, 9, 4);
    folder["m.bmp"] = kDirectory;
  } else if (stopper == Stopper::GifWithoutImage) {
    folder["m.gif"] = kNoImageGif;
  }
  // One stray 0 byte after a graphic control extension: the first frame is
  // extensions alone, the picture comes second, and the file converts to the
  // white screen the first frame leaves.
  folder["s.gif"] = std::string("GIF89a\x04\x00\x04\x00\xf1\x00\x00", 13) +
                    std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12) +
                    std::string("\x21\xf9\x04\0\0\0\0\0\0", 9) +
                    std::string("\x2c\0\0\0\0\x04\0\x04\0\0\x02\x04\x84\x8f\x09\x05\0;", 18);
  folder["r.gif"] = Gif(40, 40, 5);
  folder["x.gif.a"] = Gif(11, 7, 6);
  folder["x.gif.bmp"] = Gif(13, 5, 7);
  return folder;
}

// The same for pictures to GIF: x.bmp.bmp writes x.bmp.gif, listed after it
// (and read as a GIF, by its extension), which holds no picture before the
// run.
Folder BmpFolder(Stopper stopper) {
  Folder folder;
  folder["a.BMP"] = Bmp(20, 10, 1);
  folder["a.bmp"] = Bmp(12, 16, 2);
  folder["b.bmp"] = "BM damaged";
  folder["c.bmp"] = Bmp(8, 8, 3);
  folder["c.gif"] = "an older c.gif";
  for (int i = 0; i < 16; ++i) {
    folder["d" + std::to_string(10 + i) + ".bmp"] = Bmp(25 + 9 * i, 18 + 2 * (i % 4), 10 + i);
  }
  if (stopper != Stopper::None) {
    folder["m.bmp"] = Bmp(9, 9, 4);
    folder["m.gif"] = kDirectory;
  }
  folder["r.bmp"] = Bmp(40, 40, 5);
  folder["x.bmp.bmp"] = Bmp(11, 7, 6);
  folder["x.bmp.gif"] = "no picture yet";
  return folder;
}

struct Outcome {
  int code = -1;
  std::string text;  // the lines, then main's report of an uncaught error
  Folder files;
  bool operator==(const Outcome&) const = default;
};

class ParallelDriverTest : public testing::TempDirTest {
 protected:
  // Lays out the folder in a new subdirectory and runs there.
  Outcome RunIn(const Folder& folder, const std::vector<std::string>& arguments, unsigned jobs) {
    const fs::path dir = fs::path(Dir()) / ("run" + std::to_string(runs_++));
    fs::create_directory(dir);
    fs::current_path(dir);
    for (const auto& [name, bytes] : folder) {
      if (bytes == kDirectory) {
        fs::create_directory(name);
      } else {
        WriteFile(name, bytes);
      }
    }
    std::vector<std::string> args{"gifconv"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    gifengine::platform::StringSink sink;
    Outcome outcome;
    try {
      outcome.code = RunConverter(args, sink, jobs);
    } catch (const gifengine::platform::Exception& error) {
      sink.WriteLine(std::string(error.ClassName()) + ": " + error.what());
      outcome.code = 1;
    }
    outcome.text = sink.Text();
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      outcome.files[name] = entry.is_directory() ? kDirectory : ReadFile(name);
    }
    fs::current_path(Dir());
    return outcome;
  }

  // Runs serially, then in parallel with several thread counts, a few times
  // each, and compares everything; returns the serial outcome.
  Outcome ExpectSameInParallel(const Folder& folder, const std::vector<std::string>& arguments) {
    const Outcome serial = RunIn(folder, arguments, 1);
    for (const unsigned jobs : {2u, 3u, 8u, 0u}) {
      for (int repeat = 0; repeat < 3; ++repeat) {
        const Outcome parallel = RunIn(folder, arguments, jobs);
        EXPECT_EQ(parallel.code, serial.code) << "jobs " << jobs;
        EXPECT_EQ(parallel.text, serial.text) << "jobs " << jobs;
        EXPECT_EQ(parallel.files.size(), serial.files.size()) << "jobs " << jobs;
        for (const auto& [name, bytes] : serial.files) {
          auto it = parallel.files.find(name);
          if (it == parallel.files.end()) {
            ADD_FAILURE() << name << " missing, jobs " << jobs;
          } else {
            EXPECT_TRUE(it->second == bytes) << name << " differs, jobs " << jobs;
          }
        }
      }
    }
    return serial;
  }

 private:
  int runs_ = 0;
};

bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\r\n") != std::string::npos;
}

TEST_F(ParallelDriverTest, GifToBmpWithoutForce) {
  const Outcome serial = ExpectSameInParallel(GifFolder(Stopper::None), {"*.gif", "-BMP"});
  EXPECT_EQ(serial.code, 0);
  EXPECT_TRUE(Has(serial.text, "a.GIF ==> a.bmp"));
  EXPECT_TRUE(
      Has(serial.text, "Output file a.bmp already exists.  Use \"-F\"  to force overwriting."));
  EXPECT_TRUE(Has(serial.text, "*** >>> Error loading file b.gif"));
  EXPECT_TRUE(Has(serial.text, "s.gif ==> s.bmp"));
  EXPECT_EQ(serial.files.at("c.bmp"), "an older c.bmp");
  EXPECT_TRUE(
      Has(serial.text, "Output file x.gif.bmp already exists.  Use \"-F\"  to force overwriting."));
}

TEST_F(ParallelDriverTest, GifToBmpForced) {
  const Outcome serial = ExpectSameInParallel(GifFolder(Stopper::None), {"*.gif", "-BMP", "-F"});
  EXPECT_EQ(serial.code, 0);
  EXPECT_TRUE(Has(serial.text, "a.gif ==> a.bmp"));
  EXPECT_TRUE(Has(serial.text, "x.gif.a ==> x.gif.bmp"));
  // By its turn x.gif.bmp holds the BMP just written, which is no GIF.
  EXPECT_TRUE(Has(serial.text, "*** >>> Error loading file x.gif.bmp"));
  EXPECT_EQ(serial.files.at("x.gif.bmp").substr(0, 2), "BM");
}

TEST_F(ParallelDriverTest, GifToBmpStoppedByADirectory) {
  const Outcome serial =
      ExpectSameInParallel(GifFolder(Stopper::OutputIsADirectory), {"*.gif", "-BMP", "-F"});
  EXPECT_EQ(serial.code, 1);
  EXPECT_TRUE(
      serial.text.ends_with("EFCreateError: Cannot create file \"m.bmp\". Is a directory\r\n"))
      << serial.text;
  EXPECT_FALSE(serial.files.contains("r.bmp"));
  EXPECT_EQ(serial.files.at("x.gif.bmp").substr(0, 3), "GIF");
}

TEST_F(ParallelDriverTest, GifToJpegStoppedByAGifWithoutImage) {
  const Outcome serial =
      ExpectSameInParallel(GifFolder(Stopper::GifWithoutImage), {"*.gif", "-JPG"});
  EXPECT_EQ(serial.code, 1);
  EXPECT_TRUE(serial.text.ends_with("EInvalidGraphic: GIF file has no image: m.gif\r\n"))
      << serial.text;
  EXPECT_TRUE(serial.files.contains("d33.jpg"));
  EXPECT_FALSE(serial.files.contains("r.jpg"));
}

TEST_F(ParallelDriverTest, PicturesToGif) {
  Outcome serial = ExpectSameInParallel(BmpFolder(Stopper::None), {"*.bmp"});
  EXPECT_EQ(serial.code, 0);
  EXPECT_TRUE(
      Has(serial.text, "Output file a.gif already exists.  Use \"-F\"  to force overwriting."));
  EXPECT_TRUE(Has(serial.text, "*** >>> Error loading file \"b.bmp\"!"));

  EXPECT_TRUE(Has(serial.text, "*** >>> Error loading file \"x.bmp.gif\"!"));

  serial = ExpectSameInParallel(BmpFolder(Stopper::None), {"*.bmp", "-F"});
  // By its turn x.bmp.gif holds the GIF that x.bmp.bmp gave.
  EXPECT_TRUE(Has(serial.text, "x.bmp.bmp ==> x.bmp.gif")) << serial.text;
  EXPECT_TRUE(Has(serial.text, "x.bmp.gif ==> x.bmp.gif")) << serial.text;

  serial = ExpectSameInParallel(BmpFolder(Stopper::OutputIsADirectory), {"*.bmp", "-F"});
  EXPECT_EQ(serial.code, 1);
  EXPECT_TRUE(
      serial.text.ends_with("EFCreateError: Cannot create file \"m.gif\". Is a directory\r\n"))
      << serial.text;
  EXPECT_FALSE(serial.files.contains("r.gif"));
}

}  // namespace
}  // namespace gifconv
