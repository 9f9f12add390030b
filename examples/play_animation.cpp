// Plays a GIF animation once through the painter on an off-screen bitmap,
// with a clock of its own: sleeps only move the clock forward, so the
// animation runs as fast as the machine can draw, and the program prints the
// time at which each frame would appear.
//   play_animation file.gif
#include <gifengine/gifengine.h>

#include <cstdio>
#include <memory>

using namespace gifengine::platform;
using namespace gifengine::picture;
using namespace gifengine::codec;
using namespace gifengine::wmf;
using namespace gifengine::color;
using namespace gifengine::frame;
using namespace gifengine::gif;
using namespace gifengine::draw;

namespace {

class TVirtualClock : public gifengine::platform::TClock {
 public:
  int64_t NowMs() override { return now_; }
  void SleepMs(int64_t ms) override { now_ += ms > 0 ? ms : 0; }
  bool WaitForEvent(gifengine::platform::TAutoResetEvent& event, int64_t ms) override {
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
  gifengine::platform::SetClock(&clock);
  int status = 0;
  try {
    TGIFImage document;
    document.LoadFromNamedFile(argv[1]);
    gifengine::picture::TBitmap target;
    target.SetPixelFormat(gifengine::picture::pfDevice);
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
  } catch (const gifengine::platform::Exception& e) {
    std::printf("%s: %s\n", e.ClassName(), e.what());
    status = 1;
  }
  gifengine::platform::SetClock(nullptr);
  return status;
}
