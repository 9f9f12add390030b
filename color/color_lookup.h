// Colour lookups: map any 24-bit colour to an index of one palette and give
// back the colour of that index, which the dithering engines need to compute
// each pixel's error.
//
// TFastColorLookup fits any palette: it searches the palette once per cell of
// 8 x 8 x 8 colour values and remembers the answer for the whole cell. The
// other three compute the index of their fixed palette arithmetically.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codec/palette.h"

namespace gifengine {

class TColorLookup {
 public:
  explicit TColorLookup(int colorCount) : colorCount_(colorCount) {}
  virtual ~TColorLookup() = default;
  TColorLookup(const TColorLookup&) = delete;
  TColorLookup& operator=(const TColorLookup&) = delete;

  // The palette index chosen for (red, green, blue); the colour of that
  // index goes to the out values.
  virtual uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                               uint8_t& outGreen, uint8_t& outBlue) = 0;

  // How many palette indices the lookup can return; 0 means unusable.
  int ColorCount() const { return colorCount_; }

 protected:
  int colorCount_;
};

// Nearest entry by the sum of absolute channel differences, lowest index on a
// tie, cached per 15-bit colour cell: the first colour looked up in a cell
// decides the answer for every later colour of that cell. The cache starts
// out holding the exact palette colours (the first entry of each colour).
class TFastColorLookup final : public TColorLookup {
 public:
  // Up to 256 entries of the palette (none: ColorCount 0, and NearestIndex
  // must not be called).
  explicit TFastColorLookup(const platform::HPALETTE& palette);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;

  static constexpr int CellOf(uint8_t red, uint8_t green, uint8_t blue) {
    return (red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10;
  }

 private:
  std::array<platform::TPaletteEntry, 256> PaletteCopy{};
  // -1: no answer yet; else a palette index. 64 KiB, on the heap.
  std::unique_ptr<std::array<int16_t, 32768>> CellCache;
};

// The 216-colour cube: each channel to level (v + 3) div 51, index
// 36 r + 6 g + b, colour 51 times the levels.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  explicit TNetscapeColorLookup(const platform::HPALETTE& palette = nullptr);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// 256 grays: (77 r + 150 g + 29 b) div 256.
class TGrayScaleLookup final : public TColorLookup {
 public:
  explicit TGrayScaleLookup(const platform::HPALETTE& palette = nullptr);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// Black (0) and white (1): white when 77 r + 150 g + 29 b exceeds 32512.
class TMonochromeLookup final : public TColorLookup {
 public:
  explicit TMonochromeLookup(const platform::HPALETTE& palette = nullptr);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

}  // namespace gifengine
