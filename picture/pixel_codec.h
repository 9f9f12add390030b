// Reading and writing the pixels of bitmap rows of any layout. Colours travel
// as TBGRValue, the value of a 32-bit pixel blue, green, red, 0 (blue in the
// low byte), so 32-bit rows need no conversion at all.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/bitmap.h"
#include "picture/graphic.h"

namespace gifengine::picture {

using TBGRValue = uint32_t;

constexpr TBGRValue MakeBGR(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<TBGRValue>(blue) | static_cast<TBGRValue>(green) << 8 |
         static_cast<TBGRValue>(red) << 16;
}
constexpr uint8_t RedOf(TBGRValue v) {
  return static_cast<uint8_t>(v >> 16);
}
constexpr uint8_t GreenOf(TBGRValue v) {
  return static_cast<uint8_t>(v >> 8);
}
constexpr uint8_t BlueOf(TBGRValue v) {
  return static_cast<uint8_t>(v);
}
// TColor is 0x00BBGGRR: the same bytes in the other order.
constexpr TBGRValue ColorToBGR(TColor color) {
  return MakeBGR(static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                 static_cast<uint8_t>(color >> 16));
}
constexpr TColor BGRToColor(TBGRValue v) {
  return static_cast<TColor>(RedOf(v)) | static_cast<TColor>(GreenOf(v)) << 8 |
         static_cast<TColor>(BlueOf(v)) << 16;
}
constexpr TBGRValue QuadToBGR(const TRGBQuad& q) {
  return MakeBGR(q.Red, q.Green, q.Blue);
}

// The raw value of pixel x of a row: an index, or the packed bits of a
// 16/24/32-bit pixel.
uint32_t ReadRawPixel(const uint8_t* row, int x, int bitCount);
void WriteRawPixel(uint8_t* row, int x, int bitCount, uint32_t value);
// Sets pixels [x0, x0 + count) of a row to one raw value.
void FillRawPixels(uint8_t* row, int x0, int count, int bitCount, uint32_t value);

// The colour of one raw pixel of a 16-, 24- or 32-bit layout.
TBGRValue DecodeDirectPixel(const TPixelLayout& layout, uint32_t raw);

// Whether the masks of a 16- or 32-bit layout can be decoded: each non-zero,
// contiguous, inside the pixel and not overlapping the others.
bool ValidMasks(const TPixelLayout& layout);

// Turns raw pixels into colours. Indices past the colour table read black.
class TRowDecoder {
 public:
  TRowDecoder(const TPixelLayout& layout, std::span<const TRGBQuad> table);
  void Decode(const uint8_t* row, int x0, int count, TBGRValue* out) const;
  // Pixels [0, count) as 3-byte blue, green, red pixels (a 24-bit row).
  void DecodeToBGR24(const uint8_t* row, int count, uint8_t* out) const;
  TBGRValue DecodeRaw(uint32_t raw) const;

 private:
  struct Channel {
    uint32_t Mask = 0;
    int Shift = 0;                     // of the mask's lowest bit
    int DropBits = 0;                  // low bits dropped from channels wider than 8 bits
    std::array<uint8_t, 256> Scale{};  // channel value -> 0..255
  };
  int bitCount_;
  std::array<TBGRValue, 256> table_{};
  std::array<Channel, 3> channels_{};  // red, green, blue
  bool plain32_ = false;
};

// Picks the nearest colour table entry (squared distance, lowest index on a
// tie). Answers are remembered per exact colour in a small direct-mapped
// cache, so runs of equal colours cost one table read each. A miss searches
// only the entries that can be nearest to anything in the colour's cell of
// 8 x 8 x 8 values; those candidate lists are made once per cell, on first
// use, so a picture of many colours costs a few comparisons per pixel
// rather than a pass over the whole table.
class TColorMatcher {
 public:
  explicit TColorMatcher(std::span<const TRGBQuad> table);
  uint8_t NearestIndex(TBGRValue color);

 private:
  static constexpr size_t kCacheSize = 4096;
  static constexpr size_t kCells = 32768;
  void BuildCell(size_t cell);

  std::array<TRGBQuad, 256> table_{};
  int count_ = 0;
  std::array<uint32_t, kCacheSize> keys_{};  // colour + 1, 0 = empty
  std::array<uint8_t, kCacheSize> answers_{};
  // Per cell: start of its candidates in candidates_, or -1 before its first
  // use; the count follows at that start. Allocated on the first miss.
  std::vector<int32_t> cellStart_;
  std::vector<uint8_t> candidates_;
};

// Turns colours into raw pixels of a layout.
class TRowEncoder {
 public:
  TRowEncoder(const TPixelLayout& layout, std::span<const TRGBQuad> table);
  uint32_t RawValue(TBGRValue color);
  void Encode(const TBGRValue* in, int count, uint8_t* row, int x0);

 private:
  struct Channel {
    uint32_t Max = 0;
    int Shift = 0;
  };
  int bitCount_;
  std::array<Channel, 3> channels_{};
  bool plain32_ = false;
  std::unique_ptr<TColorMatcher> matcher_;  // indexed layouts only
};

}  // namespace gifengine::picture
