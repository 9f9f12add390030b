/*
 * Carries bytes and text sub-blocks over a TStream and does overflow-prone size arithmetic for
 * images. Nothing is kept between calls; the stream's position is the only shared state. A failed
 * block read raises through ReadExact, after the stream has already moved.
 */
#include "platform/stream_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/gif_error.h"
#include "platform/gif_messages.h"
#include "platform/limits.h"

namespace gifengine::platform {

void ReadExact(platform::TStream& stream, void* buffer, size_t count) {
  if (stream.Read(buffer, count) != count) RaiseGIFError(kPrematureEnd);
}

uint8_t ReadByte(platform::TStream& stream) {
  uint8_t value = 0;
  stream.Read(&value, 1);
  return value;
}

void WriteByte(platform::TStream& stream, uint8_t value) {
  stream.Write(&value, 1);
}

void WriteTextSubBlocks(platform::TStream& stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // A 300-byte line becomes blocks of 255 and 45, which ReadTextSubBlocks returns as two lines.
    for (size_t start = 0; start < line.size(); start += 255) {
      size_t length = std::min<size_t>(255, line.size() - start);
      WriteByte(stream, static_cast<uint8_t>(length));
      stream.Write(line.data() + start, length);
    }
  }
  WriteByte(stream, 0);
}

void ReadTextSubBlocks(platform::TStream& stream, std::vector<std::string>& lines) {
  lines.clear();
  uint8_t length = 0;
  if (stream.Read(&length, 1) != 1) return;
  char block[256];
  while (length != 0) {
    ReadExact(stream, block, length);
    lines.emplace_back(block, ::strnlen(block, length));
    // Data ending where a length byte belongs keeps the lines so far; ending inside a block
    // raises.
    if (stream.Read(&length, 1) != 1) return;
  }
}

int BitsPerPixelForColors(int count) {
  if (count <= 0) return 0;
  int bits = 1;
  while ((1 << bits) < count && bits < 31) ++bits;
  return bits;
}

int AlignedRowBytes(int width, int bitsPerPixel, int alignmentBits) {
  // Adding alignment minus one makes the mask round up: 10 pixels at 24 bits give 240 + 31 = 271,
  // masked to 256, so 32 bytes.
  uint32_t bits = static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) +
                  static_cast<uint32_t>(alignmentBits) - 1;
  return static_cast<int>((bits & ~static_cast<uint32_t>(alignmentBits - 1)) >> 3);
}

int64_t CheckedPixelCount(int64_t width, int64_t height) {
  // Two negative sides would multiply to a positive count.
  if (width < 0 || height < 0) RaiseGIFError(kImageTooLarge);
  int64_t pixels = width * height;
  if (pixels > platform::PixelLimit()) RaiseGIFError(kImageTooLarge);
  return pixels;
}

}  // namespace gifengine::platform
