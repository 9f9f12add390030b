/*
 * Checks how a bitmap is filled through a DIB writer and read back through a DIB reader. The
 * writer offers an info block and a pixel block; rows are filled through RowAddress, and then
 * Commit or destruction installs the result in the target, which takes over the pixel block. If no
 * row was ever requested, the target is left alone. The reader either converts its host bitmap to
 * the wanted format, a change that outlasts the reader, or decodes row by row and leaves the host
 * as it was. Several tests compare addresses rather than pixels, because the point is that nothing
 * was copied.
 */
#include "color/dib_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "color/palettes.h"
#include "frame/gif_item.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"

namespace gifengine::color {
namespace {

using gifengine::picture::pf24bit;
using gifengine::picture::pf8bit;

using platform::Get32;

TEST(DIBWriter, EightBitsWithoutPaletteHas256ZeroEntries) {
  gifengine::picture::TBitmap target;
  TDIBWriter writer(target, picture::pf8bit, 2, 1, nullptr);
  // A row is requested before the blocks are inspected, here and in the tests below.
  uint8_t* row = writer.RowAddress(0);
  row[0] = 7;
  row[1] = 255;
  // 40 header bytes plus 256 colours of 4 bytes: 40 + 1024 = 1064.
  ASSERT_EQ(writer.InfoBlockSize, 1064);
  const uint8_t* header = writer.InfoBlock.get();
  EXPECT_EQ(Get32(header), 40u);
  EXPECT_EQ(Get32(header + 4), 2u);
  EXPECT_EQ(Get32(header + 8), 1u);
  // The 16-bit fields are put together low byte first: planes at offset 12, bits per pixel at 14.
  // Offset 16 holds the compression, where 0 means plain rows.
  EXPECT_EQ(header[12] | header[13] << 8, 1);
  EXPECT_EQ(header[14] | header[15] << 8, 8);
  EXPECT_EQ(Get32(header + 16), 0u);
  EXPECT_EQ(Get32(header + 32), 256u);  // colours used
  EXPECT_EQ(Get32(header + 36), 0u);    // important
  for (int i = 40; i < 1064; ++i) ASSERT_EQ(header[i], 0) << i;
  writer.Commit();
  EXPECT_EQ(target.PixelFormat(), picture::pf8bit);
  EXPECT_EQ(target.ColorTable().size(), 256u);
  // Pixel 1 holds index 255, which reads as black because that table entry is zero.
  EXPECT_EQ(target.PixelColor(1, 0), 0u);
}

TEST(DIBWriter, CubePaletteGives216ColoursThen40Black) {
  gifengine::picture::TBitmap target;
  {
    TDIBWriter writer(target, picture::pf8bit, 1, 1, MakeCubePalette());
    writer.RowAddress(0)[0] = 192;
    // The important count follows the palette's 216 colours, while the table itself still has 256
    // entries.
    EXPECT_EQ(Get32(writer.InfoBlock.get() + 36), 216u);
  }  // destruction installs the DIB
  const auto table = target.ColorTable();
  ASSERT_EQ(table.size(), 256u);
  // The table stores blue, green, red, whereas PixelColor keeps red in the lowest byte, so the
  // same orange reads as 0x0066FF below.
  EXPECT_EQ(table[192], (gifengine::picture::TRGBQuad{0, 102, 255, 0}));  // (255, 102, 0)
  EXPECT_EQ(table[215], (gifengine::picture::TRGBQuad{255, 255, 255, 0}));
  for (size_t i = 216; i < 256; ++i) EXPECT_EQ(table[i], gifengine::picture::TRGBQuad{}) << i;
  EXPECT_EQ(target.PixelColor(0, 0), 0x0066FFu);
}

TEST(DIBWriter, StridesAndBottomUpRows) {
  struct Case {
    gifengine::picture::TPixelFormat format;
    int width;
    size_t stride;
  };
  // Rows are padded to a multiple of 4 bytes: 3 bytes become 4, 9 become 12 and 3 become 4.
  for (const Case& c :
       {Case{picture::pf8bit, 3, 4}, Case{picture::pf24bit, 3, 12}, Case{picture::pf24bit, 1, 4}}) {
    gifengine::picture::TBitmap target;
    TDIBWriter writer(target, c.format, c.width, 10, nullptr);
    uint8_t* row0 = writer.RowAddress(0);
    EXPECT_EQ(writer.Stride(), c.stride);
    EXPECT_EQ(writer.PixelBlockSize, static_cast<int64_t>(c.stride * 10));
    EXPECT_EQ(row0, writer.PixelBlock.get() + 9 * c.stride);  // the last row stored first
    EXPECT_EQ(writer.RowAddress(9), writer.PixelBlock.get());
  }
}

TEST(DIBWriter, TheBitmapTakesThePixelBlockItself) {
  gifengine::picture::TBitmap target;
  const uint8_t* block = nullptr;
  {
    TDIBWriter writer(target, picture::pf24bit, 2, 3, nullptr);
    for (int y = 0; y < 3; ++y) {
      uint8_t* row = writer.RowAddress(y);
      // Each byte encodes its row and position, so a swapped row or channel would show up in the
      // checks below.
      for (int i = 0; i < 6; ++i) row[i] = static_cast<uint8_t>(10 * y + i);
    }
    // Kept for comparing addresses only: the block passes to the bitmap when the writer is
    // destroyed at the end of this scope.
    block = writer.PixelBlock.get();
  }
  EXPECT_EQ(target.PixelFormat(), picture::pf24bit);
  EXPECT_EQ(target.Width(), 2);
  EXPECT_EQ(target.Height(), 3);
  // No copy: row 2 (the bottom row) is the start of the writer's block.
  EXPECT_EQ(std::as_const(target).ScanLine(2).data(), block);
  // Row 1, pixel 1: bytes 13, 14, 15 are blue, green, red.
  EXPECT_EQ(target.PixelColor(1, 1), 0x0D0E0Fu);
  // The padding of the 6-byte rows reaches files as zeros.
  EXPECT_EQ(std::as_const(target).ScanLine(0)[6], 0);
  // Two pixels take 6 bytes and the stride is 8, so bytes 6 and 7 are the padding.
  EXPECT_EQ(std::as_const(target).ScanLine(0)[7], 0);
}

TEST(DIBWriter, WithoutRowsTheTargetStaysAsItWas) {
  gifengine::picture::TBitmap target;
  target.SetPixelFormat(gifengine::picture::pf4bit);
  target.SetSize(3, 3);
  int changes = 0;
  // Attached after the format and size are set, so that only changes caused by the writer are
  // counted.
  target.OnChange = [&](gifengine::picture::TPersistent*) { ++changes; };
  { TDIBWriter writer(target, picture::pf8bit, 5, 5, MakeGrayPalette()); }
  EXPECT_EQ(target.PixelFormat(), gifengine::picture::pf4bit);
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(changes, 0);
}

TEST(DIBWriter, Errors) {
  gifengine::picture::TBitmap target;
  // Joins class name and message so that one comparison checks both. A call that throws nothing
  // yields "no error", which matches none of the expected texts.
  auto message = [&](auto&& make) -> std::string {
    try {
      make();
    } catch (const gifengine::platform::Exception& e) {
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return "no error";
  };
  // The format is checked before the dimensions.
  EXPECT_EQ(message([&] { TDIBWriter(target, gifengine::picture::pf4bit, 0, 0, nullptr); }),
            "GIFException: Unsupported PixelFormat");
  EXPECT_EQ(message([&] { TDIBWriter(target, picture::pf8bit, 0, 5, nullptr); }),
            "GIFException: Invalid image dimensions");
  EXPECT_EQ(message([&] { TDIBWriter(target, picture::pf24bit, 5, 0, nullptr); }),
            "GIFException: Invalid image dimensions");
  EXPECT_EQ(message([&] { TDIBWriter(target, picture::pf24bit, 5, -1, nullptr); }),
            "GIFException: Invalid image dimensions");
  // 32768 x 8193 bytes is one row more than 2^28.
  EXPECT_EQ(message([&] { TDIBWriter(target, picture::pf8bit, 1 << 15, (1 << 13) + 1, nullptr); }),
            "GIFException: Image exceeds maximum size");
  EXPECT_EQ(message([&] {
              TDIBWriter writer(target, picture::pf8bit, 2, 2, nullptr);
              // Two rows give the valid indices 0 and 1, so 2 is the first one past the end, and
              // -1 below is the nearest one before the start.
              writer.RowAddress(2);
            }),
            "EInvalidGraphicOperation: Scan line index out of range");
  EXPECT_EQ(message([&] {
              TDIBWriter writer(target, picture::pf8bit, 2, 2, nullptr);
              writer.RowAddress(-1);
            }),
            "EInvalidGraphicOperation: Scan line index out of range");
}

TEST(DIBReader, ConvertsTheHostInPlace) {
  gifengine::picture::TBitmap bitmap;
  {
    TDIBWriter writer(bitmap, picture::pf8bit, 2, 1, MakeBlackWhitePalette());
    writer.RowAddress(0)[0] = 1;
    writer.RowAddress(0)[1] = 0;
  }
  const uint8_t* before = std::as_const(bitmap).ScanLine(0).data();
  {
    // The scope ends this reader before the next one converts the same bitmap, which may replace
    // the pixels that its rows and the pointer above refer to.
    TDIBReader same(bitmap, picture::pf8bit);  // the current format: pixels untouched
    EXPECT_EQ(same.RowAddress(0), before);
    EXPECT_EQ(same.Width(), 2);
  }
  TDIBReader reader(bitmap, picture::pf24bit);
  EXPECT_EQ(bitmap.PixelFormat(), picture::pf24bit);  // kept after the reader
  const uint8_t* row = reader.RowAddress(0);
  // Index 1 has become a white pixel of three bytes, so the black second pixel starts at byte 3.
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[3], 0);
  EXPECT_THROW(reader.RowAddress(1), gifengine::platform::EInvalidGraphicOperation);
}

TEST(DIBReader, ReadingACopyDoesNotCopyItsPixels) {
  gifengine::picture::TBitmap original;
  {
    TDIBWriter writer(original, picture::pf8bit, 4, 4, nullptr);
    for (int y = 0; y < 4; ++y) std::memset(writer.RowAddress(y), y, 4);
  }
  gifengine::picture::TBitmap copy;
  copy.Assign(&original);
  TDIBReader reader(copy, picture::pf8bit);
  // Equal addresses show that the copy and the original still share one pixel block after the
  // reader was opened in the copy's own format.
  EXPECT_EQ(reader.RowAddress(3), std::as_const(original).ScanLine(3).data());
}

}  // namespace
}  // namespace gifengine::color

namespace gifengine::color {
namespace {

// Rows decoded one at a time read as the rows of the bitmap converted whole,
// and the bitmap itself keeps its format and pixels.
TEST(DIBReader, RowsDecodedOneAtATimeMatchAWholeConversion) {
  gifengine::picture::TBitmap source;
  source.SetPixelFormat(gifengine::picture::pf32bit);
  source.SetSize(3, 2);
  const uint8_t pixels[2][12] = {{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
                                 {10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0}};
  for (int y = 0; y < 2; ++y) std::memcpy(source.ScanLine(y).data(), pixels[y], 12);

  gifengine::picture::TBitmap converted;
  // The whole conversion works on a copy, because it changes its host and the source must stay at
  // 32 bits for the second reader.
  converted.Assign(&source);
  const TDIBReader whole(converted, picture::pf24bit);
  const TDIBReader each(source, TDIBReader::DecodeEachRow{});
  for (int y = 0; y < 2; ++y) {
    // Nine bytes are the three 24-bit pixels; the padding after them is left out of the
    // comparison.
    const std::vector<uint8_t> expected(whole.RowAddress(y), whole.RowAddress(y) + 9);
    EXPECT_EQ(std::vector<uint8_t>(each.RowAddress(y), each.RowAddress(y) + 9), expected) << y;
    // Each row has 9 colour values numbered from 1, so row 0 starts with 1 and row 1 with 10. This
    // ties the expected row to the input, so two readers that are wrong in the same way cannot
    // pass merely by agreeing.
    EXPECT_EQ(expected[0], 3 * y * 3 + 1);
  }
  EXPECT_EQ(source.PixelFormat(), gifengine::picture::pf32bit);
  // The fourth byte of each pixel is compared too, so the source is unchanged byte for byte.
  EXPECT_EQ(std::memcmp(std::as_const(source).ScanLine(1).data(), pixels[1], 12), 0);
}

// A top-down writer's rows reach the target in the same image order.
TEST(DIBWriter, TopDownRowsGiveTheSameBitmap) {
  gifengine::picture::TBitmap bottomUp, topDown;
  for (gifengine::picture::TBitmap* target : {&bottomUp, &topDown}) {
    TDIBWriter writer(*target, picture::pf8bit, 4, 3, nullptr);
    // Set before the first RowAddress call, since it decides where in the block each row lies.
    writer.TopDown = target == &topDown;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) writer.RowAddress(y)[x] = static_cast<uint8_t>(10 * y + x);
    writer.Commit();
  }
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(std::memcmp(std::as_const(bottomUp).ScanLine(y).data(),
                          std::as_const(topDown).ScanLine(y).data(), 4),
              0)
        << y;
    // Checks the values themselves, as the comparison above would also hold if both bitmaps were
    // wrong alike: the last pixel of row 2 must be 23.
    EXPECT_EQ(std::as_const(topDown).ScanLine(y)[3], 10 * y + 3);
  }
  // Only the top-down one can hand its rows to a frame.
  EXPECT_FALSE(bottomUp.SharedRows());
  EXPECT_TRUE(topDown.SharedRows());
}

}  // namespace
}  // namespace gifengine::color
