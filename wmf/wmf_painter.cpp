/*
 * Draws paths, regions, bitmaps, single pixels and flood fills onto an image surface that covers
 * one rectangle of the picture. Coordinates arrive relative to the picture and are shifted by the
 * tile's origin, while the frame and the clip merge into one paintable region that limits the
 * drawing. Plain copy drawing of paths goes straight through the main Cairo context; the other pen
 * mix modes draw on a transparent scratch surface first and are then combined pixel by pixel.
 * Blits, inversions, pixels and flood fills write surface memory between BeginDirectAccess and
 * EndDirectAccess. The costlier operations put an estimate to Afford and draw nothing when it
 * refuses.
 */
#include "wmf/wmf_painter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/exceptions.h"

namespace gifengine::wmf {

namespace {

// Cairo keeps coordinates in 24.8 fixed point; tile coordinates are kept
// well inside that so that far-away points still give the right slopes near
// the tile.
constexpr double kCoordinateLimit = 4194304.0;  // 2^22
// Bounds the box margin in StrokePath: the largest mitred reach is 65536 / 2 * 10 + 2 = 327682,
// which still fits an int easily.
constexpr double kMaxPenWidth = 65536.0;
// On the scratch surface this alpha value marks a pixel as painted, which CombineScratch relies
// on.
constexpr uint32_t kOpaque = 0xFF000000;
constexpr int kHatchSize = 8;

// TColor holds red in its low byte while Cairo's pixels hold blue there, so the outer bytes change
// places: 0x332211 becomes 0x112233. The top byte comes out zero and callers add kOpaque
// themselves.
uint32_t ColorToPixel(picture::TColor c) {
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

void SetSourceColor(cairo_t* cr, picture::TColor c) {
  Cairo().cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0,
                               (c >> 16 & 0xFF) / 255.0);
}

// Expects x and y in 0 to 7. TileSource loops over exactly that range, and BrushPixel reduces its
// coordinates with PositiveMod first.
bool HatchBit(uint16_t hatch, int x, int y) {
  switch (hatch) {
    case kHsHorizontal:
      return y == kHatchSize - 1;
    case kHsVertical:
      return x == kHatchSize - 1;
    case kHsFDiagonal:
      return x == y;
    case kHsBDiagonal:
      return x + y == kHatchSize - 1;
    case kHsCross:
      return x == kHatchSize - 1 || y == kHatchSize - 1;
    default:
      return x == y || x + y == kHatchSize - 1;
  }
}

// The % operator takes the sign of the dividend, so -3 % 8 is -3; adding the modulus gives 5.
// Tiles and pixels left of or above the picture's origin depend on this to keep pattern indexes in
// range.
int64_t PositiveMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Nearest-neighbour sampling, as the canvas stretches: destination offset i
// of an extent of destLength pixels reads source offset
// i * sourceLength / destLength, counted from the far end when mirrored.
int64_t SourceOffset(int64_t i, int64_t destLength, int64_t sourceLength, bool mirror) {
  // Needs 0 <= i < destLength, which keeps the result inside the source extent. With destLength 4
  // and sourceLength 10, i = 3 reads 30 / 4 = 7, or 10 - 1 - 7 = 2 when mirrored.
  const auto offset =
      static_cast<int64_t>(static_cast<uint64_t>(i) * static_cast<uint64_t>(sourceLength) /
                           static_cast<uint64_t>(destLength));
  return mirror ? sourceLength - 1 - offset : offset;
}

// Converting a double beyond the 64-bit range is undefined, so the estimate is bounded first. The
// cap of 1e15 also leaves room for callers to double a cost and add others to it without overflow.
int64_t ClampCost(double cost) {
  return static_cast<int64_t>(std::clamp(cost, 0.0, 1e15));
}

// Scanlines the edges of a path cross: what rasterising it costs beyond
// the pixels it paints.
int64_t PathCrossings(const TPath& path, int64_t rows) {
  double crossings = 0, lastY = 0;
  for (const TPath::Element& e : path.Elements) {
    if (e.Op == PathOp::Line) crossings += std::min<double>(std::abs(e.Y - lastY), rows) + 1;
    if (e.Op == PathOp::Arc) crossings += std::min<double>(2 * e.Ry, 2 * rows) + 1;
    if (e.Op != PathOp::Close) lastY = e.Y;
  }
  return ClampCost(crossings);
}

// The length of a path's lines and arcs.
double PathLength(const TPath& path) {
  // An arc is taken as its angle times the larger radius, which is never less than its true
  // length: half a circle of radius 10 gives about 31.4. The next line is measured from the arc's
  // centre, so the total is an estimate meant for costing, not for geometry.
  double length = 0, lastX = 0, lastY = 0;
  for (const TPath::Element& e : path.Elements) {
    if (e.Op == PathOp::Line) length += std::hypot(e.X - lastX, e.Y - lastY);
    if (e.Op == PathOp::Arc) length += std::abs(e.A1 - e.A0) * std::max(e.Rx, e.Ry);
    if (e.Op != PathOp::Close) {
      lastX = e.X;
      lastY = e.Y;
    }
  }
  return length;
}

// Cairo reports a failed creation through an error surface rather than a null pointer, so the
// status has to be checked before the surface is used.
TSurfacePtr MakeImageSurface(cairo_format_t format, int width, int height) {
  TSurfacePtr surface(Cairo().cairo_image_surface_create(format, width, height));
  if (Cairo().cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw platform::EOutOfResources("Out of system resources");
  return surface;
}

// Without antialiasing a pixel is either painted in full or left alone. CombineScratch needs this,
// because it tells painted pixels from untouched ones by an alpha of exactly 0xFF.
TContextPtr MakeContext(cairo_surface_t* surface) {
  TContextPtr cr(Cairo().cairo_create(surface));
  if (Cairo().cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
    throw platform::EOutOfResources("Out of system resources");
  Cairo().cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  return cr;
}

// A pattern tile as a repeating Cairo source anchored at the device origin.
TPatternPtr TileSource(int width, int height, int originX, int originY, auto&& pixel) {
  // A failure here returns null instead of throwing, so the caller skips one fill and the picture
  // goes on. The pixel callback must return either an opaque colour or 0, since ARGB32 holds
  // premultiplied colours and both values are valid in that form.
  TSurfacePtr tile(Cairo().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (Cairo().cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  Cairo().cairo_surface_flush(tile.get());
  uint8_t* data = Cairo().cairo_image_surface_get_data(tile.get());
  const int stride = Cairo().cairo_image_surface_get_stride(tile.get());
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = pixel(x, y);
  }
  Cairo().cairo_surface_mark_dirty(tile.get());
  // The pattern takes its own reference to the surface, so the tile lives on after the local
  // pointer is gone.
  TPatternPtr pattern(Cairo().cairo_pattern_create_for_surface(tile.get()));
  Cairo().cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
  Cairo().cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
  cairo_matrix_t matrix;
  // The matrix maps surface coordinates to pattern coordinates, so the offset is added when
  // sampling. With originX = -3 and width 8 the shift is 5, and surface column 0 reads tile column
  // 5. BrushPixel arrives at the same column for picture x = -3, so patterns run on unbroken from
  // one tile to the next.
  Cairo().cairo_matrix_init_translate(&matrix, static_cast<double>(PositiveMod(originX, width)),
                                      static_cast<double>(PositiveMod(originY, height)));
  Cairo().cairo_pattern_set_matrix(pattern.get(), &matrix);
  return pattern;
}

}  // namespace

// Mode 7 gives table 6, binary 0110, which selects ~p & d and p & ~d: the exclusive or. The mask
// keeps the table within 0 to 15 for odd modes too, so mode 0 wraps to 15. The top byte is
// cleared, and the caller sets it again.
uint32_t ApplyRop2(uint16_t rop2, uint32_t p, uint32_t d) {
  // Mix modes 1 to 16 are the truth tables 0 to 15 over (pen, destination):
  // bit (2 * pen + destination) of (mode - 1) is the result.
  const unsigned table = static_cast<unsigned>((rop2 - 1) & 0x0F);
  uint32_t r = 0;
  if (table & 1) r |= ~p & ~d;
  if (table & 2) r |= ~p & d;
  if (table & 4) r |= p & ~d;
  if (table & 8) r |= p & d;
  return r & 0x00FFFFFF;
}

// Each set bit adds one AND term, and the terms work on the 24 colour bits at once. Code 0x5A has
// bits 1, 3, 4 and 6 set; the source cancels out and pattern XOR destination remains.
uint32_t ApplyRop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  // Bit (4 * pattern + 2 * source + destination) of the code is the result.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(code >> i & 1)) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & 0x00FFFFFF;
}

// The budget is 256 passes over the tile, but at least 2^27, so small tiles still get a useful
// amount; the two are equal at 524288 pixels. UpdatePaintable has to run before the first drawing
// call, as the drawing methods read paintable_.
TPainter::TPainter(int x, int y, int width, int height)
    : x_(x),
      y_(y),
      width_(width),
      height_(height),
      budget_(std::max<int64_t>(int64_t{256} * width * height, int64_t{1} << 27)),
      surface_(MakeImageSurface(CAIRO_FORMAT_RGB24, width, height)),
      cr_(MakeContext(surface_.get())),
      frame_(MakeRegion(0, 0, width, height)) {
  UpdatePaintable();
}

// Expects y inside the surface. Pixel access through this pointer belongs between
// BeginDirectAccess and EndDirectAccess.
uint32_t* TPainter::Row(int y) {
  uint8_t* data = Cairo().cairo_image_surface_get_data(surface_.get());
  return reinterpret_cast<uint32_t*>(
      data + static_cast<ptrdiff_t>(y) * Cairo().cairo_image_surface_get_stride(surface_.get()));
}

// Cairo may hold back drawing it was asked for; the flush completes it so that direct reads see
// current pixels and direct writes are not overtaken.
void TPainter::BeginDirectAccess() {
  Cairo().cairo_surface_flush(surface_.get());
}

// Tells Cairo that the memory changed behind its back, so that it drops anything it has cached
// about the surface.
void TPainter::EndDirectAccess() {
  Cairo().cairo_surface_mark_dirty(surface_.get());
}

double TPainter::RelX(double x) const {
  return std::clamp(x - x_, -kCoordinateLimit, kCoordinateLimit);
}

double TPainter::RelY(double y) const {
  return std::clamp(y - y_, -kCoordinateLimit, kCoordinateLimit);
}

// Clamping happens in 64 bits before the casts, so far-off frames cannot overflow an int. With the
// tile at x 100 and 50 wide, a frame from 120 to 400 becomes 20 to 50, a width of 30. A frame
// wholly outside ends up with no area and nothing is painted.
void TPainter::SetFrame(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  const int64_t x0 = std::clamp<int64_t>(left - x_, 0, width_);
  const int64_t x1 = std::clamp<int64_t>(right - x_, 0, width_);
  const int64_t y0 = std::clamp<int64_t>(top - y_, 0, height_);
  const int64_t y1 = std::clamp<int64_t>(bottom - y_, 0, height_);
  frame_ = MakeRegion(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                      static_cast<int>(y1 - y0));
  UpdatePaintable();
}

// Takes a region in picture coordinates, or null to lift the clip. The translation works in place,
// so it is done on a copy and the caller's region stays as it was.
void TPainter::SetClip(const cairo_region_t* clip) {
  if (clip == nullptr) {
    clip_.reset();
  } else {
    clip_ = CopyRegion(clip);
    Cairo().cairo_region_translate(clip_.get(), -x_, -y_);
  }
  UpdatePaintable();
}

// Must follow every change of frame_ or clip_. If a region operation failed, the area becomes
// empty: drawing nothing is preferred to drawing outside the clip. Raising the version makes both
// contexts reinstall their clip at their next use.
void TPainter::UpdatePaintable() {
  paintable_ = CopyRegion(frame_.get());
  if (clip_) Cairo().cairo_region_intersect(paintable_.get(), clip_.get());
  if (Cairo().cairo_region_status(paintable_.get()) != CAIRO_STATUS_SUCCESS)
    paintable_ = MakeRegion();
  ++clipVersion_;
}

// cairo_clip can only narrow the clip already in force, so the old one is reset first. With no
// rectangles the path is empty, and clipping to an empty path shuts out all drawing, as an empty
// paintable area should.
void TPainter::ApplyClip(cairo_t* cr) {
  Cairo().cairo_reset_clip(cr);
  Cairo().cairo_new_path(cr);
  const int count = Cairo().cairo_region_num_rectangles(paintable_.get());
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    Cairo().cairo_region_get_rectangle(paintable_.get(), i, &r);
    Cairo().cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  Cairo().cairo_clip(cr);
}

cairo_t* TPainter::MainContext() {
  // A context that went into an error state draws nothing more: start a
  // fresh one rather than lose the rest of the picture.
  if (Cairo().cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS) {
    cr_ = MakeContext(surface_.get());
    // The fresh context starts unclipped; resetting the version makes the comparison below install
    // the clip on it.
    mainClipVersion_ = 0;
  }
  if (mainClipVersion_ != clipVersion_) {
    ApplyClip(cr_.get());
    mainClipVersion_ = clipVersion_;
  }
  return cr_.get();
}

// Created at the first use, so pictures drawn with plain copy alone do not pay for a second
// surface. It has the alpha channel that the main surface lacks, and it carries the same clip,
// which is why CombineScratch need not test the paintable area. Call this before ClearScratch,
// which expects scratch_ to exist.
cairo_t* TPainter::ScratchContext() {
  if (!scratch_) scratch_ = MakeImageSurface(CAIRO_FORMAT_ARGB32, width_, height_);
  if (!scratchCr_ || Cairo().cairo_status(scratchCr_.get()) != CAIRO_STATUS_SUCCESS) {
    scratchCr_ = MakeContext(scratch_.get());
    scratchClipVersion_ = 0;
  }
  if (scratchClipVersion_ != clipVersion_) {
    ApplyClip(scratchCr_.get());
    scratchClipVersion_ = clipVersion_;
  }
  return scratchCr_.get();
}

// Hands out the shared main context with the current clip installed, so state a caller sets on it
// carries over to later drawing.
cairo_t* TPainter::TextContext() {
  return MainContext();
}

// Appends to the context's current path, so callers start a new path first. The offset is added
// after the shift to tile coordinates: 0 for fills, 0.5 for strokes.
void TPainter::AddPath(cairo_t* cr, const TPath& path, double offset) const {
  for (const TPath::Element& e : path.Elements) {
    const double x = RelX(e.X) + offset, y = RelY(e.Y) + offset;
    switch (e.Op) {
      case PathOp::Move:
        Cairo().cairo_move_to(cr, x, y);
        break;
      case PathOp::Line:
        Cairo().cairo_line_to(cr, x, y);
        break;
      case PathOp::Arc: {
        // Arcs are unit circles under a scale. A scale of zero would put the context into an error
        // state, hence the separate branch for radii under a quarter pixel.
        const double rx = std::min(e.Rx, kCoordinateLimit), ry = std::min(e.Ry, kCoordinateLimit);
        if (!(rx >= 0.25 && ry >= 0.25)) {
          // Too flat to scale by: the arc is its chord.
          Cairo().cairo_line_to(cr, x + rx * std::cos(e.A0), y + ry * std::sin(e.A0));
          Cairo().cairo_line_to(cr, x + rx * std::cos(e.A1), y + ry * std::sin(e.A1));
          break;
        }
        Cairo().cairo_save(cr);
        Cairo().cairo_translate(cr, x, y);
        Cairo().cairo_scale(cr, rx, ry);
        if (e.Negative)
          Cairo().cairo_arc_negative(cr, 0, 0, 1, e.A0, e.A1);
        else
          Cairo().cairo_arc(cr, 0, 0, 1, e.A0, e.A1);
        // Restoring drops the scale but keeps the path, which is not part of the saved state. A
        // later stroke therefore uses an undistorted pen width.
        Cairo().cairo_restore(cr);
        break;
      }
      case PathOp::Close:
        Cairo().cairo_close_path(cr);
        break;
    }
  }
}

// Gives the half-open pixel box of the path, widened by margin and cut to the paintable extents,
// and returns false when nothing of it is visible. The box must enclose whatever Cairo will paint,
// since the scratch route clears and combines just these pixels. An arc counts with its full
// ellipse, whatever its sweep.
bool TPainter::PathBox(const TPath& path, double margin, int& x0, int& y0, int& x1, int& y1) const {
  // From the path's own points: Cairo's extents would tessellate the path,
  // which costs the square of the edges for a polygon that crosses itself
  // everywhere, while the fill itself is a plain scanline pass.
  double ax0 = HUGE_VAL, ay0 = HUGE_VAL, ax1 = -HUGE_VAL, ay1 = -HUGE_VAL;
  for (const TPath::Element& e : path.Elements) {
    if (e.Op == PathOp::Close) continue;
    const double rx = e.Op == PathOp::Arc ? e.Rx : 0, ry = e.Op == PathOp::Arc ? e.Ry : 0;
    ax0 = std::min(ax0, RelX(e.X) - rx);
    ax1 = std::max(ax1, RelX(e.X) + rx);
    ay0 = std::min(ay0, RelY(e.Y) - ry);
    ay1 = std::max(ay1, RelY(e.Y) + ry);
  }
  cairo_rectangle_int_t clip;
  Cairo().cairo_region_get_extents(paintable_.get(), &clip);
  x0 = static_cast<int>(std::max<double>(std::floor(ax0 - margin), clip.x));
  y0 = static_cast<int>(std::max<double>(std::floor(ay0 - margin), clip.y));
  x1 = static_cast<int>(std::min<double>(std::ceil(ax1 + margin), clip.x + clip.width));
  y1 = static_cast<int>(std::min<double>(std::ceil(ay1 + margin), clip.y + clip.height));
  return x0 < x1 && y0 < y1;
}

// Zeroes the given box alone, at four bytes a pixel; the rest of the scratch surface may still
// hold earlier drawing. CombineScratch must therefore be given the same box.
void TPainter::ClearScratch(int x0, int y0, int x1, int y1) {
  Cairo().cairo_surface_flush(scratch_.get());
  uint8_t* data = Cairo().cairo_image_surface_get_data(scratch_.get());
  const int stride = Cairo().cairo_image_surface_get_stride(scratch_.get());
  for (int y = y0; y < y1; ++y)
    std::memset(data + static_cast<ptrdiff_t>(y) * stride + 4 * x0, 0,
                4 * static_cast<size_t>(x1 - x0));
  Cairo().cairo_surface_mark_dirty(scratch_.get());
}

// Applies the mix mode once per painted pixel, however often a path crossed itself there. Drawing
// an exclusive or straight onto the tile would undo itself at such crossings. Transparent hatch
// gaps have alpha 0 and leave the destination alone.
void TPainter::CombineScratch(int x0, int y0, int x1, int y1, uint16_t rop2) {
  Cairo().cairo_surface_flush(scratch_.get());
  BeginDirectAccess();
  const uint8_t* data = Cairo().cairo_image_surface_get_data(scratch_.get());
  const int stride = Cairo().cairo_image_surface_get_stride(scratch_.get());
  for (int y = y0; y < y1; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    uint32_t* dst = Row(y);
    for (int x = x0; x < x1; ++x)
      if ((src[x] >> 24) == 0xFF) dst[x] = ApplyRop2(rop2, src[x], dst[x]) | kOpaque;
  }
  EndDirectAccess();
}

// Returns a pattern the caller owns, or null when nothing is to be painted: no brush, a brush that
// does not paint, a refused cost or a tile that could not be made.
TPatternPtr TPainter::BrushSource(const TFill& fill) {
  const TBrushObject* brush = fill.Brush;
  if (brush == nullptr || !brush->Paints()) return nullptr;
  if (brush->Style == kBsSolid) {
    const picture::TColor c = brush->Color;
    return TPatternPtr(Cairo().cairo_pattern_create_rgb((c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0,
                                                        (c >> 16 & 0xFF) / 255.0));
  }
  if (brush->Style == kBsHatched) {
    const uint32_t line = kOpaque | ColorToPixel(brush->Color);
    const uint32_t gap = fill.Opaque ? kOpaque | ColorToPixel(fill.BkColor) : 0;
    return TileSource(kHatchSize, kHatchSize, x_, y_,
                      [&](int x, int y) { return HatchBit(brush->Hatch, x, y) ? line : gap; });
  }
  // The last bitmap pattern is kept, keyed by its image pointer. Holding the shared pointer in
  // patternImage_ keeps the image alive, so its address cannot be reused by another one. A failed
  // tile is remembered as well and is not tried again while the same image stays in use.
  if (patternImage_ != brush->Pattern) {
    const TImage32& image = *brush->Pattern;
    if (!Afford(int64_t{image.Width} * image.Height)) return nullptr;
    patternSource_ = TileSource(image.Width, image.Height, x_, y_, [&](int x, int y) {
      return kOpaque | image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(image.Width) +
                                    static_cast<size_t>(x)];
    });
    patternImage_ = brush->Pattern;
  }
  if (!patternSource_) return nullptr;
  // The extra reference lets the caller release its pattern without freeing the cached one.
  return TPatternPtr(Cairo().cairo_pattern_reference(patternSource_.get()));
}

// Takes picture coordinates, not tile ones, so that neighbouring tiles agree on the pattern's
// phase. Callers set the top byte of the result themselves.
uint32_t TPainter::BrushPixel(const TFill& fill, int64_t x, int64_t y) const {
  const TBrushObject* brush = fill.Brush;
  if (brush == nullptr || brush->Style == kBsNull) return 0;
  if (brush->Style == kBsHatched) {
    const bool line = HatchBit(brush->Hatch, static_cast<int>(PositiveMod(x, kHatchSize)),
                               static_cast<int>(PositiveMod(y, kHatchSize)));
    return ColorToPixel(line ? brush->Color : fill.BkColor);
  }
  if (brush->Pattern) {
    const TImage32& image = *brush->Pattern;
    return image.Pixels[static_cast<size_t>(PositiveMod(y, image.Height) * image.Width +
                                            PositiveMod(x, image.Width))];
  }
  return ColorToPixel(brush->Color);
}

// The source is fetched before the path is built, so a brush that paints nothing costs little. In
// the mixed modes the operation runs on the scratch context and reaches the tile in
// CombineScratch.
void TPainter::FillPath(const TPath& path, bool winding, const TFill& fill, uint16_t rop2) {
  if (rop2 == kR2Nop || path.Empty()) return;
  TPatternPtr source = BrushSource(fill);
  if (!source) return;
  const bool copy = rop2 == kR2CopyPen;
  cairo_t* cr = copy ? MainContext() : ScratchContext();
  Cairo().cairo_new_path(cr);
  AddPath(cr, path, 0);
  Cairo().cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  int x0, y0, x1, y1;
  if (!PathBox(path, 1, x0, y0, x1, y1)) {
    // The path belongs to a shared context, so it is dropped on the early exits as well.
    Cairo().cairo_new_path(cr);
    return;
  }
  const int64_t area = int64_t{x1 - x0} * (y1 - y0);
  // Mixing is charged for the box twice, as it is cleared and combined: a 100 by 50 box costs 5000
  // in copy mode and 10000 otherwise, plus the edge crossings.
  if (!Afford((copy ? area : 2 * area) + PathCrossings(path, y1 - y0))) {
    Cairo().cairo_new_path(cr);
    return;
  }
  if (!copy) ClearScratch(x0, y0, x1, y1);
  Cairo().cairo_set_source(cr, source.get());
  Cairo().cairo_set_operator(cr, copy ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
  Cairo().cairo_fill(cr);
  if (!copy) CombineScratch(x0, y0, x1, y1, rop2);
}

void TPainter::StrokePath(const TPath& path, const TStroke& stroke, uint16_t rop2) {
  const uint16_t kind = stroke.Style & kPsStyleMask;
  if (rop2 == kR2Nop || path.Empty() || kind == kPsNull) return;
  // A pen of width 0 becomes one pixel wide here, which also selects the styled, cap-less branch
  // further down.
  const double width = std::clamp(stroke.Width, 1.0, kMaxPenWidth);
  const bool copy = rop2 == kR2CopyPen;
  cairo_t* cr = copy ? MainContext() : ScratchContext();
  Cairo().cairo_new_path(cr);
  // Lines run through pixel centres.
  AddPath(cr, path, 0.5);
  Cairo().cairo_set_line_width(cr, width);
  // One-pixel lines leave out their last point; wide ones take the pen's
  // end caps and joins.
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  if (width > 1) {
    const uint16_t capBits = stroke.Style & kPsEndCapMask;
    cap = capBits == kPsEndCapFlat     ? CAIRO_LINE_CAP_BUTT
          : capBits == kPsEndCapSquare ? CAIRO_LINE_CAP_SQUARE
                                       : CAIRO_LINE_CAP_ROUND;
    const uint16_t joinBits = stroke.Style & kPsJoinMask;
    join = joinBits == kPsJoinBevel   ? CAIRO_LINE_JOIN_BEVEL
           : joinBits == kPsJoinMiter ? CAIRO_LINE_JOIN_MITER
                                      : CAIRO_LINE_JOIN_ROUND;
  }
  Cairo().cairo_set_line_cap(cr, cap);
  Cairo().cairo_set_line_join(cr, join);
  int x0, y0, x1, y1;
  // Miter joins reach out up to the miter limit (10) times half the width.
  const double reach = width / 2 * (join == CAIRO_LINE_JOIN_MITER ? 10 : 1.5) + 2;
  if (!PathBox(path, reach, x0, y0, x1, y1)) {
    Cairo().cairo_new_path(cr);
    return;
  }
  // Thin lines paint about their length times their width, whatever box
  // they span.
  const int64_t area = int64_t{x1 - x0} * (y1 - y0);
  // A one-pixel line from (0, 0) to (600, 800) has length 1000 and two elements, so it counts
  // (1000 + 2) * 2 = 2004 instead of some 480000 for its box. The box still caps the estimate,
  // since nothing outside it is painted.
  const int64_t painted =
      std::min(area, ClampCost((PathLength(path) + double(path.Elements.size())) * (width + 1)));
  if (!Afford((copy ? painted : painted + area) + 2 * PathCrossings(path, y1 - y0))) {
    Cairo().cairo_new_path(cr);
    return;
  }
  if (!copy) ClearScratch(x0, y0, x1, y1);
  Cairo().cairo_set_operator(cr, copy ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);

  // Styled lines exist only one pixel wide; wider pens draw them solid.
  static constexpr std::array<double, 2> kDash{18, 6};
  static constexpr std::array<double, 2> kDot{3, 3};
  static constexpr std::array<double, 4> kDashDot{9, 6, 3, 6};
  static constexpr std::array<double, 6> kDashDotDot{9, 3, 3, 3, 3, 3};
  // Stays empty for solid lines and wide pens. The tables alternate drawn and skipped lengths in
  // pixels.
  std::span<const double> dashes;
  if (width <= 1) {
    switch (kind) {
      case kPsDash:
        dashes = kDash;
        break;
      case kPsDot:
        dashes = kDot;
        break;
      case kPsDashDot:
        dashes = kDashDot;
        break;
      case kPsDashDotDot:
        dashes = kDashDotDot;
        break;
      default:
        break;
    }
  }
  // The gaps get their background colour from a solid stroke under the dashes. This has to come
  // before the dash pattern is set, and it preserves the path for the second stroke.
  if (!dashes.empty() && stroke.Opaque) {
    SetSourceColor(cr, stroke.BkColor);
    Cairo().cairo_stroke_preserve(cr);
  }
  if (!dashes.empty())
    Cairo().cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  SetSourceColor(cr, stroke.Color);
  Cairo().cairo_stroke(cr);
  // The context is reused, so a dash pattern left behind would break up later solid lines and the
  // background stroke above.
  Cairo().cairo_set_dash(cr, nullptr, 0, 0);
  if (!copy) CombineScratch(x0, y0, x1, y1, rop2);
}

// Takes a region in picture coordinates and works on a shifted copy. Cutting it to the paintable
// area before adding up the cost means hidden parts are not charged.
void TPainter::FillRegion(const cairo_region_t* region, const TFill& fill) {
  TPatternPtr source = BrushSource(fill);
  if (!source || region == nullptr) return;
  TRegionPtr area = CopyRegion(region);
  Cairo().cairo_region_translate(area.get(), -x_, -y_);
  Cairo().cairo_region_intersect(area.get(), paintable_.get());
  const int count = Cairo().cairo_region_num_rectangles(area.get());
  int64_t cost = count;
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    Cairo().cairo_region_get_rectangle(area.get(), i, &r);
    cost += int64_t{r.width} * r.height;
  }
  if (!Afford(cost)) return;
  cairo_t* cr = MainContext();
  Cairo().cairo_new_path(cr);
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    Cairo().cairo_region_get_rectangle(area.get(), i, &r);
    Cairo().cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  Cairo().cairo_set_source(cr, source.get());
  Cairo().cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  Cairo().cairo_fill(cr);
}

// Flips the colour bits in place, so inverting the same region twice brings the old colours back.
// The bounding extents serve as the cost, which is at least the number of pixels touched.
void TPainter::InvertRegion(const cairo_region_t* region) {
  if (region == nullptr) return;
  TRegionPtr area = CopyRegion(region);
  Cairo().cairo_region_translate(area.get(), -x_, -y_);
  Cairo().cairo_region_intersect(area.get(), paintable_.get());
  const int count = Cairo().cairo_region_num_rectangles(area.get());
  cairo_rectangle_int_t extents;
  Cairo().cairo_region_get_extents(area.get(), &extents);
  if (!Afford(count + int64_t{extents.width} * extents.height)) return;
  BeginDirectAccess();
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    Cairo().cairo_region_get_rectangle(area.get(), i, &r);
    for (int y = r.y; y < r.y + r.height; ++y) {
      uint32_t* row = Row(y);
      for (int x = r.x; x < r.x + r.width; ++x) row[x] = ~row[x] | kOpaque;
    }
  }
  EndDirectAccess();
}

// Corners may come in either order: a reversed destination or a negative source size mirrors the
// image. Destination pixels whose source position falls outside the bitmap keep their colour.
void TPainter::Blit(int64_t left, int64_t top, int64_t right, int64_t bottom,
                    const TBlitSource* source, uint8_t rop3, const TFill& pattern) {
  const int64_t dx0 = std::min(left, right), dx1 = std::max(left, right);
  const int64_t dy0 = std::min(top, bottom), dy1 = std::max(top, bottom);
  if (dx0 == dx1 || dy0 == dy1) return;
  // Which of the three inputs the operation's truth table depends on.
  const bool usesSource = ((rop3 >> 2) & 0x33) != (rop3 & 0x33);
  // An input matters if flipping its bit in the table index changes some result. For 0xCC the
  // source test compares 0x33 with 0x00 and differs, the pattern test compares 0xC with 0xC and
  // the destination test 0x44 with 0x44, so the source alone is used.
  const bool usesPattern = ((rop3 >> 4) & 0x0F) != (rop3 & 0x0F);
  const bool usesDest = ((rop3 >> 1) & 0x55) != (rop3 & 0x55);
  const TDib* dib = source ? source->Dib : nullptr;
  if (usesSource && dib == nullptr) return;
  int64_t sx0 = 0, sy0 = 0, sw = 1, sh = 1;
  bool mirrorX = false, mirrorY = false;
  if (usesSource) {
    sx0 = std::min(source->X, source->X + source->Width);
    sy0 = std::min(source->Y, source->Y + source->Height);
    sw = std::abs(source->Width);
    sh = std::abs(source->Height);
    if (sw == 0 || sh == 0) return;
    // Reversing both the destination and the source cancels out, hence the inequality rather than
    // an or.
    mirrorX = (right < left) != (source->Width < 0);
    mirrorY = (bottom < top) != (source->Height < 0);
  }

  cairo_rectangle_int_t box{};
  {
    // The overlap with the tile is found in 64 bits, so huge extents are cut down before they are
    // narrowed to int.
    const int64_t bx0 = std::max<int64_t>(dx0 - x_, 0), bx1 = std::min<int64_t>(dx1 - x_, width_);
    const int64_t by0 = std::max<int64_t>(dy0 - y_, 0), by1 = std::min<int64_t>(dy1 - y_, height_);
    if (bx0 >= bx1 || by0 >= by1) return;
    box = {static_cast<int>(bx0), static_cast<int>(by0), static_cast<int>(bx1 - bx0),
           static_cast<int>(by1 - by0)};
  }
  TRegionPtr area(Cairo().cairo_region_create_rectangle(&box));
  Cairo().cairo_region_intersect(area.get(), paintable_.get());
  const int count = Cairo().cairo_region_num_rectangles(area.get());
  if (count == 0 || !Afford(int64_t{box.width} * box.height)) return;

  // Source column of each destination column of the box.
  std::vector<int64_t> columns;
  if (usesSource) {
    // Worked out once for the box to save a division per pixel. Offsets count from the full
    // destination's edge, not from the clipped box, so tiles sharing a stretched bitmap sample it
    // alike.
    columns.resize(static_cast<size_t>(box.width));
    for (int i = 0; i < box.width; ++i)
      columns[static_cast<size_t>(i)] =
          sx0 + SourceOffset(box.x + i + x_ - dx0, dx1 - dx0, sw, mirrorX);
  }

  BeginDirectAccess();
  for (int k = 0; k < count; ++k) {
    cairo_rectangle_int_t r;
    Cairo().cairo_region_get_rectangle(area.get(), k, &r);
    for (int y = r.y; y < r.y + r.height; ++y) {
      const uint8_t* sourceRow = nullptr;
      if (usesSource) {
        const int64_t row = sy0 + SourceOffset(y + y_ - dy0, dy1 - dy0, sh, mirrorY);
        if (row < 0 || row >= dib->Height()) continue;
        sourceRow = dib->Row(static_cast<int>(row));
      }
      uint32_t* dst = Row(y);
      for (int x = r.x; x < r.x + r.width; ++x) {
        uint32_t s = 0;
        if (usesSource) {
          const int64_t column = columns[static_cast<size_t>(x - box.x)];
          if (column < 0 || column >= dib->Width()) continue;
          s = dib->Pixel(sourceRow, static_cast<int>(column));
        }
        // Inputs the operation does not depend on are passed as 0, which spares the lookups and
        // cannot change the result.
        const uint32_t p = usesPattern ? BrushPixel(pattern, x + int64_t{x_}, y + int64_t{y_}) : 0;
        const uint32_t d = usesDest ? dst[x] & 0x00FFFFFF : 0;
        dst[x] = (rop3 == kRopSrcCopy ? s : ApplyRop3(rop3, p, s, d)) | kOpaque;
      }
    }
  }
  EndDirectAccess();
}

// The bounds are tested on the 64-bit values, before the casts that could otherwise wrap a distant
// point into the tile.
void TPainter::SetPixel(int64_t x, int64_t y, picture::TColor color) {
  const int64_t rx = x - x_, ry = y - y_;
  if (rx < 0 || ry < 0 || rx >= width_ || ry >= height_) return;
  if (!Cairo().cairo_region_contains_point(paintable_.get(), static_cast<int>(rx),
                                           static_cast<int>(ry)))
    return;
  BeginDirectAccess();
  Row(static_cast<int>(ry))[rx] = ColorToPixel(color) | kOpaque;
  EndDirectAccess();
}

// With border set the fill spreads until it meets the given colour; otherwise it replaces
// connected pixels of that colour. It works by horizontal runs: take a start point, widen it to a
// full run, paint it, then queue runs in the rows above and below. Pixels touching only at a
// corner do not connect. A start point outside this tile paints nothing.
void TPainter::FloodFill(int64_t x, int64_t y, picture::TColor color, bool border,
                         const TFill& fill) {
  const int64_t startX = x - x_, startY = y - y_;
  if (startX < 0 || startY < 0 || startX >= width_ || startY >= height_) return;
  if (fill.Brush == nullptr || !fill.Brush->Paints()) return;
  const uint32_t target = ColorToPixel(color);
  // Pixels outside the paintable area count as already done, so that the
  // fill neither paints them nor spreads through them.
  // Marking the area and filling it cost a pass over the tile each.
  if (!Afford(2 * TileArea())) return;
  std::vector<uint8_t> done(static_cast<size_t>(width_) * static_cast<size_t>(height_), 1);
  const int rects = Cairo().cairo_region_num_rectangles(paintable_.get());
  for (int i = 0; i < rects; ++i) {
    cairo_rectangle_int_t r;
    Cairo().cairo_region_get_rectangle(paintable_.get(), i, &r);
    for (int ry = r.y; ry < r.y + r.height; ++ry)
      std::memset(
          &done[static_cast<size_t>(ry) * static_cast<size_t>(width_) + static_cast<size_t>(r.x)],
          0, static_cast<size_t>(r.width));
  }
  BeginDirectAccess();
  auto fillable = [&](int px, int py) {
    if (done[static_cast<size_t>(py) * static_cast<size_t>(width_) + static_cast<size_t>(px)])
      return false;
    const uint32_t c = Row(py)[px] & 0x00FFFFFF;
    return border ? c != target : c == target;
  };
  std::vector<std::pair<int, int>> stack{{static_cast<int>(startX), static_cast<int>(startY)}};
  while (!stack.empty()) {
    const auto [sx, sy] = stack.back();
    stack.pop_back();
    // One run can be queued from several neighbours, so the point is tested again when it is taken
    // off the stack.
    if (!fillable(sx, sy)) continue;
    int left = sx, right = sx;
    while (left > 0 && fillable(left - 1, sy)) --left;
    while (right + 1 < width_ && fillable(right + 1, sy)) ++right;
    uint32_t* row = Row(sy);
    for (int i = left; i <= right; ++i) {
      // Marking is needed because a painted pixel may still look fillable, for instance when the
      // brush has the very colour being replaced. Without the mark the loop would not end.
      done[static_cast<size_t>(sy) * static_cast<size_t>(width_) + static_cast<size_t>(i)] = 1;
      row[i] = BrushPixel(fill, i + int64_t{x_}, sy + int64_t{y_}) | kOpaque;
    }
    for (const int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= height_) continue;
      bool inRun = false;
      for (int i = left; i <= right; ++i) {
        const bool f = fillable(i, ny);
        // Queues one start point per run of fillable pixels: with columns 4, 5 and 7 open and 6
        // blocked, 4 and 7 are pushed. The widening step finds the rest of each run.
        if (f && !inRun) stack.emplace_back(i, ny);
        inRun = f;
      }
    }
  }
  EndDirectAccess();
}

}  // namespace gifengine::wmf
