// PNG images as found inside icon files, decoded through libpng into
// 8-bit blue, green, red, alpha pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gifengine::codec {

struct TPngImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // 4 bytes per pixel, rows top first, no padding
};

// Whether the bytes start with the PNG signature.
bool IsPngSignature(std::span<const uint8_t> bytes);

// Decodes a whole PNG image. Returns false when the data is damaged or cut
// short, or claims more pixels than PixelLimit() or than its compressed
// data can hold. libpng's warnings are dropped.
bool DecodePng(std::span<const uint8_t> data, TPngImage& image);

}  // namespace gifengine::codec
