// Working buffers whose allocation failure is reported as EOutOfMemory, as
// every other allocation the engine makes.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "platform/exceptions.h"

namespace gifengine::platform {

// The one funnel for allocation failures: runs `allocate` and reports a
// failed allocation inside it as EOutOfMemory.
template <class F>
decltype(auto) Allocating(F&& allocate) {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

template <class T>
std::vector<T> Buffer(size_t size) {
  return Allocating([size] { return std::vector<T>(size); });
}

}  // namespace gifengine::platform
