#include "draw/gif_painter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"

namespace gifengine::draw {

using picture::TBitmap;
using picture::TRect;

namespace {

std::unique_ptr<picture::TBitmap> NewBuffer(const picture::TRect& rect) {
  auto bitmap = std::make_unique<picture::TBitmap>();
  bitmap->SetSize(rect.Width(), rect.Height());
  return bitmap;
}

// number / divisor rounded to nearest, halves away from zero (divisor > 0).
int64_t DivRound(int64_t number, int64_t divisor) {
  return number >= 0 ? (number + divisor / 2) / divisor : -((-number + divisor / 2) / divisor);
}

// Calls step for every tile position of a frame tiled over area: from the
// area's corner plus the frame's offset, one logical screen apart.
template <class Step>
void ForEachTile(const picture::TRect& area, const frame::TGIFSubImage& frame, int screenWidth,
                 int screenHeight, Step step) {
  // As the frame's own tiling: a screen without a size repeats at the
  // frame's size.
  const int64_t stepX = screenWidth > 0 ? screenWidth : frame.Width();
  const int64_t stepY = screenHeight > 0 ? screenHeight : frame.Height();
  if (stepX <= 0 || stepY <= 0) return;
  for (int64_t x = int64_t{area.Left} + frame.Left(); x < area.Right; x += stepX) {
    for (int64_t y = int64_t{area.Top} + frame.Top(); y < area.Bottom; y += stepY) {
      constexpr int64_t kMax = std::numeric_limits<int>::max();
      step(picture::TRect{static_cast<int>(x), static_cast<int>(y),
                          static_cast<int>(std::min(x + frame.Width(), kMax)),
                          static_cast<int>(std::min(y + frame.Height(), kMax))});
    }
  }
}

}  // namespace

TGIFPainter::TGIFPainter(gif::TGIFImage* document, picture::TCanvas& canvas,
                         const picture::TRect& rect, uint16_t renderFlags, bool active)
    : Document(document),
      TargetRect(rect),
      RenderFlags(renderFlags),
      SpeedPercent(document->SpeedPercent),
      targetCanvas_(canvas),
      active_(active) {
  const int frameCount = document->FrameList().ItemCount();
  // The event lets StopPainting and Restart cut a wait short. It is made
  // whatever the speed: a painter at a negative speed waits without limit
  // too, and without the event nothing could end that wait.
  if ((RenderFlags & gif::goAsync) != 0 && (RenderFlags & gif::goAnimate) != 0 && frameCount > 1) {
    wakeEvent_ = std::make_unique<platform::TAutoResetEvent>();
  }

  if (document->FillColor != picture::clNone) {
    backgroundColor_ = document->FillColor & 0x00FFFFFF;
  } else if (document->GlobalColorMap().Count() > 0) {
    backgroundColor_ = document->ScreenBackgroundColor();
  }

  // The disposal methods in use decide which buffers are needed.
  unsigned disposals = 0;
  for (const auto& frame : document->FrameList()) {
    for (const auto& extension : frame->ExtensionList()) {
      if (const auto* control =
              dynamic_cast<const frame::TGIFGraphicControlExtension*>(extension.get())) {
        disposals |= 1u << (control->Disposal() & 7);
      }
    }
  }
  if ((RenderFlags & goClearOnLoop) != 0) disposals |= 1u << 2;

  const bool hasArea = rect.Width() > 0 && rect.Height() > 0;
  const picture::TRect bufferRect = BufferRect();
  if (hasArea && (disposals & (1u << 2)) != 0 && (RenderFlags & gif::goTransparent) != 0) {
    savedBackground_ = NewBuffer(rect);
    savedBackground_->Canvas().CopyRect(bufferRect, canvas.Bitmap(), rect);
  }
  if (hasArea && (disposals & ((1u << 2) | (1u << 3))) != 0) {
    backBuffer_ = NewBuffer(rect);
    backBuffer_->Canvas().Brush.Color = backgroundColor_;
    scratchBuffer_ = NewBuffer(rect);
    scratchBuffer_->Canvas().Brush.Color = backgroundColor_;
    backBuffer_->Canvas().CopyRect(bufferRect, canvas.Bitmap(), rect);
  }

  OnAnimationStart = document->OnAnimationStart;
  OnBeforeFrame = document->OnBeforeFrame;
  OnAfterFrame = document->OnAfterFrame;
  OnLoopRestart = document->OnLoopRestart;
  OnAnimationEnd = document->OnAnimationEnd;

  std::lock_guard lock(document->painterLock_);
  document->painterList_.push_back(this);
  if (active_) document->activePainter_ = this;
}

TGIFPainter::~TGIFPainter() {
  // A painter whose play never ran (or that its creator drops) still leaves
  // the document's list.
  if (Document != nullptr) DetachFromDocument();
}

picture::TRect TGIFPainter::BufferRect() const {
  return picture::TRect{0, 0, TargetRect.Width(), TargetRect.Height()};
}

void TGIFPainter::Terminate() {
  terminated_.store(true, std::memory_order_release);
}

void TGIFPainter::StartPainting() {
  if (!Threaded() || started_) return;
  std::shared_ptr<TGIFPainter> self = weak_from_this().lock();
  if (!self) throw std::logic_error("a threaded painter must be owned by a std::shared_ptr");
  started_ = true;
  // The thread owns the painter from here on and frees it when it ends.
  std::thread(&TGIFPainter::ThreadMain, std::move(self)).detach();
}

void TGIFPainter::StopPainting() {
  Terminate();
  if (!Threaded()) return;
  if (wakeEvent_) wakeEvent_->Set();
  // A painter that never ran must run to notice that it is to end, and to
  // leave the document.
  if (!started_ && !weak_from_this().expired()) StartPainting();
}

void TGIFPainter::Restart() {
  restartRequested_.store(true, std::memory_order_release);
  if (wakeEvent_) wakeEvent_->Set();
}

void TGIFPainter::ThreadMain(std::shared_ptr<TGIFPainter> self) {
  self->RunAnimation();
  // The error is raised again on the main thread, where the next
  // CheckSynchronize hands it to its caller; the thread itself has nobody to
  // give it to.
  if (self->pendingError_) {
    platform::Queue([error = self->pendingError_] { std::rethrow_exception(error); });
  }
  try {
    platform::Synchronize([&self] { self->DetachFromDocument(); });
  } catch (...) {
    // Detaching frees bitmaps and takes a lock; nothing in it is expected to
    // fail, and there is nobody left to tell.
  }
}

void TGIFPainter::RunOnMainThread(const std::function<void()>& operation) {
  if (Terminated()) return;
  // Checked again when the operation's turn comes on the main thread: a stop
  // made meanwhile (say, because the target bitmap is about to go) must keep
  // it from touching the target.
  auto guarded = [this, &operation] {
    if (Terminated()) return;
    ++servingOnMain_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{servingOnMain_};
    operation();
  };
  if (Threaded()) {
    platform::Synchronize(guarded);
  } else {
    guarded();
  }
}

void TGIFPainter::RaiseCallback(const gif::TPainterCallback& callback) {
  if (!callback) return;
  pendingCallback_ = &callback;
  struct ClearPending {
    const gif::TPainterCallback*& pending;
    ~ClearPending() { pending = nullptr; }
  } clearPending{pendingCallback_};
  RunOnMainThread([this, &callback] { callback(this); });
}

void TGIFPainter::RunAnimation() {
  try {
    restartRequested_.store(true, std::memory_order_release);
    while (restartRequested_.load(std::memory_order_acquire) && !Terminated()) PlayFromStart();
  } catch (...) {
    Terminate();
    pendingError_ = std::current_exception();
  }
  try {
    FrameIndex = -1;
    RaiseCallback(OnAnimationEnd);
  } catch (...) {
    Terminate();
    if (!pendingError_) pendingError_ = std::current_exception();
  }
  if (Threaded()) return;
  // A synchronous painter ends here: it leaves the document and raises again
  // what went wrong in the loop.
  DetachFromDocument();
  if (pendingError_) {
    std::exception_ptr error = std::exchange(pendingError_, nullptr);
    std::rethrow_exception(error);
  }
}

void TGIFPainter::PlayFromStart() {
  FrameIndex = 0;
  RaiseCallback(OnAnimationStart);
  hasPainted_.store(false, std::memory_order_release);
  restartRequested_.store(false, std::memory_order_release);

  int loopCount = 1;
  int loopStart = 0;
  bool loopSeen = false;
  int pendingDelay = Threaded() ? 0 : 1;
  PreviousDisposal = 1;
  lastTime_ = platform::CurrentClock().NowMs();
  overshoot_ = 0;

  while (loopCount != 0 || (RenderFlags & goLoopForever) != 0) {
    if (Stopping()) return;
    FrameIndex = loopStart;
    if (HasPainted()) RaiseCallback(OnLoopRestart);
    bool shownThisPass = false;
    while (!Stopping() && FrameAvailable(FrameIndex)) {
      if (pendingDelay < 1) {
        std::this_thread::yield();
      } else {
        Wait(pendingDelay);
      }
      if (Stopping()) return;
      RaiseCallback(OnBeforeFrame);
      if (Stopping()) return;

      const FrameFacts facts = ReadFrameFacts(FrameIndex);
      if (!facts.available) break;  // a callback removed it
      Disposal = facts.disposal;
      if (facts.hasLoop && !loopSeen) {
        loopSeen = true;
        loopCount = facts.loops;
        loopStart = FrameIndex;
        if ((loopCount == 0 || (RenderFlags & goLoopForever) != 0) && Threaded()) loopCount = -1;
      }

      RunOnMainThread([this] {
        if (backBuffer_) {
          PaintBuffered();
        } else {
          PaintDirect();
        }
      });
      PreviousDisposal = Disposal;
      shownThisPass = true;
      if (Stopping()) return;

      pendingDelay = facts.delay == 0 ? kDefaultDelay : facts.delay;
      pendingDelay = std::max(pendingDelay, kMinimumDelay);
      if (!Threaded()) pendingDelay = std::min(pendingDelay, kMaximumSyncDelay);

      const int shownIndex = FrameIndex;
      RaiseCallback(OnAfterFrame);
      if (Stopping()) return;
      if (FrameIndex == shownIndex) ++FrameIndex;
      if ((RenderFlags & gif::goAnimate) == 0) break;
    }
    // A pass that shows nothing would otherwise loop for ever without ever
    // waiting.
    if (!shownThisPass) break;
    if (loopCount > 0) --loopCount;
    if ((RenderFlags & (gif::goAnimate | gif::goLoop)) != (gif::goAnimate | gif::goLoop)) break;
  }
}

bool TGIFPainter::FrameAvailable(int index) {
  bool available = false;
  RunOnMainThread([&] {
    if (Document == nullptr || index < 0 || index >= Document->FrameList().ItemCount()) return;
    available = !Document->FrameList().FrameAt(index)->IsEmpty();
  });
  return available;
}

TGIFPainter::FrameFacts TGIFPainter::ReadFrameFacts(int index) {
  FrameFacts facts;
  RunOnMainThread([&] {
    if (Document == nullptr || index < 0 || index >= Document->FrameList().ItemCount()) return;
    frame::TGIFSubImage& frame = *Document->FrameList().FrameAt(index);
    if (frame.IsEmpty()) return;
    facts.available = true;
    for (const auto& extension : frame.ExtensionList()) {
      if (const auto* loop = dynamic_cast<const frame::TGIFAppExtNSLoop*>(extension.get())) {
        if (!facts.hasLoop) {
          facts.hasLoop = true;
          facts.loops = loop->Loops();
        }
      } else if (const auto* control =
                     dynamic_cast<const frame::TGIFGraphicControlExtension*>(extension.get())) {
        facts.disposal = control->Disposal();
        facts.delay = control->Delay();
      }
    }
  });
  return facts;
}

void TGIFPainter::Wait(int delay) {
  // Rendering now lets the time it takes count as part of the wait. It runs
  // on the main thread like all other work on the document's frames.
  RunOnMainThread([this] {
    if (frame::TGIFSubImage* frame = CurrentFrame()) frame->Rendering();
  });

  platform::TClock& clock = platform::CurrentClock();
  const int64_t now = clock.NowMs();
  int64_t wait = 0;
  bool unlimited = false;
  if (SpeedPercent > 0) {
    // Half of the time spent since the last wait (painting, callbacks) is
    // taken off; the wait's own length is not, through the overshoot.
    const int64_t spent = (now - lastTime_ - overshoot_) / 2;
    wait = DivRound((int64_t{delay} * kMsPerDelayUnit - spent) * 100, SpeedPercent);
    overshoot_ = wait;
  } else if (Threaded()) {
    unlimited = true;
  } else {
    wait = kFallbackWaitMs;
  }
  lastTime_ = now;

  if (!Threaded()) {
    WaitSynchronously(std::max<int64_t>(wait, 1));
    return;
  }
  if ((wait > 0 || unlimited) && wakeEvent_) {
    if (clock.WaitForEvent(*wakeEvent_, unlimited ? -1 : wait)) {
      overshoot_ = 0;
      lastTime_ = clock.NowMs();
    }
  }
}

void TGIFPainter::WaitSynchronously(int64_t wait) {
  platform::TClock& clock = platform::CurrentClock();
  while (wait > 0 && !Stopping()) {
    const int64_t before = clock.NowMs();
    clock.SleepMs(std::min<int64_t>(wait, 100));
    // Keep the main thread's queued work flowing while this thread is busy
    // waiting here.
    platform::CheckSynchronize();
    // At least 1 per round, so a clock that stands still cannot hold the
    // painter for ever.
    wait -= std::max<int64_t>(clock.NowMs() - before, 1);
  }
}

frame::TGIFSubImage* TGIFPainter::CurrentFrame() const {
  if (Document == nullptr || FrameIndex < 0 || FrameIndex >= Document->FrameList().ItemCount()) {
    return nullptr;
  }
  return Document->FrameList().FrameAt(FrameIndex);
}

bool TGIFPainter::TargetStillValid() const {
  return !targetCanvas_.Bitmap().IsEmpty();
}

void TGIFPainter::PaintDirect() {
  frame::TGIFSubImage* frame = CurrentFrame();
  if (frame == nullptr) return;
  frame->DrawFrame(targetCanvas_, TargetRect, (RenderFlags & gif::goTransparent) != 0,
                   (RenderFlags & gif::goTile) != 0);
  hasPainted_.store(true, std::memory_order_release);
}

void TGIFPainter::CopyToTarget(const picture::TBitmap& buffer) {
  const picture::TCopyMode mode = targetCanvas_.CopyMode;
  targetCanvas_.CopyMode = picture::cmSrcCopy;
  struct RestoreMode {
    picture::TCanvas& canvas;
    picture::TCopyMode mode;
    ~RestoreMode() { canvas.CopyMode = mode; }
  } restore{targetCanvas_, mode};
  targetCanvas_.CopyRect(TargetRect, buffer, BufferRect());
}

void TGIFPainter::PaintBuffered() {
  if ((RenderFlags & goValidateCanvas) != 0 && !TargetStillValid()) {
    Terminate();
    return;
  }
  frame::TGIFSubImage* frame = CurrentFrame();
  if (frame == nullptr || !backBuffer_) return;
  const bool clearFirst = (RenderFlags & goClearOnLoop) != 0 && FrameIndex == 0;
  const bool transparent = (RenderFlags & gif::goTransparent) != 0;
  const bool tile = (RenderFlags & gif::goTile) != 0;
  const picture::TRect bufferRect = BufferRect();

  // The buffers are the target rectangle's size at (0, 0): frames are drawn
  // into them, and their areas restored, in the buffers' own coordinates.
  switch (Disposal) {
    case 0:
    case 1:
    case 2:
      if (clearFirst) RestoreBackgroundArea();
      frame->DrawFrame(backBuffer_->Canvas(), bufferRect, transparent, tile);
      CopyToTarget(*backBuffer_);
      break;
    case 3:
      // The composed picture in BackBuffer stays as it is, so the next frame
      // is drawn over the picture that preceded this one.
      if (PreviousDisposal == 0 || PreviousDisposal == 1) {
        // The target already shows the composed picture.
        if (clearFirst) RestoreBackgroundArea();
        frame->DrawFrame(targetCanvas_, TargetRect, transparent, tile);
      } else if (PreviousDisposal == 2 || PreviousDisposal == 3) {
        // The target shows more than the composed picture; start from it.
        if (clearFirst) RestoreBackgroundArea();
        scratchBuffer_->Canvas().CopyRect(bufferRect, *backBuffer_, bufferRect);
        frame->DrawFrame(scratchBuffer_->Canvas(), bufferRect, transparent, tile);
        CopyToTarget(*scratchBuffer_);
      }
      break;
    default:
      // Methods 4 to 7 are not defined: nothing is drawn.
      break;
  }
  if (Disposal == 2) RestoreBackgroundArea();
  hasPainted_.store(true, std::memory_order_release);
}

void TGIFPainter::RestoreBackgroundArea() {
  frame::TGIFSubImage* frame = CurrentFrame();
  if (frame == nullptr || !backBuffer_) return;
  picture::TCanvas& canvas = backBuffer_->Canvas();
  const picture::TRect bufferRect = BufferRect();
  const int screenWidth = Document->ScreenWidth();
  const int screenHeight = Document->ScreenHeight();
  const bool tile = (RenderFlags & gif::goTile) != 0;

  if ((RenderFlags & gif::goTransparent) != 0 && savedBackground_) {
    // Back to what lay under the animation.
    const picture::TBitmap& saved = *savedBackground_;
    if (tile) {
      ForEachTile(bufferRect, *frame, screenWidth, screenHeight,
                  [&](const picture::TRect& area) { canvas.CopyRect(area, saved, area); });
    } else {
      const picture::TRect area = frame->FrameAreaIn(bufferRect);
      canvas.CopyRect(area, saved, area);
    }
    return;
  }
  const picture::TColor previous = canvas.Brush.Color;
  if (tile && screenWidth != frame->Width() && screenHeight != frame->Height()) {
    canvas.Brush.Color = Document->FillColor != picture::clNone ? Document->FillColor & 0x00FFFFFF
                                                                : backgroundColor_;
    ForEachTile(bufferRect, *frame, screenWidth, screenHeight,
                [&](const picture::TRect& area) { canvas.FillRect(area); });
  } else {
    canvas.Brush.Color = backgroundColor_;
    canvas.FillRect(frame->FrameAreaIn(bufferRect));
  }
  canvas.Brush.Color = previous;
}

void TGIFPainter::DetachFromDocument() {
  if (Document != nullptr) {
    std::lock_guard lock(Document->painterLock_);
    if (active_ && Document->activePainter_ == this) Document->activePainter_ = nullptr;
    auto& list = Document->painterList_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Document = nullptr;
  }
  backBuffer_.reset();
  scratchBuffer_.reset();
  savedBackground_.reset();
  wakeEvent_.reset();
}

}  // namespace gifengine::draw
