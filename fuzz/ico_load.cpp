// Loads arbitrary bytes as an icon file, draws it, takes its mask and copies
// it into a GIF document, which is then saved: no step may crash, hang or
// leak.
#include <cstdint>

#include "codec/icon.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small pictures teach the reader as much as large ones, many times faster.
  gifengine::platform::SetPixelLimit(int64_t{1} << 18);
  gifengine::codec::TIcon icon;
  gifengine::platform::TSpanStream input({data, size});
  try {
    icon.LoadFromStream(input);
    gifengine::picture::TBitmap target;
    target.SetPixelFormat(gifengine::picture::pf24bit);
    target.SetSize(icon.Width(), icon.Height());
    icon.Draw(target.Canvas(), {0, 0, icon.Width(), icon.Height()});
    // Stretched and half off the canvas.
    icon.Draw(target.Canvas(), {-icon.Width() / 2, 0, icon.Width() * 2, icon.Height() / 2 + 1});
    icon.MaskBitmap();
  } catch (const gifengine::platform::Exception&) {
    return 0;
  }
  try {
    gifengine::gif::TGIFImage document;
    document.Assign(&icon);
    gifengine::platform::TMemoryStream saved;
    document.SaveToStream(saved);
  } catch (const gifengine::platform::Exception&) {
    // Conversion errors (too many colours, an unsupported copy) are fine.
  }
  return 0;
}
