// GIF to BMP and JPEG over the third-party corpus: for every GIF that loads
// and has frames, the BMP written from the document's first-frame bitmap
// shows the first frame's colours (read back by Pillow, an independent
// reader), and the JPEG is a baseline JFIF of the same size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/corpus_files.h"
#include "support/raster_files.h"

namespace gifengine::gif {
namespace {

namespace fs = std::filesystem;

// Pictures above this many pixels are left out to keep the run short.
constexpr int64_t kLargestChecked = 4'000'000;

class ScratchDir {
 public:
  ScratchDir() {
    std::string name = (fs::temp_directory_path() / "gifconv-firstframe-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// What the first-frame bitmap must show: the frame's colours over the whole
// bitmap when the frame covers the screen, else the frame at its place on a
// white screen (clipped to it). Indices past the colour table are black.
std::vector<uint8_t> ExpectedPixels(TGIFImage& document, frame::TGIFSubImage& frame, bool covers) {
  const int width = covers ? frame.Width() : document.ScreenWidth();
  const int height = covers ? frame.Height() : document.ScreenHeight();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3,
                           covers ? 0 : 255);
  const std::span<const frame::TGIFColor> colors =
      std::as_const(frame.EffectiveColorMap()).Colors();
  const int left = covers ? 0 : frame.Left();
  const int top = covers ? 0 : frame.Top();
  for (int y = 0; y < frame.Height() && top + y < height; ++y) {
    const uint8_t* row = frame.RowAt(y);
    for (int x = 0; x < frame.Width() && left + x < width; ++x) {
      const frame::TGIFColor c = row[x] < colors.size() ? colors[row[x]] : frame::TGIFColor{};
      uint8_t* out =
          &rgb[3 * (static_cast<size_t>(top + y) * static_cast<size_t>(width) + left + x)];
      out[0] = c.Red;
      out[1] = c.Green;
      out[2] = c.Blue;
    }
  }
  return rgb;
}

TEST(FirstFrameCorpus, BmpShowsTheFirstFrameAndJpegIsBaseline) {
  const std::vector<fs::path> files = gifconv::testing::CorpusGifs(GIFCONV_CORPUS);
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for Pillow";
  ScratchDir scratch;
  ASSERT_FALSE(scratch.Path().empty());
  const fs::path manifestPath = scratch.Path() / "manifest.tsv";
  std::ofstream manifest(manifestPath);

  int written = 0;
  int refused = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    TGIFImage document;
    try {
      document.LoadFromNamedFile(file.string());
    } catch (const std::exception&) {
      continue;  // load failures are the corpus test's business
    }
    if (document.IsEmpty()) continue;
    frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
    const int64_t screenPixels = int64_t{document.ScreenWidth()} * document.ScreenHeight();
    const bool covers =
        frame.Width() == document.ScreenWidth() && frame.Height() == document.ScreenHeight();
    const bool hasColors =
        frame.LocalColorMap().Count() > 0 || document.GlobalColorMap().Count() > 0;

    if (!covers && screenPixels > gifengine::picture::kMaxBitmapPixels && hasColors) {
      try {
        document.FirstFrameBitmap();
        ADD_FAILURE() << "a bitmap of " << screenPixels << " pixels was made";
      } catch (const gifengine::platform::EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "Image exceeds maximum size");
      }
      ++refused;
      continue;
    }
    if ((covers ? int64_t{frame.Width()} * frame.Height() : screenPixels) > kLargestChecked)
      continue;

    gifengine::picture::TBitmap* bitmap = nullptr;
    try {
      bitmap = document.FirstFrameBitmap();
    } catch (const platform::GIFException& e) {
      EXPECT_FALSE(hasColors) << e.what();
      EXPECT_STREQ(e.what(), "No global or local color table defined");
      ++refused;
      continue;
    }
    ASSERT_NE(bitmap, nullptr);
    const int width = covers ? frame.Width() : document.ScreenWidth();
    const int height = covers ? frame.Height() : document.ScreenHeight();
    if (width == 0 || height == 0) {
      // A screen without area (or an image-less frame covering one).
      EXPECT_TRUE(bitmap->IsEmpty());
      continue;
    }
    EXPECT_EQ(bitmap->Width(), width);
    EXPECT_EQ(bitmap->Height(), height);
    EXPECT_EQ(bitmap->BitsPerPixel(), covers ? 8 : 32);

    std::string stem = fs::relative(file, fs::path(GIFCONV_CORPUS)).string();
    std::replace(stem.begin(), stem.end(), '/', '~');
    const fs::path bmp = scratch.Path() / (stem + ".bmp");
    const fs::path jpg = scratch.Path() / (stem + ".jpg");
    const fs::path rgb = scratch.Path() / (stem + ".rgb");
    gifconv::SaveBitmapAsBmp(*bitmap, bmp.string());
    // A JPEG side is at most 65500 pixels: libjpeg refuses wider pictures
    // with its message 41 (image too big).
    const bool jpegFits = width <= 65500 && height <= 65500;
    if (jpegFits) {
      gifconv::SaveBitmapAsJpeg(*bitmap, jpg.string());
    } else {
      try {
        gifconv::SaveBitmapAsJpeg(*bitmap, jpg.string());
        ADD_FAILURE() << "a JPEG " << width << " pixels wide was written";
      } catch (const gifengine::platform::EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "JPEG error #41");
      }
      EXPECT_FALSE(fs::exists(jpg));
    }
    const std::vector<uint8_t> expected = ExpectedPixels(document, frame, covers);
    std::ofstream(rgb, std::ios::binary)
        .write(reinterpret_cast<const char*>(expected.data()),
               static_cast<std::streamsize>(expected.size()));
    manifest << bmp.string() << '\t' << rgb.string() << '\t' << (jpegFits ? jpg.string() : "-")
             << '\t' << width << '\t' << height << '\t' << (covers ? 8 : 32) << '\n';
    ++written;
  }
  manifest.close();
  ASSERT_GT(written, 100) << "too few corpus files reached the writers";

  const std::string script = std::string(GIFCONV_TEST_DATA) + "/../gif/check_first_frame.py";
  const std::string command =
      "/usr/bin/python3 '" + script + "' '" + manifestPath.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    output.append(buffer, n);
  const int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("CHECKED " + std::to_string(written)), std::string::npos) << output;
  std::printf("checked %d first-frame bitmaps, %d refused\n", written, refused);
}

}  // namespace
}  // namespace gifengine::gif
