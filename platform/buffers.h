// Working buffers whose allocation failure is reported as EOutOfMemory, as
// every other allocation the engine makes.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "platform/exceptions.h"

namespace platform {

template <class T>
std::vector<T> Buffer(size_t size) {
  try {
    return std::vector<T>(size);
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

}  // namespace platform
