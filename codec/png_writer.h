// The PNG compressor: a bitmap or an RGBA picture becomes a PNG stream in
// memory, as small as a strong deflate level and a choice of filters make it
// without changing a pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gifengine::picture {
class TBitmap;
}

namespace gifengine::codec {

// An indexed bitmap (1, 4 or 8 bits) keeps its colour table and indices: the
// table is cut after the highest index used and the bit depth is the least
// that holds it. `transparentIndex` (0 to 255; -1 for none) gets alpha 0 in a
// tRNS chunk when the picture uses it. A bitmap of more bits per pixel is
// written indexed when it shows at most 256 colours, as RGB otherwise. An
// empty bitmap gives no bytes.
std::vector<uint8_t> CompressBitmapToPng(const picture::TBitmap& bitmap, int transparentIndex = -1);

// Pixels of 4 bytes red, green, blue, alpha, rows top first without padding:
// indexed (with tRNS) when they hold at most 256 distinct values, else RGB or
// RGBA. Every pixel of alpha 0 is written as the same transparent black, so
// the colour under a clear pixel takes no palette entry of its own.
std::vector<uint8_t> CompressRgbaToPng(int width, int height, std::span<const uint8_t> rgba);

}  // namespace gifengine::codec
