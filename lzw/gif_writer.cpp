#include "lzw/gif_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"

namespace gifengine::lzw {

namespace {
[[noreturn]] void RaiseInvalidOperation() {
  throw platform::Exception("Invalid stream operation");
}
}  // namespace

size_t TGIFStream::Read(void*, size_t) {
  RaiseInvalidOperation();
}
void TGIFStream::Write(const void*, size_t) {
  RaiseInvalidOperation();
}
int64_t TGIFStream::Seek(int64_t, platform::SeekOrigin) {
  RaiseInvalidOperation();
}

TGIFWriter::~TGIFWriter() {
  try {
    Close();
  } catch (...) {
    // Only reached while another error unwinds; that one is reported.
  }
}

void TGIFWriter::WriteData(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    size_t room = Buffer.size() - static_cast<size_t>(FillCount);
    size_t n = std::min(room, count);
    std::memcpy(Buffer.data() + FillCount, bytes, n);
    FillCount += static_cast<int>(n);
    bytes += n;
    count -= n;
    if (FillCount == 256) FlushSubBlock();
  }
  // Pending exactly when bytes wait in the block: a write that ends on a
  // full block leaves nothing to flush (no empty sub-block, which would read
  // as a terminator), and one that crosses a block boundary keeps its tail.
  Dirty = FillCount > 1;
}

void TGIFWriter::FlushSubBlock() {
  Buffer[0] = static_cast<uint8_t>(FillCount - 1);
  int bytes = FillCount;
  FillCount = 1;
  Dirty = false;
  Target.Write(Buffer.data(), static_cast<size_t>(bytes));
}

}  // namespace gifengine::lzw
