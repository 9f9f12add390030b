/*
 * Holds a PNG as its file bytes and decodes them through TPngRows whenever pixels are needed.
 * LoadFromStream runs one full decode to check the file and to record which pixels have alpha 0,
 * then throws the pixels away. ComposedBitmap decodes again, blends each pixel over Background and
 * chooses between an 8-bit and a 24-bit bitmap; Draw and AssignTo both go through it. MaskBitmap
 * needs no decoding, as it is built from the bits recorded at load time.
 */
#include "codec/png_image.h"

#include <algorithm>
#include <array>

#include "codec/png_reader.h"
#include "picture/bitmap_image.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/gif_messages.h"

namespace gifengine::codec {

namespace {

// A weighted mean, rounded to nearest by the 127. Alpha 255 gives the front and alpha 0 the back
// exactly; front 200 over back 0 with alpha 1 gives (200 + 127) / 255 = 1, where plain division
// would give 0.
uint8_t Over(uint8_t front, uint8_t back, uint8_t alpha) {
  return static_cast<uint8_t>((front * alpha + back * (255 - alpha) + 127) / 255);
}

// Up to 256 distinct colours, found with a small open-addressed table: the
// per-pixel loop allocates nothing.
class ColorCollector {
 public:
  // The colour's index, or -1 once more than 256 colours were seen.
  int IndexOf(uint32_t color) {
    // The product wraps at 32 bits, so the shift leaves its top 9 bits. The 23 here and the mask
    // below both depend on kSlots being 512.
    size_t slot = (color * 2654435761u) >> 23;  // 9 bits: 512 slots
    // Linear probing, wrapping from slot 511 to 0. It ends because at most 256 of the 512 slots
    // are ever filled, so a free one is always met.
    while (used_[slot]) {
      if (keys_[slot] == color) return values_[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    // A colour that finds the table full is not stored. Colours already known still get their
    // index afterwards.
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
  // Occupied slots are flagged separately because 0 is a real colour, black, and cannot stand for
  // an empty key.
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
    // The size was taken before the signature was read, so it already includes those bytes. They
    // are copied in front and the rest is read behind them; the second resize drops whatever the
    // stream did not deliver.
    platform::Allocating([&] { data.resize(static_cast<size_t>(remaining)); });
    std::copy_n(head.begin(), got, data.begin());
    data.resize(got + stream.Read(data.data() + got, data.size() - got));
  }
  // The whole image is decoded to check it and to note where it is
  // transparent; its pixels are decoded again where they are wanted.
  int width = 0, height = 0;
  std::vector<uint8_t> clearBits;
  bool anyClear = false;
  if (!data.empty()) {
    // The reader keeps a pointer into data, so it lives in this inner block and is gone before
    // data is moved into the member.
    TPngRows rows;
    switch (rows.Open(data)) {
      case TPngStatus::Ok:
        break;
      case TPngStatus::TooLarge:
        throw platform::EInvalidGraphicOperation(platform::kImageTooLarge);
      case TPngStatus::Invalid:
        throw platform::EInvalidGraphic(picture::kPngNotValid);
    }
    width = rows.Width();
    height = rows.Height();
    const auto rowBytes = static_cast<size_t>(picture::DIBRowBytes(width, 1));
    // The bits start at zero because MarkClearPixels only sets them.
    platform::Allocating([&] { clearBits.assign(rowBytes * static_cast<size_t>(height), 0); });
    for (int y = 0; y < height; ++y) {
      const std::span<const uint8_t> row = rows.NextRow();
      if (row.empty()) throw platform::EInvalidGraphic(picture::kPngNotValid);
      uint8_t* bits = clearBits.data() + rowBytes * static_cast<size_t>(y);
      if (MarkClearPixels(row, width, bits)) anyClear = true;
    }
  }
  // The members change only after every row has decoded, so a refused file leaves the previous
  // picture in place.
  data_ = std::move(data);
  if (!anyClear) clearBits.clear();
  clearBits_ = std::move(clearBits);
  width_ = width;
  height_ = height;
  NotifyChange();
}

void TPNGImage::SaveToStream(platform::TStream& stream) {
  if (!data_.empty()) stream.Write(data_.data(), data_.size());
}

// There are three routes: interlaced images are composed inside their own decoded block, others
// are tried as 8-bit indices first, and those with too many colours are decoded once more as
// 24-bit rows.
std::unique_ptr<picture::TBitmap> TPNGImage::ComposedBitmap() const {
  auto bitmap = std::make_unique<picture::TBitmap>();
  if (IsEmpty()) return bitmap;
  const uint8_t backRed = Background & 0xFF, backGreen = (Background >> 8) & 0xFF,
                backBlue = (Background >> 16) & 0xFF;
  const auto w = static_cast<size_t>(width_);
  const auto h = static_cast<size_t>(height_);
  // Packs the blended pixel with blue in the low byte and drops alpha: opaque blue 1, green 2, red
  // 3 gives 0x030201. The colour table and the 24-bit rows are both filled from this order.
  auto composed = [&](const uint8_t* p) {
    const uint8_t a = p[3];
    return uint32_t{Over(p[0], backBlue, a)} | uint32_t{Over(p[1], backGreen, a)} << 8 |
           uint32_t{Over(p[2], backRed, a)} << 16;
  };
  // The rows are decoded straight into the bitmap's own, top row first.
  auto open = [&](TPngRows& rows) {
    if (rows.Open(data_) != TPngStatus::Ok) throw platform::EInvalidGraphic(picture::kPngNotValid);
  };
  auto next = [](TPngRows& rows) {
    const std::span<const uint8_t> row = rows.NextRow();
    if (row.empty()) throw platform::EInvalidGraphic(picture::kPngNotValid);
    return row.data();
  };
  picture::TDIBDescription description;
  description.Width = width_;
  description.Height = height_;
  description.BottomUp = false;
  auto adopt8 = [&](const ColorCollector& colors, platform::PixelBlock indices, size_t bytes) {
    std::array<picture::TRGBQuad, 256> table{};
    for (int i = 0; i < colors.Count(); ++i) {
      const uint32_t c = colors.Color(i);
      table[static_cast<size_t>(i)] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                       static_cast<uint8_t>(c >> 16), 0};
    }
    description.Layout = picture::LayoutOfFormat(picture::pf8bit);
    // The span points at the local table, so it is good only for the AdoptDIB call that follows.
    description.ColorTable = std::span(table.data(), static_cast<size_t>(colors.Count()));
    bitmap->AdoptDIB(description, std::move(indices), bytes);
  };
  const auto stride8 = static_cast<size_t>(picture::DIBRowBytes(width_, 8));
  const auto stride24 = static_cast<size_t>(picture::DIBRowBytes(width_, 24));

  // An interlaced image is decoded whole anyway: it is composed in place,
  // each 24-bit row written over the start of its 32-bit one, and that
  // memory becomes the bitmap's (or, for few colours, the source of its
  // indices).
  {
    // For an image that is not interlaced this block does no more than open the file to find that
    // out; the routes below open it afresh.
    TPngRows rows;
    open(rows);
    if (rows.Interlaced()) {
      // The first row is requested only for its effect: it decodes the whole image, and before
      // that TakeRows would have nothing to give.
      next(rows);
      platform::PixelBlock whole = rows.TakeRows();
      ColorCollector colors;
      bool fewColors = true;
      for (size_t y = 0; y < h; ++y) {
        // Composing in place works because a 24-bit row is no longer than a 32-bit one, so writing
        // never overtakes reading. With 5 pixels and 16-byte rows, row 1 is read from byte 20 and
        // written from byte 16.
        const uint8_t* in = whole.get() + y * w * 4;
        uint8_t* out = whole.get() + y * stride24;
        for (size_t x = 0; x < w; ++x, in += 4, out += 3) {
          const uint32_t c = composed(in);
          if (fewColors) fewColors = colors.IndexOf(c) >= 0;
          out[0] = static_cast<uint8_t>(c);
          out[1] = static_cast<uint8_t>(c >> 8);
          out[2] = static_cast<uint8_t>(c >> 16);
        }
        // The row's padding is cleared only after its pixels are composed, since it may overlap
        // source pixels that were still to be read.
        std::fill(out, whole.get() + (y + 1) * stride24, uint8_t{0});
      }
      if (fewColors) {
        platform::PixelBlock indices = picture::AllocatePixelBlock(stride8 * h);
        // Every colour was collected in the first pass, so IndexOf only looks them up here and
        // cannot return -1.
        for (size_t y = 0; y < h; ++y) {
          const uint8_t* in = whole.get() + y * stride24;
          uint8_t* out = indices.get() + y * stride8;
          for (size_t x = 0; x < w; ++x, in += 3)
            out[x] = static_cast<uint8_t>(
                colors.IndexOf(uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16));
        }
        adopt8(colors, std::move(indices), stride8 * h);
        return bitmap;
      }
      // The part past the 24-bit rows is given back.
      platform::DiscardPixelPages(whole.get() + stride24 * h, (4 * w - stride24) * h);
      description.Layout = picture::LayoutOfFormat(picture::pf24bit);
      bitmap->AdoptDIB(description, std::move(whole), stride24 * h);
      return bitmap;
    }
  }

  // Few colours: indices into a table of them, in order of appearance. At
  // the 257th colour the image is decoded again into 24-bit rows.
  {
    platform::PixelBlock indices = picture::AllocatePixelBlock(stride8 * h);
    ColorCollector colors;
    TPngRows rows;
    open(rows);
    bool fewColors = true;
    for (size_t y = 0; y < h && fewColors; ++y) {
      const uint8_t* in = next(rows);
      uint8_t* out = indices.get() + y * stride8;
      for (size_t x = 0; x < w; ++x, in += 4) {
        const int index = colors.IndexOf(composed(in));
        // The indices made so far are useless now. Leaving the block frees them before the larger
        // 24-bit block is allocated.
        if (index < 0) {
          fewColors = false;
          break;
        }
        out[x] = static_cast<uint8_t>(index);
      }
    }
    if (fewColors) {
      adopt8(colors, std::move(indices), stride8 * h);
      return bitmap;
    }
  }

  platform::PixelBlock pixels = picture::AllocatePixelBlock(stride24 * h);
  TPngRows rows;
  open(rows);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* in = next(rows);
    uint8_t* out = pixels.get() + y * stride24;
    for (size_t x = 0; x < w; ++x, in += 4, out += 3) {
      const uint32_t c = composed(in);
      out[0] = static_cast<uint8_t>(c);
      out[1] = static_cast<uint8_t>(c >> 8);
      out[2] = static_cast<uint8_t>(c >> 16);
    }
  }
  description.Layout = picture::LayoutOfFormat(picture::pf24bit);
  bitmap->AdoptDIB(description, std::move(pixels), stride24 * h);
  return bitmap;
}

std::unique_ptr<picture::TBitmap> TPNGImage::MaskBitmap() const {
  if (IsEmpty() || clearBits_.empty()) return nullptr;
  return picture::CreateMonochromeBitmap(width_, height_, clearBits_,
                                         static_cast<size_t>(picture::DIBRowBytes(width_, 1)));
}

void TPNGImage::Draw(picture::TCanvas& canvas, const picture::TRect& rect) const {
  if (IsEmpty()) return;
  // Nothing is cached: each draw decodes and composes the file again. The mask is not applied, so
  // clear pixels appear in the background colour.
  const std::unique_ptr<picture::TBitmap> bitmap = ComposedBitmap();
  canvas.StretchDraw(rect, *bitmap);
}

void TPNGImage::AssignTo(picture::TPersistent* destination) const {
  if (auto* bitmap = dynamic_cast<picture::TBitmap*>(destination)) {
    // Composed into a separate bitmap first, so a decoding error is thrown before the destination
    // is changed.
    const std::unique_ptr<picture::TBitmap> composed = ComposedBitmap();
    bitmap->Assign(composed.get());
    return;
  }
  picture::TGraphic::AssignTo(destination);
}

}  // namespace gifengine::codec
