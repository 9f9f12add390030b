// The LZW encoder's string table: open addressing over a prime number of
// 32-bit slots, each holding a key (prefix code << 8 | pixel, 20 bits) in its
// upper bits and the key's 12-bit code in its lower bits.
#pragma once

#include <array>
#include <cstdint>

namespace gifengine::lzw {

class THashTable {
 public:
  static constexpr int kSlotCount = 8009;  // prime
  // A walk starts at its home slot and doubles modulo the prime; from any
  // start it meets at most this many different slots (slot 0, then the
  // 4004 slots of one orbit of doubling), so a longer walk only repeats.
  static constexpr int kMaxProbes = 4005;

  THashTable() { EmptyTable(); }

  // Stores the entry in the first empty slot of the key's walk. False when
  // the walk meets no empty slot: the caller then starts a new table.
  bool AddEntry(uint32_t key, int code) {
    uint32_t slot = HomeSlot(key);
    for (int probe = 0; probe < kMaxProbes; ++probe) {
      if (IsEmpty(slots_[slot])) {
        slots_[slot] = (key << 12) | static_cast<uint32_t>(code);
        return true;
      }
      slot = NextSlot(slot);
    }
    return false;
  }

  // The key's code, or -1.
  int FindEntry(uint32_t key) const {
    uint32_t slot = HomeSlot(key);
    for (int probe = 0; probe < kMaxProbes; ++probe) {
      uint32_t value = slots_[slot];
      if (IsEmpty(value)) return -1;
      if ((value >> 12) == key) return static_cast<int>(value & 0xFFF);
      slot = NextSlot(slot);
    }
    return -1;
  }

  void EmptyTable() { slots_.fill(0xFFFFFFFFu); }

  static uint32_t HomeSlot(uint32_t key) { return (key ^ (key >> 4)) % kSlotCount; }
  static uint32_t NextSlot(uint32_t slot) {
    // Doubling would keep slot 0 where it is.
    if (slot == 0) return kSlotCount - 1;
    int32_t next = 2 * static_cast<int32_t>(slot) - kSlotCount;
    return static_cast<uint32_t>(next < 0 ? next + kSlotCount : next);
  }

 private:
  // An empty slot has all bits set; no key fills all 20 upper bits, since
  // the prefix code of a stored key is never 4095.
  static bool IsEmpty(uint32_t value) { return (value >> 12) == 0xFFFFFu; }

  std::array<uint32_t, kSlotCount> slots_;
};

}  // namespace gifengine::lzw
