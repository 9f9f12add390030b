// Device-independent bitmaps carried inside metafile records (bit-block
// transfers and pattern brushes). The payload is a BMP file without its
// 14-byte file header, so it is read by the platform's own BMP reader behind
// a file header made up here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "picture/pixel_codec.h"

namespace gifengine::wmf {

// How a DIB's colour table is to be read.
inline constexpr uint16_t kDibRgbColors = 0;  // RGB quads
inline constexpr uint16_t kDibPalColors = 1;  // 16-bit indices into the selected palette

class TDib {
 public:
  // Reads the DIB at the start of bytes; nothing when it is damaged or of a
  // kind the reader does not take. palette is the logical palette that
  // indices of a kDibPalColors table refer to (may be empty).
  static std::optional<TDib> Decode(std::span<const uint8_t> bytes, uint16_t colorUsage,
                                    std::span<const picture::TColor> palette);

  // Reads a device-dependent bitmap of the old bit-block and pattern
  // records, as the common devices lay them out: 1 bit (clear bits take the
  // foreground colour, set bits the background colour), 4 bits (the VGA
  // colours), 8 bits (see SystemPaletteColor), 16 bits (5-5-5), 24 and 32
  // bits (blue, green, red).
  static std::optional<TDib> DecodeBitmap16(std::span<const uint8_t> bytes,
                                            picture::TColor foreground, picture::TColor background,
                                            std::span<const picture::TColor> logicalPalette = {});

  int Width() const { return bitmap_->Width(); }
  int Height() const { return bitmap_->Height(); }
  // Whether the rows were stored bottom row first: source rectangles of
  // some records count their rows from the bottom then.
  bool BottomUp() const { return bottomUp_; }

  // Row y (0 the top row) for Pixel().
  const uint8_t* Row(int y) const { return std::as_const(*bitmap_).ScanLine(y).data(); }
  // The colour (0x00RRGGBB) of pixel x of a row from Row().
  picture::TBGRValue Pixel(const uint8_t* row, int x) const {
    return decoder_->DecodeRaw(picture::ReadRawPixel(row, x, bitCount_));
  }

 private:
  TDib() = default;
  std::unique_ptr<picture::TBitmap> bitmap_;
  std::unique_ptr<picture::TRowDecoder> decoder_;
  int bitCount_ = 0;
  bool bottomUp_ = true;
};

// Entry i of the system palette of a 256-colour device, which 8-bit
// device-dependent bitmaps index: the 20 static colours at both ends, and in
// between the selected logical palette as it was realised (its entries in
// order from entry 10), or the halftone colours when there is none.
picture::TColor SystemPaletteColor(uint8_t index, std::span<const picture::TColor> logicalPalette);

// A small picture in memory, 0x00RRGGBB per pixel, rows top first: the tile
// of a pattern brush.
struct TImage32 {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
};

// Pattern brushes larger than this are not kept as patterns: real ones are a
// few pixels square, and a brush is painted from memory on every fill.
inline constexpr int64_t kMaxPatternPixels = int64_t{1} << 20;

// The DIB as a pattern tile, or nothing when it is too large.
std::optional<TImage32> DibToImage(const TDib& dib);

}  // namespace gifengine::wmf
