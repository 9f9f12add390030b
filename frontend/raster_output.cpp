#include "frontend/raster_output.h"

#include <cstdint>
#include <string>
#include <vector>

#include "codec/bitmap.h"
#include "codec/jpeg_writer.h"
#include "platform/stream.h"

namespace gifconv {

void SaveBitmapAsBmp(const platform::TBitmap& bitmap, const std::string& fileName) {
  platform::TSafeFileStream stream(fileName);
  bitmap.WriteBmp(stream);
  stream.Commit();
}

void SaveBitmapAsJpeg(const platform::TBitmap& bitmap, const std::string& fileName) {
  // Compressed in memory first, so a libjpeg error leaves no file behind.
  const std::vector<uint8_t> output = platform::CompressBitmapToJpeg(bitmap);
  platform::TSafeFileStream stream(fileName);
  if (!output.empty()) stream.Write(output.data(), output.size());
  stream.Commit();
}

}  // namespace gifconv
