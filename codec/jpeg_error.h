// libjpeg's fatal errors, turned into exceptions. libjpeg reports a fatal
// error by calling error_exit, which must not return: it jumps back to a
// setjmp in the function that called into the library, and that function
// then raises EInvalidGraphic "JPEG error #<message code>" once no libjpeg
// frame is left on the stack. Exceptions never cross libjpeg's C frames.
// Warnings are dropped.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
//
#include <jpeglib.h>

#include <csetjmp>

namespace gifengine::codec {

struct TJpegErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  int code = 0;
};

// Sets up the manager (libjpeg's standard one with error_exit jumping to
// manager.jump and every message silenced) and returns what goes into
// cinfo->err. The caller does `if (setjmp(manager.jump)) { destroy; ... }`
// before its first libjpeg call.
jpeg_error_mgr* InitJpegErrorManager(TJpegErrorManager& manager);

// EInvalidGraphic "JPEG error #<code>".
[[noreturn]] void RaiseJpegError(int code);

}  // namespace gifengine::codec
