// Logical palettes: an ordered list of at most 256 colours. A handle is
// shared; "none" is an empty handle, and two handles are the same palette only
// when they point at the same object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace gifengine::picture {

struct TPaletteEntry {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Flags = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

// The no-collapse flag of palette entries made from colour tables.
inline constexpr uint8_t PC_NOCOLLAPSE = 4;

struct TPalette {
  std::vector<TPaletteEntry> Entries;
};

using HPALETTE = std::shared_ptr<const TPalette>;

inline HPALETTE CreatePalette(std::vector<TPaletteEntry> entries) {
  auto palette = std::make_shared<TPalette>();
  palette->Entries = std::move(entries);
  return palette;
}

}  // namespace gifengine::picture
