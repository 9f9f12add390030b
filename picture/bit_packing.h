// Pixels of 1, 2 or 4 bits packed into bytes, the first pixel in the most
// significant bits, as BMP and PNG rows, icon masks and metafile bitmaps
// store them (8 bits: one byte a pixel, for callers whose depth varies).
// Inline: row loops call these per pixel, with the depth a constant there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifengine::picture {

// How far right pixel x lies in its byte, and the mask of one pixel.
constexpr unsigned PackedShift(size_t x, unsigned bits) {
  return 8 - bits - static_cast<unsigned>(x * bits % 8);
}
constexpr unsigned PackedMask(unsigned bits) {
  return (1u << bits) - 1;
}

// The value of pixel x.
inline uint8_t GetPacked(const uint8_t* row, size_t x, unsigned bits) {
  return static_cast<uint8_t>(row[x * bits / 8] >> PackedShift(x, bits) & PackedMask(bits));
}

// Sets pixel x to the low bits of v, leaving the other pixels of its byte.
inline void SetPacked(uint8_t* row, size_t x, unsigned bits, uint32_t v) {
  uint8_t& b = row[x * bits / 8];
  const unsigned shift = PackedShift(x, bits);
  b = static_cast<uint8_t>((b & ~(PackedMask(bits) << shift)) | ((v & PackedMask(bits)) << shift));
}

// ORs v into pixel x of a row that starts all 0 (v must fit the depth).
inline void OrPacked(uint8_t* row, size_t x, unsigned bits, uint32_t v) {
  row[x * bits / 8] |= static_cast<uint8_t>(v << PackedShift(x, bits));
}

// One byte a pixel from `width` packed pixels. Whole bytes are taken apart
// in an inner loop of constant length, which the compiler unrolls.
template <unsigned Bits>
inline void UnpackRow(const uint8_t* in, uint8_t* out, size_t width) {
  static_assert(Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8);
  constexpr unsigned kPerByte = 8 / Bits;
  size_t x = 0;
  for (; x + kPerByte <= width; x += kPerByte) {
    const uint8_t byte = in[x / kPerByte];
    for (unsigned k = 0; k < kPerByte; ++k)
      out[x + k] = static_cast<uint8_t>(byte >> PackedShift(k, Bits) & PackedMask(Bits));
  }
  for (; x < width; ++x) out[x] = GetPacked(in, x, Bits);
}

}  // namespace gifengine::picture
