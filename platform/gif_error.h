// The GIF engine's own exception and the one function that raises it. It sits
// with the other error types so that every layer of the engine (the LZW
// coder and the bitmap access as much as the document tree) reports its
// checks the same way.
#pragma once

#include <string>

#include "platform/exceptions.h"

namespace gifengine::platform {

class GIFException : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "GIFException"; }
};

[[noreturn]] void RaiseGIFError(const std::string& message);

}  // namespace gifengine::platform
