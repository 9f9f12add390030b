// Saves a GIF again with each of the two encoders: LZW (the default) and
// run-length (larger files that any decoder reads).
//   save_encoders in.gif out_lzw.gif out_rle.gif
#include <gifengine/gifengine.h>

#include <cstdio>

using namespace gifengine;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: save_encoders in.gif out_lzw.gif out_rle.gif\n");
    return 2;
  }
  try {
    TGIFImage document;
    document.LoadFromNamedFile(argv[1]);
    document.EncoderChoice = gifengine::ecLZW;
    document.SaveToNamedFile(argv[2]);
    document.EncoderChoice = gifengine::ecRunLength;
    document.SaveToNamedFile(argv[3]);
    std::printf("saved %d frames twice\n", document.FrameList().ItemCount());
  } catch (const platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
