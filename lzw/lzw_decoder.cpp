// The LZW decoder as it runs: whole strings at a time instead of one value
// per call. Its results (pixels, warnings, errors, stream position) are those
// of the one-value-at-a-time form in tests/lzw/lzw_decoder_reference.cpp, and the tests
// check that on real and damaged files.
//
// The speed comes from one property of GIF's LZW: a new code's string is the
// previous code's string plus one value, and for a frame stored row after row
// that string already stands in the pixel buffer, where it was written. So
// the table keeps, per code, its string length and where it was written, and
// a code is expanded by copying bytes from earlier in the buffer. The first
// eight values of every string are also kept in the table as one word, so
// the short strings that make up most of a photo cost one 8-byte store, and
// single values (the roots) take the same path as strings.
//
// Interlaced frames are decoded the same way into a scratch window in file
// order, whose completed rows are copied to their places in the frame. A
// string that has left the window is walked instead.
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
#include "lzw/row_order.h"
#include "platform/gif_error.h"

namespace gifengine::lzw {

namespace {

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

inline void Store64(uint8_t* p, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(p, &word, sizeof word);
}

// The head word of a string `length` values long with `value` appended.
inline uint64_t AppendToHead(uint64_t head, size_t length, uint8_t value) {
  return length < 8 ? head | (static_cast<uint64_t>(value) << (8 * length)) : head;
}

// Room the whole-string loop keeps ahead of its position: the longest string
// a code can expand to plus a copy's overrun.
constexpr size_t kSlack = kStackSize + 32;

// The decoder's tables take 76 KiB. Each thread keeps one decoder and
// lends it to one frame at a time (TDecoderLease): allocating and zeroing
// the tables for every frame made a file of many tiny frames cost far more
// than its pixels.
class TFastLZWDecoder {
 public:
  // Sets the decoder up for one frame's data. The table reads as freshly
  // zeroed afterwards; only what the last frame defined is cleared.
  void Start(platform::TStream& stream, const WarningSink& warn, int initialCodeSize) {
    stream_ = &stream;
    warn_ = &warn;
    curBit_ = 0;
    lastBit_ = 0;
    lastByte_ = 2;
    terminatorSeen_ = false;
    fresh_ = true;
    endSeen_ = false;
    previousCode_ = 0;
    firstChar_ = 0;
    previousAt_ = 0;
    p_ = 0;
    leftover_ = false;
    stopped_ = false;
    initialCodeSize_ = initialCodeSize;
    clearCode_ = 1 << initialCodeSize;
    endCode_ = clearCode_ + 1;
    codeWidth_ = initialCodeSize + 1;
    widthLimit_ = 2 * clearCode_;
    // Entries from the next free code up are zero (a clear zeroes what was
    // defined since the last one), so the last frame's next free code
    // bounds what it left behind.
    if (nextFree_ > clearCode_) {
      size_t used = static_cast<size_t>(nextFree_ - clearCode_);
      std::memset(prefix_ + clearCode_, 0, used * sizeof prefix_[0]);
      std::memset(suffix_ + clearCode_, 0, used * sizeof suffix_[0]);
      std::memset(length_ + clearCode_, 0, used * sizeof length_[0]);
    }
    nextFree_ = clearCode_ + 2;
    for (int i = 0; i < clearCode_; ++i) {
      suffix_[i] = static_cast<uint8_t>(i);
      length_[i] = 1;
      head_[i] = static_cast<uint8_t>(i);  // values above 255 keep their low byte
    }
  }

  void DecodeLinear(uint8_t* out, size_t count);
  void DecodeInterlaced(uint8_t* out, size_t width, int height);
  // Values decoded so far, in file order (at most the frame's count).
  size_t Position() const { return p_; }
  void DecodeRows(uint8_t* out, size_t width, int height, bool interlaced);
  // Steps over the sub-blocks that follow the last code read, up to the
  // block terminator, unless the end code or the terminator was met.
  void SkipUnreadData() {
    if (!endSeen_ && !terminatorSeen_) SkipSubBlocks(*stream_);
  }

 private:
  void Warn(const char* message) {
    if (*warn_) (*warn_)(message);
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
  // One code, the careful way: its string goes to window[p_ - base], cut at
  // `count`. False when decoding has stopped.
  bool Step(uint8_t* window, size_t base, size_t count);
  // Whole strings while the longest string and a copy's overrun still fit
  // below `limit`: window[i] holds position base + i and may be written up
  // to position limit.
  void DecodeFast(uint8_t* window, size_t base, size_t limit);

  platform::TStream* stream_ = nullptr;
  const WarningSink* warn_ = nullptr;

  // Bit reader: positions 0 and 1 of buf_ carry the last two bytes of the
  // previous sub-block; the padding lets a code be read with one 4-byte load.
  uint8_t buf_[2 + kMaxSubBlock + 7] = {};
  int curBit_ = 0;
  int lastBit_ = 0;
  int lastByte_ = 2;
  bool terminatorSeen_ = false;
  bool fresh_ = true;
  bool endSeen_ = false;

  int initialCodeSize_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;
  int codeWidth_ = 0;
  int nextFree_ = 0;
  int widthLimit_ = 0;
  int previousCode_ = 0;
  uint8_t firstChar_ = 0;
  size_t previousAt_ = 0;  // where the previous code's string was written

  uint16_t prefix_[kTableSize] = {};
  uint8_t suffix_[kTableSize] = {};
  // String length of a code whose string is fixed and stands at where_;
  // 0 for codes that must be walked (and for every code not yet defined).
  uint16_t length_[kTableSize] = {};
  uint32_t where_[kTableSize];
  // The first eight values of a code's string, the first in the low byte,
  // zeros after the end (meaningful where length_ is not 0). Neither this
  // nor where_ is read before it is written for a code of non-zero length,
  // so they are left uninitialised: zeroing them cost a small picture's
  // decode 48 KiB of page faults.
  uint64_t head_[kTableSize];
  // Walked strings are built from the end backwards, so they end up in
  // order at stack_ + kStackSize - length.
  uint8_t stack_[kStackSize];

  // The position the next value goes to, in file order.
  size_t p_ = 0;
  bool leftover_ = false;  // the last string did not fit: a value is still pending
  bool stopped_ = false;   // the data ran out or the end code came
};

// Lends the thread's decoder, or a new one while it is lent out (a warning
// handler may load another picture in the middle of a decode).
class TDecoderLease {
 public:
  TDecoderLease() {
    static thread_local std::unique_ptr<TFastLZWDecoder> kept;
    static thread_local bool lent = false;
    if (lent) {
      own_ = std::make_unique_for_overwrite<TFastLZWDecoder>();
      decoder_ = own_.get();
    } else {
      if (!kept) kept = std::make_unique_for_overwrite<TFastLZWDecoder>();
      decoder_ = kept.get();
      lent_ = &lent;
      lent = true;
    }
  }
  ~TDecoderLease() {
    if (lent_ != nullptr) *lent_ = false;
  }
  TDecoderLease(const TDecoderLease&) = delete;
  TDecoderLease& operator=(const TDecoderLease&) = delete;
  TFastLZWDecoder* operator->() const { return decoder_; }

 private:
  std::unique_ptr<TFastLZWDecoder> own_;
  TFastLZWDecoder* decoder_ = nullptr;
  bool* lent_ = nullptr;
};

bool TFastLZWDecoder::Refill(int width) {
  // A sub-block of one byte cannot complete a code wider than 8 bits, so
  // refilling may take more than one sub-block; the unread bits (fewer than
  // `width`) always lie within the two carried bytes.
  do {
    if (terminatorSeen_) {
      if (curBit_ >= lastBit_) Warn(platform::kBitBufferUnderrun);
      return false;
    }
    buf_[0] = buf_[lastByte_ - 2];
    buf_[1] = buf_[lastByte_ - 1];
    uint8_t length = 0;
    if (stream_->Read(&length, 1) != 1) return false;
    size_t count = length;
    if (count == 0) {
      terminatorSeen_ = true;
    } else {
      size_t got = stream_->Read(buf_ + 2, count);
      if (got < count) {
        Warn(platform::kPrematureEnd);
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
  head_[nextFree_] = AppendToHead(head_[previousCode_], previousLength, firstChar_);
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
    if (top == 0) platform::RaiseGIFError(platform::kCircularEntry);
    stack[--top] = suffix[c];
    int next = prefix[c];
    if (next == c) platform::RaiseGIFError(platform::kCircularEntry);
    c = next;
  }
  if (top == 0) platform::RaiseGIFError(platform::kCircularEntry);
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
    if (!terminatorSeen_) SkipSubBlocks(*stream_);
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

bool TFastLZWDecoder::Step(uint8_t* window, size_t base, size_t count) {
  int length = ExpandString(p_);
  if (length < 0) {
    stopped_ = true;
    return false;
  }
  size_t take = std::min(static_cast<size_t>(length), count - p_);
  std::memcpy(window + (p_ - base), stack_ + kStackSize - length, take);
  if (take < static_cast<size_t>(length)) leftover_ = true;
  p_ += take;
  return true;
}

void TFastLZWDecoder::DecodeFast(uint8_t* const window, const size_t base, const size_t limit) {
  if (stopped_ || p_ + kSlack > limit) return;
  // The hot state lives in locals: the stores into `window` could alias
  // members and would force them to be reloaded after each one.
  const size_t stop = limit - kSlack - base;  // last window index a code may start at
  size_t q = p_ - base;
  int curBit = curBit_;
  int lastBit = lastBit_;
  int codeWidth = codeWidth_;
  int nextFree = nextFree_;
  int widthLimit = widthLimit_;
  int previousCode = previousCode_;
  size_t previousAt = previousAt_;
  uint8_t firstChar = firstChar_;
  // The tables are reached through `this` (their addresses never change);
  // separate pointers would only crowd the registers.
  auto& prefix = prefix_;
  auto& suffix = suffix_;
  auto& lengths = length_;
  auto& where = where_;
  auto& head = head_;
  const auto& buf = buf_;
  // The previous code's length and head word.
  size_t previousLength = lengths[previousCode];
  uint64_t previousHead = head[previousCode];

  auto save = [&] {
    curBit_ = curBit;
    lastBit_ = lastBit;
    codeWidth_ = codeWidth;
    nextFree_ = nextFree;
    widthLimit_ = widthLimit;
    previousCode_ = previousCode;
    previousAt_ = previousAt;
    firstChar_ = firstChar;
    p_ = base + q;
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
    q = p_ - base;
    previousLength = lengths[previousCode];
    previousHead = head[previousCode];
  };
  // The previous string plus `value` becomes the next free code.
  auto defineEntry = [&](uint8_t value) {
    if (nextFree < kTableSize) {
      prefix[nextFree] = static_cast<uint16_t>(previousCode);
      suffix[nextFree] = value;
      lengths[nextFree] =
          previousLength != 0 ? static_cast<uint16_t>(previousLength + 1) : uint16_t{0};
      head[nextFree] = AppendToHead(previousHead, previousLength, value);
      where[nextFree] = static_cast<uint32_t>(previousAt);
      if (++nextFree >= widthLimit && widthLimit < kTableSize) {
        widthLimit *= 2;
        ++codeWidth;
      }
    }
  };
  // Writes the string of code c (length, head word) at q; the values after
  // the first eight come from where it was written before.
  auto emit = [&](int c, size_t length, uint64_t word) {
    Store64(window + q, word);
    if (length > 8) CopyString(window, q + 8, where[c] - base + 8, length - 8);
    previousCode = c;
    previousLength = length;
    previousHead = word;
    previousAt = base + q;
    q += length;
  };

  while (q <= stop) {
    if (curBit + codeWidth >= lastBit) {
      save();
      bool more = Refill(codeWidth);
      curBit = curBit_;
      lastBit = lastBit_;
      if (!more) {
        stopped_ = true;
        break;
      }
    }
    const int c =
        static_cast<int>((Load32(buf + (curBit >> 3)) >> (curBit & 7)) & ((1u << codeWidth) - 1));
    curBit += codeWidth;

    const size_t length = lengths[c];
    if (length != 0 && (length <= 8 || where[c] >= base)) [[likely]] {
      const uint64_t word = head[c];
      firstChar = static_cast<uint8_t>(word);
      defineEntry(firstChar);
      emit(c, length, word);
      continue;
    }
    if (c == nextFree && previousLength != 0) {
      // The code being defined: the previous string plus its own first
      // value, which is in the table once defined.
      firstChar = static_cast<uint8_t>(previousHead);
      defineEntry(firstChar);
      emit(c, lengths[c], head[c]);
      continue;
    }
    // Clear and end codes, strings that must be walked, and strings that
    // have left the window.
    save();
    int walked = HandleCode(c, p_);
    load();
    if (walked < 0) {
      stopped_ = true;
      break;
    }
    std::memcpy(window + q, stack_ + kStackSize - walked, static_cast<size_t>(walked));
    q += static_cast<size_t>(walked);
  }
  save();
}

void TFastLZWDecoder::DecodeLinear(uint8_t* const out, const size_t count) {
  // The caller has filled the buffer with one value. Copies in whole steps
  // may scribble up to 15 bytes past the last pixel written; when decoding
  // stops early those bytes get the fill value back.
  const uint8_t fill = count > 0 ? out[count - 1] : 0;
  auto restoreTail = [&] {
    if (p_ < count) std::memset(out + p_, fill, std::min<size_t>(16, count - p_));
  };
  try {
    if (count > 0 && Step(out, 0, count)) {
      DecodeFast(out, 0, count);
      while (!stopped_ && p_ < count && Step(out, 0, count)) {
      }
    }
  } catch (...) {
    restoreTail();
    throw;
  }
  restoreTail();
  // One more request after the last pixel, unless a value is still pending.
  if (!leftover_) ExpandString(p_);
}

void TFastLZWDecoder::DecodeInterlaced(uint8_t* const out, const size_t width, const int height) {
  const size_t count = width * static_cast<size_t>(height);
  // Strings are copied from the last kKeep values (or the current row, if
  // longer); older ones are walked. Each round decodes about kRound values.
  constexpr size_t kKeep = size_t{64} << 10;
  constexpr size_t kRound = size_t{256} << 10;
  const size_t capacity = std::max(kKeep, width) + width + kSlack + kRound;
  auto window = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  size_t base = 0;  // the position window[0] holds
  size_t rowsDone = 0;
  TRowOrder rows(height, true);

  auto copyRow = [&](size_t values) {
    // A frame without columns has no buffer at all.
    if (values == 0) return;
    std::memcpy(out + static_cast<size_t>(rows.Row()) * width,
                window.get() + (rowsDone * width - base), values);
  };
  auto copyRows = [&] {
    for (; rowsDone < static_cast<size_t>(height) && (rowsDone + 1) * width <= p_; ++rowsDone) {
      copyRow(width);
      rows.Advance();
    }
  };
  auto copyAll = [&] {
    copyRows();
    if (rowsDone < static_cast<size_t>(height) && p_ > rowsDone * width)
      copyRow(p_ - rowsDone * width);
  };
  auto slide = [&] {
    copyRows();
    // Keep the values strings may be copied from, and the unfinished row.
    size_t newBase = std::min(p_ > kKeep ? p_ - kKeep : 0, rowsDone * width);
    if (newBase > base) {
      std::memmove(window.get(), window.get() + (newBase - base), p_ - newBase);
      base = newBase;
    }
  };

  try {
    if (count > 0 && Step(window.get(), base, count)) {
      while (true) {
        slide();
        if (stopped_ || p_ + kSlack > count) break;
        DecodeFast(window.get(), base, std::min(count, base + capacity));
      }
      while (!stopped_ && p_ < count && Step(window.get(), base, count)) {
      }
    }
  } catch (...) {
    copyAll();
    throw;
  }
  copyAll();
  if (!leftover_) ExpandString(p_);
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

// Sets every pixel from file-order position `written` on to `fill`.
void FillUnreached(std::span<uint8_t> pixels, size_t width, int height, bool interlaced,
                   size_t written, uint8_t fill) {
  if (written >= pixels.size() || width == 0) return;
  if (!interlaced || height <= 2) {
    std::memset(pixels.data() + written, fill, pixels.size() - written);
    return;
  }
  TRowOrder rows(height, true);
  for (size_t skipped = 0; skipped < written / width; ++skipped) rows.Advance();
  size_t from = written % width;
  for (; rows.Row() < height; rows.Advance()) {
    std::memset(pixels.data() + static_cast<size_t>(rows.Row()) * width + from, fill, width - from);
    from = 0;
  }
}

// Decodes into `pixels`; returns how many values were written in file order,
// or SIZE_MAX when the buffer was filled by the caller's rule (rows of a
// frame too large for the fast paths).
size_t Decode(platform::TStream& stream, int width, int height, bool interlaced,
              std::span<uint8_t> pixels, const WarningSink& warn, size_t* progress) {
  if (width < 0 || height < 0 ||
      pixels.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    throw std::invalid_argument("DecodeImageData: pixel buffer does not match the frame size");
  }
  uint8_t initialCodeSize = 0;
  if (stream.Read(&initialCodeSize, 1) != 1) return 0;
  if (initialCodeSize > kMaxInitialCodeSize) {
    // Not decodable with a 12-bit table: keep the fill value and step over
    // the data so that the blocks after it still read.
    if (warn) warn(platform::kInvalidCodeSize);
    SkipSubBlocks(stream);
    return 0;
  }
  TDecoderLease decoder;
  decoder->Start(stream, warn, initialCodeSize);
  // Up to two rows the interlaced order is the plain one.
  bool rowsInFileOrder = !interlaced || height <= 2;
  try {
    if (pixels.size() > std::numeric_limits<uint32_t>::max()) {
      // Positions would not fit the table (no GIF frame is this large).
      decoder->DecodeRows(pixels.data(), static_cast<size_t>(width), height, interlaced);
      decoder->SkipUnreadData();
      return SIZE_MAX;
    } else if (rowsInFileOrder) {
      decoder->DecodeLinear(pixels.data(), pixels.size());
    } else {
      decoder->DecodeInterlaced(pixels.data(), static_cast<size_t>(width), height);
    }
  } catch (...) {
    *progress = std::min(decoder->Position(), pixels.size());
    throw;
  }
  const size_t written = std::min(decoder->Position(), pixels.size());
  // Data for more pixels than the frame holds: the blocks after it are still
  // to be read.
  decoder->SkipUnreadData();
  return written;
}

}  // namespace

void DecodeImageData(platform::TStream& stream, int width, int height, bool interlaced,
                     std::span<uint8_t> pixels, const WarningSink& warn) {
  size_t progress = 0;
  Decode(stream, width, height, interlaced, pixels, warn, &progress);
}

void DecodeImageDataUnfilled(platform::TStream& stream, int width, int height, bool interlaced,
                             std::span<uint8_t> pixels, const WarningSink& warn, uint8_t fill) {
  if (pixels.size() > std::numeric_limits<uint32_t>::max()) {
    // The row-by-row path keeps the caller's fill: lay it down first.
    std::memset(pixels.data(), fill, pixels.size());
    DecodeImageData(stream, width, height, interlaced, pixels, warn);
    return;
  }
  const auto w = static_cast<size_t>(std::max(width, 0));
  size_t progress = 0;
  size_t written = 0;
  try {
    written = Decode(stream, width, height, interlaced, pixels, warn, &progress);
  } catch (const std::invalid_argument&) {
    throw;
  } catch (...) {
    FillUnreached(pixels, w, height, interlaced, progress, fill);
    throw;
  }
  FillUnreached(pixels, w, height, interlaced, written, fill);
}

}  // namespace gifengine::lzw
