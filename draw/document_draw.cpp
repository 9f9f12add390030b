// The document's drawing: the first frame, or an animation painter when the
// document has several frames and animation is asked for; and stopping the
// painters that draw the document.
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

// The document's drawing members live with the painter they start.
namespace gifengine::gif {

using picture::TRect;

namespace {

// How long one round of waiting for painters drains the main thread's queue
// before looking again (milliseconds, real time).
constexpr int64_t kPumpSliceMs = 5;

bool IsListed(gif::TGIFImage& document, const draw::TGIFPainter* painter) {
  std::lock_guard lock(document.PainterLock());
  const auto& list = document.PainterList();
  return std::find(list.begin(), list.end(), painter) != list.end();
}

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

void TGIFImage::DrawOnCanvas(picture::TCanvas& canvas, const picture::TRect& rect) {
  if (DrawingNow || IsEmpty()) return;
  DrawingNow = true;
  struct ClearDrawing {
    bool& drawing;
    ~ClearDrawing() { drawing = false; }
  } clearDrawing{DrawingNow};

  uint16_t flags = RenderFlags;
  const bool severalFrames = FrameList().ItemCount() > 1;
  if (!severalFrames) flags &= static_cast<uint16_t>(~(gif::goAsync | gif::goAnimate));
  const bool transparent = (flags & gif::goTransparent) != 0;
  const bool tile = (flags & gif::goTile) != 0;

  if ((flags & gif::goAnimate) == 0) {
    FrameList().FrameAt(0)->DrawFrame(canvas, rect, transparent, tile);
    return;
  }

  // PainterPriority has no counterpart for std::thread; painters run at the
  // default priority.
  auto play = [&](picture::TCanvas& target, const picture::TRect& area) {
    auto painter = std::make_shared<draw::TGIFPainter>(this, target, area, flags, &ActivePainter);
    if (painter->Threaded()) {
      painter->StartPainting();  // the thread keeps it from here on
      return static_cast<draw::TGIFPainter*>(painter.get());
    }
    painter->RunAnimation();
    return static_cast<draw::TGIFPainter*>(nullptr);
  };

  if ((flags & gif::goDirectDraw) != 0) {
    play(canvas, rect);
    return;
  }

  // Through BitmapCache: the painter plays on a screen-sized bitmap, which is
  // then laid into the rectangle. A painter still playing on it from an
  // earlier draw goes on doing so; a second one would only fight it.
  if (FirstFrameBitmap() == nullptr) return;
  picture::TBitmap& cache = *bitmapCache_;
  draw::TGIFPainter* painter = nullptr;
  {
    std::lock_guard lock(painterLock_);
    // Only painters made here are ever active, so the cast is safe.
    auto* active = static_cast<draw::TGIFPainter*>(ActivePainter);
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
  while (painter != nullptr && IsListed(*this, painter) && !painter->HasPainted()) PumpOnce();

  // The wait ran other work; the cache may have gone meanwhile.
  if (!bitmapCache_) return;
  const picture::TBitmap& picture = *bitmapCache_;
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

}  // namespace gifengine::gif
