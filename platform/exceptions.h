// The platform's exception hierarchy. Every error the engine or the converter
// raises derives from platform::Exception, which carries a message and the
// class name that the top-level report prints ("ClassName: message").
#pragma once

#include <stdexcept>
#include <string>

namespace gifengine::platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
  virtual const char* ClassName() const { return "Exception"; }
};

#define PLATFORM_EXCEPTION(Name, Base)                       \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

PLATFORM_EXCEPTION(EConvertError, Exception);
PLATFORM_EXCEPTION(EOutOfMemory, Exception);
PLATFORM_EXCEPTION(EOutOfResources, Exception);
PLATFORM_EXCEPTION(EInvalidGraphic, Exception);
PLATFORM_EXCEPTION(EInvalidGraphicOperation, Exception);
PLATFORM_EXCEPTION(EListError, Exception);
PLATFORM_EXCEPTION(EStreamError, Exception);
PLATFORM_EXCEPTION(EFOpenError, EStreamError);
PLATFORM_EXCEPTION(EFCreateError, EStreamError);
PLATFORM_EXCEPTION(EReadError, EStreamError);
PLATFORM_EXCEPTION(EWriteError, EStreamError);
// Silent abort: unwinds without a report.
PLATFORM_EXCEPTION(EAbort, Exception);

#undef PLATFORM_EXCEPTION

// "Cannot assign a <source> to a <target>".
[[noreturn]] void RaiseConvertError(const std::string& sourceClass, const std::string& targetClass);

// Turns std::bad_alloc into EOutOfMemory around an allocation.
[[noreturn]] void RaiseOutOfMemory();

}  // namespace gifengine::platform
