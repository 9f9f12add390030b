// The platform's stock palettes: the 20 static system colours, the 16-colour
// VGA palette and the halftone palette. There is no screen here, so these are
// fixed tables rather than whatever a display driver would report.
#pragma once

#include <span>

#include "picture/palette.h"

namespace gifengine::picture {

// The stock default palette: 20 entries, the first ten and the last ten of a
// 256-entry system palette (see system_palettes.cpp for the colours). The
// handle is shared; dropping it leaves the stock palette intact.
HPALETTE DefaultPalette();

// The 16 VGA colours, in the order of the classic 4-bit colour table.
HPALETTE SystemPalette16();

// A new 256-entry halftone palette (layout in system_palettes.cpp).
HPALETTE CreateHalftonePalette();

// The colour tables behind the handles above, for code that needs the
// entries without a handle (default colour tables of new bitmaps).
std::span<const TPaletteEntry, 20> DefaultPaletteEntries();
std::span<const TPaletteEntry, 16> VgaPaletteEntries();
std::span<const TPaletteEntry, 256> HalftonePaletteEntries();

}  // namespace gifengine::picture
