// Arbitrary bytes converted as the program converts a PNG file to GIF, and
// the GIF's first frame written back as PNG, as -PNG writes it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/png_image.h"
#include "codec/png_reader.h"
#include "codec/png_writer.h"
#include "fuzz/picture_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::codec::TPNGImage picture;
  fuzz::ConvertPictureToGif(picture, {data, size});
  if (picture.IsEmpty()) return 0;
  // The composed picture as PNG again: it must read back at its size.
  const auto bitmap = picture.ComposedBitmap();
  const std::vector<uint8_t> png = gifengine::codec::CompressBitmapToPng(*bitmap);
  gifengine::codec::TPngImage again;
  if (!gifengine::codec::DecodePng(png, again) || again.Width != picture.Width() ||
      again.Height != picture.Height())
    std::abort();
  return 0;
}
