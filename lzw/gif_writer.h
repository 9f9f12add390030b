// The sub-block writer of the encoders: bytes are gathered into a 255-byte
// block and written to the target as one data sub-block (length byte, then
// the data) whenever the block is full, and once more at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lzw/lzw_decoder.h"
#include "platform/stream.h"

namespace gifengine::lzw {

// A stream that stands for the data sub-blocks of one frame. It can be
// neither read nor positioned: those fail with "Invalid stream operation".
class TGIFStream : public platform::TStream {
 public:
  TGIFStream(platform::TStream& target, WarningSink warnings)
      : Target(target), Warnings(std::move(warnings)) {}

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;

 protected:
  platform::TStream& Target;
  WarningSink Warnings;
  // Byte 0 takes the sub-block length, bytes 1-255 the data.
  std::array<uint8_t, 256> Buffer{};
  int FillCount = 1;
};

class TGIFWriter final : public TGIFStream {
 public:
  using TGIFStream::TGIFStream;
  // Writes the pending sub-block; a failure of the target here is lost, so
  // callers that can report it call Close first.
  ~TGIFWriter() override;
  TGIFWriter(const TGIFWriter&) = delete;
  TGIFWriter& operator=(const TGIFWriter&) = delete;

  void Write(const void* buffer, size_t count) override {
    WriteData(static_cast<const uint8_t*>(buffer), count);
  }
  void WriteData(const uint8_t* bytes, size_t count);
  // WriteData of a single byte, the encoders' hot path.
  void PutByte(uint8_t value) {
    Dirty = true;
    Buffer[static_cast<size_t>(FillCount++)] = value;
    if (FillCount == 256) FlushSubBlock();
  }
  void FlushSubBlock();
  // Writes the pending sub-block, if any, now.
  void Close() {
    if (Dirty) FlushSubBlock();
  }

  bool Dirty = false;  // data added since the last flush
};

}  // namespace gifengine::lzw
