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
  explicit TNearestColorLookup(const platform::HPALETTE& palette);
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
    const size_t index = CellOf(red, green, blue);
    Cell cell = cells_[index];
    if (cell.more == kNotWorkedOut) [[unlikely]]
      cell = FillCell(index);
    const uint64_t k0 = Key(entries_[cell.first[0]], red, green, blue);
    const uint64_t k1 = Key(entries_[cell.first[1]], red, green, blue);
    const uint64_t k2 = Key(entries_[cell.first[2]], red, green, blue);
    const uint64_t k3 = Key(entries_[cell.first[3]], red, green, blue);
    uint64_t best = std::min(std::min(k0, k1), std::min(k2, k3));
    if (cell.more != 0) [[unlikely]]
      best = MoreMin(cell.more, best, red, green, blue);
    return static_cast<uint32_t>(best);
  }

  static constexpr int kCellBits = 5;
  static constexpr size_t CellOf(uint8_t red, uint8_t green, uint8_t blue) {
    constexpr int shift = 8 - kCellBits;
    return static_cast<size_t>((red >> shift) | (green >> shift) << kCellBits |
                               (blue >> shift) << (2 * kCellBits));
  }

 private:
  // A cell: the indices of up to four candidates (a shorter list repeats
  // its first), and where the rest are: none (0), not worked out yet, or
  // the start of their groups of four in the pool << 8 | how many groups
  // (0 groups: the whole palette).
  struct Cell {
    std::array<uint8_t, 4> first{};
    uint32_t more = kNotWorkedOut;
  };
  static constexpr uint32_t kNotWorkedOut = UINT32_MAX;
  struct Range {
    uint32_t start = 0;
    uint32_t count = 0;
  };

  // The squared distance above the entry: the least key is the nearest
  // entry, the lowest index of a tie.
  static uint64_t Key(uint32_t entry, int red, int green, int blue) {
    const int dr = static_cast<int>(entry >> 16 & 255) - red;
    const int dg = static_cast<int>(entry >> 8 & 255) - green;
    const int db = static_cast<int>(entry & 255) - blue;
    return static_cast<uint64_t>(static_cast<uint32_t>(dr * dr + dg * dg + db * db)) << 32 | entry;
  }
  Cell FillCell(size_t index);
  uint64_t MoreMin(uint32_t more, uint64_t best, int red, int green, int blue) const;
  // The entries of `from` (ascending indices) that can be nearest to some
  // colour of the box low..high, into `to`, ascending; returns how many.
  size_t Candidates(const int (&low)[3], const int (&high)[3], const uint8_t* from, size_t count,
                    uint8_t* to) const;

  // Each entry as Nearest gives it: index << 24 | red << 16 | green << 8 |
  // blue.
  std::array<uint32_t, 256> entries_{};
  std::array<int, 256> red_{}, green_{}, blue_{};  // for the candidate search
  std::vector<Cell> cells_;
  // The candidates past the first four of the cells that have more, in
  // groups of four (a short group repeats the cell's first), reserved once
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
