// Large pixel blocks and transparent huge pages. Fresh memory is mapped one
// 4 KiB page at a time when it is first touched, and each of those faults is
// costly (on a virtual machine all the more): a 12-megapixel picture takes
// about 3000 of them per copy. Advising huge pages before the first touch
// maps the same block in a handful of 2 MiB faults where the system allows
// it (its "madvise" mode); elsewhere the advice changes nothing.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Advises huge pages for the 2 MiB-aligned part of a block that has not been
// written yet. Blocks under 4 MiB are left alone. A hint only: failures are
// ignored.
inline void AdviseHugePages(void* block, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (block == nullptr || bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace platform
