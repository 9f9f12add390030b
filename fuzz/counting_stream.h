// A write-only stream that keeps the first bytes of a BMP file image and
// counts the rest, so a fuzz target can check a large written picture
// without holding it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace fuzz {

class TCountingStream : public gifengine::platform::TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < count && position_ + i < head_.size(); ++i)
      head_[position_ + i] = bytes[i];
    position_ += count;
    size_ = std::max(size_, position_);
  }
  int64_t Seek(int64_t offset, gifengine::platform::SeekOrigin origin) override {
    int64_t base = 0;
    if (origin == gifengine::platform::SeekOrigin::Current) base = static_cast<int64_t>(position_);
    if (origin == gifengine::platform::SeekOrigin::End) base = static_cast<int64_t>(size_);
    if (base + offset < 0) throw gifengine::platform::EReadError("Stream seek error");
    position_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(position_);
  }
  int64_t Size() override { return static_cast<int64_t>(size_); }

  // Nothing written, or a BMP file header whose size field matches the bytes
  // written after it.
  bool HeaderStatesWrittenSize() const {
    if (size_ == 0) return true;
    if (size_ < head_.size() || head_[0] != 'B' || head_[1] != 'M') return false;
    const uint32_t stated = static_cast<uint32_t>(head_[2]) | static_cast<uint32_t>(head_[3]) << 8 |
                            static_cast<uint32_t>(head_[4]) << 16 |
                            static_cast<uint32_t>(head_[5]) << 24;
    return stated == size_;
  }

 private:
  std::array<uint8_t, 14> head_{};
  size_t position_ = 0;
  size_t size_ = 0;
};

}  // namespace fuzz
