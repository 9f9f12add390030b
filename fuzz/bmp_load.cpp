// Loads arbitrary bytes as a BMP file and copies what loads into a GIF
// document, which is then saved: no step may crash, hang or leak.
#include <cstdint>

#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small pictures teach the reader as much as large ones, many times faster.
  gifengine::platform::SetPixelLimit(int64_t{1} << 18);
  gifengine::picture::TBitmap bitmap;
  gifengine::platform::TSpanStream input({data, size});
  try {
    bitmap.LoadFromStream(input);
  } catch (const gifengine::platform::Exception&) {
    return 0;
  }
  try {
    gifengine::gif::TGIFImage document;
    document.Assign(&bitmap);
    gifengine::platform::TMemoryStream saved;
    document.SaveToStream(saved);
  } catch (const gifengine::platform::Exception&) {
    // Conversion errors (too many colours, an unsupported copy) are fine.
  }
  return 0;
}
