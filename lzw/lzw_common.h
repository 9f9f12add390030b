// Limits and helpers shared by the LZW decoders.
#pragma once

#include <cstdint>

#include "platform/gif_messages.h"
#include "platform/stream.h"

namespace gifengine::lzw {

// Codes are at most 12 bits wide, so the string table has 4096 entries.
inline constexpr int kTableSize = 4096;
// The longest string a code may expand to. A sound table never comes near
// it (a chain visits each entry once); only a damaged table whose prefixes
// form a cycle reaches it.
inline constexpr int kStackSize = 8192;
// With a larger minimum code size the clear code alone would not fit the
// 12-bit table.
inline constexpr int kMaxInitialCodeSize = 11;
// A sub-block holds at most 255 data bytes.
inline constexpr int kMaxSubBlock = 255;

// Steps over data sub-blocks up to and including the block terminator (or
// the end of the stream).
inline void SkipSubBlocks(platform::TStream& stream) {
  uint8_t length = 0;
  while (stream.Read(&length, 1) == 1 && length != 0)
    stream.Seek(length, platform::SeekOrigin::Current);
}

}  // namespace gifengine::lzw
