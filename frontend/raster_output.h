// Writing a bitmap as a BMP or a JPEG file. Both go through a temporary file
// that replaces the target only once it is complete, so a failure leaves no
// partial file and never damages an existing one.
#pragma once

#include <string>

#include "codec/jpeg_writer.h"
#include "platform/stream.h"

namespace gifengine::picture {
class TBitmap;
}

namespace gifconv {

// The bitmap's own BMP form (TBitmap::WriteBmp), written to the named file.
// An empty bitmap gives an empty file.
void SaveBitmapAsBmp(const gifengine::picture::TBitmap& bitmap, const std::string& fileName);

// The JPEG bytes SaveBitmapAsJpeg writes, into an open stream (the batch
// driver's not yet committed output): compressed first, so a libjpeg error
// writes nothing.
void WriteBitmapAsJpeg(const gifengine::picture::TBitmap& bitmap,
                       gifengine::platform::TStream& stream,
                       int quality = gifengine::codec::kDefaultJpegQuality);

// A baseline JFIF file of the bitmap: libjpeg's defaults, the given quality
// (1 to 100) with baseline tables, three components from the rows' blue, green, red bytes,
// rows top first. Compressed in memory, then written. An empty bitmap gives
// an empty file. A libjpeg error raises platform::EInvalidGraphic
// "JPEG error #<message code>"; warnings are ignored.
void SaveBitmapAsJpeg(const gifengine::picture::TBitmap& bitmap, const std::string& fileName,
                      int quality = gifengine::codec::kDefaultJpegQuality);

}  // namespace gifconv
