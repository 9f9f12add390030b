// Cropping and merging of frames, the two size-saving steps that the
// document's optimisation runs before frames are compressed. The operations
// themselves are members of the frame (CropTransparentBorders,
// MaskUnchangedPixels, HasRoomForTransparent, ChooseTransparentIndex in
// frame/gif_frame.h, defined in frame/frame_crop_merge.cpp); the helpers here
// answer the questions they and the optimisation ask about frames.
#pragma once

#include <cstdint>

#include "frame/gif_frame.h"
#include "picture/graphic.h"

namespace gifengine::frame {

// The common part of two rectangles; Left >= Right or Top >= Bottom when
// they do not overlap.
picture::TRect IntersectRects(const picture::TRect& a, const picture::TRect& b);
bool IsEmptyRect(const picture::TRect& rect);

// Whether any pixel of the frame holds the index (false for a frame
// without pixels).
bool FrameUsesIndex(const TGIFSubImage& frame, uint8_t index);

// Whether the frame has pixels, is transparent, and every pixel holds its
// transparent index: drawing it changes nothing on the screen.
bool IsFullyTransparent(const TGIFSubImage& frame);

}  // namespace gifengine::frame
