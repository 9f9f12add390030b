/*
 * Keeps a metafile as the bytes it was loaded from and plays them again each time pixels are
 * wanted. LoadFromStream parses the header and measures the picture; the size and window it notes
 * are what Draw later hands to the player. AssignTo and CreateMask get their pixels by calling
 * Draw on 24-bit bitmaps. Draw works tile by tile: TTileTransfer brings the bitmap's pixels into a
 * painter, PlayMetafile paints over them, and Store writes the changed ones back.
 */
#include "codec/metafile.h"

#include <algorithm>
#include <new>
#include <utility>

#include "codec/canvas.h"
#include "codec/pixel_codec.h"
#include "codec/wmf/wmf_painter.h"
#include "codec/wmf/wmf_player.h"
#include "platform/exceptions.h"

namespace platform {

namespace {

// Pictures are played in tiles of at most this many pixels a side, which
// bounds the memory of a large picture and keeps within Cairo's limits.
constexpr int kTileSize = 2048;

[[noreturn]] void RaiseInvalid() {
  throw EInvalidGraphic("Metafile is not valid");
}

// Copies the bitmap's pixels under the tile into it and keeps them, so that
// only pixels the picture changed go back: a round trip through colours
// would move pixels of indexed bitmaps whose table repeats a colour.
class TTileTransfer {
 public:
  // Bitmap and painter are only borrowed and must outlive the transfer. It has to be built before
  // the records are played: the pixels read here are both the ground they paint on and the copy
  // Store compares with.
  TTileTransfer(TBitmap& bitmap, wmf::TPainter& painter) : bitmap_(bitmap), painter_(painter) {
    const size_t count =
        static_cast<size_t>(painter.Width()) * static_cast<size_t>(painter.Height());
    try {
      original_.resize(count);
    } catch (const std::bad_alloc&) {
      RaiseOutOfMemory();
    }
    const TBitmap& source = bitmap_;
    TRowDecoder decoder(source.Layout(), source.ColorTable());
    painter_.BeginDirectAccess();
    for (int y = 0; y < painter_.Height(); ++y) {
      uint32_t* row = painter_.Row(y);
      uint32_t* keep = &original_[static_cast<size_t>(y) * static_cast<size_t>(painter_.Width())];
      decoder.Decode(source.ScanLine(painter_.Y() + y).data(), painter_.X(), painter_.Width(),
                     keep);
      // The painter's pixels get an opaque top byte while the kept copy stays as decoded. Store
      // masks that byte off before comparing, so this relies on decoded colours having a zero top
      // byte.
      for (int x = 0; x < painter_.Width(); ++x) row[x] = keep[x] | 0xFF000000;
    }
    painter_.EndDirectAccess();
  }

  void Store() {
    TRowEncoder encoder(bitmap_.Layout(), bitmap_.ColorTable());
    const int bits = bitmap_.Layout().BitCount;
    painter_.BeginDirectAccess();
    for (int y = 0; y < painter_.Height(); ++y) {
      const uint32_t* row = painter_.Row(y);
      const uint32_t* keep =
          &original_[static_cast<size_t>(y) * static_cast<size_t>(painter_.Width())];
      uint8_t* out = nullptr;
      for (int x = 0; x < painter_.Width(); ++x) {
        const uint32_t color = row[x] & 0x00FFFFFF;
        if (color == keep[x]) continue;
        // The writable row is fetched at its first changed pixel, so a row the picture left alone
        // is not touched.
        if (out == nullptr) out = bitmap_.ScanLine(painter_.Y() + y).data();
        WriteRawPixel(out, painter_.X() + x, bits, encoder.RawValue(color));
      }
    }
  }

 private:
  TBitmap& bitmap_;
  wmf::TPainter& painter_;
  std::vector<uint32_t> original_;
};

}  // namespace

void TMetafile::Assign(const TPersistent* source) {
  if (source == nullptr) {
    data_.reset();
    header_ = {};
    width_ = height_ = 0;
    NotifyChange();
    return;
  }
  if (const auto* other = dynamic_cast<const TMetafile*>(source)) {
    if (other != this) {
      // The bytes are shared between the two pictures, not copied. This works because
      // LoadFromStream builds a new vector instead of changing the one it replaces.
      data_ = other->data_;
      header_ = other->header_;
      width_ = other->width_;
      height_ = other->height_;
      windowLeft_ = other->windowLeft_;
      windowTop_ = other->windowTop_;
      windowWidth_ = other->windowWidth_;
      windowHeight_ = other->windowHeight_;
      NotifyChange();
    }
    return;
  }
  TGraphic::Assign(source);
}

void TMetafile::LoadFromStream(TStream& stream) {
  const int64_t available = stream.Size() - stream.Position();
  if (available <= 0) RaiseInvalid();
  auto data = std::make_shared<std::vector<uint8_t>>();
  try {
    data->resize(static_cast<size_t>(available));
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  } catch (const std::length_error&) {
    RaiseOutOfMemory();
  }
  if (stream.Read(data->data(), data->size()) != data->size()) RaiseInvalid();
  // Header and size are worked out from local data first. If either step throws, the members still
  // hold the previous picture.
  const wmf::TMetafileHeader header = wmf::ParseMetafileHeader(*data);
  const wmf::TPictureSize size = wmf::MeasurePicture(*data, header);
  // Sides beyond what a bitmap can hold would not draw anyway; the size
  // stays as the file says and the bitmap refuses it when one is made.
  data_ = std::move(data);
  header_ = header;
  // The sides are capped as 64-bit values, before the cast to int could cut them down to a wrong
  // number.
  width_ = static_cast<int>(std::min<int64_t>(size.Width, kMaxBitmapPixels));
  height_ = static_cast<int>(std::min<int64_t>(size.Height, kMaxBitmapPixels));
  windowLeft_ = size.WindowOrg.X;
  windowTop_ = size.WindowOrg.Y;
  windowWidth_ = size.WindowExt.X;
  windowHeight_ = size.WindowExt.Y;
  NotifyChange();
}

void TMetafile::SaveToStream(TStream& stream) {
  if (data_ && !data_->empty()) stream.Write(data_->data(), data_->size());
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const {
  if (IsEmpty() || !data_ || rect.Width() == 0 || rect.Height() == 0) return;
  TBitmap& bitmap = canvas.Bitmap();
  if (bitmap.IsEmpty()) return;
  // The rectangle may be reversed, so its edges are sorted before they are clipped to the bitmap.
  // Left 100 and right -20 on a bitmap 64 wide give the columns 0 to 64.
  const int left = std::max(std::min(rect.Left, rect.Right), 0);
  const int top = std::max(std::min(rect.Top, rect.Bottom), 0);
  const int right = std::min(std::max(rect.Left, rect.Right), bitmap.Width());
  const int bottom = std::min(std::max(rect.Top, rect.Bottom), bitmap.Height());
  if (left >= right || top >= bottom) return;

  wmf::TPictureFrame frame;
  // The frame takes the rectangle unsorted and unclipped, so clipping does not change the scale
  // and a reversed one keeps its negative width: left 100 and right -20 give -120. The subtraction
  // is done in double because the difference of two ints may not fit an int.
  frame.Left = rect.Left;
  frame.Top = rect.Top;
  frame.Width = static_cast<double>(rect.Right) - rect.Left;
  frame.Height = static_cast<double>(rect.Bottom) - rect.Top;
  frame.PictureWidth = width_;
  frame.PictureHeight = height_;
  frame.WindowOrg = {windowLeft_, windowTop_};
  frame.WindowExt = {windowWidth_, windowHeight_};

  for (int y = top; y < bottom; y += kTileSize) {
    for (int x = left; x < right; x += kTileSize) {
      // Each tile replays the whole metafile with the same frame; only the painter's position and
      // size differ. An area 5000 wide starting at 0 gives tiles at 0, 2048 and 4096, the last one
      // 904 wide.
      wmf::TPainter painter(x, y, std::min(kTileSize, right - x), std::min(kTileSize, bottom - y));
      painter.SetFrame(left, top, right, bottom);
      TTileTransfer transfer(bitmap, painter);
      wmf::PlayMetafile(*data_, header_, frame, painter);
      transfer.Store();
    }
  }
  canvas.Changed();
}

void TMetafile::AssignTo(TPersistent* destination) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(destination)) {
    bitmap->Assign(nullptr);
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width_, height_);
    if (!IsEmpty()) Draw(bitmap->Canvas(), {0, 0, width_, height_});
    return;
  }
  TGraphic::AssignTo(destination);
}

// Finds the uncovered pixels by drawing the picture twice, on two different grounds. Where it
// paints a solid colour both results agree; where the ground shows through they differ, and the
// mask bit is set.
std::unique_ptr<TBitmap> TMetafile::CreateMask() const {
  if (IsEmpty()) return nullptr;
  TBitmap onWhite, onBlack;
  for (TBitmap* b : {&onWhite, &onBlack}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(width_, height_);
  }
  // Only this bitmap is filled; the other keeps the ground SetSize gave it. The comparison below
  // depends on the two grounds being different.
  onBlack.Canvas().Brush.Color = clBlack;
  onBlack.Canvas().FillRect(onBlack.Canvas().ClipRect());
  Draw(onWhite.Canvas(), {0, 0, width_, height_});
  Draw(onBlack.Canvas(), {0, 0, width_, height_});
  const size_t rowBytes = static_cast<size_t>(DIBRowBytes(width_, 1));
  std::vector<uint8_t> bits;
  try {
    bits.assign(rowBytes * static_cast<size_t>(height_), 0);
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
  const TBitmap& white = onWhite;
  const TBitmap& black = onBlack;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* a = white.ScanLine(y).data();
    const uint8_t* b = black.ScanLine(y).data();
    uint8_t* out = &bits[static_cast<size_t>(y) * rowBytes];
    for (int x = 0; x < width_; ++x) {
      const size_t i = 3 * static_cast<size_t>(x);
      // One differing channel is enough. The leftmost pixel is the highest bit of its byte: x = 10
      // sets 0x80 >> 2 = 0x20 in byte 1.
      if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2])
        out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return CreateMonochromeBitmap(width_, height_, bits, rowBytes);
}

}  // namespace platform
