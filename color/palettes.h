// Palette builders of the colour reduction. Each returns a new palette handle
// that belongs to the caller.
#pragma once

#include "picture/bitmap.h"
#include "picture/palette.h"

namespace gifengine::color {

class TDIBReader;

// 216 entries: entry 36 i + 6 j + k is (51 i, 51 j, 51 k), i red, j green,
// k blue, each 0 to 5.
picture::HPALETTE MakeCubePalette();
// 256 entries: entry i is (i, i, i).
picture::HPALETTE MakeGrayPalette();
// (0, 0, 0), (255, 255, 255).
picture::HPALETTE MakeBlackWhitePalette();
// (0, 0, 0), (128, 128, 128), (192, 192, 192), (255, 255, 255).
picture::HPALETTE MakeFourGrayPalette();
// The platform's stock 20-colour default palette (shared: dropping the
// handle leaves it intact).
picture::HPALETTE MakeSystemPalette20();
// The platform's halftone palette for the screen.
picture::HPALETTE MakeHalftonePalette();
// A new palette with the same entries; none for none.
picture::HPALETTE CopyPalette(const picture::HPALETTE& palette);

// An octree palette of the reader's 24-bit pixels. colors is kept within 1
// to 256 and colorBits within 1 to 8. Without system colours the palette has
// `colors` entries, the quantizer's colours in its order. With them it has
// 256: the default palette's first ten colours, 236 quantizer colours, and
// its last ten. Entries the quantizer leaves unfilled (a picture with fewer
// colours than asked for) are black.
picture::HPALETTE MakeOptimizedPalette(const TDIBReader& reader, int colors, int colorBits,
                                       bool withSystemColors);
// The same for a bitmap, which is converted to 24 bits per pixel in place.
picture::HPALETTE MakeOptimizedPaletteFromBitmap(picture::TBitmap& bitmap, int colors,
                                                 int colorBits, bool withSystemColors);

}  // namespace gifengine::color
