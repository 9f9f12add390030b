#include "picture/system_palettes.h"

#include <array>

namespace gifengine::picture {

namespace {

constexpr TPaletteEntry Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return {r, g, b, 0};
}

// The 20 static colours: the 16 VGA colours split into their dark half
// (entries 0-7) and bright half (entries 12-19, with dark gray moved next to
// them), plus four extra pastel colours: money green and sky blue after the
// dark half, cream and medium gray before the bright half. Entries 0-9 open
// and 10-19 close a full 256-entry system palette.
constexpr std::array<TPaletteEntry, 20> kDefaultEntries = {{
    Rgb(0, 0, 0),        // black
    Rgb(128, 0, 0),      // dark red
    Rgb(0, 128, 0),      // dark green
    Rgb(128, 128, 0),    // dark yellow
    Rgb(0, 0, 128),      // dark blue
    Rgb(128, 0, 128),    // dark magenta
    Rgb(0, 128, 128),    // dark cyan
    Rgb(192, 192, 192),  // light gray
    Rgb(192, 220, 192),  // money green
    Rgb(166, 202, 240),  // sky blue
    Rgb(255, 251, 240),  // cream
    Rgb(160, 160, 164),  // medium gray
    Rgb(128, 128, 128),  // dark gray
    Rgb(255, 0, 0),      // red
    Rgb(0, 255, 0),      // green
    Rgb(255, 255, 0),    // yellow
    Rgb(0, 0, 255),      // blue
    Rgb(255, 0, 255),    // magenta
    Rgb(0, 255, 255),    // cyan
    Rgb(255, 255, 255),  // white
}};

// The VGA colours in 4-bit colour table order: the dark eight, then dark
// gray and the bright seven.
constexpr std::array<TPaletteEntry, 16> kVgaEntries = {{
    Rgb(0, 0, 0),
    Rgb(128, 0, 0),
    Rgb(0, 128, 0),
    Rgb(128, 128, 0),
    Rgb(0, 0, 128),
    Rgb(128, 0, 128),
    Rgb(0, 128, 128),
    Rgb(192, 192, 192),
    Rgb(128, 128, 128),
    Rgb(255, 0, 0),
    Rgb(0, 255, 0),
    Rgb(255, 255, 0),
    Rgb(0, 0, 255),
    Rgb(255, 0, 255),
    Rgb(0, 255, 255),
    Rgb(255, 255, 255),
}};

// The halftone palette: the 20 static colours where a palette display keeps
// them (0-9 and 246-255), the 6x6x6 colour cube of the levels 0, 51, ..., 255
// in entries 10-225 (entry 10 + 36r + 6g + b), and 20 grays in entries
// 226-245 that lie between the cube's six gray levels (255 * k / 21 for k = 1
// to 20, rounded). The cube gives every colour a neighbour within 25 levels
// per channel, which is what nearest-colour mapping of photographs needs; the
// extra grays cover the axis where banding shows first; keeping the static
// colours in place means a picture mapped to this palette still shows the
// system colours exactly.
constexpr std::array<TPaletteEntry, 256> MakeHalftone() {
  std::array<TPaletteEntry, 256> entries{};
  for (int i = 0; i < 10; ++i) {
    entries[static_cast<size_t>(i)] = kDefaultEntries[static_cast<size_t>(i)];
    entries[static_cast<size_t>(246 + i)] = kDefaultEntries[static_cast<size_t>(10 + i)];
  }
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        entries[static_cast<size_t>(10 + 36 * r + 6 * g + b)] =
            Rgb(static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g),
                static_cast<uint8_t>(51 * b));
  for (int k = 1; k <= 20; ++k) {
    auto level = static_cast<uint8_t>((255 * k * 2 + 21) / 42);
    entries[static_cast<size_t>(225 + k)] = Rgb(level, level, level);
  }
  return entries;
}

constexpr std::array<TPaletteEntry, 256> kHalftoneEntries = MakeHalftone();

}  // namespace

HPALETTE DefaultPalette() {
  static const HPALETTE palette =
      CreatePalette(std::vector<TPaletteEntry>(kDefaultEntries.begin(), kDefaultEntries.end()));
  return palette;
}

HPALETTE SystemPalette16() {
  static const HPALETTE palette =
      CreatePalette(std::vector<TPaletteEntry>(kVgaEntries.begin(), kVgaEntries.end()));
  return palette;
}

HPALETTE CreateHalftonePalette() {
  return CreatePalette(
      std::vector<TPaletteEntry>(kHalftoneEntries.begin(), kHalftoneEntries.end()));
}

std::span<const TPaletteEntry, 20> DefaultPaletteEntries() {
  return kDefaultEntries;
}
std::span<const TPaletteEntry, 16> VgaPaletteEntries() {
  return kVgaEntries;
}
std::span<const TPaletteEntry, 256> HalftonePaletteEntries() {
  return kHalftoneEntries;
}

}  // namespace gifengine::picture
