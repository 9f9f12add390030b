// --frames: every frame of a GIF as a viewer shows it, one file each, named
// NAME-001.EXT; the same lines and overwrite rule as single outputs; PNG
// frames keep their alpha, BMP frames show the background there. Checked
// against ImageMagick's coalesced frames over the corpus when it is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/png_reader.h"
#include "frontend/file_conversion.h"
#include "picture/bitmap.h"
#include "run_program.h"
#include "support/corpus_files.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

namespace fs = std::filesystem;

class FramesTest : public testing::TempDirTest {};

// Two frames on a 2 x 1 screen (black, red, green, blue): the first paints
// black (its transparent index) and red, the second only green at x = 1.
const std::string kAnimation(
    "GIF89a\x02\x00\x01\x00\x81\x00\x00"
    "\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff"
    "\x21\xf9\x04\x01\x00\x00\x00\x00"
    "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00"
    "\x2c\x01\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x54\x01\x00\x3b",
    64);

gifengine::codec::TPngImage DecodeFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  gifengine::codec::TPngImage image;
  EXPECT_TRUE(gifengine::codec::DecodePng(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), image))
      << name;
  return image;
}

TEST_F(FramesTest, EachFrameInAFileOfItsOwn) {
  WriteFile("anim.gif", kAnimation);
  testing::ProgramOutcome outcome = testing::RunProgram("--frames anim.gif -PNG");
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "anim.gif ==> anim-001.png\r\nanim.gif ==> anim-002.png\r\n");
  // Blue, green, red, alpha: the clear pixel stays clear in both frames.
  const std::vector<std::vector<uint8_t>> expected = {{0, 0, 0, 0, 0, 0, 255, 255},
                                                      {0, 0, 0, 0, 0, 255, 0, 255}};
  for (int i = 0; i < 2; ++i) {
    const auto image = DecodeFile("anim-00" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(image.Pixels, expected[static_cast<size_t>(i)]) << i;
  }
  // The overwrite rule per file: one kept, one missing and written.
  fs::remove("anim-002.png");
  outcome = testing::RunProgram("--frames anim.gif -PNG");
  EXPECT_EQ(outcome.out,
            "Output file anim-001.png already exists.  Use \"-F\"  to force overwriting.\r\n"
            "anim.gif ==> anim-002.png\r\n");
  // BMP has no alpha: the clear pixel shows the background.
  outcome = testing::RunProgram("--frames --background=#0000FF anim.gif -BMP");
  EXPECT_EQ(outcome.out, "anim.gif ==> anim-001.bmp\r\nanim.gif ==> anim-002.bmp\r\n");
  gifengine::picture::TBitmap bitmap;
  bitmap.LoadFromNamedFile("anim-002.bmp");
  EXPECT_EQ(bitmap.PixelColor(0, 0), 0xFF0000u);  // blue, as 0x00BBGGRR
  EXPECT_EQ(bitmap.PixelColor(1, 0), 0x00FF00u);
  // Without --frames the same command writes the first frame alone.
  EXPECT_EQ(testing::RunProgram("anim.gif -BMP").out, "anim.gif ==> anim.bmp\r\n");
}

TEST(FrameOutputName, AsManyDigitsAsTheCountNeedsAtLeastThree) {
  TConversion conversion;
  conversion.direction = Direction::FromGif;
  conversion.outputFormat = "JPG";
  EXPECT_EQ(FrameOutputName(conversion, "dir/a.b.gif", 0, 1), "a.b-001.jpg");
  EXPECT_EQ(FrameOutputName(conversion, "a.gif", 998, 999), "a-999.jpg");
  EXPECT_EQ(FrameOutputName(conversion, "a.gif", 6, 1000), "a-0007.jpg");
  EXPECT_EQ(FrameOutputName(conversion, "noext", 11, 12345), "noext-00012.jpg");
}

// Every corpus animation of moderate size: the --frames PNGs equal
// ImageMagick's coalesced frames, alpha everywhere and colour where a pixel
// is not clear.
TEST_F(FramesTest, CorpusAnimationsEqualImageMagicksCoalescedFrames) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "no ImageMagick";
  std::vector<fs::path> files = gifconv::testing::ListFiles(GIFCONV_CORPUS, {".gif"});
  std::erase_if(files, [](const fs::path& file) { return fs::file_size(file) >= 300'000; });
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  // Files where the two are known to disagree, left out: gdk-pixbuf's
  // high-color.gif (pixels no frame has covered yet: opaque black here,
  // transparent there) and two damaged files of which ImageMagick reads 3
  // frames and the engine 7.
  const std::vector<std::string> known = {"high-color.gif", "243d9798466d64aba0acaa41f980bea6.gif",
                                          "7092f253998c1b6b869707ad7ae92854.gif"};
  int compared = 0;
  for (const fs::path& file : files) {
    if (std::find(known.begin(), known.end(), file.filename().string()) != known.end()) continue;
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    fs::copy_file(file, "x.gif");
    const testing::ProgramOutcome ours = testing::RunProgram("--frames x.gif -PNG", 60);
    if (ours.out.find("==>") == std::string::npos) continue;  // not loaded here
    const std::string frameCount =
        std::to_string(std::count(ours.out.begin(), ours.out.end(), '\n'));
    if (ours.out.find("x-002.png") == std::string::npos) continue;  // not an animation
    // ImageMagick refuses or warns on damaged files: those are not compared.
    if (std::system("timeout 60 /usr/bin/convert x.gif -coalesce -alpha on -depth 8 "
                    "png32:im-%d.png >/dev/null 2>im.txt") != 0 ||
        !ReadFile("im.txt").empty())
      continue;
    int imCount = 0;
    while (fs::exists("im-" + std::to_string(imCount) + ".png")) ++imCount;
    EXPECT_EQ(std::to_string(imCount), frameCount) << file;
    if (std::to_string(imCount) != frameCount) continue;
    for (int i = 0; i < imCount; ++i) {
      std::string number = std::to_string(i + 1);
      const size_t digits = std::max<size_t>(3, frameCount.size());
      number.insert(0, digits - std::min(digits, number.size()), '0');
      if (!fs::exists("x-" + number + ".png")) break;
      const auto a = DecodeFile("x-" + number + ".png");
      const auto b = DecodeFile("im-" + std::to_string(i) + ".png");
      ASSERT_EQ(a.Width, b.Width) << file << " frame " << i;
      ASSERT_EQ(a.Height, b.Height) << file << " frame " << i;
      // ImageMagick's one known quirk is let pass: when it clears a frame's
      // area on a canvas without transparency it makes the whole canvas
      // opaque, so pixels no frame covered yet take its first canvas's
      // colour; a viewer (and the compositor) keeps them transparent.
      const auto first = DecodeFile("im-0.png");
      size_t differ = 0;
      for (size_t p = 0; p < a.Pixels.size(); p += 4) {
        const bool clear = a.Pixels[p + 3] == 0;
        if (a.Pixels[p + 3] == b.Pixels[p + 3] &&
            (clear || std::equal(&a.Pixels[p], &a.Pixels[p + 3], &b.Pixels[p])))
          continue;
        const bool uncoveredMadeOpaque =
            clear && b.Pixels[p + 3] == 255 && first.Pixels[p + 3] == 0 &&
            std::equal(&b.Pixels[p], &b.Pixels[p + 3], &first.Pixels[p]);
        if (!uncoveredMadeOpaque) ++differ;
      }
      EXPECT_EQ(differ, 0u) << file << " frame " << i;
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
  std::printf("compared %d animations\n", compared);
}

}  // namespace
}  // namespace gifconv
