// TGIFCompositor lays a document's frames on its logical screen the way a
// viewer shows them: each frame over what the ones before it left, after the
// previous frame's disposal (keep, clear its area to transparent, or restore
// what lay under it), with the frame's transparent index letting the picture
// below show through. The result is 8-bit RGBA, one word per screen pixel.
//
// Stepping forward (frame i, then i + 1) composes one frame per step; asking
// for an earlier frame starts again from the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gif/gif_image.h"

namespace gifengine::frame {
class TGIFGraphicControlExtension;
class TGIFSubImage;
}  // namespace gifengine::frame

namespace gifengine::gif {

enum class TPixelOrder : uint8_t { Rgba, Bgra };

class TGIFCompositor {
 public:
  // The document must outlive the compositor and stay unchanged while it is
  // used; Restart() after a change.
  explicit TGIFCompositor(const TGIFImage& document);

  // The logical screen's size: the size of every composed picture.
  int Width() const { return width_; }
  int Height() const { return height_; }
  int FrameCount() const;
  // The frames a viewer steps through: all but a run of extensions that
  // follows the last image (the engine keeps those in a frame of their own,
  // which has no image).
  static int ShownFrameCount(const TGIFImage& document);
  // The frame last composed, -1 before the first.
  int CurrentFrame() const { return current_; }

  // Composes frame `index` (0 <= index < FrameCount(), else "List index out
  // of bounds (%d)").
  void ComposeFrame(int index);
  // Forgets the composed picture: the next frame is composed from the first.
  void Restart();

  // The composed picture: Width() x Height() pixels, rows top first, each
  // pixel the bytes red, green, blue, alpha in memory order.
  std::span<const uint32_t> Canvas() const { return canvas_; }
  // Copies the composed picture into rows of `stride` bytes (at least
  // 4 x Width()) in the given byte order.
  void CopyTo(uint8_t* out, size_t stride, TPixelOrder order) const;

  // The graphic control extension a viewer goes by: the last one before the
  // frame's image (files rarely have more than one). Null when none.
  static const frame::TGIFGraphicControlExtension* ControlOf(const frame::TGIFSubImage& frame);

 private:
  struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;  // clipped to the screen
    bool Empty() const { return right <= left || bottom <= top; }
  };
  Area ScreenArea(const frame::TGIFSubImage& frame) const;
  void Dispose(int index);
  void Draw(int index);

  const TGIFImage& document_;
  int width_ = 0;
  int height_ = 0;
  int current_ = -1;
  std::vector<uint32_t> canvas_;
  // What lay under the last frame whose disposal is "restore previous",
  // row after row of its clipped area.
  std::vector<uint32_t> saved_;
  int savedFrame_ = -1;
};

}  // namespace gifengine::gif
