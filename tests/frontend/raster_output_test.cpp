/*
 * Saves small bitmaps through the BMP and JPEG writers into the fixture's fresh temporary
 * directory and checks the resulting bytes, pixels, errors and leftover files. BMP output is
 * compared with the bitmap's own stream form. JPEG output goes through a separate libjpeg decode
 * and is compared by colour, since lossy bytes have no fixed expected value. The solid-colour
 * picture from Blocks feeds both paths, so its layout and the sample points in the JPEG test must
 * change together.
 */
#include "frontend/raster_output.h"

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
//
#include <jpeglib.h>
//
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/raster_files.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

using RasterOutput = testing::TempDirTest;

// The decoded file: size, components and blue, green, red pixels.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;
  // Starts as true so that the baseline check passes only if Decode has really filled it in.
  bool progressive = true;
  std::vector<uint8_t> bgr;
};

// libjpeg hands back only the jpeg_error_mgr pointer, and the handler casts it to this struct, so
// pub must stay the first member.
struct DecodeErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// An independent decode with libjpeg's own decompressor.
bool Decode(const std::string& bytes, Decoded& out) {
  jpeg_decompress_struct cinfo;
  DecodeErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  // libjpeg requires that error_exit does not return to it; the jump lands at the setjmp below,
  // which turns a decoding error into a false result.
  errors.pub.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(c->err)->jump, 1);
  };
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  out.components = cinfo.num_components;
  out.progressive = cinfo.progressive_mode;
  // Must be set after the header is read, which picks a default, and before decompression starts.
  // It gives three bytes per pixel in blue, green, red order.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.bgr.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // The library advances output_scanline by the rows it delivers, so the target row is
    // recomputed on each pass; rows are packed without padding.
    JSAMPROW row = out.bgr.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A 32 x 16 picture of four solid 16 x 8 blocks: red, green, blue, white.
std::unique_ptr<gifengine::picture::TBitmap> Blocks(gifengine::picture::TPixelFormat format) {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(32, 16);
  gifengine::picture::TCanvas& canvas = bitmap->Canvas();
  // Red is in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
  const gifengine::picture::TColor colors[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
  for (int i = 0; i < 4; ++i) {
    canvas.Brush.Color = colors[i];
    // Column is i % 2 and row is i / 2; block 3 gives left 16, top 8, right 32, bottom 16, with
    // the right and bottom edges excluded.
    canvas.FillRect({16 * (i % 2), 8 * (i / 2), 16 * (i % 2) + 16, 8 * (i / 2) + 8});
  }
  return bitmap;
}

TEST_F(RasterOutput, BmpIsTheBitmapsOwnForm) {
  auto bitmap = Blocks(gifengine::picture::pf8bit);
  SaveBitmapAsBmp(*bitmap, "out.bmp");
  gifengine::platform::TMemoryStream expected;
  bitmap->WriteBmp(expected);
  const std::string written = ReadFile("out.bmp");
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected.Bytes());
  // Nothing else is left in the directory (no temporary file).
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dir())) ++files;
  EXPECT_EQ(files, 1);

  // An empty bitmap: its headers, no rows.
  SaveBitmapAsBmp(gifengine::picture::TBitmap(), "out.bmp");
  // 14 bytes of file header plus 40 of info header; this save also replaces the larger file
  // written above.
  EXPECT_EQ(std::filesystem::file_size("out.bmp"), 54u);
}

TEST_F(RasterOutput, JpegIsABaselineJfifOfTheSameColours) {
  for (gifengine::picture::TPixelFormat format :
       {gifengine::picture::pf24bit, gifengine::picture::pf8bit, gifengine::picture::pfDevice,
        gifengine::picture::pf32bit, gifengine::picture::pf4bit, gifengine::picture::pf16bit}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto bitmap = Blocks(format);
    SaveBitmapAsJpeg(*bitmap, "out.jpg");
    const std::string bytes = ReadFile("out.jpg");
    ASSERT_GT(bytes.size(), 20u);
    // SOI, then the JFIF APP0 segment.
    EXPECT_EQ(bytes.substr(0, 4), "\xFF\xD8\xFF\xE0");
    // The identifier follows two markers and a two-byte segment length. The explicit length 5
    // keeps the terminating zero in the comparison.
    EXPECT_EQ(bytes.substr(6, 5), std::string("JFIF\0", 5));
    EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos);  // baseline frame
    EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos);  // not progressive

    Decoded decoded;
    ASSERT_TRUE(Decode(bytes, decoded));
    EXPECT_EQ(decoded.width, 32);
    EXPECT_EQ(decoded.height, 16);
    EXPECT_EQ(decoded.components, 3);  // colour, also from an 8-bit bitmap
    EXPECT_FALSE(decoded.progressive);
    // The centre of each block, blue first as in the bitmap.
    const int centres[4][2] = {{8, 4}, {24, 4}, {8, 12}, {24, 12}};
    const int expected[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int i = 0; i < 4; ++i) {
      // For block 3, centre (24, 12), this is (12 * 32 + 24) * 3 = 1224.
      const size_t at = (static_cast<size_t>(centres[i][1]) * 32 + centres[i][0]) * 3;
      // Compression is lossy, so each channel may differ by up to 12.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(decoded.bgr[at + static_cast<size_t>(c)], expected[i][c], 12)
            << "block " << i << " channel " << c;
    }
  }
}

TEST_F(RasterOutput, EmptyBitmapGivesAnEmptyJpegFile) {
  SaveBitmapAsJpeg(gifengine::picture::TBitmap(), "empty.jpg");
  EXPECT_TRUE(std::filesystem::exists("empty.jpg"));
  EXPECT_EQ(std::filesystem::file_size("empty.jpg"), 0u);
}

TEST_F(RasterOutput, LibjpegErrorsLeaveExistingFilesAlone) {
  WriteFile("out.jpg", "older picture");
  gifengine::picture::TBitmap tooWide;  // JPEG sides stop at 65500
  // One bit per pixel keeps a row of 70000 pixels under 9 KB.
  tooWide.SetPixelFormat(gifengine::picture::pf1bit);
  tooWide.SetSize(70000, 1);
  try {
    SaveBitmapAsJpeg(tooWide, "out.jpg");
    FAIL() << "no error";
  } catch (const gifengine::platform::EInvalidGraphic& e) {
    EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
  }
  EXPECT_EQ(ReadFile("out.jpg"), "older picture");
  // Only the older picture may remain, so a partly written temporary file would fail the count.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dir())) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(RasterOutput, UnwritableTargetIsAFileError) {
  auto bitmap = Blocks(gifengine::picture::pf24bit);
  EXPECT_THROW(SaveBitmapAsJpeg(*bitmap, "missing/out.jpg"), gifengine::platform::EStreamError);
  EXPECT_THROW(SaveBitmapAsBmp(*bitmap, "missing/out.bmp"), gifengine::platform::EStreamError);
}

}  // namespace
}  // namespace gifconv
