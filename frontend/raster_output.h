// Writing a bitmap as a BMP or a JPEG file. Both go through a temporary file
// that replaces the target only once it is complete, so a failure leaves no
// partial file and never damages an existing one.
#pragma once

#include <string>

namespace platform {
class TBitmap;
}

namespace gifconv {

// The bitmap's own BMP form (TBitmap::WriteBmp), written to the named file.
// An empty bitmap gives an empty file.
void SaveBitmapAsBmp(const platform::TBitmap& bitmap, const std::string& fileName);

// A baseline JFIF file of the bitmap: libjpeg's defaults, quality 90 with
// baseline tables, three components from the rows' blue, green, red bytes,
// rows top first. Compressed in memory, then written. An empty bitmap gives
// an empty file. A libjpeg error raises platform::EInvalidGraphic
// "JPEG error #<message code>"; warnings are ignored.
void SaveBitmapAsJpeg(const platform::TBitmap& bitmap, const std::string& fileName);

}  // namespace gifconv
