// Inputs a hostile user might feed the program, each made here in a few bytes
// and run through the real program in a child process: what it prints, its
// exit code, what it leaves on disk, and what it costs. The cost bounds are
// loose (a loaded 2-core machine must not make them flake); they separate
// "proportional to what the data fills" from "proportional to what the
// header claims".
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "picture_fixtures.h"
#include "run_program.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

std::string Le16(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}
std::string Le32(uint32_t value) {
  return Le16(static_cast<int>(value & 0xFFFF)) + Le16(static_cast<int>(value >> 16));
}

// LZW data at code size 2: a clear and the end code (no pixel), or a clear,
// one pixel of index 0 and the end code.
const std::string kNoPixels("\x2c", 1);
const std::string kOnePixel("\x44\x01", 2);

struct Frame {
  int width;
  int height;
  std::string data;
};

// A GIF with a 2-colour global table (black, white) and the given frames,
// each at (0, 0).
std::string MakeGif(int screenWidth, int screenHeight, const std::vector<Frame>& frames) {
  std::string gif = "GIF89a" + Le16(screenWidth) + Le16(screenHeight) + std::string("\x80\0\0", 3) +
                    std::string("\0\0\0\xff\xff\xff", 6);
  for (const Frame& f : frames) {
    gif += "\x2c" + Le16(0) + Le16(0) + Le16(f.width) + Le16(f.height) + std::string(1, '\0');
    gif +=
        "\x02" + std::string(1, static_cast<char>(f.data.size())) + f.data + std::string(1, '\0');
  }
  return gif + ";";
}

// A run-length BMP (8 or 4 bits) of width x height made of deltas only, with
// index 0 red: every pixel keeps index 0's colour. The data is just long
// enough for the reader's ratio of picture area to data.
std::string MakeDeltaRunLengthBmp(int width, int height, int bitCount) {
  std::string data;
  for (int rows = 0; rows + 255 < height; rows += 255) data += std::string("\0\x02\0\xff", 4);
  const int64_t needed = (int64_t{width} * height - 65536) / 1024 + 16;
  while (static_cast<int64_t>(data.size()) < needed) data += std::string("\0\x02\0\0", 4);
  data += std::string("\0\x01", 2);
  const std::string table("\0\0\xff\0\xff\xff\xff\0", 8);
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(table.size());
  std::string bmp =
      "BM" + Le32(offset + static_cast<uint32_t>(data.size())) + Le32(0) + Le32(offset);
  bmp += Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) +
         Le16(1) + Le16(bitCount) + Le32(bitCount == 8 ? 1 : 2) +
         Le32(static_cast<uint32_t>(data.size())) + Le32(0) + Le32(0) + Le32(2) + Le32(0);
  return bmp + table + data;
}

class HostileGifTest : public testing::TempDirTest {
 protected:
  testing::MeasuredOutcome Run(const std::vector<std::string>& arguments) {
    return testing::RunProgramMeasured(GIFCONV_BINARY, arguments);
  }

  static std::set<std::string> Listing() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Cost bounds hold for the optimised build; sanitizers add their own
  // memory and time, so there only the outcome is checked, and an
  // unoptimised build is not held to the time.
  static void ExpectCostAtMost(const testing::MeasuredOutcome& outcome, int64_t rssBytes,
                               double cpuSeconds) {
    (void)outcome;
    (void)rssBytes;
    (void)cpuSeconds;
#ifndef GIFCONV_NO_COST_BOUNDS
    EXPECT_LE(outcome.peakRssBytes, rssBytes)
        << "peak RSS " << outcome.peakRssBytes / kMiB << " MiB";
#endif
#ifndef GIFCONV_NO_CPU_BOUNDS
    EXPECT_LE(outcome.cpuSeconds, cpuSeconds);
#endif
  }
};

// Frames that each declare the largest legal picture but carry no data: the
// document's budget for the sum of its frames refuses the file while it
// loads, so it is a load failure and the run goes on; the frames it did take
// cost only the pages their (absent) data reached.
TEST_F(HostileGifTest, ManyHugeFramesAreALoadFailure) {
  for (const int frames : {8, 100}) {
    SCOPED_TRACE(frames);
    WriteFile("a.gif",
              MakeGif(16384, 16384, std::vector<Frame>(frames, {16384, 16384, kNoPixels})));
    const testing::MeasuredOutcome outcome = Run({"a.gif", "-BMP"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(ReadFile("out.txt"), "*** >>> Error loading file a.gif\r\n");
    EXPECT_EQ(ReadFile("err.txt"), "");
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.gif", "out.txt", "err.txt"}));
    ExpectCostAtMost(outcome, 64 * kMiB, 2.0);
  }
}

// A large screen with a 1 x 1 frame: the screen-sized 32-bit bitmap is what
// the format obliges; nothing else of that size is held.
TEST_F(HostileGifTest, LargeScreenCostsOnlyTheScreenBitmap) {
  constexpr int kSide = 4096;
  WriteFile("a.gif", MakeGif(kSide, kSide, {{1, 1, kOnePixel}}));
  const testing::MeasuredOutcome outcome = Run({"a.gif", "-BMP"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(ReadFile("out.txt"), "a.gif ==> a.bmp\r\n");
  const int64_t bitmapBytes = int64_t{kSide} * kSide * 4;
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size("a.bmp")), 54 + bitmapBytes);
  EXPECT_EQ(Listing(), (std::set<std::string>{"a.gif", "a.bmp", "out.txt", "err.txt"}));
  ExpectCostAtMost(outcome, bitmapBytes * 13 / 10 + 64 * kMiB, 10.0);
}

// Run-length bitmaps made of deltas expand into a 32-bit picture, which is
// what the format obliges; the reduction to a GIF reads it row by row instead
// of converting a second full-size copy (which would pass the bound: 24 bits
// more per pixel, besides the frame's indices).
TEST_F(HostileGifTest, RunLengthBitmapOfDeltasHoldsOnePicture) {
  constexpr int kSide = 4096;
  for (const int bits : {8, 4}) {
    SCOPED_TRACE(bits);
    WriteFile("a.bmp", MakeDeltaRunLengthBmp(kSide, kSide, bits));
    const testing::MeasuredOutcome outcome = Run({"a.bmp", "-F"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(ReadFile("out.txt"), "a.bmp ==> a.gif\r\n");
    EXPECT_EQ(ReadFile("a.gif").substr(0, 10), "GIF87a" + Le16(kSide) + Le16(kSide));
    const int64_t pictureBytes = int64_t{kSide} * kSide * 4;
    ExpectCostAtMost(outcome, pictureBytes * 13 / 10 + 32 * kMiB, 10.0);
  }
}

// A 24-bit picture to GIF: its rows are given back as the reduction reads
// them, so the run holds little more than the picture rather than the
// picture and its indices (a third more) side by side.
TEST_F(HostileGifTest, DeepBitmapAndItsIndicesAreNotHeldTogether) {
  constexpr int kWidth = 4096, kHeight = 2048;
  WriteFile("tiny.bmp", testing::Bmp(1, 1, 0));
  WriteFile("big.bmp", testing::Bmp(kWidth, kHeight, 1));
  const testing::MeasuredOutcome start = Run({"tiny.bmp"});
  const testing::MeasuredOutcome big = Run({"big.bmp"});
  EXPECT_EQ(big.code, 0);
  EXPECT_EQ(ReadFile("out.txt"), "big.bmp ==> big.gif\r\n");
  const int64_t pictureBytes = int64_t{kWidth} * kHeight * 3;
  ExpectCostAtMost(big, start.peakRssBytes + pictureBytes * 115 / 100, 10.0);
}

// A GIF whose first frame has no pixels, or whose screen is empty, has no
// image to write: the run stops with the same error as a GIF without any
// frame, and no output is written (an existing one is left as it was).
TEST_F(HostileGifTest, EmptyFirstFrameOrScreenIsNoImage) {
  const struct {
    const char* name;
    std::string gif;
  } cases[] = {
      {"0 x N screen, frame takes its size", MakeGif(0, 5, {{0, 5, kNoPixels}})},
      {"N x 0 screen, frame takes its size", MakeGif(5, 0, {{0, 0, kNoPixels}})},
      {"0 x 0 screen, 1 x 1 frame", MakeGif(0, 0, {{1, 1, kOnePixel}})},
      {"extensions only", "GIF89a" + Le16(5) + Le16(5) + std::string("\x80\0\0", 3) +
                              std::string("\0\0\0\xff\xff\xff", 6) +
                              std::string("\x21\xfe\x02hi\0;", 7)},
  };
  for (const auto& c : cases) {
    for (const char* format : {"-BMP", "-JPG"}) {
      SCOPED_TRACE(std::string(c.name) + " " + format);
      WriteFile("a.gif", c.gif);
      const std::string output = format == std::string("-BMP") ? "a.bmp" : "a.jpg";
      testing::MeasuredOutcome outcome = Run({"a.gif", format});
      EXPECT_EQ(outcome.code, 1);
      EXPECT_EQ(ReadFile("out.txt"), "EInvalidGraphic: GIF file has no image: a.gif\r\n");
      EXPECT_EQ(ReadFile("err.txt"), "");
      EXPECT_EQ(Listing(), (std::set<std::string>{"a.gif", "out.txt", "err.txt"}));

      WriteFile(output, "older output");
      outcome = Run({"a.gif", format, "-F"});
      EXPECT_EQ(outcome.code, 1);
      EXPECT_EQ(ReadFile(output), "older output");
      EXPECT_EQ(Listing(), (std::set<std::string>{"a.gif", output, "out.txt", "err.txt"}));
      std::filesystem::remove(output);
    }
  }
}

}  // namespace
}  // namespace gifconv
