/*
 * Decodes a device-independent bitmap held in memory by turning it into a BMP file image and
 * letting TBitmap load that. Decode checks the header, works out where the colour table ends and
 * the pixels begin, writes a file header in front, and keeps the loaded bitmap together with a row
 * decoder made from its layout. DibToImage then reads such a TDib row by row into a 32-bit
 * picture. Input that is refused gives an empty optional, not an exception.
 */
#include "platform/wmf/wmf_dib.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/wmf/wmf_records.h"

namespace platform::wmf {

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLargestHeaderSize = 124;
constexpr uint32_t kBiBitFields = 3;
constexpr size_t kFileHeaderSize = 14;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

std::optional<TDib> TDib::Decode(std::span<const uint8_t> bytes, uint16_t colorUsage,
                                 std::span<const TColor> palette) {
  if (bytes.size() < 4) return std::nullopt;
  const uint32_t headerSize = Get32(bytes.data());
  if (headerSize != kCoreHeaderSize &&
      (headerSize < kInfoHeaderSize || headerSize > kLargestHeaderSize))
    return std::nullopt;
  // The field reads below depend on this: the furthest, colorsUsed, ends at byte 36, inside the 40
  // bytes of the shortest header that has it.
  if (bytes.size() < headerSize) return std::nullopt;

  uint32_t bitCount = 0, compression = 0, colorsUsed = 0;
  bool bottomUp = true;
  if (headerSize == kCoreHeaderSize) {
    bitCount = Get16(&bytes[10]);
  } else {
    bottomUp = static_cast<int32_t>(Get32(&bytes[8])) > 0;
    bitCount = Get16(&bytes[14]);
    compression = Get32(&bytes[16]);
    colorsUsed = Get32(&bytes[32]);
  }
  if (bitCount == 0 || bitCount > 32) return std::nullopt;
  // Three 4-byte masks follow a 40-byte header; with a longer header nothing is added, since
  // headerSize already spans its mask fields.
  const size_t masks = (compression == kBiBitFields && headerSize == kInfoHeaderSize) ? 12 : 0;
  // The table: all 2^bits entries of an indexed DIB unless the header says
  // how many; deep DIBs may still carry an optional table of that many.
  uint64_t entries = colorsUsed;
  // At 4 bits a count of 0 or 300 becomes 16, while a count of 5 stays 5.
  if (bitCount <= 8 && (entries == 0 || entries > (1u << bitCount))) entries = 1u << bitCount;
  if (bitCount > 8 && entries > 256) return std::nullopt;
  const bool paletteIndices = colorUsage == kDibPalColors && bitCount <= 8;
  const size_t entrySize = paletteIndices ? 2 : (headerSize == kCoreHeaderSize ? 3 : 4);
  const uint64_t tableOffset = headerSize + masks;
  const uint64_t tableBytes = entries * entrySize;
  // Besides guarding the table reads, this keeps the subtraction that gives pixelBytes from
  // wrapping below zero.
  if (tableOffset + tableBytes > bytes.size()) return std::nullopt;

  // Build "BM" + sizes in front of the DIB. A table of palette indices is
  // rewritten as the colours they stand for, since a BMP file has no such
  // table.
  std::vector<uint8_t> file;
  try {
    const uint64_t rewrittenTable = paletteIndices ? entries * 4 : tableBytes;
    const uint64_t pixelBytes = bytes.size() - tableOffset - tableBytes;
    file.resize(kFileHeaderSize + tableOffset + rewrittenTable + pixelBytes);
    file[0] = 'B';
    file[1] = 'M';
    Put32(&file[2], static_cast<uint32_t>(file.size()));
    // The pixel offset counts the table as rewritten, not as read. A 40-byte header with 4 palette
    // indices has 8 table bytes in the input and 16 in the file, so the pixels start at 14 + 40 +
    // 16 = 70.
    Put32(&file[10], static_cast<uint32_t>(kFileHeaderSize + tableOffset + rewrittenTable));
    uint8_t* out = file.data() + kFileHeaderSize;
    std::memcpy(out, bytes.data(), static_cast<size_t>(tableOffset));
    out += tableOffset;
    if (paletteIndices) {
      for (uint64_t i = 0; i < entries; ++i) {
        const uint16_t index = Get16(&bytes[static_cast<size_t>(tableOffset + 2 * i)]);
        // An index past the palette still gets a colour: odd ones white, even ones black. Index 5
        // with a 4-entry palette gives 0xFFFFFF.
        const TColor c = index < palette.size() ? palette[index] : (index & 1 ? 0xFFFFFF : 0);
        // TColor keeps red in its low byte, while a BMP table entry starts with blue, so the bytes
        // go out in reverse.
        out[0] = static_cast<uint8_t>(c >> 16);
        out[1] = static_cast<uint8_t>(c >> 8);
        out[2] = static_cast<uint8_t>(c);
        out[3] = 0;
        out += 4;
      }
    } else {
      std::memcpy(out, &bytes[static_cast<size_t>(tableOffset)], static_cast<size_t>(tableBytes));
      out += tableBytes;
    }
    std::memcpy(out, &bytes[static_cast<size_t>(tableOffset + tableBytes)],
                static_cast<size_t>(pixelBytes));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }

  TDib dib;
  dib.bitmap_ = std::make_unique<TBitmap>();
  try {
    TSpanStream stream(file);
    dib.bitmap_->LoadFromStream(stream);
  } catch (const Exception&) {
    return std::nullopt;
  }
  if (dib.bitmap_->IsEmpty()) return std::nullopt;
  const TBitmap& bitmap = *dib.bitmap_;
  // Taken from the loaded bitmap, not the header, so that it agrees with the layout the decoder is
  // built on.
  dib.bitCount_ = bitmap.Layout().BitCount;
  dib.decoder_ = std::make_unique<TRowDecoder>(bitmap.Layout(), bitmap.ColorTable());
  dib.bottomUp_ = bottomUp;
  return dib;
}

std::optional<TImage32> DibToImage(const TDib& dib) {
  // Multiplied in 64 bits: 65536 x 65536 would overflow an int before the limit could be tested.
  const int64_t pixels = int64_t{dib.Width()} * dib.Height();
  if (pixels <= 0 || pixels > kMaxPatternPixels) return std::nullopt;
  TImage32 image;
  image.Width = dib.Width();
  image.Height = dib.Height();
  image.Pixels.resize(static_cast<size_t>(pixels));
  for (int y = 0; y < image.Height; ++y) {
    const uint8_t* row = dib.Row(y);
    uint32_t* out = &image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(image.Width)];
    for (int x = 0; x < image.Width; ++x) out[x] = dib.Pixel(row, x);
  }
  return image;
}

}  // namespace platform::wmf
