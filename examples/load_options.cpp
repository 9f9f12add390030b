// Loads a GIF under limits of its own, leaving the process-wide defaults to
// every other document: a server might cap what one upload may cost.
//   load_options file.gif max-pixels max-frames
#include <gifengine/gifengine.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: load_options file.gif max-pixels max-frames\n");
    return 2;
  }
  gifengine::LoadOptions options;
  options.max_document_pixels = std::atoll(argv[2]);
  options.max_frames = std::atoll(argv[3]);
  const gifengine::LoadOptions defaults = gifengine::DefaultLoadOptions();
  std::printf("defaults: %lld pixels per picture, %lld per document\n",
              static_cast<long long>(*defaults.max_picture_pixels),
              static_cast<long long>(*defaults.max_document_pixels));
  try {
    const gifengine::Document document = gifengine::Document::Load(argv[1], options);
    std::printf("loaded %zu frames within the limits\n", document.FrameCount());
  } catch (const gifengine::Error& e) {
    // For instance "GIFException: Image has too many frames".
    std::printf("refused: %s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
