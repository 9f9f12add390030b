// Arbitrary bytes converted as the program converts a JPEG file to GIF.
#include <cstdint>

#include "codec/jpeg_image.h"
#include "fuzz/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::codec::TJPEGImage picture;
  return fuzz::ConvertPictureToGif(picture, {data, size});
}
