// Arbitrary bytes converted as the program converts a metafile file to GIF.
#include <cstdint>

#include "fuzz/picture_convert.h"
#include "wmf/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::wmf::TMetafile picture;
  return fuzz::ConvertPictureToGif(picture, {data, size});
}
