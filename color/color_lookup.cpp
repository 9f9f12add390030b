#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine::color {

TFastColorLookup::TFastColorLookup(const picture::HPALETTE& palette) : TColorLookup(0) {
  if (palette) {
    const size_t n = std::min<size_t>(palette->Entries.size(), PaletteCopy.size());
    std::copy_n(palette->Entries.begin(), n, PaletteCopy.begin());
    colorCount_ = static_cast<int>(n);
  }
  platform::Allocating([&] { CellCache = std::make_unique<std::array<int16_t, 32768>>(); });
  CellCache->fill(-1);
  for (int i = 0; i < colorCount_; ++i) {
    const picture::TPaletteEntry& e = PaletteCopy[static_cast<size_t>(i)];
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
      const picture::TPaletteEntry& e = PaletteCopy[static_cast<size_t>(i)];
      const int distance =
          std::abs(e.Red - red) + std::abs(e.Green - green) + std::abs(e.Blue - blue);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    cell = static_cast<int16_t>(best);
  }
  const picture::TPaletteEntry& e = PaletteCopy[static_cast<size_t>(cell)];
  outRed = e.Red;
  outGreen = e.Green;
  outBlue = e.Blue;
  return static_cast<uint8_t>(cell);
}

namespace {

constexpr int kNearCellBits = TNearestColorLookup::kCellBits;
constexpr size_t kNearCells = size_t{1} << (3 * kNearCellBits);
constexpr int kRegionBits = 3;
constexpr size_t kRegions = size_t{1} << (3 * kRegionBits);
// Room for the candidates of the cells of more than four (1 MiB), reserved
// once: the cells of a photo keep a few entries each. A cell that no longer
// fits searches the whole palette.
constexpr size_t kCandidatePool = kNearCells * 8;
// How many of the entries nearest a box's centre each candidate is tried
// against when the list is thinned.
constexpr size_t kReferences = 6;

inline int Square(int v) {
  return v * v;
}

// The box of cell `cell` of a grid of `bits` bits per channel.
void BoxOf(size_t cell, int bits, int (&low)[3], int (&high)[3]) {
  const size_t mask = (size_t{1} << bits) - 1;
  const int shift = 8 - bits;
  for (int c = 0; c < 3; ++c) {
    low[c] = static_cast<int>((cell >> (c * bits)) & mask) << shift;
    high[c] = low[c] + (1 << shift) - 1;
  }
}

}  // namespace

TNearestColorLookup::TNearestColorLookup(const picture::HPALETTE& palette) : TColorLookup(0) {
  if (palette) {
    const size_t n = std::min<size_t>(palette->Entries.size(), entries_.size());
    for (size_t i = 0; i < n; ++i) {
      const picture::TPaletteEntry& e = palette->Entries[i];
      entries_[i] = static_cast<uint32_t>(i) << 24 | static_cast<uint32_t>(e.Red) << 16 |
                    static_cast<uint32_t>(e.Green) << 8 | e.Blue;
    }
    colorCount_ = static_cast<int>(n);
  }
  platform::Allocating([&] {
    state_.resize(kNearCells, kUnknown);
    cells_.resize(kNearCells);
    more_.resize(kNearCells);
    pool_.reserve(kCandidatePool);
    regions_.resize(kRegions);
    regionPool_.reserve(kRegions * 256);
  });
}

size_t TNearestColorLookup::Candidates(const int (&low)[3], const int (&high)[3],
                                       const uint8_t* from, size_t count, uint8_t* to) const {
  // First a coarse cut: an entry can be nearest to some colour of the box
  // only when its nearest point of the box is no farther than the farthest
  // corner of the box from the entry whose farthest corner is nearest.
  std::array<int, 256> nearest;
  int bound = 1 << 30;
  for (size_t k = 0; k < count; ++k) {
    const size_t i = from[k];
    const std::array<int, 3> v = Rgb(i);
    int near = 0, far = 0;
    for (int c = 0; c < 3; ++c) {
      const int outside = std::max(low[c] - v[c], 0) + std::max(v[c] - high[c], 0);
      near += Square(outside);
      far += Square(std::max(v[c] - low[c], high[c] - v[c]));
    }
    nearest[k] = near;
    bound = std::min(bound, far);
  }
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    if (nearest[k] <= bound) to[kept++] = from[k];
  }

  // Then each candidate is dropped that one of the entries nearest the
  // box's centre beats at every colour of the box. The difference of two
  // squared distances is linear in the colour, so its least value over the
  // box lies at a corner, picked channel by channel.
  std::array<uint8_t, kReferences> references{};
  const size_t referenceCount = std::min(kept, kReferences);
  {
    std::array<int, 256> centreDistance;
    std::array<uint8_t, 256> order;
    for (size_t k = 0; k < kept; ++k) {
      const size_t i = to[k];
      // Doubled, to keep the centre whole.
      const std::array<int, 3> v = Rgb(i);
      centreDistance[k] = Square(2 * v[0] - low[0] - high[0]) +
                          Square(2 * v[1] - low[1] - high[1]) + Square(2 * v[2] - low[2] - high[2]);
      order[k] = static_cast<uint8_t>(k);
    }
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(referenceCount),
                      order.begin() + static_cast<std::ptrdiff_t>(kept),
                      [&](uint8_t a, uint8_t b) { return centreDistance[a] < centreDistance[b]; });
    for (size_t r = 0; r < referenceCount; ++r) references[r] = to[order[r]];
  }
  auto beatenEverywhere = [&](size_t i, size_t j) {
    const std::array<int, 3> vi = Rgb(i), vj = Rgb(j);
    // d(x, i) - d(x, j) = sum over channels of (j - i)(2x - i - j).
    int least = 0;
    for (int c = 0; c < 3; ++c) {
      const int slope = vj[c] - vi[c];
      const int x = slope > 0 ? low[c] : high[c];
      least += slope * (2 * x - vi[c] - vj[c]);
    }
    return least > 0 || (least == 0 && j < i);
  };
  size_t thinned = 0;
  for (size_t k = 0; k < kept; ++k) {
    const size_t i = to[k];
    bool beaten = false;
    for (size_t r = 0; r < referenceCount && !beaten; ++r) {
      beaten = references[r] != i && beatenEverywhere(i, references[r]);
    }
    if (!beaten) to[thinned++] = static_cast<uint8_t>(i);
  }
  return thinned;
}

uint8_t TNearestColorLookup::FillCell(size_t cell) {
  // The region's candidates first: those of the cell are among them.
  size_t region = 0;
  for (int c = 0; c < 3; ++c) {
    const size_t value = cell >> (c * kNearCellBits) & ((size_t{1} << kNearCellBits) - 1);
    region |= value >> (kNearCellBits - kRegionBits) << (c * kRegionBits);
  }
  Range& inRegion = regions_[region];
  if (inRegion.count == 0) {
    std::array<uint8_t, 256> all;
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    int low[3], high[3];
    BoxOf(region, kRegionBits, low, high);
    std::array<uint8_t, 256> found;
    const size_t count =
        Candidates(low, high, all.data(), static_cast<size_t>(colorCount_), found.data());
    // At most 256 for each of the kRegions regions: within the reserve.
    inRegion = {static_cast<uint32_t>(regionPool_.size()), static_cast<uint32_t>(count)};
    regionPool_.insert(regionPool_.end(), found.begin(),
                       found.begin() + static_cast<std::ptrdiff_t>(count));
  }
  int low[3], high[3];
  BoxOf(cell, kNearCellBits, low, high);
  std::array<uint8_t, 256> list{};  // entry 0 for a palette without entries
  const size_t kept =
      Candidates(low, high, regionPool_.data() + inRegion.start, inRegion.count, list.data());

  Group& group = cells_[cell];
  for (size_t k = 0; k < 4; ++k) group[k] = entries_[list[k < kept ? k : 0]];
  if (kept <= 4) return state_[cell] = kFour;
  Range& range = more_[cell];
  const size_t groups = (kept - 4 + 3) / 4;
  if (pool_.size() + 4 * groups > pool_.capacity()) {
    range = {0, 0};  // no room left: this cell searches the whole palette
  } else {
    range = {static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(groups)};
    for (size_t k = 4; k < 4 + 4 * groups; ++k) pool_.push_back(entries_[list[k < kept ? k : 0]]);
  }
  return state_[cell] = kMore;
}

uint8_t TNearestColorLookup::MoreMin(size_t cell, uint32_t want) const {
  const Range range = more_[cell];
  if (range.count == 0) {
    uint32_t best = UINT32_MAX;
    for (int i = 0; i < colorCount_; ++i) {
      best = std::min(best, nearest_keys::Key(entries_[static_cast<size_t>(i)], want));
    }
    return static_cast<uint8_t>(best);
  }
  const uint32_t* group = pool_.data() + range.start;
#if defined(__SSE2__)
  __m128i keys = nearest_keys::Keys(nearest_keys::Load(cells_[cell].data()), want);
  for (uint32_t k = 0; k < range.count; ++k, group += 4) {
    keys = nearest_keys::Min(keys, nearest_keys::Keys(nearest_keys::Load(group), want));
  }
  return static_cast<uint8_t>(_mm_cvtsi128_si32(nearest_keys::Least(keys)));
#else
  uint32_t best = UINT32_MAX;
  for (const uint32_t entry : cells_[cell]) best = std::min(best, nearest_keys::Key(entry, want));
  for (uint32_t k = 0; k < 4 * range.count; ++k) {
    best = std::min(best, nearest_keys::Key(group[k], want));
  }
  return static_cast<uint8_t>(best);
#endif
}

TNetscapeColorLookup::TNetscapeColorLookup(const picture::HPALETTE&) : TColorLookup(216) {}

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

TGrayScaleLookup::TGrayScaleLookup(const picture::HPALETTE&) : TColorLookup(256) {}

uint8_t TGrayScaleLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                       uint8_t& outGreen, uint8_t& outBlue) {
  const auto v = static_cast<uint8_t>((77 * red + 150 * green + 29 * blue) / 256);
  outRed = outGreen = outBlue = v;
  return v;
}

TMonochromeLookup::TMonochromeLookup(const picture::HPALETTE&) : TColorLookup(2) {}

uint8_t TMonochromeLookup::NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                        uint8_t& outGreen, uint8_t& outBlue) {
  if (77 * red + 150 * green + 29 * blue > 32512) {
    outRed = outGreen = outBlue = 255;
    return 1;
  }
  outRed = outGreen = outBlue = 0;
  return 0;
}

}  // namespace gifengine::color
