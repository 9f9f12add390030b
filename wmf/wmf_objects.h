// The graphics objects a metafile creates (pens, brushes, fonts, palettes,
// regions), their parsing from the creating records, and the object table
// that records address them through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "picture/graphic.h"
#include "wmf/wmf_dib.h"
#include "wmf/wmf_records.h"

namespace gifengine::wmf {

enum PenStyle : uint16_t {
  kPsSolid = 0,
  kPsDash = 1,
  kPsDot = 2,
  kPsDashDot = 3,
  kPsDashDotDot = 4,
  kPsNull = 5,
  kPsInsideFrame = 6,
};
inline constexpr uint16_t kPsStyleMask = 0x000F;
inline constexpr uint16_t kPsEndCapMask = 0x0F00;
inline constexpr uint16_t kPsEndCapSquare = 0x0100;
inline constexpr uint16_t kPsEndCapFlat = 0x0200;
inline constexpr uint16_t kPsJoinMask = 0xF000;
inline constexpr uint16_t kPsJoinBevel = 0x1000;
inline constexpr uint16_t kPsJoinMiter = 0x2000;

enum BrushStyle : uint16_t {
  kBsSolid = 0,
  kBsNull = 1,
  kBsHatched = 2,
  kBsPattern = 3,
  kBsDibPattern = 5,
  kBsDibPatternPt = 6,
};

enum HatchStyle : uint16_t {
  kHsHorizontal = 0,
  kHsVertical = 1,
  kHsFDiagonal = 2,
  kHsBDiagonal = 3,
  kHsCross = 4,
  kHsDiagCross = 5,
  // 6 to 11 are plain colours (see the player); others draw solid.
};

struct TPenObject {
  uint16_t Style = kPsSolid;
  int Width = 0;  // logical units; 0 draws one pixel wide
  picture::TColor Color = 0;
  uint16_t Kind() const { return Style & kPsStyleMask; }
};

struct TBrushObject {
  uint16_t Style = kBsSolid;
  picture::TColor Color = 0xFFFFFF;
  uint16_t Hatch = kHsHorizontal;
  std::shared_ptr<const TImage32> Pattern;  // kBsPattern and the DIB styles
  // Whether filling with this brush paints anything at all.
  bool Paints() const {
    return Style != kBsNull && (Style == kBsSolid || Style == kBsHatched || Pattern);
  }
};

struct TFontObject {
  int16_t Height = 0;  // < 0: character height; > 0: cell height; 0: default
  int16_t Width = 0;
  int16_t Escapement = 0;  // tenths of a degree, counter-clockwise
  int16_t Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t CharSet = 0;
  uint8_t PitchAndFamily = 0;
  std::string FaceName;
};

struct TPaletteObject {
  std::vector<picture::TColor> Entries;
};

// A region as the file gives it: rectangles in logical units, left/top
// inclusive, right/bottom exclusive.
struct TRegionObject {
  struct Rect {
    int16_t Left, Top, Right, Bottom;
  };
  std::vector<Rect> Rects;
};

using TObject = std::variant<TPenObject, TBrushObject, TFontObject, TPaletteObject, TRegionObject>;
using TObjectPtr = std::shared_ptr<const TObject>;

// Records name objects by their slot in this table. A new object takes the
// lowest free slot; deleting frees its slot. The table starts with the size
// the header announces and grows when a file creates more objects than it
// announced, up to the 16-bit index range.
class TObjectTable {
 public:
  explicit TObjectTable(size_t announced);
  void Add(TObject object);
  // The object in a slot, or null for an empty or out-of-range slot.
  TObjectPtr Get(uint16_t index) const;
  void Delete(uint16_t index);

 private:
  std::vector<TObjectPtr> slots_;
  std::set<uint16_t> free_;  // empty slots, so that finding the lowest is cheap
};

// Object records. Each returns nothing when the record is too short for the
// object it describes.
std::optional<TPenObject> ParsePen(const TRecord& record);
std::optional<TBrushObject> ParseBrush(const TRecord& record);
std::optional<TBrushObject> ParseDibPatternBrush(const TRecord& record,
                                                 std::span<const picture::TColor> palette);
// palette: the selected logical palette, which 8-bit device-dependent
// bitmaps index through the system palette.
std::optional<TBrushObject> ParsePatternBrush(const TRecord& record,
                                              std::span<const picture::TColor> palette);
std::optional<TFontObject> ParseFont(const TRecord& record);
std::optional<TPaletteObject> ParsePalette(const TRecord& record);
std::optional<TRegionObject> ParseRegion(const TRecord& record);

}  // namespace gifengine::wmf
