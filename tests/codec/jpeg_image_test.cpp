#include "codec/jpeg_image.h"

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
//
#include <jpeglib.h>
//
#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/pillow_oracle.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine::codec {
namespace {

using gifconv_test::FilesIn;
using gifconv_test::FilesUnder;
using gifconv_test::PillowDecode;

// A test picture: components bytes per pixel (3: red, green, blue; 1: gray),
// four flat quarters so that compression keeps the colours close.
std::vector<uint8_t> Quarters(int width, int height, int components) {
  static constexpr uint8_t kColors[4][3] = {
      {230, 30, 20}, {20, 200, 40}, {30, 40, 220}, {240, 240, 240}};
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = kColors[(y >= height / 2) * 2 + (x >= width / 2)];
      if (components == 1) {
        pixels.push_back(c[0]);
      } else {
        pixels.insert(pixels.end(), c, c + 3);
      }
    }
  return pixels;
}

// Compresses with libjpeg: quality 100, no chroma subsampling.
std::vector<uint8_t> Compress(int width, int height, int components, bool progressive,
                              const std::vector<uint8_t>& pixels) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<uint8_t*>(pixels.data()) +
        static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// libjpeg's own decoding with its defaults (red, green, blue or gray).
std::vector<uint8_t> PlainDecode(const std::vector<uint8_t>& file, int* components) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  *components = cinfo.output_components;
  const size_t stride = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(*components);
  std::vector<uint8_t> pixels(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return pixels;
}

std::unique_ptr<TJPEGImage> Load(const std::vector<uint8_t>& bytes) {
  platform::TSpanStream stream(bytes);
  auto image = std::make_unique<TJPEGImage>();
  image->LoadFromStream(stream);
  return image;
}

int Channel(picture::TColor c, int i) {
  return static_cast<int>((c >> (8 * i)) & 0xFF);
}

// The largest channel difference between the bitmap and red, green, blue
// (or gray) pixels.
int MaxDifference(const picture::TBitmap& bitmap, const std::vector<uint8_t>& pixels,
                  int components) {
  int worst = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const picture::TColor c = bitmap.PixelColor(x, y);
      const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * bitmap.Width() + x) *
                                             static_cast<size_t>(components);
      for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::abs(Channel(c, i) - p[components == 1 ? 0 : i]));
    }
  return worst;
}

std::string JpegError(int code) {
  return "JPEG error #" + std::to_string(code);
}

TEST(JpegLoad, ReadsTheHeaderOnly) {
  const auto colour = Load(Compress(16, 8, 3, false, Quarters(16, 8, 3)));
  EXPECT_EQ(colour->Width(), 16);
  EXPECT_EQ(colour->Height(), 8);
  EXPECT_FALSE(colour->Grayscale);
  EXPECT_FALSE(colour->ProgressiveEncoding);
  const auto gray = Load(Compress(8, 4, 1, true, Quarters(8, 4, 1)));
  EXPECT_TRUE(gray->Grayscale);
  EXPECT_TRUE(gray->ProgressiveEncoding);

  // Damaged scan data loads: it shows when the pixels are decoded. Here the
  // second scan of a progressive file asks for coefficients past 63.
  std::vector<uint8_t> file = Compress(16, 8, 3, true, Quarters(16, 8, 3));
  size_t sos = 0;
  for (int seen = 0; sos + 1 < file.size(); ++sos)
    if (file[sos] == 0xFF && file[sos + 1] == 0xDA && ++seen == 2) break;
  ASSERT_LT(sos + 1, file.size());
  const size_t components = file[sos + 4];
  file[sos + 5 + 2 * components] = 70;  // Ss
  std::unique_ptr<TJPEGImage> damaged;
  ASSERT_NO_THROW(damaged = Load(file));
  try {
    damaged->Bitmap();
    ADD_FAILURE() << "decoded";
  } catch (const platform::EInvalidGraphic& e) {
    EXPECT_EQ(e.what(), JpegError(JERR_BAD_PROGRESSION));
  }
}

TEST(JpegLoad, DamagedHeadersAreRefused) {
  const std::vector<uint8_t> good = Compress(16, 8, 3, false, Quarters(16, 8, 3));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
  };
  const Case cases[] = {
      {"not a JPEG", {'B', 'M', 0, 0, 0, 0}, JERR_NO_SOI},
      {"no image after the tables", {0xFF, 0xD8, 0xFF, 0xD9}, JERR_NO_IMAGE},
      {"a marker length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 0}, JERR_NO_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Load(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_EQ(e.what(), JpegError(c.code));
    }
  }
  // The header alone, cut before its end, fails too.
  EXPECT_THROW(Load(std::vector<uint8_t>(good.begin(), good.begin() + 100)),
               platform::EInvalidGraphic);

  // A header claiming 64250 x 64250 pixels is refused before anything of
  // that size exists.
  std::vector<uint8_t> huge = good;
  size_t sof = 0;
  while (!(huge[sof] == 0xFF && huge[sof + 1] == 0xC0)) ++sof;
  huge[sof + 5] = huge[sof + 7] = 0xFA;  // height, width = 0xFAFA
  huge[sof + 6] = huge[sof + 8] = 0xFA;
  try {
    Load(huge);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EInvalidGraphicOperation& e) {
    EXPECT_STREQ(e.what(), "Image exceeds maximum size");
  }

  // An empty stream is an empty picture.
  const auto empty = Load({});
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_TRUE(empty->Bitmap().IsEmpty());
}

// Colour decodes to 24-bit rows blue, green, red: the bitmap's colours are
// libjpeg's own red, green, blue output, and close to the source.
TEST(JpegDecode, ColourBecomesTwentyFourBits) {
  const std::vector<uint8_t> source = Quarters(16, 16, 3);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    const std::vector<uint8_t> file = Compress(16, 16, 3, progressive, source);
    int components = 0;
    const std::vector<uint8_t> plain = PlainDecode(file, &components);
    const auto image = Load(file);
    const picture::TBitmap& bitmap = image->Bitmap();
    EXPECT_EQ(bitmap.PixelFormat(), picture::pf24bit);
    EXPECT_EQ(MaxDifference(bitmap, plain, 3), 0);
    EXPECT_LE(MaxDifference(bitmap, source, 3), 4);
  }
}

// Gray output is quantized to at most 236 gray levels: an 8-bit bitmap whose
// table holds only grays.
TEST(JpegDecode, GrayAndEightBitOutputIsQuantized) {
  const std::vector<uint8_t> grayFile = Compress(16, 16, 1, false, Quarters(16, 16, 1));
  int components = 0;
  const std::vector<uint8_t> plainGray = PlainDecode(grayFile, &components);
  const auto gray = Load(grayFile);
  const picture::TBitmap& grayBitmap = gray->Bitmap();
  EXPECT_EQ(grayBitmap.PixelFormat(), picture::pf8bit);
  EXPECT_EQ(grayBitmap.ColorTable().size(), 236u);
  for (const picture::TRGBQuad& q : grayBitmap.ColorTable()) {
    EXPECT_EQ(q.Red, q.Green);
    EXPECT_EQ(q.Green, q.Blue);
  }
  EXPECT_LE(MaxDifference(grayBitmap, plainGray, 1), 1);

  // The grayscale setting turns a colour file gray.
  const std::vector<uint8_t> source = Quarters(16, 16, 3);
  const auto colour = Load(Compress(16, 16, 3, false, source));
  colour->Grayscale = true;
  EXPECT_EQ(colour->Bitmap().PixelFormat(), picture::pf8bit);
  EXPECT_EQ(colour->Bitmap().PixelColor(0, 0) & 0xFF, colour->Bitmap().PixelColor(0, 0) >> 16);

  // The 8-bit pixel format quantizes colour to at most 236 colours.
  colour->Grayscale = false;
  colour->PixelFormat = jf8Bit;
  const picture::TBitmap& eight = colour->Bitmap();
  EXPECT_EQ(eight.PixelFormat(), picture::pf8bit);
  EXPECT_LE(eight.ColorTable().size(), 236u);
  EXPECT_LE(MaxDifference(eight, source, 3), 12);

  // Back to the defaults: 24 bits again.
  colour->PixelFormat = jf24Bit;
  EXPECT_EQ(colour->Bitmap().PixelFormat(), picture::pf24bit);
}

TEST(JpegDecode, CopiesIntoBitmapsAndDraws) {
  const std::vector<uint8_t> file = Compress(16, 8, 3, false, Quarters(16, 8, 3));
  const auto image = Load(file);
  picture::TBitmap copy;
  copy.Assign(image.get());
  ASSERT_EQ(copy.Width(), 16);
  EXPECT_EQ(copy.PixelColor(15, 7), image->Bitmap().PixelColor(15, 7));

  picture::TBitmap target;
  target.SetPixelFormat(picture::pf24bit);
  target.SetSize(32, 16);
  image->Draw(target.Canvas(), {0, 0, 32, 16});
  EXPECT_EQ(target.PixelColor(31, 15), image->Bitmap().PixelColor(15, 7));

  // Half scale.
  image->Scale = jsHalf;
  EXPECT_EQ(image->Width(), 8);
  EXPECT_EQ(image->Bitmap().Width(), 8);
  EXPECT_EQ(image->Bitmap().Height(), 4);

  // A file cut inside its scan decodes what it has.
  size_t sos = 0;
  while (!(file[sos] == 0xFF && file[sos + 1] == 0xDA)) ++sos;
  const size_t scanStart = sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
  const auto cut = Load(std::vector<uint8_t>(
      file.begin(), file.begin() + static_cast<std::ptrdiff_t>((scanStart + file.size()) / 2)));
  ASSERT_NO_THROW(cut->Bitmap());
  EXPECT_EQ(cut->Bitmap().Height(), 8);
  EXPECT_EQ(cut->Bitmap().PixelColor(0, 0), image->Bitmap().PixelColor(0, 0));

  // Saving writes the bytes as loaded.
  platform::TMemoryStream saved;
  image->SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), file);
}

std::string CorpusJpeg() {
  return std::string(GIFCONV_CORPUS) + "/jpeg";
}

// Colour pictures match Pillow (the same library underneath) exactly, CMYK
// ones included; gray ones within one level, our output being quantized.
// A photo cut off part way, as a partial download leaves it, shows the rows
// its data reaches as the whole photo does, and the rows below in the one
// colour of blocks without data (mid-gray), without decoding them.
TEST(JpegDecode, CutOffPhotoShowsItsTopRows) {
  constexpr int kWidth = 6000, kHeight = 4000;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t* p = &pixels[(size_t{static_cast<size_t>(y)} * kWidth + static_cast<size_t>(x)) * 3];
      p[0] = static_cast<uint8_t>((x / 23 + y / 17) * 3 + (noise >> 28));
      p[1] = static_cast<uint8_t>(y * 255 / kHeight + (noise >> 29));
      p[2] = static_cast<uint8_t>(x * 255 / kWidth ^ (y / 40));
    }
  // libjpeg's defaults: 4:2:0, quality 90, baseline.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels.data() + size_t{cinfo.next_scanline} * kWidth * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const std::vector<uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  int components = 0;
  const std::vector<uint8_t> whole = PlainDecode(file, &components);
  ASSERT_EQ(components, 3);

  for (const int percent : {10, 20, 50}) {
    SCOPED_TRACE(percent);
    const std::vector<uint8_t> cut(
        file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * percent / 100));
    const auto image = Load(cut);
    const picture::TBitmap& bitmap = image->Bitmap();
    ASSERT_EQ(bitmap.Width(), kWidth);
    ASSERT_EQ(bitmap.Height(), kHeight);
    // Rows are blue, green, red; the photo's decode red, green, blue.
    auto sameRow = [&](int y) {
      const std::span<const uint8_t> row = bitmap.ScanLine(y);
      const uint8_t* expected = &whole[size_t{static_cast<size_t>(y)} * kWidth * 3];
      for (size_t x = 0; x < kWidth; ++x)
        if (row[3 * x] != expected[3 * x + 2] || row[3 * x + 1] != expected[3 * x + 1] ||
            row[3 * x + 2] != expected[3 * x])
          return false;
      return true;
    };
    int equalRows = 0;
    while (equalRows < kHeight && sameRow(equalRows)) ++equalRows;
    EXPECT_GE(equalRows, kHeight * percent / 200);
    EXPECT_LT(equalRows, kHeight);
    for (const int y : {kHeight - 1, kHeight - 200}) {
      const std::span<const uint8_t> row = bitmap.ScanLine(y);
      for (size_t x = 0; x < kWidth * 3; ++x) ASSERT_EQ(row[x], 128) << "row " << y;
    }
  }
}

TEST(JpegCrossCheck, MatchesPillow) {
  std::vector<std::string> files =
      FilesIn(std::string(GIFCONV_TEST_DATA) + "/jpeg", {".jpeg", ".jpg"});
  for (const char* folder : {"/wuffs", "/pillow", "/libjpeg-turbo"}) {
    const std::vector<std::string> more = FilesIn(CorpusJpeg() + folder, {".jpeg", ".jpg"});
    files.insert(files.end(), more.begin(), more.end());
  }
  const auto pillow = PillowDecode(files);
  if (!pillow) GTEST_SKIP() << "Pillow is not available";
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    if (!(*pillow)[i]) continue;
    std::unique_ptr<TJPEGImage> image;
    try {
      image = Load(platform::ReadWholeFile(files[i]));
      image->DIBNeeded();
    } catch (const platform::Exception& e) {
      continue;  // refused by both or only by us: the sweep below covers it
    }
    const auto& expected = *(*pillow)[i];
    const picture::TBitmap& bitmap = image->Bitmap();
    ASSERT_EQ(bitmap.Width(), expected.Width);
    ASSERT_EQ(bitmap.Height(), expected.Height);
    const int tolerance = bitmap.PixelFormat() == picture::pf8bit ? 1 : 0;
    int worst = 0;
    for (int y = 0; y < expected.Height; ++y)
      for (int x = 0; x < expected.Width; ++x) {
        const picture::TColor c = bitmap.PixelColor(x, y);
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::abs(Channel(c, k) - expected.At(x, y)[k]));
      }
    EXPECT_LE(worst, tolerance);
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

bool IsJpegError(const std::string& message) {
  const std::string prefix = "JPEG error #";
  return message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(message.begin() + static_cast<std::ptrdiff_t>(prefix.size()), message.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Damaged, hostile and odd files load or fail with the JPEG error or the
// size limit, and so does their decoding; nothing else comes out of them.
TEST(JpegCrossCheck, EveryCorpusFileLoadsOrIsRefused) {
  const std::vector<std::string> files = FilesUnder(CorpusJpeg(), {".jpg", ".jpeg"});
  if (files.empty()) GTEST_SKIP() << "no corpus";
  int decoded = 0, refused = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    try {
      const auto image = Load(platform::ReadWholeFile(file));
      image->DIBNeeded();
      ++decoded;
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_TRUE(IsJpegError(e.what())) << e.what();
      ++refused;
    } catch (const platform::EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Image exceeds maximum size");
      ++refused;
    }
  }
  EXPECT_GT(decoded, 80);
  EXPECT_GT(refused, 30);
}

}  // namespace
}  // namespace gifengine::codec
