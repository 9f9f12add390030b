// Colour reduction: turns a bitmap of any pixel format into a new 8-bit
// bitmap whose colour table is a palette of at most 256 colours, chosen by one
// of the palette methods, with one of the dither modes.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "color/settings.h"
#include "picture/bitmap.h"
#include "picture/palette.h"

namespace gifengine::color {

// Pictures of more pixels than this are switched to 1 bit per pixel before
// their final format is set, so that no large intermediate is ever made at
// the screen's depth.
inline constexpr int64_t kLargeBitmapPixels = 500000;

// A palette method offered by name (on the command line).
struct TNamedPalette {
  std::string_view Name;
  TPaletteChoice Choice;
};

// The named palette methods, in the order they are listed, the default (the
// 216-colour cube) first. The reduction's own table of methods gives them.
std::span<const TNamedPalette> NamedPaletteMethods();

// Reduces the source to the palette of `choice`, mapping its pixels with the
// engine of `kind`, and returns the new bitmap (the caller owns it).
//
// pcNone returns a 24-bit copy and leaves the source alone. Every other
// choice first converts the source to 24 bits per pixel in place. The result
// is an 8-bit bitmap with all 256 colour-table entries: the palette's colours,
// then black. `reductionBits` (kept within 0..8) sets the colour count of
// pcOptimized (2 to that power); `givenPalette` is the palette of
// pcGivenPalette. `fit` says how the two optimised palettes are fitted
// (gif/settings.h); other choices ignore it.
//
// An unknown choice or kind, or a palette without colours, gives an empty
// bitmap (no rows) rather than an error. Errors of the row access pass on,
// among them "Invalid image dimensions" for an empty source.
std::unique_ptr<picture::TBitmap> ReduceToPalette(picture::TBitmap& source, TPaletteChoice choice,
                                                  TDiffusionKind kind, int reductionBits,
                                                  const picture::HPALETTE& givenPalette = nullptr,
                                                  TColorFit fit = cfOctree);

// The same result, but the source is left as it is: its rows are turned into
// 24-bit rows one at a time as the reduction reads them, so a deep picture
// is never held twice. For a source nobody sees afterwards (the import's own
// copy of a picture), where the conversion in place would only cost memory.
//
// With `useUpSource` the source is used up: its rows are given back to the
// system as they are mapped (they read as 0 afterwards), so that a deep
// picture and its reduction are never held whole together either.
std::unique_ptr<picture::TBitmap> ReduceRowsToPalette(
    picture::TBitmap& source, TPaletteChoice choice, TDiffusionKind kind, int reductionBits,
    const picture::HPALETTE& givenPalette = nullptr, TColorFit fit = cfOctree,
    bool useUpSource = false);

}  // namespace gifengine::color
