/*
 * Maps frames to palette indices by nearest entry, by error diffusion, or by nearest entry in the
 * luma-weighted space while the frame itself stays in RGB. The constructor settles which: a kernel
 * sends Map to the diffusion, a filled fromRGB_ table sends it to MapFromRGB, and with neither
 * each changed pixel goes through recent_. Mapping also writes the kept answers, so one mapper
 * must not serve two threads at once. The conversions at the end take pixels into the weighted
 * space and palettes back out of it.
 */
#include "color/frame_mapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace gifengine::color {

namespace {

uint8_t Nearest(TRecentNearest& recent, const uint8_t* pixel) {  // blue, green, red
  return static_cast<uint8_t>(recent.Nearest(pixel[2], pixel[1], pixel[0]) >> 24);
}

}  // namespace

TFrameMapper::TFrameMapper(const picture::HPALETTE& palette, TDiffusionKind kind)
    : lookup_(palette),
      recent_(lookup_),
      kernel_(kind == dkNearest ? nullptr : FindDitherKernel(kind)) {}

// The table's size doubles as the mode flag: Map and MapWithAlternates test fromRGB_.empty().
TFrameMapper::TFrameMapper(const picture::HPALETTE& palette, TFromRGB fromRGB)
    : lookup_(palette),
      recent_(lookup_),
      kernel_(nullptr),
      fromRGB_(size_t{1} << kFromRGBBits, 0),
      alternateDistance_(fromRGB.alternateDistance) {}

uint32_t TFrameMapper::NewFromRGB(const uint8_t* pixel, uint32_t& slot, uint32_t tag) {
  // Converted in a copy, because the frame's pixels are read-only and the next frame is compared
  // with them as RGB.
  std::array<uint8_t, 3> weighted{pixel[0], pixel[1], pixel[2]};
  ToLumaWeighted(weighted);
  const uint8_t luma = weighted[2];
  const uint32_t found = lookup_.Nearest(luma, weighted[1], weighted[0]);
  const uint32_t index = found >> 24;
  uint32_t alternate = index;
  if (alternateDistance_ > 0) {
    // One step of luma on the far side of the nearest entry.
    const int entryLuma = static_cast<int>((found >> 16) & 0xFF);
    // With luma 100 and entries of equal hue at 97 and 104, 97 is nearest; the step asks for 101,
    // where 104 wins by 3 to 4.
    const int step = entryLuma <= luma ? 1 : -1;
    const int shifted = std::clamp(luma + step, 0, 255);
    const uint32_t other = lookup_.Nearest(static_cast<uint8_t>(shifted), weighted[1], weighted[0]);
    // Measured from the pixel's own luma, not the shifted one: in that example 4 squared, so 104
    // is taken only if alternateDistance_ is at least 16.
    const int d0 = static_cast<int>((other >> 16) & 0xFF) - luma;
    const int d1 = static_cast<int>((other >> 8) & 0xFF) - weighted[1];
    const int d2 = static_cast<int>(other & 0xFF) - weighted[0];
    if (d0 * d0 + d1 * d1 + d2 * d2 <= alternateDistance_) alternate = other >> 24;
  }
  const uint32_t answer = alternate << 8 | index;
  // The tag is stored plus one so that a zero slot matches no colour: tag 5, alternate 7 and index
  // 3 give 0x00060703.
  slot = (tag + 1) << 16 | answer;
  return answer;
}

void TFrameMapper::MapFromRGB(const TFrameToMap& frame, uint8_t* alternates, size_t count) {
  const uint8_t* in = frame.pixels.data();
  uint8_t* out = frame.indices.data();
  const uint8_t* before = frame.previousPixels.empty() ? nullptr : frame.previousPixels.data();
  const uint8_t* shown = frame.previousIndices.data();
  for (size_t p = 0; p < count; ++p, in += 3) {
    if (before != nullptr && std::equal(in, in + 3, before + 3 * p)) {
      out[p] = shown[p];
      if (alternates != nullptr) alternates[p] = shown[p];
      continue;
    }
    const uint32_t answer = NearestFromRGB(in);
    out[p] = static_cast<uint8_t>(answer);
    if (alternates != nullptr) alternates[p] = static_cast<uint8_t>(answer >> 8);
  }
}

void TFrameMapper::MapWithAlternates(const TFrameToMap& frame, std::span<uint8_t> alternates,
                                     int width, int height) {
  if (fromRGB_.empty()) throw std::logic_error("MapWithAlternates: not a mapper of RGB frames");
  if (width <= 0 || height <= 0) return;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (alternates.size() < count)
    throw std::invalid_argument("MapWithAlternates: too few alternates");
  MapFromRGB(frame, alternates.data(), count);
}

void TFrameMapper::Map(const TFrameToMap& frame, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // The diffusion is handed lookup_ itself, so recent_ plays no part here.
  if (kernel_ != nullptr) {
    DiffuseFrameToFittedPalette(frame, width, height, lookup_, *kernel_);
    return;
  }
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const uint8_t* in = frame.pixels.data();
  uint8_t* out = frame.indices.data();
  if (!fromRGB_.empty()) {
    MapFromRGB(frame, nullptr, count);
    return;
  }
  if (frame.previousPixels.empty()) {
    for (size_t p = 0; p < count; ++p, in += 3) out[p] = Nearest(recent_, in);
    return;
  }
  const uint8_t* before = frame.previousPixels.data();
  const uint8_t* shown = frame.previousIndices.data();
  for (size_t p = 0; p < count; ++p, in += 3, before += 3) {
    out[p] = std::equal(in, in + 3, before) ? shown[p] : Nearest(recent_, in);
  }
}

namespace {

// One term per channel value, in 1/65536ths: a pixel's three coordinates
// are three sums of table entries.
struct TWeightTables {
  std::array<std::array<std::array<int32_t, 256>, 3>, 3> term{};  // [out][in: r, g, b]
  TWeightTables() {
    const double s = kChromaScale;
    const double rows[3][3] = {{0.299, 0.587, 0.114},
                               {-0.168736 * s, -0.331264 * s, 0.5 * s},
                               {0.5 * s, -0.418688 * s, -0.081312 * s}};
    for (size_t o = 0; o < 3; ++o)
      for (size_t i = 0; i < 3; ++i)
        for (int v = 0; v < 256; ++v)
          term[o][i][static_cast<size_t>(v)] =
              static_cast<int32_t>(std::lround(rows[o][i] * v * 65536.0));
  }
};

uint8_t Byte(int32_t fixed, int offset) {
  // The division cuts towards zero, so adding a half rounds properly only when the sum is not
  // negative.
  return static_cast<uint8_t>(std::clamp((fixed + 32768) / 65536 + offset, 0, 255));
}

}  // namespace

void ToLumaWeighted(std::span<uint8_t> pixels) {
  static const TWeightTables tables;
  const auto& t = tables.term;
  for (size_t p = 0; p + 3 <= pixels.size(); p += 3) {
    // All three channels are read before any is written, since the result replaces them in place.
    const uint8_t b = pixels[p], g = pixels[p + 1], r = pixels[p + 2];
    // Luma is never negative; the differences sit around 128.
    pixels[p + 2] = Byte(t[0][0][r] + t[0][1][g] + t[0][2][b], 0);
    // 1 << 23 is 128 in 1/65536ths, added before the division to keep the sum positive: a
    // difference of -10.75 gives 117, where adding 128 afterwards would give 118.
    pixels[p + 1] = Byte(t[1][0][r] + t[1][1][g] + t[1][2][b] + (1 << 23), 0);
    pixels[p] = Byte(t[2][0][r] + t[2][1][g] + t[2][2][b] + (1 << 23), 0);
  }
}

// Inverts ToLumaWeighted up to rounding: pure red is stored as (76, 98, 217) and comes back as
// (254, 0, 0). The clamp is needed because a fitted mean can lie outside RGB.
picture::HPALETTE FromLumaWeighted(const picture::HPALETTE& palette) {
  std::vector<picture::TPaletteEntry> entries = palette->Entries;
  for (picture::TPaletteEntry& e : entries) {
    const double y = e.Red;
    const double cb = (e.Green - 128.0) / kChromaScale, cr = (e.Blue - 128.0) / kChromaScale;
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    e.Red = byte(y + 1.402 * cr);
    e.Green = byte(y - 0.344136 * cb - 0.714136 * cr);
    e.Blue = byte(y + 1.772 * cb);
  }
  return picture::CreatePalette(std::move(entries));
}

}  // namespace gifengine::color
