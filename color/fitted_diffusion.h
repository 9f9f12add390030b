// Error diffusion for a palette fitted to the picture (the refined fit of the
// optimised palettes): the dither that the leading options give a photo.
//
// Plain error diffusion spreads every error in full, which on a photo turns
// areas that the palette already renders well (texture, edges, noise) into
// grain, and lets large errors run on past edges. Here each pixel's error is
// spread scaled by how flat its neighbourhood maps without dithering: the
// share of its eight neighbours whose nearest entry is its own, times a
// damping of 4/5. Where a gradient falls between two entries (banding, the
// one place where dithering is what an eye wants) the error moves as usual;
// where the plain mapping already varies, little or nothing moves.
// Against the full-strength engine on photos (bench/quality_bench.sh) this
// trades up to 1.3 dB of PSNR after a slight blur for 0.02 to 0.08 more SSIM
// and 2 to 5 dB more plain PSNR: the grain that the blur hides but SSIM and
// an eye near the screen see is gone.
#pragma once

#include "color/dithering.h"

namespace gifengine::color {

class TDIBReader;
class TDIBWriter;
class TNearestColorLookup;

// Maps every row of the reader to the writer's 8-bit rows, in serpentine
// order, spreading errors with the kernel's taps. Errors are kept as floats
// (the scaled shares are fractions) in Rows rows of Width + 2 x Margin cells.
// Failing to allocate the work rows raises EOutOfMemory.
void DiffuseToFittedPalette(const TDIBReader& reader, TDIBWriter& writer,
                            TNearestColorLookup& lookup, const TDitherKernel& kernel);

}  // namespace gifengine::color
