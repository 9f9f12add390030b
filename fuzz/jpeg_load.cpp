// Loads arbitrary bytes as a JPEG file, decodes the pixels into a bitmap
// (with the settings the input's length picks, so that quantized and fast
// decoding are reached too) and copies the bitmap into a GIF document, which
// is then saved: no step may crash, hang or leak.
#include <cstdint>

#include "codec/jpeg_image.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small pictures teach the decoder as much as large ones, many times faster.
  gifengine::platform::SetPixelLimit(int64_t{1} << 18);
  gifengine::codec::TJPEGImage image;
  gifengine::platform::TSpanStream input({data, size});
  gifengine::picture::TBitmap bitmap;
  try {
    image.LoadFromStream(input);
    switch (size % 4) {
      case 1:
        image.PixelFormat = gifengine::codec::jf8Bit;
        break;
      case 2:
        image.Grayscale = true;
        break;
      case 3:
        image.Performance = gifengine::codec::jpBestSpeed;
        image.PixelFormat = gifengine::codec::jf8Bit;
        break;
      default:
        break;
    }
    bitmap.Assign(&image);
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
