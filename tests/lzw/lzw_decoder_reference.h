// The LZW decoder in its plainest form: the pixel loop pulls one value at a
// time, and a code is expanded through an explicit output stack only when
// the stack runs empty. It is slow but easy to check against the format, so
// the tests hold the fast decoder (lzw_decoder.h) to it: same pixels, same
// warnings, same errors, same stream position.
#pragma once

#include <cstdint>
#include <span>

#include "lzw/lzw_decoder.h"
#include "platform/stream.h"

namespace gifengine::lzw {

// Same contract as DecodeImageData.
void DecodeImageDataReference(gifengine::platform::TStream& stream, int width, int height,
                              bool interlaced, std::span<uint8_t> pixels, const WarningSink& warn);

}  // namespace gifengine::lzw
