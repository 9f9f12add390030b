// The LZW decoder as it runs: whole strings at a time instead of one value
// per call. Its results (pixels, warnings, errors, stream position) are those
// of the one-value-at-a-time form in lzw_decoder_reference.cpp, and the tests
// check that on real and damaged files.
//
// The speed comes from one property of GIF's LZW: a new code's string is the
// previous code's string plus one value, and for a frame stored row after row
// that string already stands in the pixel buffer, where it was written. So
// the table keeps, per code, its string length and where it was written, and
// a code is expanded by copying bytes from earlier in the buffer.
//
// That only holds for entries built from sound data. Damaged data can define
// an entry on a code that is not in the table yet, whose string (read from
// the table at the moment it is used) then changes as the table fills. Such
// entries get length 0 and are expanded the slow way, by walking the prefix
// chain, exactly as the plain decoder does.
#include "lzw/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "lzw/lzw_common.h"
#include "platform/gif_error.h"

namespace gifengine {

namespace {

using namespace lzw;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// Copies `length` bytes from out[src] to out[dst] (src < dst) as a byte-by-
// byte forward copy would, overlap included, but in 16- or 8-byte steps. It
// may write up to 15 bytes past dst + length: the caller leaves that room.
inline void CopyString(uint8_t* out, size_t dst, size_t src, size_t length) {
  uint8_t* d = out + dst;
  const uint8_t* s = out + src;
  size_t distance = dst - src;
  if (distance >= 16) {
    // Each step reads only bytes that are final before it writes.
    for (size_t i = 0; i < length; i += 16) std::memcpy(d + i, s + i, 16);
  } else if (distance >= 8) {
    for (size_t i = 0; i < length; i += 8) std::memcpy(d + i, s + i, 8);
  } else {
    for (size_t i = 0; i < length; ++i) d[i] = s[i];
  }
}

// Rows in file order: top to bottom, or the four interlace passes (every
// 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
class TRowOrder {
 public:
  TRowOrder(int height, bool interlaced) : height_(height), step_(interlaced ? 8 : 1) {}
  int Row() const { return row_; }
  void Advance() {
    row_ += step_;
    while (row_ >= height_ && pass_ < 4) {
      if (pass_ > 0) step_ /= 2;  // pass 1 keeps the step of pass 0
      ++pass_;
      row_ = step_ / 2;
    }
  }

 private:
  int height_;
  int step_;
  int row_ = 0;
  int pass_ = 0;
};

class TFastLZWDecoder {
 public:
  TFastLZWDecoder(platform::TStream& stream, const WarningSink& warn, int initialCodeSize)
      : stream_(stream), warn_(warn), initialCodeSize_(initialCodeSize) {
    clearCode_ = 1 << initialCodeSize;
    endCode_ = clearCode_ + 1;
    codeWidth_ = initialCodeSize + 1;
    nextFree_ = clearCode_ + 2;
    widthLimit_ = 2 * clearCode_;
    for (int i = 0; i < clearCode_; ++i) {
      suffix_[i] = static_cast<uint8_t>(i);
      length_[i] = 1;
    }
  }

  void DecodeLinear(uint8_t* out, size_t count);
  void DecodeRows(uint8_t* out, size_t width, int height, bool interlaced);

 private:
  void Warn(const char* message) {
    if (warn_) warn_(message);
  }

  bool Refill(int width);
  int Fetch(int width) {
    if (curBit_ + width >= lastBit_ && !Refill(width)) return -1;
    uint32_t word = Load32(buf_ + (curBit_ >> 3));
    int code = static_cast<int>((word >> (curBit_ & 7)) & ((1u << width) - 1));
    curBit_ += width;
    return code;
  }

  void ResetTable();
  void DefineEntry();
  int Walk(int code);
  int HandleCode(int code, size_t at);
  int ExpandString(size_t at);

  platform::TStream& stream_;
  const WarningSink& warn_;

  // Bit reader: positions 0 and 1 of buf_ carry the last two bytes of the
  // previous sub-block; the padding lets a code be read with one 4-byte load.
  uint8_t buf_[2 + kMaxSubBlock + 7] = {};
  int curBit_ = 0;
  int lastBit_ = 0;
  int lastByte_ = 2;
  bool terminatorSeen_ = false;
  bool fresh_ = true;
  bool endSeen_ = false;

  int initialCodeSize_;
  int clearCode_;
  int endCode_;
  int codeWidth_;
  int nextFree_;
  int widthLimit_;
  int previousCode_ = 0;
  uint8_t firstChar_ = 0;
  size_t previousAt_ = 0;  // where the previous code's string was written

  uint16_t prefix_[kTableSize] = {};
  uint8_t suffix_[kTableSize] = {};
  // String length of a code whose string is fixed and stands at where_;
  // 0 for codes that must be walked (and for every code not yet defined).
  uint16_t length_[kTableSize] = {};
  uint32_t where_[kTableSize] = {};
  // Walked strings are built from the end backwards, so they end up in
  // order at stack_ + kStackSize - length.
  uint8_t stack_[kStackSize] = {};
};

bool TFastLZWDecoder::Refill(int width) {
  // A sub-block of one byte cannot complete a code wider than 8 bits, so
  // refilling may take more than one sub-block; the unread bits (fewer than
  // `width`) always lie within the two carried bytes.
  do {
    if (terminatorSeen_) {
      if (curBit_ >= lastBit_) Warn(kBitBufferUnderrun);
      return false;
    }
    buf_[0] = buf_[lastByte_ - 2];
    buf_[1] = buf_[lastByte_ - 1];
    uint8_t length = 0;
    if (stream_.Read(&length, 1) != 1) return false;
    size_t count = length;
    if (count == 0) {
      terminatorSeen_ = true;
    } else {
      size_t got = stream_.Read(buf_ + 2, count);
      if (got < count) {
        Warn(kPrematureEnd);
        count = got;
      }
    }
    lastByte_ = static_cast<int>(count) + 2;
    curBit_ = curBit_ - lastBit_ + 16;
    lastBit_ = 8 * lastByte_;
  } while (curBit_ + width > lastBit_);
  return true;
}

void TFastLZWDecoder::ResetTable() {
  // Entries from the next free code up are still zero from the last reset.
  size_t used = static_cast<size_t>(nextFree_ - clearCode_);
  std::memset(prefix_ + clearCode_, 0, used * sizeof prefix_[0]);
  std::memset(suffix_ + clearCode_, 0, used * sizeof suffix_[0]);
  std::memset(length_ + clearCode_, 0, used * sizeof length_[0]);
  codeWidth_ = initialCodeSize_ + 1;
  widthLimit_ = 2 * clearCode_;
  nextFree_ = clearCode_ + 2;
}

void TFastLZWDecoder::DefineEntry() {
  if (nextFree_ >= kTableSize) return;  // full: codes stay 12 bits until a clear
  prefix_[nextFree_] = static_cast<uint16_t>(previousCode_);
  suffix_[nextFree_] = firstChar_;
  uint16_t previousLength = length_[previousCode_];
  length_[nextFree_] = previousLength != 0 ? static_cast<uint16_t>(previousLength + 1) : 0;
  where_[nextFree_] = static_cast<uint32_t>(previousAt_);
  if (++nextFree_ >= widthLimit_ && widthLimit_ < kTableSize) {
    widthLimit_ *= 2;
    ++codeWidth_;
  }
}

int TFastLZWDecoder::Walk(int code) {
  uint8_t* const stack = stack_;
  const uint16_t* const prefix = prefix_;
  const uint8_t* const suffix = suffix_;
  const int clearCode = clearCode_;
  int top = kStackSize;
  int c = code;
  if (c >= nextFree_) {
    // The code being defined right now: the previous string plus its own
    // first value.
    stack[--top] = firstChar_;
    c = previousCode_;
  }
  while (c >= clearCode) {
    if (top == 0) RaiseGIFError(kCircularEntry);
    stack[--top] = suffix[c];
    int next = prefix[c];
    if (next == c) RaiseGIFError(kCircularEntry);
    c = next;
  }
  if (top == 0) RaiseGIFError(kCircularEntry);
  firstChar_ = suffix[c];
  stack[--top] = firstChar_;
  return kStackSize - top;
}

// Everything after fetching code `code` whose string is to be written at
// `at`: the string's length (the string is at the end of stack_), or -1
// when the data runs out, -2 at the end code.
int TFastLZWDecoder::HandleCode(int code, size_t at) {
  if (code == clearCode_) {
    ResetTable();
    do {
      code = Fetch(codeWidth_);
    } while (code == clearCode_);
    if (code < 0) return -1;
    // The first code after a clear is taken as it stands, whatever it is.
    firstChar_ = static_cast<uint8_t>(code);
    previousCode_ = code;
    previousAt_ = at;
    stack_[kStackSize - 1] = static_cast<uint8_t>(code);
    return 1;
  }
  if (code == endCode_) {
    endSeen_ = true;
    if (!terminatorSeen_) SkipSubBlocks(stream_);
    return -2;
  }
  int length = Walk(code);
  DefineEntry();
  previousCode_ = code;
  previousAt_ = at;
  return length;
}

int TFastLZWDecoder::ExpandString(size_t at) {
  if (endSeen_) return -2;
  int code;
  if (fresh_) {
    // The table starts out as after a clear code.
    fresh_ = false;
    code = clearCode_;
  } else {
    code = Fetch(codeWidth_);
    if (code < 0) return -1;
  }
  return HandleCode(code, at);
}

void TFastLZWDecoder::DecodeLinear(uint8_t* const out, const size_t count) {
  size_t p = 0;
  bool leftover = false;  // the last string did not fit: a value is still pending

  auto takeFromStack = [&](int length) {
    size_t take = std::min(static_cast<size_t>(length), count - p);
    std::memcpy(out + p, stack_ + kStackSize - length, take);
    if (take < static_cast<size_t>(length)) leftover = true;
    p += take;
  };

  // The caller has filled the buffer with one value. Copies in whole steps
  // may scribble up to 15 bytes past the last pixel written; when decoding
  // stops early those bytes get the fill value back.
  const uint8_t fill = count > 0 ? out[count - 1] : 0;
  auto restoreTail = [&] {
    if (p < count) std::memset(out + p, fill, std::min<size_t>(16, count - p));
  };

  if (count > 0) try {
      int first = ExpandString(0);
      if (first >= 0) takeFromStack(first);
      if (first >= 0) {
        // The hot state lives in locals: the byte stores into `out` could
        // alias members and would force them to be reloaded after each one.
        int curBit = curBit_;
        int lastBit = lastBit_;
        int codeWidth = codeWidth_;
        int nextFree = nextFree_;
        int widthLimit = widthLimit_;
        int previousCode = previousCode_;
        size_t previousAt = previousAt_;
        uint8_t firstChar = firstChar_;
        const int clearCode = clearCode_;
        uint16_t* const prefix = prefix_;
        uint8_t* const suffix = suffix_;
        uint16_t* const lengths = length_;
        uint32_t* const where = where_;
        const uint8_t* const buf = buf_;

        auto save = [&] {
          curBit_ = curBit;
          lastBit_ = lastBit;
          codeWidth_ = codeWidth;
          nextFree_ = nextFree;
          widthLimit_ = widthLimit;
          previousCode_ = previousCode;
          previousAt_ = previousAt;
          firstChar_ = firstChar;
        };
        auto load = [&] {
          curBit = curBit_;
          lastBit = lastBit_;
          codeWidth = codeWidth_;
          nextFree = nextFree_;
          widthLimit = widthLimit_;
          previousCode = previousCode_;
          previousAt = previousAt_;
          firstChar = firstChar_;
        };
        auto defineEntry = [&] {
          if (nextFree < kTableSize) {
            prefix[nextFree] = static_cast<uint16_t>(previousCode);
            suffix[nextFree] = firstChar;
            uint16_t previousLength = lengths[previousCode];
            lengths[nextFree] = previousLength != 0 ? static_cast<uint16_t>(previousLength + 1) : 0;
            where[nextFree] = static_cast<uint32_t>(previousAt);
            if (++nextFree >= widthLimit && widthLimit < kTableSize) {
              widthLimit *= 2;
              ++codeWidth;
            }
          }
        };

        while (p < count) {
          if (curBit + codeWidth >= lastBit) {
            curBit_ = curBit;
            lastBit_ = lastBit;
            bool more = Refill(codeWidth);
            curBit = curBit_;
            lastBit = lastBit_;
            if (!more) break;
          }
          const int c = static_cast<int>((Load32(buf + (curBit >> 3)) >> (curBit & 7)) &
                                         ((1u << codeWidth) - 1));
          curBit += codeWidth;

          if (c < clearCode) {
            firstChar = static_cast<uint8_t>(c);
            out[p] = firstChar;
            defineEntry();
            previousCode = c;
            previousAt = p;
            ++p;
            continue;
          }

          size_t length = lengths[c];
          size_t src;
          if (length != 0) {
            src = where[c];
          } else if (c == nextFree && lengths[previousCode] != 0) {
            // The code being defined: the previous string (just written at
            // previousAt) plus its first value, i.e. one byte longer.
            length = lengths[previousCode] + 1u;
            src = previousAt;
          } else {
            // Clear and end codes, and strings that must be walked.
            save();
            int walked = HandleCode(c, p);
            load();
            if (walked < 0) break;
            takeFromStack(walked);
            continue;
          }

          firstChar = out[src];
          if (p + length + 16 <= count) {
            CopyString(out, p, src, length);
          } else {
            size_t take = std::min(length, count - p);
            for (size_t i = 0; i < take; ++i) out[p + i] = out[src + i];
            if (take < length) leftover = true;
            length = take;
          }
          defineEntry();
          previousCode = c;
          previousAt = p;
          p += length;
        }
        save();
      }
    } catch (...) {
      restoreTail();
      throw;
    }
  restoreTail();
  // One more request after the last pixel, unless a value is still pending.
  if (!leftover) ExpandString(p);
}

void TFastLZWDecoder::DecodeRows(uint8_t* out, size_t width, int height, bool interlaced) {
  int pending = kStackSize;  // the rest of the current string: stack_[pending, kStackSize)
  bool stopped = false;
  TRowOrder rows(height, interlaced);
  for (int decoded = 0; decoded < height && !stopped; ++decoded, rows.Advance()) {
    if (rows.Row() >= height) break;  // cannot happen: the passes cover every row once
    uint8_t* line = out + static_cast<size_t>(rows.Row()) * width;
    size_t x = 0;
    while (x < width) {
      if (pending == kStackSize) {
        int length = ExpandString(0);
        if (length < 0) {
          stopped = true;
          break;
        }
        pending = kStackSize - length;
      }
      size_t take = std::min(width - x, static_cast<size_t>(kStackSize - pending));
      std::memcpy(line + x, stack_ + pending, take);
      x += take;
      pending += static_cast<int>(take);
    }
  }
  if (pending == kStackSize) ExpandString(0);
}

}  // namespace

void DecodeImageData(platform::TStream& stream, int width, int height, bool interlaced,
                     std::span<uint8_t> pixels, const WarningSink& warn) {
  if (width < 0 || height < 0 ||
      pixels.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    throw std::invalid_argument("DecodeImageData: pixel buffer does not match the frame size");
  }
  uint8_t initialCodeSize = 0;
  if (stream.Read(&initialCodeSize, 1) != 1) return;
  if (initialCodeSize > kMaxInitialCodeSize) {
    // Not decodable with a 12-bit table: keep the fill value and step over
    // the data so that the blocks after it still read.
    if (warn) warn(kInvalidCodeSize);
    SkipSubBlocks(stream);
    return;
  }
  auto decoder = std::make_unique<TFastLZWDecoder>(stream, warn, initialCodeSize);
  // Up to two rows the interlaced order is the plain one.
  bool rowsInFileOrder = !interlaced || height <= 2;
  if (rowsInFileOrder && pixels.size() <= std::numeric_limits<uint32_t>::max()) {
    decoder->DecodeLinear(pixels.data(), pixels.size());
  } else {
    decoder->DecodeRows(pixels.data(), static_cast<size_t>(width), height, interlaced);
  }
}

}  // namespace gifengine
