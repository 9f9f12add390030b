#include "wmf/metafile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>

#include "picture/bit_packing.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "picture/pixel_codec.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "wmf/wmf_painter.h"
#include "wmf/wmf_player.h"

namespace gifengine::wmf {

namespace {

// Pictures are played in tiles of at most this many pixels (and sides Cairo
// can hold), which bounds the memory of a large picture: every record is
// played once per tile.
constexpr int64_t kTileArea = int64_t{1} << 20;
constexpr int kMaxTileSide = 16384;

// The work one playing of a picture may do, in the painter's units (pixels
// painted, scanlines crossed, records walked), shared out among its tiles by
// their area: a picture's declared size buys it no more work. Real pictures
// need a small part of it; a file that asks for more ends its playback there.
constexpr int64_t kPlayWork = int64_t{1} << 28;

[[noreturn]] void RaiseInvalid() {
  throw platform::EInvalidGraphic(picture::kMetafileNotValid);
}

// Copies the bitmap's pixels under the tile into it and keeps them, so that
// only pixels the picture changed go back: a round trip through colours
// would move pixels of indexed bitmaps whose table repeats a colour.
class TTileTransfer {
 public:
  // keep holds the tile's original pixels; it is reused from tile to tile.
  TTileTransfer(picture::TBitmap& bitmap, wmf::TPainter& painter, std::vector<uint32_t>& keep)
      : bitmap_(bitmap), painter_(painter), original_(keep) {
    const size_t count =
        static_cast<size_t>(painter.Width()) * static_cast<size_t>(painter.Height());
    platform::Allocating([&] { original_.resize(count); });
    const picture::TBitmap& source = bitmap_;
    picture::TRowDecoder decoder(source.Layout(), source.ColorTable());
    painter_.BeginDirectAccess();
    for (int y = 0; y < painter_.Height(); ++y) {
      uint32_t* row = painter_.Row(y);
      uint32_t* keep = &original_[static_cast<size_t>(y) * static_cast<size_t>(painter_.Width())];
      decoder.Decode(source.ScanLine(painter_.Y() + y).data(), painter_.X(), painter_.Width(),
                     keep);
      for (int x = 0; x < painter_.Width(); ++x) row[x] = keep[x] | 0xFF000000;
    }
    painter_.EndDirectAccess();
  }

  void Store() {
    picture::TRowEncoder encoder(bitmap_.Layout(), bitmap_.ColorTable());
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
        if (out == nullptr) out = bitmap_.ScanLine(painter_.Y() + y).data();
        picture::WriteRawPixel(out, painter_.X() + x, bits, encoder.RawValue(color));
      }
    }
  }

 private:
  picture::TBitmap& bitmap_;
  wmf::TPainter& painter_;
  std::vector<uint32_t>& original_;
};

}  // namespace

void TMetafile::Assign(const picture::TPersistent* source) {
  if (source == nullptr) {
    data_.reset();
    header_ = {};
    width_ = height_ = 0;
    NotifyChange();
    return;
  }
  if (const auto* other = dynamic_cast<const TMetafile*>(source)) {
    if (other != this) {
      data_ = other->data_;
      header_ = other->header_;
      width_ = other->width_;
      height_ = other->height_;
      pictureWidth_ = other->pictureWidth_;
      pictureHeight_ = other->pictureHeight_;
      windowLeft_ = other->windowLeft_;
      windowTop_ = other->windowTop_;
      windowWidth_ = other->windowWidth_;
      windowHeight_ = other->windowHeight_;
      NotifyChange();
    }
    return;
  }
  picture::TGraphic::Assign(source);
}

void TMetafile::LoadFromStream(platform::TStream& stream) {
  const int64_t available = stream.Size() - stream.Position();
  if (available <= 0) RaiseInvalid();
  // The headers first, so that a file that is no metafile is refused before
  // the rest of it is read.
  const size_t head = static_cast<size_t>(
      std::min<int64_t>(available, static_cast<int64_t>(wmf::kMetafileHeadBytes)));
  std::array<uint8_t, wmf::kMetafileHeadBytes> first{};
  if (stream.Read(first.data(), head) != head) RaiseInvalid();
  wmf::ParseMetafileHead(std::span<const uint8_t>(first.data(), head));
  auto data = std::make_shared<std::vector<uint8_t>>();
  try {
    data->resize(static_cast<size_t>(available));
  } catch (const std::bad_alloc&) {
    platform::RaiseOutOfMemory();
  } catch (const std::length_error&) {
    platform::RaiseOutOfMemory();
  }
  std::copy_n(first.begin(), head, data->begin());
  const size_t rest = data->size() - head;
  if (stream.Read(data->data() + head, rest) != rest) RaiseInvalid();
  const wmf::TMetafileHeader header = wmf::ParseMetafileHeader(*data);
  const wmf::TPictureSize size = wmf::MeasurePicture(*data, header);
  data_ = std::move(data);
  header_ = header;
  pictureWidth_ = static_cast<double>(size.Width);
  pictureHeight_ = static_cast<double>(size.Height);
  // A vector picture claims its size for free: a few bytes can ask for any
  // area. One larger than kMaxPlayedPixels is played at a lower resolution,
  // both sides scaled alike, so that its canvas stays within it.
  int64_t width = size.Width, height = size.Height;
  const int64_t limit = std::min(kMaxPlayedPixels, platform::PixelLimit());
  if (width > 0 && height > 0 &&
      static_cast<double>(width) * static_cast<double>(height) > static_cast<double>(limit)) {
    const double scale =
        std::sqrt(static_cast<double>(limit) / (static_cast<double>(width) * height));
    width = std::max<int64_t>(1, std::llround(width * scale));
    height = std::max<int64_t>(1, std::llround(height * scale));
    while (width * height > limit) (width >= height ? width : height) -= 1;
  }
  // A long thin picture fits the area but not a GIF's 16-bit sides: it is
  // scaled the same way rather than refused, as vector pictures have no
  // resolution of their own.
  if (const int64_t longest = std::max(width, height);
      width > 0 && height > 0 && longest > kMaxPlayedSide) {
    const double scale = static_cast<double>(kMaxPlayedSide) / static_cast<double>(longest);
    width = std::clamp<int64_t>(std::llround(width * scale), 1, kMaxPlayedSide);
    height = std::clamp<int64_t>(std::llround(height * scale), 1, kMaxPlayedSide);
  }
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  windowLeft_ = size.WindowOrg.X;
  windowTop_ = size.WindowOrg.Y;
  windowWidth_ = size.WindowExt.X;
  windowHeight_ = size.WindowExt.Y;
  NotifyChange();
}

void TMetafile::SaveToStream(platform::TStream& stream) {
  if (data_ && !data_->empty()) stream.Write(data_->data(), data_->size());
}

wmf::TPictureFrame TMetafile::FrameFor(const picture::TRect& rect) const {
  wmf::TPictureFrame frame;
  frame.Left = rect.Left;
  frame.Top = rect.Top;
  frame.Width = static_cast<double>(rect.Right) - rect.Left;
  frame.Height = static_cast<double>(rect.Bottom) - rect.Top;
  // The file's own size: fixed mapping modes are scaled from it.
  frame.PictureWidth = pictureWidth_;
  frame.PictureHeight = pictureHeight_;
  frame.WindowOrg = {windowLeft_, windowTop_};
  frame.WindowExt = {windowWidth_, windowHeight_};
  return frame;
}

void TMetafile::PlayTiles(int left, int top, int right, int bottom, const picture::TRect& rect,
                          const std::function<void(wmf::TPainter&, const PlayFn&)>& tile) const {
  const wmf::TPictureFrame frame = FrameFor(rect);
  const int tileWidth = std::min(right - left, kMaxTileSide);
  const int tileHeight =
      static_cast<int>(std::clamp<int64_t>(kTileArea / tileWidth, 1, kMaxTileSide));
  const double area = static_cast<double>(right - left) * (bottom - top);
  for (int y = top; y < bottom; y += tileHeight) {
    for (int x = left; x < right; x += tileWidth) {
      wmf::TPainter painter(x, y, std::min(tileWidth, right - x), std::min(tileHeight, bottom - y));
      painter.SetFrame(left, top, right, bottom);
      const auto share = static_cast<int64_t>(static_cast<double>(kPlayWork) *
                                              static_cast<double>(painter.TileArea()) / area);
      const PlayFn play = [&] {
        painter.SetBudget(share);
        wmf::PlayMetafile(*data_, header_, frame, painter);
      };
      tile(painter, play);
    }
  }
}

void TMetafile::Draw(picture::TCanvas& canvas, const picture::TRect& rect) const {
  if (IsEmpty() || !data_ || rect.Width() == 0 || rect.Height() == 0) return;
  picture::TBitmap& bitmap = canvas.Bitmap();
  if (bitmap.IsEmpty()) return;
  const int left = std::max(std::min(rect.Left, rect.Right), 0);
  const int top = std::max(std::min(rect.Top, rect.Bottom), 0);
  const int right = std::min(std::max(rect.Left, rect.Right), bitmap.Width());
  const int bottom = std::min(std::max(rect.Top, rect.Bottom), bitmap.Height());
  if (left >= right || top >= bottom) return;
  std::vector<uint32_t> keep;
  PlayTiles(left, top, right, bottom, rect, [&](wmf::TPainter& painter, const PlayFn& play) {
    TTileTransfer transfer(bitmap, painter, keep);
    play();
    transfer.Store();
  });
  canvas.Changed();
}

void TMetafile::AssignTo(picture::TPersistent* destination) const {
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(destination)) {
    bitmap->Assign(nullptr);
    bitmap->SetPixelFormat(picture::pf24bit);
    bitmap->SetSize(width_, height_);
    if (!IsEmpty()) Draw(bitmap->Canvas(), {0, 0, width_, height_});
    return;
  }
  picture::TGraphic::AssignTo(destination);
}

std::unique_ptr<picture::TBitmap> TMetafile::CreateMask() const {
  if (IsEmpty()) return nullptr;
  // Played over white and over black tile by tile: no picture-sized bitmap
  // is made besides the mask itself.
  const size_t rowBytes = static_cast<size_t>(picture::DIBRowBytes(width_, 1));
  std::vector<uint8_t> bits = platform::Buffer<uint8_t>(rowBytes * static_cast<size_t>(height_));
  std::vector<uint32_t> onWhite;
  PlayTiles(0, 0, width_, height_, {0, 0, width_, height_},
            [&](wmf::TPainter& painter, const PlayFn& play) {
              const int w = painter.Width(), h = painter.Height();
              onWhite.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
              auto fill = [&](uint32_t color) {
                painter.BeginDirectAccess();
                for (int y = 0; y < h; ++y) std::fill_n(painter.Row(y), w, color);
                painter.EndDirectAccess();
              };
              fill(0xFFFFFFFF);
              play();
              painter.BeginDirectAccess();
              for (int y = 0; y < h; ++y)
                std::copy_n(painter.Row(y), w, &onWhite[static_cast<size_t>(y) * w]);
              fill(0xFF000000);
              play();
              painter.BeginDirectAccess();
              for (int y = 0; y < h; ++y) {
                const uint32_t* black = painter.Row(y);
                const uint32_t* white = &onWhite[static_cast<size_t>(y) * w];
                uint8_t* out = &bits[static_cast<size_t>(painter.Y() + y) * rowBytes];
                for (int x = 0; x < w; ++x) {
                  if (((black[x] ^ white[x]) & 0x00FFFFFF) != 0) {
                    const int px = painter.X() + x;
                    picture::OrPacked(out, static_cast<size_t>(px), 1, 1);
                  }
                }
              }
            });
  return picture::CreateMonochromeBitmap(width_, height_, bits, rowBytes);
}

}  // namespace gifengine::wmf
