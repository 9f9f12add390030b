#include "picture/bmp_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/pillow_oracle.h"
#include "picture/bitmap.h"
#include "picture/picture_messages.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine::picture {
namespace {

using gifconv_test::FilesIn;
using gifconv_test::FilesUnder;
using gifconv_test::PillowDecode;

constexpr picture::TColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<picture::TColor>(r) | static_cast<picture::TColor>(g) << 8 |
         static_cast<picture::TColor>(b) << 16;
}

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  platform::Put16(&v.at(at + 1) - 1, x);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  platform::Put32(&v.at(at + 3) - 3, x);
}

// A BMP file image: file header, an information header of headerSize bytes
// (masks at 40..52 when it is long enough), `after` (masks after a 40-byte
// header), the colour table bytes and the pixel bytes. The pixel offset is
// where they start unless given.
struct BmpFile {
  uint32_t HeaderSize = 40;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t BitCount = 8;
  uint32_t Compression = kBiRgb;
  uint32_t ColorsUsed = 0;
  uint32_t Masks[3] = {0, 0, 0};
  std::vector<uint8_t> After;
  std::vector<uint8_t> Table;
  std::vector<uint8_t> Pixels;
  int64_t Offset = -1;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> f(14 + std::max<uint32_t>(HeaderSize, 52), 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 14, HeaderSize);
    Put32(f, 18, static_cast<uint32_t>(Width));
    Put32(f, 22, static_cast<uint32_t>(Height));
    Put16(f, 26, 1);
    Put16(f, 28, BitCount);
    Put32(f, 30, Compression);
    Put32(f, 46, ColorsUsed);
    if (HeaderSize >= 52)
      for (int i = 0; i < 3; ++i) Put32(f, 54 + 4 * static_cast<size_t>(i), Masks[i]);
    f.resize(14 + HeaderSize);  // a short header loses the fields past its end
    f.insert(f.end(), After.begin(), After.end());
    f.insert(f.end(), Table.begin(), Table.end());
    Put32(f, 10, Offset >= 0 ? static_cast<uint32_t>(Offset) : static_cast<uint32_t>(f.size()));
    f.insert(f.end(), Pixels.begin(), Pixels.end());
    Put32(f, 2, static_cast<uint32_t>(f.size()));
    return f;
  }
};

// Table entries blue, green, red, 0 from colours.
std::vector<uint8_t> Table(std::initializer_list<picture::TColor> colors) {
  std::vector<uint8_t> t;
  for (picture::TColor c : colors) {
    t.push_back(static_cast<uint8_t>(c >> 16));
    t.push_back(static_cast<uint8_t>(c >> 8));
    t.push_back(static_cast<uint8_t>(c));
    t.push_back(0);
  }
  return t;
}

std::unique_ptr<picture::TBitmap> Load(const std::vector<uint8_t>& bytes) {
  platform::TSpanStream stream(bytes);
  auto bitmap = std::make_unique<picture::TBitmap>();
  bitmap->LoadFromStream(stream);
  return bitmap;
}

std::vector<picture::TColor> Colors(const std::unique_ptr<picture::TBitmap>& bitmap) {
  std::vector<picture::TColor> colors;
  for (int y = 0; y < bitmap->Height(); ++y)
    for (int x = 0; x < bitmap->Width(); ++x) colors.push_back(bitmap->PixelColor(x, y));
  return colors;
}

void ExpectInvalid(const std::vector<uint8_t>& bytes) {
  try {
    Load(bytes);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), gifengine::picture::kBitmapNotValid);
  }
}

constexpr picture::TColor K = Rgb(0, 0, 0), R = Rgb(255, 0, 0), G = Rgb(0, 255, 0),
                          B = Rgb(0, 0, 255), W = Rgb(255, 255, 255);

// Run-length data worked out by hand, 4 x 3 pixels, palette black, red,
// green, blue, white. The data's first row is the bottom one.
TEST(BmpRunLength, EightBitRunsDeltasAndMarks) {
  BmpFile file;
  file.Width = 4;
  file.Height = 3;
  file.Compression = kBiRle8;
  file.ColorsUsed = 5;
  file.Table = Table({K, R, G, B, W});
  file.Pixels = {2, 1,              // bottom row: two red
                 0, 3, 2, 3, 4, 0,  // absolute run of three (green, blue, white) and a pad byte
                 0, 0,              // end of line: on to the middle row
                 0, 2, 1, 1,        // delta: one right, one up, to the top row at x = 1
                 9, 4,              // nine white, cut at the right edge
                 0, 1,              // end of bitmap
                 5, 2};             // never read
  const auto bitmap = Load(file.Bytes());
  EXPECT_EQ(bitmap->PixelFormat(), picture::pfDevice);
  const std::vector<picture::TColor> expected = {
      K, W, W, W,  // top: skipped by the delta, then white to the edge
      K, K, K, K,  // middle: only an end of line
      R, R, G, B,  // bottom: the absolute run's last pixel falls off the edge
  };
  EXPECT_EQ(Colors(bitmap), expected);
}

TEST(BmpRunLength, FourBitNibblesAndOddAbsoluteRuns) {
  BmpFile file;
  file.Width = 5;
  file.Height = 2;
  file.BitCount = 4;
  file.Compression = kBiRle4;
  file.ColorsUsed = 5;
  file.Table = Table({K, R, G, B, W});
  file.Pixels = {5, 0x12,              // bottom row: red, green alternating
                 0, 0,                 // end of line
                 0, 3,    0x34, 0x10,  // absolute: blue, white, red (2 bytes, already even)
                 0, 5,    0x43, 0x21, 0x00, 0,  // five more: cut after two (row full)
                 0, 1};
  const std::vector<picture::TColor> expected = {B, W, R, W, B, R, G, R, G, R};
  EXPECT_EQ(Colors(Load(file.Bytes())), expected);
}

TEST(BmpRunLength, DamagedDataStopsDrawing) {
  BmpFile file;
  file.Width = 3;
  file.Height = 2;
  file.Compression = kBiRle8;
  file.ColorsUsed = 3;
  file.Table = Table({G, R, B});
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<picture::TColor> expected;
  };
  const Case cases[] = {
      {"no data at all", {}, {G, G, G, G, G, G}},
      {"cut inside an absolute run", {0, 4, 1, 2}, {G, G, G, R, B, G}},
      {"cut inside a delta", {1, 2, 0, 2, 1}, {G, G, G, B, G, G}},
      {"delta past the top", {0, 2, 0, 5, 3, 1}, {G, G, G, G, G, G}},
      {"end of line past the top", {0, 0, 0, 0, 0, 0, 3, 1}, {G, G, G, G, G, G}},
      {"indices past the table read black", {3, 9}, {G, G, G, K, K, K}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file.Pixels = c.data;
    EXPECT_EQ(Colors(Load(file.Bytes())), c.expected);
  }
}

TEST(BmpRunLength, RefusedLayouts) {
  BmpFile file;
  file.Width = 2;
  file.Height = -2;  // top-down rows cannot be run-length coded
  file.Compression = kBiRle8;
  file.Table = Table({K, W});
  file.ColorsUsed = 2;
  file.Pixels = {0, 1};
  ExpectInvalid(file.Bytes());
  file.Height = 2;
  file.BitCount = 4;  // RLE8 data needs 8 bits per pixel
  ExpectInvalid(file.Bytes());
  // A few bytes cannot claim a picture of 10000 x 10000.
  file.BitCount = 8;
  file.Width = file.Height = 10000;
  ExpectInvalid(file.Bytes());
}

TEST(BmpBitFields, MasksOfAnyLayout) {
  // 16 bits, 4-4-4 in the low bits: not a standard format.
  BmpFile file;
  file.Width = 2;
  file.Height = 1;
  file.BitCount = 16;
  file.Compression = kBiBitFields;
  file.After = std::vector<uint8_t>(12);
  Put32(file.After, 0, 0x0F00);
  Put32(file.After, 4, 0x00F0);
  Put32(file.After, 8, 0x000F);
  file.Pixels = {0x5F, 0x0A, 0x00, 0x0F};  // 0x0A5F, 0x0F00
  auto bitmap = Load(file.Bytes());
  EXPECT_EQ(bitmap->PixelFormat(), picture::pfCustom);
  EXPECT_EQ(bitmap->PixelColor(0, 0), Rgb(0xAA, 0x55, 0xFF));
  EXPECT_EQ(bitmap->PixelColor(1, 0), R);

  // 32 bits with red in the low byte, masks inside a 56-byte header, and
  // an alpha-bit-field file with four masks after a 40-byte header.
  BmpFile v3;
  v3.HeaderSize = 56;
  v3.Width = 1;
  v3.Height = 1;
  v3.BitCount = 32;
  v3.Compression = kBiBitFields;
  v3.Masks[0] = 0x000000FF;
  v3.Masks[1] = 0x0000FF00;
  v3.Masks[2] = 0x00FF0000;
  v3.Pixels = {0x11, 0x22, 0x33, 0xFF};
  bitmap = Load(v3.Bytes());
  EXPECT_EQ(bitmap->PixelFormat(), picture::pfCustom);
  EXPECT_EQ(bitmap->PixelColor(0, 0), Rgb(0x11, 0x22, 0x33));

  BmpFile alpha = v3;
  alpha.HeaderSize = 40;
  alpha.Compression = kBiAlphaBitFields;
  alpha.After = std::vector<uint8_t>(16);
  Put32(alpha.After, 0, 0x0000FF00);
  Put32(alpha.After, 4, 0x00FF0000);
  Put32(alpha.After, 8, 0xFF000000);
  Put32(alpha.After, 12, 0x000000FF);
  EXPECT_EQ(Load(alpha.Bytes())->PixelColor(0, 0), Rgb(0x22, 0x33, 0xFF));

  // Overlapping or empty masks cannot be decoded.
  Put32(file.After, 4, 0x0FF0);
  ExpectInvalid(file.Bytes());
  Put32(file.After, 4, 0);
  ExpectInvalid(file.Bytes());
  // Masks in a header whose compression is plain RGB are ignored: 5-5-5.
  BmpFile plain = v3;
  plain.BitCount = 16;
  plain.Compression = kBiRgb;
  plain.Pixels = {0x00, 0x7C, 0, 0};
  EXPECT_EQ(Load(plain.Bytes())->PixelFormat(), picture::pf15bit);
  EXPECT_EQ(Load(plain.Bytes())->PixelColor(0, 0), R);
}

TEST(BmpRows, TopDownAndBottomUp) {
  BmpFile file;
  file.Width = 1;
  file.Height = -2;
  file.BitCount = 24;
  file.Pixels = {0, 0, 255, 0, 0, 255, 0, 0};  // red row, then green row
  auto bitmap = Load(file.Bytes());
  EXPECT_EQ(bitmap->PixelFormat(), picture::pf24bit);
  EXPECT_EQ(Colors(bitmap), (std::vector<picture::TColor>{R, G}));
  file.Height = 2;
  EXPECT_EQ(Colors(Load(file.Bytes())), (std::vector<picture::TColor>{G, R}));
}

TEST(BmpColorTable, SizeFromCountOffsetAndCoreHeader) {
  // The used-colour count says 4, but the pixels start after 2 entries.
  BmpFile file;
  file.Width = 4;
  file.Height = 1;
  file.BitCount = 8;
  file.ColorsUsed = 4;
  file.Table = Table({R, G});
  file.Pixels = {0, 1, 2, 3};
  auto bitmap = Load(file.Bytes());
  EXPECT_EQ(bitmap->PixelFormat(), picture::pf8bit);
  EXPECT_EQ(bitmap->ColorTable().size(), 2u);
  EXPECT_EQ(Colors(bitmap), (std::vector<picture::TColor>{R, G, K, K}));

  // A pixel offset past the table leaves a gap that is skipped.
  file.Table = Table({R, G, B, W, Rgb(1, 2, 3)});
  file.Offset = 14 + 40 + 20;
  EXPECT_EQ(Colors(Load(file.Bytes())), (std::vector<picture::TColor>{R, G, B, W}));

  // A 1-bit core header: 16-bit sides, 3-byte entries, a full table of 2.
  std::vector<uint8_t> core = {'B',        'M', 0, 0,  0, 0, 0,   0,   0,   0,   32,
                               0,          0,   0, 12, 0, 0, 0,   3,   0,   1,   0,
                               1,          0,   1, 0,  0, 0, 255, 255, 255, 255,  // red, white
                               0b01000000, 0,   0, 0};
  bitmap = Load(core);
  EXPECT_EQ(bitmap->PixelFormat(), picture::pf1bit);
  EXPECT_EQ(Colors(bitmap), (std::vector<picture::TColor>{R, W, R}));
}

TEST(BmpHeaders, RefusedHeaders) {
  BmpFile file;
  file.Width = 1;
  file.Height = 1;
  file.BitCount = 24;
  file.Pixels = {0, 0, 0, 0};
  ASSERT_NO_THROW(Load(file.Bytes()));
  for (uint32_t size : {20u, 48u, 66u, 200u}) {
    SCOPED_TRACE(size);
    BmpFile bad = file;
    bad.HeaderSize = size;
    ExpectInvalid(bad.Bytes());
  }
  for (uint32_t compression : {kBiJpeg, kBiPng, 11u}) {
    BmpFile bad = file;
    bad.Compression = compression;
    ExpectInvalid(bad.Bytes());
  }
  BmpFile bad = file;
  bad.Width = -1;
  ExpectInvalid(bad.Bytes());
  bad = file;
  bad.Height = 0;
  ExpectInvalid(bad.Bytes());
  // An OS/2 2.x header is read; its compression 3 is Huffman coding.
  bad = file;
  bad.HeaderSize = 64;
  ASSERT_NO_THROW(Load(bad.Bytes()));
  bad.BitCount = 1;
  bad.Compression = kBiBitFields;
  ExpectInvalid(bad.Bytes());
  // An OS/2 bitmap array.
  std::vector<uint8_t> array = file.Bytes();
  array[1] = 'A';
  ExpectInvalid(array);
}

std::string CorpusBmp() {
  return std::string(GIFCONV_CORPUS) + "/bmp";
}

// Every good file loads, and so do our fixtures; where Pillow decodes the
// same file, the colours agree (channels narrower than 8 bits may differ by
// one: we round where Pillow truncates).
TEST(BmpCrossCheck, MatchesPillow) {
  std::vector<std::string> files = FilesIn(std::string(GIFCONV_TEST_DATA) + "/bmp", {".bmp"});
  const std::vector<std::string> good = FilesIn(CorpusBmp() + "/bmpsuite/g", {".bmp"});
  files.insert(files.end(), good.begin(), good.end());
  const std::vector<std::string> images = FilesIn(CorpusBmp() + "/image-rs/good", {".bmp"});
  files.insert(files.end(), images.begin(), images.end());
  ASSERT_FALSE(files.empty());
  const auto pillow = PillowDecode(files);
  if (!pillow) GTEST_SKIP() << "Pillow is not available";
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::vector<uint8_t> bytes = platform::ReadWholeFile(files[i]);
    std::unique_ptr<picture::TBitmap> bitmap;
    ASSERT_NO_THROW(bitmap = Load(bytes));
    // Pillow's run-length decoder mishandles deltas, cut data and 4-bit
    // absolute runs; those files are checked by hand above and against the
    // suite's own renderings below.
    const bool rle4 = bytes.size() > 30 && bytes[30] == kBiRle4;
    const bool odd = files[i].find("rletrns") != std::string::npos ||
                     files[i].find("rlecut") != std::string::npos;
    if (!(*pillow)[i] || rle4 || odd) continue;
    const auto& expected = *(*pillow)[i];
    ASSERT_EQ(bitmap->Width(), expected.Width);
    ASSERT_EQ(bitmap->Height(), expected.Height);
    const bool narrow = bitmap->BitsPerPixel() == 16 || bitmap->PixelFormat() == picture::pfCustom;
    const int tolerance = narrow ? 1 : 0;
    int mismatches = 0;
    for (int y = 0; y < expected.Height && mismatches < 5; ++y) {
      for (int x = 0; x < expected.Width && mismatches < 5; ++x) {
        const picture::TColor c = bitmap->PixelColor(x, y);
        const uint8_t* p = expected.At(x, y);
        const int dr = std::abs(static_cast<int>(c & 0xFF) - p[0]);
        const int dg = std::abs(static_cast<int>(c >> 8 & 0xFF) - p[1]);
        const int db = std::abs(static_cast<int>(c >> 16 & 0xFF) - p[2]);
        if (std::max({dr, dg, db}) > tolerance) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << std::hex << c << ", Pillow "
                        << int{p[0]} << " " << int{p[1]} << " " << int{p[2]};
          ++mismatches;
        }
      }
    }
    ++compared;
  }
  EXPECT_GE(compared, 10);
}

// The suite's run-length files hold the same picture as its uncompressed
// ones.
TEST(BmpCrossCheck, RunLengthFilesMatchTheirUncompressedTwins) {
  const std::string data = std::string(GIFCONV_TEST_DATA) + "/bmp/";
  for (const char* name : {"pal4", "pal8"}) {
    SCOPED_TRACE(name);
    const auto rle = Load(platform::ReadWholeFile(data + name + "rle.bmp"));
    const auto plain = Load(platform::ReadWholeFile(data + name + ".bmp"));
    EXPECT_EQ(rle->PixelFormat(), picture::pfDevice);
    EXPECT_EQ(Colors(rle), Colors(plain));
  }
}

// Run-length files with deltas and with data cut short, against the suite's
// renderings that give skipped pixels the colour of index 0.
TEST(BmpCrossCheck, RunLengthDeltasMatchTheSuitesRenderings) {
  const std::string data = std::string(GIFCONV_TEST_DATA) + "/bmp/";
  const std::vector<std::string> names = {"pal8rletrns", "pal4rletrns", "pal8rlecut", "pal4rlecut"};
  std::vector<std::string> references;
  for (const std::string& name : names) references.push_back(data + name + "-0.png");
  const auto pillow = PillowDecode(references);
  if (!pillow) GTEST_SKIP() << "Pillow is not available";
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE((*pillow)[i].has_value());
    const auto& expected = *(*pillow)[i];
    const auto bitmap = Load(platform::ReadWholeFile(data + names[i] + ".bmp"));
    ASSERT_EQ(bitmap->Width(), expected.Width);
    ASSERT_EQ(bitmap->Height(), expected.Height);
    int mismatches = 0;
    for (int y = 0; y < expected.Height; ++y) {
      for (int x = 0; x < expected.Width; ++x) {
        const uint8_t* p = expected.At(x, y);
        if (bitmap->PixelColor(x, y) != Rgb(p[0], p[1], p[2]) && ++mismatches <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y;
      }
    }
  }
}

// Files that are damaged or odd on purpose load or are refused with one of
// the reader's two messages; nothing else may come out of them.
TEST(BmpCrossCheck, EveryCorpusFileLoadsOrIsRefused) {
  const std::vector<std::string> files = FilesUnder(CorpusBmp(), {".bmp", ".dib", ""});
  if (files.empty()) GTEST_SKIP() << "no corpus";
  int loaded = 0, refused = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes = platform::ReadWholeFile(file);
    try {
      Load(bytes);
      ++loaded;
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), gifengine::picture::kBitmapNotValid);
      ++refused;
    } catch (const platform::EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Image exceeds maximum size");
      ++refused;
    }
  }
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 10);
}

}  // namespace
}  // namespace gifengine::picture
