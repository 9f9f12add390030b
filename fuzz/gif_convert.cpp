// Converts arbitrary bytes the way the program converts a GIF file: load the
// document, lay its first frame on the screen, then write that bitmap as a
// BMP and as a JPEG (in memory). Nothing lowers the pixel limit here, so an
// input costs what the same file costs a user: a declared size that the data
// never fills must not cost memory or time.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/jpeg_writer.h"
#include "fuzz/counting_stream.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::gif::TGIFImage document;
  gifengine::platform::TSpanStream input({data, size});
  try {
    document.LoadFromStream(input);
  } catch (const gifengine::platform::Exception&) {
    return 0;  // the program reports a load failure and goes on
  }
  try {
    const gifengine::picture::TBitmap* bitmap = document.FirstFrameBitmap();
    if (bitmap == nullptr) return 0;
    // The BMP goes to a stream that only counts, so that a large picture is
    // not held twice by the harness; its header must state what was written.
    fuzz::TCountingStream bmp;
    bitmap->WriteBmp(bmp);
    if (!bmp.HeaderStatesWrittenSize()) std::abort();
    const std::vector<uint8_t> jpeg = gifengine::codec::CompressBitmapToJpeg(*bitmap);
    if (bitmap->IsEmpty() != jpeg.empty()) std::abort();
  } catch (const gifengine::platform::Exception&) {
    // An error after loading stops the program's run with a message.
  }
  return 0;
}
