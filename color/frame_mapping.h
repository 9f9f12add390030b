// The frames of an animation mapped to one palette shared by all of them.
// The lookup is built once for the whole sequence, and a pixel equal to the
// one at its place in the frame before keeps that frame's index without a
// lookup: in a still area the indices stay the same bytes, which the
// animation writer then leaves out, and the work is only where the picture
// moves.
#pragma once

#include "color/color_lookup.h"
#include "color/fitted_diffusion.h"
#include "color/settings.h"
#include "picture/palette.h"

namespace gifengine::color {

class TFrameMapper {
 public:
  // dkNearest maps each pixel to its truly nearest entry; the other kinds
  // diffuse with the fitted palettes' diffusion (color/fitted_diffusion.h).
  TFrameMapper(const picture::HPALETTE& palette, TDiffusionKind kind);

  // Maps the frame (see TFrameToMap; the spans must hold width x height
  // pixels and indices).
  void Map(const TFrameToMap& frame, int width, int height);

 private:
  TNearestColorLookup lookup_;
  const TDitherKernel* kernel_;
};

}  // namespace gifengine::color
