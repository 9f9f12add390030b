// Reading the LZW-compressed image data of one frame into its pixel buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/stream.h"

namespace gifengine::lzw {

// Receives the decoder's and encoders' warnings; their severity is always 1.
using WarningSink = std::function<void(const std::string& message)>;

// Reads the minimum code size byte and the data sub-blocks that follow it
// and writes one colour index per pixel into `pixels` (exactly width x height
// bytes, all filled by the caller with the one value that pixels the data
// never reaches must keep). Interlaced data is placed row by row in the
// four-pass order. Running out of data ends the decoding early without an
// error; the only error is GIFException "Circular decoder table entry".
//
// In a well-formed stream the data is followed to its block terminator, so
// the stream is left on the next block. Data for more pixels than the frame
// holds is read only as far as one code past the last pixel.
void DecodeImageData(platform::TStream& stream, int width, int height, bool interlaced,
                     std::span<uint8_t> pixels, const WarningSink& warn);

// The same for a buffer that may hold anything (memory taken without
// clearing it): the pixels the data never reaches are set to `fill`
// afterwards, also when the error is raised, so a complete frame has each
// byte of its buffer written once.
void DecodeImageDataUnfilled(platform::TStream& stream, int width, int height, bool interlaced,
                             std::span<uint8_t> pixels, const WarningSink& warn, uint8_t fill);

}  // namespace gifengine::lzw
