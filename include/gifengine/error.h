// The one exception type of the public face. Every error of the engine
// leaves the library as an Error carrying the engine's class name
// ("GIFException", "EInvalidGraphic", "EOutOfMemory", "EFOpenError", ...)
// and its message ("Image exceeds maximum size", ...).
#pragma once

#include <exception>

#include <gifengine/export.h>

namespace gifengine {

class GIFENGINE_API Error : public std::exception {
 public:
  // Both texts are copied (and cut at the buffers' sizes); copying an Error
  // never throws.
  Error(const char* class_name, const char* message) noexcept;
  // The message, without the class name.
  const char* what() const noexcept override;
  const char* ClassName() const noexcept { return class_name_; }

 private:
  char class_name_[48];
  char message_[464];
};

}  // namespace gifengine
