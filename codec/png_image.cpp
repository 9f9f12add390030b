#include "codec/png_image.h"

#include <algorithm>
#include <array>

#include "codec/png_reader.h"
#include "picture/bit_packing.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/gif_messages.h"

namespace gifengine::codec {

namespace {

uint8_t Over(uint8_t front, uint8_t back, uint8_t alpha) {
  return static_cast<uint8_t>((front * alpha + back * (255 - alpha) + 127) / 255);
}

// Up to 256 distinct colours, found with a small open-addressed table: the
// per-pixel loop allocates nothing.
class ColorCollector {
 public:
  // The colour's index, or -1 once more than 256 colours were seen.
  int IndexOf(uint32_t color) {
    size_t slot = (color * 2654435761u) >> 23;  // 9 bits: 512 slots
    while (used_[slot]) {
      if (keys_[slot] == color) return values_[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (count_ == 256) return -1;
    used_[slot] = true;
    keys_[slot] = color;
    values_[slot] = static_cast<uint16_t>(count_);
    colors_[count_] = color;
    return count_++;
  }
  int Count() const { return count_; }
  uint32_t Color(int index) const { return colors_[static_cast<size_t>(index)]; }

 private:
  static constexpr size_t kSlots = 512;
  std::array<bool, kSlots> used_{};
  std::array<uint32_t, kSlots> keys_{};
  std::array<uint16_t, kSlots> values_{};
  std::array<uint32_t, 256> colors_{};
  int count_ = 0;
};

}  // namespace

TPNGImage::TPNGImage() = default;
TPNGImage::~TPNGImage() = default;

void TPNGImage::LoadFromStream(platform::TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::vector<uint8_t> data;
  if (remaining > 0) {
    // The signature first: a file that is no PNG is refused before the rest
    // of it is read.
    std::array<uint8_t, 8> head{};
    const size_t got = stream.Read(head.data(), head.size());
    if (!IsPngSignature(std::span<const uint8_t>(head.data(), got)))
      throw platform::EInvalidGraphic(picture::kPngNotValid);
    platform::Allocating([&] { data.resize(static_cast<size_t>(remaining)); });
    std::copy_n(head.begin(), got, data.begin());
    data.resize(got + stream.Read(data.data() + got, data.size() - got));
  }
  TPngImage image;
  if (!data.empty()) {
    switch (ReadPng(data, image)) {
      case TPngStatus::Ok:
        break;
      case TPngStatus::TooLarge:
        throw platform::EInvalidGraphicOperation(platform::kImageTooLarge);
      case TPngStatus::Invalid:
        throw platform::EInvalidGraphic(picture::kPngNotValid);
    }
  }
  data_ = std::move(data);
  pixels_ = std::move(image.Pixels);
  width_ = image.Width;
  height_ = image.Height;
  NotifyChange();
}

void TPNGImage::SaveToStream(platform::TStream& stream) {
  if (!data_.empty()) stream.Write(data_.data(), data_.size());
}

std::unique_ptr<picture::TBitmap> TPNGImage::ComposedBitmap() const {
  auto bitmap = std::make_unique<picture::TBitmap>();
  if (IsEmpty()) return bitmap;
  const uint8_t backRed = Background & 0xFF, backGreen = (Background >> 8) & 0xFF,
                backBlue = (Background >> 16) & 0xFF;
  const auto w = static_cast<size_t>(width_);
  auto composed = [&](const uint8_t* p) {
    const uint8_t a = p[3];
    return uint32_t{Over(p[0], backBlue, a)} | uint32_t{Over(p[1], backGreen, a)} << 8 |
           uint32_t{Over(p[2], backRed, a)} << 16;
  };

  // Few colours: indices into a table of them, in order of appearance.
  ColorCollector colors;
  bool fewColors = true;
  for (size_t i = 0; i < pixels_.size() && fewColors; i += 4)
    fewColors = colors.IndexOf(composed(&pixels_[i])) >= 0;

  if (fewColors) {
    bitmap->SetPixelFormat(picture::pf8bit);
    std::array<picture::TRGBQuad, 256> table{};
    for (int i = 0; i < colors.Count(); ++i) {
      const uint32_t c = colors.Color(i);
      table[static_cast<size_t>(i)] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                       static_cast<uint8_t>(c >> 16), 0};
    }
    bitmap->SetColorTable(std::span(table.data(), static_cast<size_t>(colors.Count())));
    bitmap->SetSize(width_, height_);
    for (int y = 0; y < height_; ++y) {
      const uint8_t* in = pixels_.data() + static_cast<size_t>(y) * w * 4;
      uint8_t* out = bitmap->ScanLine(y).data();
      for (size_t x = 0; x < w; ++x, in += 4)
        out[x] = static_cast<uint8_t>(colors.IndexOf(composed(in)));
    }
  } else {
    bitmap->SetPixelFormat(picture::pf24bit);
    bitmap->SetSize(width_, height_);
    for (int y = 0; y < height_; ++y) {
      const uint8_t* in = pixels_.data() + static_cast<size_t>(y) * w * 4;
      uint8_t* out = bitmap->ScanLine(y).data();
      for (size_t x = 0; x < w; ++x, in += 4, out += 3) {
        const uint32_t c = composed(in);
        out[0] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>(c >> 8);
        out[2] = static_cast<uint8_t>(c >> 16);
      }
    }
  }
  return bitmap;
}

std::unique_ptr<picture::TBitmap> TPNGImage::MaskBitmap() const {
  if (IsEmpty()) return nullptr;
  const size_t rowBytes = static_cast<size_t>(picture::DIBRowBytes(width_, 1));
  std::vector<uint8_t> bits;
  platform::Allocating([&] { bits.assign(rowBytes * static_cast<size_t>(height_), 0); });
  bool any = false;
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = bits.data() + rowBytes * static_cast<size_t>(y);
    const uint8_t* in = pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
    for (int x = 0; x < width_; ++x, in += 4) {
      if (in[3] == 0) {
        picture::OrPacked(row, static_cast<size_t>(x), 1, 1);
        any = true;
      }
    }
  }
  if (!any) return nullptr;
  return picture::CreateMonochromeBitmap(width_, height_, bits, rowBytes);
}

void TPNGImage::Draw(picture::TCanvas& canvas, const picture::TRect& rect) const {
  if (IsEmpty()) return;
  const std::unique_ptr<picture::TBitmap> bitmap = ComposedBitmap();
  canvas.StretchDraw(rect, *bitmap);
}

void TPNGImage::AssignTo(picture::TPersistent* destination) const {
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(destination)) {
    const std::unique_ptr<picture::TBitmap> composed = ComposedBitmap();
    bitmap->Assign(composed.get());
    return;
  }
  picture::TGraphic::AssignTo(destination);
}

}  // namespace gifengine::codec
