// TBitmap's BMP output: a 14-byte file header, a 40-byte information header,
// the bit-field masks when the layout needs them, the colour table and the
// rows, bottom row first, each padded to 4 bytes.
#include <algorithm>
#include <array>
#include <cstring>

#include "picture/bitmap.h"
#include "picture/bitmap_image.h"
#include "picture/bmp_reader.h"
#include "platform/byte_order.h"

namespace gifengine::picture {

namespace {

// 16 bits other than 5-5-5 and 32 bits other than 8-8-8 need their masks.
bool NeedsMasks(const picture::TPixelLayout& layout) {
  if (layout.BitCount == 16)
    return !(layout.RedMask == 0x7C00 && layout.GreenMask == 0x03E0 && layout.BlueMask == 0x001F);
  if (layout.BitCount == 32)
    return !(layout.RedMask == 0x00FF0000 && layout.GreenMask == 0x0000FF00 &&
             layout.BlueMask == 0x000000FF);
  return false;
}

}  // namespace

void TBitmap::WriteBmp(platform::TStream& stream) const {
  const picture::TBitmapImage& image = *image_;
  // An empty bitmap of a known depth still has its headers, with no rows; a
  // bitmap that never had a pixel format has nothing to say.
  if (image.Layout.BitCount == 0) return;
  const picture::TPixelLayout& layout = image.Layout;
  const bool masks = NeedsMasks(layout);

  // The colour table: the bitmap's own, else its palette's entries.
  std::array<picture::TRGBQuad, 256> table{};
  size_t tableCount = 0;
  if (layout.Indexed()) {
    const size_t capacity = size_t{1} << layout.BitCount;
    if (tableCount_ > 0) {
      tableCount = static_cast<size_t>(tableCount_);
      std::copy_n(table_.begin(), tableCount, table.begin());
    } else if (palette_ && !palette_->Entries.empty()) {
      tableCount = std::min(palette_->Entries.size(), capacity);
      for (size_t i = 0; i < tableCount; ++i)
        table[i] = {palette_->Entries[i].Blue, palette_->Entries[i].Green, palette_->Entries[i].Red,
                    0};
    } else {
      tableCount = capacity;  // all black, but a reader finds the entries it expects
    }
  }

  const uint32_t imageBytes =
      static_cast<uint32_t>(image.Stride * static_cast<size_t>(image.Height));
  const uint32_t offBits = 14 + 40 + (masks ? 12u : 0u) + static_cast<uint32_t>(tableCount) * 4u;
  std::array<uint8_t, 14 + 40 + 12> header{};
  header[0] = 'B';
  header[1] = 'M';
  platform::Put32(&header[2], offBits + imageBytes);
  platform::Put32(&header[10], offBits);
  uint8_t* info = &header[14];
  platform::Put32(info + 0, 40);
  platform::Put32(info + 4, static_cast<uint32_t>(image.Width));
  platform::Put32(info + 8, static_cast<uint32_t>(image.Height));  // positive: bottom row first
  platform::Put16(info + 12, 1);
  platform::Put16(info + 14, static_cast<uint32_t>(layout.BitCount));
  platform::Put32(info + 16, masks ? kBiBitFields : kBiRgb);
  platform::Put32(info + 20, imageBytes);
  platform::Put32(info + 24, static_cast<uint32_t>(xPelsPerMeter_));
  platform::Put32(info + 28, static_cast<uint32_t>(yPelsPerMeter_));
  platform::Put32(info + 32, static_cast<uint32_t>(tableCount));
  platform::Put32(info + 36, static_cast<uint32_t>(std::min<size_t>(importantColors_, tableCount)));
  if (masks) {
    platform::Put32(info + 40, layout.RedMask);
    platform::Put32(info + 44, layout.GreenMask);
    platform::Put32(info + 48, layout.BlueMask);
  }
  stream.Write(header.data(), 14 + 40 + (masks ? 12 : 0));
  if (tableCount > 0) stream.Write(table.data(), tableCount * sizeof(picture::TRGBQuad));

  if (!image.HasPixels()) return;
  if (image.BottomUp) {
    stream.Write(image.Bits.get(), imageBytes);
  } else {
    for (int y = image.Height - 1; y >= 0; --y) stream.Write(image.Row(y), image.Stride);
  }
}

}  // namespace gifengine::picture
