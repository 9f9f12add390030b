// Renders a Windows metafile to a PNG file, to look at what the player
// draws: render_wmf input.wmf output.png [longest-side]
// The picture is drawn over white at its own size, or scaled so that its
// longer side has the given number of pixels.
#include <cstdio>
#include <cstdlib>

#include "platform/exceptions.h"
#include "tests/tools/metafile_surface.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: %s input.wmf output.png [longest-side]\n", argv[0]);
    return 2;
  }
  try {
    gifengine::wmf::TMetafile metafile;
    metafile.LoadFromNamedFile(argv[1]);
    int width = metafile.Width(), height = metafile.Height();
    std::printf("%s: %d x %d\n", argv[1], width, height);
    if (metafile.IsEmpty()) return 1;
    if (argc > 3) tools::FitSize(width, height, std::atof(argv[3]));
    const tools::TSurfacePtr surface = tools::RenderMetafile(metafile, width, height);
    if (cairo_surface_write_to_png(surface.get(), argv[2]) != CAIRO_STATUS_SUCCESS) {
      std::printf("cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const gifengine::platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
