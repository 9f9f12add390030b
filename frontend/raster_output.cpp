#include "frontend/raster_output.h"

#include <cstdint>
#include <vector>

#include "codec/jpeg_writer.h"
#include "picture/bitmap.h"
#include "platform/stream.h"

namespace gifconv {

void WriteBitmapAsJpeg(const gifengine::picture::TBitmap& bitmap,
                       gifengine::platform::TStream& stream, int quality) {
  // Compressed in memory first, so a libjpeg error writes nothing.
  const std::vector<uint8_t> output = gifengine::codec::CompressBitmapToJpeg(bitmap, quality);
  if (!output.empty()) stream.Write(output.data(), output.size());
}

}  // namespace gifconv
