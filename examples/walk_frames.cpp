// Loads a GIF and lists its screen, frames, extensions and loop count.
//   walk_frames file.gif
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
  if (argc != 2) {
    std::printf("usage: walk_frames file.gif\n");
    return 2;
  }
  try {
    TGIFImage document;
    document.LoadFromNamedFile(argv[1]);
    std::printf("screen %d x %d, %d global colours, version %s\n", document.ScreenWidth(),
                document.ScreenHeight(), document.GlobalColorMap().Count(),
                std::string(VersionText(document.RequiredFileVersion())).c_str());
    int loops = -1;  // no loop extension: the animation plays once
    for (int i = 0; i < document.FrameList().ItemCount(); ++i) {
      TGIFSubImage& frame = *document.FrameList().FrameAt(i);
      std::printf("frame %d: %d x %d at (%d, %d), %d colours%s\n", i, frame.Width(), frame.Height(),
                  frame.Left(), frame.Top(), frame.EffectiveColorMap().Count(),
                  frame.IsInterlaced() ? ", interlaced" : "");
      for (const auto& extension : frame.ExtensionList()) {
        std::printf("  %s\n", extension->ClassName());
        if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(extension.get())) {
          std::printf("    delay %d/100 s, disposal %d\n", control->Delay(), control->Disposal());
        } else if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(extension.get())) {
          loops = loop->Loops();
        }
      }
    }
    if (loops < 0) {
      std::printf("no loop extension\n");
    } else {
      std::printf("loop count %d%s\n", loops, loops == 0 ? " (forever)" : "");
    }
  } catch (const gifengine::platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
