/*
 * Turns the bitmaps carried in metafile records into decoded pictures by building a BMP file in
 * memory and loading that. Decode() does this for a DIB. DecodeBitmap16() first rebuilds a
 * device-dependent bitmap as a DIB with its colours filled in, then hands it to Decode(), so both
 * kinds end in the same loading step. DibToImage() copies a decoded bitmap into a flat pixel array
 * for use as a brush tile. Input that fails a check gives an empty optional.
 */
#include "wmf/wmf_dib.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "picture/bmp_reader.h"
#include "picture/system_palettes.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "wmf/wmf_records.h"

namespace gifengine::wmf {

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kFileHeaderSize = 14;

}  // namespace

std::optional<TDib> TDib::Decode(std::span<const uint8_t> bytes, uint16_t colorUsage,
                                 std::span<const picture::TColor> palette) {
  picture::TDIBHeader header;
  if (!picture::ParseDIBHeader(bytes, header) || header.BitCount == 0 || header.BitCount > 32)
    return std::nullopt;
  const bool bottomUp = !header.TopDown();
  const uint32_t bitCount = header.BitCount;
  const size_t masks = header.MaskBytes;
  const uint32_t headerSize = header.HeaderSize;
  // The table: what the header asks for at 8 bits or less; deeper DIBs may
  // still carry an optional table of the used-colour count.
  const uint64_t entries = bitCount <= 8 ? picture::DIBTableEntries(header) : header.ColorsUsed;
  // Applies to the optional table of deeper DIBs as well, and keeps the size arithmetic below
  // small.
  if (entries > 256) return std::nullopt;
  const bool paletteIndices = colorUsage == kDibPalColors && bitCount <= 8;
  const size_t entrySize = paletteIndices ? 2 : header.TableEntrySize;
  const uint64_t tableOffset = headerSize + masks;
  const uint64_t tableBytes = entries * entrySize;
  // Also guarantees that the subtraction for pixelBytes below cannot wrap around.
  if (tableOffset + tableBytes > bytes.size()) return std::nullopt;

  // Build "BM" + sizes in front of the DIB. A table of palette indices is
  // rewritten as the colours they stand for, since a BMP file has no such
  // table.
  std::vector<uint8_t> file;
  try {
    // Each 2-byte index becomes a 4-byte colour, so a table of 16 entries grows from 32 to 64
    // bytes and the pixels move back by 32.
    const uint64_t rewrittenTable = paletteIndices ? entries * 4 : tableBytes;
    const uint64_t pixelBytes = bytes.size() - tableOffset - tableBytes;
    file.resize(kFileHeaderSize + tableOffset + rewrittenTable + pixelBytes);
    file[0] = 'B';
    file[1] = 'M';
    platform::Put32(&file[2], static_cast<uint32_t>(file.size()));
    // The offset of the pixels has to count the rewritten table, not the stored one. A 40-byte
    // header without masks and 16 rewritten entries give 14 + 40 + 64 = 118.
    platform::Put32(&file[10],
                    static_cast<uint32_t>(kFileHeaderSize + tableOffset + rewrittenTable));
    uint8_t* out = file.data() + kFileHeaderSize;
    std::memcpy(out, bytes.data(), static_cast<size_t>(tableOffset));
    out += tableOffset;
    if (paletteIndices) {
      for (uint64_t i = 0; i < entries; ++i) {
        const uint16_t index = Get16(&bytes[static_cast<size_t>(tableOffset + 2 * i)]);
        // An index beyond the palette turns black when even and white when odd, so a two-colour
        // table of 0 and 1 still shows two different colours when no palette is selected.
        const picture::TColor c =
            index < palette.size() ? palette[index] : (index & 1 ? 0xFFFFFF : 0);
        // TColor holds red in its low byte, while a BMP table stores blue first.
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
  dib.bitmap_ = std::make_unique<picture::TBitmap>();
  // The reader reports bad data by raising an exception, which becomes an empty result here.
  try {
    platform::TSpanStream stream(file);
    dib.bitmap_->LoadFromStream(stream);
  } catch (const platform::Exception&) {
    return std::nullopt;
  }
  if (dib.bitmap_->IsEmpty()) return std::nullopt;
  const picture::TBitmap& bitmap = *dib.bitmap_;
  // Pixel() reads raw values from the loaded bitmap's rows, so the depth comes from that bitmap's
  // layout and not from the DIB's header.
  dib.bitCount_ = bitmap.Layout().BitCount;
  dib.decoder_ = std::make_unique<picture::TRowDecoder>(bitmap.Layout(), bitmap.ColorTable());
  dib.bottomUp_ = bottomUp;
  return dib;
}

picture::TColor SystemPaletteColor(uint8_t index, std::span<const picture::TColor> logicalPalette) {
  constexpr size_t kStatic = 10;
  // Index 10 takes logical entry 0 and index 245 takes entry 235. With a palette of 16 entries, 10
  // to 25 come from it and 26 onwards fall back to the halftone colours, as do the ten at each
  // end.
  if (index >= kStatic && index < 256 - kStatic && index - kStatic < logicalPalette.size())
    return logicalPalette[index - kStatic];
  const picture::TPaletteEntry e = picture::HalftonePaletteEntries()[index];
  return picture::TColor{e.Red} | picture::TColor{e.Green} << 8 | picture::TColor{e.Blue} << 16;
}

std::optional<TDib> TDib::DecodeBitmap16(std::span<const uint8_t> bytes, picture::TColor foreground,
                                         picture::TColor background,
                                         std::span<const picture::TColor> logicalPalette) {
  // Type, width, height, bytes per row, planes, bits per pixel, then rows
  // top first.
  constexpr size_t kHeader = 10;
  if (bytes.size() < kHeader) return std::nullopt;
  // The sizes are signed words, so values from 0x8000 up turn negative and are refused below.
  const int width = static_cast<int16_t>(Get16(&bytes[2]));
  const int height = static_cast<int16_t>(Get16(&bytes[4]));
  const int widthBytes = static_cast<int16_t>(Get16(&bytes[6]));
  const int planes = bytes[8], bits = bytes[9];
  if (width <= 0 || height <= 0 || planes != 1 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return std::nullopt;
  // Bytes that hold pixels, rounded up: 10 pixels at 1 bit need 2. The stored row may be longer
  // than this but not shorter.
  const int64_t rowBytes = (int64_t{width} * bits + 7) / 8;
  if (widthBytes < rowBytes ||
      int64_t{widthBytes} * height > static_cast<int64_t>(bytes.size() - kHeader))
    return std::nullopt;
  // The same rows as a top-down DIB, rows padded to 4 bytes.
  const size_t table = bits <= 8 ? size_t{4} << bits : 0;
  // The same 10 pixels take 4 bytes here, because DIB rows are padded to a multiple of 4.
  const size_t stride = static_cast<size_t>(picture::DIBRowBytes(width, bits));
  std::vector<uint8_t> dib;
  try {
    // The zero fill matters: header fields not set below stay 0, which means uncompressed, with a
    // full colour table at 8 bits or less. It also clears the row padding.
    dib.assign(kInfoHeaderSize + table + stride * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  platform::Put32(&dib[0], kInfoHeaderSize);
  platform::Put32(&dib[4], static_cast<uint32_t>(width));
  // A negative height marks the rows as top first, so they can be copied in their stored order,
  // and BottomUp() is false for the result.
  platform::Put32(&dib[8], static_cast<uint32_t>(-height));
  dib[12] = 1;
  dib[14] = static_cast<uint8_t>(bits);
  auto setEntry = [&](size_t i, uint8_t red, uint8_t green, uint8_t blue) {
    dib[kInfoHeaderSize + 4 * i] = blue;
    dib[kInfoHeaderSize + 4 * i + 1] = green;
    dib[kInfoHeaderSize + 4 * i + 2] = red;
  };
  if (bits == 1) {
    const picture::TColor colors[2] = {foreground, background};
    for (size_t i = 0; i < 2; ++i)
      setEntry(i, static_cast<uint8_t>(colors[i]), static_cast<uint8_t>(colors[i] >> 8),
               static_cast<uint8_t>(colors[i] >> 16));
  } else if (bits == 4) {
    // A 16-colour device shows the VGA colours.
    const auto vga = picture::VgaPaletteEntries();
    for (size_t i = 0; i < vga.size(); ++i) setEntry(i, vga[i].Red, vga[i].Green, vga[i].Blue);
  } else if (bits == 8) {
    for (size_t i = 0; i < 256; ++i) {
      const picture::TColor c = SystemPaletteColor(static_cast<uint8_t>(i), logicalPalette);
      setEntry(i, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
               static_cast<uint8_t>(c >> 16));
    }
  }
  // Copies only the bytes that hold pixels. A source row can be wider than the stride, say 6 bytes
  // against 4, and copying all of it would run into the next row or past the end of the buffer.
  for (int y = 0; y < height; ++y)
    std::memcpy(&dib[kInfoHeaderSize + table + stride * static_cast<size_t>(y)],
                &bytes[kHeader + static_cast<size_t>(widthBytes) * static_cast<size_t>(y)],
                static_cast<size_t>(rowBytes));
  // The table already holds final colours, so no palette is needed any more.
  return Decode(dib, kDibRgbColors, {});
}

std::optional<TImage32> DibToImage(const TDib& dib) {
  const int64_t pixels = int64_t{dib.Width()} * dib.Height();
  // Multiplied in 64 bits and checked before the pixels are allocated: 1024 by 1024 is just
  // accepted, 1024 by 1025 is not.
  if (pixels <= 0 || pixels > kMaxPatternPixels) return std::nullopt;
  TImage32 image;
  image.Width = dib.Width();
  image.Height = dib.Height();
  image.Pixels.resize(static_cast<size_t>(pixels));
  for (int y = 0; y < image.Height; ++y) {
    const uint8_t* row = dib.Row(y);
    // Rows are packed without padding, so pixel x of row y sits at y * Width + x.
    uint32_t* out = &image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(image.Width)];
    for (int x = 0; x < image.Width; ++x) out[x] = dib.Pixel(row, x);
  }
  return image;
}

}  // namespace gifengine::wmf
