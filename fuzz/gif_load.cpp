// Loads arbitrary bytes as a GIF document, composes every frame of what
// loaded as a viewer shows it, saves it, and loads the saved bytes again:
// no step may crash, hang or leak, and a document that saved must load back.
#include <cstdint>
#include <cstdlib>

#include "gif/compositor.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Frames up to the product's limit cost a quarter of a gigabyte each;
  // fuzzing learns as much from smaller ones, many times faster.
  gifengine::platform::SetPixelLimit(int64_t{1} << 18);
  gifengine::gif::TGIFImage document;
  gifengine::platform::TSpanStream input({data, size});
  try {
    document.LoadFromStream(input);
  } catch (const gifengine::platform::Exception&) {
    // Whatever loaded before the error stays in the document: use it too.
  }
  try {
    gifengine::gif::TGIFCompositor compositor(document);
    for (int i = 0; i < gifengine::gif::TGIFCompositor::ShownFrameCount(document); ++i)
      compositor.ComposeFrame(i);
  } catch (const gifengine::platform::Exception&) {
    // A screen past the pixel limit.
  }
  gifengine::platform::TMemoryStream saved;
  try {
    document.SaveToStream(saved);
  } catch (const gifengine::platform::Exception&) {
    return 0;
  }
  gifengine::gif::TGIFImage again;
  saved.SetPosition(0);
  try {
    again.LoadFromStream(saved);
  } catch (const gifengine::platform::Exception&) {
    std::abort();  // what we wrote must read back
  }
  return 0;
}
