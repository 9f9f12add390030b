#include "platform/console.h"

#include <cstdio>

namespace gifengine::platform {

void TextSink::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void ConsoleSink::Write(std::string_view text) {
  if (text.empty()) return;  // an empty view may carry no buffer at all
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void ConsoleSink::WriteLine(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
  std::fflush(stdout);
}

}  // namespace gifengine::platform
