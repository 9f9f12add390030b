// The LZW encoder's strings as a dense table: one 16-bit slot for every
// (prefix code, pixel) pair, so a lookup is a single load with no probing
// and no found/not-found branch. Built for code sizes from 7 up, with
// 4096 << pixelBits slots (1 MB for 7-bit pixels, 2 MB for bytes), which
// pay for their filling on a large frame.
//
// The slot of a pair is its key: the pixel's low kTile bits at the bottom,
// the prefix above them, the pixel's other bits on top. A cache line then
// holds the children of a few neighbouring codes for a few neighbouring
// pixels, which is what photos (the next pixel near the last) and flat runs
// (codes defined one after another with the same pixel) ask next.
//
// Prefixes travel shifted left by kTile, as they sit in the key: a slot
// holds its string's code << kTile, or, when the string has no code, its
// pixel << kTile, which is the prefix that comes next after a miss. So the
// next key is always the loaded value or'ed with the next pixel's Spread,
// and a miss is a value below BaseCode << kTile (pixels are below the clear
// code, codes of strings at least BaseCode).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/buffers.h"

namespace gifengine::lzw {

class TChildTable {
 public:
  static constexpr uint32_t kTile = 2;

  explicit TChildTable(int pixelBits)
      : count_(size_t{1} << (pixelBits + 12)), slots_(platform::Allocating([this] {
          return std::make_unique_for_overwrite<uint16_t[]>(count_);
        })) {
    // In key order: each group of 4096 << kTile slots shares the pixel's
    // high bits and repeats the 1 << kTile values of its low bits.
    uint16_t* slot = slots_.get();
    for (uint32_t high = 0; high < (count_ >> (12 + kTile)); ++high) {
      for (uint32_t code = 0; code < 4096; ++code) {
        for (uint32_t low = 0; low <= kLowMask; ++low)
          *slot++ = static_cast<uint16_t>(((high << kTile) | low) << kTile);
      }
    }
  }

  uint16_t* Slots() { return slots_.get(); }
  int PixelBits() const { return static_cast<int>(std::countr_zero(count_)) - 12; }

  // The pixel's part of a key.
  static constexpr uint32_t Spread(uint32_t pixel) {
    return ((pixel >> kTile) << (12 + kTile)) | (pixel & kLowMask);
  }

  // A slot no lookup meets, since no prefix is 4095: a store that must go
  // somewhere harmless goes here.
  uint32_t ScratchKey() const { return static_cast<uint32_t>(count_ - 1); }

  // Returns the slots of these keys to "no code".
  void Forget(std::span<const uint32_t> keys) {
    uint16_t* const slots = slots_.get();
    for (uint32_t key : keys) slots[key] = static_cast<uint16_t>(EmptyValue(key));
  }

 private:
  static constexpr uint32_t kLowMask = (1u << kTile) - 1;

  // The pixel of the key, shifted as a prefix.
  static constexpr uint32_t EmptyValue(uint32_t key) {
    return (((key >> (12 + kTile)) << kTile) | (key & kLowMask)) << kTile;
  }

  size_t count_;
  std::unique_ptr<uint16_t[]> slots_;
};

// The child table as the encoder's loop asks it (lzw/string_sets.h is the
// other table it takes): keys, lookups, definitions and forgetting.
class TChildSlots {
 public:
  static constexpr uint32_t kTile = TChildTable::kTile;

  explicit TChildSlots(TChildTable& table)
      : table_(table), slots_(table.Slots()), scratch_(table.ScratchKey()) {
    for (uint32_t pixel = 0; pixel < 256; ++pixel) spreads_[pixel] = TChildTable::Spread(pixel);
  }

  // `prefix` is shifted left by kTile.
  uint32_t Key(uint32_t prefix, uint32_t pixel) const { return prefix | spreads_[pixel]; }
  uint32_t Find(uint32_t prefix, uint32_t pixel) const { return slots_[Key(prefix, pixel)]; }
  // Defines the string as `value` when `define`; else the store goes to the
  // scratch slot, without a branch.
  void Store(bool define, uint32_t prefix, uint32_t pixel, uint32_t value) {
    slots_[define ? Key(prefix, pixel) : scratch_] = static_cast<uint16_t>(value);
  }
  void Forget(std::span<const uint32_t> keys) { table_.Forget(keys); }

 private:
  TChildTable& table_;
  uint16_t* slots_;
  uint32_t scratch_;
  std::array<uint32_t, 256> spreads_{};
};

}  // namespace gifengine::lzw
