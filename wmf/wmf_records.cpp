#include "wmf/wmf_records.h"

#include "picture/picture_messages.h"
#include "platform/exceptions.h"

namespace gifengine::wmf {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kHeaderWords = 9;
constexpr size_t kRecordHeaderBytes = 6;

[[noreturn]] void RaiseInvalid() {
  throw platform::EInvalidGraphic(picture::kMetafileNotValid);
}

}  // namespace

bool TRecordWalker::Next(TRecord& record) {
  if (done_ || offset_ > data_.size() || data_.size() - offset_ < kRecordHeaderBytes) {
    done_ = true;
    return false;
  }
  const uint8_t* p = &data_[offset_];
  const uint64_t words = Get32(p);
  const uint16_t function = Get16(p + 4);
  if (words < 3 || words * 2 > data_.size() - offset_) {
    done_ = true;
    return false;
  }
  record = TRecord(function, data_.subspan(offset_ + kRecordHeaderBytes,
                                           static_cast<size_t>(words * 2) - kRecordHeaderBytes));
  offset_ += static_cast<size_t>(words * 2);
  if (function == kEOF) {
    done_ = true;
    return false;
  }
  return true;
}

TMetafileHeader ParseMetafileHead(std::span<const uint8_t> data) {
  TMetafileHeader header;
  size_t offset = 0;
  if (data.size() >= 4 && Get32(data.data()) == kPlaceableKey) {
    if (data.size() < kPlaceableSize) RaiseInvalid();
    const uint8_t* p = data.data();
    header.Placeable = true;
    header.BoxLeft = static_cast<int16_t>(Get16(p + 6));
    header.BoxTop = static_cast<int16_t>(Get16(p + 8));
    header.BoxRight = static_cast<int16_t>(Get16(p + 10));
    header.BoxBottom = static_cast<int16_t>(Get16(p + 12));
    header.Inch = Get16(p + 14);
    offset = kPlaceableSize;
  }
  if (data.size() - offset < kHeaderWords * 2) RaiseInvalid();
  const uint8_t* h = &data[offset];
  const uint16_t type = Get16(h);
  const uint16_t headerWords = Get16(h + 2);
  const uint16_t version = Get16(h + 4);
  // Type 1 is a metafile in memory, 2 one on disk; both are laid out alike.
  // An enhanced metafile starts with a 32-bit record type of 1 followed by
  // a size, so its "header size" is 0 and it ends up here too.
  if ((type != 1 && type != 2) || headerWords != kHeaderWords ||
      (version != 0x0100 && version != 0x0300))
    RaiseInvalid();
  header.NumberOfObjects = Get16(h + 10);
  header.FirstRecord = offset + kHeaderWords * 2;
  return header;
}

TMetafileHeader ParseMetafileHeader(std::span<const uint8_t> data) {
  const TMetafileHeader header = ParseMetafileHead(data);
  // A file cut off before its first record is damaged; one whose later
  // records are cut off still plays up to the damage.
  TRecordWalker walker(data, header.FirstRecord);
  TRecord record;
  if (!walker.Next(record) && walker.Offset() == header.FirstRecord) RaiseInvalid();
  return header;
}

}  // namespace gifengine::wmf
