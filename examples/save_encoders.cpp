// Saves a GIF again with each of the two encoders: LZW (the default) and
// run-length (larger files that any decoder reads).
//   save_encoders in.gif out_lzw.gif out_rle.gif
#include <gifengine/gifengine.h>

#include <cstdio>

using namespace gifengine::platform;
using namespace gifengine::picture;
using namespace gifengine::codec;
using namespace gifengine::wmf;
using namespace gifengine::color;
using namespace gifengine::frame;
using namespace gifengine::gif;
using namespace gifengine::draw;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: save_encoders in.gif out_lzw.gif out_rle.gif\n");
    return 2;
  }
  try {
    TGIFImage document;
    document.LoadFromNamedFile(argv[1]);
    document.EncoderChoice = gifengine::lzw::ecLZW;
    document.SaveToNamedFile(argv[2]);
    document.EncoderChoice = gifengine::lzw::ecRunLength;
    document.SaveToNamedFile(argv[3]);
    std::printf("saved %d frames twice\n", document.FrameList().ItemCount());
  } catch (const gifengine::platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
