// The document's colour reduction settings.
#pragma once

#include <cstdint>

namespace gifengine {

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

}  // namespace gifengine
