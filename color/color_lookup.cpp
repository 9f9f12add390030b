#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/exceptions.h"

namespace gifengine {

TFastColorLookup::TFastColorLookup(const platform::HPALETTE& palette) : TColorLookup(0) {
  if (palette) {
    const size_t n = std::min<size_t>(palette->Entries.size(), PaletteCopy.size());
    std::copy_n(palette->Entries.begin(), n, PaletteCopy.begin());
    colorCount_ = static_cast<int>(n);
  }
  try {
    CellCache = std::make_unique<std::array<int16_t, 32768>>();
  } catch (const std::bad_alloc&) {
    platform::RaiseOutOfMemory();
  }
  CellCache->fill(-1);
  for (int i = 0; i < colorCount_; ++i) {
    const platform::TPaletteEntry& e = PaletteCopy[static_cast<size_t>(i)];
    int16_t& cell = (*CellCache)[static_cast<size_t>(CellOf(e.Red, e.Green, e.Blue))];
    if (cell == -1) cell = static_cast<int16_t>(i);
  }
}

uint8_t TFastColorLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                       uint8_t& outGreen, uint8_t& outBlue) {
  int16_t& cell = (*CellCache)[static_cast<size_t>(CellOf(red, green, blue))];
  if (cell < 0) {
    int best = 0;
    int bestDistance = 1 << 30;  // more than any distance (at most 765)
    for (int i = 0; i < colorCount_; ++i) {
      const platform::TPaletteEntry& e = PaletteCopy[static_cast<size_t>(i)];
      const int distance =
          std::abs(e.Red - red) + std::abs(e.Green - green) + std::abs(e.Blue - blue);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    cell = static_cast<int16_t>(best);
  }
  const platform::TPaletteEntry& e = PaletteCopy[static_cast<size_t>(cell)];
  outRed = e.Red;
  outGreen = e.Green;
  outBlue = e.Blue;
  return static_cast<uint8_t>(cell);
}

TNetscapeColorLookup::TNetscapeColorLookup(const platform::HPALETTE&) : TColorLookup(216) {}

uint8_t TNetscapeColorLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue,
                                           uint8_t& outRed, uint8_t& outGreen, uint8_t& outBlue) {
  // The constant is 3, not the 25 of true rounding: a channel is level 1
  // from 48 up, level 5 only from 252 up.
  const int r = (red + 3) / 51, g = (green + 3) / 51, b = (blue + 3) / 51;
  outRed = static_cast<uint8_t>(51 * r);
  outGreen = static_cast<uint8_t>(51 * g);
  outBlue = static_cast<uint8_t>(51 * b);
  return static_cast<uint8_t>(36 * r + 6 * g + b);
}

TGrayScaleLookup::TGrayScaleLookup(const platform::HPALETTE&) : TColorLookup(256) {}

uint8_t TGrayScaleLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                       uint8_t& outGreen, uint8_t& outBlue) {
  const auto v = static_cast<uint8_t>((77 * red + 150 * green + 29 * blue) / 256);
  outRed = outGreen = outBlue = v;
  return v;
}

TMonochromeLookup::TMonochromeLookup(const platform::HPALETTE&) : TColorLookup(2) {}

uint8_t TMonochromeLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                        uint8_t& outGreen, uint8_t& outBlue) {
  if (77 * red + 150 * green + 29 * blue > 32512) {
    outRed = outGreen = outBlue = 255;
    return 1;
  }
  outRed = outGreen = outBlue = 0;
  return 0;
}

}  // namespace gifengine
