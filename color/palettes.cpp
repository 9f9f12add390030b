/*
 * Builds the palettes that colour reduction maps pictures to, either from fixed colours or from a
 * picture's own pixels. The computed builders fill a list of entries and hand it to CreatePalette,
 * while the stock ones ask the platform layer. For a fitted palette, a bitmap is first wrapped in
 * a 24-bit reader, whose pixels then pass through the octree quantizer into a colour table. The
 * functions keep no state between calls.
 */
#include "color/palettes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "color/dib_access.h"
#include "color/octree_quantizer.h"
#include "picture/system_palettes.h"
#include "platform/resources.h"

namespace gifengine::color {

namespace {

// The level must lie within 0 to 255, as the cast would wrap anything larger: 256 would become 0.
picture::TPaletteEntry Gray(int level) {
  const auto v = static_cast<uint8_t>(level);
  return {v, v, v, 0};
}

}  // namespace

picture::HPALETTE MakeCubePalette() {
  std::vector<picture::TPaletteEntry> entries;
  entries.reserve(216);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k)
        entries.push_back({static_cast<uint8_t>(51 * i), static_cast<uint8_t>(51 * j),
                           static_cast<uint8_t>(51 * k), 0});
  return picture::CreatePalette(std::move(entries));
}

picture::HPALETTE MakeGrayPalette() {
  std::vector<picture::TPaletteEntry> entries(256);
  for (int i = 0; i < 256; ++i) entries[static_cast<size_t>(i)] = Gray(i);
  return picture::CreatePalette(std::move(entries));
}

picture::HPALETTE MakeBlackWhitePalette() {
  return picture::CreatePalette({Gray(0), Gray(255)});
}

picture::HPALETTE MakeFourGrayPalette() {
  return picture::CreatePalette({Gray(0), Gray(128), Gray(192), Gray(255)});
}

picture::HPALETTE MakeSystemPalette20() {
  return picture::DefaultPalette();
}

picture::HPALETTE MakeHalftonePalette() {
  return platform::CheckGDIHandle(picture::CreateHalftonePalette());
}

picture::HPALETTE CopyPalette(const picture::HPALETTE& palette) {
  if (!palette) return nullptr;
  return picture::CreatePalette(palette->Entries);
}

picture::HPALETTE MakeOptimizedPalette(const TDIBReader& reader, int colors, int colorBits,
                                       bool withSystemColors) {
  colors = std::clamp(colors, 1, 256);
  colorBits = std::clamp(colorBits, 1, 8);
  // With system colours the count asked for has no effect: 256 entries less the 20 reserved ones
  // leave 236.
  const int wanted = withSystemColors ? 236 : colors;
  const int offset = withSystemColors ? 10 : 0;
  std::vector<picture::TPaletteEntry> entries(withSystemColors ? 256 : static_cast<size_t>(colors));
  if (withSystemColors) {
    const auto system = picture::DefaultPaletteEntries();
    std::copy_n(system.begin(), 10, entries.begin());
    std::copy_n(system.begin() + 10, 10, entries.begin() + 246);
  }

  TColorQuantizer quantizer(wanted, colorBits);
  quantizer.AddImage(reader);
  // Sized for the largest clamped count, and zeroed so that a slot left unwritten reads as black.
  std::array<picture::TRGBQuad, 256> table{};
  quantizer.ReadColorTable(table);
  for (int c = 0; c < wanted; ++c) {
    const picture::TRGBQuad& q = table[static_cast<size_t>(c)];
    // With system colours, slots 0 to 235 land on entries 10 to 245, just short of the last ten
    // system colours at 246.
    entries[static_cast<size_t>(offset + c)] = {q.Red, q.Green, q.Blue, 0};
  }
  return picture::CreatePalette(std::move(entries));
}

picture::HPALETTE MakeOptimizedPaletteFromBitmap(picture::TBitmap& bitmap, int colors,
                                                 int colorBits, bool withSystemColors) {
  TDIBReader reader(bitmap, picture::pf24bit);
  return MakeOptimizedPalette(reader, colors, colorBits, withSystemColors);
}

}  // namespace gifengine::color
