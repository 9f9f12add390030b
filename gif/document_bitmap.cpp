// The document's bitmap and palette: the first frame laid on the logical
// screen (what the converter writes as BMP or JPEG), the palette worked out
// for the document, and the caches that keep both.
#include <memory>

#include "color/palettes.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/gif_messages.h"

namespace gifengine::gif {

picture::TBitmap* TGIFImage::FirstFrameBitmap() {
  if (IsEmpty()) return nullptr;
  if (bitmapCache_) return bitmapCache_.get();

  bitmapCache_ = std::make_unique<picture::TBitmap>();
  picture::TBitmap& bitmap = *bitmapCache_;
  bitmap.OnChange = [this](picture::TPersistent*) { NotifyChange(); };
  try {
    frame::TGIFSubImage& frame = *frameList_->FrameAt(0);
    if (frame.Width() == ScreenWidth() && frame.Height() == ScreenHeight()) {
      // The rendering itself, position ignored. The copy shares its pixels
      // with the frame's cache until either one is written to.
      bitmap.Assign(frame.Rendering());
    } else {
      // A screen-sized device bitmap, white where the frame does not reach,
      // with the frame drawn opaquely at its place and size. Sizes past the
      // bitmap limit are refused here, before any pixel is allocated.
      bitmap.SetPalette(color::CopyPalette(QueryPalette()));
      bitmap.SetHeight(ScreenHeight());
      bitmap.SetWidth(ScreenWidth());
      frame.DrawFrame(bitmap.Canvas(), bitmap.Canvas().ClipRect(), false, false);
    }
  } catch (...) {
    // A half-made bitmap must not be handed out by the next call.
    bitmapCache_.reset();
    throw;
  }
  return bitmapCache_.get();
}

picture::HPALETTE TGIFImage::QueryPalette() {
  if (paletteBusy_) platform::RaiseGIFError(platform::kNoColorTable);
  paletteBusy_ = true;
  struct ClearBusy {
    bool& busy;
    ~ClearBusy() { busy = false; }
  } clearBusy{paletteBusy_};

  if (bitmapCache_) {
    if (picture::HPALETTE palette = bitmapCache_->Palette()) return palette;
  }
  if (paletteCache_) return paletteCache_;
  if (WantsDithering()) {
    paletteCache_ = color::MakeCubePalette();
    return paletteCache_;
  }
  if (GlobalColorMap().Count() > 0) {
    paletteCache_ = GlobalColorMap().ExportToPalette();
    return paletteCache_;
  }
  // The first frame's own colours; not kept, since they belong to the frame.
  // A frame without colours of its own asks back here and meets the busy
  // flag.
  if (!IsEmpty()) return frameList_->FrameAt(0)->ObtainPalette();
  return nullptr;
}

void TGIFImage::ReplacePalette(picture::HPALETTE palette) {
  if (palette == paletteCache_) return;
  const bool bitmapDiffers = bitmapCache_ && bitmapCache_->Palette() != palette;
  paletteCache_ = std::move(palette);
  // Renderings of frames that take their colours from the global table were
  // made with the old colours.
  if (frameList_) {
    for (const auto& frame : *frameList_) {
      if (frame->LocalColorMap().Count() == 0) frame->ReleaseBitmap();
    }
  }
  if (bitmapDiffers) {
    DropBitmapCache();
    PaletteDirty = true;
    NotifyChange();
  }
}

void TGIFImage::DropBitmapCache() {
  // A painter may be playing on the cache (draw/document_draw.cpp).
  StopActivePainter();
  bitmapCache_.reset();
}

void TGIFImage::CopyToBitmap(picture::TPersistent* destination) {
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(destination)) {
    bitmap->Assign(FirstFrameBitmap());
    return;
  }
  picture::TGraphic::AssignTo(destination);
}

void TGIFImage::AssignTo(picture::TPersistent* destination) const {
  // Making the bitmap fills the document's cache; its content stays as it is.
  const_cast<TGIFImage*>(this)->CopyToBitmap(destination);
}

}  // namespace gifengine::gif
