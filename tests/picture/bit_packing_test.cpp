// Packed pixels against a reference that walks the row bit by bit, most
// significant bit of the first byte first; and the little-endian and
// big-endian fields of platform/byte_order.h against bytes worked out by hand.
#include "picture/bit_packing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"

namespace gifengine::picture {
namespace {

// Pixel x of a row at `bits` a pixel, one bit at a time.
unsigned ReferencePixel(const std::vector<uint8_t>& row, size_t x, unsigned bits) {
  unsigned v = 0;
  for (unsigned k = 0; k < bits; ++k) {
    const size_t bit = x * bits + k;
    v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return v;
}

struct Case {
  unsigned Bits;
  std::vector<uint8_t> Row;
  std::vector<uint8_t> Pixels;  // worked out by hand
};

const Case kCases[] = {
    {1, {0xB4}, {1, 0, 1, 1, 0, 1, 0, 0}},
    {1, {0x80, 0x01}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {2, {0xB4}, {2, 3, 1, 0}},
    {2, {0x1B, 0xE4}, {0, 1, 2, 3, 3, 2, 1, 0}},
    {4, {0xB4, 0x0F}, {0xB, 0x4, 0x0, 0xF}},
    {8, {0xB4, 0x0F}, {0xB4, 0x0F}},
};

TEST(BitPacking, PixelsAreReadMostSignificantFirst) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.Bits << " bits");
    for (size_t x = 0; x < c.Pixels.size(); ++x) {
      EXPECT_EQ(GetPacked(c.Row.data(), x, c.Bits), c.Pixels[x]) << "pixel " << x;
      EXPECT_EQ(ReferencePixel(c.Row, x, c.Bits), c.Pixels[x]) << "pixel " << x;
    }
  }
}

// Every byte value at every depth: reading, unpacking a row, setting each
// pixel into a row of other bits and OR-ing into a zero row all agree with
// the reference.
TEST(BitPacking, AgreesWithTheReferenceOnEveryByte) {
  std::vector<uint8_t> row(256);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + 3);
  for (unsigned bits : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const size_t width = row.size() * 8 / bits - 3;  // a part byte at the end
    std::vector<uint8_t> unpacked(width, 0xEE);
    switch (bits) {
      case 1:
        UnpackRow<1>(row.data(), unpacked.data(), width);
        break;
      case 2:
        UnpackRow<2>(row.data(), unpacked.data(), width);
        break;
      case 4:
        UnpackRow<4>(row.data(), unpacked.data(), width);
        break;
      default:
        UnpackRow<8>(row.data(), unpacked.data(), width);
        break;
    }
    std::vector<uint8_t> set(row.size(), 0xA5), ored(row.size(), 0);
    for (size_t x = 0; x < width; ++x) {
      const unsigned want = ReferencePixel(row, x, bits);
      ASSERT_EQ(GetPacked(row.data(), x, bits), want) << "pixel " << x;
      ASSERT_EQ(unpacked[x], want) << "pixel " << x;
      SetPacked(set.data(), x, bits, want | 0x100u);  // bits above the depth are dropped
      OrPacked(ored.data(), x, bits, want);
    }
    const size_t whole = width * bits / 8;
    for (size_t i = 0; i < whole; ++i) {
      ASSERT_EQ(set[i], row[i]) << "byte " << i;
      ASSERT_EQ(ored[i], row[i]) << "byte " << i;
    }
    // The pixels past the width keep what their byte held.
    if (width * bits % 8 != 0) {
      const unsigned kept = 0xFFu >> (width * bits % 8);
      EXPECT_EQ(set[whole] & kept, 0xA5 & kept);
      EXPECT_EQ(ored[whole] & kept, 0u);
    }
  }
}

TEST(BitPacking, SettingOnePixelLeavesItsNeighbours) {
  for (unsigned bits : {1u, 2u, 4u}) {
    for (size_t x = 0; x < 8 / bits; ++x) {
      uint8_t b = 0xFF;
      SetPacked(&b, x, bits, 0);
      EXPECT_EQ(b, static_cast<uint8_t>(~(PackedMask(bits) << PackedShift(x, bits))))
          << bits << " bits, pixel " << x;
    }
  }
}

TEST(ByteOrder, FieldsMatchBytesWorkedOutByHand) {
  const std::array<uint8_t, 4> bytes = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(platform::Get16(bytes.data()), 0x3412u);
  EXPECT_EQ(platform::Get32(bytes.data()), 0x78563412u);
  EXPECT_EQ(platform::GetBE16(bytes.data()), 0x1234u);
  EXPECT_EQ(platform::GetBE32(bytes.data()), 0x12345678u);
  std::array<uint8_t, 4> out{};
  platform::Put32(out.data(), 0x78563412u);
  EXPECT_EQ(out, bytes);
  platform::Put16(out.data(), 0xFFFF5678u);  // only the low 16 bits
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x78, 0x56, 0x56, 0x78}));
  // The top bit of the high byte does not spill into a sign.
  const std::array<uint8_t, 4> high = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(platform::Get32(high.data()), 0xFFFFFFFFu);
  EXPECT_EQ(platform::GetBE32(high.data()), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace gifengine::picture
