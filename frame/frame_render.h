// Helpers of a frame's rendering and drawing. The rendering itself is made of
// TGIFSubImage members (Rendering, RenderPlain, RenderDithered, EnsureMask,
// DrawFrame, ...), declared in frame/gif_frame.h and defined in
// frame/frame_render.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/color_reduction.h"  // kLargeBitmapPixels: frames size their bitmaps alike
#include "picture/bitmap.h"
#include "picture/canvas.h"

namespace gifengine::frame {

// Bytes of one row of a transparency mask: one bit per pixel, the leftmost
// pixel in bit 7, rows padded to 16 bits.
constexpr size_t MaskRowBytes(int width) {
  return width <= 0 ? 0 : static_cast<size_t>((width + 15) / 16) * 2;
}

// number x numerator / denominator in 64 bits, rounded to nearest with
// halves away from zero. A zero denominator, or a result outside 32 bits,
// gives -1.
int MulDivRound(int number, int numerator, int denominator);

// Draws the source rectangle (sx, sy, sw, sh) stretched into the destination
// rectangle (x, y, w, h) except where the mask, read from (mx, my) on, holds
// a 1 bit: the destination keeps those pixels. Reports success.
bool MaskedStretchBlit(picture::TCanvas& destination, int x, int y, int w, int h,
                       const picture::TBitmap& source, int sx, int sy, int sw, int sh,
                       const picture::TBitmap& mask, int mx, int my);

}  // namespace gifengine::frame
