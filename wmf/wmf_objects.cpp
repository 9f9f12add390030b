#include "wmf/wmf_objects.h"

#include <algorithm>

namespace gifengine::wmf {

namespace {

constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxFaceName = 32;

// A COLORREF whose high byte asks for a palette entry is taken by its
// low three bytes; there is no palette device to resolve it against.
picture::TColor ColorRef(uint32_t value) {
  return value & 0x00FFFFFF;
}

}  // namespace

TObjectTable::TObjectTable(size_t announced) : slots_(std::min(announced, kMaxObjects)) {
  for (size_t i = 0; i < slots_.size(); ++i) free_.insert(free_.end(), static_cast<uint16_t>(i));
}

void TObjectTable::Add(TObject object) {
  size_t slot = slots_.size();
  if (!free_.empty()) {
    slot = *free_.begin();
    free_.erase(free_.begin());
  } else if (slots_.size() < kMaxObjects) {
    slots_.emplace_back();
  } else {
    return;  // the table is full: the object is lost, as a failed create would be
  }
  slots_[slot] = std::make_shared<const TObject>(std::move(object));
}

TObjectPtr TObjectTable::Get(uint16_t index) const {
  return index < slots_.size() ? slots_[index] : nullptr;
}

void TObjectTable::Delete(uint16_t index) {
  if (index < slots_.size() && slots_[index]) {
    slots_[index] = nullptr;
    free_.insert(index);
  }
}

std::optional<TPenObject> ParsePen(const TRecord& record) {
  if (!record.Has(5)) return std::nullopt;
  TPenObject pen;
  pen.Style = record.U(0);
  pen.Width = std::max<int>(0, record.S(1));
  pen.Color = ColorRef(record.U32(3));
  return pen;
}

std::optional<TBrushObject> ParseBrush(const TRecord& record) {
  if (!record.Has(3)) return std::nullopt;
  TBrushObject brush;
  brush.Style = record.U(0);
  brush.Color = ColorRef(record.U32(1));
  brush.Hatch = record.U(3);
  // Pattern styles cannot be made from a colour: such a brush paints
  // nothing, as a pattern brush without its bitmap would.
  if (brush.Style != kBsSolid && brush.Style != kBsHatched) brush.Style = kBsNull;
  return brush;
}

std::optional<TBrushObject> ParseDibPatternBrush(const TRecord& record,
                                                 std::span<const picture::TColor> palette) {
  if (!record.Has(2)) return std::nullopt;
  // Writers put a device-dependent bitmap behind the plain pattern style
  // and a DIB behind the others; either is taken where it reads.
  std::optional<TDib> dib = TDib::Decode(record.BytesFrom(2), record.U(1), palette);
  if (!dib && record.U(0) == kBsPattern)
    dib = TDib::DecodeBitmap16(record.BytesFrom(2), 0x000000, 0xFFFFFF, palette);
  if (!dib) return std::nullopt;
  std::optional<TImage32> image = DibToImage(*dib);
  if (!image) return std::nullopt;
  TBrushObject brush;
  brush.Style = kBsDibPatternPt;
  // The tile's first pixel stands for the brush where one colour is needed.
  const uint32_t first = image->Pixels[0];
  brush.Color = (first >> 16 & 0xFF) | (first & 0xFF00) | (first & 0xFF) << 16;
  brush.Pattern = std::make_shared<const TImage32>(std::move(*image));
  return brush;
}

std::optional<TBrushObject> ParsePatternBrush(const TRecord& record,
                                              std::span<const picture::TColor> palette) {
  // A device-dependent bitmap's 10-byte header, a 4-byte bits pointer and
  // 18 reserved bytes, then the rows.
  constexpr size_t kHeader = 10, kRows = 32;
  if (!record.Has(kRows / 2)) return std::nullopt;
  const std::span<const uint8_t> bytes = record.BytesFrom(0);
  std::vector<uint8_t> bitmap(bytes.begin(), bytes.begin() + kHeader);
  bitmap.insert(bitmap.end(), bytes.begin() + kRows, bytes.end());
  const std::optional<TDib> dib = TDib::DecodeBitmap16(bitmap, 0x000000, 0xFFFFFF, palette);
  if (!dib) return std::nullopt;
  std::optional<TImage32> image = DibToImage(*dib);
  if (!image) return std::nullopt;
  TBrushObject brush;
  brush.Style = kBsPattern;
  const uint32_t first = image->Pixels[0];
  brush.Color = (first >> 16 & 0xFF) | (first & 0xFF00) | (first & 0xFF) << 16;
  brush.Pattern = std::make_shared<const TImage32>(std::move(*image));
  return brush;
}

std::optional<TFontObject> ParseFont(const TRecord& record) {
  if (!record.Has(9)) return std::nullopt;
  TFontObject font;
  font.Height = record.S(0);
  font.Width = record.S(1);
  font.Escapement = record.S(2);
  font.Weight = record.S(4);
  const std::span<const uint8_t> bytes = record.BytesFrom(5);
  font.Italic = bytes[0] != 0;
  font.Underline = bytes[1] != 0;
  font.StrikeOut = bytes[2] != 0;
  font.CharSet = bytes[3];
  font.PitchAndFamily = bytes[7];
  const std::span<const uint8_t> name = bytes.subspan(8);
  for (size_t i = 0; i < name.size() && i < kMaxFaceName && name[i] != 0; ++i)
    font.FaceName.push_back(static_cast<char>(name[i]));
  return font;
}

std::optional<TPaletteObject> ParsePalette(const TRecord& record) {
  if (!record.Has(2)) return std::nullopt;
  const size_t count = std::min<size_t>(record.U(1), (record.Words() - 2) / 2);
  TPaletteObject palette;
  const std::span<const uint8_t> entries = record.BytesFrom(2);
  palette.Entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &entries[4 * i];
    palette.Entries.push_back(e[0] | e[1] << 8 | e[2] << 16);
  }
  return palette;
}

std::optional<TRegionObject> ParseRegion(const TRecord& record) {
  // nextInChain, objectType, objectCount (2 words), regionSize, scanCount,
  // maxScan, bounding box (4 words), then the scans: count, top, bottom,
  // count x values (left/right pairs), count again.
  TRegionObject region;
  if (record.Words() == 4) {
    // Some writers store a rectangular region as just its rectangle, in
    // the reversed order of the other rectangle records.
    const int16_t left = record.S(3), top = record.S(2), right = record.S(1), bottom = record.S(0);
    if (left < right && top < bottom) region.Rects.push_back({left, top, right, bottom});
    return region;
  }
  if (!record.Has(11)) return std::nullopt;
  const size_t scans = record.U(5);
  size_t word = 11;
  for (size_t s = 0; s < scans; ++s) {
    if (!record.Has(word + 3)) break;
    const size_t count = record.U(word);
    const int16_t top = record.S(word + 1), bottom = record.S(word + 2);
    if (count % 2 != 0 || !record.Has(word + 3 + count + 1)) break;
    for (size_t i = 0; i < count; i += 2) {
      const int16_t left = record.S(word + 3 + i), right = record.S(word + 4 + i);
      if (left < right && top < bottom) region.Rects.push_back({left, top, right, bottom});
    }
    word += 3 + count + 1;
  }
  // A region without scans is its bounding box.
  if (scans == 0) {
    const int16_t left = record.S(7), top = record.S(8), right = record.S(9), bottom = record.S(10);
    if (left < right && top < bottom) region.Rects.push_back({left, top, right, bottom});
  }
  return region;
}

}  // namespace gifengine::wmf
