#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine {

TFastColorLookup::TFastColorLookup(const platform::HPALETTE& palette) : TColorLookup(0) {
  if (palette) {
    const size_t n = std::min<size_t>(palette->Entries.size(), PaletteCopy.size());
    std::copy_n(palette->Entries.begin(), n, PaletteCopy.begin());
    colorCount_ = static_cast<int>(n);
  }
  platform::Allocating([&] { CellCache = std::make_unique<std::array<int16_t, 32768>>(); });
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

namespace {

constexpr int kNearCellBits = 5;
constexpr int kNearCellWidth = 1 << (8 - kNearCellBits);
constexpr size_t kNearCells = size_t{1} << (3 * kNearCellBits);
// Room for the candidate lists (4 MiB), reserved once: the cells of a photo keep a few
// entries each. A cell that no longer fits searches the whole palette.
constexpr size_t kCandidatePool = kNearCells * 32;

inline int NearCellOf(uint8_t red, uint8_t green, uint8_t blue) {
  constexpr int shift = 8 - kNearCellBits;
  return (red >> shift) | (green >> shift) << kNearCellBits |
         (blue >> shift) << (2 * kNearCellBits);
}

inline int Square(int v) {
  return v * v;
}

}  // namespace

TNearestColorLookup::TNearestColorLookup(const platform::HPALETTE& palette) : TColorLookup(0) {
  if (palette) {
    const size_t n = std::min<size_t>(palette->Entries.size(), entries_.size());
    std::copy_n(palette->Entries.begin(), n, entries_.begin());
    colorCount_ = static_cast<int>(n);
  }
  platform::Allocating([&] {
    cells_.resize(kNearCells);
    candidates_.reserve(kCandidatePool);
  });
}

void TNearestColorLookup::FillCell(int cell) {
  // The cell's box, kNearCellWidth values wide in each channel.
  constexpr int mask = (1 << kNearCellBits) - 1;
  constexpr int shift = 8 - kNearCellBits;
  constexpr int span = kNearCellWidth - 1;
  const int low[3] = {(cell & mask) << shift, ((cell >> kNearCellBits) & mask) << shift,
                      ((cell >> (2 * kNearCellBits)) & mask) << shift};
  // An entry can be nearest to some colour of the box only when its nearest
  // point of the box is no farther than the farthest corner of the box from
  // the entry whose farthest corner is nearest.
  std::array<int, 256> nearest{};
  int bound = 1 << 30;
  for (int i = 0; i < colorCount_; ++i) {
    const platform::TPaletteEntry& e = entries_[static_cast<size_t>(i)];
    const int v[3] = {e.Red, e.Green, e.Blue};
    int near = 0, far = 0;
    for (int c = 0; c < 3; ++c) {
      const int below = low[c] - v[c], above = v[c] - low[c] - span;
      if (below > 0) near += Square(below);
      if (above > 0) near += Square(above);
      far += Square(std::max(std::abs(below), std::abs(above)));
    }
    nearest[static_cast<size_t>(i)] = near;
    bound = std::min(bound, far);
  }
  int count = 0;
  for (int i = 0; i < colorCount_; ++i) count += nearest[static_cast<size_t>(i)] <= bound;
  CellCandidates& slot = cells_[static_cast<size_t>(cell)];
  if (candidates_.size() + static_cast<size_t>(count) > candidates_.capacity()) {
    slot = {0, 0};  // no room left: this cell searches the whole palette
    return;
  }
  slot.start = static_cast<int32_t>(candidates_.size());
  slot.count = count;
  for (int i = 0; i < colorCount_; ++i) {
    if (nearest[static_cast<size_t>(i)] > bound) continue;
    platform::TPaletteEntry candidate = entries_[static_cast<size_t>(i)];
    candidate.Flags = static_cast<uint8_t>(i);  // the entry's index
    candidates_.push_back(candidate);
  }
}

uint8_t TNearestColorLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                          uint8_t& outGreen, uint8_t& outBlue) {
  const int cell = NearCellOf(red, green, blue);
  if (cells_[static_cast<size_t>(cell)].start < 0) FillCell(cell);
  const CellCandidates& slot = cells_[static_cast<size_t>(cell)];
  int best = 0;
  int bestDistance = 1 << 30;
  if (slot.count > 0) {
    // Candidates are in index order, so the lowest index wins a tie.
    const platform::TPaletteEntry* list = candidates_.data() + slot.start;
    for (int k = 0; k < slot.count; ++k) {
      const platform::TPaletteEntry& e = list[k];
      const int distance = Square(e.Red - red) + Square(e.Green - green) + Square(e.Blue - blue);
      // Without a branch: which candidate wins is not predictable.
      const bool nearer = distance < bestDistance;
      best = nearer ? e.Flags : best;
      bestDistance = nearer ? distance : bestDistance;
    }
  } else {
    for (int i = 0; i < colorCount_; ++i) {
      const platform::TPaletteEntry& e = entries_[static_cast<size_t>(i)];
      const int distance = Square(e.Red - red) + Square(e.Green - green) + Square(e.Blue - blue);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
  }
  const platform::TPaletteEntry& e = entries_[static_cast<size_t>(best)];
  outRed = e.Red;
  outGreen = e.Green;
  outBlue = e.Blue;
  return static_cast<uint8_t>(best);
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
