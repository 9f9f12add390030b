// The converter's command line and conversion driver.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace gifconv {

// Runs one conversion: args[0] is the program's own path, the rest are the
// command-line arguments, leading "--" options first (frontend/options.h).
// Writes every report line to out and returns the exit code (0 after a run,
// 1 after a usage or validation error). Errors the driver does not catch pass
// to the caller. The listed files are converted on `jobs` threads (0: one per
// available processor, 1: all on the calling thread), unless --jobs says
// otherwise; what reaches `out` and the files does not depend on it.
int RunConverter(const std::vector<std::string>& args, gifengine::platform::TextSink& out,
                 unsigned jobs = 0);

}  // namespace gifconv
