#include "gif/document_optimize.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame/extensions.h"
#include "frame/frame_crop_merge.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/byte_order.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::gif {

using picture::ProgressStage;
using picture::TRect;

namespace {

constexpr const char* kOptimizing = "Optimizing...";

// Progress of OptimizeFrames: a starting notification, running ones at
// counter x 100 / total, and an ending one however the optimisation leaves
// (100, or 0 while an error is in flight). Whatever was changed, the
// document's bitmap no longer shows it, so the cache goes at the end too.
class OptimizeProgress {
 public:
  OptimizeProgress(TGIFImage& document, int total)
      : document_(document), total_(total), exceptions_(std::uncaught_exceptions()) {
    document_.Progress(&document_, picture::ProgressStage::Starting, 0, false, picture::TRect{},
                       kOptimizing);
  }
  ~OptimizeProgress() {
    const bool failing = std::uncaught_exceptions() > exceptions_;
    document_.DropBitmapCache();
    try {
      document_.Progress(&document_, picture::ProgressStage::Ending, failing ? 0 : 100, false,
                         picture::TRect{}, kOptimizing);
    } catch (...) {
      // A handler that throws from here must not end the process.
    }
  }
  OptimizeProgress(const OptimizeProgress&) = delete;
  OptimizeProgress& operator=(const OptimizeProgress&) = delete;

  void Step() { ++counter_; }
  void Skip(int steps) { counter_ += steps; }
  void Notify() {
    const int percent = total_ > 0 ? static_cast<int>(int64_t{counter_} * 100 / total_) : 0;
    document_.Progress(&document_, picture::ProgressStage::Running, percent, false,
                       picture::TRect{}, kOptimizing);
  }

 private:
  TGIFImage& document_;
  int total_;
  int counter_ = 0;
  int exceptions_;
};

uint8_t DisposalOf(const frame::TGIFSubImage& frame) {
  return frame.ControlExtension != nullptr ? frame.ControlExtension->Disposal() : 0;
}

frame::TGIFAppExtNSLoop* LoopExtensionOf(const frame::TGIFSubImage& frame) {
  for (const auto& extension : frame.ExtensionList())
    if (auto* loop = dynamic_cast<frame::TGIFAppExtNSLoop*>(extension.get())) return loop;
  return nullptr;
}

// Viewers take the loop count from the first loop block in the file,
// wherever it stands; dropped with a later frame, it would stop a looping
// animation after one round. When the first frame has none, the first one
// in file order moves there, which is where it is then kept.
void HoistLoopExtension(TGIFImage& document) {
  frame::TGIFImageList& frames = document.FrameList();
  if (frames.ItemCount() < 2) return;
  frame::TGIFSubImage* first = frames.FrameAt(0);
  if (LoopExtensionOf(*first) != nullptr) return;
  for (int c = 1; c < frames.ItemCount(); ++c) {
    frame::TGIFSubImage& frame = *frames.FrameAt(c);
    frame::TGIFAppExtNSLoop* loop = LoopExtensionOf(frame);
    if (loop == nullptr) continue;
    std::unique_ptr<frame::TGIFExtension> moved = frame.ExtensionList().DetachItem(loop);
    moved->Frame = first;
    moved->Document = first->Document;
    first->ExtensionList().InsertItem(0, std::move(moved));
    return;
  }
}

// Pass 1: colour tables sorted by use, renumbering the pixels.
void SortColorTables(TGIFImage& document, OptimizeProgress& progress) {
  frame::TGIFImageList& frames = document.FrameList();
  // A transparent index past the end of its table still hides the pixels
  // that hold it. The sort leaves such pixels alone but would hand the index
  // to the control extension, which refuses it and stores 0 instead. Those
  // frames sit the sort out as opaque: their pixels are renumbered, their
  // index stays.
  std::vector<frame::TGIFSubImage*> outside;
  for (const auto& frame : frames) {
    if (frame->IsTransparent && frame->ControlExtension != nullptr &&
        frame->ControlExtension->TransparentIndex() >= frame->EffectiveColorMap().Count()) {
      outside.push_back(frame.get());
      frame->IsTransparent = false;
    }
  }
  struct RestoreTransparency {
    std::vector<frame::TGIFSubImage*>& frames;
    ~RestoreTransparency() {
      for (frame::TGIFSubImage* frame : frames) frame->IsTransparent = true;
    }
  } restore{outside};

  frame::TGIFColorMap& global = document.GlobalColorMap();
  if (global.Count() > 0) {
    // The background index names a global colour, which a viewer paints when
    // a frame is restored to the background; it must name that colour after
    // the renumbering too, even when no pixel uses it any more.
    frame::TLogicalScreenDescriptor& screen = document.ScreenHeader().ScreenDescriptor;
    std::optional<picture::TColor> background;
    if (screen.BackgroundIndex < global.Count())
      background = frame::TripletToColor(global.Colors()[screen.BackgroundIndex]);
    global.SortByUsage();
    if (background) {
      int index = global.IndexOfColor(*background);
      if (index < 0) index = global.AppendColor(*background);
      screen.BackgroundIndex = static_cast<uint8_t>(index);
    }
  }
  for (const auto& frame : frames) {
    progress.Step();
    if (frame->LocalColorMap().Count() > 0) {
      frame->LocalColorMap().SortByUsage();
      progress.Notify();
    }
  }
}

// Pass 2, first half: a transparency no pixel uses costs a table entry for
// nothing.
void DropUnusedTransparency(TGIFImage& document, OptimizeProgress& progress) {
  for (const auto& frame : document.FrameList()) {
    progress.Step();
    if (frame->IsTransparent && frame->ControlExtension != nullptr &&
        !frame::FrameUsesIndex(*frame, frame->ControlExtension->TransparentIndex())) {
      frame->ControlExtension->SetTransparentColor(false);
      progress.Notify();
    }
  }
}

// Pass 2, second half: a frame whose area the next, opaque frame paints over
// completely need not be restored first, and then the next frame can be
// merged with it. The next frame must cover all of this one's area (covering
// only part would leave this frame's pixels where the restore used to clear
// them), and must not be restored to what was before it, which would bring
// this frame's area back.
void SimplifyDisposals(TGIFImage& document, OptimizeProgress& progress) {
  frame::TGIFImageList& frames = document.FrameList();
  for (int i = 0; i + 1 < frames.ItemCount(); ++i) {
    progress.Step();
    frame::TGIFSubImage* frame = frames.FrameAt(i);
    frame::TGIFSubImage* next = frames.FrameAt(i + 1);
    frame::TGIFGraphicControlExtension* control = frame->ControlExtension;
    if (control == nullptr || (control->Disposal() != 2 && control->Disposal() != 3)) continue;
    if (next->IsTransparent || next->IsEmpty()) continue;
    const picture::TRect overlap = frame::IntersectRects(frame->FrameRect(), next->FrameRect());
    if (frame::IsEmptyRect(overlap)) continue;
    if (overlap == frame->FrameRect() && DisposalOf(*next) != 3) control->SetDisposal(0);
    progress.Notify();
  }
}

// Pass 3: every frame loses the pixels that the frame shown before it
// already shows there. Frames restored to what was before them leave no
// trace, so the comparison looks past them. Last frame first, so each frame
// is compared with its predecessor as it was loaded.
void MergeFrames(TGIFImage& document, OptimizeProgress& progress) {
  frame::TGIFImageList& frames = document.FrameList();
  for (int c = frames.ItemCount() - 1; c >= 1; --c) {
    progress.Step();
    int b = c - 1;
    while (b > 0 && DisposalOf(*frames.FrameAt(b)) == 3) --b;
    frames.FrameAt(c)->MaskUnchangedPixels(frames.FrameAt(b));
    progress.Notify();
  }
}

// Whether an all-transparent frame c can go, its time added to the frame
// before it. While such a frame shows, the screen holds the previous frame's
// picture after that frame's disposal; only when the disposal leaves that
// picture standing does showing the previous frame longer look the same.
// The first frame stays (the screen before it is blank, and it carries the
// document's loop block), and so does a frame that waits for user input.
bool CanDropBlankFrame(frame::TGIFImageList& frames, int c) {
  if (c == 0) return false;
  const frame::TGIFSubImage& frame = *frames.FrameAt(c);
  if (frame.ControlExtension->UserInput()) return false;
  const frame::TGIFSubImage& previous = *frames.FrameAt(c - 1);
  const uint8_t disposal = DisposalOf(previous);
  if (disposal == 2 || disposal == 3) return false;
  const int previousDelay =
      previous.ControlExtension != nullptr ? previous.ControlExtension->Delay() : 0;
  return previousDelay + frame.ControlExtension->Delay() <= 0xFFFF;
}

void AddDelay(frame::TGIFSubImage& frame, uint16_t delay) {
  if (delay == 0) return;
  frame::TGIFGraphicControlExtension* control = frame.ControlExtension;
  if (control == nullptr) {
    auto created = std::make_unique<frame::TGIFGraphicControlExtension>(&frame);
    control = created.get();
    frame.ExtensionList().AppendItem(std::move(created));
  }
  control->SetDelay(static_cast<uint16_t>(control->Delay() + delay));
}

// A blank frame that has to stay keeps its place in the animation with a
// single transparent pixel at its corner.
void ShrinkToOnePixel(frame::TGIFSubImage& frame) {
  const uint8_t transparent = frame.ControlExtension->TransparentIndex();
  // Straight into the descriptor: the screen must not change.
  frame.Descriptor.Width = 1;
  frame.Descriptor.Height = 1;
  frame.AllocatePixels();
  frame.RowAt(0)[0] = transparent;
  frame.DropRenderCache();
}

// Pass 4: transparent borders cut away; frames that show nothing dropped.
void CropFrames(TGIFImage& document, OptimizeProgress& progress) {
  frame::TGIFImageList& frames = document.FrameList();
  HoistLoopExtension(document);
  for (int c = frames.ItemCount() - 1; c >= 0; --c) {
    progress.Step();
    frame::TGIFSubImage* frame = frames.FrameAt(c);
    if (frame->IsEmpty()) {
      // A run of extensions after the last image shows nothing.
      if (c > 0) frames.DeleteItemAt(c);
      progress.Notify();
      continue;
    }
    // Restoring to the background clears the frame's whole area: cropped, it
    // would leave old pixels standing around the smaller area.
    if (!frame->IsTransparent || frame->ControlExtension == nullptr || DisposalOf(*frame) == 2) {
      progress.Notify();
      continue;
    }
    if (frame::IsFullyTransparent(*frame)) {
      if (CanDropBlankFrame(frames, c)) {
        AddDelay(*frames.FrameAt(c - 1), frame->ControlExtension->Delay());
        frames.DeleteItemAt(c);
      } else {
        ShrinkToOnePixel(*frame);
      }
    } else {
      frame->CropTransparentBorders();
    }
    progress.Notify();
  }
}

bool IsRedundantExtension(const frame::TGIFExtension& extension, bool keepLoop) {
  if (dynamic_cast<const frame::TGIFCommentExtension*>(&extension) != nullptr) return true;
  if (dynamic_cast<const frame::TGIFTextExtension*>(&extension) != nullptr) return true;
  if (dynamic_cast<const frame::TGIFUnknownAppExtension*>(&extension) != nullptr) return true;
  if (dynamic_cast<const frame::TGIFAppExtNSLoop*>(&extension) != nullptr) return !keepLoop;
  return false;
}

// Pass 5: comments, text, foreign application data, needless control
// blocks and frames left with nothing.
void RemoveRedundantData(TGIFImage& document, OptimizeProgress& progress) {
  frame::TGIFImageList& frames = document.FrameList();
  const bool single = frames.ItemCount() == 1;
  HoistLoopExtension(document);
  for (int c = frames.ItemCount() - 1; c >= 0; --c) {
    frame::TGIFSubImage* frame = frames.FrameAt(c);
    frame::TGIFExtensionList& extensions = frame->ExtensionList();
    const bool keepLoop = c == 0 && !single;
    for (int e = extensions.ItemCount() - 1; e >= 0; --e) {
      if (IsRedundantExtension(*extensions.ItemAt(e), keepLoop)) extensions.DeleteItemAt(e);
    }
    frame::TGIFGraphicControlExtension* control = frame->ControlExtension;
    if (control != nullptr && (control->Delay() == 0 || single) && !frame->IsTransparent &&
        !control->UserInput() && (control->Disposal() < 2 || single)) {
      extensions.DeleteItemAt(extensions.IndexOf(control));
    }
    if (frame->IsEmpty() && extensions.ItemCount() == 0) frames.DeleteItemAt(c);
  }
  progress.Notify();
}

}  // namespace

picture::TClipboardFormat GIFClipboardFormat() {
  static const picture::TClipboardFormat format =
      picture::Clipboard().RegisterFormat(kGIFClipboardFormatName);
  return format;
}

void TGIFImage::OptimizeFrames(uint8_t options, color::TPaletteChoice method) {
  if (IsEmpty()) return;
  // Refused before anything changes, so a refused call leaves the document
  // as it was.
  if ((options & ooCleanup) == 0 && (options & ooReduceColors) != 0 &&
      method == color::pcGivenPalette)
    platform::RaiseGIFError(platform::kInvalidReductionMethod);
  StopPainters();

  const int frameCount = FrameList().ItemCount();
  OptimizeProgress progress(*this, 6 * frameCount);
  if (options & ooColorMap) SortColorTables(*this, progress);
  if (options & ooCleanup) {
    DropUnusedTransparency(*this, progress);
    SimplifyDisposals(*this, progress);
  } else {
    progress.Skip(2 * frameCount);
  }
  if (options & ooMerge)
    MergeFrames(*this, progress);
  else
    progress.Skip(frameCount);
  if (options & ooCrop)
    CropFrames(*this, progress);
  else
    progress.Skip(frameCount);
  progress.Skip(frameCount);
  if (options & ooCleanup) RemoveRedundantData(*this, progress);
  NotifyChange();
}

void TGIFImage::WriteFormData(platform::TStream& stream) {
  if (frame::EngineSettings::OptimizeOnFormWrite) OptimizeFrames(ooAll, color::pcNone);
  platform::TMemoryStream gif;
  if (!IsEmpty()) SaveToStream(gif);
  const std::vector<uint8_t>& bytes = gif.Bytes();
  if (bytes.size() > 0xFFFFFFFFu) platform::RaiseGIFError(platform::kImageTooLarge);
  const auto length = static_cast<uint32_t>(bytes.size());
  uint8_t head[4];
  platform::Put32(head, length);
  stream.Write(head, sizeof head);
  if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
}

void TGIFImage::ReadFormData(platform::TStream& stream) {
  uint8_t head[4];
  platform::ReadExact(stream, head, sizeof head);
  const uint32_t length = platform::Get32(head);
  // The length is checked against what the stream holds before any memory
  // is set aside for it.
  if (length > stream.Size() - stream.Position()) platform::RaiseGIFError(platform::kPrematureEnd);
  if (length == 0) {
    ResetDocument();
    return;
  }
  std::vector<uint8_t> bytes(length);
  platform::ReadExact(stream, bytes.data(), bytes.size());
  platform::TSpanStream gif(bytes);
  LoadFromStream(gif);
}

void TGIFImage::SaveToClipboard() {
  platform::TMemoryStream gif;
  SaveToStream(gif);
  picture::TClipboardContents contents;
  contents.Data[GIFClipboardFormat()] = std::move(gif.Bytes());
  if (picture::TBitmap* first = FirstFrameBitmap()) {
    contents.Bitmap = std::make_unique<picture::TBitmap>();
    contents.Bitmap->Assign(first);
    contents.Palette = first->Palette();
  }
  if (!picture::Clipboard().SetContents(std::move(contents)))
    platform::RaiseGIFError(platform::kClipboardStoreFailed);
}

void TGIFImage::LoadFromClipboard(picture::TClipboardFormat format,
                                  const picture::TClipboardData& data, picture::HPALETTE palette) {
  if (format == GIFClipboardFormat()) {
    platform::TSpanStream gif(data.Bytes);
    LoadFromStream(gif);
    return;
  }
  if (format == picture::CF_BITMAP && data.Bitmap != nullptr) {
    picture::TBitmap bitmap;
    bitmap.Assign(data.Bitmap.get());
    // An indexed bitmap brings its colour table; the palette only tells the
    // colours of one that has none.
    if (palette != nullptr && !bitmap.Layout().Indexed()) bitmap.SetPalette(palette);
    Assign(&bitmap);
    return;
  }
  platform::RaiseGIFError(platform::kUnsupportedClipboardFormat);
}

void TGIFImage::LoadFromClipboard() {
  // One snapshot, so another thread's write cannot mix two contents.
  picture::TClipboardContents contents = picture::Clipboard().Contents();
  auto gif = contents.Data.find(GIFClipboardFormat());
  if (gif != contents.Data.end()) {
    picture::TClipboardData data;
    data.Bytes = std::move(gif->second);
    LoadFromClipboard(GIFClipboardFormat(), data, nullptr);
    return;
  }
  if (contents.Bitmap != nullptr) {
    picture::TClipboardData data;
    data.Bitmap = std::move(contents.Bitmap);
    LoadFromClipboard(picture::CF_BITMAP, data, contents.Palette);
    return;
  }
  platform::RaiseGIFError(platform::kUnsupportedClipboardFormat);
}

}  // namespace gifengine::gif
