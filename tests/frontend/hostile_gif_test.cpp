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

// Many tiny blocks: loading and freeing cost in proportion to the file.
// Each block once made the frame or extension list walk itself (a frame
// leaving the list searched it, and freeing the list shifted the rest), so
// 200,000 one-pixel frames took over half a minute.
TEST_F(HostileGifTest, ManyTinyBlocksCostInProportionToTheFile) {
  const std::string control("\x21\xf9\x04\0\0\0\0\0", 8);
  const std::string comment("\x21\xfe\x01x\0", 5);
  std::string controls, comments;
  for (int i = 0; i < 200000; ++i) controls += control;
  for (int i = 0; i < 400000; ++i) comments += comment;
  const std::string oneFrame = MakeGif(1, 1, {{1, 1, kOnePixel}});
  const std::string head = oneFrame.substr(0, 19);  // header, screen, colour table
  const struct {
    const char* name;
    std::string gif;
  } cases[] = {
      {"200,000 frames of one pixel", MakeGif(1, 1, std::vector<Frame>(200000, {1, 1, kOnePixel}))},
      {"200,000 graphic control blocks", head + controls + oneFrame.substr(19)},
      {"400,000 comments", head + comments + oneFrame.substr(19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("a.gif", c.gif);
    const testing::MeasuredOutcome outcome = Run({"a.gif", "-BMP", "-F"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(ReadFile("out.txt"), "a.gif ==> a.bmp\r\n");
    ExpectCostAtMost(outcome, 256 * kMiB, 5.0);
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

// Only a GIF whose first frame takes the size of the screen without having
// pixels has no rendering, and so no bitmap to write: the run stops there,
// and no output is written (an existing one is left as it was).
TEST_F(HostileGifTest, FirstFrameWithoutRenderingIsNoImage) {
  const struct {
    const char* name;
    std::string gif;
  } cases[] = {
      {"0 x N screen, frame takes its size", MakeGif(0, 5, {{0, 5, kNoPixels}})},
      {"N x 0 screen, frame takes its size", MakeGif(5, 0, {{5, 0, kNoPixels}})},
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

// Every other first frame is laid on a screen-sized bitmap that is white
// where the frame draws nothing. A frame of extensions alone (also what a
// stray 0 byte after a graphic control extension makes of the first frame,
// the picture following as the second) gives a white screen; an empty screen
// gives the headers of an empty 32-bit BMP and an empty JPEG file.
TEST_F(HostileGifTest, FirstFrameOnTheScreenIsWritten) {
  const std::string header4x4 = std::string("GIF89a\x04\x00\x04\x00\xf1\x00\x00", 13) +
                                std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12);
  const std::string control("\x21\xf9\x04\x00\x00\x00\x00\x00", 8);
  const std::string picture = std::string("\x2c\0\0\0\0\x04\0\x04\0\0", 10) +
                              std::string("\x02\x04\x84\x8f\x09\x05\0", 7);  // 16 pixels of index 0
  std::string whiteScreen;
  for (int i = 0; i < 16; ++i) whiteScreen += std::string("\xff\xff\xff\x00", 4);
  const struct {
    const char* name;
    std::string gif;
    int width;
    int height;
    std::string pixels;  // the BMP's rows
  } cases[] = {
      {"graphic control alone", header4x4 + control + ";", 4, 4, whiteScreen},
      {"stray 0 after a graphic control",
       header4x4 + control + std::string(1, '\0') + picture + ";", 4, 4, whiteScreen},
      {"comment alone", MakeGif(5, 5, {}).substr(0, 19) + std::string("\x21\xfe\x02hi\0;", 7), 5, 5,
       ""},
      {"5 x 0 screen, 1 x 1 frame", MakeGif(5, 0, {{1, 1, kOnePixel}}), 5, 0, ""},
      {"0 x 3 screen, 1 x 1 frame", MakeGif(0, 3, {{1, 1, kOnePixel}}), 0, 3, ""},
      {"0 x 0 screen, 1 x 1 frame", MakeGif(0, 0, {{1, 1, kOnePixel}}), 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("a.gif", c.gif);
    testing::MeasuredOutcome outcome = Run({"a.gif", "-BMP", "-F"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(ReadFile("out.txt"), "a.gif ==> a.bmp\r\n");
    const std::string bmp = ReadFile("a.bmp");
    const size_t rows = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4;
    ASSERT_EQ(bmp.size(), 54 + rows);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.substr(18, 8),
              Le32(static_cast<uint32_t>(c.width)) + Le32(static_cast<uint32_t>(c.height)));
    EXPECT_EQ(bmp.substr(28, 2), Le16(32));
    if (!c.pixels.empty()) {
      EXPECT_EQ(bmp.substr(54), c.pixels);
    }

    outcome = Run({"a.gif", "-JPG", "-F"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(ReadFile("out.txt"), "a.gif ==> a.jpg\r\n");
    const std::string jpeg = ReadFile("a.jpg");
    if (c.width == 0 || c.height == 0) {
      EXPECT_EQ(jpeg, "");
    } else {
      EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    }
  }
}

// An empty screen with a frame of pixels but no colour table anywhere: the
// screen's bitmap takes the document's palette, which the frame cannot give.
TEST_F(HostileGifTest, EmptyScreenWithoutColourTable) {
  std::string gif = "GIF89a" + Le16(1056) + Le16(0) + std::string("\0\0\0", 3);
  gif += "\x2c" + Le16(0) + Le16(0) + Le16(1) + Le16(1) + std::string(1, '\0') + "\x02\x02" +
         kOnePixel + std::string(1, '\0') + ";";
  WriteFile("a.gif", gif);
  for (const char* format : {"-BMP", "-JPG"}) {
    SCOPED_TRACE(format);
    const testing::MeasuredOutcome outcome = Run({"a.gif", format});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(ReadFile("out.txt"), "GIFException: No global or local color table defined\r\n");
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.gif", "out.txt", "err.txt"}));
  }
}

}  // namespace
}  // namespace gifconv
