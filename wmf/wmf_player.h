// Plays the records of a metafile onto a painter, and finds the size of a
// picture before it is played.
#pragma once

#include <cstdint>
#include <span>

#include "wmf/wmf_dc.h"
#include "wmf/wmf_painter.h"
#include "wmf/wmf_records.h"

namespace gifengine::wmf {

// The picture's size in pixels at 96 pixels per inch, and the logical
// window it shows. Placeable files give both by their bounding box; other
// files by the window that is set up before the first drawing record, and
// files without a window by the area their records draw on (their logical
// units taken as pixels). Width and height are 0 when nothing tells.
struct TPictureSize {
  int64_t Width = 0;
  int64_t Height = 0;
  TPointD WindowOrg;
  TPointD WindowExt{1, 1};
};
TPictureSize MeasurePicture(std::span<const uint8_t> data, const TMetafileHeader& header);

// Plays every record onto the painter's tile, with the picture mapped onto
// the device rectangle of frame.
void PlayMetafile(std::span<const uint8_t> data, const TMetafileHeader& header,
                  const TPictureFrame& frame, TPainter& painter);

}  // namespace gifengine::wmf
