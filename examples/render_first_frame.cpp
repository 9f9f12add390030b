// Writes a GIF's first frame laid on its logical screen as BMP and JPEG, the
// way the gifconv program does.
//   render_first_frame file.gif out.bmp out.jpg
#include <gifengine/gifengine.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: render_first_frame file.gif out.bmp out.jpg\n");
    return 2;
  }
  try {
    const gifengine::Document document = gifengine::Document::Load(argv[1]);
    document.SaveFirstFrameBmp(argv[2]);
    document.SaveFirstFrameJpeg(argv[3], 90);
    std::printf("%s ==> %s, %s\n", argv[1], argv[2], argv[3]);
  } catch (const gifengine::Error& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
