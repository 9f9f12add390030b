// Loads arbitrary bytes as a JPEG file, decodes the pixels into a bitmap
// (with the settings the input's length picks, so that quantized and fast
// decoding are reached too) and copies the bitmap into a GIF document, which
// is then saved: no step may crash, hang or leak.
#include <cstdint>

#include "picture/bitmap.h"
#include "codec/jpeg_image.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small pictures teach the decoder as much as large ones, many times faster.
  platform::SetPixelLimit(int64_t{1} << 18);
  platform::TJPEGImage image;
  platform::TSpanStream input({data, size});
  platform::TBitmap bitmap;
  try {
    image.LoadFromStream(input);
    switch (size % 4) {
      case 1:
        image.PixelFormat = platform::jf8Bit;
        break;
      case 2:
        image.Grayscale = true;
        break;
      case 3:
        image.Performance = platform::jpBestSpeed;
        image.PixelFormat = platform::jf8Bit;
        break;
      default:
        break;
    }
    bitmap.Assign(&image);
  } catch (const platform::Exception&) {
    return 0;
  }
  try {
    gifengine::TGIFImage document;
    document.Assign(&bitmap);
    platform::TMemoryStream saved;
    document.SaveToStream(saved);
  } catch (const platform::Exception&) {
    // Conversion errors (too many colours, an unsupported copy) are fine.
  }
  return 0;
}
