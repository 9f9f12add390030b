// Small stream and arithmetic helpers shared by the GIF blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace gifengine::platform {

// Reads count bytes or raises "Premature end of data".
void ReadExact(platform::TStream& stream, void* buffer, size_t count);
// Reads one byte; at the end of the stream the byte is 0 (the count read is
// not examined, as the blocks that use it expect).
uint8_t ReadByte(platform::TStream& stream);
void WriteByte(platform::TStream& stream, uint8_t value);

// Each line becomes data sub-blocks of at most 255 bytes (an empty line
// writes nothing), then one terminator.
void WriteTextSubBlocks(platform::TStream& stream, const std::vector<std::string>& lines);
// Each sub-block becomes one line, cut at its first zero byte.
void ReadTextSubBlocks(platform::TStream& stream, std::vector<std::string>& lines);

// 0 for 0; else the smallest b >= 1 with 2^b >= count.
int BitsPerPixelForColors(int count);
// Row size in bytes, aligned to alignmentBits (a power of two), computed in
// 32-bit arithmetic.
int AlignedRowBytes(int width, int bitsPerPixel, int alignmentBits);

// Width x height in 64 bits, refused above platform::PixelLimit() with
// "Image exceeds maximum size" so that a tiny file cannot claim gigabytes.
int64_t CheckedPixelCount(int64_t width, int64_t height);

}  // namespace gifengine::platform
