// Arbitrary bytes converted as the program converts a BMP file to GIF.
#include <cstdint>

#include "picture/bitmap.h"
#include "fuzz/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::TBitmap picture;
  return fuzz::ConvertPictureToGif(picture, {data, size});
}
