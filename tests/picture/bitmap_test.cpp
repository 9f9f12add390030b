#include "picture/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "picture/picture_messages.h"
#include "picture/pixel_codec.h"
#include "picture/system_palettes.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine::picture {
namespace {

constexpr TColor kWhite = 0xFFFFFF;

TColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return r | g << 8 | b << 16;
}

// A bitmap of the given format whose pixels are set through its rows.
std::unique_ptr<TBitmap> Make24(int width, int height, const std::vector<TColor>& colors) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    auto row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TColor c = colors[static_cast<size_t>(y * width + x)];
      row[3 * x] = static_cast<uint8_t>(c >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(c);
    }
  }
  return bitmap;
}

std::vector<uint8_t> SaveBytes(const TBitmap& bitmap) {
  platform::TMemoryStream stream;
  bitmap.WriteBmp(stream);
  return stream.Bytes();
}

TEST(Bitmap, NewBitmapIsAnEmptyDeviceBitmap) {
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.PixelFormat(), pfDevice);
  EXPECT_EQ(bitmap.HandleType(), bmDDB);
  EXPECT_EQ(bitmap.Palette(), nullptr);
  EXPECT_THROW(bitmap.ScanLine(0), platform::EInvalidGraphicOperation);
}

TEST(Bitmap, SizingFillsNewAreaWhiteInEveryFormat) {
  for (TPixelFormat format :
       {pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(static_cast<int>(format));
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetHeight(3);  // height first, as the document does: still empty
    EXPECT_TRUE(bitmap.IsEmpty());
    bitmap.SetWidth(5);
    EXPECT_EQ(bitmap.PixelFormat(), format);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.PixelColor(x, y), kWhite) << x << "," << y;
  }
}

TEST(Bitmap, ResizingKeepsTheTopLeftAndWhitensTheRest) {
  auto bitmapOwner = Make24(2, 2, {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9), Rgb(10, 11, 12)});
  TBitmap& bitmap = *bitmapOwner;
  bitmap.SetSize(3, 3);
  EXPECT_EQ(bitmap.PixelColor(0, 0), Rgb(1, 2, 3));
  EXPECT_EQ(bitmap.PixelColor(1, 0), Rgb(4, 5, 6));
  EXPECT_EQ(bitmap.PixelColor(0, 1), Rgb(7, 8, 9));
  EXPECT_EQ(bitmap.PixelColor(1, 1), Rgb(10, 11, 12));
  EXPECT_EQ(bitmap.PixelColor(2, 0), kWhite);
  EXPECT_EQ(bitmap.PixelColor(2, 2), kWhite);
  EXPECT_EQ(bitmap.PixelColor(0, 2), kWhite);
  bitmap.SetWidth(1);
  EXPECT_EQ(bitmap.PixelColor(0, 1), Rgb(7, 8, 9));
}

TEST(Bitmap, PackedRowsKeepTheirBitsWhenResized) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);
  bitmap.SetSize(10, 1);
  auto row = bitmap.ScanLine(0);
  row[0] = 0b10100000;  // pixels 0 and 2 white, the rest black
  row[1] = 0b01000000;  // pixel 9 white
  bitmap.SetWidth(11);
  const uint8_t* kept = std::as_const(bitmap).ScanLine(0).data();
  EXPECT_EQ(kept[0], 0b10100000);
  EXPECT_EQ(kept[1], 0b01100000);  // pixel 9 kept, new pixel 10 white (index 1)
}

TEST(Bitmap, SizesBeyondTwoToThe28PixelsAreRefused) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);
  bitmap.SetSize(1 << 14, 1 << 14);  // exactly 2^28 pixels: 32 MiB at one bit
  EXPECT_EQ(bitmap.Width(), 1 << 14);
  try {
    bitmap.SetHeight((1 << 14) + 1);
    FAIL() << "no error";
  } catch (const platform::EInvalidGraphicOperation& e) {
    EXPECT_STREQ(e.what(), "Image exceeds maximum size");
  }
  EXPECT_EQ(bitmap.Height(), 1 << 14);  // unchanged after the error
  EXPECT_THROW(bitmap.SetWidth(-1), platform::EInvalidGraphicOperation);

  TBitmap wide;
  wide.SetWidth(1 << 30);  // no pixels yet, nothing allocated
  EXPECT_THROW(wide.SetHeight(1), platform::EInvalidGraphicOperation);
}

TEST(Bitmap, ScanLineOutOfRange) {
  auto bitmapOwner = Make24(2, 2, {0, 0, 0, 0});
  TBitmap& bitmap = *bitmapOwner;
  for (int y : {-1, 2}) {
    try {
      bitmap.ScanLine(y);
      FAIL() << y;
    } catch (const platform::EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
  EXPECT_EQ(bitmap.ScanLine(1).size(), 8u);  // 6 bytes padded to 8
}

TEST(Bitmap, CopiesSharePixelsUntilOneIsWritten) {
  auto originalOwner = Make24(2, 1, {Rgb(1, 1, 1), Rgb(2, 2, 2)});
  TBitmap& original = *originalOwner;
  // The original's rows were handed out for writing: a copy must not share
  // them, or a later write through those rows would reach the copy.
  TBitmap copy;
  copy.Assign(&original);
  EXPECT_NE(std::as_const(copy).ScanLine(0).data(), std::as_const(original).ScanLine(0).data());

  // A bitmap whose rows were never written through is shared ...
  TBitmap second;
  second.Assign(&copy);
  EXPECT_EQ(std::as_const(second).ScanLine(0).data(), std::as_const(copy).ScanLine(0).data());
  // ... until one side writes.
  second.ScanLine(0)[0] = 99;
  EXPECT_EQ(second.PixelColor(0, 0), Rgb(1, 1, 99));
  EXPECT_EQ(copy.PixelColor(0, 0), Rgb(1, 1, 1));

  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(Bitmap, AssignFromSomethingElseIsAConversionError) {
  struct Other : TPersistent {
    const char* ClassName() const override { return "TOther"; }
  } other;
  TBitmap bitmap;
  try {
    bitmap.Assign(&other);
    FAIL();
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TBitmap");
  }
}

TEST(Bitmap, ChangesCallTheChangeHandler) {
  TBitmap bitmap;
  int changes = 0;
  bitmap.OnChange = [&](TPersistent* sender) {
    EXPECT_EQ(sender, &bitmap);
    ++changes;
  };
  bitmap.SetSize(2, 2);
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetPalette(CreatePalette({{1, 2, 3, 0}}));
  EXPECT_EQ(changes, 3);
  bitmap.SetSize(2, 2);  // same size: no change
  EXPECT_EQ(changes, 3);
}

TEST(Bitmap, IndexedPaletteIsTheColourTable) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(1, 1);
  EXPECT_EQ(bitmap.ColorTable().size(), 256u);  // the halftone table by default
  const HPALETTE palette = CreatePalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
  bitmap.SetPalette(palette);
  EXPECT_EQ(bitmap.Palette(), palette);  // the same handle while the table is its entries
  ASSERT_EQ(bitmap.ColorTable().size(), 2u);
  EXPECT_EQ(bitmap.ColorTable()[1], (TRGBQuad{60, 50, 40, 0}));
  // A table set directly gives a palette of its own, made once.
  const TRGBQuad table[] = {{1, 2, 3, 0}};
  bitmap.SetColorTable(table);
  const HPALETTE made = bitmap.Palette();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made, bitmap.Palette());
  EXPECT_EQ(made->Entries[0], (TPaletteEntry{3, 2, 1, 0}));
}

TEST(Bitmap, DeepBitmapsTakeTheirPaletteAsTableWhenMadeIndexed) {
  auto bitmapOwner = Make24(3, 1, {Rgb(250, 0, 0), Rgb(0, 0, 10), Rgb(0, 200, 0)});
  TBitmap& bitmap = *bitmapOwner;
  const HPALETTE palette = CreatePalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}});
  bitmap.SetPalette(palette);
  EXPECT_EQ(bitmap.Palette(), palette);
  bitmap.SetPixelFormat(pf4bit);
  ASSERT_EQ(bitmap.ColorTable().size(), 3u);
  EXPECT_EQ(std::as_const(bitmap).ScanLine(0)[0], 0x10);  // pixels 1, 0
  EXPECT_EQ(std::as_const(bitmap).ScanLine(0)[1], 0x20);  // pixel 2
  EXPECT_EQ(bitmap.Palette(), palette);
}

TEST(Bitmap, IndexedConversionsKeepIndicesWhenTheTableFits) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);
  bitmap.SetSize(9, 1);
  bitmap.ScanLine(0)[0] = 0b01000000;
  bitmap.ScanLine(0)[1] = 0b10000000;
  bitmap.SetPixelFormat(pf8bit);
  EXPECT_EQ(bitmap.ColorTable().size(), 2u);
  const uint8_t* row = std::as_const(bitmap).ScanLine(0).data();
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 1);
  EXPECT_EQ(row[8], 1);
  // Back to 1 bit: same indices, same table.
  bitmap.SetPixelFormat(pf1bit);
  EXPECT_EQ(std::as_const(bitmap).ScanLine(0)[0], 0b01000000);
}

TEST(Bitmap, DeepToIndexedMatchesNearestEntries) {
  auto bitmapOwner =
      Make24(4, 1, {Rgb(0, 0, 0), Rgb(1, 1, 1), Rgb(200, 200, 200), Rgb(255, 255, 255)});
  TBitmap& bitmap = *bitmapOwner;
  bitmap.SetPixelFormat(pf1bit);
  EXPECT_EQ(std::as_const(bitmap).ScanLine(0)[0], 0b00110000);
  // The 8-bit default table (the halftone palette) keeps black at 0, so a
  // converted black-and-white mask reads 0 exactly where it is black.
  auto maskOwner = Make24(2, 1, {Rgb(0, 0, 0), Rgb(255, 255, 255)});
  TBitmap& mask = *maskOwner;
  mask.SetPixelFormat(pf8bit);
  EXPECT_EQ(std::as_const(mask).ScanLine(0)[0], 0);
  EXPECT_NE(std::as_const(mask).ScanLine(0)[1], 0);
}

TEST(Bitmap, DirectFormatsRoundTripThroughEachOther) {
  const std::vector<TColor> colors = {Rgb(255, 0, 0),     Rgb(0, 255, 0), Rgb(0, 0, 255),
                                      Rgb(255, 255, 255), Rgb(8, 16, 33), Rgb(0, 0, 0)};
  auto bitmapOwner = Make24(3, 2, colors);
  TBitmap& bitmap = *bitmapOwner;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetPixelFormat(pfDevice);
  bitmap.SetPixelFormat(pf24bit);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(bitmap.PixelColor(i % 3, i / 3), colors[static_cast<size_t>(i)]);

  // 16 bits: the channel values survive where they fit the bits.
  bitmap.SetPixelFormat(pf16bit);
  const uint8_t* row = std::as_const(bitmap).ScanLine(0).data();
  EXPECT_EQ(row[0] | row[1] << 8, 0xF800);             // red
  EXPECT_EQ(bitmap.PixelColor(1, 1), Rgb(8, 16, 33));  // values 5-6-5 can hold
  bitmap.SetPixelFormat(pf15bit);
  row = std::as_const(bitmap).ScanLine(0).data();
  EXPECT_EQ(row[2] | row[3] << 8, 0x03E0);  // green
  EXPECT_EQ(bitmap.PixelColor(0, 1), kWhite);
}

TEST(Bitmap, CustomFormatCannotBeSet) {
  TBitmap bitmap;
  EXPECT_THROW(bitmap.SetPixelFormat(pfCustom), platform::EInvalidGraphicOperation);
}

// Worked out by hand: an 8-bit 3 x 2 bitmap with a two-entry colour table.
TEST(BitmapBmp, EightBitLayout) {
  const TRGBQuad table[] = {{0x10, 0x20, 0x30, 0}, {0x40, 0x50, 0x60, 0}};
  auto pixels = std::make_unique<uint8_t[]>(8);
  const uint8_t stored[8] = {1, 0, 1, 0, /* bottom row first */ 0, 1, 0, 0};
  std::memcpy(pixels.get(), stored, 8);
  TDIBDescription d;
  d.Width = 3;
  d.Height = 2;
  d.Layout = LayoutOfFormat(pf8bit);
  d.ColorTable = table;
  d.ImportantColors = 2;
  TBitmap bitmap;
  bitmap.AdoptDIB(d, std::move(pixels), 8);
  EXPECT_EQ(bitmap.PixelColor(1, 0), Rgb(0x60, 0x50, 0x40));  // top row 0 1 0

  // clang-format off
  const std::vector<uint8_t> expected = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,   // file header: size 70, pixels at 62
      40, 0, 0, 0,  3, 0, 0, 0,  2, 0, 0, 0,            // header size, width 3, height 2
      1, 0,  8, 0,  0, 0, 0, 0,  8, 0, 0, 0,            // planes, 8 bits, BI_RGB, image size 8
      0, 0, 0, 0,  0, 0, 0, 0,                          // resolutions
      2, 0, 0, 0,  2, 0, 0, 0,                          // 2 colours used, 2 important
      0x10, 0x20, 0x30, 0,  0x40, 0x50, 0x60, 0,        // colour table
      1, 0, 1, 0,  0, 1, 0, 0};                         // rows, bottom first
  // clang-format on
  EXPECT_EQ(SaveBytes(bitmap), expected);
}

// Worked out by hand: a device-dependent 2 x 1 bitmap is a 32-bit BMP
// without colour table.
TEST(BitmapBmp, DeviceBitmapIsWrittenAt32Bits) {
  TBitmap bitmap;
  bitmap.SetSize(2, 1);                              // white
  bitmap.SetPalette(CreatePalette({{1, 2, 3, 0}}));  // a deep bitmap's palette is not written
  auto row = bitmap.ScanLine(0);
  row[0] = 0x11;  // blue
  row[1] = 0x22;  // green
  row[2] = 0x33;  // red
  // clang-format off
  const std::vector<uint8_t> expected = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,   // file header: size 62, pixels at 54
      40, 0, 0, 0,  2, 0, 0, 0,  1, 0, 0, 0,            // header size, width 2, height 1
      1, 0,  32, 0,  0, 0, 0, 0,  8, 0, 0, 0,           // planes, 32 bits, BI_RGB, image size 8
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  // resolutions, no colour table
      0x11, 0x22, 0x33, 0,  0xFF, 0xFF, 0xFF, 0};       // the pixels: blue, green, red, 0
  // clang-format on
  EXPECT_EQ(SaveBytes(bitmap), expected);
  EXPECT_EQ(bitmap.PixelFormat(), pfDevice);  // saving does not change the bitmap
}

TEST(BitmapBmp, SixteenBitsWithMasksAndEmptyBitmap) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf16bit);
  bitmap.SetSize(1, 1);
  const std::vector<uint8_t> bytes = SaveBytes(bitmap);
  ASSERT_EQ(bytes.size(), 14u + 40 + 12 + 4);
  EXPECT_EQ(bytes[10], 66);      // pixels after the masks
  EXPECT_EQ(bytes[14 + 16], 3);  // BI_BITFIELDS
  const std::vector<uint8_t> masks(bytes.begin() + 54, bytes.begin() + 66);
  EXPECT_EQ(masks, (std::vector<uint8_t>{0, 0xF8, 0, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0}));
  EXPECT_EQ(bytes[66] | bytes[67] << 8, 0xFFFF);

  // An empty bitmap still has its headers (a 32-bit device bitmap: no
  // table, no masks), and no rows.
  const std::vector<uint8_t> empty = SaveBytes(TBitmap());
  ASSERT_EQ(empty.size(), 54u);
  EXPECT_EQ(empty[2], 54);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin() + 18, empty.begin() + 26),
            std::vector<uint8_t>(8, 0));  // 0 x 0
}

TEST(BitmapBmp, EveryFormatRoundTrips) {
  const std::vector<TColor> colors = {
      Rgb(0, 0, 0),       Rgb(255, 255, 255), Rgb(255, 0, 0),   Rgb(0, 128, 0),   Rgb(0, 0, 255),
      Rgb(128, 128, 128), Rgb(192, 192, 192), Rgb(255, 255, 0), Rgb(0, 255, 255), Rgb(128, 0, 128)};
  for (TPixelFormat format :
       {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto bitmapOwner = Make24(5, 2, colors);
    TBitmap& bitmap = *bitmapOwner;
    bitmap.SetPixelFormat(format);
    platform::TMemoryStream stream;
    bitmap.SaveToStream(stream);
    stream.SetPosition(0);
    TBitmap loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.PixelFormat(), format == pfDevice ? pf32bit : format);
    EXPECT_EQ(loaded.Width(), 5);
    EXPECT_EQ(loaded.Height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(loaded.PixelColor(x, y), bitmap.PixelColor(x, y));
    EXPECT_EQ(SaveBytes(loaded), stream.Bytes());
  }
}

// A 2 x 2 file at 2 bits per pixel, top-down (negative height), with a
// four-entry table: a layout only files have.
TEST(BitmapBmp, ReadsTopDownTwoBitFiles) {
  // clang-format off
  const std::vector<uint8_t> file = {
      'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 70, 0, 0, 0,
      40, 0, 0, 0,  2, 0, 0, 0,  0xFE, 0xFF, 0xFF, 0xFF,  // width 2, height -2
      1, 0,  2, 0,  0, 0, 0, 0,  0, 0, 0, 0,
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
      0, 0, 0, 0,  0, 0, 255, 0,  0, 255, 0, 0,  255, 0, 0, 0,  // black, red, green, blue
      0b00010000, 0, 0, 0,   // top row: indices 0 1
      0b10110000, 0, 0, 0};  // bottom row: indices 2 3
  // clang-format on
  platform::TSpanStream stream(file);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  EXPECT_EQ(bitmap.PixelFormat(), pfCustom);
  EXPECT_EQ(bitmap.PixelColor(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(bitmap.PixelColor(1, 0), Rgb(255, 0, 0));
  EXPECT_EQ(bitmap.PixelColor(0, 1), Rgb(0, 255, 0));
  EXPECT_EQ(bitmap.PixelColor(1, 1), Rgb(0, 0, 255));
  // Any format can be made of it.
  bitmap.SetPixelFormat(pf24bit);
  EXPECT_EQ(bitmap.PixelColor(1, 1), Rgb(0, 0, 255));
}

TEST(BitmapBmp, DamagedFilesAreRefused) {
  auto sourceOwner = Make24(2, 2, {0, 0, 0, 0});
  TBitmap& source = *sourceOwner;
  const std::vector<uint8_t> good = SaveBytes(source);
  auto expectInvalid = [](std::vector<uint8_t> bytes, const char* what) {
    SCOPED_TRACE(what);
    platform::TMemoryStream stream(std::move(bytes));
    TBitmap bitmap;
    try {
      bitmap.LoadFromStream(stream);
      FAIL() << "loaded";
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), gifengine::picture::kBitmapNotValid);
    }
  };
  auto bad = good;
  bad[0] = 'X';
  expectInvalid(bad, "signature");
  bad = good;
  bad[14 + 12] = 2;
  expectInvalid(bad, "planes");
  bad = good;
  bad[14 + 16] = 1;
  expectInvalid(bad, "run-length");
  bad = good;
  bad[14 + 14] = 7;
  expectInvalid(bad, "bit count");
  bad = good;
  bad[14] = 20;
  expectInvalid(bad, "header size");
  expectInvalid(std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated pixels");
  expectInvalid(std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated header");

  // A header claiming a huge picture in a tiny file fails before any
  // allocation: refused by size, or by the file's length.
  bad = good;
  bad[18] = bad[19] = bad[20] = 0xFF;
  bad[21] = 0x7F;
  platform::TMemoryStream huge(bad);
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromStream(huge), platform::EInvalidGraphicOperation);
  bad = good;
  bad[18] = 0;
  bad[19] = 0x10;  // 4096 x 2
  expectInvalid(bad, "pixels beyond the end");
}

TEST(BitmapBmp, EmptyStreamGivesEmptyBitmap) {
  auto bitmapOwner = Make24(1, 1, {0});
  TBitmap& bitmap = *bitmapOwner;
  platform::TMemoryStream stream;
  bitmap.LoadFromStream(stream);
  EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(Bitmap, MonochromeBitmapFromWordAlignedRows) {
  // Width 17: mask rows of 4 bytes (two 16-bit words), the last pixel in
  // bit 7 of the third byte.
  const std::vector<uint8_t> bits = {0x80, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto mask = CreateMonochromeBitmap(17, 2, bits, 4);
  EXPECT_EQ(mask->PixelFormat(), pf1bit);
  EXPECT_EQ(mask->PixelColor(0, 0), kWhite);
  EXPECT_EQ(mask->PixelColor(1, 0), 0u);
  EXPECT_EQ(mask->PixelColor(15, 0), kWhite);
  EXPECT_EQ(mask->PixelColor(16, 0), kWhite);
  EXPECT_EQ(mask->PixelColor(0, 1), 0u);
  EXPECT_THROW(CreateMonochromeBitmap(17, 3, bits, 4), platform::EInvalidGraphicOperation);
}

// The cell candidate lists must not change any answer of a full search.
TEST(ColorMatcher, AgreesWithAFullSearch) {
  std::mt19937 random(12345);
  std::vector<TRGBQuad> small(37);
  for (TRGBQuad& q : small) {
    q = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
         static_cast<uint8_t>(random()), 0};
  }
  small[20] = small[5];  // a duplicate: the lower index must win
  std::vector<TRGBQuad> halftone;
  for (const TPaletteEntry& e : HalftonePaletteEntries())
    halftone.push_back({e.Blue, e.Green, e.Red, 0});
  for (const std::vector<TRGBQuad>& table : {small, halftone}) {
    TColorMatcher matcher(table);
    for (int n = 0; n < 20000; ++n) {
      const uint32_t color = random() & 0xFFFFFF;
      int best = 0, bestDistance = 1 << 30;
      for (size_t i = 0; i < table.size(); ++i) {
        const int dr = table[i].Red - RedOf(color), dg = table[i].Green - GreenOf(color),
                  db = table[i].Blue - BlueOf(color);
        if (dr * dr + dg * dg + db * db < bestDistance) {
          bestDistance = dr * dr + dg * dg + db * db;
          best = static_cast<int>(i);
        }
      }
      ASSERT_EQ(matcher.NearestIndex(color), best) << std::hex << color;
    }
    // Exact entries answer themselves (the first of equal ones).
    EXPECT_EQ(matcher.NearestIndex(QuadToBGR(table[5])), 5);
  }
}

TEST(SystemPalettes, StockPalettes) {
  ASSERT_EQ(DefaultPalette()->Entries.size(), 20u);
  EXPECT_EQ(DefaultPalette(), DefaultPalette());  // shared
  EXPECT_EQ(DefaultPalette()->Entries[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(DefaultPalette()->Entries[19], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(SystemPalette16()->Entries.size(), 16u);
  const HPALETTE halftone = CreateHalftonePalette();
  ASSERT_EQ(halftone->Entries.size(), 256u);
  EXPECT_NE(halftone, CreateHalftonePalette());  // a new one each time
  EXPECT_EQ(halftone->Entries[10 + 36 * 5 + 6 * 2 + 1], (TPaletteEntry{255, 102, 51, 0}));
  EXPECT_EQ(halftone->Entries[246], DefaultPalette()->Entries[10]);
}

}  // namespace
}  // namespace gifengine::picture

namespace gifengine::picture {
namespace {

// A 24-bit picture as a BMP file image, rows of bytes that differ from row
// to row, large enough for its pixels to be a mapped block of many pages.
std::vector<uint8_t> StripedBmp(int width, int height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::span<uint8_t> row = bitmap.ScanLine(y);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 7 + i % 13 + 1);
  }
  platform::TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

// Rows given back read as 0, except where they share a page with a row that
// is kept; rows outside the range, and a copy's rows, are never touched.
TEST(Bitmap, DiscardedRowsAreGivenBackOnlyWhenTheBitmapAloneHoldsThem) {
  const int width = 1000, height = 1200;  // 3000-byte rows, 3.6 MB
  const std::vector<uint8_t> bmp = StripedBmp(width, height);
  auto load = [&](TBitmap& bitmap) {
    platform::TMemoryStream stream(bmp);
    bitmap.LoadFromStream(stream);
  };
  TBitmap reference;
  load(reference);
  auto same = [&](const TBitmap& bitmap, int y) {
    return std::ranges::equal(std::as_const(bitmap).ScanLine(y),
                              std::as_const(reference).ScanLine(y));
  };

  TBitmap alone;
  load(alone);
  alone.DiscardRows(100, 500);
  const auto row = std::as_const(alone).ScanLine(300);
  EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](uint8_t v) { return v == 0; }));
  for (int y : {0, 98, 99, 600, 601, height - 1}) EXPECT_TRUE(same(alone, y)) << y;

  TBitmap shared;
  load(shared);
  TBitmap copy;
  copy.Assign(&shared);
  shared.DiscardRows(100, 500);
  for (int y : {100, 300, 599}) {
    EXPECT_TRUE(same(shared, y)) << y;
    EXPECT_TRUE(same(copy, y)) << y;
  }
}

}  // namespace
}  // namespace gifengine::picture
