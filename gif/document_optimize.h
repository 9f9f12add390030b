// The document's optimisation, form streaming and clipboard exchange: the
// TGIFImage members OptimizeFrames, WriteFormData / ReadFormData,
// SaveToClipboard and LoadFromClipboard (declared with the document in
// gif/gif_image.h, defined in gif/document_optimize.cpp), and the values
// they are called with.
#pragma once

#include <cstdint>

#include "picture/clipboard.h"

namespace gifengine::gif {

// Bits of the options of OptimizeFrames.
inline constexpr uint8_t ooCrop = 1 << 0;          // crop transparent borders, drop blank frames
inline constexpr uint8_t ooMerge = 1 << 1;         // mask pixels the previous frame already shows
inline constexpr uint8_t ooCleanup = 1 << 2;       // drop unused transparency and needless blocks
inline constexpr uint8_t ooColorMap = 1 << 3;      // sort colour tables by use
inline constexpr uint8_t ooReduceColors = 1 << 4;  // accepted; reduces nothing
inline constexpr uint8_t ooAll = 0x1F;

inline constexpr const char* kGIFClipboardFormatName = "GIF Image";

// The clipboard format of GIF bytes, registered with the process clipboard
// on first use. The engine's start-up calls it so the format exists before
// anyone looks for it.
picture::TClipboardFormat GIFClipboardFormat();

}  // namespace gifengine::gif
