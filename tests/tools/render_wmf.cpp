// Renders a Windows metafile to a PNG file, to look at what the player
// draws: render_wmf input.wmf output.png [longest-side]
// The picture is drawn over white at its own size, or scaled so that its
// longer side has the given number of pixels.
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "codec/bitmap.h"
#include "codec/canvas.h"
#include "codec/metafile.h"
#include "platform/exceptions.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: %s input.wmf output.png [longest-side]\n", argv[0]);
    return 2;
  }
  try {
    platform::TMetafile metafile;
    metafile.LoadFromNamedFile(argv[1]);
    int width = metafile.Width(), height = metafile.Height();
    std::printf("%s: %d x %d\n", argv[1], width, height);
    if (metafile.IsEmpty()) return 1;
    if (argc > 3) {
      const double side = std::atof(argv[3]);
      const double scale = side / std::max(width, height);
      width = std::max(1, static_cast<int>(width * scale + 0.5));
      height = std::max(1, static_cast<int>(height * scale + 0.5));
    }
    platform::TBitmap bitmap;
    bitmap.SetPixelFormat(platform::pf24bit);
    bitmap.SetSize(width, height);
    metafile.Draw(bitmap.Canvas(), {0, 0, width, height});

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
    uint8_t* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < width; ++x) {
        const platform::TColor c = bitmap.PixelColor(x, y);
        out[x] = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
      }
    }
    cairo_surface_mark_dirty(surface.get());
    if (cairo_surface_write_to_png(surface.get(), argv[2]) != CAIRO_STATUS_SUCCESS) {
      std::printf("cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
