// TEMPORARY stand-ins, so that the converter links while the operations it
// calls are still being written. Each one raises EInvalidGraphicOperation
// "not available". Delete this file, and its line in CMakeLists.txt, as soon
// as the real definitions land: a duplicate-symbol link error means that
// moment has come.
//
// Stood in for here:
//   gifengine::TGIFImage::FirstFrameBitmap               (gif/gif_image.h)

#include "gif/gif_image.h"
#include "platform/exceptions.h"

namespace {

[[noreturn]] void NotAvailable() {
  throw platform::EInvalidGraphicOperation("not available");
}

}  // namespace

namespace gifengine {

platform::TBitmap* TGIFImage::FirstFrameBitmap() {
  NotAvailable();
}

}  // namespace gifengine
