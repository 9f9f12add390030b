/*
 * Gives libjpeg an error manager whose fatal handler saves the message code and jumps, and raises
 * such codes as exceptions.
 */
#include "codec/jpeg_error.h"

#include <string>

#include "platform/exceptions.h"

namespace gifengine::codec {

namespace {

void ExitOnError(j_common_ptr cinfo) {
  // Valid because pub is the manager's first member.
  auto* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  manager->code = cinfo->err->msg_code;
  std::longjmp(manager->jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* InitJpegErrorManager(TJpegErrorManager& manager) {
  // Sets every handler, so the replacements below must follow it.
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = ExitOnError;
  manager.pub.output_message = IgnoreMessage;
  manager.code = 0;
  return &manager.pub;
}

void RaiseJpegError(int code) {
  throw platform::EInvalidGraphic("JPEG error #" + std::to_string(code));
}

}  // namespace gifengine::codec
