// Resource handles (surfaces, palettes, contexts): a null handle is turned
// into EOutOfResources carrying the system's reason when there is one.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/exceptions.h"

namespace gifengine::platform {

[[noreturn]] inline void RaiseLastResourceError() {
  int code = errno;
  if (code != 0) {
    std::string text = std::strerror(code);
    if (!text.empty()) throw EOutOfResources(text.substr(0, 256));
  }
  throw EOutOfResources("Out of system resources");
}

template <class Handle>
Handle CheckGDIHandle(Handle handle) {
  if (!handle) RaiseLastResourceError();
  return handle;
}

}  // namespace gifengine::platform
