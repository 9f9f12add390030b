// A second home for the LZW encoder's strings, built for lookup speed: a
// power-of-two table with a multiplicative hash and linear probing. It holds
// exactly the entries that the string table (hash_table.h) accepted, so a
// lookup here answers what a lookup there would, only sooner.
#pragma once

#include <array>
#include <cstdint>

namespace gifengine::lzw {

class TCodeDictionary {
 public:
  static constexpr uint32_t kSlotCount = 8192;  // more than twice the codes of one table

  TCodeDictionary() { Clear(); }

  void Clear() { slots_.fill(kEmpty); }

  // The key's code, or -1.
  int Find(uint32_t key) const {
    uint32_t slot = HomeSlot(key);
    // The table is never more than half full, so an empty slot ends every
    // walk; the count only makes that plain.
    for (uint32_t probe = 0; probe < kSlotCount; ++probe) {
      uint32_t value = slots_[slot];
      if (value == kEmpty) return -1;
      if ((value >> 12) == key) return static_cast<int>(value & 0xFFF);
      slot = (slot + 1) & (kSlotCount - 1);
    }
    return -1;
  }

  void Add(uint32_t key, int code) {
    uint32_t slot = HomeSlot(key);
    for (uint32_t probe = 0; probe < kSlotCount; ++probe) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = (key << 12) | static_cast<uint32_t>(code);
        return;
      }
      slot = (slot + 1) & (kSlotCount - 1);
    }
  }

 private:
  // Keys stop at 0xFFEFF (the prefix code is never 4095): no entry equals it.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static uint32_t HomeSlot(uint32_t key) { return (key * 0x9E3779B1u) >> 19; }

  std::array<uint32_t, kSlotCount> slots_;
};

}  // namespace gifengine::lzw
