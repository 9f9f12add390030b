// The output formats of the GIF direction, one row each: the token the
// command line names it by, the extension of its files and its writer. A new
// format is a writer and a row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "frontend/options.h"
#include "platform/stream.h"

namespace gifengine::picture {
class TBitmap;
}

namespace gifconv {

// What a writer is given: the first frame's bitmap as the document hands it
// over (with the frame's transparent index when the bitmap is that frame's
// own 8-bit rendering), or a composed frame as red, green, blue, alpha
// pixels, rows top first.
struct TOutputImage {
  const gifengine::picture::TBitmap* bitmap = nullptr;
  int transparentIndex = -1;
  int width = 0;
  int height = 0;
  std::span<const uint8_t> rgba;
};

using OutputWriter = void (*)(const TOutputImage& image, gifengine::platform::TStream& stream,
                              const CommandOptions& options);

struct OutputFormat {
  std::string_view token;      // characters 2 to 4 of the switch, upper case
  std::string_view extension;  // with the dot
  OutputWriter write;
};

// The formats in the order --help lists them.
std::span<const OutputFormat> OutputFormats();
// The row of the token, or null.
const OutputFormat* FindOutputFormat(std::string_view token);

}  // namespace gifconv
