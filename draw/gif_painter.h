// TGIFPainter plays a document's frames onto a canvas with the delays,
// disposal methods and loop count the file gives, either on a thread of its
// own or synchronously in the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "picture/graphic.h"
#include "platform/threads.h"

namespace gifengine::draw {

// RenderFlags bits read by the painter besides those in gif/gif_image.h.
inline constexpr uint16_t goLoopForever = 1 << 4;
inline constexpr uint16_t goValidateCanvas = 1 << 5;
inline constexpr uint16_t goClearOnLoop = 1 << 7;

// The platform's window colour: the background when neither the document's
// FillColor nor a global colour table gives one.
inline constexpr picture::TColor kWindowColor = 0x00FFFFFF;

// Timing, in delay units (hundredths of a second) unless stated.
inline constexpr int kMsPerDelayUnit = 12;
inline constexpr int kDefaultDelay = 10;
inline constexpr int kMinimumDelay = 3;
inline constexpr int kMaximumSyncDelay = 1000;
inline constexpr int64_t kFallbackWaitMs = 1000 * kMsPerDelayUnit;

// How a threaded painter's life goes: the creator makes it (with
// std::make_shared, which lists it among the document's painters), calls
// StartPainting and may drop its reference; the thread keeps the painter
// alive, detaches it from the document on the main thread when the
// animation ends, and frees it. A synchronous painter is played by its
// creator calling RunAnimation, which detaches it at the end and raises
// again an error kept from the loop.
class TGIFPainter : public std::enable_shared_from_this<TGIFPainter>,
                    public gif::TGIFPainterControl {
 public:
  // An active painter is the document's ActivePainter until it detaches.
  // The canvas must outlive the painter's play.
  TGIFPainter(gif::TGIFImage* document, picture::TCanvas& canvas, const picture::TRect& rect,
              uint16_t renderFlags, bool active = false);
  ~TGIFPainter() override;
  TGIFPainter(const TGIFPainter&) = delete;
  TGIFPainter& operator=(const TGIFPainter&) = delete;

  // Threaded: starts the thread (once). A synchronous painter is played by
  // RunAnimation.
  void StartPainting();
  // Ends the animation at its next check; wakes a threaded painter's wait
  // and starts one that was never started, so that it can end.
  void StopPainting() override;
  // Starts again from the first frame (OnAnimationStart again).
  void Restart();
  // The animation loop. Also the thread's body.
  void RunAnimation();

  // Painting of the current frame (on the main thread).
  void PaintDirect();
  void PaintBuffered();
  void RestoreBackgroundArea();

  // Runs operation on the main thread (threaded) or at once; nothing once
  // terminated.
  void RunOnMainThread(const std::function<void()>& operation);
  void RaiseCallback(const gif::TPainterCallback& callback);
  // Leaves the document: its active painter, its painter list, buffers, event.
  void DetachFromDocument();

  bool Threaded() const override { return (RenderFlags & gif::goAsync) != 0; }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  bool HasPainted() const { return hasPainted_.load(std::memory_order_acquire); }
  const std::exception_ptr& PendingError() const { return pendingError_; }
  const gif::TPainterCallback* PendingCallback() const { return pendingCallback_; }
  picture::TBitmap* BackBuffer() const { return backBuffer_.get(); }
  picture::TBitmap* ScratchBuffer() const { return scratchBuffer_.get(); }
  picture::TBitmap* SavedBackground() const { return savedBackground_.get(); }
  picture::TColor BackgroundColor() const { return backgroundColor_; }
  picture::TCanvas& TargetCanvas() const { return targetCanvas_; }
  // Main thread: whether this painter's work (a paint, a callback) is running
  // further up the main thread's stack, so waiting for the painter to end
  // here would never end.
  bool ServingOnMainThread() const override { return servingOnMain_ > 0; }

  gif::TGIFImage* Document;  // cleared when the painter detaches
  const picture::TRect TargetRect;
  const uint16_t RenderFlags;
  const int32_t SpeedPercent;
  // The frame being shown, -1 when not playing. OnAfterFrame may change it
  // to jump to another frame.
  int FrameIndex = -1;
  int Disposal = 1;
  int PreviousDisposal = 1;

  gif::TPainterCallback OnAnimationStart;
  gif::TPainterCallback OnBeforeFrame;
  gif::TPainterCallback OnAfterFrame;
  gif::TPainterCallback OnLoopRestart;
  gif::TPainterCallback OnAnimationEnd;

 private:
  // DrawOnCanvas's body (draw/document_draw.cpp): it starts painters and
  // reads the document's registry of them, which painters keep.
  friend void DrawOnCanvas(gif::TGIFImage& document, picture::TCanvas& canvas,
                           const picture::TRect& rect);
  static void DrawDocument(gif::TGIFImage& document, picture::TCanvas& canvas,
                           const picture::TRect& rect);

  // What the loop learns about a frame, read on the main thread.
  struct FrameFacts {
    bool available = false;
    int disposal = 1;
    int delay = 0;
    bool hasLoop = false;
    int loops = 0;
  };
  bool Stopping() const {
    return Terminated() || restartRequested_.load(std::memory_order_acquire);
  }
  void PlayFromStart();
  bool FrameAvailable(int index);
  FrameFacts ReadFrameFacts(int index);
  void Wait(int delay);
  void WaitSynchronously(int64_t wait);
  void Terminate();
  frame::TGIFSubImage* CurrentFrame() const;
  // The rectangle of the buffers: the target's size at (0, 0).
  picture::TRect BufferRect() const;
  void CopyToTarget(const picture::TBitmap& buffer);
  bool TargetStillValid() const;
  static void ThreadMain(std::shared_ptr<TGIFPainter> self);

  picture::TCanvas& targetCanvas_;
  bool active_;
  picture::TColor backgroundColor_ = kWindowColor;
  std::unique_ptr<picture::TBitmap> backBuffer_;
  std::unique_ptr<picture::TBitmap> scratchBuffer_;
  std::unique_ptr<picture::TBitmap> savedBackground_;
  std::unique_ptr<platform::TAutoResetEvent> wakeEvent_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> restartRequested_{false};
  std::atomic<bool> hasPainted_{false};
  bool started_ = false;
  int servingOnMain_ = 0;  // main thread only
  std::exception_ptr pendingError_;
  const gif::TPainterCallback* pendingCallback_ = nullptr;
  // Timing state of the loop.
  int64_t lastTime_ = 0;
  int64_t overshoot_ = 0;
};

}  // namespace gifengine::draw
