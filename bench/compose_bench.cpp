// Composes every frame of every GIF named on the command line, as a viewer
// shows them, through the public face: load, then each frame into an RGBA
// buffer. Prints the files and frames done and the process's CPU time for
// that work; files the engine refuses are counted apart.
//   compose_bench [--list] file.gif...
// --list prints the names of the files that load and have two frames or
// more, and composes nothing.
#include <gifengine/gifengine.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool list = argc > 1 && std::strcmp(argv[1], "--list") == 0;
  const double start = CpuSeconds();
  long files = 0, frames = 0, refused = 0;
  uint64_t checksum = 0;
  std::vector<uint8_t> rgba;
  for (int i = list ? 2 : 1; i < argc; ++i) {
    try {
      const gifengine::Document document = gifengine::Document::Load(argv[i]);
      if (list) {
        if (document.FrameCount() >= 2) std::printf("%s\n", argv[i]);
        continue;
      }
      gifengine::Compositor compositor(document);
      const size_t stride = static_cast<size_t>(compositor.Width()) * 4;
      rgba.resize(stride * static_cast<size_t>(compositor.Height()));
      for (size_t f = 0; f < document.FrameCount(); ++f) {
        compositor.Render(f, rgba.data(), stride);
        if (!rgba.empty()) checksum += rgba[(f * 4099) % rgba.size()];
        ++frames;
      }
      ++files;
    } catch (const gifengine::Error&) {
      ++refused;
    }
  }
  if (!list) {
    std::printf("%ld files, %ld frames composed, %ld refused, %.4f s CPU (checksum %llu)\n", files,
                frames, refused, CpuSeconds() - start, static_cast<unsigned long long>(checksum));
  }
  return 0;
}
