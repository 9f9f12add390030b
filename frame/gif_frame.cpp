/*
 * Keeps one picture of a GIF as a descriptor, a local colour table, an extension list and a block
 * of one-byte colour indices stored row after row, and moves it between streams, memory and other
 * frames or bitmaps. Loading and saving both go through extensions, descriptor, colour table and
 * image data, in that order. The pixel block and its byte count are set together, and the block
 * may be shared with a cached rendering, so edits of an existing block go through Pixels(), which
 * separates it first. The document is optional; when present it supplies the screen size, the
 * global colours and the encoder choice.
 */
#include "frame/gif_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/bitmap_import.h"
#include "frame/document_services.h"
#include "frame/extensions.h"
#include "frame/gif_header.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "platform/byte_order.h"
#include "platform/gif_messages.h"
#include "platform/pixel_memory.h"
#include "platform/stream_helpers.h"

namespace gifengine::frame {

TGIFSubImage::TGIFSubImage(TGIFDocumentServices* document)
    : TGIFItem(document),
      localColorMap_(std::make_unique<TGIFLocalColorMap>(this)),
      extensionList_(std::make_unique<TGIFExtensionList>(document)) {}

// The colour map was built with a pointer to this frame, so it and the extensions are emptied and
// destroyed in the body, while the frame's other members still exist.
TGIFSubImage::~TGIFSubImage() {
  if (Document != nullptr) {
    // Only reachable when a listed frame is destroyed behind the list's back;
    // the list must not free it a second time.
    Document->FrameList().DetachItem(this).release();
  }
  extensionList_->ClearItems();
  localColorMap_->ClearColors();
  ReleasePixels();
  IsTransparent = false;
  ControlExtension = nullptr;
  DropRenderCache();
  extensionList_.reset();
  localColorMap_.reset();
  paletteHandle_.reset();
}

// The control extension pointer does not own its object, which is why it is nulled here along with
// the list being cleared; left alone it would dangle.
void TGIFSubImage::Reset() {
  extensionList_->ClearItems();
  localColorMap_->ClearColors();
  ReleasePixels();
  SetHeight(0);
  SetWidth(0);
  IsTransparent = false;
  ControlExtension = nullptr;
  DropRenderCache();
}

// A sorted local table is enough to need 89a; otherwise the most demanding extension decides, and
// a frame with neither stays at 87a.
TGIFVersionLevel TGIFSubImage::RequiredVersion() const {
  if (localColorMap_->UsageSorted()) return vl89a;
  TGIFVersionLevel level = vl87a;
  for (const auto& extension : *extensionList_)
    level = std::max(level, extension->RequiredVersion());
  return level;
}

// Moving a frame keeps its pixels and rendering, but a change of size discards both and leaves a
// block of zeros. The logical screen only ever grows here, never shrinks.
void TGIFSubImage::ChangeBounds(int left, int top, int width, int height) {
  // Has to be worked out before the descriptor is overwritten, because Width() and Height() are
  // compared with the new values.
  bool sizeChanged = width != Width() || height != Height();
  Descriptor.Left = static_cast<uint16_t>(left);
  Descriptor.Top = static_cast<uint16_t>(top);
  Descriptor.Width = static_cast<uint16_t>(width);
  Descriptor.Height = static_cast<uint16_t>(height);
  if (sizeChanged) {
    DropRenderCache();
    ReleasePixels();
    AllocatePixels();
  }
  if (Document == nullptr) return;
  bool grew = false;
  int right = Left() + Width();
  int bottom = Top() + Height();
  // A frame at left 10 with width 100 on a screen 80 wide raises the screen to 110 and warns. A
  // screen width of 0 counts as not set yet, so it is filled in without a warning.
  if (Document->ScreenWidth() < right) {
    if (Document->ScreenWidth() > 0) {
      ReportWarning(1, platform::kWidthTooSmall);
      grew = true;
    }
    Document->SetScreenWidth(right);
  }
  if (Document->ScreenHeight() < bottom) {
    if (Document->ScreenHeight() > 0) {
      ReportWarning(1, platform::kHeightTooSmall);
      grew = true;
    }
    Document->SetScreenHeight(bottom);
  }
  if (grew) ReportWarning(1, platform::kExceedsScreen);
}

void TGIFSubImage::AllocatePixels() {
  ReleasePixels();
  int64_t count = platform::CheckedPixelCount(Width(), Height());
  if (count == 0) return;
  // All 0, and untouched pages cost nothing until written.
  pixels_ = platform::AllocateZeroedPixels(static_cast<size_t>(count));
  pixelBytes_ = static_cast<int>(count);
}

// Copy on write: RenderPlain may hand these same rows to the cached bitmap, and a use count above
// 1 shows that someone else still holds them. The caller then gets a private copy, so its writes
// do not show through in the other holder.
uint8_t* TGIFSubImage::Pixels() {
  if (pixels_ && pixels_.use_count() > 1) {
    std::shared_ptr<uint8_t[]> own =
        platform::AllocateZeroedPixels(static_cast<size_t>(pixelBytes_));
    std::memcpy(own.get(), pixels_.get(), static_cast<size_t>(pixelBytes_));
    pixels_ = std::move(own);
  }
  return pixels_.get();
}

// The size comes from the descriptor, so the bounds must be set first and the rows must hold at
// least width x height bytes.
void TGIFSubImage::SharePixels(std::shared_ptr<uint8_t[]> rows) {
  const int64_t count = platform::CheckedPixelCount(Width(), Height());
  if (!rows || count == 0) platform::RaiseGIFError("Image is empty");
  pixels_ = std::move(rows);
  pixelBytes_ = static_cast<int>(count);
}

void TGIFSubImage::ReleasePixels() {
  pixels_.reset();
  pixelBytes_ = 0;
}

// A frame that has a size but no block gets a zeroed one on demand; a frame without a size raises
// an error instead.
void TGIFSubImage::RequirePixels() {
  if (!pixels_) AllocatePixels();
  if (pixelBytes_ == 0) platform::RaiseGIFError(platform::kImageEmpty);
}

// The pointer is good only until the block is replaced, for example by a resize or by a later
// Pixels() call that separates shared rows.
uint8_t* TGIFSubImage::RowAt(int y) {
  if (y < 0 || y > Height() - 1) platform::RaiseGIFError(platform::kInvalidPixelCoordinates);
  RequirePixels();
  return Pixels() + static_cast<size_t>(y) * static_cast<size_t>(Width());
}

// Reading goes through RowAt as well, so even a single lookup can allocate the block or separate
// it from a shared rendering.
uint8_t TGIFSubImage::PixelAt(int x, int y) {
  if (x < 0 || x > Width() - 1) platform::RaiseGIFError(platform::kInvalidPixelCoordinates);
  return RowAt(y)[x];
}

// The local table wins, then a non-empty global one. With both empty the result is the empty local
// table, so callers must check an index against the count. The reference may be the document's own
// table, where a change affects other frames too.
TGIFColorMap& TGIFSubImage::EffectiveColorMap() const {
  if (localColorMap_->Count() > 0) return *localColorMap_;
  if (Document != nullptr && Document->GlobalColorMap().Count() > 0)
    return Document->GlobalColorMap();
  return *localColorMap_;
}

int TGIFSubImage::ColorBits() const {
  return platform::BitsPerPixelForColors(localColorMap_->Count());
}

// Only the flag changes: rows in memory stay in top-to-bottom order, and the flag is passed to the
// decoder and encoder.
void TGIFSubImage::SetInterlaced(bool interlaced) {
  if (interlaced)
    Descriptor.PackedFields |= idInterlaced;
  else
    Descriptor.PackedFields &= static_cast<uint8_t>(~idInterlaced);
}

bool TGIFSubImage::IsEmpty() const {
  return !pixels_ || pixelBytes_ == 0 || Height() == 0 || Width() == 0;
}

// Right and Bottom are exclusive: left 10 and width 5 give a right edge of 15.
picture::TRect TGIFSubImage::FrameRect() const {
  return {Left(), Top(), Left() + Width(), Top() + Height()};
}

void TGIFSubImage::ComposePackedFields() {
  if (localColorMap_->Count() > 0) {
    uint8_t packed = idLocalColorTable;
    if (localColorMap_->UsageSorted()) packed |= idSort;
    // The field stores the bit count less one: 3 bits are stored as 2, which LoadFromStream turns
    // back into 2 << 2 = 8 entries.
    packed |= static_cast<uint8_t>((ColorBits() - 1) & idColorTableSize);
    Descriptor.PackedFields = packed;
  } else {
    Descriptor.PackedFields &= static_cast<uint8_t>(idInterlaced | idReserved);
  }
}

// Extensions are read before the image because DecodeImageData takes its fill value from the
// control extension.
void TGIFSubImage::LoadFromStream(platform::TStream& stream) {
  Reset();
  extensionList_->LoadFromStream(stream, this);

  uint8_t next = 0;
  // Peeks at one byte and puts it back. At the end of the stream, at the ';' trailer or at a 0,
  // the frame keeps just its extensions and has no pixels.
  if (stream.Read(&next, 1) != 1) return;
  stream.Seek(-1, platform::SeekOrigin::Current);
  if (next == ';' || next == 0) return;

  uint8_t raw[10];
  platform::ReadExact(stream, raw, sizeof raw);
  Descriptor.Separator = raw[0];
  Descriptor.Left = static_cast<uint16_t>(platform::Get16(raw + 1));
  Descriptor.Top = static_cast<uint16_t>(platform::Get16(raw + 3));
  Descriptor.Width = static_cast<uint16_t>(platform::Get16(raw + 5));
  Descriptor.Height = static_cast<uint16_t>(platform::Get16(raw + 7));
  Descriptor.PackedFields = raw[9];

  // One missing dimension is enough to replace both, so a frame declared 0 x 50 takes the full
  // screen size rather than keeping its 50.
  if (Descriptor.Width == 0 || Descriptor.Height == 0) {
    // A frame without a size takes the logical screen's.
    int screenWidth = Document ? Document->ScreenWidth() : 0;
    int screenHeight = Document ? Document->ScreenHeight() : 0;
    Descriptor.Height = static_cast<uint16_t>(screenHeight);
    Descriptor.Width = static_cast<uint16_t>(screenWidth);
    ReportWarning(1, platform::kExceedsScreen);
  }
  if (Descriptor.PackedFields & idLocalColorTable) {
    // The size field counts in powers of two: 0 means 2 entries and 7 means 256.
    localColorMap_->LoadFromStream(stream, 2 << (Descriptor.PackedFields & idColorTableSize));
  }
  DecodeImageData(stream);
}

void TGIFSubImage::DecodeImageData(platform::TStream& stream) {
  ReleasePixels();
  // Refuse absurd sizes before touching memory: a 40-byte file must not cost
  // gigabytes.
  int64_t count = platform::CheckedPixelCount(Width(), Height());
  // Many frames of a legal size add up too: the document's frames share one
  // budget, so a few hundred bytes cannot make it hold gigabytes either.
  if (Document != nullptr) Document->ChargeFramePixels(count);
  // Pixels the data never reaches become transparent in a transparent frame, and index 0
  // otherwise.
  uint8_t fill = 0;
  if (IsTransparent && ControlExtension != nullptr) fill = ControlExtension->TransparentIndex();
  // A block that is not fresh is taken as it is: the decoder writes each
  // pixel once, and the fill value where the data never reaches. A fresh one
  // reads as 0 already, and its rows the data never reaches are never
  // touched (a tiny file that declares a huge frame holds only the pages it
  // filled); another fill value is laid down first.
  bool zeroed = true;
  // With a count of 0 no block is made and the decoder is called with an empty span.
  if (count > 0) {
    pixels_ = platform::AllocatePixelsForOverwrite(static_cast<size_t>(count), zeroed);
    pixelBytes_ = static_cast<int>(count);
    if (zeroed && fill != 0) std::memset(pixels_.get(), fill, static_cast<size_t>(count));
  }
  std::span<uint8_t> pixels(pixels_.get(), static_cast<size_t>(count));
  auto warn = [this](const std::string& message) { ReportWarning(1, message); };
  if (zeroed) {
    lzw::DecodeImageData(stream, Width(), Height(), IsInterlaced(), pixels, warn);
  } else {
    lzw::DecodeImageDataUnfilled(stream, Width(), Height(), IsInterlaced(), pixels, warn, fill);
  }
}

void TGIFSubImage::Assign(const picture::TPersistent* source) {
  // Needed because CopyFrame starts with Reset, which would wipe the source of a self-assignment.
  if (source == this) return;
  if (source == nullptr) {
    Reset();
    return;
  }
  if (const auto* frame = dynamic_cast<const TGIFSubImage*>(source)) {
    CopyFrame(*frame);
    return;
  }
  if (const auto* bitmap = dynamic_cast<const picture::TBitmap*>(source)) {
    ImportBitmap(*this, *bitmap);
    return;
  }
  if (const auto* graphic = dynamic_cast<const picture::TGraphic*>(source)) {
    ImportGraphic(*this, *graphic);
    return;
  }
  TGIFItem::Assign(source);
}

// Makes an independent copy: pixels, colours and any cached rendering are duplicated, not shared.
void TGIFSubImage::CopyFrame(const TGIFSubImage& source) {
  Reset();
  // Extensions come over even when the source holds no image: a trailing
  // run of comments or loop blocks would otherwise vanish from a copied
  // document.
  if (source.extensionList_->ItemCount() > 0) {
    // The extensions travel through a memory stream so that loading creates new ones for this
    // frame instead of sharing the source's objects.
    platform::TMemoryStream buffer;
    source.extensionList_->SaveToStream(buffer);
    buffer.SetPosition(0);
    extensionList_->LoadFromStream(buffer, this);
  }
  if (source.IsEmpty()) return;
  Descriptor.Left = source.Descriptor.Left;
  Descriptor.Top = source.Descriptor.Top;
  Descriptor.Width = source.Descriptor.Width;
  Descriptor.Height = source.Descriptor.Height;
  Descriptor.PackedFields = source.Descriptor.PackedFields;
  IsTransparent = source.IsTransparent;
  // Sizes the block from the descriptor copied just above, so the byte count matches the source's
  // in the copy that follows.
  AllocatePixels();
  if (pixels_ && source.pixels_)
    std::memcpy(pixels_.get(), source.pixels_.get(), static_cast<size_t>(pixelBytes_));
  localColorMap_->Assign(source.localColorMap_.get());
  // After the colours: their change drops the cache that is filled here.
  if (source.renderedBitmap_) {
    auto copy = std::make_unique<picture::TBitmap>();
    copy->Assign(source.renderedBitmap_.get());
    renderedBitmap_ = std::move(copy);
  }
}

// A frame without pixels still writes its extensions, the counterpart of the early return in
// LoadFromStream.
void TGIFSubImage::SaveToStream(platform::TStream& stream) {
  extensionList_->SaveToStream(stream);
  if (IsEmpty()) return;
  // Must run before the descriptor is written, since it brings the packed flags in line with the
  // current colour table.
  ComposePackedFields();
  uint8_t raw[10];
  raw[0] = Descriptor.Separator;
  platform::Put16(raw + 1, Descriptor.Left);
  platform::Put16(raw + 3, Descriptor.Top);
  platform::Put16(raw + 5, Descriptor.Width);
  platform::Put16(raw + 7, Descriptor.Height);
  raw[9] = Descriptor.PackedFields;
  stream.Write(raw, sizeof raw);
  localColorMap_->SaveToStream(stream);
  EncodeImageData(stream);
}

// The code size follows the table that colours the frame: its own if it has one, else the
// document's depth, where 4 bits mean 16 colours. With neither, 8 bits and 256 colours cover every
// possible index.
void TGIFSubImage::EncodeImageData(platform::TStream& stream) {
  int bitsPerPixel = 8;
  int colorCount = 256;
  if (localColorMap_->Count() > 0) {
    bitsPerPixel = ColorBits();
    colorCount = localColorMap_->Count();
  } else if (Document != nullptr) {
    bitsPerPixel = Document->DocumentBitsPerPixel();
    colorCount = 1 << bitsPerPixel;
  }
  const lzw::TEncoderChoice choice = Document != nullptr ? Document->EncoderChoice : lzw::ecLZW;
  lzw::EncodeImageData(stream, bitsPerPixel, Width(), Height(), IsInterlaced(),
                       std::span<const uint8_t>(pixels_.get(), static_cast<size_t>(pixelBytes_)),
                       colorCount, choice,
                       [this](const std::string& message) { ReportWarning(1, message); });
}

}  // namespace gifengine::frame
