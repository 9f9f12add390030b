// The animation runs of the command line: --optimize rewrites GIFs smaller
// with the same pictures, --animate makes one GIF of the pictures a wildcard
// lists. Both take the input pattern and an optional "-F" after it.
#pragma once

#include <string>
#include <vector>

#include "frontend/options.h"
#include "platform/console.h"

namespace gifconv {

// args[0] is the program's path, args[1] the input pattern, args[2] "-F" or
// nothing. Returns the exit code.
int RunOptimize(const std::vector<std::string>& args, const CommandOptions& options,
                gifengine::platform::TextSink& out);
int RunAnimate(const std::vector<std::string>& args, const CommandOptions& options,
               gifengine::platform::TextSink& out);

}  // namespace gifconv
