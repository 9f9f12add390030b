// The JPEG compressor: a bitmap becomes a baseline JFIF stream in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

class TBitmap;

// libjpeg's defaults, quality 90 with baseline tables, three components from
// the rows' blue, green, red bytes, rows top first. An empty bitmap gives no
// bytes. A libjpeg error raises EInvalidGraphic "JPEG error #<message code>";
// warnings are ignored.
std::vector<uint8_t> CompressBitmapToJpeg(const TBitmap& bitmap);

}  // namespace platform
