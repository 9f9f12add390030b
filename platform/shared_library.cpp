/*
 * Opens a library and looks up its symbols, turning loader failures into EOutOfResources with the
 * loader's text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/exceptions.h"

namespace gifengine::platform {

namespace {
std::string LoaderReason() {
  // dlerror clears the message as it returns it, so it is called once and the result kept.
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}
}  // namespace

TSharedLibrary::TSharedLibrary(const std::string& name) : name_(name) {
  // Its symbols stay local: nothing loaded later binds to them by accident.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw EOutOfResources("Cannot load " + name + ": " + LoaderReason());
}

void* TSharedLibrary::Symbol(const char* symbol) const {
  // Drops any older error, so the reason reported below belongs to this lookup.
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (address == nullptr) {
    throw EOutOfResources("Cannot load " + name_ + ": " + LoaderReason());
  }
  return address;
}

}  // namespace gifengine::platform
