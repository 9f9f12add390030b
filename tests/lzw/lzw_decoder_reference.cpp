#include "lzw/lzw_decoder_reference.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "lzw/lzw_common.h"
#include "lzw/row_order.h"
#include "platform/gif_error.h"
#include "platform/stream_helpers.h"

namespace gifengine::lzw {

namespace {

// All state of one decoding; it lives for one call and is discarded with it.
class TLZWDecoderState {
 public:
  TLZWDecoderState(gifengine::platform::TStream& stream, const WarningSink& warn,
                   int initialCodeSize)
      : stream_(stream), warn_(warn) {
    InitialCodeSize = initialCodeSize;
    ClearCode = 1 << initialCodeSize;
    EndCode = ClearCode + 1;
    CodeWidth = initialCodeSize + 1;
    NextFreeCode = ClearCode + 2;
    WidthLimit = 2 * ClearCode;
  }

  // The only operation the pixel loop calls: the next value, or a negative
  // number once the data is finished.
  int PullValue() {
    if (StackTop > 0) return Stack[--StackTop];
    return ExpandCode();
  }

 private:
  void Warn(const char* message) {
    if (warn_) warn_(message);
  }

  void Push(int value) {
    // Only a cycle of prefixes makes a string this long.
    if (StackTop >= kStackSize) platform::RaiseGIFError(platform::kCircularEntry);
    Stack[StackTop++] = value;
  }

  // The next `width`-bit code, or -1 when no more data can be had.
  int FetchCode(int width) {
    if (Fresh) {
      // The table starts out as after a clear code.
      Fresh = false;
      return ClearCode;
    }
    if (CurrentBit + width >= LastBit) {
      // Normally one refill brings the whole code, but a sub-block of a
      // single byte cannot hold the rest of a code wider than 8 bits: then
      // refill again rather than take bits that are not in the data. The
      // unread bits (fewer than `width`) always lie within the two bytes
      // carried over, so nothing is lost.
      do {
        if (TerminatorSeen) {
          if (CurrentBit >= LastBit) Warn(platform::kBitBufferUnderrun);
          return -1;
        }
        BlockBuffer[0] = BlockBuffer[LastByte - 2];
        BlockBuffer[1] = BlockBuffer[LastByte - 1];
        uint8_t length = 0;
        if (stream_.Read(&length, 1) != 1) return -1;
        int count = length;
        if (count == 0) {
          TerminatorSeen = true;
        } else {
          int64_t remaining = stream_.Size() - stream_.Position();
          if (remaining < count) {
            Warn(platform::kPrematureEnd);
            count = static_cast<int>(std::max<int64_t>(remaining, 0));
          }
          platform::ReadExact(stream_, BlockBuffer + 2, static_cast<size_t>(count));
        }
        LastByte = count + 2;
        CurrentBit = CurrentBit - LastBit + 16;
        LastBit = 8 * LastByte;
      } while (CurrentBit + width > LastBit);
    }
    int s = CurrentBit / 8;
    int e = (CurrentBit + width) / 8;
    uint32_t v = BlockBuffer[s];
    if (e > s) v |= static_cast<uint32_t>(BlockBuffer[s + 1]) << 8;
    if (e > s + 1) v |= static_cast<uint32_t>(BlockBuffer[s + 2]) << 16;
    int code = static_cast<int>((v >> (CurrentBit % 8)) & kCodeMasks[width]);
    CurrentBit += width;
    return code;
  }

  // Fetches codes until one has been expanded onto the stack and returns
  // its first value; -1 when the data runs out, -2 at the end code.
  int ExpandCode() {
    if (EndSeen) return -2;
    int c = FetchCode(CodeWidth);
    if (c == -1) return -1;

    if (c == ClearCode) {
      for (int i = 0; i < kTableSize; ++i) {
        Prefix[i] = 0;
        Suffix[i] = i < ClearCode ? i : 0;
      }
      CodeWidth = InitialCodeSize + 1;
      WidthLimit = 2 * ClearCode;
      NextFreeCode = ClearCode + 2;
      StackTop = 0;
      do {
        c = FetchCode(CodeWidth);
      } while (c == ClearCode);
      if (c == -1) return -1;
      // The first code after a clear is taken as it stands.
      FirstChar = c;
      PreviousCode = c;
      return c;
    }

    if (c == EndCode) {
      EndSeen = true;
      if (!TerminatorSeen) SkipSubBlocks(stream_);
      return -2;
    }

    int incoming = c;
    if (c >= NextFreeCode) {
      // The code being defined right now: the previous string plus its own
      // first value.
      Push(FirstChar);
      c = PreviousCode;
    }
    while (c >= ClearCode) {
      Push(Suffix[c]);
      if (Prefix[c] == c) platform::RaiseGIFError(platform::kCircularEntry);
      c = Prefix[c];
    }
    FirstChar = Suffix[c];
    Push(FirstChar);

    if (NextFreeCode < kTableSize) {
      Prefix[NextFreeCode] = PreviousCode;
      Suffix[NextFreeCode] = FirstChar;
      ++NextFreeCode;
      if (NextFreeCode >= WidthLimit && WidthLimit < kTableSize) {
        WidthLimit *= 2;
        ++CodeWidth;
      }
    }
    PreviousCode = incoming;
    return Stack[--StackTop];
  }

  static constexpr uint32_t kCodeMasks[16] = {0x0,   0x1,    0x3,    0x7,   0xF,   0x1F,
                                              0x3F,  0x7F,   0xFF,   0x1FF, 0x3FF, 0x7FF,
                                              0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

  gifengine::platform::TStream& stream_;
  const WarningSink& warn_;

  int InitialCodeSize = 0;
  int ClearCode = 0;
  int EndCode = 0;
  int CodeWidth = 0;
  int NextFreeCode = 0;
  int WidthLimit = 0;
  int FirstChar = 0;
  int PreviousCode = 0;

  int32_t Prefix[kTableSize] = {};
  int32_t Suffix[kTableSize] = {};
  int32_t Stack[kStackSize] = {};
  int StackTop = 0;

  // Positions 0 and 1 carry the last two bytes of the previous sub-block.
  uint8_t BlockBuffer[2 + kMaxSubBlock + 1] = {};
  int CurrentBit = 0;
  int LastBit = 0;
  int LastByte = 2;
  bool TerminatorSeen = false;
  bool Fresh = true;
  bool EndSeen = false;
};

}  // namespace

void DecodeImageDataReference(gifengine::platform::TStream& stream, int width, int height,
                              bool interlaced, std::span<uint8_t> pixels, const WarningSink& warn) {
  if (width < 0 || height < 0 ||
      pixels.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    throw std::invalid_argument("DecodeImageData: pixel buffer does not match the frame size");
  }
  uint8_t initialCodeSize = 0;
  if (stream.Read(&initialCodeSize, 1) != 1) return;
  if (initialCodeSize > kMaxInitialCodeSize) {
    if (warn) warn(platform::kInvalidCodeSize);
    SkipSubBlocks(stream);
    return;
  }
  auto state = std::make_unique<TLZWDecoderState>(stream, warn, initialCodeSize);

  if (!interlaced) {
    for (uint8_t& pixel : pixels) {
      int value = state->PullValue();
      if (value < 0) break;
      pixel = static_cast<uint8_t>(value);
    }
  } else {
    TRowOrder rows(height, true);
    bool stopped = false;
    for (int decoded = 0; decoded < height && !stopped; ++decoded, rows.Advance()) {
      uint8_t* line = pixels.data() + static_cast<size_t>(rows.Row()) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) {
        int value = state->PullValue();
        if (value < 0) {
          stopped = true;
          break;
        }
        line[x] = static_cast<uint8_t>(value);
      }
    }
  }
  // One more request: in a well-formed stream it meets the end code, which
  // consumes the rest of the data up to the block terminator.
  state->PullValue();
}

}  // namespace gifengine::lzw
