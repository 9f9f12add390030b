// Writing a bitmap as JPEG into an output stream.
#pragma once

#include "codec/jpeg_writer.h"
#include "platform/stream.h"

namespace gifengine::picture {
class TBitmap;
}

namespace gifconv {

// A baseline JFIF image of the bitmap, into an open stream (the batch
// driver's not yet committed output): libjpeg's defaults, the given quality
// (1 to 100) with baseline tables, three components from the rows' blue,
// green, red bytes, rows top first. Compressed in memory first, so a libjpeg
// error writes nothing. An empty bitmap writes nothing. A libjpeg error
// raises platform::EInvalidGraphic "JPEG error #<message code>"; warnings
// are ignored.
void WriteBitmapAsJpeg(const gifengine::picture::TBitmap& bitmap,
                       gifengine::platform::TStream& stream,
                       int quality = gifengine::codec::kDefaultJpegQuality);

}  // namespace gifconv
