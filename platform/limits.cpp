/*
 * Answers each limit query from the calling thread's innermost scope, or from a process-wide
 * atomic when the thread has no scope. Scopes form a stack linked through outer_.
 */
#include "platform/limits.h"

#include <atomic>

namespace gifengine::platform {

namespace {
std::atomic<int64_t> gPixelLimit{kDefaultPixelLimit};
std::atomic<int64_t> gDocumentPixelLimit{kDefaultDocumentPixelLimit};
std::atomic<int64_t> gFrameLimit{kDefaultFrameLimit};
thread_local const TLimitScope* tInnermost = nullptr;
}  // namespace

// Copies all three limits before tInnermost changes, so an empty field inherits from the enclosing
// scope, and a later Set call does not alter a living scope.
TLimitScope::TLimitScope(const TLimitOverrides& overrides)
    : pixels_(overrides.Pixels.value_or(PixelLimit())),
      documentPixels_(overrides.DocumentPixels.value_or(DocumentPixelLimit())),
      frames_(overrides.Frames.value_or(FrameLimit())),
      outer_(tInnermost) {
  tInnermost = this;
}

TLimitScope::~TLimitScope() {
  // Scopes must end in reverse order on the thread that made them, or this puts the wrong scope in
  // force.
  tInnermost = outer_;
}

int64_t PixelLimit() {
  if (tInnermost != nullptr) return tInnermost->pixels_;
  return gPixelLimit.load(std::memory_order_relaxed);
}

void SetPixelLimit(int64_t pixels) {
  gPixelLimit.store(pixels, std::memory_order_relaxed);
}

int64_t DocumentPixelLimit() {
  if (tInnermost != nullptr) return tInnermost->documentPixels_;
  return gDocumentPixelLimit.load(std::memory_order_relaxed);
}

void SetDocumentPixelLimit(int64_t pixels) {
  gDocumentPixelLimit.store(pixels, std::memory_order_relaxed);
}

int64_t FrameLimit() {
  if (tInnermost != nullptr) return tInnermost->frames_;
  return gFrameLimit.load(std::memory_order_relaxed);
}

void SetFrameLimit(int64_t frames) {
  gFrameLimit.store(frames, std::memory_order_relaxed);
}

}  // namespace gifengine::platform
