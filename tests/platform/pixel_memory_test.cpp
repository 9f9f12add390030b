#include "platform/pixel_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace gifengine::platform {
namespace {

// Small blocks come from the heap, large ones are mapped on a huge-page
// boundary; both start out 0 and are writable to their last byte.
TEST(PixelMemory, BlocksAreZeroAndLargeOnesStartOnAHugePage) {
  for (const size_t bytes : {size_t{1}, size_t{4096}, kMappedBlockBytes - 1, kMappedBlockBytes,
                             kMappedBlockBytes * 3 + 5}) {
    SCOPED_TRACE(bytes);
    PixelBlock block = AllocateZeroedPixels(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block.get(), block.get() + bytes, [](uint8_t b) { return b == 0; }));
    block[bytes - 1] = 0xAB;
    EXPECT_EQ(block[bytes - 1], 0xAB);
    if (bytes >= kMappedBlockBytes) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % kMappedBlockBytes, 0u);
    }
  }
}

}  // namespace
}  // namespace gifengine::platform
