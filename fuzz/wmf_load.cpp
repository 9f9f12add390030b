// Loads arbitrary bytes as a Windows metafile and plays what loads onto a
// small bitmap, straight and mirrored: neither may crash, hang or leak, and
// a load may fail only with "Metafile is not valid" (platform::kMetafileNotValid).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "wmf/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gifengine::wmf::TMetafile metafile;
  gifengine::platform::TSpanStream input({data, size});
  try {
    metafile.LoadFromStream(input);
  } catch (const gifengine::platform::EInvalidGraphic& e) {
    if (std::strcmp(e.what(), gifengine::picture::kMetafileNotValid) != 0) std::abort();
    return 0;
  }
  if (metafile.IsEmpty()) return 0;
  // Small enough that every input plays quickly; pictures that are small
  // anyway play at their own size, where the mapping is one to one.
  const int width = std::min(metafile.Width(), 96);
  const int height = std::min(metafile.Height(), 96);
  try {
    gifengine::picture::TBitmap bitmap;
    bitmap.SetPixelFormat(gifengine::picture::pf24bit);
    bitmap.SetSize(width, height);
    metafile.Draw(bitmap.Canvas(), {0, 0, width, height});
    metafile.Draw(bitmap.Canvas(), {width - 1, height / 2, 1 - width, -height});
  } catch (const gifengine::platform::EOutOfMemory&) {
    // A picture may ask for more than the machine has; that is reported,
    // not a fault.
  }
  return 0;
}
