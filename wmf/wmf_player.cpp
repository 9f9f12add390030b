/*
 * Plays the records of a metafile onto one tile of a painter and works out how large the picture
 * is before it is played. Playback walks the records in file order and hands each to one switch,
 * which either changes the drawing state, adds or deletes an object, or draws through the painter.
 * Shapes, text and bitmaps read the state as it stands at their own record, so the order of
 * records decides the result. Logical coordinates pass through a cached transform that has to be
 * recomputed after a change of window, viewport, map mode, layout or restored state. Measuring is
 * a separate walk that draws nothing and supplies the starting window for playback.
 */
#include "wmf/wmf_player.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <optional>
#include <variant>

#include "wmf/wmf_dib.h"
#include "wmf/wmf_objects.h"
#include "wmf/wmf_text.h"

namespace gifengine::wmf {

namespace {

// Device coordinates are kept to this range: far beyond any picture's
// pixels, and small enough that stretch arithmetic stays in 64 bits.
constexpr double kDeviceLimit = 2147483647.0;
// What walking over one record costs, in the painter's units of work.
constexpr int64_t kRecordCost = 16;
// Clip rectangles that stand for "everything".
constexpr int kRegionLimit = 1 << 29;
// Region records with more rectangles than this are cut short.
constexpr size_t kMaxRegionSourceRects = 16384;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Option bits in the fourth word of an extended text record. Either of the first two means that
// four words of rectangle stand between the options and the string.
constexpr uint16_t kEtoOpaque = 0x0002;
constexpr uint16_t kEtoClipped = 0x0004;
constexpr uint16_t kEtoGlyphIndex = 0x0010;
constexpr uint16_t kEtoRtlReading = 0x0080;
constexpr uint16_t kEtoPdy = 0x2000;

// Hatch styles past the six patterns: plain colours, taken from the brush,
// the text colour or the background colour (dithered ones are solid on a
// true-colour device).
constexpr uint16_t kHsSolidTextColor = 8;
constexpr uint16_t kHsDitheredBkColor = 11;

// MeasurePicture stops looking for a window at the first of these records. A move of the current
// position is not among them, since it paints nothing, so a window set after it still counts.
bool IsDrawingRecord(uint16_t function) {
  switch (function) {
    case kLineTo:
    case kPolyline:
    case kPolygon:
    case kPolyPolygon:
    case kRectangle:
    case kRoundRect:
    case kEllipse:
    case kArc:
    case kPie:
    case kChord:
    case kTextOut:
    case kExtTextOut:
    case kSetPixel:
    case kPatBlt:
    case kBitBlt:
    case kStretchBlt:
    case kDIBBitBlt:
    case kDIBStretchBlt:
    case kStretchDIB:
    case kSetDIBToDev:
    case kFloodFill:
    case kExtFloodFill:
    case kFillRegion:
    case kFrameRegion:
    case kPaintRegion:
    case kInvertRegion:
      return true;
    default:
      return false;
  }
}

// Clamping comes before rounding because the result of llround is unspecified for values that do
// not fit. NaN would pass through the clamp, so it is turned into 0 first.
int64_t DeviceRound(double v) {
  if (!(v == v)) return 0;  // NaN
  return static_cast<int64_t>(std::llround(std::clamp(v, -kDeviceLimit, kDeviceLimit)));
}

// Cairo regions hold int rectangles. With both edges inside plus or minus 2^29, a width taken as
// their difference is at most 2^30 and still fits an int.
int ClampToRegion(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, -kRegionLimit, kRegionLimit));
}

// Stands in for a brush record that cannot be parsed, so that the object still takes its place in
// the table and fills with it paint nothing.
TBrushObject NullBrush() {
  TBrushObject brush;
  brush.Style = kBsNull;
  return brush;
}

// Sides are 64 bits wide because two device coordinates can lie almost 2^32 apart, which an int
// could not hold as a width.
struct TBox {
  int64_t Left, Top, Right, Bottom;  // Left <= Right, Top <= Bottom
};

// One pass over a file for one tile. The bytes, the header and the painter are borrowed, not
// owned, so they must outlive the player; the object table, the drawing state and the stack of
// saved states belong to it and start afresh with each instance.
class TPlayer {
 public:
  TPlayer(std::span<const uint8_t> data, const TMetafileHeader& header, const TPictureFrame& frame,
          TPainter& painter)
      : data_(data),
        header_(header),
        mapper_(frame),
        painter_(painter),
        objects_(header.NumberOfObjects) {
    // The frame's window is just the starting value: window records in the file replace it as they
    // are met.
    dc_.WindowOrg = frame.WindowOrg;
    dc_.WindowExt = frame.WindowExt;
    UpdateTransform();
    // The painter may still carry a clip from an earlier playback, while a new drawing state
    // starts without one.
    painter_.SetClip(nullptr);
  }

  // Playback ends quietly at the end of the records or when the budget is spent, and what has been
  // painted stays. With 16 units left one more record is played; the next finds 0, cannot pay, and
  // Afford marks the budget as used up. A drawing call that overspends stops the loop before
  // another record is read.
  void Play() {
    TRecordWalker walker(data_, header_.FirstRecord);
    TRecord record;
    // Each record costs a little even where it paints nothing, so a file
    // of many records cannot make every tile of a picture slow.
    while (!painter_.Exhausted() && walker.Next(record) && painter_.Afford(kRecordCost))
      Dispatch(record);
  }

 private:
  // --- coordinates -------------------------------------------------------
  void UpdateTransform() {
    // DevX, DevY and the scales read the cached transform, so this must run after any change to
    // what it is made from. The mirroring below works on a freshly computed transform, so calling
    // this twice does not flip the picture back.
    t_ = mapper_.Compute(dc_);
    if (dc_.RightToLeft) {
      // x runs from the right edge of the frame to its left edge.
      const TPictureFrame& frame = mapper_.Frame();
      t_.Sx = -t_.Sx;
      // Reflects x about the middle of the frame. With Left 0, Width 100, Sx 2 and Tx 0, logical
      // 10 lands on 20 unmirrored; mirrored, Sx is -2 and Tx is 100, and it lands on 80, as far
      // from the right edge as it was from the left.
      t_.Tx = 2 * frame.Left + frame.Width - t_.Tx;
    }
  }
  // Takes a double so that callers can pass a sum such as position plus width, formed in 64 bits,
  // without wrapping.
  int64_t DevX(double x) const { return DeviceRound(x * t_.Sx + t_.Tx); }
  int64_t DevY(double y) const { return DeviceRound(y * t_.Sy + t_.Ty); }
  // Scales without sign, for sizes such as pen widths and text spacing, where a flipped axis must
  // not give a negative length.
  double ScaleX() const { return std::abs(t_.Sx); }
  double ScaleY() const { return std::abs(t_.Sy); }
  // A logical rectangle in device pixels, sides sorted.
  TBox DevBox(int left, int top, int right, int bottom) const {
    // Sorting happens after mapping because a negative scale swaps the sides: 3 and 10 at scale -2
    // become -6 and -20, and the box runs from -20 to -6. Sides are rounded one by one, so two
    // boxes that share a logical edge also meet on the device without a gap.
    const int64_t x0 = DevX(left), x1 = DevX(right), y0 = DevY(top), y1 = DevY(bottom);
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  }

  // --- drawing state -----------------------------------------------------
  TFill Fill() { return FillWith(dc_.Brush.get()); }
  TFill FillWith(const TBrushObject* brush) {
    if (brush != nullptr && brush->Style == kBsHatched && brush->Hatch > kHsDiagCross) {
      // Colour styles: a solid brush of the colour they name at the time
      // of drawing.
      solidStandIn_ = TBrushObject{};
      solidStandIn_.Color = brush->Color;
      // Hatches 8 and 9 take the text colour, 10 and 11 the background colour. Other values past
      // the patterns keep the colour stored in the brush.
      if (brush->Hatch >= kHsSolidTextColor && brush->Hatch <= kHsDitheredBkColor)
        solidStandIn_.Color = brush->Hatch < kHsSolidTextColor + 2 ? dc_.TextColor : dc_.BkColor;
      brush = &solidStandIn_;
    }
    return {brush, dc_.BkColor, dc_.BkMode == kOpaqueMode};
  }
  // Dereferences the selected pen without a test, so the drawing state must hold one from the
  // start; SelectObject replaces it just with another pen.
  TStroke Stroke() const {
    const TPenObject& pen = *dc_.Pen;
    TStroke stroke;
    stroke.Color = pen.Color;
    // Width follows the horizontal scale alone and does not drop below one pixel: 3 units at scale
    // 1.5 give 4.5, rounded to 5, and at scale 0.1 give 1. Width 0 is one pixel at any scale.
    stroke.Width = pen.Width == 0 ? 1 : std::max(1.0, std::round(pen.Width * ScaleX()));
    stroke.Style = pen.Style;
    stroke.BkColor = dc_.BkColor;
    stroke.Opaque = dc_.BkMode == kOpaqueMode;
    return stroke;
  }
  bool HasPen() const { return dc_.Pen->Kind() != kPsNull; }
  // A pen drawn inside the frame of a shape moves the outline inwards by
  // half its width.
  double InsideInset() const {
    if (dc_.Pen->Kind() != kPsInsideFrame) return 0;
    // A width of 5 gives 2, a width of 4 gives 1, and widths 1 and 2 give 0. Whole numbers keep
    // the outline on pixel positions.
    return std::floor((Stroke().Width - 1) / 2);
  }

  // Colours are resolved when the record is played, so selecting another palette later does not
  // change a text or background colour already set. An index past the end of the palette, or one
  // used with no palette selected, falls through to the low 24 bits taken as a plain colour.
  picture::TColor ResolveColor(uint32_t value) const {
    // A COLORREF with high byte 1 names an entry of the selected palette.
    if ((value >> 24) == 1 && dc_.Palette) {
      const size_t index = value & 0xFFFF;
      if (index < dc_.Palette->Entries.size()) return dc_.Palette->Entries[index];
    }
    return value & 0x00FFFFFF;
  }

  // A view into the selected palette, valid while that palette stays selected; empty when there is
  // none.
  std::span<const picture::TColor> PaletteEntries() const {
    return dc_.Palette ? std::span<const picture::TColor>(dc_.Palette->Entries)
                       : std::span<const picture::TColor>();
  }

  // The clip lives in two places: the drawing state, which save and restore carry, and the
  // painter, which applies it. Changing the clip through here keeps them in step.
  void SetClip(TSharedRegion clip) {
    dc_.Clip = std::move(clip);
    painter_.SetClip(dc_.Clip.get());
  }

  // --- dispatch ----------------------------------------------------------
  void Dispatch(const TRecord& r) {
    // Parameters are stored last argument first, so for a point r.S(0) is y and r.S(1) is x. A
    // case asks Has for the number of words it needs before reading them, and a record that is too
    // short is ignored instead of being read in part.
    switch (r.Function()) {
      case kSetWindowOrg:
        if (r.Has(2)) dc_.WindowOrg = {double(r.S(1)), double(r.S(0))};
        UpdateTransform();
        break;
      case kSetWindowExt:
        // An extent of zero on either axis would leave the mapping without a scale, so the record
        // is dropped whole and the previous pair stays.
        if (r.Has(2) && r.S(0) != 0 && r.S(1) != 0)
          dc_.WindowExt = {double(r.S(1)), double(r.S(0))};
        UpdateTransform();
        break;
      case kSetViewportOrg:
        if (r.Has(2)) dc_.ViewportOrg = {double(r.S(1)), double(r.S(0))};
        UpdateTransform();
        break;
      case kSetViewportExt:
        if (r.Has(2) && r.S(0) != 0 && r.S(1) != 0) {
          dc_.ViewportExt = {double(r.S(1)), double(r.S(0))};
          mapper_.NoteViewportExt(dc_);
        }
        UpdateTransform();
        break;
      case kOffsetWindowOrg:
        if (r.Has(2)) dc_.WindowOrg = {dc_.WindowOrg.X + r.S(1), dc_.WindowOrg.Y + r.S(0)};
        UpdateTransform();
        break;
      case kOffsetViewportOrg:
        if (r.Has(2)) dc_.ViewportOrg = {dc_.ViewportOrg.X + r.S(1), dc_.ViewportOrg.Y + r.S(0)};
        UpdateTransform();
        break;
      case kScaleWindowExt:
        if (r.Has(4)) ScaleExtent(dc_.WindowExt, r);
        UpdateTransform();
        break;
      case kScaleViewportExt:
        if (r.Has(4)) ScaleExtent(dc_.ViewportExt, r);
        UpdateTransform();
        break;
      case kSetMapMode:
        if (r.Has(1) && r.U(0) >= kMMText && r.U(0) <= kMMAnisotropic) dc_.MapMode = r.U(0);
        UpdateTransform();
        break;

      case kSaveDC:
        stack_.Save(dc_);
        break;
      case kRestoreDC:
        // The transform and the painter's clip are derived from the drawing state but kept outside
        // it, so both must be brought up to date once the state has been replaced. If there is
        // nothing to restore, they still match and are left alone.
        if (r.Has(1) && stack_.Restore(r.S(0), dc_)) {
          UpdateTransform();
          painter_.SetClip(dc_.Clip.get());
        }
        break;

      case kSetBkMode:
        if (r.Has(1) && (r.U(0) == kTransparentMode || r.U(0) == kOpaqueMode)) dc_.BkMode = r.U(0);
        break;
      case kSetBkColor:
        if (r.Has(2)) dc_.BkColor = ResolveColor(r.U32(0));
        break;
      case kSetTextColor:
        if (r.Has(2)) dc_.TextColor = ResolveColor(r.U32(0));
        break;
      case kSetTextAlign:
        if (r.Has(1)) dc_.TextAlign = r.U(0);
        break;
      case kSetTextCharExtra:
        if (r.Has(1)) dc_.TextCharExtra = r.S(0);
        break;
      case kSetTextJustification:
        if (r.Has(2)) {
          // A negative count is treated as zero, and a count of zero clears the extra as well, so
          // no leftover spacing reaches later text.
          dc_.BreakCount = std::max<int>(0, r.S(0));
          dc_.BreakExtra = dc_.BreakCount > 0 ? r.S(1) : 0;
        }
        break;
      case kSetLayout:
        if (r.Has(1)) {
          dc_.RightToLeft = r.U(0) & kLayoutRtl;
          dc_.PreserveBitmaps = r.U(0) & kLayoutBitmapOrientationPreserved;
          UpdateTransform();
        }
        break;
      case kSetPolyFillMode:
        if (r.Has(1) && (r.U(0) == kAlternateFill || r.U(0) == kWindingFill))
          dc_.PolyFillMode = r.U(0);
        break;
      case kSetROP2:
        // There are sixteen binary raster operations, numbered from 1; any other number keeps the
        // mix mode in force.
        if (r.Has(1) && r.U(0) >= 1 && r.U(0) <= 16) dc_.Rop2 = r.U(0);
        break;

      case kCreatePenIndirect:
        // Records refer to objects by their place in the table, which is given out in order of
        // creation. A record that cannot be parsed therefore still adds a default object here and
        // in the cases below; skipping it would shift the objects that follow.
        objects_.Add(ParsePen(r).value_or(TPenObject{}));
        break;
      case kCreateBrushIndirect:
        objects_.Add(ParseBrush(r).value_or(NullBrush()));
        break;
      case kDIBCreatePatternBrush:
        // Pattern bitmaps are decoded with the palette selected at the moment of creation, not the
        // one selected when the brush is used.
        objects_.Add(ParseDibPatternBrush(r, PaletteEntries()).value_or(NullBrush()));
        break;
      case kCreatePatternBrush:
        objects_.Add(ParsePatternBrush(r, PaletteEntries()).value_or(NullBrush()));
        break;
      case kCreateFontIndirect:
        objects_.Add(ParseFont(r).value_or(TFontObject{}));
        break;
      case kCreatePalette:
        objects_.Add(ParsePalette(r).value_or(TPaletteObject{}));
        break;
      case kCreateRegion:
        objects_.Add(ParseRegion(r).value_or(TRegionObject{}));
        break;
      case kSelectObject:
        if (r.Has(1)) SelectObject(r.U(0));
        break;
      case kDeleteObject:
        if (r.Has(1)) objects_.Delete(r.U(0));
        break;
      case kSelectPalette:
        if (r.Has(1)) {
          const TObjectPtr object = objects_.Get(r.U(0));
          if (object && std::holds_alternative<TPaletteObject>(*object))
            dc_.Palette = {object, &std::get<TPaletteObject>(*object)};
        }
        break;

      case kSelectClipRegion:
        // Here an index that names no region removes the clip, whereas selecting a missing object
        // through SelectObject changes nothing.
        if (r.Has(1)) SelectClipRegion(objects_.Get(r.U(0)));
        break;
      case kIntersectClipRect:
        if (r.Has(4)) ClipRect(r, true);
        break;
      case kExcludeClipRect:
        if (r.Has(4)) ClipRect(r, false);
        break;
      case kOffsetClipRgn:
        // An offset is a distance, so it is scaled but not shifted by Tx or Ty, and it keeps its
        // sign: 10 units at Sx -2 move the clip 20 pixels left. The move is made on a copy because
        // saved states may share the region. Without a clip there is nothing to move.
        if (r.Has(2) && dc_.Clip) {
          TRegionPtr moved = CopyRegion(dc_.Clip.get());
          Cairo().cairo_region_translate(moved.get(), ClampToRegion(DeviceRound(r.S(1) * t_.Sx)),
                                         ClampToRegion(DeviceRound(r.S(0) * t_.Sy)));
          if (RegionUsable(moved.get())) SetClip(ShareRegion(std::move(moved)));
        }
        break;

      case kMoveTo:
        if (r.Has(2)) {
          dc_.CurrentX = r.S(1);
          dc_.CurrentY = r.S(0);
        }
        break;
      case kLineTo:
        if (r.Has(2)) LineTo(r.S(1), r.S(0));
        break;
      case kPolyline:
        Poly(r, false);
        break;
      case kPolygon:
        Poly(r, true);
        break;
      case kPolyPolygon:
        PolyPolygon(r);
        break;
      case kRectangle:
        if (r.Has(4)) Rectangle(r.S(3), r.S(2), r.S(1), r.S(0));
        break;
      case kRoundRect:
        if (r.Has(6)) RoundRect(r.S(5), r.S(4), r.S(3), r.S(2), r.S(1), r.S(0));
        break;
      case kEllipse:
        if (r.Has(4)) Ellipse(r.S(3), r.S(2), r.S(1), r.S(0));
        break;
      case kArc:
      case kPie:
      case kChord:
        if (r.Has(8)) ArcShape(r);
        break;

      case kTextOut:
        TextOut(r);
        break;
      case kExtTextOut:
        ExtTextOut(r);
        break;

      case kSetPixel:
        if (r.Has(4)) painter_.SetPixel(DevX(r.S(3)), DevY(r.S(2)), ResolveColor(r.U32(0)));
        break;
      case kFloodFill:
        if (r.Has(4))
          painter_.FloodFill(DevX(r.S(3)), DevY(r.S(2)), ResolveColor(r.U32(0)), true, Fill());
        break;
      case kExtFloodFill:
        // The mode comes first in this record, so colour and position sit one word further on than
        // in the plain flood fill. Mode 0 fills up to a border of the colour; any other mode fills
        // over the colour.
        if (r.Has(5))
          painter_.FloodFill(DevX(r.S(4)), DevY(r.S(3)), ResolveColor(r.U32(1)), r.U(0) == 0,
                             Fill());
        break;

      case kPatBlt:
        if (r.Has(6)) {
          // The far corner is added up in logical units and then mapped, so neighbouring blocks
          // meet, and a negative size or a flipped axis gives reversed sides. The operation code
          // is bits 16-23 of the first two words: 0x00F00021 yields 0xF0, the plain pattern copy.
          const int x = r.S(5), y = r.S(4);
          painter_.Blit(DevX(x), DevY(y), DevX(x + r.S(3)), DevY(y + r.S(2)), nullptr,
                        static_cast<uint8_t>(r.U32(0) >> 16), Fill());
        }
        break;
      case kBitBlt:
      case kDIBBitBlt:
        BitBlt(r);
        break;
      case kStretchBlt:
      case kDIBStretchBlt:
        StretchBlt(r);
        break;
      case kStretchDIB:
        StretchDIB(r);
        break;
      case kSetDIBToDev:
        SetDIBToDev(r);
        break;

      case kFillRegion:
        if (r.Has(2)) {
          // The brush is the one the record names, not the selected one. The local pointer keeps
          // it alive while the fill uses it.
          const TObjectPtr brush = objects_.Get(r.U(1));
          if (brush && std::holds_alternative<TBrushObject>(*brush))
            FillRegion(objects_.Get(r.U(0)), &std::get<TBrushObject>(*brush));
        }
        break;
      case kPaintRegion:
        if (r.Has(1)) FillRegion(objects_.Get(r.U(0)), dc_.Brush.get());
        break;
      case kFrameRegion:
        if (r.Has(4)) FrameRegion(r);
        break;
      case kInvertRegion:
        if (r.Has(1)) {
          if (std::optional<TRegionPtr> region = DeviceRegion(objects_.Get(r.U(0))))
            painter_.InvertRegion(region->get());
        }
        break;

      default:
        // Escapes, palette animation, mapper flags, stretch modes, layout and
        // unknown records change nothing that is drawn here.
        break;
    }
  }

  static void ScaleExtent(TPointD& ext, const TRecord& r) {
    // Scaling 1000 by 1/3 gives 333, and -1000 gives -333, as truncation goes towards zero. If a
    // divisor or either result is zero, both extents stay as they were, so an extent cannot be
    // scaled away to nothing.
    const int xNum = r.S(3), xDenom = r.S(2), yNum = r.S(1), yDenom = r.S(0);
    if (xDenom == 0 || yDenom == 0) return;
    // Integer arithmetic, as the extents are integers.
    const double x = std::trunc(ext.X * xNum / xDenom), y = std::trunc(ext.Y * yNum / yDenom);
    if (x != 0 && y != 0) ext = {x, y};
  }

  // --- objects and clipping ----------------------------------------------
  void SelectObject(uint16_t index) {
    // The selection is stored together with the object it points into, so a pen, brush or font
    // that is deleted from the table while selected stays valid until another replaces it. The
    // type of the object decides which slot it takes. A region becomes the clip instead, and a
    // palette is ignored because it has its own record.
    const TObjectPtr object = objects_.Get(index);
    if (!object) return;
    if (const auto* pen = std::get_if<TPenObject>(object.get()))
      dc_.Pen = {object, pen};
    else if (const auto* brush = std::get_if<TBrushObject>(object.get()))
      dc_.Brush = {object, brush};
    else if (const auto* font = std::get_if<TFontObject>(object.get()))
      dc_.Font = {object, font};
    else if (std::holds_alternative<TRegionObject>(*object))
      SelectClipRegion(object);
  }

  // A region object in device pixels, or nothing for an object that is not
  // a region.
  std::optional<TRegionPtr> DeviceRegion(const TObjectPtr& object) const {
    if (!object || !std::holds_alternative<TRegionObject>(*object)) return std::nullopt;
    const TRegionObject& region = std::get<TRegionObject>(*object);
    TRegionPtr out = MakeRegion();
    const size_t count = std::min(region.Rects.size(), kMaxRegionSourceRects);
    for (size_t i = 0; i < count; ++i) {
      const auto& rect = region.Rects[i];
      const TBox box = DevBox(rect.Left, rect.Top, rect.Right, rect.Bottom);
      // The width is taken from the clamped edges, not clamped by itself, so a box reaching past
      // the limits is cut at them and the edge that lies inside keeps its place.
      const cairo_rectangle_int_t r{ClampToRegion(box.Left), ClampToRegion(box.Top),
                                    ClampToRegion(box.Right) - ClampToRegion(box.Left),
                                    ClampToRegion(box.Bottom) - ClampToRegion(box.Top)};
      Cairo().cairo_region_union_rectangle(out.get(), &r);
      // Once the region has failed, further unions cannot mend it. It is returned as it is, and
      // SelectClipRegion tests it again.
      if (!RegionUsable(out.get())) break;
    }
    return out;
  }

  // Region coordinates are mapped at the moment of selection, so a later change of window or
  // viewport does not move the clip. Anything that does not yield a usable region, a missing
  // object included, removes the clip.
  void SelectClipRegion(const TObjectPtr& object) {
    std::optional<TRegionPtr> region = DeviceRegion(object);
    if (!region || !RegionUsable(region->get())) {
      SetClip(nullptr);
      return;
    }
    SetClip(ShareRegion(std::move(*region)));
  }

  // With no clip set, the work starts from a rectangle spanning -2^29 to 2^29 on both axes, so
  // that excluding has something to cut from. An existing clip is copied first because saved
  // states may share it, and it stays in force if the new region turns out unusable.
  void ClipRect(const TRecord& r, bool intersect) {
    const TBox box = DevBox(r.S(3), r.S(2), r.S(1), r.S(0));
    const cairo_rectangle_int_t rect{ClampToRegion(box.Left), ClampToRegion(box.Top),
                                     ClampToRegion(box.Right) - ClampToRegion(box.Left),
                                     ClampToRegion(box.Bottom) - ClampToRegion(box.Top)};
    TRegionPtr region =
        dc_.Clip ? CopyRegion(dc_.Clip.get())
                 : MakeRegion(-kRegionLimit, -kRegionLimit, 2 * kRegionLimit, 2 * kRegionLimit);
    if (intersect) {
      TRegionPtr other(Cairo().cairo_region_create_rectangle(&rect));
      Cairo().cairo_region_intersect(region.get(), other.get());
    } else {
      Cairo().cairo_region_subtract_rectangle(region.get(), &rect);
    }
    if (RegionUsable(region.get())) SetClip(ShareRegion(std::move(region)));
  }

  void FillRegion(const TObjectPtr& object, const TBrushObject* brush) {
    std::optional<TRegionPtr> region = DeviceRegion(object);
    if (!region || brush == nullptr) return;
    painter_.FillRegion(region->get(), FillWith(brush));
  }

  void FrameRegion(const TRecord& r) {
    // The words are region, brush, frame height and frame width, in that order. Nothing is painted
    // unless both objects exist and have the right type.
    std::optional<TRegionPtr> region = DeviceRegion(objects_.Get(r.U(0)));
    const TObjectPtr brush = objects_.Get(r.U(1));
    if (!region || !brush || !std::holds_alternative<TBrushObject>(*brush)) return;
    // The frame is the region less the region shrunk by the frame's width
    // and height: a point stays inside the shrunk region when the region
    // holds it moved by the width and height in every direction.
    const int w = ClampToRegion(std::max<int64_t>(1, DeviceRound(r.S(3) * ScaleX())));
    const int h = ClampToRegion(std::max<int64_t>(1, DeviceRound(r.S(2) * ScaleY())));
    TRegionPtr inner = CopyRegion(region->get());
    // Along one axis, a region covering 0 to 100 with a frame width of 5 is shifted to 5..105 and
    // -5..95. What they share with the original is 5..95, so subtracting it leaves the bands 0..5
    // and 95..100. A region thinner than twice the width has no inside and is filled completely.
    const std::pair<int, int> shifts[] = {{w, 0}, {-w, 0}, {0, h}, {0, -h}};
    for (const auto& [dx, dy] : shifts) {
      TRegionPtr moved = CopyRegion(region->get());
      Cairo().cairo_region_translate(moved.get(), dx, dy);
      Cairo().cairo_region_intersect(inner.get(), moved.get());
    }
    // This turns the region itself into the frame, so it has to come after the loop, which copies
    // the untouched region for each shift.
    Cairo().cairo_region_subtract(region->get(), inner.get());
    painter_.FillRegion(region->get(), FillWith(&std::get<TBrushObject>(*brush)));
  }

  // --- lines and shapes --------------------------------------------------
  void LineTo(int x, int y) {
    // The current position is kept in logical units and mapped here, so a window change between
    // the move and the line affects the start point too. The position advances whether or not the
    // pen paints anything.
    TPath path;
    path.MoveTo(double(DevX(dc_.CurrentX)), double(DevY(dc_.CurrentY)));
    path.LineTo(double(DevX(x)), double(DevY(y)));
    painter_.StrokePath(path, Stroke(), dc_.Rop2);
    dc_.CurrentX = x;
    dc_.CurrentY = y;
  }

  // Point lists hold x before y, unlike the reversed parameters elsewhere. The caller must have
  // checked that the record holds the words, as nothing is tested here.
  void AddPoints(TPath& path, const TRecord& r, size_t firstWord, size_t count, bool close) const {
    for (size_t i = 0; i < count; ++i) {
      const double x = double(DevX(r.S(firstWord + 2 * i)));
      const double y = double(DevY(r.S(firstWord + 2 * i + 1)));
      if (i == 0)
        path.MoveTo(x, y);
      else
        path.LineTo(x, y);
    }
    if (close && count > 0) path.Close();
  }

  void Poly(const TRecord& r, bool polygon) {
    if (!r.Has(1)) return;
    const size_t count = r.U(0);
    // Fewer than two points draw nothing. A list that is cut short is dropped whole, not drawn up
    // to where it breaks off.
    if (count < 2 || !r.Has(1 + 2 * count)) return;
    TPath path;
    AddPoints(path, r, 1, count, polygon);
    // The fill goes first so that the outline lies on top of it; the other shapes keep this order
    // too.
    if (polygon) painter_.FillPath(path, dc_.PolyFillMode == kWindingFill, Fill(), dc_.Rop2);
    painter_.StrokePath(path, Stroke(), dc_.Rop2);
  }

  void PolyPolygon(const TRecord& r) {
    if (!r.Has(1)) return;
    const size_t polygons = r.U(0);
    if (!r.Has(1 + polygons)) return;
    size_t points = 0;
    for (size_t i = 0; i < polygons; ++i) points += r.U(1 + i);
    if (!r.Has(1 + polygons + 2 * points)) return;
    TPath path;
    // The record holds the number of polygons, then their point counts, then the points of one
    // after another. Counts of 4 and 3 put the first points at word 3 and the next at word 11,
    // with 17 words in total.
    size_t word = 1 + polygons;
    for (size_t i = 0; i < polygons; ++i) {
      const size_t count = r.U(1 + i);
      // A polygon of fewer than two points is left out, but its words are still stepped over, or
      // the ones after it would start in the wrong place. The polygons share one path so that the
      // fill mode works across them and an inner one can cut a hole.
      if (count >= 2) AddPoints(path, r, word, count, true);
      word += 2 * count;
    }
    painter_.FillPath(path, dc_.PolyFillMode == kWindingFill, Fill(), dc_.Rop2);
    painter_.StrokePath(path, Stroke(), dc_.Rop2);
  }

  static TPath BoxPath(double x0, double y0, double x1, double y1) {
    TPath path;
    path.MoveTo(x0, y0);
    path.LineTo(x1, y0);
    path.LineTo(x1, y1);
    path.LineTo(x0, y1);
    path.Close();
    return path;
  }

  // Shapes bounded by a box exclude its right and bottom edges: the fill
  // covers [left, right) x [top, bottom) and the outline runs through the
  // outermost pixels inside that.
  void Rectangle(int left, int top, int right, int bottom) {
    const TBox b = DevBox(left, top, right, bottom);
    if (b.Right - b.Left < 1 || b.Bottom - b.Top < 1) return;
    // Without an outline the filled area is one pixel smaller each way.
    // The pixels left out are on the logical right, which a mirrored
    // context shows on the left.
    const int64_t shrink = HasPen() ? 0 : 1;
    // Without a pen, a box from 10 to 20 is filled from 10 to 19, or from 11 to 20 when mirrored.
    // The bottom gives up its row in both cases.
    const int64_t shrinkLeft = dc_.RightToLeft ? shrink : 0;
    painter_.FillPath(BoxPath(double(b.Left + shrinkLeft), double(b.Top),
                              double(b.Right - (shrink - shrinkLeft)), double(b.Bottom - shrink)),
                      false, Fill(), dc_.Rop2);
    if (!HasPen()) return;
    // With a one-pixel pen, a box from 10 to 20 is outlined at 10 and 19. An inside-frame pen of
    // width 5 moves those lines to 12 and 17, so the stroke covers 10..14 and 15..19 and stays in
    // the box.
    const double in = InsideInset();
    painter_.StrokePath(BoxPath(b.Left + in, b.Top + in, b.Right - 1 - in, b.Bottom - 1 - in),
                        Stroke(), dc_.Rop2);
  }

  static TPath EllipsePath(double x0, double y0, double x1, double y1) {
    TPath path;
    const double rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    // The move goes to angle 0, where the arc begins, so no line is drawn from elsewhere to its
    // start.
    path.MoveTo(x1, (y0 + y1) / 2);
    path.Arc((x0 + x1) / 2, (y0 + y1) / 2, rx, ry, 0, kTwoPi, false);
    path.Close();
    return path;
  }

  void Ellipse(int left, int top, int right, int bottom) {
    const TBox b = DevBox(left, top, right, bottom);
    if (b.Right - b.Left < 1 || b.Bottom - b.Top < 1) return;
    // Unlike Rectangle, the fill takes the full box whether or not there is a pen.
    painter_.FillPath(EllipsePath(double(b.Left), double(b.Top), double(b.Right), double(b.Bottom)),
                      false, Fill(), dc_.Rop2);
    if (!HasPen()) return;
    const double in = InsideInset();
    painter_.StrokePath(EllipsePath(b.Left + in, b.Top + in, b.Right - 1 - in, b.Bottom - 1 - in),
                        Stroke(), dc_.Rop2);
  }

  static TPath RoundRectPath(double x0, double y0, double x1, double y1, double cw, double ch) {
    // Radii stop at half the box, so oversized corners meet instead of crossing: a 100 by 40 box
    // with 60 by 60 corners gets radii of 30 and 20.
    const double rx = std::min(cw / 2, (x1 - x0) / 2), ry = std::min(ch / 2, (y1 - y0) / 2);
    const double pi = std::numbers::pi;
    TPath path;
    path.MoveTo(x0 + rx, y0);
    // The y axis points down, so rising angles run clockwise on the device: top right, bottom
    // right, bottom left, top left. The straight sides are the joins between the end of one arc
    // and the start of the next.
    path.Arc(x1 - rx, y0 + ry, rx, ry, -pi / 2, 0, false);
    path.Arc(x1 - rx, y1 - ry, rx, ry, 0, pi / 2, false);
    path.Arc(x0 + rx, y1 - ry, rx, ry, pi / 2, pi, false);
    path.Arc(x0 + rx, y0 + ry, rx, ry, pi, 3 * pi / 2, false);
    path.Close();
    return path;
  }

  void RoundRect(int left, int top, int right, int bottom, int width, int height) {
    const TBox b = DevBox(left, top, right, bottom);
    if (b.Right - b.Left < 1 || b.Bottom - b.Top < 1) return;
    // The corner size is a length, so its sign is dropped, whether it comes from the record or
    // from a flipped axis. Fill and outline use the same corners; just the box differs.
    const double cw = std::min(std::abs(width * t_.Sx), kDeviceLimit);
    const double ch = std::min(std::abs(height * t_.Sy), kDeviceLimit);
    painter_.FillPath(
        RoundRectPath(double(b.Left), double(b.Top), double(b.Right), double(b.Bottom), cw, ch),
        false, Fill(), dc_.Rop2);
    if (!HasPen()) return;
    const double in = InsideInset();
    painter_.StrokePath(
        RoundRectPath(b.Left + in, b.Top + in, b.Right - 1 - in, b.Bottom - 1 - in, cw, ch),
        Stroke(), dc_.Rop2);
  }

  // Arc, Pie and Chord: a part of the ellipse in the box from the radial
  // through the start point to the radial through the end point,
  // counter-clockwise as seen on the device.
  void ArcShape(const TRecord& r) {
    // The words run backwards from the box in 7 to 4, through the start point in 3 and 2, to the
    // end point in 1 and 0.
    const TBox b = DevBox(r.S(7), r.S(6), r.S(5), r.S(4));
    if (b.Right - b.Left < 1 || b.Bottom - b.Top < 1) return;
    double xs = double(DevX(r.S(3))), ys = double(DevY(r.S(2)));
    double xe = double(DevX(r.S(1))), ye = double(DevY(r.S(0)));
    // Mirrored, the arc runs clockwise on the device: the same path from
    // the end point back to the start point.
    if (dc_.RightToLeft) {
      std::swap(xs, xe);
      std::swap(ys, ye);
    }
    const uint16_t kind = r.Function();
    // Built separately for the fill and for the outline, because the outline's box is smaller and
    // the angles depend on its centre and radii.
    auto build = [&](double x0, double y0, double x1, double y1) {
      const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
      const double rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
      // Dividing by the radii turns the ellipse into a unit circle, where the angle of a radial
      // can be read off. In a box of 100 by 50, a start at (100, 25) gives 0 and an end at (50, 0)
      // gives minus a quarter turn, so the arc goes from the right up to the top. The floor of 0.5
      // keeps the division defined when an inset box has no width or height.
      const double a0 = std::atan2((ys - cy) / std::max(ry, 0.5), (xs - cx) / std::max(rx, 0.5));
      double a1 = std::atan2((ye - cy) / std::max(ry, 0.5), (xe - cx) / std::max(rx, 0.5));
      // The arc is drawn with falling angles, so the end must lie below the start. From minus a
      // quarter turn to 0, the end becomes minus a full turn and three quarters of the ellipse are
      // drawn.
      if (a1 >= a0) a1 -= kTwoPi;  // the same radial twice is the whole ellipse
      TPath path;
      // A pie starts at the centre, so closing it draws both radials. A chord has no such start
      // and closes straight from end to start; an arc stays open and is not filled.
      if (kind == kPie) path.MoveTo(cx, cy);
      path.Arc(cx, cy, rx, ry, a0, a1, true);
      if (kind != kArc) path.Close();
      return path;
    };
    if (kind != kArc)
      painter_.FillPath(build(double(b.Left), double(b.Top), double(b.Right), double(b.Bottom)),
                        false, Fill(), dc_.Rop2);
    if (!HasPen()) return;
    const double in = InsideInset();
    painter_.StrokePath(build(b.Left + in, b.Top + in, b.Right - 1 - in, b.Bottom - 1 - in),
                        Stroke(), dc_.Rop2);
  }

  // --- text --------------------------------------------------------------
  TTextRequest TextRequest(int x, int y) const {
    TTextRequest request;
    request.Font = dc_.Font.get();
    request.ScaleX = ScaleX();
    request.ScaleY = ScaleY();
    // With this alignment flag the text starts at the current position, and the coordinates in the
    // record are ignored.
    const bool updateCP = dc_.TextAlign & kTaUpdateCP;
    request.RefX = double(DevX(updateCP ? dc_.CurrentX : x));
    request.RefY = double(DevY(updateCP ? dc_.CurrentY : y));
    request.Align = dc_.TextAlign;
    request.TextColor = dc_.TextColor;
    request.BkColor = dc_.BkColor;
    request.Opaque = dc_.BkMode == kOpaqueMode;
    // Character spacing is rounded to whole pixels, while the extra for breaks stays fractional.
    request.CharExtra = std::round(dc_.TextCharExtra * ScaleX());
    request.BreakExtra = dc_.BreakExtra * ScaleX();
    request.BreakCount = dc_.BreakCount;
    request.RightToLeft = dc_.TextAlign & kTaRtlReading;
    request.Mirrored = dc_.RightToLeft;
    return request;
  }

  // Moves the current position past text drawn from it.
  void FinishText(const TTextAdvance& advance) {
    // The advance comes in device pixels and is divided by the signed scale to get back to logical
    // units: 50 pixels at Sx 2 move the position by 25, and at Sx -2 by -25. The result is held to
    // the 16-bit range of record coordinates. A zero scale has no way back, so the position then
    // stays.
    if (!(dc_.TextAlign & kTaUpdateCP) || t_.Sx == 0 || t_.Sy == 0) return;
    auto move = [](int from, double by) {
      return static_cast<int>(std::clamp(std::round(from + by), -32768.0, 32767.0));
    };
    dc_.CurrentX = move(dc_.CurrentX, advance.X / t_.Sx);
    dc_.CurrentY = move(dc_.CurrentY, advance.Y / t_.Sy);
  }

  void TextOut(const TRecord& r) {
    if (!r.Has(1)) return;
    const size_t length = r.U(0);
    // The string is padded to whole words, and y and x follow it. Five characters take words 1 to
    // 3, with y in word 4 and x in word 5.
    const size_t stringWords = (length + 1) / 2;
    if (!r.Has(1 + stringWords + 2)) return;
    TTextRequest request = TextRequest(r.S(2 + stringWords), r.S(1 + stringWords));
    request.Bytes = r.BytesFrom(1).first(length);
    FinishText(DrawText(painter_, request));
  }

  void ExtTextOut(const TRecord& r) {
    if (!r.Has(4)) return;
    const int y = r.S(0), x = r.S(1);
    size_t length = r.U(2);
    const uint16_t options = r.U(3);
    size_t word = 4;
    TTextRequest request = TextRequest(x, y);
    if (options & (kEtoOpaque | kEtoClipped)) {
      if (!r.Has(8)) return;
      // The rectangle is stored left, top, right, bottom, not reversed like the other boxes. Its
      // four words move the start of the string from word 4 to word 8.
      const TBox box = DevBox(r.S(4), r.S(5), r.S(6), r.S(7));
      request.RectLeft = double(box.Left);
      request.RectTop = double(box.Top);
      request.RectRight = double(box.Right);
      request.RectBottom = double(box.Bottom);
      request.FillRect = options & kEtoOpaque;
      request.ClipToRect = options & kEtoClipped;
      word = 8;
    }
    if (options & kEtoRtlReading) request.RightToLeft = true;
    // Glyph indices are 16 bits each; a writer that counted their bytes
    // leaves a record too short for that many indices.
    size_t stringBytes = length;
    if (options & kEtoGlyphIndex) {
      request.GlyphIndices = true;
      // With a count of 10, a record that still holds 10 words has 10 indices in 20 bytes.
      // Otherwise the 10 is taken as bytes and stands for 5 indices.
      if (r.Has(word + length))
        stringBytes = 2 * length;
      else
        length /= 2;
    }
    const size_t stringWords = (stringBytes + 1) / 2;
    if (!r.Has(word + stringWords)) {
      // Still draw the rectangle the record asks to fill.
      if (!request.FillRect) return;
      // The length goes to zero as well, so the spacing array below is not looked for behind a
      // string that is not there.
      stringBytes = length = 0;
    }
    request.Bytes = r.BytesFrom(word).first(stringBytes);
    // The spacing array: one advance per character (two values, x and y,
    // with the vertical flag), distances in logical units. Positions are
    // summed before scaling so that rounding does not add up along a line.
    const size_t perChar = options & kEtoPdy ? 2 : 1;
    const size_t dxWord = word + stringWords;
    // The array is used just when it is complete; otherwise Dx stays empty. Without the vertical
    // flag it takes one word per character, with it two.
    if (length > 0 && r.Has(dxWord + perChar * length)) {
      request.Dx.reserve(length);
      int64_t logical = 0;
      double placed = 0;
      for (size_t i = 0; i < length; ++i) {
        logical += r.S(dxWord + perChar * i);
        // Three advances of 4 at scale 0.4 reach 1.6, 3.2 and 4.8, rounded to 2, 3 and 5, and are
        // stored as 2, 1 and 2. Rounding each 1.6 alone would give 6 in total instead of 5.
        const double at = std::round(logical * ScaleX());
        request.Dx.push_back(at - placed);
        placed = at;
      }
      if (perChar == 2) {
        // Vertical steps are rounded one by one, without a running sum. They use the signed scale,
        // so a flipped y axis reverses their direction.
        request.DxY.reserve(length);
        for (size_t i = 0; i < length; ++i)
          request.DxY.push_back(std::round(-r.S(dxWord + 2 * i + 1) * t_.Sy));
      }
    }
    FinishText(DrawText(painter_, request));
  }

  // --- bit blocks --------------------------------------------------------
  void Transfer(int xDest, int yDest, int destWidth, int destHeight, const TDib* dib, int64_t xSrc,
                int64_t ySrc, int64_t srcWidth, int64_t srcHeight, uint32_t rop) {
    // Common end of the bit-block records, apart from SetDIBToDev. Destination values are logical
    // and source values are bitmap pixels; a null bitmap means an operation on the brush and the
    // destination alone. The source view lives just for this call.
    const TBlitSource source{dib, xSrc, ySrc, srcWidth, srcHeight};
    // The corners are passed on unsorted, since reversed sides are what tells Blit to mirror.
    // Swapping left and right keeps the same area but undoes the mirroring.
    int64_t left = DevX(xDest), right = DevX(int64_t{xDest} + destWidth);
    // A mirrored context mirrors bitmaps too, unless told to keep them.
    if (dc_.RightToLeft && dc_.PreserveBitmaps) std::swap(left, right);
    painter_.Blit(left, DevY(yDest), right, DevY(int64_t{yDest} + destHeight),
                  dib ? &source : nullptr, static_cast<uint8_t>(rop >> 16), Fill());
  }

  std::optional<TDib> RecordDib(const TRecord& r, size_t word, uint16_t colorUsage) const {
    return TDib::Decode(r.BytesFrom(word), colorUsage, PaletteEntries());
  }

  // The bitmap of a bit-block record: a DIB, or in the old records a
  // device-dependent bitmap.
  std::optional<TDib> RecordBitmap(const TRecord& r, size_t word) const {
    if (r.Function() == kDIBBitBlt || r.Function() == kDIBStretchBlt)
      return RecordDib(r, word, kDibRgbColors);
    return TDib::DecodeBitmap16(r.BytesFrom(word), dc_.TextColor, dc_.BkColor, PaletteEntries());
  }

  void BitBlt(const TRecord& r) {
    // Without a bitmap the record has one more word ahead of the height, so size and position sit
    // one place further on than in the form with a bitmap. The source position is not read, as
    // there is nothing to read from.
    if (!r.HasBitmap()) {
      if (!r.Has(9)) return;
      Transfer(r.S(8), r.S(7), r.S(6), r.S(5), nullptr, 0, 0, 0, 0, r.U32(0));
      return;
    }
    if (!r.Has(8)) return;
    const std::optional<TDib> dib = RecordBitmap(r, 8);
    if (!dib) return;
    // The source has the size given for the destination, but in bitmap pixels, while the
    // destination is mapped. Under a scale other than 1 the bitmap is therefore stretched.
    Transfer(r.S(7), r.S(6), r.S(5), r.S(4), &*dib, r.S(3), r.S(2), r.S(5), r.S(4), r.U32(0));
  }

  void StretchBlt(const TRecord& r) {
    if (!r.HasBitmap()) {
      if (!r.Has(11)) return;
      Transfer(r.S(10), r.S(9), r.S(8), r.S(7), nullptr, 0, 0, 0, 0, r.U32(0));
      return;
    }
    // The source size has its own words here, height in 2 and width in 3, and the bitmap starts at
    // word 10. As in BitBlt, the form without a bitmap is one word longer ahead of the
    // destination.
    if (!r.Has(10)) return;
    const std::optional<TDib> dib = RecordBitmap(r, 10);
    if (!dib) return;
    Transfer(r.S(9), r.S(8), r.S(7), r.S(6), &*dib, r.S(5), r.S(4), r.S(3), r.S(2), r.U32(0));
  }

  // Source rectangles of these records count rows from the bottom of a
  // bottom-up DIB.
  static int64_t TopOfSource(const TDib& dib, int64_t ySrc, int64_t height) {
    // In a bottom-up DIB 100 rows high, 20 rows from ySrc 10 start at row 70 counted from the top.
    // A top-down DIB already counts that way.
    return dib.BottomUp() ? dib.Height() - (ySrc + height) : ySrc;
  }

  void StretchDIB(const TRecord& r) {
    if (!r.Has(11)) return;
    // Word 2 says how the colour table is to be read; the selected palette goes along for tables
    // that refer to it.
    const std::optional<TDib> dib = RecordDib(r, 11, r.U(2));
    if (!dib) return;
    const int64_t srcHeight = r.S(3);
    Transfer(r.S(10), r.S(9), r.S(8), r.S(7), &*dib, r.S(6), TopOfSource(*dib, r.S(5), srcHeight),
             r.S(4), srcHeight, r.U32(0));
  }

  void SetDIBToDev(const TRecord& r) {
    if (!r.Has(9)) return;
    const std::optional<TDib> dib = RecordDib(r, 9, r.U(0));
    if (!dib) return;
    // The destination extent is in device pixels: the bits are copied one
    // to one, whatever the mapping.
    const int64_t height = r.S(5), width = r.S(6);
    // Just the position goes through the mapping; width and height are added to it as they are.
    const int64_t x = DevX(r.S(8)), y = DevY(r.S(7));
    const TBlitSource source{&*dib, r.S(4), TopOfSource(*dib, r.S(3), height), width, height};
    // A mirrored context lays the bits out leftwards, mirrored unless told
    // to keep their orientation.
    int64_t left = x, right = x + width;
    if (dc_.RightToLeft) {
      // With x at 50 and a width of 10, the sides are 51 and 41: pixels 41 to 50 are covered,
      // ending at x, and the reversed order mirrors the bits. Keeping the orientation swaps the
      // sides but covers the same pixels.
      left = x + 1;
      right = x + 1 - width;
      if (dc_.PreserveBitmaps) std::swap(left, right);
    }
    painter_.Blit(left, y, right, y + height, &source, kRopSrcCopy, Fill());
  }

  // Records, and the strings and bitmaps read from them, are views into these bytes.
  std::span<const uint8_t> data_;
  const TMetafileHeader& header_;
  TMapper mapper_;
  TPainter& painter_;
  TObjectTable objects_;
  // What the save and restore records carry. The object table is outside it, so a restore does not
  // bring back a deleted object to the table.
  TDCState dc_;
  TDCStack stack_;
  // Derived from dc_ and the mapper by UpdateTransform, and not saved with the state.
  TTransform t_;
  TBrushObject solidStandIn_;  // what Fill() hands out for colour hatches
};

// Where a file that never sets a window draws, in its logical units taken
// as pixels: the points, boxes and bit-block destinations of its drawing
// records, and text as wide as its characters at about 0.6 of the height of
// the largest font the file makes.
TPictureSize DrawnBounds(std::span<const uint8_t> data, const TMetafileHeader& header) {
  // The limits start the wrong way round, so the first point sets all four, and a file that draws
  // nothing is recognised by the minimum still lying above the maximum.
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  auto add = [&](int64_t x, int64_t y) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  };
  auto addBox = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Two opposite corners are enough, in whatever order they come, because add widens both
    // limits.
    add(x0, y0);
    add(x1, y1);
  };
  auto addPoints = [&](const TRecord& r, size_t word, size_t count) {
    // Tests the record for each point, so a list that is cut short still counts with the points it
    // holds.
    for (size_t i = 0; i < count && r.Has(word + 2 * i + 2); ++i)
      add(r.S(word + 2 * i), r.S(word + 2 * i + 1));
  };
  // Starts at 16 and can just grow, so smaller fonts do not lower the estimate. A font counts from
  // its creation on, whether or not it is ever selected.
  int64_t fontHeight = 16;
  uint16_t align = 0;
  auto addText = [&](int64_t x, int64_t y, size_t length) {
    // Ten characters at height 20 are taken as 120 wide. The alignment then places that box around
    // the reference point; on the baseline, four fifths of the height lie above it.
    const int64_t width = static_cast<int64_t>(length) * fontHeight * 3 / 5;
    const uint16_t horizontal = align & kTaHorizontalMask, vertical = align & kTaVerticalMask;
    const int64_t left = horizontal == kTaCenter  ? x - width / 2
                         : horizontal == kTaRight ? x - width
                                                  : x;
    const int64_t top = vertical == kTaBaseline ? y - fontHeight * 4 / 5
                        : vertical == kTaBottom ? y - fontHeight
                                                : y;
    addBox(left, top, left + width, top + fontHeight);
  };
  TRecordWalker walker(data, header.FirstRecord);
  TRecord r;
  while (walker.Next(r)) {
    switch (r.Function()) {
      case kCreateFontIndirect:
        // Font heights may be negative, which picks another way of measuring the same size, so the
        // sign is dropped. Zero asks for a default height and is passed over.
        if (r.Has(1) && r.S(0) != 0) fontHeight = std::max<int64_t>(fontHeight, std::abs(r.S(0)));
        break;
      case kSetTextAlign:
        if (r.Has(1)) align = r.U(0);
        break;
      // Moves count like lines, since a line may start there.
      case kMoveTo:
      case kLineTo:
        if (r.Has(2)) add(r.S(1), r.S(0));
        break;
      case kPolyline:
      case kPolygon:
        if (r.Has(1)) addPoints(r, 1, r.U(0));
        break;
      case kPolyPolygon:
        if (r.Has(1)) {
          size_t points = 0;
          for (size_t i = 0; i < r.U(0); ++i) points += r.U(1 + i);
          addPoints(r, 1 + r.U(0), points);
        }
        break;
      case kRectangle:
      case kEllipse:
        if (r.Has(4)) addBox(r.S(3), r.S(2), r.S(1), r.S(0));
        break;
      case kRoundRect:
        if (r.Has(6)) addBox(r.S(5), r.S(4), r.S(3), r.S(2));
        break;
      case kArc:
      case kPie:
      case kChord:
        if (r.Has(8)) addBox(r.S(7), r.S(6), r.S(5), r.S(4));
        break;
      case kSetPixel:
        if (r.Has(4)) add(r.S(3), r.S(2));
        break;
      case kTextOut:
        if (r.Has(1)) {
          const size_t words = (r.U(0) + 1) / 2;
          if (r.Has(3 + words)) addText(r.S(2 + words), r.S(1 + words), r.U(0));
        }
        break;
      case kExtTextOut:
        if (r.Has(4)) addText(r.S(1), r.S(0), r.U(2));
        break;
      case kPatBlt:
        if (r.Has(6)) addBox(r.S(5), r.S(4), r.S(5) + r.S(3), r.S(4) + r.S(2));
        break;
      case kBitBlt:
      case kDIBBitBlt:
        // The two forms are read at the same word positions as in TPlayer::BitBlt, and the
        // stretching records below as in StretchBlt. A change to one layout has to be made in both
        // places.
        if (r.HasBitmap() && r.Has(8)) addBox(r.S(7), r.S(6), r.S(7) + r.S(5), r.S(6) + r.S(4));
        if (!r.HasBitmap() && r.Has(9)) addBox(r.S(8), r.S(7), r.S(8) + r.S(6), r.S(7) + r.S(5));
        break;
      case kStretchBlt:
      case kDIBStretchBlt:
        if (r.HasBitmap() && r.Has(10)) addBox(r.S(9), r.S(8), r.S(9) + r.S(7), r.S(8) + r.S(6));
        if (!r.HasBitmap() && r.Has(11)) addBox(r.S(10), r.S(9), r.S(10) + r.S(8), r.S(9) + r.S(7));
        break;
      case kStretchDIB:
        if (r.Has(11)) addBox(r.S(10), r.S(9), r.S(10) + r.S(8), r.S(9) + r.S(7));
        break;
      case kSetDIBToDev:
        if (r.Has(9)) addBox(r.S(8), r.S(7), r.S(8) + r.S(6), r.S(7) + r.S(5));
        break;
      default:
        break;
    }
  }
  TPictureSize size;
  // Covers both a file without any points and one whose points share a single x or y; the size is
  // then returned with its default values.
  if (minX >= maxX || minY >= maxY) return size;
  size.Width = maxX - minX;
  size.Height = maxY - minY;
  // The window is laid exactly over the bounds, so one logical unit corresponds to one pixel of
  // the measured size.
  size.WindowOrg = {double(minX), double(minY)};
  size.WindowExt = {double(size.Width), double(size.Height)};
  return size;
}

}  // namespace

// Three sources are tried in turn: the box of a placeable header, the window set before the first
// drawing record, and the extent of what is drawn. A placeable header with an empty box counts as
// absent.
TPictureSize MeasurePicture(std::span<const uint8_t> data, const TMetafileHeader& header) {
  TPictureSize size;
  if (header.Placeable) {
    const int64_t w = std::abs(int64_t{header.BoxRight} - header.BoxLeft);
    const int64_t h = std::abs(int64_t{header.BoxBottom} - header.BoxTop);
    // Twips when the header leaves the unit out.
    const int64_t inch = header.Inch != 0 ? header.Inch : 1440;
    if (w > 0 && h > 0) {
      // Converts to pixels at 96 to the inch, rounded to the nearest and at least 1. A width of
      // 1000 at 1440 units to the inch is 66.67 and becomes 67.
      size.Width = std::max<int64_t>(1, (w * 96 + inch / 2) / inch);
      size.Height = std::max<int64_t>(1, (h * 96 + inch / 2) / inch);
      size.WindowOrg = {double(header.BoxLeft), double(header.BoxTop)};
      // The size is taken without sign, but the window keeps it, so a box given the other way
      // round still flips the picture.
      size.WindowExt = {double(header.BoxRight - header.BoxLeft),
                        double(header.BoxBottom - header.BoxTop)};
      return size;
    }
  }
  // The window set up before the first drawing record, in the map mode of
  // that moment.
  uint16_t mapMode = kMMText;
  std::optional<TPointD> ext;
  TPointD org;
  TRecordWalker walker(data, header.FirstRecord);
  TRecord r;
  // If several windows are set before the first drawing record, the last one wins; those set
  // afterwards do not affect the size.
  while (walker.Next(r) && !IsDrawingRecord(r.Function())) {
    if (r.Function() == kSetMapMode && r.Has(1)) mapMode = r.U(0);
    if (r.Function() == kSetWindowOrg && r.Has(2)) org = {double(r.S(1)), double(r.S(0))};
    if (r.Function() == kSetWindowExt && r.Has(2) && r.S(0) != 0 && r.S(1) != 0)
      ext = TPointD{double(r.S(1)), double(r.S(0))};
  }
  if (!ext) return DrawnBounds(data, header);
  // A scale of zero means the map mode fixes none, and a logical unit is then taken as one pixel.
  const double scale = FixedModeScale(mapMode);
  size.Width = std::max<int64_t>(1, std::llround(std::abs(ext->X) * (scale != 0 ? scale : 1)));
  size.Height = std::max<int64_t>(1, std::llround(std::abs(ext->Y) * (scale != 0 ? scale : 1)));
  size.WindowOrg = org;
  size.WindowExt = *ext;
  return size;
}

// Each call plays the file from its first record with fresh state, so tiles can be played
// independently of one another. What carries over between calls on the same painter is its pixels
// and what is left of its budget.
void PlayMetafile(std::span<const uint8_t> data, const TMetafileHeader& header,
                  const TPictureFrame& frame, TPainter& painter) {
  TPlayer(data, header, frame, painter).Play();
}

}  // namespace gifengine::wmf
