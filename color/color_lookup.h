// Colour lookups: map any 24-bit colour to an index of one palette and give
// back the colour of that index, which the dithering engines need to compute
// each pixel's error.
//
// TFastColorLookup fits any palette: it searches the palette once per cell of
// 8 x 8 x 8 colour values and remembers the answer for the whole cell. The
// other three compute the index of their fixed palette arithmetically.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/palette.h"

namespace gifengine::color {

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
  explicit TFastColorLookup(const picture::HPALETTE& palette);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;

  static constexpr int CellOf(uint8_t red, uint8_t green, uint8_t blue) {
    return (red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10;
  }

 private:
  std::array<picture::TPaletteEntry, 256> PaletteCopy{};
  // -1: no answer yet; else a palette index. 64 KiB, on the heap.
  std::unique_ptr<std::array<int16_t, 32768>> CellCache;
};

// Keys of the nearest-colour search: an entry's squared distance to the
// wanted colour above its index (distance << 8 | index), so that the least
// key is the nearest entry and the lowest index of a tie. Entries and the
// wanted colour are index << 24 | red << 16 | green << 8 | blue (index 0 for
// the wanted colour).
namespace nearest_keys {

inline uint32_t Distance(uint32_t entry, uint32_t want) {
  const int dr = static_cast<int>(entry >> 16 & 255) - static_cast<int>(want >> 16 & 255);
  const int dg = static_cast<int>(entry >> 8 & 255) - static_cast<int>(want >> 8 & 255);
  const int db = static_cast<int>(entry & 255) - static_cast<int>(want & 255);
  return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

inline uint32_t Key(uint32_t entry, uint32_t want) {
  return Distance(entry, want) << 8 | entry >> 24;
}

#if defined(__SSE2__)
inline __m128i Load(const uint32_t* four) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
}

// The keys of four entries at once.
inline __m128i Keys(__m128i entries, uint32_t want) {
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(want));
  const __m128i colors = _mm_and_si128(entries, _mm_set1_epi32(0x00FFFFFF));
  // |a - b| of each channel byte, widened; madd then sums blue^2 + green^2
  // and red^2 + 0 of each entry, and the two halves are added.
  const __m128i difference =
      _mm_or_si128(_mm_subs_epu8(colors, wanted), _mm_subs_epu8(wanted, colors));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_unpacklo_epi8(difference, zero);
  const __m128i high = _mm_unpackhi_epi8(difference, zero);
  const __m128 squaresLow = _mm_castsi128_ps(_mm_madd_epi16(low, low));
  const __m128 squaresHigh = _mm_castsi128_ps(_mm_madd_epi16(high, high));
  const __m128i distances = _mm_add_epi32(
      _mm_castps_si128(_mm_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(2, 0, 2, 0))),
      _mm_castps_si128(_mm_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(3, 1, 3, 1))));
  return _mm_or_si128(_mm_slli_epi32(distances, 8), _mm_srli_epi32(entries, 24));
}

// The lesser key of each lane (keys stay below 2^26, so signed compares do).
inline __m128i Min(__m128i a, __m128i b) {
  const __m128i less = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
}

// The least of the four keys, in every lane.
inline __m128i Least(__m128i keys) {
  keys = Min(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(1, 0, 3, 2)));
  return Min(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(2, 3, 0, 1)));
}
#endif

}  // namespace nearest_keys

// The truly nearest entry by squared distance in RGB, lowest index on a tie,
// whatever order the colours come in. Each 15-bit colour cell (8 values wide)
// keeps, once it is first asked about, the few entries that can be nearest to
// some colour inside it, so a lookup compares those few rather than the
// palette. Up to four of them are named in the cell itself, so that most
// lookups read one cell and compare four entries without a branch; the rest
// follow in groups of four elsewhere. A cell finds its candidates among those of
// the 32-wide region around it, which are worked out once per region.
class TNearestColorLookup final : public TColorLookup {
 public:
  explicit TNearestColorLookup(const picture::HPALETTE& palette);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
    const uint32_t found = Nearest(red, green, blue);
    outRed = static_cast<uint8_t>(found >> 16);
    outGreen = static_cast<uint8_t>(found >> 8);
    outBlue = static_cast<uint8_t>(found);
    return static_cast<uint8_t>(found >> 24);
  }

  // The nearest entry's index and colour in one value, index << 24 | red <<
  // 16 | green << 8 | blue: inline for the loops that map a whole picture,
  // and without a second look into the palette for the colour.
  uint32_t Nearest(uint8_t red, uint8_t green, uint8_t blue) {
    const size_t cell = CellOf(red, green, blue);
    const uint32_t want =
        static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
    uint8_t state = state_[cell];
    if (state == kUnknown) [[unlikely]]
      state = FillCell(cell);
    if (state == kMore) [[unlikely]]
      return entries_[MoreMin(cell, want)];
    return GroupMin(cells_[cell].data(), want);
  }

  static constexpr int kCellBits = 5;
  static constexpr size_t CellOf(uint8_t red, uint8_t green, uint8_t blue) {
    constexpr int shift = 8 - kCellBits;
    return static_cast<size_t>((red >> shift) | (green >> shift) << kCellBits |
                               (blue >> shift) << (2 * kCellBits));
  }

 private:
  // Entries as Nearest gives them, four at a time; a short list repeats
  // its first entry.
  using Group = std::array<uint32_t, 4>;
  // What a cell holds: not worked out yet; all its candidates in its group;
  // more, in more_.
  enum : uint8_t { kUnknown, kFour, kMore };
  struct Range {
    uint32_t start = 0;  // into the pool
    uint32_t count = 0;  // of a cell: further groups, 0 for the whole palette
  };

  // The entry of the group nearest to `want` (red << 16 | green << 8 |
  // blue), the lowest index of a tie, as Nearest gives it. The distance
  // above the whole entry word (whose top byte is the index) orders the
  // same way and leaves the colour at hand: this is the path every pixel
  // waits on, so it is kept short rather than wide.
  static uint32_t GroupMin(const uint32_t* group, uint32_t want) {
    auto key = [want](uint32_t entry) {
      return static_cast<uint64_t>(nearest_keys::Distance(entry, want)) << 32 | entry;
    };
    const uint64_t k0 = key(group[0]), k1 = key(group[1]), k2 = key(group[2]), k3 = key(group[3]);
    return static_cast<uint32_t>(std::min(std::min(k0, k1), std::min(k2, k3)));
  }
  // Works the cell out; returns its state.
  uint8_t FillCell(size_t cell);
  // The index of the nearest of all the candidates of a cell of more than
  // four.
  uint8_t MoreMin(size_t cell, uint32_t want) const;
  // The entries of `from` (ascending indices) that can be nearest to some
  // colour of the box low..high, into `to`, ascending; returns how many.
  size_t Candidates(const int (&low)[3], const int (&high)[3], const uint8_t* from, size_t count,
                    uint8_t* to) const;
  // Entry i's red, green and blue, for the candidate search.
  std::array<int, 3> Rgb(size_t i) const {
    const uint32_t e = entries_[i];
    return {static_cast<int>(e >> 16 & 255), static_cast<int>(e >> 8 & 255),
            static_cast<int>(e & 255)};
  }

  // Each entry as Nearest gives it: index << 24 | red << 16 | green << 8 |
  // blue.
  std::array<uint32_t, 256> entries_{};
  std::vector<uint8_t> state_;  // one per cell
  std::vector<Group> cells_;    // one per cell
  std::vector<Range> more_;     // one per cell
  // The groups past the first of the cells of more than four, reserved once
  // so that a lookup never allocates.
  std::vector<uint32_t> pool_;
  // The candidates of each region worked out so far (count 0: not yet).
  std::vector<Range> regions_;
  std::vector<uint8_t> regionPool_;
};

// The 216-colour cube: each channel to level (v + 3) div 51, index
// 36 r + 6 g + b, colour 51 times the levels.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  explicit TNetscapeColorLookup(const picture::HPALETTE& palette = nullptr);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// 256 grays: (77 r + 150 g + 29 b) div 256.
class TGrayScaleLookup final : public TColorLookup {
 public:
  explicit TGrayScaleLookup(const picture::HPALETTE& palette = nullptr);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

// Black (0) and white (1): white when 77 r + 150 g + 29 b exceeds 32512.
class TMonochromeLookup final : public TColorLookup {
 public:
  explicit TMonochromeLookup(const picture::HPALETTE& palette = nullptr);
  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override;
};

}  // namespace gifengine::color
