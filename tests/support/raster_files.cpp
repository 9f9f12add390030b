/*
 * Encodes a bitmap as BMP or JPEG into a stream whose bytes become the named file only on commit.
 */
#include "support/raster_files.h"

#include "frontend/raster_output.h"
#include "picture/bitmap.h"
#include "platform/stream.h"

namespace gifconv {

void SaveBitmapAsBmp(const gifengine::picture::TBitmap& bitmap, const std::string& fileName) {
  gifengine::platform::TSafeFileStream stream(fileName);
  bitmap.WriteBmp(stream);
  stream.Commit();
}

void SaveBitmapAsJpeg(const gifengine::picture::TBitmap& bitmap, const std::string& fileName,
                      int quality) {
  gifengine::platform::TSafeFileStream stream(fileName);
  WriteBitmapAsJpeg(bitmap, stream, quality);
  // An exception from the encoder skips this, so an earlier file of that name stays.
  stream.Commit();
}

}  // namespace gifconv
