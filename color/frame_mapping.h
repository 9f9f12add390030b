// The frames of an animation mapped to one palette shared by all of them.
// The lookup is built once for the whole sequence, and a pixel equal to the
// one at its place in the frame before keeps that frame's index without a
// lookup: in a still area the indices stay the same bytes, which the
// animation writer then leaves out, and the work is only where the picture
// moves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

  // dkNearest with a palette in the luma-weighted space (see below) and
  // frames given in RGB: each colour is turned into that space and looked
  // up only when its answer is not kept (see NearestFromRGB), instead of
  // every pixel. The indices are those of mapping the converted frame.
  //
  // alternateDistance: MapWithAlternates gives each pixel, beside its
  // nearest entry, an alternate: the entry nearest to the pixel with its
  // luma moved one step away from that nearest entry, when it lies within
  // this squared distance of the pixel; else the nearest again. 0: no
  // alternates.
  struct TFromRGB {
    int alternateDistance = 0;
  };
  TFrameMapper(const picture::HPALETTE& palette, TFromRGB fromRGB);

  // Map (TFromRGB only), and in `alternates` (width x height) each pixel's
  // alternate entry; a still pixel's alternate is its index.
  void MapWithAlternates(const TFrameToMap& frame, std::span<uint8_t> alternates, int width,
                         int height);

  // Maps the frame (see TFrameToMap; the spans must hold width x height
  // pixels and indices).
  void Map(const TFrameToMap& frame, int width, int height);

 private:
  // The nearest entry of an RGB pixel (blue, green, red) and its alternate,
  // alternate << 8 | index.
  // Inline: most pixels are among the answers kept.
  uint32_t NearestFromRGB(const uint8_t* pixel) {
    const uint32_t color =
        static_cast<uint32_t>(pixel[2]) << 16 | static_cast<uint32_t>(pixel[1]) << 8 | pixel[0];
    // An odd multiplier is a one-to-one map of the 24-bit colours: its top
    // bits pick the slot, and the bits below them tell the colours of one
    // slot apart.
    const uint32_t mixed = (color * kMix) & 0xFFFFFF;
    uint32_t& slot = fromRGB_[mixed >> kTagBits];
    if (slot >> 16 == (mixed & kTagMask) + 1) [[likely]]
      return slot & 0xFFFF;
    return NewFromRGB(pixel, slot, mixed & kTagMask);
  }
  // A colour not among them: looked up and kept in `slot`.
  [[gnu::noinline]] uint32_t NewFromRGB(const uint8_t* pixel, uint32_t& slot, uint32_t tag);
  // 2^18 slots of 4 bytes: a photo's frames have tens of thousands of
  // colours each, and a moving window brings back those of the frame
  // before, so the slots hold all of them rather than the last few.
  static constexpr int kFromRGBBits = 18;
  static constexpr int kTagBits = 24 - kFromRGBBits;
  static constexpr uint32_t kTagMask = (1u << kTagBits) - 1;
  static constexpr uint32_t kMix = 0x9E3779B1u;
  void MapFromRGB(const TFrameToMap& frame, uint8_t* alternates, size_t count);

  TNearestColorLookup lookup_;
  TRecentNearest recent_;  // answers of lookup_ across frames
  const TDitherKernel* kernel_;
  // With TFromRGB: (tag + 1) << 16 | alternate << 8 | index by a hash of
  // the RGB colour, 0 for none.
  std::vector<uint32_t> fromRGB_;
  int alternateDistance_ = 0;
};

// A colour space where the squared distance weighs brightness above hue:
// luma (Y) in the red byte, the two colour differences (Cb, Cr) scaled by
// kChromaScale around 128 in the green and blue bytes. A palette fitted and
// looked up there spends its entries on the brightness steps an eye (and
// SSIM) picks out, fewer on shades of hue it hardly tells apart.
inline constexpr double kChromaScale = 0.7;

// Turns 24-bit pixels (blue, green, red) into that space in place.
void ToLumaWeighted(std::span<uint8_t> pixels);

// The palette's entries, given in that space, back in RGB.
picture::HPALETTE FromLumaWeighted(const picture::HPALETTE& palette);

}  // namespace gifengine::color
