// Renders the first frame of a GIF on its logical screen and writes it as a
// BMP and a JPEG file.
//   render_first_frame file.gif out.bmp out.jpg
#include <gifengine/gifengine.h>

#include <cstdio>
#include <vector>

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
    std::printf("usage: render_first_frame file.gif out.bmp out.jpg\n");
    return 2;
  }
  try {
    TGIFImage document;
    document.LoadFromNamedFile(argv[1]);
    gifengine::picture::TBitmap* bitmap = document.FirstFrameBitmap();  // owned by the document
    if (bitmap == nullptr) {
      std::printf("no frames\n");
      return 1;
    }
    bitmap->SaveToNamedFile(argv[2]);
    const std::vector<uint8_t> jpeg = gifengine::codec::CompressBitmapToJpeg(*bitmap);
    gifengine::platform::TSafeFileStream out(argv[3]);
    out.Write(jpeg.data(), jpeg.size());
    out.Commit();
    std::printf("%d x %d, %zu JPEG bytes\n", bitmap->Width(), bitmap->Height(), jpeg.size());
  } catch (const gifengine::platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
