// Converts a BMP, JPEG, icon or metafile to GIF with a chosen palette method
// and dither kind (the kind of picture is told by its first bytes).
//   convert_picture in.bmp out.gif [colours [floyd]]
#include <gifengine/gifengine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: convert_picture in.bmp out.gif [colours [floyd]]\n");
    return 2;
  }
  gifengine::ImportOptions options;
  if (argc > 3) {
    options.palette = gifengine::PaletteMethod::Optimized;
    options.colors = std::atoi(argv[3]);
  }
  if (argc > 4 && std::strcmp(argv[4], "floyd") == 0)
    options.dither = gifengine::Dither::FloydSteinberg;
  try {
    const gifengine::Document document = gifengine::Document::Import(argv[1], options);
    document.Save(argv[2]);
    std::printf("%s ==> %s (%d x %d)\n", argv[1], argv[2], document.ScreenWidth(),
                document.ScreenHeight());
  } catch (const gifengine::Error& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
