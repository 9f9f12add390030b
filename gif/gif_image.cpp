/*
 * Keeps a GIF document consistent while it is emptied, loaded, saved, copied, resized or drawn.
 * Loading and copying first go through ResetDocument, which waits for threaded painters, so that
 * frames are not freed under them. Loading then fills the header and frame list straight from the
 * stream, while copies and imports add frames through AppendFrame, which drops the cached bitmap
 * and notifies listeners. Frames hold a pointer back to the document and use it for pixel budgets,
 * warnings and progress. The painter list is shared between threads and is touched only under
 * painterLock_.
 */
#include "gif/gif_image.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "frame/bitmap_import.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "picture/bitmap.h"
#include "platform/gif_messages.h"
#include "platform/limits.h"
#include "platform/stream_helpers.h"
#include "platform/threads.h"

namespace gifengine::gif {

using picture::ProgressStage;
using picture::TRect;

namespace {

// Sends the "ending" notification however the operation leaves: 100 percent
// on success, 0 while an error is in flight.
class ProgressScope {
 public:
  ProgressScope(TGIFImage& document, const char* message, bool redraw)
      : document_(document),
        message_(message),
        redraw_(redraw),
        exceptions_(std::uncaught_exceptions()) {
    // If a handler throws here, the constructor does not complete, so the destructor does not run
    // and no "ending" notification follows.
    document_.Progress(&document_, picture::ProgressStage::Starting, 0, false, picture::TRect{},
                       message_);
  }
  ~ProgressScope() {
    // Compares with the count taken at the start instead of with zero, because an operation may
    // itself run during unwinding. With one error already in flight, a clean exit sees 1 > 1,
    // which is false, and still reports 100.
    bool failing = std::uncaught_exceptions() > exceptions_;
    try {
      document_.Progress(&document_, picture::ProgressStage::Ending, failing ? 0 : 100, redraw_,
                         picture::TRect{}, message_);
    } catch (...) {
      // A handler that throws while another error unwinds must not end the
      // process.
    }
  }

 private:
  TGIFImage& document_;
  // Borrowed, not copied, so the text must outlive the scope; the callers here pass string
  // literals.
  const char* message_;
  bool redraw_;
  int exceptions_;
};

// How long one round of waiting for painters drains the main thread's queue
// before looking again (milliseconds, real time).
constexpr int64_t kPumpSliceMs = 5;

// Drains the main thread's queue once; on another thread there is nothing to
// drain, so it only lets time pass.
void PumpOnce() {
  if (platform::IsMainThread()) {
    platform::CheckSynchronize(kPumpSliceMs);
  } else {
    // The sleep keeps the waiting loop of StopPainters from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPumpSliceMs));
  }
}

}  // namespace

TGIFImage::TGIFImage()
    : frameList_(std::make_unique<frame::TGIFImageList>(Services())),
      screenHeader_(std::make_unique<frame::TGIFHeader>(Services())) {
  ResetDocument();
}

TGIFImage::~TGIFImage() {
  StopPainters();
  ResetDocument();
  // Frames go before the header, so the header still exists while they are destroyed. Implicit
  // member destruction would run the other way round, as screenHeader_ is declared after
  // frameList_.
  frameList_.reset();
  screenHeader_.reset();
}

frame::TGIFColorMap& TGIFImage::GlobalColorMap() const {
  return screenHeader_->GlobalColors();
}

void TGIFImage::ResetDocument() {
  StopPainters();
  DropBitmapCache();
  frameList_->ClearItems();
  // The budget counts the frames of the current contents, so it restarts with the list; otherwise
  // repeated loads would add up until ChargeFramePixels refused them.
  chargedPixels_ = 0;
  chargedFrames_ = 0;
  screenHeader_->GlobalColors().ClearColors();
  screenHeader_->ScreenDescriptor.LogicalWidth = 0;
  screenHeader_->ScreenDescriptor.LogicalHeight = 0;
  screenHeader_->UpdateScreenFlags();
  ReplacePalette(nullptr);
}

void TGIFImage::LoadFromStream(platform::TStream& stream) {
  ProgressScope progress(*this, "Loading...", true);
  platform::TLimitScope limits(LoadLimits);
  ResetDocument();
  // Taken before the first read, so that a failed load can put the stream back where the caller
  // had it. The previous contents are already gone by then and do not come back.
  int64_t start = stream.Position();
  try {
    screenHeader_->LoadFromStream(stream);
    frameList_->LoadFromStream(stream, this);
    frame::TGIFTrailer trailer(this);
    trailer.LoadFromStream(stream);
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
}

void TGIFImage::SaveToStream(platform::TStream& stream) {
  ProgressScope progress(*this, "Saving...", true);
  screenHeader_->SaveToStream(stream);
  struct SavingBits {
    int& bits;
    // Runs on an error too, so a failed save cannot leave a stale depth behind for later calls of
    // DocumentBitsPerPixel.
    ~SavingBits() { bits = -1; }
  } savingBits{bitsPerPixelWhileSaving_};
  // The field is still -1 while the right side is evaluated, so this call scans the frames; calls
  // during the frame writing then get the stored result.
  savingBits.bits = DocumentBitsPerPixel();
  frameList_->SaveToStream(stream);
  frame::TGIFTrailer trailer(this);
  trailer.SaveToStream(stream);
}

void TGIFImage::Assign(const picture::TPersistent* source) {
  // Without this check, ResetDocument would empty the source before it was copied.
  if (source == this) return;
  if (source == nullptr) {
    ResetDocument();
    return;
  }
  if (const auto* other = dynamic_cast<const TGIFImage*>(source)) {
    ResetDocument();
    // The source's handlers are borrowed so that its listeners hear about the copy. DropHandlers
    // is declared before the progress scope and so is destroyed after it, which lets the "ending"
    // notification still reach them. The document ends up with both handlers empty, whatever was
    // set before.
    OnProgress = other->OnProgress;
    WarningHandler = other->WarningHandler;
    struct DropHandlers {
      TGIFImage& document;
      ~DropHandlers() {
        document.OnProgress = nullptr;
        document.WarningHandler = nullptr;
      }
    } dropHandlers{*this};
    ProgressScope progress(*this, "Copying...", false);
    screenHeader_->Assign(&other->ScreenHeader());
    PainterPriority = other->PainterPriority;
    FillColor = other->FillColor;
    RenderFlags = other->RenderFlags;
    ReductionChoice = other->ReductionChoice;
    DitherChoice = other->DitherChoice;
    int count = other->FrameList().ItemCount();
    for (int i = 0; i < count; ++i) {
      auto frame = std::make_unique<frame::TGIFSubImage>(Services());
      frame->Assign(other->FrameList().FrameAt(i));
      AppendFrame(std::move(frame));
      // Counts the frame just added, so three frames report 33, 66 and 100. The division is safe
      // for an empty source because the loop body never runs.
      NotifyProgress(this, picture::ProgressStage::Running, (i + 1) * 100 / count, false,
                     picture::TRect{}, "Copying...");
    }
    return;
  }
  // Any other picture becomes a one-frame document through the import.
  platform::TLimitScope limits(LoadLimits);
  ResetDocument();
  auto frame = std::make_unique<frame::TGIFSubImage>(Services());
  try {
    frame->Assign(source);
    AppendFrame(std::move(frame));
  } catch (const platform::EConvertError&) {
    // Only a conversion error falls back to the base class; limit and other errors pass through.
    // The document is already empty at this point.
    frame.reset();
    picture::TGraphic::Assign(source);
  }
}

void TGIFImage::CopyFromUsingUp(picture::TBitmap& bitmap) {
  platform::TLimitScope limits(LoadLimits);
  ResetDocument();
  auto frame = std::make_unique<frame::TGIFSubImage>(Services());
  frame::ImportBitmapUsingUp(*frame, bitmap);
  AppendFrame(std::move(frame));
}

std::unique_ptr<frame::TGIFSubImage> TGIFImage::NewFrame() {
  return std::make_unique<frame::TGIFSubImage>(Services());
}

int TGIFImage::AppendFrame(std::unique_ptr<frame::TGIFSubImage> frame) {
  if (!frame) platform::RaiseGIFError(platform::kUnsupportedOperation);
  int index = frameList_->AppendItem(std::move(frame));
  // The cache goes before the notification, so a listener that asks for the bitmap does not get
  // the one from before the change.
  DropBitmapCache();
  NotifyChange();
  return index;
}

int TGIFImage::AppendFrame(const picture::TGraphic& graphic) {
  auto frame = std::make_unique<frame::TGIFSubImage>(Services());
  // If the import throws, the local pointer frees the frame and nothing is appended.
  frame->Assign(&graphic);
  return AppendFrame(std::move(frame));
}

bool TGIFImage::IsEmpty() const {
  return frameList_->ItemCount() == 0;
}

int TGIFImage::ScreenWidth() const {
  return screenHeader_->ScreenDescriptor.LogicalWidth;
}

int TGIFImage::ScreenHeight() const {
  return screenHeader_->ScreenDescriptor.LogicalHeight;
}

void TGIFImage::SetScreenWidth(int width) {
  for (const auto& frame : *frameList_) {
    // The screen may not cut off a frame: with Left 10 and Width 50, 59 is refused and 60
    // accepted. All frames are checked before anything changes.
    if (width < frame->Left() + frame->Width()) platform::RaiseGIFError(platform::kWidthTooSmall);
  }
  if (width != ScreenWidth()) {
    screenHeader_->ScreenDescriptor.LogicalWidth = static_cast<uint16_t>(width);
    DropBitmapCache();
    NotifyChange();
  }
}

void TGIFImage::SetScreenHeight(int height) {
  for (const auto& frame : *frameList_) {
    if (height < frame->Top() + frame->Height()) platform::RaiseGIFError(platform::kHeightTooSmall);
  }
  if (height != ScreenHeight()) {
    screenHeader_->ScreenDescriptor.LogicalHeight = static_cast<uint16_t>(height);
    DropBitmapCache();
    NotifyChange();
  }
}

frame::TGIFVersionLevel TGIFImage::RequiredFileVersion() const {
  frame::TGIFVersionLevel level = frame::vlUnknown;
  for (const auto& frame : *frameList_) {
    level = std::max(level, frame->RequiredVersion());
    // Later frames are not examined once one needs more than vl87a. An empty document yields
    // vlUnknown.
    if (level > frame::vl87a) break;
  }
  return level;
}

int TGIFImage::DocumentBitsPerPixel() const {
  // A negative value means that no save is writing frames; zero counts as a stored result.
  if (bitsPerPixelWhileSaving_ >= 0) return bitsPerPixelWhileSaving_;
  int bits = screenHeader_->GlobalBitsPerPixel();
  for (const auto& frame : *frameList_) bits = std::max(bits, frame->ColorBits());
  return bits;
}

int TGIFImage::DocumentColorResolution() const {
  int resolution = screenHeader_->GlobalColorResolution();
  // The resolution is stored as bits minus one, so a frame with 8 colour bits asks for 7.
  for (const auto& frame : *frameList_) resolution = std::max(resolution, frame->ColorBits() - 1);
  return resolution;
}

picture::TColor TGIFImage::ScreenBackgroundColor() const {
  return screenHeader_->BackgroundColor();
}

bool TGIFImage::WantsDithering() const {
  if ((RenderFlags & goDither) == 0) return false;
  // goDither alone always dithers; together with goAutoDither, as in the default flags, it does so
  // only on a palette display.
  return (RenderFlags & goAutoDither) == 0 || frame::EngineSettings::PaletteDisplay;
}

void TGIFImage::ChargeFramePixels(int64_t pixels) {
  // Compares with what is left instead of adding first, so a huge count cannot overflow the sum.
  // With a limit of 100 and 90 charged, 10 passes and 11 is refused. Both checks come before the
  // counters move, so a refused frame costs nothing.
  if (pixels < 0 || pixels > platform::DocumentPixelLimit() - chargedPixels_)
    platform::RaiseGIFError(platform::kImageTooLarge);
  if (chargedFrames_ >= platform::FrameLimit()) platform::RaiseGIFError(platform::kTooManyFrames);
  chargedPixels_ += pixels;
  ++chargedFrames_;
}

void TGIFImage::DispatchWarning(picture::TPersistent* sender, uint8_t severity,
                                const std::string& message) {
  // Without a handler the warning is dropped and the operation carries on.
  if (WarningHandler) WarningHandler(sender, severity, message);
}

void TGIFImage::NotifyProgress(picture::TPersistent* sender, picture::ProgressStage stage,
                               int percent, bool redraw, const picture::TRect& rect,
                               const std::string& message) {
  Progress(sender, stage, percent, redraw, rect, message);
}

void TGIFImage::StopActivePainter() {
  std::lock_guard lock(painterLock_);
  if (activePainter_ != nullptr) activePainter_->StopPainting();
}

TGIFPainterControl* TGIFImage::ActivePainter() const {
  std::lock_guard lock(painterLock_);
  // The lock covers only the read, so the result is a snapshot.
  return activePainter_;
}

size_t TGIFImage::PainterCount() const {
  std::lock_guard lock(painterLock_);
  return painterList_.size();
}

void TGIFImage::StopPainters() {
  {
    std::lock_guard lock(painterLock_);
    for (TGIFPainterControl* painter : painterList_) painter->StopPainting();
  }
  // Threaded painters leave the list on the main thread, through the queue,
  // so the lock is not held while waiting. A synchronous painter (or a
  // threaded one whose callback called this) is further up this thread's
  // stack: it ends when control returns to it, so it is not waited for.
  for (;;) {
    {
      std::lock_guard lock(painterLock_);
      // Evaluated again each round, since pumping is what lets painters leave the list. An empty
      // list gives false, so a document without painters returns at once.
      const bool running = std::any_of(
          painterList_.begin(), painterList_.end(),
          [](TGIFPainterControl* p) { return p->Threaded() && !p->ServingOnMainThread(); });
      if (!running) break;
    }
    try {
      PumpOnce();
    } catch (...) {
      // An error kept by a painter that is being stopped is dropped: the
      // caller asked for the painters to go, and may be a destructor.
    }
  }
}

}  // namespace gifengine::gif
