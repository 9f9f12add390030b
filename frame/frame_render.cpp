// A frame's rendering into an 8-bit bitmap, its palette and transparency mask,
// and its drawing onto a canvas.
#include "frame/frame_render.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "color/color_lookup.h"
#include "color/dib_access.h"
#include "color/dithering.h"
#include "color/palettes.h"
#include "frame/document_services.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "picture/bit_packing.h"
#include "picture/canvas.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/gif_messages.h"

namespace gifengine::frame {

using picture::HPALETTE;
using picture::ProgressStage;
using picture::TBitmap;
using picture::TCanvas;
using picture::TRect;

namespace {

constexpr const char* kRenderingMessage = "Rendering...";
// Progress goes out once per this many rows.
constexpr int kProgressRows = 32;

void NotifyRendering(TGIFSubImage& frame, picture::ProgressStage stage, int percent, bool redraw) {
  if (frame.Document != nullptr)
    frame.Document->NotifyProgress(&frame, stage, percent, redraw, picture::TRect{},
                                   kRenderingMessage);
}

void NotifyRow(TGIFSubImage& frame, int y, int height) {
  if (y % kProgressRows != 0) return;
  const auto percent = static_cast<int>((int64_t{y} * 100 + height / 2) / height);
  NotifyRendering(frame, picture::ProgressStage::Running, percent, false);
}

// The ending notification, then the change notification when the palette
// moved meanwhile.
void FinishRendering(TGIFSubImage& frame, bool succeeded) {
  TGIFDocumentServices* document = frame.Document;
  const bool paletteDirty = document != nullptr && document->DocumentPaletteDirty();
  NotifyRendering(frame, picture::ProgressStage::Ending, succeeded ? 100 : 0, paletteDirty);
  if (paletteDirty) document->NotifyChange();
}

// A new bitmap for a rendering of width x height pixels. Large ones start
// at 1 bit per pixel so that nothing full-depth is sized before the DIB
// arrives.
std::unique_ptr<picture::TBitmap> NewRenderingBitmap(int width, int height) {
  auto bitmap = std::make_unique<picture::TBitmap>();
  if (int64_t{width} * height > color::kLargeBitmapPixels) bitmap->SetPixelFormat(picture::pf1bit);
  return bitmap;
}

// The bits of a transparency mask while it is being built: rows of
// MaskRowBytes, all 0 at first; Set marks a transparent pixel.
class TMaskBits {
 public:
  TMaskBits(int width, int height)
      : width_(width), height_(height), rowBytes_(MaskRowBytes(width)) {
    platform::Allocating([&] { bits_.assign(rowBytes_ * static_cast<size_t>(height), 0); });
  }

  uint8_t* Row(int y) { return bits_.data() + rowBytes_ * static_cast<size_t>(y); }
  static void Set(uint8_t* row, int x) { picture::OrPacked(row, static_cast<size_t>(x), 1, 1); }
  void NoteSet() { any_ = true; }

  // The monochrome bitmap of the bits, or none when no pixel was marked.
  std::unique_ptr<picture::TBitmap> CreateBitmap() const {
    if (!any_) return nullptr;
    return picture::CreateMonochromeBitmap(width_, height_, bits_, rowBytes_);
  }

 private:
  int width_;
  int height_;
  size_t rowBytes_;
  std::vector<uint8_t> bits_;
  bool any_ = false;
};

// Marks the pixels of one row that equal the transparent index; true when
// there was one.
bool MarkTransparent(const uint8_t* pixels, int width, uint8_t transparent, uint8_t* maskRow) {
  bool any = false;
  for (int x = 0; x < width; ++x) {
    if (pixels[x] == transparent) {
      TMaskBits::Set(maskRow, x);
      any = true;
    }
  }
  return any;
}

int ClampToInt(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int MulDivRound(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t product = int64_t{number} * numerator;
  const int64_t divisor = std::llabs(denominator);
  const int64_t magnitude = (std::llabs(product) + divisor / 2) / divisor;
  const int64_t result = (product < 0) != (denominator < 0) ? -magnitude : magnitude;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
    return -1;
  return static_cast<int>(result);
}

bool MaskedStretchBlit(picture::TCanvas& destination, int x, int y, int w, int h,
                       const picture::TBitmap& source, int sx, int sy, int sw, int sh,
                       const picture::TBitmap& mask, int mx, int my) {
  // The canvas does in one pass what the graphics interface does with an
  // AND of the mask and an OR of the masked source: pixels under a 1 bit
  // keep the destination, the others take the source.
  destination.MaskedStretchDraw({x, y, x + w, y + h}, source, {sx, sy, sx + sw, sy + sh}, mask, mx,
                                my);
  return true;
}

// --- Caches ------------------------------------------------------------------

void TGIFSubImage::SetRenderedBitmap(std::unique_ptr<picture::TBitmap> bitmap) {
  renderedBitmap_ = std::move(bitmap);
}

void TGIFSubImage::ReleaseBitmap() {
  renderedBitmap_.reset();
}

void TGIFSubImage::ReleaseMask() {
  maskHandle_.reset();
  maskPending_ = true;
}

void TGIFSubImage::ResetBitmap() {
  ReleaseBitmap();
  renderedBitmap_ = std::make_unique<picture::TBitmap>();
}

void TGIFSubImage::DropRenderCache() {
  ReleaseBitmap();
  ReleaseMask();
}

void TGIFSubImage::DropPaletteCache() {
  ReplacePalette(nullptr);
}

picture::HPALETTE TGIFSubImage::ObtainPalette() {
  if (renderedBitmap_) {
    if (picture::HPALETTE palette = renderedBitmap_->Palette()) return palette;
  }
  if (paletteHandle_) return paletteHandle_;
  if (Document != nullptr && Document->WantsDithering()) {
    paletteHandle_ = color::MakeCubePalette();
    return paletteHandle_;
  }
  if (localColorMap_->Count() > 0) {
    paletteHandle_ = localColorMap_->ExportToPalette();
    return paletteHandle_;
  }
  // The document's palette is not kept here: it follows the document.
  if (Document != nullptr) return Document->QueryPalette();
  platform::RaiseGIFError(platform::kNoColorTable);
}

void TGIFSubImage::ReplacePalette(picture::HPALETTE palette) {
  if (palette == paletteHandle_) return;
  paletteHandle_ = std::move(palette);
  if (renderedBitmap_ && renderedBitmap_->Palette() != paletteHandle_) {
    ReleaseBitmap();
    if (Document != nullptr) {
      Document->SetDocumentPaletteDirty(true);
      Document->NotifyChange();
    }
  }
}

bool TGIFSubImage::EnsureMask() {
  if (maskPending_ && IsTransparent) {
    ReleaseBitmap();
    Rendering();
  }
  return maskHandle_ != nullptr;
}

// --- Rendering ---------------------------------------------------------------

picture::TBitmap* TGIFSubImage::Rendering() {
  if (renderedBitmap_) return renderedBitmap_.get();
  if (IsEmpty()) return nullptr;
  try {
    NotifyRendering(*this, picture::ProgressStage::Starting, 0, false);
    try {
      const bool dither = Document != nullptr && Document->WantsDithering();
      renderedBitmap_ = dither ? RenderDithered() : RenderPlain();
    } catch (...) {
      try {
        FinishRendering(*this, false);
      } catch (...) {
        // The build's own error is the one to report.
      }
      throw;
    }
    FinishRendering(*this, true);
  } catch (const platform::EAbort&) {
    // A progress handler stopped the build: no error, and whatever was
    // cached by then stands.
  }
  return renderedBitmap_.get();
}

std::unique_ptr<picture::TBitmap> TGIFSubImage::RenderPlain() {
  const int width = Width();
  const int height = Height();
  auto bitmap = NewRenderingBitmap(width, height);
  color::TDIBWriter writer(*bitmap, picture::pf8bit, width, height, ObtainPalette());
  RequirePixels();
  if (static_cast<int64_t>(pixelBytes_) < int64_t{width} * height)
    platform::RaiseGIFError(platform::kImageEmpty);

  // The mask is made in the same pass, once: only while it is pending, and
  // only for a transparent frame (a frame made transparent later still gets
  // one, since the mask stays pending until it is built).
  std::optional<TMaskBits> mask;
  uint8_t transparent = 0;
  if (maskPending_ && IsTransparent) {
    mask.emplace(width, height);
    if (ControlExtension != nullptr) transparent = ControlExtension->TransparentIndex();
  }

  // Index rows whose width is a multiple of 4 are already laid out as the
  // rows of an 8-bit DIB stored top row first: the rendering shares them
  // instead of holding a second copy of the picture.
  const bool shareRows = width % 4 == 0;
  const uint8_t* source = pixels_.get();
  for (int y = 0; y < height; ++y) {
    NotifyRow(*this, y, height);
    const uint8_t* row = source + static_cast<size_t>(y) * static_cast<size_t>(width);
    if (!shareRows) std::memcpy(writer.RowAddress(y), row, static_cast<size_t>(width));
    if (mask && MarkTransparent(row, width, transparent, mask->Row(y))) mask->NoteSet();
  }
  if (mask) {
    maskHandle_ = mask->CreateBitmap();
    maskPending_ = false;
  }
  if (shareRows)
    writer.CommitSharedRows(pixels_);
  else
    writer.Commit();
  return bitmap;
}

std::unique_ptr<picture::TBitmap> TGIFSubImage::RenderDithered() {
  const int width = Width();
  const int height = Height();
  auto bitmap = NewRenderingBitmap(width, height);
  const picture::HPALETTE palette = ObtainPalette();
  color::TDIBWriter writer(*bitmap, picture::pf8bit, width, height, palette);
  RequirePixels();
  if (static_cast<int64_t>(pixelBytes_) < int64_t{width} * height)
    platform::RaiseGIFError(platform::kImageEmpty);

  color::TNetscapeColorLookup lookup(palette);
  color::TFloydSteinbergDitherer ditherer(width, lookup);
  // Every index has a colour: those past the end of the table are black.
  std::array<TGIFColor, 256> colors{};
  const std::span<const TGIFColor> table = std::as_const(EffectiveColorMap()).Colors();
  std::copy_n(table.begin(), std::min<size_t>(table.size(), colors.size()), colors.begin());

  std::optional<TMaskBits> mask;
  uint8_t transparent = 0;
  uint8_t fill = 0;
  if (maskPending_ && IsTransparent) {
    mask.emplace(width, height);
    if (ControlExtension != nullptr) transparent = ControlExtension->TransparentIndex();
    // Transparent pixels are not dithered. They carry the cube colour nearest
    // to the table's colour at the transparent index, which is what shows
    // where the rendering is used without its mask.
    const TGIFColor& c = colors[transparent];
    uint8_t r = 0, g = 0, b = 0;
    fill = lookup.NearestIndex(c.Red, c.Green, c.Blue, r, g, b);
  }

  const uint8_t* source = pixels_.get();
  uint8_t outRed = 0, outGreen = 0, outBlue = 0;
  for (int y = 0; y < height; ++y) {
    NotifyRow(*this, y, height);
    const uint8_t* row = source + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* out = writer.RowAddress(y);
    uint8_t* maskRow = nullptr;
    if (mask) {
      std::memset(out, fill, static_cast<size_t>(width));
      maskRow = mask->Row(y);
    }
    // Even rows run left to right, odd rows right to left: the ditherer
    // turns round at every NextRow.
    for (int x = ditherer.Column(); x >= 0 && x < width; x = ditherer.Column()) {
      const uint8_t index = row[x];
      if (maskRow != nullptr && index == transparent) {
        TMaskBits::Set(maskRow, x);
        mask->NoteSet();
        ditherer.AdvanceColumn();
        continue;
      }
      const TGIFColor& c = colors[index];
      out[x] = ditherer.DitherPixel(c.Red, c.Green, c.Blue, outRed, outGreen, outBlue);
    }
    ditherer.NextRow();
  }
  if (mask) {
    maskHandle_ = mask->CreateBitmap();
    maskPending_ = false;
  }
  writer.Commit();
  return bitmap;
}

// --- Drawing -----------------------------------------------------------------

picture::TRect TGIFSubImage::FrameAreaIn(const picture::TRect& rect) const {
  const int screenWidth = Document != nullptr ? Document->ScreenWidth() : Left() + Width();
  const int screenHeight = Document != nullptr ? Document->ScreenHeight() : Top() + Height();
  const int w = rect.Width();
  const int h = rect.Height();
  auto at = [](int origin, int offset) { return ClampToInt(int64_t{origin} + offset); };
  return {at(rect.Left, MulDivRound(Left(), w, screenWidth)),
          at(rect.Top, MulDivRound(Top(), h, screenHeight)),
          at(rect.Left, MulDivRound(Left() + Width(), w, screenWidth)),
          at(rect.Top, MulDivRound(Top() + Height(), h, screenHeight))};
}

void TGIFSubImage::DrawFrame(picture::TCanvas& canvas, const picture::TRect& rect, bool transparent,
                             bool tile) {
  if (tile)
    PaintFrame(canvas, rect, transparent, true);
  else
    PaintFrame(canvas, FrameAreaIn(rect), transparent, false);
}

void TGIFSubImage::PaintFrame(picture::TCanvas& canvas, const picture::TRect& rect,
                              bool transparent, bool tile) {
  const bool masked = transparent && IsTransparent && EnsureMask();
  const picture::TBitmap* rendering = Rendering();
  if (rendering == nullptr) return;
  const int width = rendering->Width();
  const int height = rendering->Height();
  const picture::TBitmap* mask = masked ? maskHandle_.get() : nullptr;

  auto paint = [&](const picture::TRect& area) {
    if (mask != nullptr)
      MaskedStretchBlit(canvas, area.Left, area.Top, area.Width(), area.Height(), *rendering, 0, 0,
                        width, height, *mask, 0, 0);
    else
      canvas.StretchDraw(area, *rendering);
  };

  if (tile) {
    // Tiles repeat every logical screen; a screen without a size (possible
    // in a file) repeats at the frame's own size instead of looping forever.
    const int64_t stepX =
        Document != nullptr && Document->ScreenWidth() > 0 ? Document->ScreenWidth() : width;
    const int64_t stepY =
        Document != nullptr && Document->ScreenHeight() > 0 ? Document->ScreenHeight() : height;
    if (stepX <= 0 || stepY <= 0) return;
    for (int64_t x = int64_t{rect.Left} + Left(); x < rect.Right; x += stepX) {
      for (int64_t y = int64_t{rect.Top} + Top(); y < rect.Bottom; y += stepY) {
        paint({static_cast<int>(x), static_cast<int>(y), ClampToInt(x + width),
               ClampToInt(y + height)});
      }
    }
  } else {
    paint(rect);
  }
  if (mask != nullptr) canvas.Changed();
}

void TGIFSubImage::CopyToBitmap(picture::TPersistent* destination) {
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(destination)) {
    bitmap->Assign(Rendering());
    return;
  }
  TGIFItem::AssignTo(destination);
}

void TGIFSubImage::AssignTo(picture::TPersistent* destination) const {
  // Rendering fills the frame's cache; the frame's content does not change.
  const_cast<TGIFSubImage*>(this)->CopyToBitmap(destination);
}

}  // namespace gifengine::frame
