// Writing a frame's pixels as GIF image data: the LZW minimum code size
// byte, the codes packed least significant bit first into data sub-blocks,
// and the block terminator. Two encoders share the base class and its output
// path: true LZW (the default) and a run-length encoder whose output is
// ordinary LZW data that needs no string table to produce.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lzw/child_table.h"
#include "lzw/code_dictionary.h"
#include "lzw/encoder_choice.h"
#include "lzw/gif_writer.h"
#include "lzw/hash_table.h"
#include "lzw/lzw_decoder.h"
#include "lzw/row_order.h"
#include "lzw/string_sets.h"
#include "platform/stream.h"

namespace gifengine::lzw {

class TGIFEncoder {
 public:
  virtual ~TGIFEncoder() = default;

  // Writes the whole table-based image data. Errors are exceptions:
  // GIFException "Color not in color table" for a pixel not below
  // colorCount (the sub-block being filled is still written, the terminator
  // is not), or the target stream's own error.
  void Encode(platform::TStream& target, int bitsPerPixel, int width, int height, bool interlaced,
              std::span<const uint8_t> pixels, int colorCount);

  // Carried to the writer; the encoders raise no warning themselves.
  lzw::WarningSink WarningSink;

 protected:
  virtual void PutCode(int code) { PackCode(code); }
  virtual void EmitClear();
  virtual void EncodePixels() = 0;

  // The base PutCode: packs the code at CodeWidth.
  void PackCode(int code) {
    if (BucketBits > 0) {
      BitBucket =
          (BitBucket & ((1u << BucketBits) - 1)) | (static_cast<uint32_t>(code) << BucketBits);
    } else {
      BitBucket = static_cast<uint32_t>(code);
    }
    BucketBits += CodeWidth;
    while (BucketBits >= 8) {
      Writer->PutByte(static_cast<uint8_t>(BitBucket));
      BitBucket >>= 8;
      BucketBits -= 8;
    }
    if (code == EndCode) {
      // The last byte: its unused high bits are 0.
      while (BucketBits > 0) {
        Writer->PutByte(static_cast<uint8_t>(BitBucket));
        BitBucket >>= 8;
        BucketBits -= 8;
      }
    }
  }

  // Advances CurrentPixel to the next pixel in file order; false when there
  // is none.
  bool StepPixel() {
    if (--PixelsLeft > 0) {
      ++CurrentPixel;
      return true;
    }
    return Interlaced && NextInterlacedRow();
  }

  // The pixel at CurrentPixel, refused when it is not a colour of the table.
  int CheckedPixel() const {
    int pixel = *CurrentPixel;
    if (pixel >= PixelLimit) RaiseColorNotInTable();
    return pixel;
  }

  int ColorCount = 0;
  uint8_t MinCodeSize = 0;
  platform::TStream* Target = nullptr;
  int ImageWidth = 0;
  int ImageHeight = 0;
  bool Interlaced = false;
  std::span<const uint8_t> PixelData;
  TGIFWriter* Writer = nullptr;  // lives for the duration of Encode
  uint32_t BitBucket = 0;
  int BucketBits = 0;
  bool ClearPending = false;
  int CodeWidth = 0;
  int InitialCodeWidth = 0;
  int MaxCode = 0;
  int ClearCode = 0;
  int EndCode = 0;
  int BaseCode = 0;
  const uint8_t* CurrentPixel = nullptr;
  int64_t PixelsLeft = 0;
  TRowOrder Rows{0, true};  // file order of an interlaced frame
  // Pixels must lie below both the colour count and the clear code: a
  // larger value would read as a control code.
  int PixelLimit = 0;

  bool NextInterlacedRow();
  [[noreturn]] static void RaiseColorNotInTable();
};

// LZW with a hashed string table; a clear code is written when the table
// is full (the code after 4094 would be 4095).
class TLZWEncoder final : public TGIFEncoder {
 public:
  // Lookups normally go to a faster dictionary that holds the same entries
  // as the string table; plainStringTable makes them use the string table
  // itself. The output is the same either way (the tests compare them).
  explicit TLZWEncoder(bool plainStringTable = false) : PlainStringTable(plainStringTable) {}

  // When the table is full, go on with the strings it holds (defining no
  // more) instead of clearing at once, and clear only when its codes stop
  // paying: when a window of pixels takes clearly more codes than the best
  // window since it filled. On grain-like content a full table parses as
  // well as a new one and its codes are all 12 bits from the start, where a
  // new table spends thousands of codes relearning the same strings. The
  // codes are ordinary LZW a decoder reads (a decoder stops defining at
  // 4095 too). Used only by frames of code size 7 or more and at least
  // 65 536 pixels; others are written as without it. Those frames keep
  // their strings in a small hashed table (lzw/string_sets.h), which may
  // leave a rare string unused.
  bool KeepFullTable = false;

  // Lossy LZW, where given (the pixels' count of entries, a frame that is
  // not interlaced, and the same code sizes and sizes as KeepFullTable):
  // for each pixel another index it may be written as. Where the string
  // being built has no continuation by the pixel but has one by its
  // alternate, the alternate is taken and the string goes on. On return
  // each entry holds the index written, which is what a decoder shows.
  // The caller gives a pixel itself as its alternate where it must stay.
  std::span<uint8_t> Alternates;

 protected:
  void PutCode(int code) override;
  void EmitClear() override;
  void EncodePixels() override;

 private:
  enum class TableMode { Plain, Mirrored, DictionaryOnly };
  template <TableMode Mode>
  void EncodeWith();
  // EncodeWith<DictionaryOnly> with its state in locals and codes packed
  // 64 bits at a time; the bytes are the same.
  void EncodeDictionaryOnly();
  // The same for large frames: lookups in a TChildTable without branches, codes
  // gathered per chunk of pixels and packed apart from the lookups; the
  // bytes are those of the string table.
  void EncodeWithChildTable();
  // The same loop over a TStringSets, for KeepFullTable: its lookups stay
  // in the nearest caches. The bytes may differ from the string table's
  // where a string loses its slot (see lzw/string_sets.h).
  void EncodeWithStringSets();
  template <class Strings>
  void EncodeWithTable(Strings& table);

  bool PlainStringTable;
  // Kept from one Encode to the next with every slot back at "no code": an
  // encoder that writes many large frames fills the table once.
  std::unique_ptr<TChildTable> Children;
  std::unique_ptr<TStringSets> Sets;  // the same, for EncodeWithStringSets
  int PrefixCode = 0;
  int FreeCode = 0;
  // During EncodePixels. The string table decides which entries are taken
  // (one whose probe walk is full is refused); the dictionary answers the
  // lookups. Either may be absent where it is not needed.
  std::unique_ptr<THashTable> StringTable;
  std::unique_ptr<TCodeDictionary> Dictionary;
};

// Run-length encoding in LZW clothing. After a clear code the decoder
// defines its next codes predictably: emitting pixel p and then the codes
// BaseCode, BaseCode + 1, ... makes BaseCode + k - 2 a run of k copies of p.
// Runs are built from those codes, with no table in the encoder.
class TRLEEncoder final : public TGIFEncoder {
 public:
  // Codes that a run of `count` pixels costs when written as runs 1, 2, 3,
  // ... after clears, with at most perTable codes per clear.
  static int64_t TriangleCost(int64_t count, int64_t perTable);
  static int64_t IntSqrt(int64_t x);

 protected:
  void EmitClear() override;
  void EncodePixels() override;

 private:
  void EmitPlain(int code);
  void RaiseClearLimit() { ClearLimit = RunCodeLimit; }
  void RestoreClearLimit();
  void FlushRunAfterClear(int64_t count);
  void FlushRunClearOrRepeat(int64_t count);
  void FlushRunWithTable(int64_t count);
  void FlushRun(int64_t count);

  int RunCodeLimit = 0;
  int BumpInit = 0;
  int ClearLimitInit = 0;
  int RunPixel = -1;
  int RunTableMax = 0;
  int RunTablePixel = -1;
  int CodesSinceClear = 0;
  int ClearLimit = 0;
  int BumpAt = 0;
};

// The frame's entry point: writes the minimum code size byte, the data
// sub-blocks and the terminator. encoderChoice ecRunLength (1) selects the
// run-length encoder, any other value LZW.
void EncodeImageData(platform::TStream& stream, int bitsPerPixel, int width, int height,
                     bool interlaced, std::span<const uint8_t> pixels, int colorCount,
                     uint8_t encoderChoice, const WarningSink& warn);

}  // namespace gifengine::lzw
