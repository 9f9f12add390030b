// The JPEG compressor: a bitmap becomes a baseline JFIF stream in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace gifengine::picture {
class TBitmap;
}

namespace gifengine::codec {

// The converter's JPEG quality unless a caller asks for another.
inline constexpr int kDefaultJpegQuality = 90;

// libjpeg's defaults, the given quality (1 to 100) with baseline tables, three components from
// the rows' blue, green, red bytes, rows top first. An empty bitmap gives no
// bytes. A libjpeg error raises EInvalidGraphic "JPEG error #<message code>";
// warnings are ignored.
std::vector<uint8_t> CompressBitmapToJpeg(const picture::TBitmap& bitmap,
                                          int quality = kDefaultJpegQuality);

}  // namespace gifengine::codec
