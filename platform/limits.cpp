#include "platform/limits.h"

#include <atomic>

namespace gifengine::platform {

namespace {
std::atomic<int64_t> gPixelLimit{kDefaultPixelLimit};
std::atomic<int64_t> gDocumentPixelLimit{kDefaultDocumentPixelLimit};
}  // namespace

int64_t PixelLimit() {
  return gPixelLimit.load(std::memory_order_relaxed);
}

void SetPixelLimit(int64_t pixels) {
  gPixelLimit.store(pixels, std::memory_order_relaxed);
}

int64_t DocumentPixelLimit() {
  return gDocumentPixelLimit.load(std::memory_order_relaxed);
}

void SetDocumentPixelLimit(int64_t pixels) {
  gDocumentPixelLimit.store(pixels, std::memory_order_relaxed);
}

}  // namespace gifengine::platform
