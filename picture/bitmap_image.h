// The pixel store behind TBitmap, shared between copies of a bitmap until one
// of them writes. Internal to the platform's bitmap, canvas and BMP code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "picture/bitmap.h"
#include "platform/pixel_memory.h"

namespace gifengine::picture {

struct TBitmapImage {
  int Width = 0;
  int Height = 0;
  TPixelLayout Layout;
  bool BottomUp = true;  // as a DIB: the last image row first in memory
  size_t Stride = 0;     // DIBRowBytes(Width, Layout.BitCount)
  // Stride x Height bytes; none while a side is 0. Shared with a GIF frame
  // whose index rows are these rows (see MutableImage).
  std::shared_ptr<uint8_t[]> Bits;
  // Rows were handed out for writing: a copy must not share these pixels,
  // since writes through those rows would show in the copy.
  bool Exposed = false;

  bool HasPixels() const { return Bits != nullptr; }
  size_t RowOffset(int y) const {
    return Stride * static_cast<size_t>(BottomUp ? Height - 1 - y : y);
  }
  uint8_t* Row(int y) { return Bits.get() + RowOffset(y); }
  const uint8_t* Row(int y) const { return Bits.get() + RowOffset(y); }
};

// Raises EInvalidGraphicOperation "Image exceeds maximum size" for negative
// sides or more than kMaxBitmapPixels pixels.
void CheckBitmapSize(int64_t width, int64_t height);

// Allocates a pixel block, all 0; failure raises EOutOfMemory.
platform::PixelBlock AllocatePixelBlock(size_t bytes);

// A new image of the given size and layout (pixels allocated, all 0).
std::shared_ptr<TBitmapImage> MakeImage(int width, int height, const TPixelLayout& layout);

}  // namespace gifengine::picture
