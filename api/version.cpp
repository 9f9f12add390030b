/*
 * Returns the version compiled into the library, whatever headers the caller was built with.
 */
#include <gifengine/version.h>

namespace gifengine {

Version RuntimeVersion() {
  return {GIFENGINE_VERSION_MAJOR, GIFENGINE_VERSION_MINOR, GIFENGINE_VERSION_PATCH};
}

const char* RuntimeVersionString() {
  return GIFENGINE_VERSION_STRING;
}

}  // namespace gifengine
