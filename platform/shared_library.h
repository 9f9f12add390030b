// A shared library opened at run time, for code that only some inputs need:
// the program then starts without loading it, and runs without it until the
// first input that needs it.
#pragma once

#include <string>

namespace gifengine::platform {

// Opened for the life of the process and never closed: what the library
// hands out (functions, cached objects) may be used until the very end,
// static destructors included.
class TSharedLibrary {
 public:
  // Opens the library by its run-time name (e.g. "libcairo.so.2"); raises
  // EOutOfResources naming the library and the loader's reason when it
  // cannot be opened.
  explicit TSharedLibrary(const std::string& name);

  // The address of `symbol`; raises EOutOfResources when the library does
  // not define it.
  void* Symbol(const char* symbol) const;

  // The address of function `symbol`, as a pointer of type F.
  template <typename F>
  void Load(F& slot, const char* symbol) const {
    slot = reinterpret_cast<F>(Symbol(symbol));
  }

 private:
  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace gifengine::platform
