#include "platform/gif_error.h"

namespace gifengine {

void RaiseGIFError(const std::string& message) {
  throw GIFException(message);
}

}  // namespace gifengine
