// Drawing a whole document onto a canvas.
#pragma once

#include "gif/gif_image.h"
#include "picture/canvas.h"

namespace gifengine::draw {

// Draws the document into the rectangle: the first frame, or an animation
// painter when there are several frames and the document's RenderFlags ask
// to animate. A draw started while another runs on the document does nothing.
void DrawOnCanvas(gif::TGIFImage& document, picture::TCanvas& canvas, const picture::TRect& rect);

}  // namespace gifengine::draw
