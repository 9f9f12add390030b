// Bitmaps for the reduction and import tests, built pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "picture/bitmap.h"

namespace gifengine::testing {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A 24-bit bitmap whose pixel (x, y) is colorAt(x, y).
inline std::unique_ptr<gifengine::picture::TBitmap> Make24(
    int width, int height, const std::function<Rgb(int, int)>& colorAt) {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  bitmap->SetPixelFormat(gifengine::picture::pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->ScanLine(y).data();
    for (int x = 0; x < width; ++x) {
      const Rgb c = colorAt(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return bitmap;
}

// An indexed bitmap (1, 4 or 8 bits) with the given colour table whose pixel
// (x, y) is indexAt(x, y). Row padding is filled with ones, which a reader
// must ignore.
inline std::unique_ptr<gifengine::picture::TBitmap> MakeIndexed(
    gifengine::picture::TPixelFormat format, int width, int height, const std::vector<Rgb>& table,
    const std::function<uint8_t(int, int)>& indexAt) {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  std::vector<gifengine::picture::TRGBQuad> quads;
  for (const Rgb& c : table) quads.push_back({c.b, c.g, c.r, 0});
  bitmap->SetColorTable(quads);
  const int bits = bitmap->BitsPerPixel();
  for (int y = 0; y < height; ++y) {
    std::span<uint8_t> row = bitmap->ScanLine(y);
    std::fill(row.begin(), row.end(), 0xFF);
    for (int x = 0; x < width; ++x) {
      const uint8_t v = indexAt(x, y);
      if (bits == 8) {
        row[static_cast<size_t>(x)] = v;
      } else {
        const int perByte = 8 / bits;
        const int shift = 8 - bits * (x % perByte + 1);
        uint8_t& byte = row[static_cast<size_t>(x / perByte)];
        const auto mask = static_cast<uint8_t>(((1 << bits) - 1) << shift);
        byte = static_cast<uint8_t>((byte & ~mask) | (v << shift));
      }
    }
  }
  return bitmap;
}

// A deterministic photo-like colour: smooth gradients plus a little noise.
inline Rgb PhotoColor(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  h ^= h >> 13;
  const int noise = static_cast<int>(h % 23) - 11;
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return {clamp((x * 3 + noise) % 256), clamp((y * 5 - noise) % 256),
          clamp(((x + y) * 2 + noise * 2) % 256)};
}

// The indices of an 8-bit bitmap, row by row, without padding.
inline std::vector<uint8_t> Indices8(const gifengine::picture::TBitmap& bitmap) {
  std::vector<uint8_t> out;
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::span<const uint8_t> row = bitmap.ScanLine(y);
    out.insert(out.end(), row.begin(), row.begin() + bitmap.Width());
  }
  return out;
}

}  // namespace gifengine::testing
