// Converts a BMP, JPEG, icon or metafile into a one-frame GIF with a chosen
// palette method and dither kind.
//   convert_picture input.{bmp,jpg,ico,wmf} output.gif [method 0-9] [dither 0-6]
// method: 0 none, 1 system 20, 2 halftone, 3 grey 4, 4 black and white,
//         5 grey 256, 6 cube 216 (default), 7 optimised system, 8 optimised
// dither: 0 nearest (default), 1 Floyd-Steinberg, 2 Stucki, 3 Sierra,
//         4 Jarvis-Judice-Ninke, 5 Stevenson-Arce, 6 Burkes
#include <gifengine/gifengine.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace gifengine::platform;
using namespace gifengine::picture;
using namespace gifengine::codec;
using namespace gifengine::wmf;
using namespace gifengine::color;
using namespace gifengine::frame;
using namespace gifengine::gif;
using namespace gifengine::draw;

namespace {

// The picture class for the file's extension.
std::unique_ptr<gifengine::picture::TGraphic> PictureFor(const std::string& name) {
  const std::string ext = name.substr(name.find_last_of('.') + 1);
  if (ext == "bmp") return std::make_unique<gifengine::picture::TBitmap>();
  if (ext == "jpg" || ext == "jpeg") return std::make_unique<gifengine::codec::TJPEGImage>();
  if (ext == "ico") return std::make_unique<gifengine::codec::TIcon>();
  if (ext == "wmf") return std::make_unique<gifengine::wmf::TMetafile>();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: convert_picture input output.gif [method 0-8] [dither 0-6]\n");
    return 2;
  }
  auto picture = PictureFor(argv[1]);
  if (!picture) {
    std::printf("unknown picture type: %s\n", argv[1]);
    return 2;
  }
  try {
    picture->LoadFromNamedFile(argv[1]);
    TGIFImage document;
    document.ReductionChoice =
        static_cast<TPaletteChoice>(argc > 3 ? std::atoi(argv[3]) : pcCube216);
    document.DitherChoice = static_cast<TDiffusionKind>(argc > 4 ? std::atoi(argv[4]) : dkNearest);
    document.Assign(picture.get());  // imports the picture into one frame
    document.SaveToNamedFile(argv[2]);
    std::printf("%s ==> %s: %d x %d, %d colours\n", argv[1], argv[2], document.ScreenWidth(),
                document.ScreenHeight(),
                document.FrameList().FrameAt(0)->EffectiveColorMap().Count());
  } catch (const gifengine::platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
