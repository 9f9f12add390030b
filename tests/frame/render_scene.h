// A document with a logical screen and one frame in it, for rendering and
// drawing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/canvas.h"

namespace gifengine::testing {

// Supplies the colours, the one-frame document and the white canvas that rendering and drawing
// tests start from. Colours keep red in the lowest byte, so 0x0000FF is red. A RenderScene sets up
// the screen, the colour tables and the frame; the test then writes pixels with Fill() or
// SetRows() and can mark an index as transparent before it renders or draws.
inline constexpr gifengine::picture::TColor kRed = 0x0000FF;
inline constexpr gifengine::picture::TColor kGreen = 0x00FF00;
inline constexpr gifengine::picture::TColor kBlue = 0xFF0000;
inline constexpr gifengine::picture::TColor kWhite = 0xFFFFFF;
inline constexpr gifengine::picture::TColor kBlack = 0x000000;

struct RenderScene {
  // The frame gets the local colours (none: it uses the global table).
  RenderScene(int screenWidth, int screenHeight, gifengine::picture::TRect bounds,
              std::initializer_list<gifengine::picture::TColor> localColors,
              std::initializer_list<gifengine::picture::TColor> globalColors = {}) {
    // The screen comes before the frame's bounds, because a frame that reaches past the screen
    // makes it grow.
    document.SetScreenWidth(screenWidth);
    document.SetScreenHeight(screenHeight);
    for (gifengine::picture::TColor c : globalColors) document.GlobalColorMap().AppendColor(c);
    auto owned = document.NewFrame();
    owned->ChangeBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    for (gifengine::picture::TColor c : localColors) owned->LocalColorMap().AppendColor(c);
    // Taken before the move, which leaves owned empty; from then on the document owns the frame.
    frame = owned.get();
    document.AppendFrame(std::move(owned));
  }

  // Adds a graphic control extension that names the index; the pixels stay as they are.
  void MakeTransparent(uint8_t index) {
    auto control = std::make_unique<frame::TGIFGraphicControlExtension>(frame);
    control->SetTransparentColor(true);
    control->SetTransparentIndex(index);
    frame->ExtensionList().AppendItem(std::move(control));
  }

  void Fill(uint8_t index) {
    std::memset(frame->Pixels(), index, static_cast<size_t>(frame->PixelBytes()));
  }

  // Rows of indices, top first.
  void SetRows(const std::vector<std::vector<uint8_t>>& rows) {
    // Copies each row whole, so a row must not be longer than the frame's width.
    for (size_t y = 0; y < rows.size(); ++y)
      std::memcpy(frame->RowAt(static_cast<int>(y)), rows[y].data(), rows[y].size());
  }

  gif::TGIFImage document;
  frame::TGIFSubImage* frame = nullptr;
};

// A white device bitmap to draw on.
inline std::unique_ptr<gifengine::picture::TBitmap> WhiteCanvas(int width, int height) {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  // Nothing is painted here: the tests count on a newly sized bitmap being white.
  bitmap->SetSize(width, height);
  return bitmap;
}

}  // namespace gifengine::testing
