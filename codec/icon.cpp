#include "codec/icon.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "codec/png_reader.h"
#include "picture/bit_packing.h"
#include "picture/bmp_reader.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "picture/pixel_codec.h"
#include "platform/buffers.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"

namespace gifengine::codec {

namespace {

constexpr size_t kDirectoryHeader = 6;
constexpr size_t kDirectoryEntry = 16;
constexpr uint32_t kTypeIcon = 1;
constexpr uint32_t kTypeCursor = 2;

[[noreturn]] void RaiseInvalid() {
  throw platform::EInvalidGraphic(picture::kIconNotValid);
}

template <class T>
void Resize(std::vector<T>& v, size_t size) {
  platform::Allocating([&] { v.assign(size, T{}); });
}

// The image an icon holds, decoded.
struct DecodedImage {
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  bool Png = false;
  bool AlphaBlended = false;
  std::vector<uint8_t> Pixels;
  std::vector<uint8_t> Mask;
  std::vector<uint8_t> ClearBits;  // PNG images: 1-bit rows, set where alpha is 0
};

// The directory's idea of an entry's depth: its bit count, else what its
// colour count implies. Cursors keep their hot spot in those fields.
int EntryDepth(const uint8_t* entry, bool cursor) {
  const uint32_t bits = platform::Get16(entry + 6);
  if (!cursor && bits != 0) return static_cast<int>(bits);
  const uint32_t colors = entry[2];
  if (colors == 0) return 8;
  if (colors <= 2) return 1;
  if (colors <= 16) return 4;
  return 8;
}

// The payload of the largest image (ties: the greater depth, then the
// first). Entries that start inside the directory or past the file are
// skipped. The declared sizes of the payloads are not relied on: each image
// says how long it is, and is read up to the end of the file.
// The directory's header, checked against the file's size: what can be
// told from the first bytes. Returns where the directory ends.
size_t CheckDirectoryHeader(std::span<const uint8_t> head, uint64_t fileSize) {
  if (head.size() < kDirectoryHeader) RaiseInvalid();
  const uint32_t reserved = platform::Get16(head.data());
  const uint32_t type = platform::Get16(head.data() + 2);
  const size_t count = platform::Get16(head.data() + 4);
  if (reserved != 0 || (type != kTypeIcon && type != kTypeCursor) || count == 0) RaiseInvalid();
  const size_t directoryEnd = kDirectoryHeader + kDirectoryEntry * count;
  if (directoryEnd > fileSize) RaiseInvalid();
  return directoryEnd;
}

std::span<const uint8_t> SelectImage(std::span<const uint8_t> file) {
  const size_t directoryEnd = CheckDirectoryHeader(file, file.size());
  const uint32_t type = platform::Get16(file.data() + 2);
  const size_t count = platform::Get16(file.data() + 4);

  int64_t bestArea = -1;
  int bestDepth = -1;
  size_t bestOffset = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = file.data() + kDirectoryHeader + kDirectoryEntry * i;
    const size_t offset = platform::Get32(entry + 12);
    if (offset < directoryEnd || offset >= file.size()) continue;
    const int64_t width = entry[0] == 0 ? 256 : entry[0];
    const int64_t height = entry[1] == 0 ? 256 : entry[1];
    const int64_t area = width * height;
    const int depth = EntryDepth(entry, type == kTypeCursor);
    if (area > bestArea || (area == bestArea && depth > bestDepth)) {
      bestArea = area;
      bestDepth = depth;
      bestOffset = offset;
    }
  }
  if (bestArea < 0) RaiseInvalid();
  return file.subspan(bestOffset);
}

// A PNG image is decoded here to check it and to note where it is
// transparent, and again each time it is drawn, a row at a time into the
// drawing: a large one is not held as 32-bit pixels beside the picture it is
// drawn on.
void DecodePngImage(std::span<const uint8_t> payload, DecodedImage& image) {
  TPngRows rows;
  if (rows.Open(payload) != TPngStatus::Ok) RaiseInvalid();
  const int width = rows.Width(), height = rows.Height();
  const auto rowBytes = static_cast<size_t>(picture::DIBRowBytes(width, 1));
  Resize(image.ClearBits, rowBytes * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::span<const uint8_t> row = rows.NextRow();
    if (row.empty()) RaiseInvalid();
    uint8_t* bits = image.ClearBits.data() + rowBytes * static_cast<size_t>(y);
    MarkClearPixels(row, width, bits);
  }
  image.Width = width;
  image.Height = height;
  image.BitCount = 32;
  image.Png = true;
  image.AlphaBlended = true;
}

// A bitmap image: its header with twice the image's height, the colour
// table, the XOR rows and the AND rows (1 bit per pixel), bottom row first.
void DecodeBitmapImage(std::span<const uint8_t> payload, DecodedImage& image) {
  picture::TDIBHeader header;
  if (!picture::ParseDIBHeader(payload, header)) RaiseInvalid();
  const uint32_t bits = header.BitCount;
  const bool depthOk =
      bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  const bool compressionOk =
      header.Compression == picture::kBiRgb || (header.BitFields() && (bits == 16 || bits == 32));
  if (!depthOk || !compressionOk || header.Width <= 0 || header.Height <= 1) RaiseInvalid();
  const int64_t width = header.Width;
  const int64_t height = header.Height / 2;
  if (width * height > platform::PixelLimit()) RaiseInvalid();

  picture::TPixelLayout layout{static_cast<int>(bits), 0, 0, 0};
  if (header.BitFields()) {
    layout.RedMask = header.RedMask;
    layout.GreenMask = header.GreenMask;
    layout.BlueMask = header.BlueMask;
  } else if (bits == 16 || bits == 32) {
    layout = picture::LayoutOfFormat(bits == 16 ? picture::pf15bit : picture::pf32bit);
  }
  if (bits >= 16 && bits != 24 && !picture::ValidMasks(layout)) RaiseInvalid();

  const uint64_t tableStart = header.HeaderSize + header.MaskBytes;
  const uint64_t entries = picture::DIBTableEntries(header);
  const uint64_t xorStart = tableStart + entries * header.TableEntrySize;
  const uint64_t xorStride =
      static_cast<uint64_t>(picture::DIBRowBytes(width, static_cast<int>(bits)));
  const uint64_t andStart = xorStart + xorStride * static_cast<uint64_t>(height);
  const uint64_t andStride = static_cast<uint64_t>(picture::DIBRowBytes(width, 1));
  const uint64_t andEnd = andStart + andStride * static_cast<uint64_t>(height);
  if (andStart > payload.size()) RaiseInvalid();
  // Without a whole mask (cut short, or overlapped by the colour profile a
  // fifth-version header may carry) the image is opaque, or for 32 bits
  // transparent where its alpha is 0.
  bool hasMask = andEnd <= payload.size();
  if (header.HeaderSize == picture::kMaxDIBHeaderSize && hasMask) {
    const uint64_t profileStart = platform::Get32(payload.data() + 112);
    const uint64_t profileEnd = profileStart + platform::Get32(payload.data() + 116);
    if (profileEnd > profileStart && profileStart < andEnd && profileEnd > andStart)
      hasMask = false;
  }

  std::array<picture::TRGBQuad, 256> table{};
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* e = payload.data() + tableStart + i * header.TableEntrySize;
    table[i] = {e[0], e[1], e[2], 0};
  }
  const picture::TRowDecoder decoder(layout,
                                     std::span<const picture::TRGBQuad>(table.data(), entries));

  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  Resize(image.Pixels, w * h * 4);
  Resize(image.Mask, w * h);
  std::vector<picture::TBGRValue> row;
  Resize(row, w);
  bool anyAlpha = false;
  for (size_t y = 0; y < h; ++y) {
    const size_t stored = h - 1 - y;  // rows run bottom up
    const uint8_t* xorRow = payload.data() + xorStart + xorStride * stored;
    uint8_t* out = image.Pixels.data() + 4 * w * y;
    if (bits == 32) {
      // The fourth byte is alpha, whatever the masks say about the others.
      decoder.Decode(xorRow, 0, static_cast<int>(w), row.data());
      for (size_t x = 0; x < w; ++x) {
        std::memcpy(out + 4 * x, &row[x], 3);
        out[4 * x + 3] = xorRow[4 * x + 3];
        anyAlpha |= xorRow[4 * x + 3] != 0;
      }
    } else {
      decoder.Decode(xorRow, 0, static_cast<int>(w), row.data());
      for (size_t x = 0; x < w; ++x) std::memcpy(out + 4 * x, &row[x], 3);
    }
    if (hasMask) {
      const uint8_t* andRow = payload.data() + andStart + andStride * stored;
      uint8_t* mask = image.Mask.data() + w * y;
      for (size_t x = 0; x < w; ++x) mask[x] = picture::GetPacked(andRow, x, 1);
    }
  }

  image.Width = static_cast<int>(width);
  image.Height = static_cast<int>(height);
  image.BitCount = static_cast<int>(bits);
  image.AlphaBlended = anyAlpha;
  if (!hasMask && anyAlpha) {
    for (size_t i = 0; i < w * h; ++i) image.Mask[i] = image.Pixels[4 * i + 3] == 0;
  }
  if (!anyAlpha) {
    // Without alpha values the mask decides what shows.
    for (size_t i = 0; i < w * h; ++i) image.Pixels[4 * i + 3] = image.Mask[i] ? 0 : 255;
  }
}

// Pixels of the 32-bit band a drawing combines at a time.
constexpr int kBandPixels = 1 << 20;

uint8_t Blend(uint8_t under, uint8_t over, unsigned alpha) {
  return static_cast<uint8_t>((under * (255u - alpha) + over * alpha + 127) / 255);
}

// The image's rows, asked for top to bottom (a row may be asked again): a
// bitmap image's from its pixels, a PNG image's decoded as they are reached.
class TSourceRows {
 public:
  TSourceRows(std::span<const uint8_t> pixels, int width) : pixels_(pixels), width_(width) {}
  explicit TSourceRows(std::span<const uint8_t> png) : png_(std::make_unique<TPngRows>()) {
    if (png_->Open(png) != TPngStatus::Ok) RaiseInvalid();
  }

  const uint8_t* Row(size_t y) {
    if (!png_) return pixels_.data() + y * static_cast<size_t>(width_) * 4;
    for (; decoded_ <= y; ++decoded_) {
      row_ = png_->NextRow();
      if (row_.empty()) RaiseInvalid();
    }
    return row_.data();
  }

 private:
  std::span<const uint8_t> pixels_;
  int width_ = 0;
  std::unique_ptr<TPngRows> png_;
  std::span<const uint8_t> row_;
  size_t decoded_ = 0;
};

}  // namespace

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

void TIcon::Clear() {
  data_.clear();
  width_ = height_ = bitCount_ = 0;
  png_ = alphaBlended_ = false;
  pixels_.clear();
  mask_.clear();
  clearBits_.clear();
  pngOffset_ = 0;
}

void TIcon::Assign(const picture::TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    NotifyChange();
    return;
  }
  if (const auto* other = dynamic_cast<const TIcon*>(source)) {
    data_ = other->data_;
    width_ = other->width_;
    height_ = other->height_;
    bitCount_ = other->bitCount_;
    png_ = other->png_;
    alphaBlended_ = other->alphaBlended_;
    pixels_ = other->pixels_;
    mask_ = other->mask_;
    clearBits_ = other->clearBits_;
    pngOffset_ = other->pngOffset_;
    Transparent = other->Transparent;
    NotifyChange();
    return;
  }
  picture::TGraphic::Assign(source);
}

void TIcon::LoadFromStream(platform::TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::vector<uint8_t> data;
  if (remaining > 0) {
    // The directory's header first: a file that is no icon is refused
    // before the rest of it is read.
    std::array<uint8_t, kDirectoryHeader> head{};
    const size_t got = stream.Read(head.data(), head.size());
    CheckDirectoryHeader(std::span<const uint8_t>(head.data(), got),
                         static_cast<uint64_t>(remaining));
    Resize(data, static_cast<size_t>(remaining));
    std::copy_n(head.begin(), got, data.begin());
    data.resize(got + stream.Read(data.data() + got, data.size() - got));
  }
  DecodedImage image;
  size_t pngOffset = 0;
  if (!data.empty()) {
    const std::span<const uint8_t> payload = SelectImage(data);
    if (IsPngSignature(payload)) {
      pngOffset = static_cast<size_t>(payload.data() - data.data());
      DecodePngImage(payload, image);
    } else {
      DecodeBitmapImage(payload, image);
    }
  }
  data_ = std::move(data);
  width_ = image.Width;
  height_ = image.Height;
  bitCount_ = image.BitCount;
  png_ = image.Png;
  alphaBlended_ = image.AlphaBlended;
  pixels_ = std::move(image.Pixels);
  mask_ = std::move(image.Mask);
  clearBits_ = std::move(image.ClearBits);
  pngOffset_ = pngOffset;
  NotifyChange();
}

void TIcon::SaveToStream(platform::TStream& stream) {
  if (!data_.empty()) stream.Write(data_.data(), data_.size());
}

std::vector<uint8_t> TIcon::Pixels() const {
  if (!png_) return pixels_;
  std::vector<uint8_t> pixels;
  const size_t rowBytes = 4 * static_cast<size_t>(width_);
  Resize(pixels, rowBytes * static_cast<size_t>(height_));
  TSourceRows rows(PngData());
  for (size_t y = 0; y < static_cast<size_t>(height_); ++y)
    std::memcpy(pixels.data() + y * rowBytes, rows.Row(y), rowBytes);
  return pixels;
}

std::span<const uint8_t> TIcon::PngData() const {
  return std::span<const uint8_t>(data_).subspan(pngOffset_);
}

bool TIcon::Masked(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  if (png_) {
    const auto rowBytes = static_cast<size_t>(picture::DIBRowBytes(width_, 1));
    return picture::GetPacked(clearBits_.data() + rowBytes * static_cast<size_t>(y),
                              static_cast<size_t>(x), 1) != 0;
  }
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  return mask_.empty() ? pixels_[4 * i + 3] == 0 : mask_[i] != 0;
}

std::unique_ptr<picture::TBitmap> TIcon::MaskBitmap() const {
  if (IsEmpty()) return nullptr;
  const size_t rowBytes = static_cast<size_t>(picture::DIBRowBytes(width_, 1));
  if (png_) return picture::CreateMonochromeBitmap(width_, height_, clearBits_, rowBytes);
  std::vector<uint8_t> bits;
  Resize(bits, rowBytes * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = bits.data() + rowBytes * static_cast<size_t>(y);
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(width_);
    if (mask_.empty()) {
      const uint8_t* pixel = pixels_.data() + 4 * first;
      for (int x = 0; x < width_; ++x)
        if (pixel[4 * x + 3] == 0) picture::OrPacked(row, static_cast<size_t>(x), 1, 1);
    } else {
      const uint8_t* mask = mask_.data() + first;
      for (int x = 0; x < width_; ++x)
        if (mask[x] != 0) picture::OrPacked(row, static_cast<size_t>(x), 1, 1);
    }
  }
  return picture::CreateMonochromeBitmap(width_, height_, bits, rowBytes);
}

void TIcon::Draw(picture::TCanvas& canvas, const picture::TRect& rect) const {
  // A mirrored or empty rectangle draws nothing.
  if (IsEmpty() || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  picture::TBitmap& target = canvas.Bitmap();
  const picture::TRect visible{std::max(rect.Left, 0), std::max(rect.Top, 0),
                               std::min(rect.Right, target.Width()),
                               std::min(rect.Bottom, target.Height())};
  if (visible.Right <= visible.Left || visible.Bottom <= visible.Top) return;
  const int w = visible.Width(), h = visible.Height();

  const int64_t rw = int64_t{rect.Right} - rect.Left, rh = int64_t{rect.Bottom} - rect.Top;
  std::vector<size_t> columns;
  Resize(columns, static_cast<size_t>(w));
  for (int i = 0; i < w; ++i)
    columns[static_cast<size_t>(i)] =
        static_cast<size_t>((int64_t{visible.Left} + i - rect.Left) * width_ / rw);
  // Combine with what the canvas holds in a 32-bit copy of a band of the
  // area, then put the band back: a copy of the whole area would hold a
  // large picture once more.
  const int bandRows = std::clamp(kBandPixels / w, 1, h);
  picture::TBitmap area;
  area.SetPixelFormat(picture::pf32bit);
  area.SetSize(w, bandRows);
  const picture::TCopyMode mode = canvas.CopyMode;
  TSourceRows sourceRows = png_ ? TSourceRows(PngData()) : TSourceRows(pixels_, width_);
  for (int top = 0; top < h; top += bandRows) {
    const int rows = std::min(bandRows, h - top);
    const picture::TRect band{visible.Left, visible.Top + top, visible.Right,
                              visible.Top + top + rows};
    area.Canvas().CopyRect({0, 0, w, rows}, target, band);
    for (int y = 0; y < rows; ++y) {
      const auto sy =
          static_cast<size_t>((int64_t{visible.Top} + top + y - rect.Top) * height_ / rh);
      const uint8_t* source = sourceRows.Row(sy);
      // Only images without alpha (bitmap images, which keep a mask) use it.
      const uint8_t* mask =
          mask_.empty() ? nullptr : mask_.data() + sy * static_cast<size_t>(width_);
      uint8_t* out = area.ScanLine(y).data();
      for (int x = 0; x < w; ++x, out += 4) {
        const size_t sx = columns[static_cast<size_t>(x)];
        const uint8_t* s = source + 4 * sx;
        if (alphaBlended_) {
          for (int c = 0; c < 3; ++c) out[c] = Blend(out[c], s[c], s[3]);
        } else {
          const uint8_t keep = mask[sx] != 0 ? 0xFF : 0x00;
          for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((out[c] & keep) ^ s[c]);
        }
      }
    }
    canvas.CopyMode = picture::cmSrcCopy;
    canvas.CopyRect(band, area, {0, 0, w, rows});
    canvas.CopyMode = mode;
  }
}

}  // namespace gifengine::codec
