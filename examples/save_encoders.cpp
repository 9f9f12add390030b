// Saves a GIF with each encoder: LZW (the usual compression) and run-length
// (larger, read by every decoder), and prints the library's version.
//   save_encoders in.gif out-lzw.gif out-rle.gif
#include <gifengine/gifengine.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: save_encoders in.gif out-lzw.gif out-rle.gif\n");
    return 2;
  }
  std::printf("gifengine %s (built against %d.%d.%d)\n", gifengine::RuntimeVersionString(),
              GIFENGINE_VERSION_MAJOR, GIFENGINE_VERSION_MINOR, GIFENGINE_VERSION_PATCH);
  try {
    const gifengine::Document document = gifengine::Document::Load(argv[1]);
    document.Save(argv[2], gifengine::Encoder::Lzw);
    document.Save(argv[3], gifengine::Encoder::Rle);
  } catch (const gifengine::Error& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
