// An owned Cairo region: a set of pixel rectangles in device coordinates.
// Clipping and the region records work on these.
#pragma once

#include "wmf/cairo_api.h"

#include <memory>

namespace gifengine::wmf {

struct TRegionDeleter {
  void operator()(cairo_region_t* region) const { Cairo().cairo_region_destroy(region); }
};
using TRegionPtr = std::unique_ptr<cairo_region_t, TRegionDeleter>;

// Regions past this many rectangles are not made more complex: a file that
// excludes thousands of scattered rectangles would otherwise make every
// later clip operation quadratic.
inline constexpr int kMaxRegionRectangles = 4096;

inline TRegionPtr MakeRegion() {
  return TRegionPtr(Cairo().cairo_region_create());
}
inline TRegionPtr MakeRegion(int x, int y, int width, int height) {
  const cairo_rectangle_int_t rect{x, y, width, height};
  return TRegionPtr(Cairo().cairo_region_create_rectangle(&rect));
}
inline TRegionPtr CopyRegion(const cairo_region_t* region) {
  return TRegionPtr(Cairo().cairo_region_copy(region));
}
// Cairo reports allocation failures inside the region.
inline bool RegionUsable(const cairo_region_t* region) {
  return region != nullptr && Cairo().cairo_region_status(region) == CAIRO_STATUS_SUCCESS &&
         Cairo().cairo_region_num_rectangles(region) <= kMaxRegionRectangles;
}

}  // namespace gifengine::wmf
