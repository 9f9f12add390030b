#include "platform/console.h"

#include <cstdio>

namespace gifengine::platform {

void TextSink::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  Write(line);
}

void ConsoleSink::Write(std::string_view text) {
  if (text.empty()) return;  // an empty view may carry no buffer at all
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace gifengine::platform
