// Error diffusion for a palette fitted to the picture (the refined fit of the
// optimised palettes): the dither that the leading options give a photo.
//
// Plain error diffusion spreads every error in full, which on a photo turns
// areas that the palette already renders well (texture, edges, noise) into
// grain, and lets large errors run on past edges. Here each pixel's error is
// spread scaled by how flat its neighbourhood maps without dithering: the
// share of its eight neighbours whose nearest entry is its own, times a
// damping (0.95 for a picture, whose palette is refitted to this diffusion
// below; 4/5 for the frames of an animation). Where a gradient falls
// between two entries (banding, the
// one place where dithering is what an eye wants) the error moves as usual;
// where the plain mapping already varies, little or nothing moves.
// Against the full-strength engine on photos (bench/quality_bench.sh) this
// trades up to 1.3 dB of PSNR after a slight blur for 0.02 to 0.08 more SSIM
// and 2 to 5 dB more plain PSNR: the grain that the blur hides but SSIM and
// an eye near the screen see is gone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "color/color_lookup.h"
#include "color/dithering.h"
#include "picture/palette.h"

namespace gifengine::color {

class TDIBReader;
class TDIBWriter;

// The last answers of a nearest-colour lookup, one per slot of a hash of the
// colour: a photo's colours repeat in its grain and from frame to frame, and
// a slot read costs less than the candidates of a crowded cell. The answers
// are the lookup's own, so results do not change.
class TRecentNearest {
 public:
  explicit TRecentNearest(TNearestColorLookup& lookup);
  // As TNearestColorLookup::Nearest.
  uint32_t Nearest(uint8_t red, uint8_t green, uint8_t blue) {
    const uint32_t color =
        static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
    uint64_t& slot = slots_[(color * 0x9E3779B1u) >> (32 - kBits)];
    if (slot >> 32 == color + 1) return static_cast<uint32_t>(slot);
    const uint32_t found = lookup_.Nearest(red, green, blue);
    slot = static_cast<uint64_t>(color + 1) << 32 | found;
    return found;
  }

 private:
  // 64 Ki slots (512 KiB): on the 4000 x 3000 photo of
  // bench/quality_bench.sh, whose dithered colours rarely repeat within
  // 16 Ki slots, the mapping took 5 to 15% less time than with 16 Ki.
  static constexpr int kBits = 16;
  TNearestColorLookup& lookup_;
  // (colour + 1) << 32 | answer; 0 for none.
  std::vector<uint64_t> slots_;
};

// Maps every row of the reader to the writer's 8-bit rows, in serpentine
// order, spreading errors with the kernel's taps. Errors are kept as floats
// (the scaled shares are fractions) in Rows rows of Width + 2 x Margin cells.
// Failing to allocate the work rows raises EOutOfMemory.
void DiffuseToFittedPalette(const TDIBReader& reader, TDIBWriter& writer,
                            TNearestColorLookup& lookup, const TDitherKernel& kernel);

// The palette refitted to its own diffusion: every step-th pixel of every
// step-th row of the reader, as a picture of their own, are diffused as
// above, and each of entries first .. first + count - 1 moves to the mean
// of the colours asked of it there (each pixel plus the error that reached
// it); the other entries, and any entry asked for nothing, stay. A palette
// fitted to the source puts an entry at the mean of the pixels nearest to
// it, but once dithered an entry stands for the pixels with their carried
// error, which reach past the source's colours at the ends of every
// gradient: fitted to those, the mixes of entries come closer to the
// source after a blur (0.15 to 0.45 dB on the photos of
// bench/quality_bench.sh) with the same SSIM. One pass over a ninth of the
// picture (step 3) gives most of it: all of it, more passes, or a quarter
// of the rows added less than 0.1 dB for two to nine times the time.
picture::HPALETTE RefitToDiffusion(const TDIBReader& reader, const picture::HPALETTE& palette,
                                   int first, int count, const TDitherKernel& kernel, int step);

// One frame of an animation in memory: width x height 24-bit pixels (blue,
// green, red; rows top first, no padding) mapped to as many indices. With
// the frame before it (its pixels and the indices it was given; both empty
// for the first frame), every pixel equal to the one before keeps its index
// and takes no error in or out, so that areas that do not change stay the
// same bytes from frame to frame.
struct TFrameToMap {
  std::span<const uint8_t> pixels;
  std::span<uint8_t> indices;
  std::span<const uint8_t> previousPixels;
  std::span<const uint8_t> previousIndices;
};

// The diffusion above, of one such frame. The spans must hold the frame.
void DiffuseFrameToFittedPalette(const TFrameToMap& frame, int width, int height,
                                 TNearestColorLookup& lookup, const TDitherKernel& kernel);

}  // namespace gifengine::color
