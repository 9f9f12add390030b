// Fitting a palette to a picture: a variance-based median cut of the
// picture's colours chooses the starting colours, then rounds of k-means move
// each entry to the mean of the colours nearest to it. This is the refined
// fit of the optimised palettes (cfRefined): the octree folds its deepest,
// newest nodes first whatever their pixel counts, so large areas of similar
// colour (sky, skin) often share one entry while rare colours keep theirs.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "picture/palette.h"

namespace gifengine::color {

class TDIBReader;

// A copy of `base` whose entries first .. first + count - 1 are fitted to
// the reader's 24-bit pixels. The other entries stay as they are and still
// take the pixels nearest to them in the k-means rounds, so fixed system
// colours keep their share. Distances are squared distances in RGB. The
// picture's colours are counted once into a histogram of 6 bits per channel
// that keeps the exact channel sums of each cell; a picture with fewer
// occupied cells than `count` leaves the surplus entries black. At most
// `rounds` k-means rounds run; they stop early once no cell changes entry.
// With `weighFlatAreas`, a pixel in a flat stretch of its row (its left and
// right neighbours within a few values of it) counts five times: errors
// show most there, and the palette spends more of its entries on them.
picture::HPALETTE FitPalette(const TDIBReader& reader, const picture::HPALETTE& base, int first,
                             int count, int rounds, bool weighFlatAreas = false);

// The same fit to the pixels of several pictures of one size, counted into
// one histogram: a palette shared by the frames of an animation. Each frame
// is width x height 24-bit pixels (blue, green, red), rows top first, with
// no padding; a shorter span is left out. Every `rowStep`-th row of each
// frame is counted (a sample of long sequences), starting at a row that
// moves on by one from frame to frame. `cellBits` are the bits of the
// first (red), second and third channel a histogram cell keeps, 18 in all:
// a space whose first channel matters most keeps more of it.
picture::HPALETTE FitPaletteToFrames(std::span<const std::span<const uint8_t>> frames, int width,
                                     int height, int rowStep, const picture::HPALETTE& base,
                                     int first, int count, int rounds,
                                     std::array<int, 3> cellBits = {6, 6, 6});

}  // namespace gifengine::color
