// Arbitrary bytes converted as the program converts a BMP file to GIF.
#include <cstdint>

#include "fuzz/picture_convert.h"
#include "picture/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::picture::TBitmap picture;
  return fuzz::ConvertPictureToGif(picture, {data, size});
}
