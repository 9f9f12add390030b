#include "lzw/lzw_encoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "lzw/child_table.h"
#include "platform/gif_error.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::lzw {

namespace {
// Codes are at most 12 bits wide; a code size above 11 leaves no room for
// the table.
constexpr int kMaxMinCodeSize = 11;
constexpr int kLastCode = 4095;
// Frames from this size up (at code sizes from 7 up) are encoded with a
// child table; smaller ones with the dictionary.
constexpr int64_t kChildTableMinPixels = 65536;

// The fast loops' packer: codes gather in a 64-bit word and leave it four
// bytes at a time through a staging block, so the writer is called once
// per ~250 bytes. It keeps the code width as a decoder will read it.
class TStagedPacker {
 public:
  TStagedPacker(TGIFWriter& writer, uint32_t bucket, int bucketBits, int width, int maxCode,
                int initialWidth)
      : writer_(writer),
        bits_(bucketBits > 0 ? bucket & ((1u << bucketBits) - 1) : 0),
        bitCount_(bucketBits),
        width_(width),
        maxCode_(maxCode),
        initialWidth_(initialWidth) {}

  // Packs a code. The width grows right after the first code packed while
  // the next free code exceeds the current maximum, which is where a
  // decoder widens its codes.
  void PackCode(uint32_t code, int nextFreeCode) {
    Pack(code, width_);
    if (nextFreeCode > maxCode_) {
      ++width_;
      // At 12 bits no free code exceeds the maximum any more.
      maxCode_ = width_ == 12 ? 4096 : (1 << width_) - 1;
    }
  }

  // Packs a clear code at the current width; the width then starts over.
  void PackClear(uint32_t clearCode) {
    Pack(clearCode, width_);
    width_ = initialWidth_;
    maxCode_ = (1 << width_) - 1;
  }

  // Hands every whole byte to the writer and leaves the rest (under 8 bits)
  // in the bucket, as the byte-at-a-time packer would have, with the width.
  void Settle(uint32_t& bucket, int& bucketBits, int& width, int& maxCode) {
    while (bitCount_ >= 8) {
      stage_[staged_++] = static_cast<uint8_t>(bits_);
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    Flush();
    bucket = static_cast<uint32_t>(bits_);
    bucketBits = bitCount_;
    width = width_;
    maxCode = maxCode_;
  }

 private:
  static constexpr size_t kFlushAt = 248;

  void Pack(uint32_t code, int width) {
    bits_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += width;
    if (bitCount_ >= 32) {
      const auto word = static_cast<uint32_t>(bits_);
      for (size_t i = 0; i < 4; ++i) stage_[staged_ + i] = static_cast<uint8_t>(word >> (8 * i));
      staged_ += 4;
      bits_ >>= 32;
      bitCount_ -= 32;
      if (staged_ >= kFlushAt) Flush();
    }
  }

  void Flush() {
    writer_.WriteData(stage_.data(), staged_);
    staged_ = 0;
  }

  TGIFWriter& writer_;
  uint64_t bits_;
  int bitCount_;
  int width_;
  int maxCode_;
  const int initialWidth_;
  size_t staged_ = 0;
  std::array<uint8_t, kFlushAt + 8> stage_;
};

}  // namespace

// --- TGIFEncoder -------------------------------------------------------------

void TGIFEncoder::Encode(platform::TStream& target, int bitsPerPixel, int width, int height,
                         bool interlaced, std::span<const uint8_t> pixels, int colorCount) {
  if (bitsPerPixel < 0 || bitsPerPixel > kMaxMinCodeSize) {
    throw std::invalid_argument("Encode: bits per pixel out of range");
  }
  bool hasPixels = !pixels.empty() && width > 0 && height > 0;
  if (hasPixels && pixels.size() < static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    throw std::invalid_argument("Encode: pixel buffer smaller than the frame");
  }
  Target = &target;
  ImageWidth = width;
  ImageHeight = height;
  Interlaced = interlaced;
  PixelData = pixels;
  ColorCount = colorCount;
  MinCodeSize = static_cast<uint8_t>(bitsPerPixel <= 1 ? 2 : bitsPerPixel);
  platform::WriteByte(target, MinCodeSize);

  InitialCodeWidth = CodeWidth = MinCodeSize + 1;
  MaxCode = (1 << CodeWidth) - 1;
  ClearCode = 1 << MinCodeSize;
  EndCode = ClearCode + 1;
  BaseCode = ClearCode + 2;
  BitBucket = 0;
  BucketBits = 0;
  ClearPending = false;
  PixelLimit = std::min(ColorCount, ClearCode);
  PixelsLeft = interlaced ? width : static_cast<int64_t>(width) * height;
  Rows = TRowOrder(ImageHeight, true);
  CurrentPixel = pixels.data();

  {
    // On an error the writer's destructor still writes the sub-block being
    // filled; the terminator is then left out.
    TGIFWriter writer(target, WarningSink);
    Writer = &writer;
    try {
      if (hasPixels) EncodePixels();
      PutCode(EndCode);
    } catch (...) {
      Writer = nullptr;
      throw;
    }
    writer.Close();
    Writer = nullptr;
  }
  platform::WriteByte(target, 0);
}

void TGIFEncoder::EmitClear() {
  ClearPending = true;
  PutCode(ClearCode);
}

bool TGIFEncoder::NextInterlacedRow() {
  PixelsLeft = ImageWidth;
  if (!Rows.Advance()) return false;
  CurrentPixel =
      PixelData.data() + static_cast<size_t>(Rows.Row()) * static_cast<size_t>(ImageWidth);
  return true;
}

void TGIFEncoder::RaiseColorNotInTable() {
  platform::RaiseGIFError(platform::kColorNotInTable);
}

// --- TLZWEncoder -------------------------------------------------------------

void TLZWEncoder::PutCode(int code) {
  PackCode(code);
  // The width grows right after the first code packed while FreeCode
  // exceeds the current maximum, which is where a decoder widens its codes.
  if (FreeCode > MaxCode || ClearPending) {
    if (ClearPending) {
      CodeWidth = InitialCodeWidth;
      MaxCode = (1 << CodeWidth) - 1;
      ClearPending = false;
    } else {
      ++CodeWidth;
      // At 12 bits no FreeCode exceeds the maximum any more.
      MaxCode = CodeWidth == 12 ? 4096 : (1 << CodeWidth) - 1;
    }
  }
}

void TLZWEncoder::EmitClear() {
  ClearPending = true;
  PutCode(ClearCode);  // at the current width; the width then returns to the initial one
  if (StringTable) StringTable->EmptyTable();
  if (Dictionary) Dictionary->Clear();
  FreeCode = BaseCode;
}

void TLZWEncoder::EncodePixels() {
  const size_t pixels = static_cast<size_t>(ImageWidth) * static_cast<size_t>(ImageHeight);
  const bool childTable =
      !PlainStringTable && MinCodeSize >= 7 && static_cast<int64_t>(pixels) >= kChildTableMinPixels;
  if (!Alternates.empty()) {
    if (Alternates.size() < pixels)
      throw std::invalid_argument("Encode: alternates fewer than the pixels");
    // Every path but the lossy one writes the pixels as they are.
    if (!childTable || Interlaced) std::copy_n(PixelData.begin(), pixels, Alternates.begin());
  }
  try {
    if (PlainStringTable) {
      StringTable = std::make_unique<THashTable>();
      EncodeWith<TableMode::Plain>();
    } else if (MinCodeSize >= 7) {
      // The string table refuses an entry only when every slot of the key's
      // probe walk is taken. A walk covers 4004 slots (or 4005 from slot 0),
      // and from code size 7 up a table holds at most 4095 - 130 = 3965
      // codes before a clear: nothing is ever refused, so the dictionary,
      // or the child table, alone gives the same answers. Filling the child
      // table costs about what encoding 10 000 photo pixels does, and more
      // than a whole small frame of smooth content.
      if (childTable && KeepFullTable) {
        EncodeWithStringSets();
      } else if (childTable) {
        EncodeWithChildTable();
      } else {
        Dictionary = std::make_unique<TCodeDictionary>();
        EncodeDictionaryOnly();
      }
    } else {
      StringTable = std::make_unique<THashTable>();
      Dictionary = std::make_unique<TCodeDictionary>();
      EncodeWith<TableMode::Mirrored>();
    }
  } catch (...) {
    StringTable.reset();
    Dictionary.reset();
    throw;
  }
  StringTable.reset();
  Dictionary.reset();
}

template <TLZWEncoder::TableMode Mode>
void TLZWEncoder::EncodeWith() {
  THashTable* const table = StringTable.get();
  TCodeDictionary* const dictionary = Dictionary.get();
  EmitClear();
  int prefix = CheckedPixel();
  while (StepPixel()) {
    const int pixel = CheckedPixel();
    const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | static_cast<uint32_t>(pixel);
    const int found = Mode == TableMode::Plain ? table->FindEntry(key) : dictionary->Find(key);
    if (found >= 0) {
      prefix = found;
      continue;
    }
    PrefixCode = prefix;
    PutCode(prefix);
    prefix = pixel;
    // 4095 is never defined: when it would be next, the table starts over.
    // So it does when the string table refuses the entry.
    bool added = false;
    if (FreeCode < kLastCode) {
      if constexpr (Mode == TableMode::DictionaryOnly) {
        dictionary->Add(key, FreeCode);
        added = true;
      } else {
        added = table->AddEntry(key, FreeCode);
        if (Mode == TableMode::Mirrored && added) dictionary->Add(key, FreeCode);
      }
    }
    if (added) {
      ++FreeCode;
    } else {
      EmitClear();
    }
  }
  PrefixCode = prefix;
  PutCode(prefix);
}

void TLZWEncoder::EncodeDictionaryOnly() {
  TCodeDictionary& dictionary = *Dictionary;
  EmitClear();
  TStagedPacker packer(*Writer, BitBucket, BucketBits, CodeWidth, MaxCode, InitialCodeWidth);
  int freeCode = FreeCode;
  const int limit = PixelLimit;
  const int clearCode = ClearCode;
  const int baseCode = BaseCode;
  // Per code, its child met last (code << 8 | pixel), 0 when none: an
  // entry of the dictionary, so it gives the dictionary's answer.
  std::array<uint32_t, 4096> lastChild{};

  auto settle = [&] {
    packer.Settle(BitBucket, BucketBits, CodeWidth, MaxCode);
    FreeCode = freeCode;
  };
  auto emit = [&](int code) { packer.PackCode(static_cast<uint32_t>(code), freeCode); };

  // Rows in file order: the whole frame at once, or row by row when
  // interlaced.
  const uint8_t* row = CurrentPixel;
  const uint8_t* rowEnd = row + PixelsLeft;
  int prefix = *row;
  try {
    if (prefix >= limit) RaiseColorNotInTable();
    ++row;
    while (true) {
      for (const uint8_t* p = row; p < rowEnd; ++p) {
        const int pixel = *p;
        if (pixel >= limit) [[unlikely]]
          RaiseColorNotInTable();
        // Most often a string goes on as it did the last time: the last
        // child seen answers without a hash lookup.
        const uint32_t last = lastChild[static_cast<size_t>(prefix)];
        if ((last & 0xFF) == static_cast<uint32_t>(pixel) && last > 0xFF) {
          prefix = static_cast<int>(last >> 8);
          continue;
        }
        const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | static_cast<uint32_t>(pixel);
        const int found = dictionary.Find(key);
        if (found >= 0) {
          lastChild[static_cast<size_t>(prefix)] =
              (static_cast<uint32_t>(found) << 8) | static_cast<uint32_t>(pixel);
          prefix = found;
          continue;
        }
        emit(prefix);
        // 4095 is never defined: when it would be next, the table starts over.
        if (freeCode < kLastCode) {
          dictionary.Add(key, freeCode);
          lastChild[static_cast<size_t>(prefix)] =
              (static_cast<uint32_t>(freeCode) << 8) | static_cast<uint32_t>(pixel);
          ++freeCode;
        } else {
          packer.PackClear(static_cast<uint32_t>(clearCode));
          dictionary.Clear();
          lastChild.fill(0);
          freeCode = baseCode;
        }
        prefix = pixel;
      }
      PixelsLeft = 1;  // the row is used up
      if (!(Interlaced && NextInterlacedRow())) break;
      row = CurrentPixel;
      rowEnd = row + PixelsLeft;
    }
    emit(prefix);
    PrefixCode = prefix;
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

template <class Strings>
void TLZWEncoder::EncodeWithTable(Strings& table) {
  EmitClear();
  constexpr uint32_t kTile = Strings::kTile;
  // The keys defined since the last clear, by code - BaseCode: a clear
  // forgets just these.
  std::array<uint32_t, 4096> defined;

  constexpr size_t kChunk = 2048;
  // A chunk's codes: at most a code and a clear per pixel.
  std::array<uint16_t, 2 * kChunk> codes;

  TStagedPacker packer(*Writer, BitBucket, BucketBits, CodeWidth, MaxCode, InitialCodeWidth);
  int packFree = FreeCode;
  uint32_t freeCode = static_cast<uint32_t>(FreeCode);
  const int limit = PixelLimit;
  const uint32_t clearCode = static_cast<uint32_t>(ClearCode);
  const uint32_t baseCode = static_cast<uint32_t>(BaseCode);

  // Packs the chunk's codes, counting the free codes as they were when
  // each was chosen.
  auto packCodes = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t code = codes[i];
      if (code == clearCode) {
        packer.PackClear(code);
        packFree = BaseCode;
      } else {
        // A kept full table defines no more codes: the width stays at 12.
        packer.PackCode(code, std::min(packFree++, kLastCode + 1));
      }
    }
  };
  auto settle = [&] {
    packer.Settle(BitBucket, BucketBits, CodeWidth, MaxCode);
    FreeCode = static_cast<int>(freeCode);
  };
  // The keys defined since the last clear go back to "no code", for the
  // next frame.
  auto forgetDefined = [&] { table.Forget(std::span(defined).first(freeCode - baseCode)); };

  // With KeepFullTable: codes and pixels of the current window since the
  // table filled, and the fewest codes a whole window took.
  constexpr uint32_t kWindow = 4096;
  uint32_t windowCodes = 0, windowPixels = 0, bestCodes = UINT32_MAX;
  bool stale = !KeepFullTable;

  const uint8_t* row = CurrentPixel;
  const uint8_t* rowEnd = row + PixelsLeft;
  const uint8_t* const first = row;
  const bool lossy = !Alternates.empty() && !Interlaced;
  uint8_t* const alternates = Alternates.data();
  if (lossy) alternates[0] = *row;  // a string's first pixel stays
  uint32_t prefix = *row;           // shifted left by kTile below
  try {
    if (static_cast<int>(prefix) >= limit) RaiseColorNotInTable();
    prefix <<= kTile;
    ++row;
    const uint32_t lastShifted = static_cast<uint32_t>(kLastCode) << kTile;
    const uint32_t baseShifted = baseCode << kTile;
    uint32_t freeShifted = freeCode << kTile;
    while (true) {
      while (row < rowEnd) {
        const uint8_t* const end =
            row + std::min<size_t>(kChunk, static_cast<size_t>(rowEnd - row));
        // A foreign colour ends the chunk before it; the codes before it
        // still go out.
        const uint8_t* stop = end;
        if (limit < 256) {
          int top = 0;
          for (const uint8_t* p = row; p < end; ++p) top = std::max<int>(top, *p);
          if (top >= limit) {
            stop = row;
            while (*stop < limit) ++stop;
          }
        }
        size_t n = 0;
        for (const uint8_t* p = row; p < stop; ++p) {
          const uint32_t pixel = *p;
          uint32_t next = table.Find(prefix, pixel);
          uint32_t miss = next < baseShifted;
          if (lossy) {
            // Where the string ends, the alternate may continue it. Without
            // branches: whether it does is as unpredictable as the grain,
            // and with the palette in luma order its slot is mostly in the
            // cache line just read.
            uint8_t& alternate = alternates[static_cast<size_t>(p - first)];
            // One past the table's colours is no choice (nor a slot of it).
            const uint8_t candidate = alternate < limit ? alternate : *p;
            const uint32_t found = table.Find(prefix, candidate);
            const bool take = miss && found >= baseShifted;
            next = take ? found : next;
            miss = take ? 0 : miss;
            alternate = take ? candidate : *p;
          }
          if (freeShifted == lastShifted) [[unlikely]] {
            // 4095 is never defined: the first string not in the full
            // table starts it over, or, kept, is written with its codes.
            codes[n] = static_cast<uint16_t>(prefix >> kTile);
            n += miss;
            windowCodes += miss;
            if (stale && miss) {
              codes[n++] = static_cast<uint16_t>(clearCode);
              table.Forget(std::span(defined).first((freeShifted - baseShifted) >> kTile));
              freeShifted = baseShifted;
              stale = !KeepFullTable;
              windowCodes = windowPixels = 0;
              bestCodes = UINT32_MAX;
            }
            if (++windowPixels == kWindow) {
              bestCodes = std::min(bestCodes, windowCodes);
              // 10 % over the best window: more than a window's chance
              // spread on grain, so the content has moved on.
              stale = windowCodes * 10 > bestCodes * 11;
              windowCodes = windowPixels = 0;
            }
            prefix = next;
            continue;
          }
          // Without branches: a miss writes the prefix's code and defines
          // the key; a hit writes its code past the end and stores into the
          // scratch slot.
          codes[n] = static_cast<uint16_t>(prefix >> kTile);
          n += miss;
          defined[(freeShifted - baseShifted) >> kTile] = table.Key(prefix, pixel);
          table.Store(miss, prefix, pixel, freeShifted);
          freeShifted += miss << kTile;
          prefix = next;
        }
        freeCode = freeShifted >> kTile;
        packCodes(n);
        if (stop != end) RaiseColorNotInTable();
        row = end;
      }
      PixelsLeft = 1;  // the row is used up
      if (!(Interlaced && NextInterlacedRow())) break;
      row = CurrentPixel;
      rowEnd = row + PixelsLeft;
    }
    prefix >>= kTile;
    codes[0] = static_cast<uint16_t>(prefix);
    packCodes(1);
    PrefixCode = static_cast<int>(prefix);
  } catch (...) {
    settle();
    Children.reset();  // its slots may be half updated
    Sets.reset();
    throw;
  }
  settle();
  forgetDefined();
}

void TLZWEncoder::EncodeWithChildTable() {
  // Pixels are bytes: code sizes above 8 have no more pixels to key.
  const int pixelBits = std::min<int>(MinCodeSize, 8);
  if (!Children || Children->PixelBits() != pixelBits)
    Children = std::make_unique<TChildTable>(pixelBits);
  TChildSlots slots(*Children);
  EncodeWithTable(slots);
}

void TLZWEncoder::EncodeWithStringSets() {
  if (!Sets) Sets = std::make_unique<TStringSets>();
  EncodeWithTable(*Sets);
}

// --- TRLEEncoder -------------------------------------------------------------

int64_t TRLEEncoder::IntSqrt(int64_t x) {
  if (x < 2) return x;
  int d = 0;
  for (int64_t y = x; y > 0; y /= 4) ++d;
  int64_t r = int64_t{1} << d;  // above the root
  // Newton's steps downward; the last step may bounce between r and r + 1.
  for (int guard = 0; guard < 128; ++guard) {
    int64_t a = (x / r + r) / 2;
    if (a == r || a == r + 1) break;
    r = a;
  }
  return r;
}

int64_t TRLEEncoder::TriangleCost(int64_t count, int64_t perTable) {
  int64_t perTableRun = perTable * (perTable + 1) / 2;
  int64_t cost = 0;
  if (perTableRun > 0 && count >= perTableRun) {
    // Whole tables of runs 1, 2, ..., perTable.
    cost += count / perTableRun * perTable;
    count %= perTableRun;
  }
  if (count > 0) {
    // The smallest n with 1 + 2 + ... + n >= count.
    int64_t n = IntSqrt(count);
    while (n > 0 && n * (n + 1) >= 2 * count) --n;
    while (n * (n + 1) < 2 * count) ++n;
    cost += n;
  }
  return cost;
}

void TRLEEncoder::EmitPlain(int code) {
  ClearPending = false;
  PutCode(code);
  ++CodesSinceClear;
  // Follow the decoder, which widens its codes when its next free code
  // reaches the next power of two.
  if (CodesSinceClear >= BumpAt) {
    ++CodeWidth;
    BumpAt += 1 << (CodeWidth - 1);
  }
  if (CodesSinceClear >= ClearLimit) EmitClear();
}

void TRLEEncoder::EmitClear() {
  BumpAt = BumpInit;
  ClearLimit = ClearLimitInit;
  CodesSinceClear = 0;
  RunTableMax = 0;
  ClearPending = true;
  PackCode(ClearCode);
  CodeWidth = InitialCodeWidth;
}

void TRLEEncoder::RestoreClearLimit() {
  ClearLimit = ClearLimitInit;
  if (CodesSinceClear >= ClearLimit) EmitClear();
}

void TRLEEncoder::FlushRunAfterClear(int64_t count) {
  RaiseClearLimit();
  RunTablePixel = RunPixel;
  int64_t n = 1;
  while (count > 0) {
    if (n == 1) {
      RunTableMax = 1;
      EmitPlain(RunPixel);
      count -= 1;
    } else if (n <= count) {
      RunTableMax = static_cast<int>(n);
      EmitPlain(BaseCode + static_cast<int>(n) - 2);
      count -= n;
    } else {
      // The rest is shorter than the next run: its code also makes the
      // decoder define the run one longer than the longest so far.
      ++RunTableMax;
      EmitPlain(count == 1 ? RunPixel : BaseCode + static_cast<int>(count) - 2);
      break;
    }
    n = CodesSinceClear == 0 ? 1 : n + 1;  // a forced clear starts the runs over
  }
  RestoreClearLimit();
}

void TRLEEncoder::FlushRunClearOrRepeat(int64_t count) {
  if (1 + TriangleCost(count, RunCodeLimit) < count) {
    EmitClear();
    FlushRunAfterClear(count);
  } else {
    for (int64_t i = 0; i < count; ++i) EmitPlain(RunPixel);
  }
}

void TRLEEncoder::FlushRunWithTable(int64_t count) {
  int64_t repeats = count / RunTableMax;
  int64_t rest = count % RunTableMax;
  int64_t restCodes = rest > 0 ? 1 : 0;
  if (CodesSinceClear + repeats + restCodes > RunCodeLimit) {
    repeats = RunCodeLimit - CodesSinceClear;
    rest = count - repeats * RunTableMax;
    restCodes = 1 + TriangleCost(rest, RunCodeLimit);
  }
  if (1 + TriangleCost(count, RunCodeLimit) < repeats + restCodes) {
    EmitClear();
    FlushRunAfterClear(count);
    return;
  }
  RaiseClearLimit();
  const int longestRun = BaseCode + RunTableMax - 2;
  for (int64_t i = 0; i < repeats; ++i) EmitPlain(longestRun);
  if (rest > 0) {
    if (ClearPending) {
      FlushRunAfterClear(rest);
    } else if (rest == 1) {
      EmitPlain(RunPixel);
    } else {
      EmitPlain(BaseCode + static_cast<int>(rest) - 2);
    }
  }
  RestoreClearLimit();
}

void TRLEEncoder::FlushRun(int64_t count) {
  if (count == 1) {
    EmitPlain(RunPixel);
  } else if (ClearPending) {
    FlushRunAfterClear(count);
  } else if (RunTableMax < 2 || RunTablePixel != RunPixel) {
    FlushRunClearOrRepeat(count);
  } else {
    FlushRunWithTable(count);
  }
}

void TRLEEncoder::EncodePixels() {
  BumpInit = ClearCode - 1;
  ClearLimitInit = MinCodeSize <= 3 ? 9 : ClearCode - 2;
  RunCodeLimit = kLastCode - BaseCode;
  EmitClear();
  RunPixel = -1;
  RunTablePixel = -1;
  int64_t count = 0;
  do {
    int pixel = CheckedPixel();
    if (count > 0 && pixel != RunPixel) {
      FlushRun(count);
      count = 0;
    }
    if (pixel == RunPixel) {
      ++count;
    } else {
      RunPixel = pixel;
      count = 1;
    }
  } while (StepPixel());
  FlushRun(count);
}

// --- Entry point ---------------------------------------------------------------

void EncodeImageData(platform::TStream& stream, int bitsPerPixel, int width, int height,
                     bool interlaced, std::span<const uint8_t> pixels, int colorCount,
                     uint8_t encoderChoice, const WarningSink& warn) {
  std::unique_ptr<TGIFEncoder> encoder;
  if (encoderChoice == ecRunLength) {
    encoder = std::make_unique<TRLEEncoder>();
  } else {
    encoder = std::make_unique<TLZWEncoder>();
  }
  encoder->WarningSink = warn;
  encoder->Encode(stream, bitsPerPixel, width, height, interlaced, pixels, colorCount);
}

}  // namespace gifengine::lzw
