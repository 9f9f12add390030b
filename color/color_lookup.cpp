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

constexpr int kNearCellBits = TNearestColorLookup::kCellBits;
constexpr int kNearCellWidth = 1 << (8 - kNearCellBits);
constexpr size_t kNearCells = size_t{1} << (3 * kNearCellBits);
// Room for the candidate lists of more than four entries (1 MiB), reserved
// once: the cells of a photo keep a few entries each. A cell that no longer
// fits searches the whole palette.
constexpr size_t kCandidatePool = kNearCells * 8;
// How many of the entries nearest a cell's centre each candidate is tried
// against when the list is thinned.
constexpr size_t kReferences = 6;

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
  for (size_t i = 0; i < entries_.size(); ++i) entries_[i].Flags = static_cast<uint8_t>(i);
  platform::Allocating([&] {
    state_.resize(kNearCells, kUnknown);
    cells_.resize(kNearCells);
    more_.resize(kNearCells);
    candidates_.reserve(kCandidatePool);
  });
}

void TNearestColorLookup::FillCell(size_t cell) {
  // The cell's box, kNearCellWidth values wide in each channel.
  constexpr size_t mask = (1 << kNearCellBits) - 1;
  constexpr int shift = 8 - kNearCellBits;
  constexpr int span = kNearCellWidth - 1;
  const int low[3] = {static_cast<int>(cell & mask) << shift,
                      static_cast<int>((cell >> kNearCellBits) & mask) << shift,
                      static_cast<int>((cell >> (2 * kNearCellBits)) & mask) << shift};
  const int high[3] = {low[0] + span, low[1] + span, low[2] + span};
  // First a coarse cut: an entry can be nearest to some colour of the box
  // only when its nearest point of the box is no farther than the farthest
  // corner of the box from the entry whose farthest corner is nearest.
  std::array<int, 256> nearest{};
  int bound = 1 << 30;
  for (int i = 0; i < colorCount_; ++i) {
    const platform::TPaletteEntry& e = entries_[static_cast<size_t>(i)];
    const int v[3] = {e.Red, e.Green, e.Blue};
    int near = 0, far = 0;
    for (int c = 0; c < 3; ++c) {
      const int below = low[c] - v[c], above = v[c] - high[c];
      if (below > 0) near += Square(below);
      if (above > 0) near += Square(above);
      far += Square(std::max(std::abs(below), std::abs(above)));
    }
    nearest[static_cast<size_t>(i)] = near;
    bound = std::min(bound, far);
  }
  std::array<uint8_t, 256> list{};
  size_t count = 0;
  for (int i = 0; i < colorCount_; ++i) {
    if (nearest[static_cast<size_t>(i)] <= bound) list[count++] = static_cast<uint8_t>(i);
  }

  // Then each candidate is dropped that one of the entries nearest the
  // box's centre beats at every colour of the box. The difference of two
  // squared distances is linear in the colour, so its least value over the
  // box lies at a corner, picked channel by channel.
  std::array<uint8_t, kReferences> references{};
  size_t referenceCount = 0;
  {
    std::array<int, 256> centreDistance{};
    for (size_t k = 0; k < count; ++k) {
      const platform::TPaletteEntry& e = entries_[list[k]];
      // Doubled, to keep the centre whole.
      centreDistance[k] = Square(2 * e.Red - low[0] - high[0]) +
                          Square(2 * e.Green - low[1] - high[1]) +
                          Square(2 * e.Blue - low[2] - high[2]);
    }
    std::array<uint8_t, 256> order{};
    for (size_t k = 0; k < count; ++k) order[k] = static_cast<uint8_t>(k);
    referenceCount = std::min(count, kReferences);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(referenceCount),
                      order.begin() + static_cast<std::ptrdiff_t>(count),
                      [&](uint8_t a, uint8_t b) { return centreDistance[a] < centreDistance[b]; });
    for (size_t r = 0; r < referenceCount; ++r) references[r] = list[order[r]];
  }
  auto beatenEverywhere = [&](int i, int j) {
    const platform::TPaletteEntry& a = entries_[static_cast<size_t>(i)];
    const platform::TPaletteEntry& b = entries_[static_cast<size_t>(j)];
    const int vi[3] = {a.Red, a.Green, a.Blue}, vj[3] = {b.Red, b.Green, b.Blue};
    // d(x, i) - d(x, j) = sum over channels of (j - i)(2x - i - j).
    int least = 0;
    for (int c = 0; c < 3; ++c) {
      const int slope = vj[c] - vi[c];
      const int x = slope > 0 ? low[c] : high[c];
      least += slope * (2 * x - vi[c] - vj[c]);
    }
    return least > 0 || (least == 0 && j < i);
  };
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    const int i = list[k];
    bool beaten = false;
    for (size_t r = 0; r < referenceCount && !beaten; ++r) {
      beaten = references[r] != i && beatenEverywhere(i, references[r]);
    }
    if (!beaten) list[kept++] = static_cast<uint8_t>(i);
  }

  if (kept <= 4) {
    Group& group = cells_[cell];
    for (size_t k = 0; k < 4; ++k) group[k] = entries_[list[k < kept ? k : 0]];
    state_[cell] = kFour;
    return;
  }
  Range& range = more_[cell];
  if (candidates_.size() + kept > candidates_.capacity()) {
    range = {0, 0};  // no room left: this cell searches the whole palette
  } else {
    range = {static_cast<uint32_t>(candidates_.size()), static_cast<uint32_t>(kept)};
    for (size_t k = 0; k < kept; ++k) candidates_.push_back(entries_[list[k]]);
  }
  state_[cell] = kMore;
}

uint32_t TNearestColorLookup::SearchMore(size_t cell, uint8_t red, uint8_t green,
                                         uint8_t blue) const {
  const Range range = more_[cell];
  const platform::TPaletteEntry* list = candidates_.data() + range.start;
  size_t count = range.count;
  if (count == 0) {
    list = entries_.data();
    count = static_cast<size_t>(colorCount_);
  }
  uint64_t best = UINT64_MAX;
  for (size_t k = 0; k < count; ++k) best = std::min(best, Key(list[k], red, green, blue));
  return static_cast<uint32_t>(best);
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
