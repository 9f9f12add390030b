#include "color/fitted_diffusion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "color/color_lookup.h"
#include "color/dib_access.h"
#include "platform/buffers.h"

namespace gifengine::color {

namespace {

// The share of an error that moves on where the neighbourhood is flat.
// For the frames of an animation, whose palette is fitted to the source
// only, full strength overshoots: 4/5 gave more PSNR after a blur than 1
// and than 3/5 (measured at 0.6, 0.7, 0.75, 0.8 and 1).
constexpr float kFrameDamping = 0.8f;
// A single picture's palette is refitted to its diffusion and weighted
// towards flat areas (color/palette_fitting.h), which gives back the SSIM
// that a stronger diffusion costs: 0.95 raised the 4000 x 3000 photo of
// bench/quality_bench.sh by 0.5 dB of blurred PSNR over 0.8 and kept the
// corpus photos' SSIM at or above pngquant's (0.85, 0.9, 0.95 and 1 tried).
constexpr float kPictureDamping = 0.95f;

// Three source rows (above, current, below) with the plain nearest entry
// of each of their pixels, turned over as the mapping moves down.
template <class Rows>
class TRowWindow {
 public:
  TRowWindow(const Rows& source, TRecentNearest& lookup)
      : source_(source),
        lookup_(lookup),
        width_(static_cast<size_t>(source.Width())),
        pixels_(platform::Buffer<uint8_t>(9 * width_)),
        plain_(platform::Buffer<uint8_t>(3 * width_)) {
    for (size_t k = 0; k < 3; ++k) {
      rows_[k] = pixels_.data() + 3 * width_ * k;
      indices_[k] = plain_.data() + width_ * k;
    }
    // The first row is its own row above.
    Load(1, 0);
    std::copy_n(rows_[1], 3 * width_, rows_[0]);
    std::copy_n(indices_[1], width_, indices_[0]);
  }

  // Moves to row y (0, 1, 2, ... in turn): the row below is read; past the
  // last row, the last row stands in for it.
  void Advance(int y) {
    if (y > 0) {
      std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
      std::rotate(indices_.begin(), indices_.begin() + 1, indices_.end());
    }
    if (y + 1 < source_.Height()) {
      Load(2, y + 1);
    } else {
      std::copy_n(rows_[1], 3 * width_, rows_[2]);
      std::copy_n(indices_[1], width_, indices_[2]);
    }
  }

  const uint8_t* Current() const { return rows_[1]; }

  // How many of the eight neighbours of column x map plainly to x's entry
  // (a neighbour past the edge is the pixel itself).
  int SameNeighbours(size_t x) const {
    const size_t left = x > 0 ? x - 1 : x;
    const size_t right = x + 1 < width_ ? x + 1 : x;
    const uint8_t* above = indices_[0];
    const uint8_t* here = indices_[1];
    const uint8_t* below = indices_[2];
    const uint8_t me = here[x];
    return (here[left] == me) + (here[right] == me) + (above[left] == me) + (above[x] == me) +
           (above[right] == me) + (below[left] == me) + (below[x] == me) + (below[right] == me);
  }

 private:
  void Load(size_t slot, int y) {
    const uint8_t* row = source_.In(y);
    std::copy_n(row, 3 * width_, rows_[slot]);
    uint8_t* index = indices_[slot];
    for (size_t x = 0; x < width_; ++x) {
      const uint8_t* p = row + 3 * x;
      index[x] = static_cast<uint8_t>(lookup_.Nearest(p[2], p[1], p[0]) >> 24);
    }
  }

  const Rows& source_;
  TRecentNearest& lookup_;
  size_t width_;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> plain_;
  std::array<uint8_t*, 3> rows_{};
  std::array<uint8_t*, 3> indices_{};
};

// A picture's rows through its reader and writer.
class TDIBRows {
 public:
  TDIBRows(const TDIBReader& reader, TDIBWriter& writer) : reader_(reader), writer_(writer) {}
  int Width() const { return reader_.Width(); }
  int Height() const { return reader_.Height(); }
  const uint8_t* In(int y) const { return reader_.RowAddress(y); }
  uint8_t* Out(int y) const { return writer_.RowAddress(y); }
  // No earlier frame: nothing is still.
  const uint8_t* Before(int) const { return nullptr; }
  const uint8_t* ShownBefore(int) const { return nullptr; }

 private:
  const TDIBReader& reader_;
  TDIBWriter& writer_;
};

// A frame's rows in memory, with the frame before it where there is one.
class TFrameRows {
 public:
  TFrameRows(const TFrameToMap& frame, int width, int height)
      : frame_(frame), width_(static_cast<size_t>(width)), height_(height) {}
  int Width() const { return static_cast<int>(width_); }
  int Height() const { return height_; }
  const uint8_t* In(int y) const { return frame_.pixels.data() + 3 * width_ * Row(y); }
  uint8_t* Out(int y) const { return frame_.indices.data() + width_ * Row(y); }
  const uint8_t* Before(int y) const {
    return frame_.previousPixels.empty() ? nullptr
                                         : frame_.previousPixels.data() + 3 * width_ * Row(y);
  }
  const uint8_t* ShownBefore(int y) const {
    return frame_.previousIndices.data() + width_ * Row(y);
  }

 private:
  static size_t Row(int y) { return static_cast<size_t>(y); }
  const TFrameToMap& frame_;
  size_t width_;
  int height_;
};

// Every step-th pixel of every step-th row of a picture, mapped into one
// scratch row: a sample of the diffusion, for what it asks of each entry.
class TSampledRows {
 public:
  TSampledRows(const TDIBReader& reader, int step)
      : reader_(reader),
        step_(std::max(step, 1)),
        width_((reader.Width() + step_ - 1) / step_),
        row_(platform::Buffer<uint8_t>(3 * static_cast<size_t>(width_))),
        scratch_(platform::Buffer<uint8_t>(static_cast<size_t>(width_))) {}
  int Width() const { return width_; }
  int Height() const { return (reader_.Height() + step_ - 1) / step_; }
  // Read once per row, by the row window.
  const uint8_t* In(int y) const {
    const uint8_t* row = reader_.RowAddress(y * step_);
    const size_t stride = 3 * static_cast<size_t>(step_);
    for (size_t x = 0, from = 0; x < static_cast<size_t>(width_); ++x, from += stride)
      std::copy_n(row + from, 3, row_.data() + 3 * x);
    return row_.data();
  }
  uint8_t* Out(int) const { return scratch_.data(); }
  const uint8_t* Before(int) const { return nullptr; }
  const uint8_t* ShownBefore(int) const { return nullptr; }

 private:
  const TDIBReader& reader_;
  int step_;
  int width_;
  mutable std::vector<uint8_t> row_;
  mutable std::vector<uint8_t> scratch_;
};

// What the mapping adds up per entry: nothing, or the colours asked of it.
struct TNoTally {
  void Add(uint32_t, const float*) {}
};
struct TWantedTally {
  struct Totals {
    uint64_t count = 0;
    std::array<double, 3> sum{};  // red, green, blue
  };
  std::array<Totals, 256> entries{};
  void Add(uint32_t entry, const float* want) {
    Totals& t = entries[entry & 255];
    ++t.count;
    for (size_t c = 0; c < 3; ++c) t.sum[c] += want[c];
  }
};

template <class Rows, class Tally>
void Diffuse(const Rows& source, TNearestColorLookup& lookup, const TDitherKernel& kernel,
             float damping, Tally& tally) {
  const int width = source.Width();
  const int height = source.Height();
  if (width <= 0 || height <= 0) return;
  const int rowCount = std::clamp(kernel.Rows, 1, TErrorRows::kMaxRows);
  const size_t margin = static_cast<size_t>(kernel.Margin);
  const size_t cells = static_cast<size_t>(width) + 2 * margin;
  std::vector<float> storage = platform::Buffer<float>(3 * cells * static_cast<size_t>(rowCount));
  std::array<float*, TErrorRows::kMaxRows> rows{};
  for (int r = 0; r < rowCount; ++r) rows[r] = storage.data() + 3 * cells * static_cast<size_t>(r);

  // Each tap's share of an error, with the damping and the eighths of the
  // neighbour count folded in.
  struct Share {
    int row, offset;
    float weight;
  };
  std::array<Share, kMaxKernelTaps> shares{};
  const size_t tapCount = std::min(kernel.Taps.size(), shares.size());
  for (size_t t = 0; t < tapCount; ++t) {
    const TKernelTap& tap = kernel.Taps[t];
    shares[t] = {
        std::clamp(tap.Row, 0, rowCount - 1), tap.Offset,
        damping * static_cast<float>(tap.Weight) / (8.0f * static_cast<float>(kernel.Denominator))};
  }

  TRecentNearest recent(lookup);
  TRowWindow<Rows> window(source, recent);
  for (int y = 0; y < height; ++y) {
    window.Advance(y);
    const uint8_t* in = window.Current();
    uint8_t* out = source.Out(y);
    const uint8_t* before = source.Before(y);
    const uint8_t* shown = source.ShownBefore(y);
    const int direction = y % 2 == 0 ? 1 : -1;
    int x = direction > 0 ? 0 : width - 1;
    for (int k = 0; k < width; ++k, x += direction) {
      const size_t column = static_cast<size_t>(x);
      const uint8_t* p = in + 3 * column;
      if (before != nullptr && std::equal(p, p + 3, before + 3 * column)) {
        // A still pixel keeps its index, and the error that reached it
        // stops there: an unchanged area never crawls.
        out[x] = shown[x];
        continue;
      }
      const float* pending = rows[0] + 3 * (column + margin);
      float want[3];
      uint8_t asked[3];
      for (size_t c = 0; c < 3; ++c) {
        want[c] = std::clamp(static_cast<float>(p[2 - c]) + pending[c], 0.0f, 255.0f);
        asked[c] = static_cast<uint8_t>(want[c] + 0.5f);
      }
      const uint32_t found = recent.Nearest(asked[0], asked[1], asked[2]);
      out[x] = static_cast<uint8_t>(found >> 24);
      tally.Add(found >> 24, want);
      const int same = window.SameNeighbours(column);
      if (same == 0) continue;
      const float scale = static_cast<float>(same);
      const float error[3] = {scale * (want[0] - static_cast<float>(found >> 16 & 255)),
                              scale * (want[1] - static_cast<float>(found >> 8 & 255)),
                              scale * (want[2] - static_cast<float>(found & 255))};
      for (size_t t = 0; t < tapCount; ++t) {
        // Margin cells take the kernel's reach past either edge.
        float* cell = rows[shares[t].row] + 3 * static_cast<size_t>(x + static_cast<int>(margin) +
                                                                    shares[t].offset * direction);
        for (size_t c = 0; c < 3; ++c) cell[c] += shares[t].weight * error[c];
      }
    }
    float* done = rows[0];
    std::fill(done, done + 3 * cells, 0.0f);
    for (int r = 0; r + 1 < rowCount; ++r) rows[r] = rows[r + 1];
    rows[rowCount - 1] = done;
  }
}

}  // namespace

TRecentNearest::TRecentNearest(TNearestColorLookup& lookup)
    : lookup_(lookup), slots_(platform::Buffer<uint64_t>(size_t{1} << kBits)) {}

void DiffuseToFittedPalette(const TDIBReader& reader, TDIBWriter& writer,
                            TNearestColorLookup& lookup, const TDitherKernel& kernel) {
  TNoTally none;
  Diffuse(TDIBRows(reader, writer), lookup, kernel, kPictureDamping, none);
}

void DiffuseFrameToFittedPalette(const TFrameToMap& frame, int width, int height,
                                 TNearestColorLookup& lookup, const TDitherKernel& kernel) {
  TNoTally none;
  Diffuse(TFrameRows(frame, width, height), lookup, kernel, kFrameDamping, none);
}

picture::HPALETTE RefitToDiffusion(const TDIBReader& reader, const picture::HPALETTE& palette,
                                   int first, int count, const TDitherKernel& kernel, int step) {
  if (!palette || palette->Entries.empty() || reader.Width() <= 0 || reader.Height() <= 0)
    return palette;
  TWantedTally tally;
  {
    TNearestColorLookup lookup(palette);
    Diffuse(TSampledRows(reader, step), lookup, kernel, kPictureDamping, tally);
  }
  std::vector<picture::TPaletteEntry> entries = palette->Entries;
  const int size = static_cast<int>(std::min<size_t>(entries.size(), 256));
  first = std::clamp(first, 0, size);
  count = std::clamp(count, 0, size - first);
  for (int e = first; e < first + count; ++e) {
    const TWantedTally::Totals& t = tally.entries[static_cast<size_t>(e)];
    if (t.count == 0) continue;
    auto mean = [&](size_t c) {
      // The asked colours are clamped to 0 .. 255, and so is their mean.
      return static_cast<uint8_t>(t.sum[c] / static_cast<double>(t.count) + 0.5);
    };
    picture::TPaletteEntry& entry = entries[static_cast<size_t>(e)];
    entry.Red = mean(0);
    entry.Green = mean(1);
    entry.Blue = mean(2);
  }
  return picture::CreatePalette(std::move(entries));
}

}  // namespace gifengine::color
