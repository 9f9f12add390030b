// TBitmap's BMP input. Everything a header claims is checked against the
// stream's own length before memory is committed, and no read goes past the
// data or a row, whatever the header says.
#include "picture/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "picture/bit_packing.h"
#include "picture/bitmap.h"
#include "picture/bitmap_image.h"
#include "picture/picture_messages.h"
#include "picture/pixel_codec.h"
#include "platform/buffers.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/pixel_memory.h"

namespace gifengine::picture {

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kFileHeaderSize = 14;

// A run-length file may describe far more pixels than it has bytes (a run
// of 2 bytes covers up to 255 pixels, an end-of-bitmap mark the rest), so
// its claim is bounded by its data: real files stay far below this many
// pixels per byte, and a tiny file cannot ask for a gigabyte.
constexpr int64_t kRunLengthPixelsPerByte = 1024;
constexpr int64_t kRunLengthFreePixels = 65536;

[[noreturn]] void RaiseInvalid() {
  throw platform::EInvalidGraphic(kBitmapNotValid);
}

void ReadOrFail(platform::TStream& stream, void* buffer, size_t count) {
  if (count > 0 && stream.Read(buffer, count) != count) RaiseInvalid();
}

// OS/2 2.x headers come as the full 64 bytes or cut to the 16 that hold
// the core fields; a 40-byte one is read as the Windows information header,
// which it matches field for field.
bool IsOs2Header(uint32_t size) {
  return size == 16 || size == 64;
}

// Masks stored after a 40-byte header (inside the longer ones).
size_t MaskBytesAfter(uint32_t headerSize, uint32_t compression) {
  if (headerSize != kInfoHeaderSize) return 0;
  if (compression == kBiBitFields) return 12;
  if (compression == kBiAlphaBitFields) return 16;
  return 0;
}

bool ValidCombination(const TDIBHeader& h) {
  switch (h.Compression) {
    case kBiRgb:
      return h.BitCount == 1 || h.BitCount == 2 || h.BitCount == 4 || h.BitCount == 8 ||
             h.BitCount == 16 || h.BitCount == 24 || h.BitCount == 32;
    case kBiRle8:
      return h.BitCount == 8;
    case kBiRle4:
      return h.BitCount == 4;
    case kBiBitFields:
    case kBiAlphaBitFields:
      return h.BitCount == 16 || h.BitCount == 32;
    default:
      return false;  // embedded JPEG or PNG, and anything unknown
  }
}

}  // namespace

bool KnownDIBHeaderSize(uint32_t size) {
  return size == kCoreHeaderSize || size == kInfoHeaderSize || size == 52 || size == 56 ||
         size == 108 || size == 124 || IsOs2Header(size);
}

bool ParseDIBHeader(std::span<const uint8_t> bytes, TDIBHeader& header) {
  if (bytes.size() < 4) return false;
  const uint32_t size = platform::Get32(bytes.data());
  if (!KnownDIBHeaderSize(size) || bytes.size() < size) return false;
  // Fields past a short header read as 0.
  std::array<uint8_t, kMaxDIBHeaderSize> h{};
  std::memcpy(h.data(), bytes.data(), size);

  TDIBHeader out;
  out.HeaderSize = size;
  if (size == kCoreHeaderSize) {
    out.Width = platform::Get16(&h[4]);
    out.Height = platform::Get16(&h[6]);
    out.Planes = platform::Get16(&h[8]);
    out.BitCount = platform::Get16(&h[10]);
    out.TableEntrySize = 3;
  } else {
    out.Width = static_cast<int32_t>(platform::Get32(&h[4]));
    out.Height = static_cast<int32_t>(platform::Get32(&h[8]));
    out.Planes = platform::Get16(&h[12]);
    out.BitCount = platform::Get16(&h[14]);
    out.Compression = platform::Get32(&h[16]);
    out.XPelsPerMeter = static_cast<int32_t>(platform::Get32(&h[24]));
    out.YPelsPerMeter = static_cast<int32_t>(platform::Get32(&h[28]));
    out.ColorsUsed = platform::Get32(&h[32]);
    out.ImportantColors = platform::Get32(&h[36]);
  }
  // In OS/2 2.x headers 3 is Huffman 1D and 4 is RLE24, neither read here.
  if (IsOs2Header(size) && out.Compression >= kBiBitFields) return false;

  if (out.BitFields()) {
    out.MaskBytes = MaskBytesAfter(size, out.Compression);
    const uint8_t* masks = &h[40];
    if (out.MaskBytes > 0) {
      if (bytes.size() - size < out.MaskBytes) return false;
      masks = bytes.data() + size;
    }
    out.RedMask = platform::Get32(masks);
    out.GreenMask = platform::Get32(masks + 4);
    out.BlueMask = platform::Get32(masks + 8);
  }
  header = out;
  return true;
}

size_t DIBTableEntries(const TDIBHeader& header) {
  if (header.BitCount > 8) return 0;
  const uint64_t capacity = uint64_t{1} << header.BitCount;
  return static_cast<size_t>(
      header.ColorsUsed != 0 ? std::min<uint64_t>(header.ColorsUsed, capacity) : capacity);
}

void ExpandRunLength(std::span<const uint8_t> data, int bitCount, int width, int height,
                     std::span<const uint32_t, 256> colors, std::span<uint8_t> pixels) {
  if (width <= 0 || height <= 0 ||
      pixels.size() / 4 / static_cast<size_t>(width) < static_cast<size_t>(height))
    return;
  const bool four = bitCount == 4;
  const size_t size = data.size();
  size_t pos = 0;
  int64_t x = 0;
  int64_t y = 0;  // rows counted from the bottom, as the data runs
  uint8_t* row = nullptr;
  auto selectRow = [&] {
    row = y < height ? pixels.data() + static_cast<size_t>(height - 1 - y) * width * 4 : nullptr;
  };
  auto put = [&](int64_t at, uint32_t color) { std::memcpy(row + 4 * at, &color, 4); };
  // Pixels [x, x + count) of the current row, cut at the right edge.
  auto visible = [&](int64_t count) { return std::clamp<int64_t>(width - x, 0, count); };
  selectRow();

  while (pos + 2 <= size && row != nullptr) {
    const uint8_t count = data[pos];
    const uint8_t value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      // Encoded run: count pixels of one index, or of two alternating ones.
      const int64_t n = visible(count);
      if (four) {
        const uint32_t even = colors[value >> 4], odd = colors[value & 15];
        for (int64_t i = 0; i < n; ++i) put(x + i, (i & 1) ? odd : even);
      } else {
        for (int64_t i = 0; i < n; ++i) put(x + i, colors[value]);
      }
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        selectRow();
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta: move right and up
        if (pos + 2 > size) return;
        x += data[pos];
        y += data[pos + 1];
        pos += 2;
        selectRow();
        break;
      default: {
        // Absolute run of `value` indices, padded to a 16-bit boundary.
        const size_t bytes = four ? (value + 1u) / 2 : value;
        const size_t have = std::min(bytes, size - pos);
        const int64_t stored = four ? static_cast<int64_t>(have) * 2 : static_cast<int64_t>(have);
        const int64_t n = visible(std::min<int64_t>(value, stored));
        const uint8_t* src = data.data() + pos;
        for (int64_t i = 0; i < n; ++i) {
          const uint8_t index = GetPacked(src, static_cast<size_t>(i), four ? 4 : 8);
          put(x + i, colors[index]);
        }
        if (have < bytes) return;  // the data ends inside the run
        x += value;
        pos += bytes + (bytes & 1);
        break;
      }
    }
  }
}

void ReadBmp(platform::TStream& stream, TBitmap& bitmap) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  if (available <= 0) {
    bitmap.Assign(nullptr);
    return;
  }

  std::array<uint8_t, kFileHeaderSize> fileHeader{};
  ReadOrFail(stream, fileHeader.data(), fileHeader.size());
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') RaiseInvalid();
  const uint32_t offBits = platform::Get32(&fileHeader[10]);

  // The header, then the masks that follow a 40-byte header.
  std::array<uint8_t, kMaxDIBHeaderSize + 16> raw{};
  ReadOrFail(stream, raw.data(), 4);
  const uint32_t headerSize = platform::Get32(raw.data());
  if (!KnownDIBHeaderSize(headerSize)) RaiseInvalid();
  ReadOrFail(stream, raw.data() + 4, headerSize - 4);
  const uint32_t compression = headerSize >= 20 ? platform::Get32(&raw[16]) : kBiRgb;
  const size_t maskBytes = MaskBytesAfter(headerSize, compression);
  ReadOrFail(stream, raw.data() + headerSize, maskBytes);
  TDIBHeader header;
  if (!ParseDIBHeader(std::span(raw.data(), headerSize + maskBytes), header)) RaiseInvalid();

  if (header.Planes != 1 || !ValidCombination(header)) RaiseInvalid();
  const bool runLength = header.Compression == kBiRle8 || header.Compression == kBiRle4;
  if (header.Width <= 0 || header.Height == 0 || (runLength && header.TopDown())) RaiseInvalid();
  const int64_t width = header.Width;
  const int64_t height = header.AbsHeight();
  CheckBitmapSize(width, height);

  TPixelLayout layout{static_cast<int>(header.BitCount), 0, 0, 0};
  if (header.BitFields()) {
    layout.RedMask = header.RedMask;
    layout.GreenMask = header.GreenMask;
    layout.BlueMask = header.BlueMask;
    if (!ValidMasks(layout)) RaiseInvalid();
  }

  // The colour table, cut short when the pixels start inside it. The
  // pixels start where the file header says when that lies past the
  // headers and inside the file, else right after the table.
  const int64_t tableStart = static_cast<int64_t>(kFileHeaderSize + headerSize + maskBytes);
  const int64_t entrySize = static_cast<int64_t>(header.TableEntrySize);
  int64_t entries = static_cast<int64_t>(DIBTableEntries(header));
  const bool offsetUsable = offBits >= tableStart && offBits < available;
  if (offsetUsable) entries = std::min(entries, (offBits - tableStart) / entrySize);
  std::array<uint8_t, 256 * 4> rawTable{};
  ReadOrFail(stream, rawTable.data(), static_cast<size_t>(entries * entrySize));
  std::array<TRGBQuad, 256> table{};
  for (int64_t i = 0; i < entries; ++i) {
    const uint8_t* e = &rawTable[static_cast<size_t>(i * entrySize)];
    table[static_cast<size_t>(i)] = {e[0], e[1], e[2], 0};
  }
  const int64_t pixelStart = offsetUsable ? offBits : tableStart + entries * entrySize;
  const int64_t dataBytes = available - pixelStart;
  stream.SetPosition(start + pixelStart);

  TDIBDescription description;
  description.Width = static_cast<int>(width);
  description.Height = static_cast<int>(height);
  description.XPelsPerMeter = header.XPelsPerMeter;
  description.YPelsPerMeter = header.YPelsPerMeter;
  description.ImportantColors = header.ImportantColors;

  if (runLength) {
    if (width * height >
        kRunLengthFreePixels + kRunLengthPixelsPerByte * std::max<int64_t>(dataBytes, 0))
      RaiseInvalid();
    std::vector<uint8_t> data =
        platform::Buffer<uint8_t>(static_cast<size_t>(std::max<int64_t>(dataBytes, 0)));
    const size_t got = data.empty() ? 0 : stream.Read(data.data(), data.size());
    // Indices past the table draw black, as in any indexed bitmap; pixels
    // the data skips keep the colour of index 0.
    std::array<uint32_t, 256> colors{};
    for (int64_t i = 0; i < entries; ++i)
      colors[static_cast<size_t>(i)] = QuadToBGR(table[static_cast<size_t>(i)]);
    const size_t count = static_cast<size_t>(width * height);
    const size_t bytes = count * 4;
    // The block starts out 0, which is the usual black of index 0; another
    // colour has to be laid down first.
    platform::PixelBlock block = AllocatePixelBlock(bytes);
    if (colors[0] != 0) {
      for (size_t i = 0; i < count; ++i) std::memcpy(block.get() + 4 * i, &colors[0], 4);
    }
    ExpandRunLength(std::span(data.data(), got), static_cast<int>(header.BitCount),
                    static_cast<int>(width), static_cast<int>(height), colors,
                    std::span(block.get(), bytes));
    description.BottomUp = false;
    description.Layout = LayoutOfFormat(pf32bit);
    bitmap.AdoptDIB(description, std::move(block), bytes);
    bitmap.SetPixelFormat(pfDevice);
    return;
  }

  // Uncompressed rows, all of them in the file.
  const int64_t stride = DIBRowBytes(width, static_cast<int>(header.BitCount));
  if (stride * height > dataBytes) RaiseInvalid();
  const size_t bytes = static_cast<size_t>(stride * height);
  // Every byte is read over (or the read fails), so the block need not be
  // zeroed first; the rows' size was checked against the file's.
  bool zeroed = false;
  platform::PixelBlock block = platform::AllocatePixelsForOverwrite(bytes, zeroed);
  ReadOrFail(stream, block.get(), bytes);

  description.BottomUp = !header.TopDown();
  description.Layout = layout;
  description.ColorTable = std::span<const TRGBQuad>(table.data(), static_cast<size_t>(entries));
  bitmap.AdoptDIB(description, std::move(block), bytes);
}

void TBitmap::LoadFromStream(platform::TStream& stream) {
  ReadBmp(stream, *this);
}

}  // namespace gifengine::picture
