// Small pictures made by the tests: a 24-bit BMP written byte by byte, and
// the same picture as a GIF made by the engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace gifconv::testing {

// Appends a little-endian field.
inline void Put16(std::string& s, uint32_t v) {
  uint8_t b[2];
  gifengine::platform::Put16(b, v);
  s.append(reinterpret_cast<const char*>(b), sizeof b);
}
inline void Put32(std::string& s, uint32_t v) {
  uint8_t b[4];
  gifengine::platform::Put32(b, v);
  s.append(reinterpret_cast<const char*>(b), sizeof b);
}

// A 24-bit BMP of smooth colours that differ with the seed.
inline std::string Bmp(int width, int height, int seed) {
  const uint32_t rowBytes = (3 * static_cast<uint32_t>(width) + 3) & ~3u;
  const uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);
  std::string s = "BM";
  Put32(s, 54 + pixelBytes);
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(width));
  Put32(s, static_cast<uint32_t>(height));
  Put16(s, 1);
  Put16(s, 24);
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s += static_cast<char>((x * 7 + seed * 31) & 0xFF);
      s += static_cast<char>((y * 5 + seed * 17) & 0xFF);
      s += static_cast<char>(((x + y) * 3 + seed * 53) & 0xFF);
    }
    s.append(rowBytes - 3 * static_cast<uint32_t>(width), '\0');
  }
  return s;
}

// The same picture as a GIF, made by the engine.
inline std::string Gif(int width, int height, int seed) {
  const std::string bmp = Bmp(width, height, seed);
  gifengine::platform::TSpanStream in(
      std::span(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size()));
  gifengine::picture::TBitmap bitmap;
  bitmap.LoadFromStream(in);
  gifengine::gif::TGIFImage document;
  document.CopyFrom(&bitmap);
  gifengine::platform::TMemoryStream out;
  document.SaveToStream(out);
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

}  // namespace gifconv::testing
