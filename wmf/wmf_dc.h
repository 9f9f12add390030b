// The device context state that metafile records change: map mode,
// window and viewport, selected objects, colours and modes, current position
// and clip region; the stack of saved states; and the mapping of logical
// coordinates onto the device rectangle the picture is drawn into.
#pragma once

#include "wmf/cairo_api.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/graphic.h"
#include "wmf/wmf_objects.h"
#include "wmf/wmf_painter.h"
#include "wmf/wmf_records.h"

namespace gifengine::wmf {

inline constexpr uint16_t kTransparentMode = 1;
inline constexpr uint16_t kOpaqueMode = 2;
inline constexpr uint16_t kAlternateFill = 1;
inline constexpr uint16_t kWindingFill = 2;

struct TPointD {
  double X = 0;
  double Y = 0;
};

using TSharedRegion = std::shared_ptr<const cairo_region_t>;
TSharedRegion ShareRegion(TRegionPtr region);

struct TDCState {
  TDCState();

  uint16_t MapMode = kMMAnisotropic;
  TPointD WindowOrg;
  TPointD WindowExt{1, 1};
  TPointD ViewportOrg;
  TPointD ViewportExt{1, 1};

  std::shared_ptr<const TPenObject> Pen;
  std::shared_ptr<const TBrushObject> Brush;
  std::shared_ptr<const TFontObject> Font;
  std::shared_ptr<const TPaletteObject> Palette;  // null: none selected

  picture::TColor TextColor = 0x000000;
  picture::TColor BkColor = 0xFFFFFF;
  uint16_t BkMode = kOpaqueMode;
  uint16_t PolyFillMode = kAlternateFill;
  uint16_t Rop2 = kR2CopyPen;
  uint16_t TextAlign = 0;
  int TextCharExtra = 0;
  // SetTextJustification: logical units spread over this many breaks.
  int BreakExtra = 0;
  int BreakCount = 0;
  // SetLayout: the x axis runs from right to left, and bitmaps are
  // mirrored with it unless their orientation is preserved.
  bool RightToLeft = false;
  bool PreserveBitmaps = false;
  int CurrentX = 0;
  int CurrentY = 0;
  // In absolute device pixels, fixed when it was set (as the graphics
  // interface keeps clip regions in device units); null: no clipping.
  TSharedRegion Clip;
};

// Saved states. Real files nest a few levels; the depth is bounded so that
// a file of nothing but saves cannot grow memory without end.
class TDCStack {
 public:
  static constexpr size_t kMaxDepth = 1024;
  void Save(const TDCState& state);
  // Negative: that many levels back; positive: the absolute level. False
  // when there is no such level (the state stays as it is).
  bool Restore(int16_t level, TDCState& state);

 private:
  std::vector<TDCState> saved_;
};

// device = logical * S + T on each axis.
struct TTransform {
  double Sx = 1, Sy = 1, Tx = 0, Ty = 0;
};

// Where the picture goes: the device rectangle (sides may be negative,
// which mirrors), the picture's own size in pixels, and what the window of a
// file that never sets one covers.
struct TPictureFrame {
  double Left = 0, Top = 0, Width = 0, Height = 0;
  double PictureWidth = 1, PictureHeight = 1;
  TPointD WindowOrg;
  TPointD WindowExt{1, 1};
};

// Maps the window onto the picture's frame. The window that records set is
// what the picture shows. A viewport that a file sets is honoured relative
// to the first viewport extent it sets, which stands for the whole frame:
// files written for placement set it once to the picture's extent, and later
// changes scale and move parts of the picture within it.
class TMapper {
 public:
  explicit TMapper(const TPictureFrame& frame) : frame_(frame) {}
  const TPictureFrame& Frame() const { return frame_; }
  // Called when a record sets the viewport extent.
  void NoteViewportExt(const TDCState& state);
  TTransform Compute(const TDCState& state) const;

 private:
  TPictureFrame frame_;
  bool viewportSet_ = false;
  TPointD viewportOrg0_;
  TPointD viewportExt0_;
};

// Pixels per logical unit of the fixed map modes at 96 pixels per inch;
// 0 for the others.
double FixedModeScale(uint16_t mapMode);

}  // namespace gifengine::wmf
