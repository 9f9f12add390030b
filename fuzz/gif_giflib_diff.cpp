// Our GIF reader against giflib on arbitrary bytes (giflib_comparison.h):
// a difference that is not one of the engine's documented choices aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/giflib_comparison.h"
#include "platform/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small frames teach as much as large ones, many times faster.
  gifengine::platform::SetPixelLimit(int64_t{1} << 18);
  gifengine::platform::SetDocumentPixelLimit(int64_t{1} << 22);
  const fuzz::Comparison result = fuzz::CompareWithGiflib(data, size);
  if (result.verdict == fuzz::Verdict::Differs) {
    std::fprintf(stderr, "giflib difference: %s\n", result.detail.c_str());
    std::abort();
  }
  return 0;
}
