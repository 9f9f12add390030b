/*
 * Converts bitmap rows between stored pixels and TBGRValue colours. Both directions go through raw
 * values: a decoder maps them through a colour table or per-channel scale tables, while an encoder
 * computes them from colours, asking a matcher for the closest entry when the layout is indexed.
 * 8-, 24- and plain 32-bit rows take shortcuts past the general per-pixel loops. Decoders stay
 * unchanged after construction, but matchers update their caches during lookups, so concurrent use
 * of one encoder with a matcher needs outside locking. Callers must keep coordinates and buffer
 * sizes in range.
 */
#include "picture/pixel_codec.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "picture/bit_packing.h"
#include "platform/buffers.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"

namespace gifengine::picture {

// Plain 32-bit rows are copied with memcpy; on a big-endian host that would put blue in the high
// byte.
static_assert(std::endian::native == std::endian::little,
              "pixel rows are read as little-endian words");

uint32_t ReadRawPixel(const uint8_t* row, int x, int bitCount) {
  const auto ux = static_cast<size_t>(x);
  switch (bitCount) {
    case 1:
      return GetPacked(row, ux, 1);
    case 2:
      return GetPacked(row, ux, 2);
    case 4:
      return GetPacked(row, ux, 4);
    case 8:
      return row[ux];
    case 16:
      return platform::Get16(row + 2 * ux);
    case 24: {
      const uint8_t* p = row + 3 * ux;
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16;
    }
    default: {
      uint32_t v;
      // memcpy works even when the row address is not 4-byte aligned.
      std::memcpy(&v, row + 4 * ux, 4);
      return v;
    }
  }
}

void WriteRawPixel(uint8_t* row, int x, int bitCount, uint32_t value) {
  const auto ux = static_cast<size_t>(x);
  switch (bitCount) {
    case 1:
      SetPacked(row, ux, 1, value);
      return;
    case 2:
      SetPacked(row, ux, 2, value);
      return;
    case 4:
      SetPacked(row, ux, 4, value);
      return;
    case 8:
      row[ux] = static_cast<uint8_t>(value);
      return;
    case 16:
      platform::Put16(row + 2 * ux, value);
      return;
    case 24: {
      uint8_t* p = row + 3 * ux;
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      p[2] = static_cast<uint8_t>(value >> 16);
      return;
    }
    default:
      std::memcpy(row + 4 * ux, &value, 4);
      return;
  }
}

void FillRawPixels(uint8_t* row, int x0, int count, int bitCount, uint32_t value) {
  // Returning early also keeps a negative count from becoming a huge size_t in the memset below.
  if (count <= 0) return;
  if (bitCount == 8) {
    std::memset(row + x0, static_cast<int>(value & 0xFF), static_cast<size_t>(count));
    return;
  }
  for (int x = x0; x < x0 + count; ++x) WriteRawPixel(row, x, bitCount, value);
}

bool ValidMasks(const TPixelLayout& layout) {
  if (layout.BitCount != 16 && layout.BitCount != 32) return false;
  const uint64_t limit = layout.BitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  for (uint32_t m : {layout.RedMask, layout.GreenMask, layout.BlueMask}) {
    if (m == 0 || m > limit) return false;
    // With its trailing zeros shifted out, a contiguous mask is one less than a power of two and
    // shares no bit with its successor. 0x07E0 becomes 0x3F, and 0x3F & 0x40 is 0; 0x0500 becomes
    // 5, and 5 & 6 is 4, so it is refused.
    const uint64_t run = static_cast<uint64_t>(m >> std::countr_zero(m));
    if ((run & (run + 1)) != 0) return false;
  }
  return (layout.RedMask & layout.GreenMask) == 0 && (layout.RedMask & layout.BlueMask) == 0 &&
         (layout.GreenMask & layout.BlueMask) == 0;
}

TBGRValue DecodeDirectPixel(const TPixelLayout& layout, uint32_t raw) {
  if (layout.BitCount == 24) return raw & 0x00FFFFFF;
  auto take = [raw](uint32_t mask) -> uint8_t {
    if (mask == 0) return 0;
    // As TRowDecoder: channels wider than 8 bits lose their low bits first.
    const int bits = std::popcount(mask);
    uint32_t v = (raw & mask) >> std::countr_zero(mask);
    if (bits > 8) v >>= bits - 8;
    const uint32_t max = (1u << std::min(bits, 8)) - 1;
    // Adding half the divisor rounds to the nearest value. In a 5-bit channel, 16 gives (4080 +
    // 15) / 31 = 132 and 31 gives 255.
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  };
  return MakeBGR(take(layout.RedMask), take(layout.GreenMask), take(layout.BlueMask));
}

namespace {

// In this layout the stored word differs from a TBGRValue only in its unused top byte, so rows can
// be copied instead of converted channel by channel.
bool IsPlain32(const TPixelLayout& layout) {
  return layout.BitCount == 32 && layout.RedMask == 0x00FF0000 && layout.GreenMask == 0x0000FF00 &&
         layout.BlueMask == 0x000000FF;
}

}  // namespace

TRowDecoder::TRowDecoder(const TPixelLayout& layout, std::span<const TRGBQuad> table)
    : bitCount_(layout.BitCount), plain32_(IsPlain32(layout)) {
  if (layout.Indexed()) {
    const size_t n = std::min<size_t>(table.size(), size_t{1} << layout.BitCount);
    for (size_t i = 0; i < n; ++i) table_[i] = QuadToBGR(table[i]);
    return;
  }
  const uint32_t masks[3] = {layout.RedMask, layout.GreenMask, layout.BlueMask};
  for (int c = 0; c < 3; ++c) {
    Channel& ch = channels_[static_cast<size_t>(c)];
    ch.Mask = masks[c];
    // A missing channel decodes as 0. It is skipped because countr_zero(0) is 32, which is no
    // valid shift for a 32-bit value.
    if (ch.Mask == 0) continue;
    ch.Shift = std::countr_zero(ch.Mask);
    int bits = std::popcount(ch.Mask);
    if (bits > 8) {
      ch.DropBits = bits - 8;
      bits = 8;
    }
    const uint32_t max = (1u << bits) - 1;
    // Dividing once per channel value here leaves only a lookup per pixel. A 10-bit 1023 has
    // DropBits 2 and so uses Scale[255].
    for (uint32_t v = 0; v <= max; ++v)
      ch.Scale[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
}

TBGRValue TRowDecoder::DecodeRaw(uint32_t raw) const {
  if (bitCount_ <= 8) return table_[raw & 0xFF];
  if (bitCount_ == 24) return raw;
  if (plain32_) return raw & 0x00FFFFFF;
  auto take = [raw](const Channel& ch) -> uint8_t {
    if (ch.Mask == 0) return 0;
    return ch.Scale[(((raw & ch.Mask) >> ch.Shift) >> ch.DropBits) & 0xFF];
  };
  return MakeBGR(take(channels_[0]), take(channels_[1]), take(channels_[2]));
}

void TRowDecoder::Decode(const uint8_t* row, int x0, int count, TBGRValue* out) const {
  switch (bitCount_) {
    case 8:
      for (int i = 0; i < count; ++i) out[i] = table_[row[x0 + i]];
      return;
    case 24: {
      const uint8_t* p = row + 3 * static_cast<size_t>(x0);
      for (int i = 0; i < count; ++i, p += 3) out[i] = MakeBGR(p[2], p[1], p[0]);
      return;
    }
    case 32:
      if (plain32_) {
        std::memcpy(out, row + 4 * static_cast<size_t>(x0), 4 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) out[i] &= 0x00FFFFFF;
        return;
      }
      break;
    default:
      break;
  }
  for (int i = 0; i < count; ++i) out[i] = DecodeRaw(ReadRawPixel(row, x0 + i, bitCount_));
}

void TRowDecoder::DecodeToBGR24(const uint8_t* row, int count, uint8_t* out) const {
  auto put = [&out](TBGRValue v) {
    out[0] = BlueOf(v);
    out[1] = GreenOf(v);
    out[2] = RedOf(v);
    out += 3;
  };
  switch (bitCount_) {
    case 8:
      for (int i = 0; i < count; ++i) put(table_[row[i]]);
      return;
    case 24:
      std::memcpy(out, row, 3 * static_cast<size_t>(count));
      return;
    case 32:
      if (plain32_) {
        for (int i = 0; i < count; ++i, row += 4, out += 3) std::memcpy(out, row, 3);
        return;
      }
      break;
    default:
      break;
  }
  for (int i = 0; i < count; ++i) put(DecodeRaw(ReadRawPixel(row, i, bitCount_)));
}

TColorMatcher::TColorMatcher(std::span<const TRGBQuad> table) {
  // Indices are returned as uint8_t, so entries past 256 could not be named. Copying the table
  // keeps cached answers valid whatever happens to the caller's span.
  count_ = static_cast<int>(std::min<size_t>(table.size(), 256));
  for (int i = 0; i < count_; ++i) table_[static_cast<size_t>(i)] = table[static_cast<size_t>(i)];
}

// Lists the entries that could be nearest to some colour in the cell, by bounding each entry's
// squared distance to the box from below and above. For the box 0..7 in each channel, black has
// bounds 0 and 3 * 49 = 147. Entry (20, 0, 0) is at least 13 * 13 = 169 away and is dropped; (15,
// 0, 0), at least 64 away, stays.
void TColorMatcher::BuildCell(size_t cell) {
  // The cell's box of colour values, per channel [low, low + 7].
  const int low[3] = {static_cast<int>(cell >> 10) * 8, static_cast<int>((cell >> 5) & 31) * 8,
                      static_cast<int>(cell & 31) * 8};
  std::array<int, 256> nearest{};  // smallest squared distance from the box
  int threshold = std::numeric_limits<int>::max();
  for (int i = 0; i < count_; ++i) {
    const TRGBQuad& q = table_[static_cast<size_t>(i)];
    const int v[3] = {q.Red, q.Green, q.Blue};
    int minimum = 0, maximum = 0;
    for (int c = 0; c < 3; ++c) {
      const int lo = low[c], hi = low[c] + 7;
      const int inside = v[c] < lo ? lo - v[c] : v[c] > hi ? v[c] - hi : 0;
      const int outside = std::max(std::abs(v[c] - lo), std::abs(v[c] - hi));
      minimum += inside * inside;
      maximum += outside * outside;
    }
    nearest[static_cast<size_t>(i)] = minimum;
    // Every colour of the box lies within `maximum` of this entry, so its
    // nearest entry does too.
    threshold = std::min(threshold, maximum);
  }
  // Stored as an offset, since candidates_ may move in memory when it grows.
  cellStart_[cell] = static_cast<int32_t>(candidates_.size());
  const size_t countAt = candidates_.size();
  candidates_.push_back(0);
  // Ascending order matters: NearestIndex relies on it to give ties to the lowest index.
  for (int i = 0; i < count_; ++i)
    if (nearest[static_cast<size_t>(i)] <= threshold)
      candidates_.push_back(static_cast<uint8_t>(i));
  // 256 candidates are stored as 0: the count byte only needs to tell 1..256.
  candidates_[countAt] = static_cast<uint8_t>(candidates_.size() - countAt - 1);
}

uint8_t TColorMatcher::NearestIndex(TBGRValue color) {
  color &= 0x00FFFFFF;
  // The product wraps at 32 bits and its top 12 bits select one of 4096 slots. Different colours
  // can share a slot, so the key is compared next.
  const size_t slot = static_cast<size_t>((color * 2654435761u) >> 20) & (kCacheSize - 1);
  if (keys_[slot] == color + 1) return answers_[slot];
  const int r = RedOf(color), g = GreenOf(color), b = BlueOf(color);
  int best = 0;
  if (count_ > 0) {
    platform::Allocating([&] {
      if (cellStart_.empty()) {
        cellStart_.assign(kCells, -1);
        candidates_.reserve(4096);
      }
      // The five high bits of each channel number the cell, the reverse of the split in BuildCell:
      // (200, 16, 5) gives 25 << 10 | 2 << 5 | 0 = 25664, whose box starts at (200, 16, 0).
      const size_t cell = static_cast<size_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      if (cellStart_[cell] < 0) BuildCell(cell);
      const size_t start = static_cast<size_t>(cellStart_[cell]);
      // A stored 0 cannot mean an empty list: the entry that set the threshold passes it, because
      // its minimum never exceeds its maximum.
      const size_t n = candidates_[start] == 0 ? 256 : candidates_[start];
      int bestDistance = std::numeric_limits<int>::max();
      for (size_t k = 1; k <= n; ++k) {
        const int i = candidates_[start + k];
        const TRGBQuad& q = table_[static_cast<size_t>(i)];
        const int dr = q.Red - r, dg = q.Green - g, db = q.Blue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
    });
  }
  keys_[slot] = color + 1;
  answers_[slot] = static_cast<uint8_t>(best);
  return static_cast<uint8_t>(best);
}

TRowEncoder::TRowEncoder(const TPixelLayout& layout, std::span<const TRGBQuad> table)
    : bitCount_(layout.BitCount), plain32_(IsPlain32(layout)) {
  if (layout.Indexed()) {
    const size_t n = std::min<size_t>(table.size(), size_t{1} << layout.BitCount);
    // Cutting the table to the depth's capacity keeps each index small enough for the pixel: a
    // 4-bit row gets at most 16 entries, so indices 0 to 15.
    platform::Allocating([&] { matcher_ = std::make_unique<TColorMatcher>(table.first(n)); });
    return;
  }
  const uint32_t masks[3] = {layout.RedMask, layout.GreenMask, layout.BlueMask};
  for (int c = 0; c < 3; ++c) {
    Channel& ch = channels_[static_cast<size_t>(c)];
    // Max stays 0 for a missing channel, and put then yields 127 / 255 = 0.
    if (masks[c] == 0) continue;
    ch.Shift = std::countr_zero(masks[c]);
    ch.Max = masks[c] >> ch.Shift;
  }
}

uint32_t TRowEncoder::RawValue(TBGRValue color) {
  if (matcher_) return matcher_->NearestIndex(color);
  color &= 0x00FFFFFF;
  if (bitCount_ == 24 || plain32_) return color;
  auto put = [](const Channel& ch, uint8_t v) -> uint32_t {
    // Rounds to the nearest channel value: 128 in a 5-bit channel gives (128 * 31 + 127) / 255 =
    // 16. The 64-bit product matters for very wide masks, where 255 * Max can exceed 32 bits.
    const uint64_t scaled = (static_cast<uint64_t>(v) * ch.Max + 127) / 255;
    return static_cast<uint32_t>(scaled << ch.Shift);
  };
  return put(channels_[0], RedOf(color)) | put(channels_[1], GreenOf(color)) |
         put(channels_[2], BlueOf(color));
}

void TRowEncoder::Encode(const TBGRValue* in, int count, uint8_t* row, int x0) {
  switch (bitCount_) {
    case 24: {
      uint8_t* p = row + 3 * static_cast<size_t>(x0);
      for (int i = 0; i < count; ++i, p += 3) {
        p[0] = BlueOf(in[i]);
        p[1] = GreenOf(in[i]);
        p[2] = RedOf(in[i]);
      }
      return;
    }
    case 32:
      if (plain32_) {
        uint8_t* p = row + 4 * static_cast<size_t>(x0);
        for (int i = 0; i < count; ++i, p += 4) {
          const uint32_t v = in[i] & 0x00FFFFFF;
          std::memcpy(p, &v, 4);
        }
        return;
      }
      break;
    case 8:
      for (int i = 0; i < count; ++i) row[x0 + i] = matcher_->NearestIndex(in[i]);
      return;
    default:
      break;
  }
  // Packed and 16-bit rows end up here, as do 32-bit rows with other masks.
  for (int i = 0; i < count; ++i) WriteRawPixel(row, x0 + i, bitCount_, RawValue(in[i]));
}

}  // namespace gifengine::picture
