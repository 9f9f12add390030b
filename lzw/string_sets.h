// The LZW encoder's strings in a small hashed table: each (prefix code,
// pixel) pair has a set of two slots, 16 384 sets in 128 KiB, so the lookups of
// a frame stay in the nearest caches, where the child table's dense slots
// (2 MB for bytes) send each of them further out. A lookup reads both slots
// of its set and picks without a branch.
//
// A string whose set is full takes the place of the set's second string,
// which is then no longer found. That is still LZW a decoder reads: the
// decoder defines the code either way, and the encoder only never writes
// it, writing the string's prefix and then its pixel instead. The table
// holds at most 4095 strings in 32 768 slots, so this is rare.
//
// Values are as TChildTable gives them, with no shift (kTile 0): a found
// string's code, or, when there is none, the pixel, which is the prefix
// that comes next after a miss.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/buffers.h"

namespace gifengine::lzw {

class TStringSets {
 public:
  static constexpr uint32_t kTile = 0;

  TStringSets()
      : slots_(platform::Allocating(
            [] { return std::make_unique_for_overwrite<uint32_t[]>(kSlots + 1); })) {
    std::fill_n(slots_.get(), kSlots + 1, kEmpty);
  }

  // A pair's key: the prefix's code above the pixel (at most 20 bits).
  static uint32_t Key(uint32_t prefix, uint32_t pixel) { return prefix << 8 | pixel; }

  // The code of the string, or its pixel when it has none.
  uint32_t Find(uint32_t prefix, uint32_t pixel) const {
    const uint32_t* set = slots_.get() + 2 * SetOf(prefix, pixel);
    const uint32_t key = Key(prefix, pixel);
    const uint32_t first = set[0], second = set[1];
    const uint32_t inSecond = second >> 12 == key ? second & 4095 : pixel;
    return first >> 12 == key ? first & 4095 : inSecond;
  }

  // Defines the string as `code` when `define` (it is not in the table);
  // else the store goes to a slot no lookup reads.
  void Store(bool define, uint32_t prefix, uint32_t pixel, uint32_t code) {
    const size_t set = 2 * SetOf(prefix, pixel);
    const size_t at = define ? set + (slots_[set] == kEmpty ? 0 : 1) : kSlots;
    slots_[at] = Key(prefix, pixel) << 12 | code;
  }

  // Every string forgotten (a clear, or the end of a frame).
  void Forget(std::span<const uint32_t> /*keys*/) { std::fill_n(slots_.get(), kSlots, kEmpty); }

  // The set of a string: the prefix's code against a fixed random value of
  // the pixel. For one pixel the prefixes take distinct sets; two pixels
  // share sets as random values would. One operation after the prefix is
  // known: the prefix comes from the lookup before, so each operation here
  // is on the path every pixel waits on.
  static size_t SetOf(uint32_t prefix, uint32_t pixel) { return prefix ^ kScatter[pixel]; }

 private:
  // 16 384 sets, 128 KiB: of the 3 837 strings of a full table at code
  // size 8 about one in a hundred loses its slot, and a photo's frames take
  // 0.3 % more bytes than with every string kept (half the sets: 0.7 %).
  static constexpr int kSetBits = 14;
  static constexpr size_t kSlots = size_t{2} << kSetBits;
  // Key 0xFFFFF: prefix 4095, which is never defined, so never asked for.
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr std::array<uint16_t, 256> kScatter = [] {
    std::array<uint16_t, 256> values{};
    for (uint32_t pixel = 0; pixel < 256; ++pixel)
      values[pixel] = static_cast<uint16_t>(((pixel + 1) * 0x9E3779B1u) >> (32 - kSetBits));
    return values;
  }();

  // Two per set, then the slot of stores that define nothing.
  std::unique_ptr<uint32_t[]> slots_;
};

}  // namespace gifengine::lzw
