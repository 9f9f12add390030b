// Writing a bitmap as a BMP or a JPEG file, for tests that want a picture on
// disk. Both go through a temporary file that replaces the target only once
// it is complete, as the program's own outputs do.
#pragma once

#include <string>

#include "codec/jpeg_writer.h"

namespace gifengine::picture {
class TBitmap;
}

namespace gifconv {

// The bitmap's own BMP form (TBitmap::WriteBmp), written to the named file.
// An empty bitmap gives an empty file.
void SaveBitmapAsBmp(const gifengine::picture::TBitmap& bitmap, const std::string& fileName);

// A baseline JFIF file of the bitmap (WriteBitmapAsJpeg, frontend/raster_output.h),
// written to the named file. An empty bitmap gives an empty file. A libjpeg
// error raises platform::EInvalidGraphic "JPEG error #<message code>".
void SaveBitmapAsJpeg(const gifengine::picture::TBitmap& bitmap, const std::string& fileName,
                      int quality = gifengine::codec::kDefaultJpegQuality);

}  // namespace gifconv
