// Arbitrary bytes converted as the program converts a icon file to GIF.
#include <cstdint>

#include "codec/icon.h"
#include "fuzz/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::codec::TIcon picture;
  return fuzz::ConvertPictureToGif(picture, {data, size});
}
