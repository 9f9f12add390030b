// The wire format of a Windows metafile: the optional placeable header, the
// metafile header and the records that follow it. Everything here only
// reads: a record is a bounds-checked view into the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/byte_order.h"

namespace gifengine::wmf {

// Record function numbers. The high byte of most of them is the number of
// parameter words of the record's short form, which the bit-block records
// use to tell whether a bitmap follows.
enum RecordFunction : uint16_t {
  kEOF = 0x0000,
  kRealizePalette = 0x0035,
  kSetPalEntries = 0x0037,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetROP2 = 0x0104,
  kSetRelAbs = 0x0105,
  kSetPolyFillMode = 0x0106,
  kSetStretchBltMode = 0x0107,
  kSetTextCharExtra = 0x0108,
  kRestoreDC = 0x0127,
  kInvertRegion = 0x012A,
  kPaintRegion = 0x012B,
  kSelectClipRegion = 0x012C,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kResizePalette = 0x0139,
  kDIBCreatePatternBrush = 0x0142,
  kSetLayout = 0x0149,
  kDeleteObject = 0x01F0,
  kCreatePatternBrush = 0x01F9,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetTextJustification = 0x020A,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E,
  kOffsetWindowOrg = 0x020F,
  kOffsetViewportOrg = 0x0211,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kOffsetClipRgn = 0x0220,
  kFillRegion = 0x0228,
  kSetMapperFlags = 0x0231,
  kSelectPalette = 0x0234,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kScaleViewportExt = 0x0412,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kFloodFill = 0x0419,
  kFrameRegion = 0x0429,
  kAnimatePalette = 0x0436,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kExtFloodFill = 0x0548,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kEscape = 0x0626,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kBitBlt = 0x0922,
  kDIBBitBlt = 0x0940,
  kExtTextOut = 0x0A32,
  kStretchBlt = 0x0B23,
  kDIBStretchBlt = 0x0B41,
  kSetDIBToDev = 0x0D33,
  kStretchDIB = 0x0F43,
  kCreatePalette = 0x00F7,
  kSaveDC = 0x001E,
};

// Layout flags.
inline constexpr uint16_t kLayoutRtl = 0x0001;
inline constexpr uint16_t kLayoutBitmapOrientationPreserved = 0x0008;

// Map modes.
enum MapMode : uint16_t {
  kMMText = 1,
  kMMLoMetric = 2,
  kMMHiMetric = 3,
  kMMLoEnglish = 4,
  kMMHiEnglish = 5,
  kMMTwips = 6,
  kMMIsotropic = 7,
  kMMAnisotropic = 8,
};

using platform::Get16;
using platform::Get32;

// One record's parameters: the words after the function number. Reads past
// the end give 0, so a handler that checked Has() for what it needs cannot
// read outside the record even when it is wrong about optional parts.
class TRecord {
 public:
  TRecord() = default;
  TRecord(uint16_t function, std::span<const uint8_t> params)
      : function_(function), params_(params) {}

  uint16_t Function() const { return function_; }
  size_t Words() const { return params_.size() / 2; }
  bool Has(size_t words) const { return Words() >= words; }
  uint16_t U(size_t i) const {
    return i < Words() ? static_cast<uint16_t>(Get16(&params_[2 * i])) : 0;
  }
  int16_t S(size_t i) const { return static_cast<int16_t>(U(i)); }
  uint32_t U32(size_t i) const { return U(i) | static_cast<uint32_t>(U(i + 1)) << 16; }
  // The parameter bytes from word i on (empty past the end).
  std::span<const uint8_t> BytesFrom(size_t word) const {
    return 2 * word < params_.size() ? params_.subspan(2 * word) : std::span<const uint8_t>();
  }
  // Whether the bit-block record carries a bitmap: its short form has as
  // many parameter words as the function's high byte says.
  bool HasBitmap() const { return Words() > static_cast<size_t>(function_ >> 8); }

 private:
  uint16_t function_ = kEOF;
  std::span<const uint8_t> params_;
};

// Walks the records from a given offset. It stops at the end-of-file record,
// at the end of the data, and at a record whose size is below the minimum of
// 3 words or runs past the data: what such a record claims cannot be trusted,
// and nothing after it can be found reliably.
class TRecordWalker {
 public:
  TRecordWalker(std::span<const uint8_t> data, size_t offset) : data_(data), offset_(offset) {}
  bool Next(TRecord& record);
  size_t Offset() const { return offset_; }

 private:
  std::span<const uint8_t> data_;
  size_t offset_;
  bool done_ = false;
};

// What the headers say.
struct TMetafileHeader {
  bool Placeable = false;
  // Placeable files: the picture's bounding box in logical units and the
  // logical units per inch.
  int16_t BoxLeft = 0, BoxTop = 0, BoxRight = 0, BoxBottom = 0;
  uint16_t Inch = 0;
  uint16_t NumberOfObjects = 0;
  size_t FirstRecord = 0;  // byte offset of the first record
};

// Parses the headers; raises EInvalidGraphic "Metafile is not valid" when
// they do not describe a Windows metafile (enhanced metafiles included, which
// this player does not read) or when not a single record follows them.
TMetafileHeader ParseMetafileHeader(std::span<const uint8_t> data);

// The part of ParseMetafileHeader that needs only the file's first
// kMetafileHeadBytes bytes (or all of a shorter file): a reader checks them
// before it takes in the rest.
inline constexpr size_t kMetafileHeadBytes = 40;
TMetafileHeader ParseMetafileHead(std::span<const uint8_t> data);

}  // namespace gifengine::wmf
