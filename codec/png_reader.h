// PNG images, whole files or the images inside icon files, decoded through
// libpng into 8-bit blue, green, red, alpha pixels. Every colour type and bit
// depth is read: palettes and gray levels are expanded, 16-bit samples are cut
// to their high byte, tRNS becomes alpha and Adam7 interlacing is undone.
// Gamma and colour-profile chunks are ignored: the samples are taken as they
// are stored, as every other reader here does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/pixel_memory.h"

namespace gifengine::codec {

struct TPngImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // 4 bytes per pixel, rows top first, no padding
};

// Whether the bytes start with the PNG signature.
bool IsPngSignature(std::span<const uint8_t> bytes);

enum class TPngStatus { Ok, Invalid, TooLarge };

// A PNG image decoded a row at a time, top row first, so that a caller can
// put each row where it is wanted (or only look at it) without a whole
// 32-bit copy of the picture. An interlaced image is the exception: its
// passes each cover the whole picture, so its rows are all decoded at once
// on the first call of NextRow.
class TPngRows {
 public:
  TPngRows();
  ~TPngRows();
  TPngRows(const TPngRows&) = delete;
  TPngRows& operator=(const TPngRows&) = delete;

  // Reads the header. TooLarge when the image claims more pixels than
  // PixelLimit(), Invalid when it is damaged or claims more rows than its
  // compressed data can hold. The data must outlive the reading.
  TPngStatus Open(std::span<const uint8_t> data);
  int Width() const;
  int Height() const;
  // The next row, 4 bytes a pixel (blue, green, red, alpha); valid until
  // the next call. Empty when the data is damaged or cut short, or all rows
  // were read.
  std::span<const uint8_t> NextRow();

  // Whether the image is interlaced.
  bool Interlaced() const;
  // An interlaced image's rows, all of them, once NextRow gave the first:
  // the caller's from then on (to reuse in place), and NextRow gives no
  // more. Width() x 4 bytes a row, no padding.
  platform::PixelBlock TakeRows();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Decodes a whole PNG image into one buffer, with the outcomes of
// TPngRows::Open, and Invalid for damaged or cut rows. libpng's warnings are
// dropped.
TPngStatus ReadPng(std::span<const uint8_t> data, TPngImage& image);

// ReadPng, true when it succeeds.
bool DecodePng(std::span<const uint8_t> data, TPngImage& image);

// Sets, in a 1-bit row (most significant bit first), the bit of every pixel
// of an RGBA row whose alpha is 0: where a PNG is see-through. True when
// any was set.
bool MarkClearPixels(std::span<const uint8_t> rgbaRow, int width, uint8_t* bits);

}  // namespace gifengine::codec
