/*
 * Wraps a message in GIFException and throws it, never returning to the caller.
 */
#include "platform/gif_error.h"

namespace gifengine::platform {

void RaiseGIFError(const std::string& message) {
  throw GIFException(message);
}

}  // namespace gifengine::platform
