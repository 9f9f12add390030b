// Arbitrary bytes converted as the program converts a metafile file to GIF.
#include <cstdint>

#include "wmf/metafile.h"
#include "fuzz/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::TMetafile picture;
  return fuzz::ConvertPictureToGif(picture, {data, size});
}
