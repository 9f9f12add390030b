// TGIFImage, the GIF document: owns the header (logical screen and global
// colour table) and the frame list, reads and writes whole GIF streams, and is
// where every item of its tree sends warnings and progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "color/settings.h"
#include "frame/document_services.h"
#include "frame/gif_item.h"
#include "picture/clipboard.h"
#include "picture/graphic.h"
#include "picture/palette.h"
#include "platform/limits.h"

namespace gifengine::picture {
class TBitmap;
}

namespace gifengine::frame {
class TGIFHeader;
class TGIFImageList;
class TGIFSubImage;
class TGIFColorMap;
}  // namespace gifengine::frame

namespace gifengine::draw {
class TGIFPainter;
}

namespace gifengine::gif {

// What the document needs of a painter that draws it: the animation painter
// implements it, so the document can stop its painters without depending on
// how they draw.
class TGIFPainterControl {
 public:
  virtual ~TGIFPainterControl() = default;
  // Ends the animation at its next check.
  virtual void StopPainting() = 0;
  // Whether the painter plays on a thread of its own.
  virtual bool Threaded() const = 0;
  // Whether the painter's work is running further up the main thread's
  // stack, so waiting for it here would never end.
  virtual bool ServingOnMainThread() const = 0;
};

// The painter callbacks; the sender is the painter.
using TPainterCallback = std::function<void(draw::TGIFPainter* sender)>;

// RenderFlags bits.
inline constexpr uint16_t goAsync = 1 << 0;
inline constexpr uint16_t goTransparent = 1 << 1;
inline constexpr uint16_t goAnimate = 1 << 2;
inline constexpr uint16_t goLoop = 1 << 3;
inline constexpr uint16_t goDirectDraw = 1 << 6;
inline constexpr uint16_t goTile = 1 << 8;
inline constexpr uint16_t goDither = 1 << 9;
inline constexpr uint16_t goAutoDither = 1 << 10;
inline constexpr uint16_t kDefaultRenderFlags = 0x060F;

// The document serves its frames (frame::TGIFDocumentServices) through the
// pointer each frame is given; the service calls are not part of its face.
class TGIFImage : public picture::TGraphic, private frame::TGIFDocumentServices {
 public:
  // The settings the items read.
  using frame::TGIFDocumentServices::ColorFit;
  using frame::TGIFDocumentServices::DitherChoice;
  using frame::TGIFDocumentServices::EncoderChoice;
  using frame::TGIFDocumentServices::FillColor;
  using frame::TGIFDocumentServices::QuantizeBits;
  using frame::TGIFDocumentServices::ReductionChoice;

  using WarningHandlerFn = std::function<void(picture::TPersistent* sender, uint8_t severity,
                                              const std::string& message)>;

  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  const char* ClassName() const override { return "TGIFImage"; }

  // Empties the document: no frames, no global colours, a 0 x 0 screen.
  void ResetDocument();
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) override;
  // Another document, a picture (imported into one frame) or none.
  void Assign(const picture::TPersistent* source) override;
  void CopyFrom(const picture::TPersistent* source) { Assign(source); }
  // The same as CopyFrom(&bitmap), for a caller done with the bitmap: a deep
  // picture's rows are given back as they are reduced, so that the picture
  // and the frame's indices are never held whole together. The bitmap is
  // left empty.
  void CopyFromUsingUp(picture::TBitmap& bitmap);
  // A new frame of this document, not yet in its list.
  std::unique_ptr<frame::TGIFSubImage> NewFrame();
  // Appends a frame (taking ownership) and returns its index.
  int AppendFrame(std::unique_ptr<frame::TGIFSubImage> frame);
  // Imports a graphic into a new frame and appends it.
  int AppendFrame(const picture::TGraphic& graphic);

  bool IsEmpty() const override;
  int Width() const override { return ScreenWidth(); }
  int Height() const override { return ScreenHeight(); }
  int ScreenWidth() const override;
  int ScreenHeight() const override;
  void SetScreenWidth(int width) override;
  void SetScreenHeight(int height) override;
  bool SameGraphic(const picture::TGraphic* other) const { return other == this; }

  frame::TGIFVersionLevel RequiredFileVersion() const override;
  int DocumentBitsPerPixel() const override;
  int DocumentColorResolution() const override;
  picture::TColor ScreenBackgroundColor() const;
  bool WantsDithering() const override;

  // The first frame laid on the logical screen, owned by the document
  // (BitmapCache) until the next DropBitmapCache; null for an empty
  // document. (gif/document_bitmap.cpp)
  picture::TBitmap* FirstFrameBitmap();
  picture::TBitmap* BitmapCache() const { return bitmapCache_.get(); }
  // The document's palette; "No global or local color table defined" when
  // asked again while it is being worked out.
  picture::HPALETTE QueryPalette() override;
  void ReplacePalette(picture::HPALETTE palette) override;
  const picture::HPALETTE& PaletteCache() const { return paletteCache_; }
  void DropBitmapCache();
  // A bitmap target gets a copy of FirstFrameBitmap; anything else is
  // refused with the conversion error.
  void CopyToBitmap(picture::TPersistent* destination);
  void StopPainters();

  // --- Painters (drawing is draw::DrawOnCanvas, draw/document_draw.h) ---

  // Asks ActivePainter (if any) to stop, without waiting for it.
  void StopActivePainter();
  // The painter started by the last draw, if it is still playing.
  TGIFPainterControl* ActivePainter() const;
  // How many painters are drawing this document.
  size_t PainterCount() const;

  // --- Optimisation, form streaming and clipboard (gif/document_optimize.cpp) ---

  // Shrinks the document with the passes chosen in options (the oo* bits of
  // gif/document_optimize.h); method is the palette method of colour
  // reduction, which is only checked. What a viewer shows stays the same.
  void OptimizeFrames(uint8_t options, color::TPaletteChoice method);
  // Form streaming: a 4-byte little-endian length, then that many bytes of
  // GIF (0 and nothing for an empty document). The writer optimises first
  // when EngineSettings::OptimizeOnFormWrite is on.
  void WriteFormData(platform::TStream& stream);
  void ReadFormData(platform::TStream& stream);
  // Puts the GIF bytes (format "GIF Image") and the first-frame bitmap with
  // its palette on the clipboard.
  void SaveToClipboard();
  // Loads a GIF of the "GIF Image" format, or imports a CF_BITMAP bitmap.
  void LoadFromClipboard(picture::TClipboardFormat format, const picture::TClipboardData& data,
                         picture::HPALETTE palette);
  // The same from the process clipboard: its GIF if it holds one, else its
  // bitmap.
  void LoadFromClipboard();

  void NotifyChange() override { picture::TGraphic::NotifyChange(); }

  frame::TGIFHeader& ScreenHeader() const { return *screenHeader_; }
  frame::TGIFImageList& FrameList() const override { return *frameList_; }
  frame::TGIFColorMap& GlobalColorMap() const override;

  // Settings (the colour settings the items read are above).
  uint16_t RenderFlags = kDefaultRenderFlags;
  // Limits of this document's loads and imports; empty fields take the
  // process-wide ones (platform/limits.h).
  platform::TLimitOverrides LoadLimits;
  WarningHandlerFn WarningHandler;
  uint8_t PainterPriority = 3;
  int32_t SpeedPercent = 100;
  // Copied into every painter the document starts.
  TPainterCallback OnAnimationStart;
  TPainterCallback OnBeforeFrame;
  TPainterCallback OnAfterFrame;
  TPainterCallback OnLoopRestart;
  TPainterCallback OnAnimationEnd;

 protected:
  void AssignTo(picture::TPersistent* destination) const override;

 private:
  // What only the frames call, through their document pointer.
  frame::TGIFDocumentServices* Services() { return this; }
  void ChargeFramePixels(int64_t pixels) override;
  void DispatchWarning(picture::TPersistent* sender, uint8_t severity,
                       const std::string& message) override;
  void NotifyProgress(picture::TPersistent* sender, picture::ProgressStage stage, int percent,
                      bool redraw, const picture::TRect& rect, const std::string& message) override;
  picture::TPersistent* DocumentObject() override { return this; }
  bool DocumentPaletteDirty() const override { return PaletteDirty; }
  void SetDocumentPaletteDirty(bool dirty) override { PaletteDirty = dirty; }

  bool paletteBusy_ = false;
  int64_t chargedPixels_ = 0;
  int64_t chargedFrames_ = 0;
  // DocumentBitsPerPixel while a save is writing frames: it looks at every
  // frame, and each frame without a local table asks for it, so it is taken
  // once per save (nothing a save does changes the colour tables).
  int bitsPerPixelWhileSaving_ = -1;
  std::unique_ptr<frame::TGIFImageList> frameList_;
  std::unique_ptr<frame::TGIFHeader> screenHeader_;
  picture::HPALETTE paletteCache_;
  std::unique_ptr<picture::TBitmap> bitmapCache_;

  // The painter registry, which only painters and the drawing they start
  // (draw/) change.
  friend class draw::TGIFPainter;
  // Set while a draw runs; a nested draw does nothing.
  bool drawingNow_ = false;
  // The painters drawing this document and the one started by the last
  // draw, guarded by painterLock_ (recursive: operations that hold it may
  // stop painters).
  mutable std::recursive_mutex painterLock_;
  std::vector<TGIFPainterControl*> painterList_;
  TGIFPainterControl* activePainter_ = nullptr;
};

}  // namespace gifengine::gif
