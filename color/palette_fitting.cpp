#include "color/palette_fitting.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "color/dib_access.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/pixel_memory.h"

namespace gifengine::color {

namespace {

// The histogram's cells: 18 bits of colour, 6 per channel for a picture.
constexpr int kCellBits = 6;
constexpr size_t kCellCount = size_t{1} << (3 * kCellBits);

// One occupied histogram cell: its pixel count, channel sums and mean.
struct ColorCell {
  uint64_t count;
  std::array<uint64_t, 3> sum;  // red, green, blue
  std::array<int, 3> mean;      // rounded
};

// The 24-bit rows (blue, green, red) counted: `height` rows of `width`
// pixels, row y at row(y).
// `Bits` gives the bits of red, green and blue kept in a cell (18 in all).
// Errors show most in flat areas (as bands, or as grain that SSIM's
// structure term at a low variance sees) and least in texture and at
// edges, which mask them. With `flatWeighted`, a pixel whose left and right
// neighbours differ from it by less than kFlatDifference in all (the sum of
// the two differences, in every channel) counts kFlatWeight times, so that
// the palette spends more of its entries on flat areas. Only the two
// neighbours in the row are looked at: a row decoded on demand is all there
// is at a time.
constexpr int kFlatDifference = 12;
constexpr unsigned kFlatWeight = 5;

template <class RowAt>
std::vector<ColorCell> CountColors(int width, int height, RowAt row, std::array<int, 3> bits,
                                   bool flatWeighted = false) {
  // Per cell, the pixel count and, per channel, the sum of the values' low
  // bits (their offsets inside the cell): the cell's base times the count
  // gives the rest of the sum. 16 bytes a cell keep the table small enough
  // to stay mostly in cache. The 32-bit sums hold up to kBand pixels; a
  // larger picture is counted band by band into 64-bit totals.
  struct Counts {
    uint32_t count, red, green, blue;
  };
  struct Totals {
    uint64_t count = 0, red = 0, green = 0, blue = 0;
  };
  static_assert(std::is_trivial_v<Counts> && alignof(Counts) <= 16);
  const std::array<int, 3> shift{8 - bits[0], 8 - bits[1], 8 - bits[2]};
  const std::array<unsigned, 3> low{(1u << shift[0]) - 1, (1u << shift[1]) - 1,
                                    (1u << shift[2]) - 1};
  const int widest = std::max({shift[0], shift[1], shift[2]});
  // A weighted pixel adds up to kFlatWeight (< 8) times its values.
  const int64_t kBand = int64_t{1} << (32 - widest - (flatWeighted ? 3 : 0));
  // The table (4 MiB) comes as pixel memory: zero, and mapped in huge pages
  // where the system allows, rather than faulted in 4 KiB at a time.
  const platform::PixelBlock block = platform::AllocateZeroedPixels(kCellCount * sizeof(Counts));
  const std::span<Counts> cells(reinterpret_cast<Counts*>(block.get()), kCellCount);
  std::vector<Totals> totals;  // only for a picture of more than one band
  auto flush = [&] {
    if (totals.empty()) platform::Allocating([&] { totals.resize(kCellCount); });
    for (size_t i = 0; i < kCellCount; ++i) {
      totals[i].count += cells[i].count;
      totals[i].red += cells[i].red;
      totals[i].green += cells[i].green;
      totals[i].blue += cells[i].blue;
      cells[i] = Counts{};
    }
  };
  int64_t pending = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* pixels = row(y);
    for (int x0 = 0; x0 < width;) {
      const int n = static_cast<int>(std::min<int64_t>(width - x0, kBand));
      if (pending + n > kBand) {
        flush();
        pending = 0;
      }
      pending += n;
      const uint8_t* p = pixels + 3 * static_cast<size_t>(x0);
      for (int x = 0; x < n; ++x, p += 3) {
        const unsigned b = p[0], g = p[1], r = p[2];
        Counts& cell = cells[(r >> shift[0]) | (g >> shift[1]) << bits[0] |
                             (b >> shift[2]) << (bits[0] + bits[1])];
        unsigned weight = 1;
        if (flatWeighted) {
          const int at = x0 + x;
          const uint8_t* left = at > 0 ? p - 3 : p;
          const uint8_t* right = at + 1 < width ? p + 3 : p;
          int difference = 0;
          for (size_t c = 0; c < 3; ++c)
            difference = std::max(difference, std::abs(p[c] - left[c]) + std::abs(right[c] - p[c]));
          if (difference < kFlatDifference) weight = kFlatWeight;
        }
        cell.count += weight;
        cell.red += weight * (r & low[0]);
        cell.green += weight * (g & low[1]);
        cell.blue += weight * (b & low[2]);
      }
      x0 += n;
    }
  }
  if (!totals.empty()) flush();
  std::vector<ColorCell> occupied;
  for (size_t i = 0; i < kCellCount; ++i) {
    const Totals cell = totals.empty()
                            ? Totals{cells[i].count, cells[i].red, cells[i].green, cells[i].blue}
                            : totals[i];
    if (cell.count == 0) continue;
    auto field = [&](size_t c, int from) {
      return ((i >> from) & ((size_t{1} << bits[c]) - 1)) << shift[c];
    };
    const std::array<uint64_t, 3> sum{cell.count * field(0, 0) + cell.red,
                                      cell.count * field(1, bits[0]) + cell.green,
                                      cell.count * field(2, bits[0] + bits[1]) + cell.blue};
    const uint64_t half = cell.count / 2;
    occupied.push_back({cell.count,
                        sum,
                        {static_cast<int>((sum[0] + half) / cell.count),
                         static_cast<int>((sum[1] + half) / cell.count),
                         static_cast<int>((sum[2] + half) / cell.count)}});
  }
  return occupied;
}

int Square(int v) {
  return v * v;
}

// A box of the median cut: cells [begin, end) of the cell list, and the sum
// of squared distances of its pixels' cell means to the box's mean.
struct Box {
  size_t begin, end;
  double error;
};

// Weighted moments of cells [begin, end) along one channel, or all three.
struct Moments {
  double count = 0;
  std::array<double, 3> sum{};
  double squares = 0;  // of all three channels

  void Add(const ColorCell& cell) {
    const double w = static_cast<double>(cell.count);
    count += w;
    for (size_t c = 0; c < 3; ++c) {
      const double m = cell.mean[c];
      sum[c] += w * m;
      squares += w * m * m;
    }
  }
  double Error() const {
    if (count == 0) return 0;
    return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
  }
};

Moments BoxMoments(const std::vector<ColorCell>& cells, size_t begin, size_t end) {
  Moments m;
  for (size_t i = begin; i < end; ++i) m.Add(cells[i]);
  return m;
}

// Splits the box along the channel of widest spread, where the two halves'
// errors add up to the least. Returns the two halves, or nothing to split.
// `scratch` holds as many cells as `cells`.
bool SplitBox(std::vector<ColorCell>& cells, std::vector<ColorCell>& scratch, const Box& box,
              Box& low, Box& high) {
  if (box.end - box.begin < 2) return false;
  const Moments whole = BoxMoments(cells, box.begin, box.end);
  size_t channel = 0;
  double widest = -1;
  for (size_t c = 0; c < 3; ++c) {
    double squares = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      const double m = cells[i].mean[c];
      squares += static_cast<double>(cells[i].count) * m * m;
    }
    const double spread = squares - whole.sum[c] * whole.sum[c] / whole.count;
    if (spread > widest) {
      widest = spread;
      channel = c;
    }
  }
  // A stable sort by the channel's value: counted, then placed.
  std::array<size_t, 257> start{};
  for (size_t i = box.begin; i < box.end; ++i)
    ++start[static_cast<size_t>(cells[i].mean[channel]) + 1];
  for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
  for (size_t i = box.begin; i < box.end; ++i) {
    scratch[start[static_cast<size_t>(cells[i].mean[channel])]++] = cells[i];
  }
  std::copy_n(scratch.begin(), box.end - box.begin,
              cells.begin() + static_cast<std::ptrdiff_t>(box.begin));
  Moments left;
  double bestError = -1;
  size_t bestSplit = box.begin + 1;
  for (size_t i = box.begin; i + 1 < box.end; ++i) {
    left.Add(cells[i]);
    // Only between two different values of the channel.
    if (cells[i].mean[channel] == cells[i + 1].mean[channel]) continue;
    Moments right;
    right.count = whole.count - left.count;
    for (size_t c = 0; c < 3; ++c) right.sum[c] = whole.sum[c] - left.sum[c];
    right.squares = whole.squares - left.squares;
    const double error = left.Error() + right.Error();
    if (bestError < 0 || error < bestError) {
      bestError = error;
      bestSplit = i + 1;
    }
  }
  if (bestError < 0) return false;  // every cell has the same value there
  low = {box.begin, bestSplit, BoxMoments(cells, box.begin, bestSplit).Error()};
  high = {bestSplit, box.end, BoxMoments(cells, bestSplit, box.end).Error()};
  return true;
}

// Up to `count` boxes, always splitting the one of the largest error.
std::vector<Box> MedianCut(std::vector<ColorCell>& cells, int count) {
  std::vector<Box> boxes;
  if (cells.empty() || count < 1) return boxes;
  boxes.push_back({0, cells.size(), BoxMoments(cells, 0, cells.size()).Error()});
  std::vector<bool> done(1, false);  // boxes that cannot be split
  std::vector<ColorCell> scratch;
  platform::Allocating([&] { scratch.resize(cells.size()); });
  while (static_cast<int>(boxes.size()) < count) {
    size_t pick = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (!done[i] && (pick == boxes.size() || boxes[i].error > boxes[pick].error)) pick = i;
    }
    if (pick == boxes.size()) break;
    Box low{}, high{};
    if (!SplitBox(cells, scratch, boxes[pick], low, high)) {
      done[pick] = true;
      continue;
    }
    boxes[pick] = low;
    boxes.push_back(high);
    done.push_back(false);
  }
  return boxes;
}

picture::TPaletteEntry MeanOf(const std::vector<ColorCell>& cells, size_t begin, size_t end) {
  uint64_t count = 0;
  std::array<uint64_t, 3> sum{};
  for (size_t i = begin; i < end; ++i) {
    count += cells[i].count;
    for (size_t c = 0; c < 3; ++c) sum[c] += cells[i].sum[c];
  }
  const uint64_t half = count / 2;
  return {static_cast<uint8_t>((sum[0] + half) / count),
          static_cast<uint8_t>((sum[1] + half) / count),
          static_cast<uint8_t>((sum[2] + half) / count), 0};
}

// Lloyd's rounds over all entries, moving only those in [first, first + count).
// `owner` holds each cell's entry of the median cut, and then of each round:
// the search for a cell's nearest entry starts from it, which bounds the
// search at once without changing what it finds.
void KMeans(const std::vector<ColorCell>& cells, std::vector<picture::TPaletteEntry>& entries,
            std::vector<uint8_t>& owner, int first, int count, int rounds) {
  struct Centroid {
    uint64_t count;
    std::array<uint64_t, 3> sum;
  };
  const size_t size = entries.size();
  std::vector<Centroid> centroids(size);
  // Each cell's nearest entry is searched in order of green, outward from
  // the cell's green, stopping in each direction once the green difference
  // alone is farther than the best so far. The entries in that order are
  // copied next to each other, and where each green starts is a table.
  struct Sorted {
    int green, red, blue, index;
  };
  std::vector<Sorted> byGreen(size);
  std::array<size_t, 257> startAt{};  // the first of green g or more
  // The squared distance above the index: the least key is the nearest
  // entry, the lowest index of a tie.
  auto key = [](int distance, int index) {
    return static_cast<uint32_t>(distance) << 8 | static_cast<uint32_t>(index);
  };
  for (int round = 0; round < rounds; ++round) {
    for (size_t e = 0; e < size; ++e) {
      const picture::TPaletteEntry& p = entries[e];
      byGreen[e] = {p.Green, p.Red, p.Blue, static_cast<int>(e)};
    }
    std::stable_sort(byGreen.begin(), byGreen.end(),
                     [](const Sorted& a, const Sorted& b) { return a.green < b.green; });
    for (size_t g = 0, k = 0; g < startAt.size(); ++g) {
      while (k < size && byGreen[k].green < static_cast<int>(g)) ++k;
      startAt[g] = k;
    }
    std::fill(centroids.begin(), centroids.end(), Centroid{});
    bool moved = false;
    for (size_t i = 0; i < cells.size(); ++i) {
      const ColorCell& cell = cells[i];
      const int red = cell.mean[0], green = cell.mean[1], blue = cell.mean[2];
      const picture::TPaletteEntry& last = entries[owner[i]];
      uint32_t bestKey = key(
          Square(last.Red - red) + Square(last.Green - green) + Square(last.Blue - blue), owner[i]);
      auto consider = [&](const Sorted& e, int dg2) {
        bestKey =
            std::min(bestKey, key(dg2 + Square(e.red - red) + Square(e.blue - blue), e.index));
      };
      const size_t start = startAt[static_cast<size_t>(std::clamp(green, 0, 256))];
      for (size_t k = start; k < size; ++k) {
        const int dg2 = Square(byGreen[k].green - green);
        if (static_cast<uint32_t>(dg2) > bestKey >> 8) break;
        consider(byGreen[k], dg2);
      }
      for (size_t k = start; k-- > 0;) {
        const int dg2 = Square(byGreen[k].green - green);
        if (static_cast<uint32_t>(dg2) > bestKey >> 8) break;
        consider(byGreen[k], dg2);
      }
      const int best = static_cast<int>(bestKey & 255);
      if (round == 0 || owner[i] != best) moved = true;
      owner[i] = static_cast<uint8_t>(best);
      Centroid& c = centroids[static_cast<size_t>(best)];
      c.count += cell.count;
      for (size_t k = 0; k < 3; ++k) c.sum[k] += cell.sum[k];
    }
    if (!moved) break;
    for (int e = first; e < first + count; ++e) {
      const Centroid& c = centroids[static_cast<size_t>(e)];
      if (c.count == 0) continue;
      const uint64_t half = c.count / 2;
      picture::TPaletteEntry& p = entries[static_cast<size_t>(e)];
      p.Red = static_cast<uint8_t>((c.sum[0] + half) / c.count);
      p.Green = static_cast<uint8_t>((c.sum[1] + half) / c.count);
      p.Blue = static_cast<uint8_t>((c.sum[2] + half) / c.count);
    }
  }
}

// The median cut of the counted colours, then the k-means rounds.
picture::HPALETTE FitToCells(std::vector<ColorCell> cells, const picture::HPALETTE& base, int first,
                             int count, int rounds) {
  if (!base || base->Entries.empty()) return base;
  std::vector<picture::TPaletteEntry> entries = base->Entries;
  const int size = static_cast<int>(std::min<size_t>(entries.size(), 256));
  entries.resize(static_cast<size_t>(size));
  first = std::clamp(first, 0, size);
  count = std::clamp(count, 0, size - first);
  if (count == 0) return picture::CreatePalette(std::move(entries));

  const std::vector<Box> boxes = MedianCut(cells, count);
  for (int e = 0; e < count; ++e) {
    entries[static_cast<size_t>(first + e)] =
        static_cast<size_t>(e) < boxes.size()
            ? MeanOf(cells, boxes[static_cast<size_t>(e)].begin, boxes[static_cast<size_t>(e)].end)
            : picture::TPaletteEntry{};
  }
  std::vector<uint8_t> owner(cells.size(), static_cast<uint8_t>(first));
  for (size_t e = 0; e < boxes.size(); ++e) {
    std::fill(owner.begin() + static_cast<std::ptrdiff_t>(boxes[e].begin),
              owner.begin() + static_cast<std::ptrdiff_t>(boxes[e].end),
              static_cast<uint8_t>(first + static_cast<int>(e)));
  }
  KMeans(cells, entries, owner, first, count, rounds);
  return picture::CreatePalette(std::move(entries));
}

}  // namespace

picture::HPALETTE FitPalette(const TDIBReader& reader, const picture::HPALETTE& base, int first,
                             int count, int rounds, bool weighFlatAreas) {
  if (!base || base->Entries.empty()) return base;
  return FitToCells(
      CountColors(
          reader.Width(), reader.Height(), [&](int y) { return reader.RowAddress(y); },
          {kCellBits, kCellBits, kCellBits}, weighFlatAreas),
      base, first, count, rounds);
}

picture::HPALETTE FitPaletteToFrames(std::span<const std::span<const uint8_t>> frames, int width,
                                     int height, int rowStep, const picture::HPALETTE& base,
                                     int first, int count, int rounds,
                                     std::array<int, 3> cellBits) {
  if (!base || base->Entries.empty() || width <= 0 || height <= 0) return base;
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  const size_t frameBytes = rowBytes * static_cast<size_t>(height);
  rowStep = std::max(rowStep, 1);
  // The sampled rows of every frame, one after another; the rows a step
  // leaves out move on from frame to frame, so a still picture is not
  // sampled at the same rows only.
  std::vector<const uint8_t*> rows;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f].size() < frameBytes) continue;
    for (int y = static_cast<int>(f % static_cast<size_t>(rowStep)); y < height; y += rowStep)
      rows.push_back(frames[f].data() + rowBytes * static_cast<size_t>(y));
  }
  if (rows.empty()) return base;
  if (cellBits[0] + cellBits[1] + cellBits[2] != 3 * kCellBits ||
      std::ranges::any_of(cellBits, [](int b) { return b < 1 || b > 8; }))
    cellBits = {kCellBits, kCellBits, kCellBits};
  return FitToCells(CountColors(
                        width, static_cast<int>(rows.size()),
                        [&](int r) { return rows[static_cast<size_t>(r)]; }, cellBits),
                    base, first, count, rounds);
}

}  // namespace gifengine::color
