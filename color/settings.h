// The document's colour reduction settings.
#pragma once

#include <cstdint>

namespace gifengine::color {

enum TPaletteChoice : uint8_t {
  pcNone = 0,
  pcSystem20 = 1,
  pcHalftone = 2,
  pcSystemGray4 = 3,
  pcBlackWhite = 4,
  pcGray256 = 5,
  pcCube216 = 6,
  pcOptimizedSystem = 7,
  pcOptimized = 8,
  pcGivenPalette = 9,
};

enum TDiffusionKind : uint8_t {
  dkNearest = 0,
  dkFloydSteinberg = 1,
  dkStucki = 2,
  dkSierra = 3,
  dkJarvisJudiceNinke = 4,
  dkStevensonArce = 5,
  dkBurkes = 6,
};

// How the optimised palettes (pcOptimized, pcOptimizedSystem) are fitted to
// a picture. cfOctree is the octree's palette with the cached nearest-colour
// lookup, the engine's fixed behaviour. cfRefined moves the octree's colours
// to the centroids of the pixels nearest to them (a few k-means rounds) and
// maps every pixel to its truly nearest entry: a closer picture, at the cost
// of a second pass over the pixels.
enum TColorFit : uint8_t {
  cfOctree = 0,
  cfRefined = 1,
};

}  // namespace gifengine::color
