#include "frontend/driver.h"

namespace gifconv {

int RunConverter(const std::vector<std::string>& args, platform::TextSink& out) {
  (void)args;
  (void)out;
  return 1;
}

}  // namespace gifconv
