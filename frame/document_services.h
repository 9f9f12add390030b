// What the items of a GIF document (header, frames, colour maps, extensions)
// need from the document that owns them: somewhere to send warnings and
// progress, the logical screen, the global colour table, the frame list, the
// document palette and the colour settings. The document implements it; the
// items keep a pointer to it, so this layer never reaches up to the document.
#pragma once

#include <cstdint>
#include <string>

#include "color/settings.h"
#include "frame/gif_item.h"
#include "lzw/encoder_choice.h"
#include "picture/graphic.h"
#include "picture/palette.h"

namespace gifengine::frame {

class TGIFColorMap;
class TGIFImageList;

// Engine-wide values shared by every document.
struct EngineSettings {
  // True when the display shows at most 256 colours. There is no screen here,
  // so it stays false in the program; tests may set it.
  static inline bool PaletteDisplay = false;
  static inline bool RenderFramesOnLoad = false;
  static inline bool OptimizeOnFormWrite = false;
};

class TGIFDocumentServices {
 public:
  TGIFDocumentServices() = default;
  TGIFDocumentServices(const TGIFDocumentServices&) = delete;
  TGIFDocumentServices& operator=(const TGIFDocumentServices&) = delete;

  // The document as a sender of its own notifications.
  virtual picture::TPersistent* DocumentObject() = 0;
  virtual void DispatchWarning(picture::TPersistent* sender, uint8_t severity,
                               const std::string& message) = 0;
  virtual void NotifyProgress(picture::TPersistent* sender, picture::ProgressStage stage,
                              int percent, bool redraw, const picture::TRect& rect,
                              const std::string& message) = 0;
  // Marks the document modified and calls its change handler.
  virtual void NotifyChange() = 0;

  virtual TGIFImageList& FrameList() const = 0;
  virtual TGIFColorMap& GlobalColorMap() const = 0;
  virtual int ScreenWidth() const = 0;
  virtual int ScreenHeight() const = 0;
  virtual void SetScreenWidth(int width) = 0;
  virtual void SetScreenHeight(int height) = 0;
  virtual TGIFVersionLevel RequiredFileVersion() const = 0;
  virtual int DocumentBitsPerPixel() const = 0;
  virtual int DocumentColorResolution() const = 0;
  virtual bool WantsDithering() const = 0;
  // Counts pixels a frame is about to load against the document's budget
  // (platform::DocumentPixelLimit), raising "Image exceeds maximum size" when
  // they would pass it. Emptying the document starts the count again.
  virtual void ChargeFramePixels(int64_t pixels) = 0;

  // The document palette, which frames without colours of their own use.
  virtual picture::HPALETTE QueryPalette() = 0;
  virtual void ReplacePalette(picture::HPALETTE palette) = 0;
  // Set when a frame's palette no longer matches the document's.
  virtual bool DocumentPaletteDirty() const = 0;
  virtual void SetDocumentPaletteDirty(bool dirty) = 0;

  // Settings the items read.
  color::TPaletteChoice ReductionChoice = color::pcCube216;
  int32_t QuantizeBits = 8;
  color::TDiffusionKind DitherChoice = color::dkNearest;
  color::TColorFit ColorFit = color::cfOctree;
  lzw::TEncoderChoice EncoderChoice = lzw::ecLZW;
  picture::TColor FillColor = picture::clNone;

 protected:
  ~TGIFDocumentServices() = default;
};

}  // namespace gifengine::frame
