// Memory for pixels. Large blocks come straight from the kernel as fresh
// anonymous mappings: their pages are zero and cost nothing until the first
// write, so a picture whose data never reaches most of its rows (a tiny file
// that declares a huge frame) holds only the pages it filled. They are also
// aligned to and sized in whole 2 MiB huge pages, advised as such, so that
// every page of the block can be mapped in 2 MiB faults instead of 4 KiB ones
// (the system's "madvise" mode; elsewhere the advice changes nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gifengine::platform {

// Releases a pixel block however it was made: unmapped when it was mapped,
// else with delete[] (blocks made with new[] convert to PixelBlock).
struct PixelMemoryRelease {
  size_t mappedBytes = 0;  // 0: made with new[]
  bool reusable = false;   // may be kept for AllocatePixelsForOverwrite
  PixelMemoryRelease() = default;
  explicit PixelMemoryRelease(size_t mapped, bool reuse = false)
      : mappedBytes(mapped), reusable(reuse) {}
  PixelMemoryRelease(std::default_delete<uint8_t[]>) {}  // NOLINT: implicit on purpose
  void operator()(uint8_t* block) const noexcept;
};

using PixelBlock = std::unique_ptr<uint8_t[], PixelMemoryRelease>;

// Blocks from this size on are mapped (and advised as huge pages).
inline constexpr size_t kMappedBlockBytes = size_t{2} << 20;

// A block of `bytes` bytes, all 0. Failure raises EOutOfMemory.
PixelBlock AllocateZeroedPixels(size_t bytes);

// A block of `bytes` bytes whose contents are anything, for a caller that
// writes every byte (a frame's decoder). A large one may be the last such
// block released, kept mapped for the next: loading picture after picture
// then costs neither the page faults nor the zeroing of fresh memory. At
// most one block is kept, and only blocks made here. `zeroed` tells whether
// the block is fresh memory that reads as 0 (whose untouched pages cost
// nothing until written).
PixelBlock AllocatePixelsForOverwrite(size_t bytes, bool& zeroed);

// Gives the whole pages inside [begin, begin + bytes) of a block back to the
// system, for pixels that will not be read again: the memory stays valid
// and reads as 0. The partial pages at either end are kept.
void DiscardPixelPages(uint8_t* begin, size_t bytes) noexcept;

}  // namespace gifengine::platform
