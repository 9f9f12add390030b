/*
 * Holds the Error type's text and turns engine and standard exceptions into it. The texts are
 * copied into fixed arrays, so making an Error allocates nothing, even when memory has run out.
 */
#include <gifengine/error.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "api/boundary.h"
#include "platform/exceptions.h"

namespace gifengine {

namespace {

// Cuts a text to N - 1 characters and always ends it with a zero; null becomes an empty text.
template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  if (from == nullptr) from = "";
  const size_t length = std::min(std::strlen(from), N - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

Error::Error(const char* class_name, const char* message) noexcept {
  CopyText(class_name_, class_name);
  CopyText(message_, message);
}

const char* Error::what() const noexcept {
  return message_;
}

void RaiseIndexError(size_t index) {
  throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void CheckFrameIndex(const gif::TGIFImage& image, size_t index) {
  if (index >= static_cast<size_t>(gif::TGIFCompositor::ShownFrameCount(image)))
    RaiseIndexError(index);
}

void RethrowAsError() {
  try {
    // Throws the exception in flight again so that the handlers can sort it by type.
    // std::bad_alloc must come before its base std::exception, or it would lose its own class
    // name.
    throw;
  } catch (const Error&) {
    throw;
  } catch (const platform::Exception& e) {
    throw Error(e.ClassName(), e.what());
  } catch (const std::bad_alloc&) {
    throw Error("EOutOfMemory", "Out of memory");
  } catch (const std::exception& e) {
    throw Error("Exception", e.what());
  }
}

}  // namespace gifengine
