// TBitmap's BMP input. It reads uncompressed files with a core (12-byte) or
// information (40 to 124-byte) header at 1, 2, 4, 8, 16, 24 and 32 bits per
// pixel, bit-field masks included, rows bottom-up or top-down. Everything is
// checked against the stream's own length before memory is committed.
// Run-length and embedded-image files are refused for now.
#include <array>
#include <cstring>
#include <limits>

#include "platform/bitmap.h"
#include "platform/bitmap_image.h"
#include "platform/exceptions.h"

namespace platform {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLargestHeaderSize = 124;

[[noreturn]] void RaiseInvalid() {
  throw EInvalidGraphic("Bitmap image is not valid");
}

uint32_t Get16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
uint32_t Get32(const uint8_t* p) {
  return Get16(p) | Get16(p + 2) << 16;
}

void ReadOrFail(TStream& stream, void* buffer, size_t count) {
  if (stream.Read(buffer, count) != count) RaiseInvalid();
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  if (available <= 0) {
    Assign(nullptr);
    return;
  }

  std::array<uint8_t, 14> fileHeader{};
  ReadOrFail(stream, fileHeader.data(), fileHeader.size());
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') RaiseInvalid();
  const uint32_t offBits = Get32(&fileHeader[10]);

  std::array<uint8_t, kLargestHeaderSize> info{};
  ReadOrFail(stream, info.data(), 4);
  const uint32_t headerSize = Get32(info.data());
  if (headerSize != kCoreHeaderSize &&
      (headerSize < kInfoHeaderSize || headerSize > kLargestHeaderSize))
    RaiseInvalid();
  ReadOrFail(stream, info.data() + 4, headerSize - 4);
  int64_t consumed = 14 + headerSize;

  int64_t width = 0, height = 0;
  uint32_t planes = 0, bitCount = 0, compression = kBiRgb, colorsUsed = 0, important = 0;
  int32_t xPels = 0, yPels = 0;
  size_t entrySize = 4;
  TPixelLayout layout;
  layout.RedMask = layout.GreenMask = layout.BlueMask = 0;
  if (headerSize == kCoreHeaderSize) {
    width = Get16(&info[4]);
    height = Get16(&info[6]);
    planes = Get16(&info[8]);
    bitCount = Get16(&info[10]);
    entrySize = 3;
  } else {
    width = static_cast<int32_t>(Get32(&info[4]));
    height = static_cast<int32_t>(Get32(&info[8]));
    planes = Get16(&info[12]);
    bitCount = Get16(&info[14]);
    compression = Get32(&info[16]);
    xPels = static_cast<int32_t>(Get32(&info[24]));
    yPels = static_cast<int32_t>(Get32(&info[28]));
    colorsUsed = Get32(&info[32]);
    important = Get32(&info[36]);
  }
  if (planes != 1) RaiseInvalid();
  switch (bitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      RaiseInvalid();
  }
  layout.BitCount = static_cast<int>(bitCount);
  if (compression == kBiBitFields) {
    if (bitCount != 16 && bitCount != 32) RaiseInvalid();
    if (headerSize >= 52) {
      layout.RedMask = Get32(&info[40]);
      layout.GreenMask = Get32(&info[44]);
      layout.BlueMask = Get32(&info[48]);
    } else {
      std::array<uint8_t, 12> masks{};
      ReadOrFail(stream, masks.data(), masks.size());
      consumed += 12;
      layout.RedMask = Get32(&masks[0]);
      layout.GreenMask = Get32(&masks[4]);
      layout.BlueMask = Get32(&masks[8]);
    }
    // All three 0 would read as the default masks; a file that asks for
    // bit fields must give real ones.
    if (layout.RedMask == 0 && layout.GreenMask == 0 && layout.BlueMask == 0) RaiseInvalid();
  } else if (compression != kBiRgb) {
    RaiseInvalid();
  }

  const bool bottomUp = height > 0;
  if (height < 0) height = -height;
  if (width <= 0 || height == 0) RaiseInvalid();
  CheckBitmapSize(width, height);

  // Colour table: the used-colour count, or a full table when it is 0.
  std::array<TRGBQuad, 256> table{};
  size_t tableCount = 0;
  if (bitCount <= 8) {
    const size_t capacity = size_t{1} << bitCount;
    const uint64_t declared = colorsUsed != 0 ? colorsUsed : capacity;
    tableCount = static_cast<size_t>(std::min<uint64_t>(declared, capacity));
    std::array<uint8_t, 256 * 4> raw{};
    ReadOrFail(stream, raw.data(), tableCount * entrySize);
    consumed += static_cast<int64_t>(tableCount * entrySize);
    for (size_t i = 0; i < tableCount; ++i) {
      const uint8_t* e = &raw[i * entrySize];
      table[i] = {e[0], e[1], e[2], 0};
    }
  }

  // The pixels start where the file header says when that is plausible,
  // else right after what was read.
  if (offBits >= consumed && offBits < available) {
    stream.SetPosition(start + offBits);
    consumed = offBits;
  } else if (bitCount <= 8 && colorsUsed > tableCount) {
    // Surplus table entries without a usable offset: step over them.
    consumed += static_cast<int64_t>((colorsUsed - tableCount) * entrySize);
    if (consumed >= available) RaiseInvalid();
    stream.SetPosition(start + consumed);
  }

  const uint64_t stride = static_cast<uint64_t>(DIBRowBytes(width, static_cast<int>(bitCount)));
  const uint64_t pixelBytes = stride * static_cast<uint64_t>(height);
  if (pixelBytes > static_cast<uint64_t>(available - consumed)) RaiseInvalid();
  std::unique_ptr<uint8_t[]> pixels = AllocatePixelBlock(static_cast<size_t>(pixelBytes));
  ReadOrFail(stream, pixels.get(), static_cast<size_t>(pixelBytes));

  TDIBDescription description;
  description.Width = static_cast<int>(width);
  description.Height = static_cast<int>(height);
  description.BottomUp = bottomUp;
  description.Layout = layout;
  description.ColorTable = std::span<const TRGBQuad>(table.data(), tableCount);
  description.XPelsPerMeter = xPels;
  description.YPelsPerMeter = yPels;
  description.ImportantColors = important;
  AdoptDIB(description, std::move(pixels), static_cast<size_t>(pixelBytes));
}

}  // namespace platform
