// What the metafile tools share: a metafile played by our player into a
// Cairo image surface, for writing as PNG or composing into a sheet.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "wmf/metafile.h"

namespace tools {

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;

// The size a picture of width x height takes when its longer side is
// scaled to side pixels (side <= 0: its own size).
inline void FitSize(int& width, int& height, double side) {
  if (side <= 0) return;
  const double scale = side / std::max(width, height);
  width = std::max(1, static_cast<int>(width * scale + 0.5));
  height = std::max(1, static_cast<int>(height * scale + 0.5));
}

// The metafile drawn over white into a width x height surface.
inline TSurfacePtr RenderMetafile(const gifengine::wmf::TMetafile& metafile, int width,
                                  int height) {
  gifengine::picture::TBitmap bitmap;
  bitmap.SetPixelFormat(gifengine::picture::pf24bit);
  bitmap.SetSize(width, height);
  metafile.Draw(bitmap.Canvas(), {0, 0, width, height});

  TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_flush(surface.get());
  uint8_t* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const gifengine::picture::TColor c = bitmap.PixelColor(x, y);
      out[x] = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace tools
