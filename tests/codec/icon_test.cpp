#include "codec/icon.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/pillow_oracle.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine::codec {
namespace {

using gifconv_test::FilesIn;
using gifconv_test::FilesUnder;
using gifconv_test::PillowDecode;

constexpr picture::TColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<picture::TColor>(r) | static_cast<picture::TColor>(g) << 8 |
         static_cast<picture::TColor>(b) << 16;
}
constexpr picture::TColor kRed = Rgb(255, 0, 0), kGreen = Rgb(0, 255, 0), kBlue = Rgb(0, 0, 255),
                          kWhite = Rgb(255, 255, 255), kBlack = 0;

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  platform::Put16(&v.at(at + 1) - 1, x);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  platform::Put32(&v.at(at + 3) - 3, x);
}

// A bitmap image of an icon: 40-byte header with the doubled height, the
// colour table, then the XOR and AND rows as given (bottom row first).
std::vector<uint8_t> DibImage(int width, int height, int bits, const std::vector<uint8_t>& table,
                              const std::vector<uint8_t>& xorRows,
                              const std::vector<uint8_t>& andRows) {
  std::vector<uint8_t> v(40, 0);
  Put32(v, 0, 40);
  Put32(v, 4, static_cast<uint32_t>(width));
  Put32(v, 8, static_cast<uint32_t>(2 * height));
  Put16(v, 12, 1);
  Put16(v, 14, static_cast<uint32_t>(bits));
  v.insert(v.end(), table.begin(), table.end());
  v.insert(v.end(), xorRows.begin(), xorRows.end());
  v.insert(v.end(), andRows.begin(), andRows.end());
  return v;
}

struct Entry {
  uint8_t Width;
  uint8_t Height;
  uint16_t Bits;
  std::vector<uint8_t> Payload;
  int64_t Offset = -1;  // where the payload is, unless given
};

std::vector<uint8_t> IconFile(const std::vector<Entry>& entries, uint16_t type = 1) {
  std::vector<uint8_t> f(6 + 16 * entries.size(), 0);
  Put16(f, 2, type);
  Put16(f, 4, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t e = 6 + 16 * i;
    f[e] = entries[i].Width;
    f[e + 1] = entries[i].Height;
    Put16(f, e + 4, 1);
    Put16(f, e + 6, entries[i].Bits);
    Put32(f, e + 8, static_cast<uint32_t>(entries[i].Payload.size()));
    Put32(f, e + 12,
          entries[i].Offset >= 0 ? static_cast<uint32_t>(entries[i].Offset)
                                 : static_cast<uint32_t>(f.size()));
    if (entries[i].Offset < 0)
      f.insert(f.end(), entries[i].Payload.begin(), entries[i].Payload.end());
  }
  return f;
}

// A PNG file of RGBA pixels, made by libpng.
std::vector<uint8_t> PngFile(int width, int height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<uint8_t> file(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, rgba.data(), 0, nullptr));
  file.resize(size);
  return file;
}

std::unique_ptr<TIcon> Load(const std::vector<uint8_t>& bytes) {
  platform::TSpanStream stream(bytes);
  auto icon = std::make_unique<TIcon>();
  icon->LoadFromStream(stream);
  return icon;
}

void ExpectInvalid(const std::vector<uint8_t>& bytes) {
  try {
    Load(bytes);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), gifengine::picture::kIconNotValid);
  }
}

std::unique_ptr<picture::TBitmap> Canvas24(int width, int height, picture::TColor fill) {
  auto bitmap = std::make_unique<picture::TBitmap>();
  bitmap->SetPixelFormat(picture::pf24bit);
  bitmap->SetSize(width, height);
  bitmap->Canvas().Brush.Color = fill;
  bitmap->Canvas().FillRect({0, 0, width, height});
  return bitmap;
}

// 2 x 2 at 24 bits. The top row is masked: black (transparent) and a colour
// that inverts what is under it; the bottom row is red and green.
std::vector<uint8_t> MaskedIcon() {
  const std::vector<uint8_t> xorRows = {
      0, 0, 255, 0,    255,  0,    0, 0,   // bottom: red, green
      0, 0, 0,   0x30, 0x20, 0x10, 0, 0};  // top: black, (0x10, 0x20, 0x30)
  const std::vector<uint8_t> andRows = {0, 0, 0, 0, 0b11000000, 0, 0, 0};
  return IconFile({{2, 2, 24, DibImage(2, 2, 24, {}, xorRows, andRows)}});
}

TEST(IconDraw, MaskedImagesKeepTheCanvasUnderTheirMask) {
  const auto icon = Load(MaskedIcon());
  ASSERT_EQ(icon->Width(), 2);
  ASSERT_EQ(icon->Height(), 2);
  EXPECT_EQ(icon->BitCount(), 24);
  EXPECT_FALSE(icon->AlphaBlended());
  EXPECT_TRUE(icon->Masked(0, 0));
  EXPECT_FALSE(icon->Masked(0, 1));
  EXPECT_EQ(icon->Pixels()[3], 0);     // alpha of the masked pixel
  EXPECT_EQ(icon->Pixels()[11], 255);  // and of the red one

  const auto mask = icon->MaskBitmap();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->PixelFormat(), picture::pf1bit);
  EXPECT_EQ(mask->PixelColor(0, 0), kWhite);
  EXPECT_EQ(mask->PixelColor(1, 0), kWhite);
  EXPECT_EQ(mask->PixelColor(0, 1), kBlack);
  EXPECT_EQ(mask->PixelColor(1, 1), kBlack);

  auto target = Canvas24(2, 2, kBlue);
  icon->Draw(target->Canvas(), {0, 0, 2, 2});
  EXPECT_EQ(target->PixelColor(0, 0), kBlue);
  EXPECT_EQ(target->PixelColor(1, 0), Rgb(0x10, 0x20, 0xFF ^ 0x30));
  EXPECT_EQ(target->PixelColor(0, 1), kRed);
  EXPECT_EQ(target->PixelColor(1, 1), kGreen);

  // Stretched to twice the size, and partly off the canvas.
  target = Canvas24(4, 4, kBlue);
  icon->Draw(target->Canvas(), {0, 0, 4, 4});
  EXPECT_EQ(target->PixelColor(1, 1), kBlue);
  EXPECT_EQ(target->PixelColor(2, 3), kGreen);
  EXPECT_EQ(target->PixelColor(1, 2), kRed);
  target = Canvas24(2, 2, kBlue);
  icon->Draw(target->Canvas(), {-1, -1, 1, 1});
  EXPECT_EQ(target->PixelColor(0, 0), kGreen);
  EXPECT_EQ(target->PixelColor(1, 1), kBlue);
}

TEST(IconDraw, AlphaImagesBlend) {
  // 2 x 1 at 32 bits: red at half alpha, green at alpha 0; AND mask clear.
  const std::vector<uint8_t> xorRow = {0, 0, 255, 128, 0, 255, 0, 0};
  const std::vector<uint8_t> andRow = {0, 0, 0, 0};
  const auto icon = Load(IconFile({{2, 1, 32, DibImage(2, 1, 32, {}, xorRow, andRow)}}));
  EXPECT_TRUE(icon->AlphaBlended());
  auto target = Canvas24(2, 1, kWhite);
  icon->Draw(target->Canvas(), {0, 0, 2, 1});
  EXPECT_EQ(target->PixelColor(0, 0), Rgb(255, 127, 127));
  EXPECT_EQ(target->PixelColor(1, 0), kWhite);
  // The mask is the AND mask when there is one...
  EXPECT_FALSE(icon->Masked(1, 0));
  // ...else where alpha is 0.
  const auto noMask = Load(IconFile({{2, 1, 32, DibImage(2, 1, 32, {}, xorRow, {})}}));
  EXPECT_FALSE(noMask->Masked(0, 0));
  EXPECT_TRUE(noMask->Masked(1, 0));
  EXPECT_EQ(noMask->MaskBitmap()->PixelColor(1, 0), kWhite);

  // Alpha all 0: the AND mask and the XOR image decide, as for 24 bits.
  const std::vector<uint8_t> noAlpha = {0, 0, 255, 0, 0, 255, 0, 0};
  const std::vector<uint8_t> secondMasked = {0b01000000, 0, 0, 0};
  const auto flat = Load(IconFile({{2, 1, 32, DibImage(2, 1, 32, {}, noAlpha, secondMasked)}}));
  EXPECT_FALSE(flat->AlphaBlended());
  target = Canvas24(2, 1, kBlue);
  flat->Draw(target->Canvas(), {0, 0, 2, 1});
  EXPECT_EQ(target->PixelColor(0, 0), kRed);
  EXPECT_EQ(target->PixelColor(1, 0), Rgb(0, 255, 255));  // blue XOR green
}

TEST(IconLoad, TakesTheLargestImageThenTheDeepest) {
  auto image = [](int side, int bits) {
    const size_t xorStride = static_cast<size_t>(picture::DIBRowBytes(side, bits));
    const std::vector<uint8_t> table(bits <= 8 ? 4u << bits : 0u, 0);
    return DibImage(side, side, bits, table, std::vector<uint8_t>(xorStride * side, 0),
                    std::vector<uint8_t>(4 * static_cast<size_t>(side), 0));
  };
  std::vector<Entry> entries = {{1, 1, 8, image(1, 8)},
                                {2, 2, 4, image(2, 4)},
                                {2, 2, 8, image(2, 8)},
                                {2, 2, 1, image(2, 1)},
                                {9, 9, 32, {}, 100000}};  // past the end: skipped
  const auto icon = Load(IconFile(entries));
  EXPECT_EQ(icon->Width(), 2);
  EXPECT_EQ(icon->BitCount(), 8);
  // A cursor file holds its hot spot where an icon holds planes and bits.
  entries.pop_back();
  EXPECT_EQ(Load(IconFile(entries, 2))->Width(), 2);
}

TEST(IconLoad, PngImages) {
  const std::vector<uint8_t> rgba = {255, 0, 0,   255, 0,   255, 0,   128,  //
                                     0,   0, 255, 0,   255, 255, 255, 255};
  const std::vector<uint8_t> png = PngFile(2, 2, rgba);
  const auto icon = Load(IconFile({{2, 2, 32, png}}));
  EXPECT_TRUE(icon->IsPng());
  EXPECT_EQ(icon->BitCount(), 32);
  EXPECT_TRUE(icon->AlphaBlended());
  const std::vector<uint8_t> bgra = icon->Pixels();
  EXPECT_EQ(bgra, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128,  //
                                        255, 0, 0, 0, 255, 255, 255, 255}));
  EXPECT_TRUE(icon->Masked(0, 1));
  EXPECT_FALSE(icon->Masked(1, 0));

  // A damaged checksum or a cut file is refused.
  std::vector<uint8_t> bad = png;
  bad[bad.size() - 20] ^= 0x55;  // inside the image data
  ExpectInvalid(IconFile({{2, 2, 32, bad}}));
  ExpectInvalid(IconFile({{2, 2, 32, std::vector<uint8_t>(png.begin(), png.end() - 20)}}));
  // A chunk claiming more bytes than the file holds (libpng would allocate
  // them first).
  bad = png;
  const std::vector<uint8_t> text = {0x59, 0, 0, 0x26, 't', 'E', 'X', 't', 'a', 0};
  bad.insert(bad.begin() + 33, text.begin(), text.end());
  ExpectInvalid(IconFile({{2, 2, 32, bad}}));
  // A small file cannot claim a huge picture: 16000 x 16000 is within the
  // pixel limit, but no 100 bytes inflate to its rows.
  bad = png;
  for (size_t at : {16u, 20u}) {  // width, height: big-endian
    bad[at] = 0;
    bad[at + 1] = 0;
    bad[at + 2] = 16000 >> 8;
    bad[at + 3] = 16000 & 0xFF;
  }
  const uLong crc = crc32(crc32(0, nullptr, 0), bad.data() + 12, 17);
  for (int i = 0; i < 4; ++i)
    bad[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  ExpectInvalid(IconFile({{2, 2, 32, bad}}));
}

TEST(IconLoad, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = MaskedIcon();
  ASSERT_NO_THROW(Load(good));
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    return v;
  };
  ExpectInvalid(changed(0, 1));        // reserved word
  ExpectInvalid(changed(2, 3));        // neither icon nor cursor
  ExpectInvalid(changed(4, 0));        // no images
  ExpectInvalid(changed(4, 9));        // a directory longer than the file
  ExpectInvalid(changed(18, 2));       // the only image starts inside the directory
  ExpectInvalid(changed(21, 1));       // ...or past the end
  ExpectInvalid(changed(22 + 14, 7));  // 7 bits per pixel
  ExpectInvalid(changed(22 + 16, 1));  // run-length coded
  ExpectInvalid(std::vector<uint8_t>(good.begin(), good.begin() + 22 + 40 + 10));  // XOR cut
  ExpectInvalid(std::vector<uint8_t>(good.begin(), good.begin() + 5));
  // A header claiming 65535 x 65535 pixels in a small file.
  std::vector<uint8_t> huge = good;
  Put32(huge, 22 + 4, 65535);
  Put32(huge, 22 + 8, 2 * 65535);
  ExpectInvalid(huge);
  // A missing AND mask leaves the image opaque.
  const auto opaque = Load(std::vector<uint8_t>(good.begin(), good.end() - 4));
  EXPECT_FALSE(opaque->Masked(0, 0));
  // An empty stream is an empty icon.
  const auto empty = Load({});
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(empty->MaskBitmap(), nullptr);
}

std::string CorpusIco() {
  return std::string(GIFCONV_CORPUS) + "/ico";
}

// Pillow takes the same image and gives the same colours and transparency.
// Left out: files whose directory misstates an image's size (Pillow finds
// the mask from that size, we from the image's own) and a directory of two
// equal entries (Pillow takes the last, we the first).
TEST(IconCrossCheck, MatchesPillow) {
  std::vector<std::string> files = FilesIn(std::string(GIFCONV_TEST_DATA) + "/ico", {".ico"});
  const std::vector<std::string> corpus = FilesUnder(CorpusIco(), {".ico", ".cur"});
  files.insert(files.end(), corpus.begin(), corpus.end());
  const std::vector<std::string> skipped = {"Bad_smile-incorrect-image-length", "mask_1.cur",
                                            "mask_L.cur", "bmp_v5_with_icc", "two-entry-order"};
  std::erase_if(files, [&](const std::string& f) {
    return std::any_of(skipped.begin(), skipped.end(),
                       [&](const std::string& s) { return f.find(s) != std::string::npos; });
  });
  const auto pillow = PillowDecode(files);
  if (!pillow) GTEST_SKIP() << "Pillow is not available";
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::unique_ptr<TIcon> icon;
    try {
      icon = Load(platform::ReadWholeFile(files[i]));
    } catch (const platform::EInvalidGraphic&) {
      EXPECT_FALSE((*pillow)[i].has_value()) << "Pillow reads it";
      continue;
    }
    if (!(*pillow)[i]) continue;
    const auto& expected = *(*pillow)[i];
    ASSERT_EQ(icon->Width(), expected.Width);
    ASSERT_EQ(icon->Height(), expected.Height);
    const std::vector<uint8_t> ours = icon->Pixels();
    int mismatches = 0;
    for (int y = 0; y < expected.Height; ++y)
      for (int x = 0; x < expected.Width; ++x) {
        const uint8_t* p = expected.At(x, y);
        const uint8_t* q = ours.data() + 4 * (static_cast<size_t>(y) * expected.Width + x);
        const bool same =
            p[3] == q[3] && (p[3] == 0 || (p[0] == q[2] && p[1] == q[1] && p[2] == q[0]));
        if (!same && ++mismatches <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

TEST(IconCrossCheck, EveryCorpusFileLoadsOrIsRefused) {
  const std::vector<std::string> files = FilesUnder(CorpusIco(), {".ico", ".cur"});
  if (files.empty()) GTEST_SKIP() << "no corpus";
  int loaded = 0, refused = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    try {
      Load(platform::ReadWholeFile(file));
      ++loaded;
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), gifengine::picture::kIconNotValid);
      ++refused;
    }
  }
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 10);
}

}  // namespace
}  // namespace gifengine::codec
