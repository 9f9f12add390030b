// The document's drawing: the first frame, or an animation painter when the
// document has several frames and animation is asked for.
#include "draw/document_draw.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "draw/gif_painter.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/threads.h"

namespace gifengine::draw {

using picture::TRect;

namespace {

// How long one round of waiting for painters drains the main thread's queue
// before looking again (milliseconds, real time).
constexpr int64_t kPumpSliceMs = 5;

// Drains the main thread's queue once; on another thread there is nothing to
// drain, so it only lets time pass.
void PumpOnce() {
  if (platform::IsMainThread()) {
    platform::CheckSynchronize(kPumpSliceMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPumpSliceMs));
  }
}

}  // namespace

void DrawOnCanvas(gif::TGIFImage& document, picture::TCanvas& canvas, const picture::TRect& rect) {
  TGIFPainter::DrawDocument(document, canvas, rect);
}

void TGIFPainter::DrawDocument(gif::TGIFImage& document, picture::TCanvas& canvas,
                               const picture::TRect& rect) {
  if (document.drawingNow_ || document.IsEmpty()) return;
  document.drawingNow_ = true;
  struct ClearDrawing {
    bool& drawing;
    ~ClearDrawing() { drawing = false; }
  } clearDrawing{document.drawingNow_};

  uint16_t flags = document.RenderFlags;
  const bool severalFrames = document.FrameList().ItemCount() > 1;
  if (!severalFrames) flags &= static_cast<uint16_t>(~(gif::goAsync | gif::goAnimate));
  const bool transparent = (flags & gif::goTransparent) != 0;
  const bool tile = (flags & gif::goTile) != 0;

  if ((flags & gif::goAnimate) == 0) {
    document.FrameList().FrameAt(0)->DrawFrame(canvas, rect, transparent, tile);
    return;
  }

  // PainterPriority has no counterpart for std::thread; painters run at the
  // default priority.
  auto play = [&](picture::TCanvas& target, const picture::TRect& area) {
    auto painter = std::make_shared<TGIFPainter>(&document, target, area, flags, true);
    if (painter->Threaded()) {
      painter->StartPainting();  // the thread keeps it from here on
      return static_cast<TGIFPainter*>(painter.get());
    }
    painter->RunAnimation();
    return static_cast<TGIFPainter*>(nullptr);
  };

  if ((flags & gif::goDirectDraw) != 0) {
    play(canvas, rect);
    return;
  }

  // Through BitmapCache: the painter plays on a screen-sized bitmap, which is
  // then laid into the rectangle. A painter still playing on it from an
  // earlier draw goes on doing so; a second one would only fight it.
  if (document.FirstFrameBitmap() == nullptr) return;
  picture::TBitmap& cache = *document.BitmapCache();
  TGIFPainter* painter = nullptr;
  {
    std::lock_guard lock(document.painterLock_);
    // Only painters made here are ever active, so the cast is safe.
    auto* active = static_cast<TGIFPainter*>(document.activePainter_);
    if (active != nullptr && &active->TargetCanvas() == &cache.Canvas() && !active->Terminated()) {
      painter = active;
    }
  }
  if (painter == nullptr) {
    // Frames with colours of their own must not be squeezed into the first
    // frame's colour table.
    if (cache.PixelFormat() != picture::pfDevice) cache.SetPixelFormat(picture::pfDevice);
    painter = play(cache.Canvas(), cache.Canvas().ClipRect());
  }
  // Wait for the first picture; the painter paints on this thread, through
  // the queue drained here.
  auto listed = [&document](const TGIFPainter* p) {
    std::lock_guard lock(document.painterLock_);
    const auto& list = document.painterList_;
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  while (painter != nullptr && listed(painter) && !painter->HasPainted()) PumpOnce();

  // The wait ran other work; the cache may have gone meanwhile.
  if (document.BitmapCache() == nullptr) return;
  const picture::TBitmap& picture = *document.BitmapCache();
  if (tile) {
    const int stepX = std::max(picture.Width(), 1);
    const int stepY = std::max(picture.Height(), 1);
    for (int64_t x = rect.Left; x < rect.Right; x += stepX) {
      for (int64_t y = rect.Top; y < rect.Bottom; y += stepY) {
        canvas.Draw(static_cast<int>(x), static_cast<int>(y), picture);
      }
    }
  } else {
    canvas.StretchDraw(rect, picture);
  }
}

}  // namespace gifengine::draw
