// --optimize and --animate through the driver, on small files the tests
// write: where the outputs go, what an existing file gets, and that the
// written GIFs show the pictures they should.
#include "frontend/animation_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "frontend/driver.h"
#include "gif/animation_optimizer.h"
#include "picture_fixtures.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

struct RunResult {
  int code = -1;
  std::string text;
};

RunResult RunGifconv(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/gifconv");
  gifengine::platform::StringSink sink;
  RunResult result;
  result.code = RunConverter(args, sink);
  result.text = sink.Text();
  return result;
}

std::string Chars(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A 2 x 1 GIF (black, white) with a comment and the same frame twice, each
// for 10 hundredths: the rewrite drops the comment and merges the frames.
std::string PaddedGif() {
  const std::string frame =
      Chars({0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0});
  return Chars({'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255}) +
         Chars({0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0}) + frame + frame + Chars({0x3B});
}

// The pictures a GIF shows, with their delays (identical neighbours merged).
std::vector<std::pair<std::vector<uint32_t>, uint32_t>> Shown(const std::string& bytes) {
  gifengine::gif::TGIFImage document;
  gifengine::platform::TSpanStream stream(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  document.LoadFromStream(stream);
  gifengine::gif::TDocumentFrames frames(document);
  std::vector<std::pair<std::vector<uint32_t>, uint32_t>> shown;
  std::vector<uint32_t> canvas(static_cast<size_t>(frames.Width()) * frames.Height());
  for (int i = 0; i < frames.Count(); ++i) {
    frames.Compose(i, canvas);
    if (!shown.empty() && shown.back().first == canvas) {
      shown.back().second += frames.Delay(i);
    } else {
      shown.emplace_back(canvas, frames.Delay(i));
    }
  }
  return shown;
}

class AnimationModesTest : public testing::TempDirTest {};

TEST_F(AnimationModesTest, OptimizeWritesHereOrReplacesWithForceAndNeverGrows) {
  std::filesystem::create_directory("in");
  const std::string input = PaddedGif();
  WriteFile("in/a.gif", input);

  // Without -F: the current directory, under the input's name.
  RunResult run = RunGifconv({"--optimize", "in/a.gif"});
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.text.find("in/a.gif ==> a.gif ("), std::string::npos) << run.text;
  const std::string written = ReadFile("a.gif");
  EXPECT_LT(written.size(), input.size());
  EXPECT_EQ(Shown(written), Shown(input));
  EXPECT_EQ(Shown(written).size(), 1u);
  EXPECT_EQ(Shown(written)[0].second, 20u);
  EXPECT_EQ(ReadFile("in/a.gif"), input);

  // An existing output is kept.
  WriteFile("a.gif", "older");
  run = RunGifconv({"--optimize", "in/a.gif"});
  EXPECT_NE(run.text.find("already exists"), std::string::npos) << run.text;
  EXPECT_EQ(ReadFile("a.gif"), "older");

  // -F replaces the input itself; a second pass finds nothing to gain and
  // leaves the file as it is.
  run = RunGifconv({"--optimize", "in/a.gif", "-F"});
  EXPECT_EQ(ReadFile("in/a.gif"), written);
  run = RunGifconv({"--optimize", "in/a.gif", "-F"});
  EXPECT_NE(run.text.find("unchanged"), std::string::npos) << run.text;
  EXPECT_EQ(ReadFile("in/a.gif"), written);

  // Without -F a file that cannot shrink is copied as it is.
  std::filesystem::remove("a.gif");
  run = RunGifconv({"--optimize", "in/a.gif"});
  EXPECT_EQ(ReadFile("a.gif"), written);

  // A file that does not load is reported and the run goes on.
  WriteFile("in/b.gif", "GIF89a");
  run = RunGifconv({"--optimize", "in/*.gif"});
  EXPECT_NE(run.text.find("Error loading file \"in/b.gif\""), std::string::npos) << run.text;
}

TEST_F(AnimationModesTest, AnimateKeepsStillAreasIdenticalAndMergesRepeats) {
  // Three 16 x 16 pictures: the second changes a 3 x 3 corner of the first,
  // the third repeats the second.
  const std::string first = testing::Bmp(16, 16, 1);
  std::string second = first;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) second[54 + static_cast<size_t>(y) * 48 + 3 * x] ^= 0x55;
  WriteFile("f0.bmp", first);
  WriteFile("f1.bmp", second);
  WriteFile("f2.bmp", second);
  // The shared palette (the default) and one palette per picture.
  for (const auto& [dither, palettes] :
       std::vector<std::pair<std::string, std::string>>{{"--dither=none", ""},
                                                        {"--dither=floyd-steinberg", ""},
                                                        {"--dither=none", "--frame-palettes"},
                                                        {"--dither=stucki", "--frame-palettes"}}) {
    SCOPED_TRACE(dither + " " + palettes);
    std::filesystem::remove("out.gif");
    std::vector<std::string> args{"--animate", "--palette=optimized", dither,  "--delay=7",
                                  "--loop=2",  "--output=out.gif",    "f*.bmp"};
    if (!palettes.empty()) args.insert(args.begin() + 1, palettes);
    const RunResult run = RunGifconv(args);
    EXPECT_EQ(run.code, 0) << run.text;
    EXPECT_NE(run.text.find("3 pictures ==> out.gif"), std::string::npos) << run.text;
    const std::string bytes = ReadFile("out.gif");
    const auto shown = Shown(bytes);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].second, 7u);
    EXPECT_EQ(shown[1].second, 14u);
    // Only the corner changes (rows are stored bottom up: the last rows of
    // the picture).
    for (size_t p = 0; p < shown[0].first.size(); ++p) {
      const int x = static_cast<int>(p % 16), y = static_cast<int>(p / 16);
      if (x >= 3 || y < 13) {
        EXPECT_EQ(shown[0].first[p], shown[1].first[p]) << x << "," << y;
      }
    }
    gifengine::gif::TGIFImage document;
    gifengine::platform::TSpanStream stream(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    document.LoadFromStream(stream);
    EXPECT_EQ(gifengine::gif::TDocumentFrames(document).Loops(), std::optional<uint16_t>(2));
    const auto& frame = *document.FrameList().FrameAt(1);
    EXPECT_LE(frame.Width() * frame.Height(), 9);
  }
  // An existing output needs -F.
  const RunResult again = RunGifconv({"--animate", "--output=out.gif", "f*.bmp"});
  EXPECT_NE(again.text.find("already exists"), std::string::npos);
  EXPECT_EQ(RunGifconv({"--animate", "--output=out.gif", "f*.bmp", "-F"}).code, 0);
}

// --palette=optimized fits one palette to the pixels of every picture: the
// frames need no colour table of their own, a colour that only a later
// picture has is in it, and a still area keeps its bytes even where the
// pictures around it change their colours.
TEST_F(AnimationModesTest, AnimateSharesOnePaletteAcrossFrames) {
  // Two 16 x 16 pictures of many colours; the second replaces the bottom
  // half (the BMP's first rows) with another picture's.
  const std::string first = testing::Bmp(16, 16, 1);
  const std::string other = testing::Bmp(16, 16, 7);
  std::string second = first;
  std::copy_n(other.begin() + 54, 8 * 48, second.begin() + 54);
  WriteFile("f0.bmp", first);
  WriteFile("f1.bmp", second);
  for (const char* dither : {"--dither=none", "--dither=sierra"}) {
    SCOPED_TRACE(dither);
    std::filesystem::remove("out.gif");
    const RunResult run =
        RunGifconv({"--animate", "--palette=optimized", dither, "--output=out.gif", "f*.bmp"});
    ASSERT_EQ(run.code, 0) << run.text;
    const std::string bytes = ReadFile("out.gif");
    gifengine::gif::TGIFImage document;
    gifengine::platform::TSpanStream stream(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    document.LoadFromStream(stream);
    ASSERT_EQ(document.FrameList().ItemCount(), 2);
    EXPECT_GT(document.GlobalColorMap().Count(), 0);
    for (int f = 0; f < 2; ++f)
      EXPECT_EQ(document.FrameList().FrameAt(f)->LocalColorMap().Count(), 0) << f;
    const auto shown = Shown(bytes);
    ASSERT_EQ(shown.size(), 2u);
    // The top half (the BMP's last rows) did not change.
    for (size_t p = 0; p < 16 * 8; ++p) EXPECT_EQ(shown[0].first[p], shown[1].first[p]) << p;
  }
}

// A photo's grain moving under a still area, large enough for the lossy
// LZW of the shared palette: every pixel shows within a step or two of its
// picture's luma, and the still area stays the same bytes.
TEST_F(AnimationModesTest, AnimateOfMovingGrainStaysCloseAndKeepsTheStillArea) {
  constexpr int kW = 320, kH = 240;
  uint32_t seed = 1;
  auto grain = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>(120 + (seed >> 16) % 7 + (seed >> 22) % 7);
  };
  std::string picture = testing::Bmp(kW, kH, 1);
  std::vector<std::string> pictures;
  for (int i = 0; i < 3; ++i) {
    // The BMP's rows go bottom up: its first half is the lower half of the
    // picture, which moves; the upper half stays.
    for (size_t p = 0; p < static_cast<size_t>(kW * kH); ++p) {
      if (i > 0 && p >= static_cast<size_t>(kW * kH / 2)) continue;
      picture[54 + 3 * p] = picture[55 + 3 * p] = picture[56 + 3 * p] = grain();
    }
    pictures.push_back(picture);
    WriteFile("g" + std::to_string(i) + ".bmp", picture);
  }
  const RunResult run =
      RunGifconv({"--animate", "--palette=optimized", "--output=out.gif", "g*.bmp"});
  ASSERT_EQ(run.code, 0) << run.text;
  const auto shown = Shown(ReadFile("out.gif"));
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t p = 0; p < static_cast<size_t>(kW * kH); ++p) {
      const size_t x = p % kW, y = p / kW;
      const int grey = static_cast<uint8_t>(pictures[i][54 + 3 * ((kH - 1 - y) * kW + x)]);
      const uint32_t color = shown[i].first[p];
      const int luma = static_cast<int>((299 * (color & 0xFF) + 587 * ((color >> 8) & 0xFF) +
                                         114 * ((color >> 16) & 0xFF) + 500) /
                                        1000);
      ASSERT_LE(std::abs(luma - grey), 3) << i << ": " << x << "," << y;
      if (i > 0 && y < kH / 2) {
        ASSERT_EQ(color, shown[i - 1].first[p]) << i << ": " << x << "," << y;
      }
    }
  }
}

// Without a dither each row is mapped straight from the loaded picture:
// the same pictures stored top down (a negative height, rows reversed), or
// a mix of both orders, give the same file as stored bottom up.
TEST_F(AnimationModesTest, AnimateMapsTopDownAndBottomUpPicturesAlike) {
  constexpr int kW = 320, kH = 240;
  constexpr size_t kRow = 3 * kW;
  uint32_t seed = 7;
  std::string picture = testing::Bmp(kW, kH, 1);
  for (int i = 0; i < 3; ++i) {
    // Grain that moves by a few rows each picture over a gradient, with a
    // still band at the top.
    for (size_t p = 0; p < static_cast<size_t>(kW * kH); ++p) {
      const size_t y = kH - 1 - p / kW;
      if (i > 0 && y < 16) continue;
      seed = seed * 1103515245u + 12345u;
      const int base = static_cast<int>((p % kW) * 200 / kW);
      for (int c = 0; c < 3; ++c)
        picture[54 + 3 * p + static_cast<size_t>(c)] =
            static_cast<char>(base + c * 20 + static_cast<int>((seed >> (16 + 3 * c)) % 7));
    }
    std::string topDown = picture;
    const int32_t negative = -kH;
    std::memcpy(topDown.data() + 22, &negative, 4);
    for (size_t y = 0; y < static_cast<size_t>(kH); ++y)
      std::memcpy(topDown.data() + 54 + y * kRow, picture.data() + 54 + (kH - 1 - y) * kRow, kRow);
    WriteFile("a" + std::to_string(i) + ".bmp", picture);
    WriteFile("b" + std::to_string(i) + ".bmp", topDown);
    WriteFile("c" + std::to_string(i) + ".bmp", i == 1 ? topDown : picture);
  }
  std::vector<std::string> files;
  for (const char* name : {"a", "b", "c"}) {
    const std::string out = std::string(name) + ".gif";
    const RunResult run = RunGifconv(
        {"--animate", "--palette=optimized", "--output=" + out, std::string(name) + "*.bmp"});
    ASSERT_EQ(run.code, 0) << run.text;
    files.push_back(ReadFile(out));
  }
  ASSERT_EQ(Shown(files[0]).size(), 3u);
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}

// Pictures of different sizes share the palette too; what a smaller one
// leaves uncovered is transparent.
TEST_F(AnimationModesTest, AnimateOfPicturesOfOtherSizes) {
  WriteFile("f0.bmp", testing::Bmp(16, 16, 1));
  WriteFile("f1.bmp", testing::Bmp(8, 8, 2));
  const RunResult run =
      RunGifconv({"--animate", "--palette=optimized", "--output=out.gif", "f*.bmp"});
  ASSERT_EQ(run.code, 0) << run.text;
  const auto shown = Shown(ReadFile("out.gif"));
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[1].first.size(), 256u);
  EXPECT_NE(shown[1].first[0], 0u);
  EXPECT_EQ(shown[1].first[8], 0u);
  EXPECT_EQ(shown[1].first[255], 0u);
}

TEST_F(AnimationModesTest, OptionErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--delay=5", "x.bmp"}, "*** ERROR: Options --delay, --loop and --output need --animate"},
      {{"--optimize", "--animate", "x.gif"},
       "*** ERROR: Options --optimize and --animate cannot be combined"},
      {{"--animate", "--output=x.png", "x.bmp"},
       "*** ERROR: Invalid value for --output: x.png (expected a name ending in .gif)"},
      {{"--animate", "--loop=70000", "x.bmp"},
       "*** ERROR: Invalid value for --loop: 70000 (expected 0 (for ever) to 65535)"},
      {{"--optimize", "missing*.gif"}, "*** ERROR: Input File missing*.gif doesnot exist!"},
      {{"--frame-palettes", "x.bmp"}, "*** ERROR: Option --frame-palettes needs --animate"},
      {{"--animate", "--frame-palettes=1", "x.bmp"},
       "*** ERROR: Option --frame-palettes takes no value"},
  };
  for (const auto& [args, line] : cases) {
    const RunResult run = RunGifconv(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.text, line + "\r\n");
  }
}

}  // namespace
}  // namespace gifconv
