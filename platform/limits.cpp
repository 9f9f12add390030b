#include "platform/limits.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<int64_t> gPixelLimit{kDefaultPixelLimit};
}

int64_t PixelLimit() {
  return gPixelLimit.load(std::memory_order_relaxed);
}

void SetPixelLimit(int64_t pixels) {
  gPixelLimit.store(pixels, std::memory_order_relaxed);
}

}  // namespace platform
