// The drawing surface of metafile playback: one tile of the destination in
// a Cairo image surface, with the operations the records need in device
// pixel coordinates. Shapes are rasterised by Cairo without antialiasing, as
// the graphics interface the files were written for draws; mixes and raster
// operations other than plain copies are applied here pixel by pixel, since
// Cairo has no bitwise operators.
#pragma once

#include "wmf/cairo_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "picture/graphic.h"
#include "wmf/wmf_dib.h"
#include "wmf/wmf_objects.h"
#include "wmf/wmf_region.h"

namespace gifengine::wmf {

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { Cairo().cairo_surface_destroy(s); }
};
struct TContextDeleter {
  void operator()(cairo_t* c) const { Cairo().cairo_destroy(c); }
};
struct TPatternDeleter {
  void operator()(cairo_pattern_t* p) const { Cairo().cairo_pattern_destroy(p); }
};
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;
using TContextPtr = std::unique_ptr<cairo_t, TContextDeleter>;
using TPatternPtr = std::unique_ptr<cairo_pattern_t, TPatternDeleter>;

// Binary raster operations (mix modes) of pens and brushes.
enum Rop2 : uint16_t {
  kR2Black = 1,
  kR2Not = 6,
  kR2XorPen = 7,
  kR2Nop = 11,
  kR2CopyPen = 13,
  kR2White = 16,
};
// Ternary raster operations: the operation code is bits 16-23 of the value.
inline constexpr uint8_t kRopSrcCopy = 0xCC;
inline constexpr uint8_t kRopPatCopy = 0xF0;

// Combines pen (or brush) colour p with destination d bit by bit.
uint32_t ApplyRop2(uint16_t rop2, uint32_t p, uint32_t d);
// Combines pattern p, source s and destination d bit by bit.
uint32_t ApplyRop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);

enum class PathOp : uint8_t { Move, Line, Arc, Close };
// A path in device pixels: what the shape records turn into. Arcs are
// elliptical: centre, radii and angles of the unit circle they are stretched
// from, drawn against the angle direction when Negative.
struct TPath {
  struct Element {
    PathOp Op;
    double X = 0, Y = 0;    // point, or centre of an arc
    double Rx = 0, Ry = 0;  // arc radii
    double A0 = 0, A1 = 0;  // arc angles
    bool Negative = false;
  };
  std::vector<Element> Elements;
  void MoveTo(double x, double y) { Elements.push_back({PathOp::Move, x, y}); }
  void LineTo(double x, double y) { Elements.push_back({PathOp::Line, x, y}); }
  void Arc(double cx, double cy, double rx, double ry, double a0, double a1, bool negative) {
    Elements.push_back({PathOp::Arc, cx, cy, rx, ry, a0, a1, negative});
  }
  void Close() { Elements.push_back({PathOp::Close}); }
  bool Empty() const { return Elements.empty(); }
};

// How an area is painted: a brush with the background it needs for hatches.
struct TFill {
  const TBrushObject* Brush = nullptr;
  picture::TColor BkColor = 0xFFFFFF;
  bool Opaque = true;  // hatch gaps take the background colour
};

// How a line is drawn, in device pixels.
struct TStroke {
  picture::TColor Color = 0;
  double Width = 1;
  uint16_t Style = kPsSolid;  // the pen's style bits
  picture::TColor BkColor = 0xFFFFFF;
  bool Opaque = true;  // gaps of dashed lines take the background colour
};

// A DIB and the rectangle of it a blit reads, rows counted from the top;
// negative sizes mirror.
struct TBlitSource {
  const TDib* Dib = nullptr;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
};

class TPainter {
 public:
  // A tile of the destination: absolute device pixels [x, x + width) x
  // [y, y + height). Raises EOutOfResources when Cairo cannot make it.
  TPainter(int x, int y, int width, int height);
  TPainter(const TPainter&) = delete;
  TPainter& operator=(const TPainter&) = delete;

  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Pixels of tile row y, 0x??RRGGBB each (the top byte is not used). Call
  // BeginDirectAccess before and EndDirectAccess after touching them.
  uint32_t* Row(int y);
  void BeginDirectAccess();
  void EndDirectAccess();

  // Nothing outside this rectangle (absolute device pixels) is painted:
  // the picture's frame.
  void SetFrame(int64_t left, int64_t top, int64_t right, int64_t bottom);
  // The clip region in absolute device pixels; null clips nothing away.
  void SetClip(const cairo_region_t* clip);

  // The work a tile may do before playback gives up on a file, counted in
  // pixels painted and scanlines crossed: hundreds of full-tile operations,
  // far above what real pictures need but far below what makes a small
  // hostile file hang.
  bool Exhausted() const { return budget_ < 0; }
  // Replaces the budget: a caller that plays one picture over many tiles
  // shares one total out among them.
  void SetBudget(int64_t work) { budget_ = work; }
  // Takes the cost of an operation from the budget before it is done;
  // false, and the budget is used up, when it cannot pay for it.
  bool Afford(int64_t cost) {
    if (cost > budget_) {
      budget_ = -1;
      return false;
    }
    budget_ -= cost;
    return true;
  }

  void FillPath(const TPath& path, bool winding, const TFill& fill, uint16_t rop2);
  void StrokePath(const TPath& path, const TStroke& stroke, uint16_t rop2);
  // Fills a region (absolute device pixels) with a brush.
  void FillRegion(const cairo_region_t* region, const TFill& fill);
  void InvertRegion(const cairo_region_t* region);
  // Bit-block transfer into [left, right) x [top, bottom) (either side may be
  // given the other way round, which mirrors) with a ternary raster
  // operation; source may be null for operations that do not read one.
  void Blit(int64_t left, int64_t top, int64_t right, int64_t bottom, const TBlitSource* source,
            uint8_t rop3, const TFill& pattern);
  void SetPixel(int64_t x, int64_t y, picture::TColor color);
  // Fills from (x, y): with border set, up to pixels of the colour; else
  // over the pixels of the colour.
  void FloodFill(int64_t x, int64_t y, picture::TColor color, bool border, const TFill& fill);

  // A context for text: clipped, in tile pixels (absolute device minus
  // X(), Y()), antialiasing off. Afford() what is drawn first.
  cairo_t* TextContext();
  int64_t TileArea() const { return int64_t{width_} * height_; }

  // Tile coordinates of an absolute device coordinate, kept inside the
  // range Cairo's fixed-point coordinates can hold.
  double RelX(double x) const;
  double RelY(double y) const;

 private:
  cairo_t* MainContext();
  cairo_t* ScratchContext();
  void ApplyClip(cairo_t* cr);
  void AddPath(cairo_t* cr, const TPath& path, double offset) const;
  // Source for painting an area with a brush, null when it paints nothing
  // (or when the budget cannot pay for making a large pattern).
  TPatternPtr BrushSource(const TFill& fill);
  // Paints what the scratch surface holds in the tile box onto the tile
  // with the mix mode.
  void CombineScratch(int x0, int y0, int x1, int y1, uint16_t rop2);
  // The box of a path widened by a margin, in tile pixels inside the
  // paintable area; false when that is empty.
  bool PathBox(const TPath& path, double margin, int& x0, int& y0, int& x1, int& y1) const;
  void ClearScratch(int x0, int y0, int x1, int y1);
  // The brush colour at absolute device pixel (x, y).
  uint32_t BrushPixel(const TFill& fill, int64_t x, int64_t y) const;
  // Rectangles of the tile that may be painted, in tile pixels.
  const cairo_region_t* Paintable() const { return paintable_.get(); }
  void UpdatePaintable();

  int x_, y_, width_, height_;
  int64_t budget_;
  TSurfacePtr surface_;
  TContextPtr cr_;
  TSurfacePtr scratch_;
  TContextPtr scratchCr_;
  TRegionPtr frame_;      // tile pixels
  TRegionPtr clip_;       // tile pixels, null = none
  TRegionPtr paintable_;  // frame and clip together
  // The source made for the last pattern brush: fills with one brush
  // follow each other, and a pattern may be large.
  std::shared_ptr<const TImage32> patternImage_;
  TPatternPtr patternSource_;
  uint64_t clipVersion_ = 1;
  uint64_t mainClipVersion_ = 0;
  uint64_t scratchClipVersion_ = 0;
};

}  // namespace gifengine::wmf
