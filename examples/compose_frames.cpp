// Writes every frame of an animation as a viewer shows it, as RGBA PAM
// files (prefix0.pam, prefix1.pam, ...), and prints each frame's delay.
//   compose_frames anim.gif prefix
#include <gifengine/gifengine.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: compose_frames anim.gif prefix\n");
    return 2;
  }
  try {
    const gifengine::Document document = gifengine::Document::Load(argv[1]);
    gifengine::Compositor compositor(document);
    const size_t stride = static_cast<size_t>(compositor.Width()) * 4;
    std::vector<uint8_t> rgba(stride * static_cast<size_t>(compositor.Height()));
    for (size_t i = 0; i < document.FrameCount(); ++i) {
      // Each step composes one frame over the one before.
      compositor.Render(i, rgba.data(), stride, gifengine::PixelFormat::Rgba);
      const std::string name = std::string(argv[2]) + std::to_string(i) + ".pam";
      std::ofstream out(name, std::ios::binary);
      out << "P7\nWIDTH " << compositor.Width() << "\nHEIGHT " << compositor.Height()
          << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      out.write(reinterpret_cast<const char*>(rgba.data()),
                static_cast<std::streamsize>(rgba.size()));
      const auto control = document.FrameAt(i).GraphicControl();
      std::printf("%s: shown for %u/100 s\n", name.c_str(),
                  control ? unsigned{control->delay} : 0u);
    }
  } catch (const gifengine::Error& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
