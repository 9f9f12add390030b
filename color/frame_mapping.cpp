#include "color/frame_mapping.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gifengine::color {

TFrameMapper::TFrameMapper(const picture::HPALETTE& palette, TDiffusionKind kind)
    : lookup_(palette), kernel_(kind == dkNearest ? nullptr : FindDitherKernel(kind)) {}

void TFrameMapper::Map(const TFrameToMap& frame, int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (kernel_ != nullptr) {
    DiffuseFrameToFittedPalette(frame, width, height, lookup_, *kernel_);
    return;
  }
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const uint8_t* in = frame.pixels.data();
  uint8_t* out = frame.indices.data();
  if (frame.previousPixels.empty()) {
    for (size_t p = 0; p < count; ++p, in += 3)
      out[p] = static_cast<uint8_t>(lookup_.Nearest(in[2], in[1], in[0]) >> 24);
    return;
  }
  const uint8_t* before = frame.previousPixels.data();
  const uint8_t* shown = frame.previousIndices.data();
  for (size_t p = 0; p < count; ++p, in += 3, before += 3) {
    out[p] = std::equal(in, in + 3, before)
                 ? shown[p]
                 : static_cast<uint8_t>(lookup_.Nearest(in[2], in[1], in[0]) >> 24);
  }
}

}  // namespace gifengine::color
