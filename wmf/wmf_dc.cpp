/*
 * Keeps saved copies of the drawing state and turns a state's map mode, window and viewport into
 * one scale and offset per axis. TMapper holds on to the first viewport it is told of, and
 * Compute() measures later viewports against it, so NoteViewportExt() has to run before Compute()
 * takes a viewport extent into account.
 */
#include "wmf/wmf_dc.h"

#include <cmath>

namespace gifengine::wmf {

TSharedRegion ShareRegion(TRegionPtr region) {
  return TSharedRegion(region.release(), TRegionDeleter());
}

TDCState::TDCState()
    : Pen(std::make_shared<const TPenObject>()),
      Brush(std::make_shared<const TBrushObject>()),
      Font(std::make_shared<const TFontObject>()) {}

void TDCStack::Save(const TDCState& state) {
  if (saved_.size() < kMaxDepth) saved_.push_back(state);
}

bool TDCStack::Restore(int16_t level, TDCState& state) {
  size_t keep = 0;
  if (level < 0) {
    // With three states saved, -1 restores index 2 and keeps two. Negated as an int, -32768
    // becomes 32768 without overflow.
    const size_t back = static_cast<size_t>(-static_cast<int>(level));
    if (back > saved_.size()) return false;
    keep = saved_.size() - back;
  } else if (level > 0) {
    if (static_cast<size_t>(level) > saved_.size()) return false;
    keep = static_cast<size_t>(level) - 1;
  } else {
    return false;
  }
  state = saved_[keep];
  // The restored level is dropped too, along with those saved after it.
  saved_.resize(keep);
  return true;
}

double FixedModeScale(uint16_t mapMode) {
  switch (mapMode) {
    case kMMLoMetric:
      return 96.0 / 254.0;
    case kMMHiMetric:
      return 96.0 / 2540.0;
    case kMMLoEnglish:
      return 96.0 / 100.0;
    case kMMHiEnglish:
      return 96.0 / 1000.0;
    case kMMTwips:
      return 96.0 / 1440.0;
    default:
      return 0;
  }
}

void TMapper::NoteViewportExt(const TDCState& state) {
  if (viewportSet_) return;
  viewportSet_ = true;
  viewportOrg0_ = state.ViewportOrg;
  viewportExt0_ = state.ViewportExt;
}

TTransform TMapper::Compute(const TDCState& state) const {
  // The space the viewport lives in and how it maps onto the frame.
  const bool useViewport = viewportSet_ && FixedModeScale(state.MapMode) == 0;
  // Fixed modes, and files that set no viewport extent, measure in the picture's own pixels.
  const TPointD base =
      useViewport ? viewportExt0_ : TPointD{frame_.PictureWidth, frame_.PictureHeight};
  const TPointD org0 = useViewport ? viewportOrg0_ : TPointD{};
  const double kx = frame_.Width / base.X, ky = frame_.Height / base.Y;

  // Logical units to viewport units.
  double vx = 0, vy = 0;
  if (const double fixed = FixedModeScale(state.MapMode); fixed != 0) {
    vx = fixed;
    vy = -fixed;  // fixed modes count y upwards
  } else {
    const TPointD ext = useViewport ? state.ViewportExt : base;
    vx = ext.X / state.WindowExt.X;
    vy = ext.Y / state.WindowExt.Y;
    if (state.MapMode == kMMIsotropic) {
      // Both axes take the smaller scale, keeping their directions.
      const double s = std::min(std::abs(vx), std::abs(vy));
      vx = std::copysign(s, vx);
      vy = std::copysign(s, vy);
    }
  }
  TTransform t;
  t.Sx = vx * kx;
  t.Sy = vy * ky;
  // Puts the window origin on the viewport origin. With no viewport set, window origin 100, extent
  // 200 and a frame 400 wide at 0, Sx is 2 and Tx is -200, so logical 100 lands on 0 and 300 on
  // 400.
  t.Tx = frame_.Left + (state.ViewportOrg.X - org0.X) * kx - state.WindowOrg.X * t.Sx;
  t.Ty = frame_.Top + (state.ViewportOrg.Y - org0.Y) * ky - state.WindowOrg.Y * t.Sy;
  return t;
}

}  // namespace gifengine::wmf
