#include "platform/pixel_memory.h"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <utility>

#include "platform/exceptions.h"

namespace gifengine::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

// The one released block kept for AllocatePixelsForOverwrite.
struct KeptBlock {
  std::mutex mutex;
  uint8_t* block = nullptr;
  size_t bytes = 0;
};

KeptBlock& Kept() {
  static KeptBlock kept;
  return kept;
}

}  // namespace

void PixelMemoryRelease::operator()(uint8_t* block) const noexcept {
  if (block == nullptr) return;
  if (mappedBytes == 0) {
    delete[] block;
    return;
  }
  if (reusable) {
    // Keep this one; the block kept before goes.
    KeptBlock& kept = Kept();
    std::unique_lock lock(kept.mutex);
    std::swap(block, kept.block);
    size_t bytes = mappedBytes;
    std::swap(bytes, kept.bytes);
    lock.unlock();
    if (block != nullptr) ::munmap(block, bytes);
    return;
  }
  ::munmap(block, mappedBytes);
}

void DiscardPixelPages(uint8_t* begin, size_t bytes) noexcept {
  const auto first = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(uintptr_t{kPage} - 1);
  const auto last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(uintptr_t{kPage} - 1);
  // Advice only: where it fails the pages simply stay.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

namespace {

PixelBlock MapPixels(size_t bytes, bool reusable) {
  // A start aligned to a huge page lets every whole 2 MiB of the block be
  // one; the mapping is made one huge page longer to find such a start, and
  // the unaligned head and the tail past the block go back at once. The
  // last part under 2 MiB stays in small pages: a huge one there would
  // commit memory the block does not use.
  const size_t size = (bytes + kPage - 1) & ~(kPage - 1);
  if (size < bytes || size + kHugePage < size) RaiseOutOfMemory();
  const size_t span = size + kHugePage;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) RaiseOutOfMemory();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  const uintptr_t end = aligned + size;
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  auto* block = reinterpret_cast<uint8_t*>(aligned);
  // A hint only: failure leaves ordinary pages.
  ::madvise(block, size, MADV_HUGEPAGE);
  return PixelBlock(block, PixelMemoryRelease(size, reusable));
}

}  // namespace

PixelBlock AllocateZeroedPixels(size_t bytes) {
  if (bytes < kMappedBlockBytes) {
    try {
      return PixelBlock(new uint8_t[bytes == 0 ? 1 : bytes]());
    } catch (const std::bad_alloc&) {
      RaiseOutOfMemory();
    }
  }
  return MapPixels(bytes, false);
}

PixelBlock AllocatePixelsForOverwrite(size_t bytes, bool& zeroed) {
  zeroed = false;
  if (bytes < kMappedBlockBytes) {
    try {
      return PixelBlock(new uint8_t[bytes == 0 ? 1 : bytes]);
    } catch (const std::bad_alloc&) {
      RaiseOutOfMemory();
    }
  }
  const size_t size = (bytes + kPage - 1) & ~(kPage - 1);
  {
    // The kept block serves when it is large enough and not much larger
    // (the rest of it would be held for nothing).
    KeptBlock& kept = Kept();
    std::lock_guard lock(kept.mutex);
    if (kept.block != nullptr && size >= bytes && kept.bytes >= size &&
        kept.bytes - size <= size / 4 + kHugePage) {
      PixelBlock reused(kept.block, PixelMemoryRelease(kept.bytes, true));
      kept.block = nullptr;
      kept.bytes = 0;
      return reused;
    }
  }
  zeroed = true;
  return MapPixels(bytes, true);
}

}  // namespace gifengine::platform
