// PNG images, whole files or the images inside icon files, decoded through
// libpng into 8-bit blue, green, red, alpha pixels. Every colour type and bit
// depth is read: palettes and gray levels are expanded, 16-bit samples are cut
// to their high byte, tRNS becomes alpha and Adam7 interlacing is undone.
// Gamma and colour-profile chunks are ignored: the samples are taken as they
// are stored, as every other reader here does.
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

enum class TPngStatus { Ok, Invalid, TooLarge };

// Decodes a whole PNG image: TooLarge when it claims more pixels than
// PixelLimit(), Invalid when it is damaged, cut short or claims more rows than
// its compressed data can hold. libpng's warnings are dropped.
TPngStatus ReadPng(std::span<const uint8_t> data, TPngImage& image);

// ReadPng for the icons: true when it succeeds. Returns false when the data is damaged or cut
bool DecodePng(std::span<const uint8_t> data, TPngImage& image);

}  // namespace gifengine::codec
