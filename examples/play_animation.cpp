// Plays a GIF animation once through the painter on an off-screen bitmap,
// with a clock of its own: sleeps only move the clock forward, so the
// animation runs as fast as the machine can draw, and the program prints the
// time at which each frame would appear.
//   play_animation file.gif
#include <gifengine/gifengine.h>

#include <cstdio>
#include <memory>

using namespace gifengine;

namespace {

class TVirtualClock : public platform::TClock {
 public:
  int64_t NowMs() override { return now_; }
  void SleepMs(int64_t ms) override { now_ += ms > 0 ? ms : 0; }
  bool WaitForEvent(platform::TAutoResetEvent& event, int64_t ms) override {
    (void)event;
    SleepMs(ms);
    return false;
  }

 private:
  int64_t now_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: play_animation file.gif\n");
    return 2;
  }
  TVirtualClock clock;
  platform::SetClock(&clock);
  int status = 0;
  try {
    TGIFImage document;
    document.LoadFromNamedFile(argv[1]);
    platform::TBitmap target;
    target.SetPixelFormat(platform::pfDevice);
    target.SetWidth(document.ScreenWidth());
    target.SetHeight(document.ScreenHeight());
    // Animate, without a thread and without looping: RunAnimation returns
    // after the last frame.
    const uint16_t flags = goAnimate | goTransparent;
    auto painter = std::make_shared<TGIFPainter>(&document, target.Canvas(),
                                                 target.Canvas().ClipRect(), flags);
    painter->OnAfterFrame = [&](TGIFPainter* sender) {
      std::printf("frame %d shown at %lld ms\n", sender->FrameIndex,
                  static_cast<long long>(clock.NowMs()));
    };
    painter->RunAnimation();
  } catch (const platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    status = 1;
  }
  platform::SetClock(nullptr);
  return status;
}
