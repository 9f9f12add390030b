// Reading device-independent bitmaps: BMP files (TBitmap::LoadFromStream)
// and the bitmap images inside icon files share the header parser here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/bitmap.h"
#include "platform/stream.h"

namespace gifengine::picture {

// Compression values of a bitmap header.
inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiRle8 = 1;
inline constexpr uint32_t kBiRle4 = 2;
inline constexpr uint32_t kBiBitFields = 3;
inline constexpr uint32_t kBiJpeg = 4;
inline constexpr uint32_t kBiPng = 5;
inline constexpr uint32_t kBiAlphaBitFields = 6;

// The largest header a file may hold (the fifth version's).
inline constexpr size_t kMaxDIBHeaderSize = 124;

// The fields of a bitmap header: the 12-byte core (OS/2 1.x) header, the
// 16 or 64-byte OS/2 2.x header, the 40-byte information header and its
// 52, 56, 108 and 124-byte successors. Fields a short header lacks are 0.
struct TDIBHeader {
  uint32_t HeaderSize = 0;
  int64_t Width = 0;
  int64_t Height = 0;  // as stored: negative for rows stored top row first
  uint32_t Planes = 0;
  uint32_t BitCount = 0;
  uint32_t Compression = kBiRgb;
  uint32_t ColorsUsed = 0;
  uint32_t ImportantColors = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  // Bit-field masks: those inside a header of 52 bytes or more, or the ones
  // that follow a shorter header (MaskBytes of them). 0 when the
  // compression is not bit fields.
  uint32_t RedMask = 0;
  uint32_t GreenMask = 0;
  uint32_t BlueMask = 0;
  size_t MaskBytes = 0;       // bytes of masks stored after the header
  size_t TableEntrySize = 4;  // 3 after a core header

  bool TopDown() const { return Height < 0; }
  int64_t AbsHeight() const { return Height < 0 ? -Height : Height; }
  bool BitFields() const { return Compression == kBiBitFields || Compression == kBiAlphaBitFields; }
};

// Whether a header of this many bytes is one a reader knows.
bool KnownDIBHeaderSize(uint32_t size);

// Parses a header from its bytes (HeaderSize bytes, the size field first,
// then MaskBytes more when the header is short and uses bit fields; pass
// what is there). Returns false when the bytes do not hold a known header
// (its masks included). Nothing beyond the layout is checked.
bool ParseDIBHeader(std::span<const uint8_t> bytes, TDIBHeader& header);

// Number of colour table entries a header of at most 8 bits per pixel
// asks for: the used-colour count, or 2^bits when that is 0, at most 2^bits.
// 0 for deeper pixels.
size_t DIBTableEntries(const TDIBHeader& header);

// Reads a BMP file image into the bitmap (see TBitmap::LoadFromStream).
// Run-length files become a device-dependent 32-bit bitmap; every other
// file keeps its bit depth, colour table and bit-field masks.
void ReadBmp(platform::TStream& stream, TBitmap& bitmap);

// Expands run-length pixel data (8 or 4 bits per pixel, bottom row first)
// into 32-bit rows (blue, green, red, 0) of width pixels, top row first,
// stride width * 4, taking each index's colour from colors. Pixels
// the data never reaches keep their value; runs past the right edge are cut,
// and the expansion stops at the end-of-bitmap mark, at the end of the data
// or when it moves past the top row.
void ExpandRunLength(std::span<const uint8_t> data, int bitCount, int width, int height,
                     std::span<const uint32_t, 256> colors, std::span<uint8_t> pixels);

}  // namespace gifengine::picture
