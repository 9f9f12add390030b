// The animation painter: timing, loops, disposal, callbacks, stop and
// restart, errors, threaded and synchronous, and the document's drawing.
// Time comes from a fake clock that moves only when the painter waits, so
// the expected waits are exact and no test sleeps.
#include "draw/document_draw.h"
#include "draw/gif_painter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/threads.h"

namespace gifengine::draw {
namespace {

using gifengine::picture::TColor;
using gifengine::picture::TRect;

// A TColor holds red in its lowest byte, then green, then blue, so yellow is 0x00FFFF.
constexpr picture::TColor kRed = 0x0000FF;
constexpr picture::TColor kGreen = 0x00FF00;
constexpr picture::TColor kBlue = 0xFF0000;
constexpr picture::TColor kWhite = 0xFFFFFF;
constexpr picture::TColor kBlack = 0x000000;
constexpr picture::TColor kYellow = 0x00FFFF;
// Indices of the global colour table below.
constexpr uint8_t iRed = 0, iGreen = 1, iBlue = 2;

// Moves only when asked to sleep or to wait on an event that is not set.
class FakeClock : public gifengine::platform::TClock {
 public:
  int64_t NowMs() override { return now_.load(); }
  void SleepMs(int64_t ms) override { now_ += ms; }
  // A finite wait returns at once: true with the time unchanged if the event was already set,
  // otherwise false after moving the clock by the full wait. A negative wait really blocks until
  // the event is set. It is counted before blocking, so a test can watch UnlimitedWaits to learn
  // that the painter has got there.
  bool WaitForEvent(gifengine::platform::TAutoResetEvent& event, int64_t ms) override {
    if (ms < 0) {
      ++unlimitedWaits_;
      return event.WaitFor(-1);
    }
    if (event.TryWait()) return true;
    now_ += ms;
    return false;
  }
  void Advance(int64_t ms) { now_ += ms; }
  int UnlimitedWaits() const { return unlimitedWaits_.load(); }

 private:
  // Atomic because a painter's thread moves the clock in its waits while callbacks on the main
  // thread read it.
  std::atomic<int64_t> now_{100000};
  std::atomic<int> unlimitedWaits_{0};
};

// One frame for Build. The right and bottom of bounds are exclusive, so {1, 0, 2, 1} is the single
// pixel at x = 1. The color is an index into the global colours, not a TColor, and delay has no
// effect while disposal is -1.
struct FrameSpec {
  picture::TRect bounds;
  uint8_t color;
  int disposal = -1;  // -1: no graphic control extension
  uint16_t delay = 0;
};

class PainterTest : public ::testing::Test {
 protected:
  // The fake clock has to be in place before a painter starts to wait, or the waits would take
  // real time.
  void SetUp() override { gifengine::platform::SetClock(&clock_); }
  void TearDown() override {
    // Painters go first: a thread still running would otherwise go on using the clock, the
    // document and the canvas while the fixture is taken down.
    document_.StopPainters();
    gifengine::platform::SetClock(nullptr);
  }

  // A document on a screen of the given size with red, green, blue as its
  // global colours; the first frame gets a loop extension when loops >= 0.
  void Build(int width, int height, const std::vector<FrameSpec>& frames, int loops = -1) {
    // Call it once per test, since it appends to the document's colours and frames. It also sizes
    // the canvas to the screen, so MakePainter has to come after it.
    document_.SetScreenWidth(width);
    document_.SetScreenHeight(height);
    for (picture::TColor c : {kRed, kGreen, kBlue}) document_.GlobalColorMap().AppendColor(c);
    for (size_t i = 0; i < frames.size(); ++i) {
      const FrameSpec& spec = frames[i];
      auto frame = document_.NewFrame();
      frame->ChangeBounds(spec.bounds.Left, spec.bounds.Top, spec.bounds.Width(),
                          spec.bounds.Height());
      // Pixels are one byte each, an index, so memset fills the frame with one colour.
      std::memset(frame->Pixels(), spec.color, static_cast<size_t>(frame->PixelBytes()));
      if (i == 0 && loops >= 0) {
        auto loop = std::make_unique<frame::TGIFAppExtNSLoop>(frame.get());
        loop->SetLoops(static_cast<uint16_t>(loops));
        frame->ExtensionList().AppendItem(std::move(loop));
      }
      if (spec.disposal >= 0) {
        auto control = std::make_unique<frame::TGIFGraphicControlExtension>(frame.get());
        control->SetDisposal(static_cast<uint8_t>(spec.disposal));
        control->SetDelay(spec.delay);
        frame->ExtensionList().AppendItem(std::move(control));
      }
      document_.AppendFrame(std::move(frame));
    }
    // The tests count on a fresh canvas being white: pixels that no frame has touched are expected
    // as kWhite.
    canvas_.SetSize(width, height);
  }

  // The painter joins the document's list when it is constructed, not when it starts, so
  // ListedPainters counts it from here on.
  std::shared_ptr<TGIFPainter> MakePainter(uint16_t flags) {
    return std::make_shared<TGIFPainter>(&document_, canvas_.Canvas(),
                                         picture::TRect{0, 0, canvas_.Width(), canvas_.Height()},
                                         flags, true);
  }

  size_t ListedPainters() { return document_.PainterCount(); }

  // Serves the threaded painters until all have left the document; returns
  // the message of an error that a painter raised again here, if any.
  std::string PumpUntilDone() {
    std::string error;
    // Callbacks of threaded painters run inside CheckSynchronize on this thread, so the loop has
    // to keep serving them or the painters could not finish. An error does not end the loop, and
    // if several arrive the last one is returned.
    while (ListedPainters() > 0) {
      try {
        gifengine::platform::CheckSynchronize(5);
      } catch (const gifengine::platform::Exception& e) {
        error = e.what();
      }
    }
    // An error is queued before the painter leaves, so it has run by now.
    return error;
  }

  std::vector<picture::TColor> Row(int y = 0) {
    std::vector<picture::TColor> row;
    for (int x = 0; x < canvas_.Width(); ++x) row.push_back(canvas_.PixelColor(x, y));
    return row;
  }

  // Members are destroyed in reverse order, the canvas before the document, which is one more
  // reason why TearDown stops the painters itself.
  FakeClock clock_;
  gif::TGIFImage document_;
  gifengine::picture::TBitmap canvas_;
};

// --- Timing ----------------------------------------------------------------

struct TimingCase {
  const char* name;
  bool threaded;
  int speed;
  int64_t paintMs;  // time a callback spends after each frame
  std::vector<int64_t> gaps;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << c.name;
}

class PainterTimingTest : public PainterTest, public ::testing::WithParamInterface<TimingCase> {};

// Three frames with delays 0, 2 and 5, played twice: the gaps between the
// frames are the waits 10, 3 and 5 units of 12 ms (the last one before the
// second pass), scaled by the speed, less half the time spent painting.
TEST_P(PainterTimingTest, WaitsFollowDelaysAndSpeed) {
  const TimingCase& c = GetParam();
  Build(2, 1,
        {{{0, 0, 2, 1}, iRed, 1, 0}, {{0, 0, 2, 1}, iGreen, 1, 2}, {{0, 0, 2, 1}, iBlue, 1, 5}},
        /*loops=*/2);
  document_.SpeedPercent = c.speed;
  std::vector<int64_t> times;
  // The time is taken before each frame and the painting time is added after it, so the cost of
  // painting falls inside the gap to the next frame.
  document_.OnBeforeFrame = [&](TGIFPainter*) { times.push_back(clock_.NowMs()); };
  document_.OnAfterFrame = [&](TGIFPainter*) { clock_.Advance(c.paintMs); };
  auto painter = MakePainter(gif::goAnimate | gif::goLoop | (c.threaded ? gif::goAsync : 0));
  if (c.threaded) {
    painter->StartPainting();
    // A started painter stays alive without the test's reference, so it can be dropped while the
    // thread runs.
    painter.reset();
    EXPECT_EQ(PumpUntilDone(), "");
  } else {
    painter->RunAnimation();
  }
  // Two passes of three frames; six start times give the five gaps of a case.
  ASSERT_EQ(times.size(), 6u);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  EXPECT_EQ(gaps, c.gaps);
}

// At full speed delay 0 waits 10 x 12 = 120 ms, delay 2 is raised to 3 units, 36 ms, and delay 5
// gives 60 ms. Speed 200 halves these and speed 50 doubles them. With 20 ms of painting the first
// gap is 120 - 10 + 20 = 130.
INSTANTIATE_TEST_SUITE_P(
    Painter, PainterTimingTest,
    ::testing::Values(TimingCase{"Sync", false, 100, 0, {120, 36, 60, 120, 36}},
                      TimingCase{"Threaded", true, 100, 0, {120, 36, 60, 120, 36}},
                      TimingCase{"SyncDouble", false, 200, 0, {60, 18, 30, 60, 18}},
                      TimingCase{"ThreadedDouble", true, 200, 0, {60, 18, 30, 60, 18}},
                      TimingCase{"SyncHalf", false, 50, 0, {240, 72, 120, 240, 72}},
                      // 20 ms of painting: 10 of them come off the next wait, and the gap
                      // includes the 20.
                      TimingCase{"SyncPainting", false, 100, 20, {130, 46, 70, 130, 46}},
                      TimingCase{"ThreadedPainting", true, 100, 20, {130, 46, 70, 130, 46}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PainterTest, SynchronousWaitsAreCutTo1000Units) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 3000}, {{0, 0, 1, 1}, iGreen, 1, 0}});
  std::vector<int64_t> times;
  document_.OnBeforeFrame = [&](TGIFPainter*) { times.push_back(clock_.NowMs()); };
  // The temporary painter lives until the end of this statement, which is after RunAnimation has
  // returned.
  MakePainter(gif::goAnimate)->RunAnimation();
  ASSERT_EQ(times.size(), 2u);
  // The delay of 3000 units is cut to 1000, and 1000 x 12 ms = 12000 ms.
  EXPECT_EQ(times[1] - times[0], 12000);
}

// At speed 0 a threaded painter waits until woken; stopping wakes it.
TEST_F(PainterTest, ThreadedAtSpeedZeroWaitsUntilStopped) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 5}, {{0, 0, 1, 1}, iGreen, 1, 5}});
  document_.SpeedPercent = 0;
  int shown = 0;
  document_.OnAfterFrame = [&](TGIFPainter*) { ++shown; };
  auto painter = MakePainter(gif::goAsync | gif::goAnimate | gif::goLoop);
  painter->StartPainting();
  painter.reset();
  while (clock_.UnlimitedWaits() == 0) gifengine::platform::CheckSynchronize(5);
  // The painter is now blocked after its first frame, with no finite wait to bring on the second,
  // so the count cannot change until it is woken.
  EXPECT_EQ(shown, 1);
  // StopPainters returns only once the painter has left the document: the count is checked
  // straight after it, without pumping. The frame count must still be 1, so waking to stop must
  // not show the second frame.
  document_.StopPainters();
  EXPECT_EQ(ListedPainters(), 0u);
  EXPECT_EQ(document_.ActivePainter(), nullptr);
  EXPECT_EQ(shown, 1);
}

// --- Loops -----------------------------------------------------------------

TEST_F(PainterTest, LoopCountZeroPlaysOnceWhenSynchronous) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}}, /*loops=*/0);
  int shown = 0, restarts = 0;
  document_.OnAfterFrame = [&](TGIFPainter*) { ++shown; };
  document_.OnLoopRestart = [&](TGIFPainter*) { ++restarts; };
  // Count 0 would loop without end and keep the caller inside RunAnimation, so a synchronous
  // painter makes a single pass unless goLoopForever is given, as in
  // StopEndsAtTheNextCheckAndDetaches.
  MakePainter(gif::goAnimate | gif::goLoop)->RunAnimation();
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(ListedPainters(), 0u);
}

TEST_F(PainterTest, LoopCountZeroLoopsForEverWhenThreaded) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}}, /*loops=*/0);
  int shown = 0, restarts = 0;
  document_.OnAfterFrame = [&](TGIFPainter* sender) {
    // Nothing else ends this animation, so the callback stops it from inside.
    if (++shown == 11) sender->StopPainting();
  };
  document_.OnLoopRestart = [&](TGIFPainter*) { ++restarts; };
  auto painter = MakePainter(gif::goAsync | gif::goAnimate | gif::goLoop);
  painter->StartPainting();
  painter.reset();
  EXPECT_EQ(PumpUntilDone(), "");
  EXPECT_EQ(shown, 11);
  // Eleven frames are five full passes of two and the first frame of a sixth; a restart comes
  // before each pass but the first, which makes five.
  EXPECT_EQ(restarts, 5);
}

TEST_F(PainterTest, WithoutAnimateOnlyTheFirstFrameIsShown) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}}, /*loops=*/3);
  int shown = 0;
  document_.OnAfterFrame = [&](TGIFPainter*) { ++shown; };
  // goLoop has no effect without goAnimate: neither the second frame nor the three loops are
  // played.
  MakePainter(gif::goLoop)->RunAnimation();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(canvas_.PixelColor(0, 0), kRed);
}

// --- Disposal --------------------------------------------------------------

// Frame 0 covers the 4 x 1 screen in red; frame 1 is green at x = 1 with the
// disposal under test; frame 2 is blue at x = 2. The canvas is recorded after
// each frame.
struct DisposalCase {
  const char* name;
  int disposal;
  uint16_t flags;
  picture::TColor afterFrame1AtX1;
  std::vector<picture::TColor> final;
};

void PrintTo(const DisposalCase& c, std::ostream* os) {
  *os << c.name;
}

class PainterDisposalTest : public PainterTest,
                            public ::testing::WithParamInterface<DisposalCase> {};

TEST_P(PainterDisposalTest, ComposesFrames) {
  const DisposalCase& c = GetParam();
  Build(4, 1,
        {{{0, 0, 4, 1}, iRed, 1, 0},
         {{1, 0, 2, 1}, iGreen, c.disposal, 0},
         {{2, 0, 3, 1}, iBlue, 1, 0}});
  // Black is neither a frame colour nor the white of the canvas, so a pixel set back to the
  // background cannot be mistaken for anything else.
  document_.FillColor = kBlack;
  std::vector<std::vector<picture::TColor>> seen;
  // The row is read while frame 1 is still on show; its disposal is seen only in the row recorded
  // after frame 2.
  document_.OnAfterFrame = [&](TGIFPainter*) { seen.push_back(Row()); };
  MakePainter(gif::goAnimate | c.flags)->RunAnimation();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<picture::TColor>{kRed, kRed, kRed, kRed}));
  EXPECT_EQ(seen[1][1], c.afterFrame1AtX1);
  EXPECT_EQ(seen[2], c.final);
}

// In the final row x = 1 tells the methods apart: black where the background was restored, green
// where the frame was kept, and red where frame 0 shows again or frame 1 was never drawn.
INSTANTIATE_TEST_SUITE_P(
    Painter, PainterDisposalTest,
    ::testing::Values(
        // Shown, then its area goes back to the background colour.
        DisposalCase{"RestoreBackground", 2, 0, kGreen, {kRed, kBlack, kBlue, kRed}},
        // Shown; the composed picture stays what it was before it.
        DisposalCase{"RestorePrevious", 3, 0, kGreen, {kRed, kRed, kBlue, kRed}},
        // Undefined methods draw nothing (bit 7 makes the painter buffer).
        DisposalCase{"Method4", 4, goClearOnLoop, kRed, {kRed, kRed, kBlue, kRed}},
        DisposalCase{"Method5", 5, goClearOnLoop, kRed, {kRed, kRed, kBlue, kRed}},
        DisposalCase{"Method6", 6, goClearOnLoop, kRed, {kRed, kRed, kBlue, kRed}},
        DisposalCase{"Method7", 7, goClearOnLoop, kRed, {kRed, kRed, kBlue, kRed}},
        // Kept: the green stays under the blue.
        DisposalCase{"DoNotDispose", 1, goClearOnLoop, kGreen, {kRed, kGreen, kBlue, kRed}}),
    [](const auto& info) { return std::string(info.param.name); });

// Drawing transparently, disposal 2 restores what lay under the animation.
TEST_F(PainterTest, RestoreBackgroundWhenTransparentBringsBackTheCanvas) {
  Build(4, 1,
        {{{0, 0, 1, 1}, iRed, 1, 0}, {{1, 0, 2, 1}, iGreen, 2, 0}, {{2, 0, 3, 1}, iBlue, 1, 0}});
  // The yellow pixel lies where frame 1 will be drawn. Its return in the last row shows that the
  // canvas's own content was restored, not the black FillColor set below.
  canvas_.Canvas().SetPixel(1, 0, kYellow);
  document_.FillColor = kBlack;
  std::vector<std::vector<picture::TColor>> seen;
  document_.OnAfterFrame = [&](TGIFPainter*) { seen.push_back(Row()); };
  MakePainter(gif::goAnimate | gif::goTransparent)->RunAnimation();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], (std::vector<picture::TColor>{kRed, kGreen, kWhite, kWhite}));
  EXPECT_EQ(seen[2], (std::vector<picture::TColor>{kRed, kYellow, kBlue, kWhite}));
}

// Disposal 3 after a frame that was restored: the next picture is built from
// the composed one (in the scratch buffer), not from what the canvas shows.
TEST_F(PainterTest, RestorePreviousAfterRestoreBackgroundStartsFromComposedPicture) {
  Build(4, 1,
        {{{0, 0, 4, 1}, iRed, 1, 0},
         {{1, 0, 2, 1}, iGreen, 2, 0},
         {{2, 0, 3, 1}, iBlue, 3, 0},
         {{3, 0, 4, 1}, iGreen, 1, 0}});
  document_.FillColor = kBlack;
  std::vector<std::vector<picture::TColor>> seen;
  document_.OnAfterFrame = [&](TGIFPainter*) { seen.push_back(Row()); };
  MakePainter(gif::goAnimate)->RunAnimation();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], (std::vector<picture::TColor>{kRed, kBlack, kBlue, kRed}));
  // Frame 2's blue at x = 2 is taken back to frame 0's red, while x = 1 keeps the black left by
  // frame 1's disposal. Starting from the visible canvas would have left the blue in place.
  EXPECT_EQ(seen[3], (std::vector<picture::TColor>{kRed, kBlack, kRed, kGreen}));
}

TEST_F(PainterTest, BuffersOnlyForDisposalsThatNeedThem) {
  Build(2, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{1, 0, 2, 1}, iGreen, 0, 0}});
  auto plain = MakePainter(gif::goAnimate | gif::goTransparent);
  // Disposals 0 and 1 leave frames where they are, so there is nothing to bring back and no buffer
  // is made, even when drawing transparently. Clearing on each loop needs the buffers whatever the
  // disposals are.
  EXPECT_EQ(plain->BackBuffer(), nullptr);
  EXPECT_EQ(plain->SavedBackground(), nullptr);
  auto cleared = MakePainter(gif::goAnimate | gif::goTransparent | goClearOnLoop);
  EXPECT_NE(cleared->BackBuffer(), nullptr);
  EXPECT_NE(cleared->ScratchBuffer(), nullptr);
  EXPECT_NE(cleared->SavedBackground(), nullptr);
  EXPECT_EQ(ListedPainters(), 2u);
  // These painters were never started, so dropping the last reference is enough to take them off
  // the document's list.
  plain.reset();
  cleared.reset();
  EXPECT_EQ(ListedPainters(), 0u);
}

// --- Callbacks, stop, restart, errors -------------------------------------

class PainterCallbackTest : public PainterTest {
 protected:
  // Installs callbacks that log their name with the painter's FrameIndex, and checks that
  // PendingCallback is set while each one runs. A test that replaces a callback has to do so after
  // this call, or its own would be overwritten.
  void Record() {
    auto add = [this](const char* what) {
      return [this, what](TGIFPainter* sender) {
        EXPECT_NE(sender->PendingCallback(), nullptr);
        events_.push_back(std::string(what) + std::to_string(sender->FrameIndex));
      };
    };
    document_.OnAnimationStart = add("start");
    document_.OnBeforeFrame = add("before");
    document_.OnAfterFrame = add("after");
    document_.OnLoopRestart = add("restart");
    document_.OnAnimationEnd = add("end");
  }
  std::vector<std::string> events_;
};

TEST_F(PainterCallbackTest, OrderOverTwoPasses) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}}, /*loops=*/2);
  Record();
  MakePainter(gif::goAnimate | gif::goLoop)->RunAnimation();
  // FrameIndex is already back at 0 when the restart callback runs, and is -1 when the end
  // callback runs. Two passes give one restart.
  EXPECT_EQ(events_, (std::vector<std::string>{"start0", "before0", "after0", "before1", "after1",
                                               "restart0", "before0", "after0", "before1", "after1",
                                               "end-1"}));
}

TEST_F(PainterCallbackTest, ThreadedCallbacksRunInTheSameOrderOnTheMainThread) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}}, /*loops=*/2);
  Record();
  bool allOnMain = true;
  // The init capture copies the recording callback before the assignment replaces it, so events
  // are still logged. Capturing document_.OnBeforeFrame by reference would make the lambda call
  // itself.
  document_.OnBeforeFrame = [&, inner = document_.OnBeforeFrame](TGIFPainter* sender) {
    allOnMain = allOnMain && gifengine::platform::IsMainThread();
    inner(sender);
  };
  auto painter = MakePainter(gif::goAsync | gif::goAnimate | gif::goLoop);
  painter->StartPainting();
  painter.reset();
  EXPECT_EQ(PumpUntilDone(), "");
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(events_, (std::vector<std::string>{"start0", "before0", "after0", "before1", "after1",
                                               "restart0", "before0", "after0", "before1", "after1",
                                               "end-1"}));
}

TEST_F(PainterCallbackTest, AfterFrameMayJumpToAnotherFrame) {
  Build(1, 1,
        {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}, {{0, 0, 1, 1}, iBlue, 1, 0}});
  Record();
  document_.OnAfterFrame = [this](TGIFPainter* sender) {
    events_.push_back("after" + std::to_string(sender->FrameIndex));
    // A FrameIndex set in the after callback picks the next frame: setting 2 after frame 0 skips
    // frame 1 and shows frame 2 itself, not the one after it.
    if (sender->FrameIndex == 0) sender->FrameIndex = 2;
  };
  MakePainter(gif::goAnimate)->RunAnimation();
  EXPECT_EQ(events_, (std::vector<std::string>{"start0", "before0", "after0", "before2", "after2",
                                               "end-1"}));
  EXPECT_EQ(canvas_.PixelColor(0, 0), kBlue);
}

TEST_F(PainterCallbackTest, StopEndsAtTheNextCheckAndDetaches) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}}, /*loops=*/0);
  Record();
  document_.OnBeforeFrame = [this](TGIFPainter* sender) {
    events_.push_back("before" + std::to_string(sender->FrameIndex));
    // Stopping in the before callback keeps that frame from being drawn, so the canvas still shows
    // frame 0's red.
    if (sender->FrameIndex == 1) sender->StopPainting();
  };
  // goLoopForever makes even a synchronous painter loop without end, so only the stop can bring
  // RunAnimation back.
  auto painter = MakePainter(gif::goAnimate | gif::goLoop | goLoopForever);
  EXPECT_EQ(document_.ActivePainter(), painter.get());
  painter->RunAnimation();
  // Once stopped, nothing more reaches the main thread, the end included.
  EXPECT_EQ(events_, (std::vector<std::string>{"start0", "before0", "after0", "before1"}));
  EXPECT_EQ(canvas_.PixelColor(0, 0), kRed);
  EXPECT_EQ(document_.ActivePainter(), nullptr);
  EXPECT_EQ(ListedPainters(), 0u);
  // The test still holds the painter, but once detached it no longer points to the document.
  EXPECT_EQ(painter->Document, nullptr);
}

TEST_F(PainterCallbackTest, RestartBeginsAgainAtTheFirstFrame) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}});
  Record();
  bool restarted = false;
  document_.OnAfterFrame = [&](TGIFPainter* sender) {
    events_.push_back("after" + std::to_string(sender->FrameIndex));
    // The flag allows a single restart; without it, every pass would ask for another and the
    // animation would not end.
    if (sender->FrameIndex == 1 && !restarted) {
      restarted = true;
      sender->Restart();
    }
  };
  MakePainter(gif::goAnimate)->RunAnimation();
  // Restart is a new beginning, not a loop: the start callback runs a second time, and neither
  // restart nor end is logged between the passes.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"start0", "before0", "after0", "before1", "after1", "start0",
                                      "before0", "after0", "before1", "after1", "end-1"}));
}

TEST_F(PainterTest, SynchronousErrorIsRaisedAgainAfterDetaching) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}});
  int ends = 0;
  document_.OnAfterFrame = [](TGIFPainter*) { platform::RaiseGIFError("callback failed"); };
  document_.OnAnimationEnd = [&](TGIFPainter*) { ++ends; };
  auto painter = MakePainter(gif::goAnimate);
  // EXPECT_THROW checks only the type, so the inner try checks the message and throws the same
  // exception on.
  EXPECT_THROW(
      {
        try {
          painter->RunAnimation();
        } catch (const platform::GIFException& e) {
          EXPECT_STREQ(e.what(), "callback failed");
          throw;
        }
      },
      platform::GIFException);
  EXPECT_TRUE(painter->Terminated());
  // An animation that fails does not report its end, yet the painter must have left the document
  // by the time the caller sees the error.
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(ListedPainters(), 0u);
  EXPECT_EQ(document_.ActivePainter(), nullptr);
}

TEST_F(PainterTest, ThreadedErrorIsRaisedAgainOnTheMainThread) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{0, 0, 1, 1}, iGreen, 1, 0}});
  int shown = 0;
  document_.OnAfterFrame = [&](TGIFPainter*) {
    if (++shown == 2) platform::RaiseGIFError("callback failed");
  };
  auto painter = MakePainter(gif::goAsync | gif::goAnimate);
  painter->StartPainting();
  painter.reset();
  // The exception leaves the callback on the main thread, passes through the painter, and comes
  // out of CheckSynchronize, where the pump catches it.
  EXPECT_EQ(PumpUntilDone(), "callback failed");
  EXPECT_EQ(shown, 2);
}

// --- The document's drawing -----------------------------------------------

TEST_F(PainterTest, DrawOneFrameDrawsItWithoutAPainter) {
  Build(2, 1, {{{1, 0, 2, 1}, iGreen, 1, 0}});
  document_.RenderFlags = gif::kDefaultRenderFlags | gif::goDirectDraw;
  DrawOnCanvas(document_, canvas_.Canvas(), {0, 0, 2, 1});
  // Only x = 1 belongs to the frame; x = 0 keeps the white of the canvas.
  EXPECT_EQ(Row(), (std::vector<picture::TColor>{kWhite, kGreen}));
  EXPECT_EQ(ListedPainters(), 0u);
}

TEST_F(PainterTest, DrawWithoutThreadPlaysTheAnimationOnTheCanvas) {
  Build(2, 1, {{{0, 0, 1, 1}, iRed, 1, 0}, {{1, 0, 2, 1}, iGreen, 1, 0}});
  document_.RenderFlags = gif::goAnimate | gif::goDirectDraw;
  int shown = 0;
  document_.OnAfterFrame = [&](TGIFPainter*) { ++shown; };
  // Without goAsync the call plays the whole animation before it returns, so both frames can be
  // checked at once without pumping.
  DrawOnCanvas(document_, canvas_.Canvas(), {0, 0, 2, 1});
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(Row(), (std::vector<picture::TColor>{kRed, kGreen}));
  EXPECT_EQ(ListedPainters(), 0u);
}

// Through the bitmap cache, the draw returns once the threaded painter has
// shown its first frame, and lays the cache into the rectangle.
TEST_F(PainterTest, DrawThroughTheCacheWaitsForTheFirstPicture) {
  // Loop count 0 keeps the threaded painter playing after the draw returns, so it is still the
  // active one below.
  Build(2, 1, {{{0, 0, 2, 1}, iRed, 1, 5}, {{0, 0, 2, 1}, iGreen, 1, 5}}, /*loops=*/0);
  gifengine::picture::TBitmap big;
  big.SetSize(4, 2);
  // The target is twice the document's size both ways, so each of its pixels has to cover a block
  // of 2 x 2.
  DrawOnCanvas(document_, big.Canvas(), {0, 0, 4, 2});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.PixelColor(x, y), kRed) << x << "," << y;
  ASSERT_NE(document_.ActivePainter(), nullptr);
  EXPECT_EQ(ListedPainters(), 1u);
  // Dropping the cache stops the painter that plays on it.
  document_.DropBitmapCache();
  EXPECT_EQ(PumpUntilDone(), "");
  EXPECT_EQ(document_.ActivePainter(), nullptr);
}

TEST_F(PainterTest, ResetStopsThreadedPainters) {
  Build(1, 1, {{{0, 0, 1, 1}, iRed, 1, 5}, {{0, 0, 1, 1}, iGreen, 1, 5}}, /*loops=*/0);
  for (int i = 0; i < 3; ++i) {
    auto painter = MakePainter(gif::goAsync | gif::goAnimate | gif::goLoop);
    // Each reference ends with its turn of the loop; the running painters stay listed all the
    // same, three of them, and the idle one makes four.
    painter->StartPainting();
  }
  // Never started: stopping must still let it go.
  auto idle = MakePainter(gif::goAsync | gif::goAnimate | gif::goLoop);
  EXPECT_EQ(ListedPainters(), 4u);
  document_.ResetDocument();
  // ResetDocument returns only after the painters have left, since the count is 0 here without any
  // pumping by the test.
  EXPECT_EQ(ListedPainters(), 0u);
  EXPECT_TRUE(idle->Terminated());
}

}  // namespace
}  // namespace gifengine::draw
