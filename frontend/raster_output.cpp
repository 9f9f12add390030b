#include "frontend/raster_output.h"

#include <cstdint>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "codec/jpeg_writer.h"
#include "platform/stream.h"

namespace gifconv {

void SaveBitmapAsBmp(const platform::TBitmap& bitmap, const std::string& fileName) {
  platform::TSafeFileStream stream(fileName);
  bitmap.WriteBmp(stream);
  stream.Commit();
}

void WriteBitmapAsJpeg(const platform::TBitmap& bitmap, platform::TStream& stream, int quality) {
  // Compressed in memory first, so a libjpeg error writes nothing.
  const std::vector<uint8_t> output = platform::CompressBitmapToJpeg(bitmap, quality);
  if (!output.empty()) stream.Write(output.data(), output.size());
}

void SaveBitmapAsJpeg(const platform::TBitmap& bitmap, const std::string& fileName, int quality) {
  platform::TSafeFileStream stream(fileName);
  WriteBitmapAsJpeg(bitmap, stream, quality);
  stream.Commit();
}

}  // namespace gifconv
