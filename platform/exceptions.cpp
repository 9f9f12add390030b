/*
 * Throws the two shared errors out of line, so that callers such as Allocating need only the
 * noreturn declarations.
 */
#include "platform/exceptions.h"

namespace gifengine::platform {

void RaiseConvertError(const std::string& sourceClass, const std::string& targetClass) {
  throw EConvertError("Cannot assign a " + sourceClass + " to a " + targetClass);
}

void RaiseOutOfMemory() {
  throw EOutOfMemory("Out of memory");
}

}  // namespace gifengine::platform
