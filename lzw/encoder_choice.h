// Which encoder writes a frame's pixels: the document's EncoderChoice.
#pragma once

#include <cstdint>

namespace gifengine::lzw {

// The values are those of the 8-bit setting: 0 LZW (the default), 1
// run-length (codes that every decoder reads, in larger files).
enum TEncoderChoice : uint8_t {
  ecLZW = 0,
  ecRunLength = 1,
};

}  // namespace gifengine::lzw
