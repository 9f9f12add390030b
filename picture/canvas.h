// TCanvas, the drawing surface of a bitmap: solid fills, block copies with
// the four raster operations the engine uses, nearest-neighbour stretching
// (the colour-on-colour mode of the graphics interface) and the masked
// stretch used to draw transparent frames.
#pragma once

#include <cstdint>

#include "picture/bitmap.h"
#include "picture/graphic.h"

namespace gifengine::picture {

// Raster operations of block copies, named after the graphics interface's.
enum TCopyMode : uint8_t {
  cmSrcCopy = 0,  // destination = source
  cmSrcAnd,       // destination = destination AND source
  cmSrcPaint,     // destination = destination OR source
  cmSrcInvert,    // destination = destination XOR source
};

struct TBrush {
  TColor Color = 0x00FFFFFF;
};

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;

// A canvas belongs to its bitmap (TBitmap::Canvas). Rectangles are
// left/top inclusive, right/bottom exclusive; whatever falls outside the
// bitmaps is clipped away. Every drawing operation ends with Changed().
//
// Stretching maps destination pixel i of an extent of w pixels to source
// pixel i * sw / w (rounded down) of an extent of sw pixels. A rectangle with
// right < left (or bottom < top) is mirrored. Colours are matched to the
// destination's nearest colour table entry when it is indexed; bitmaps of the
// same layout and colour table copy their raw pixel values, and the raster
// operations then work on those values as the graphics interface does.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TBrush Brush;
  TCopyMode CopyMode = cmSrcCopy;

  // The whole bitmap.
  TRect ClipRect() const;
  // Fills the rectangle with Brush.Color.
  void FillRect(const TRect& rect);
  // The source at its own size at (x, y), with CopyMode.
  void Draw(int x, int y, const TBitmap& source);
  // The whole source stretched into the rectangle, with CopyMode.
  void StretchDraw(const TRect& rect, const TBitmap& source);
  // Any other picture draws itself (TGraphic::Draw).
  void Draw(int x, int y, const TGraphic& graphic);
  void StretchDraw(const TRect& rect, const TGraphic& graphic);
  // A source rectangle stretched into a destination rectangle, with CopyMode.
  void CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect);
  // Like CopyRect with cmSrcCopy, except that where the monochrome mask has a
  // 1 bit the destination stays as it is. Source pixel (sx, sy) of the source
  // rectangle takes its bit from mask pixel (maskX + sx - sourceRect.Left,
  // maskY + sy - sourceRect.Top); outside the mask, the bit is 0. A mask that
  // is not indexed counts every non-black pixel as a 1 bit.
  void MaskedStretchDraw(const TRect& dest, const TBitmap& source, const TRect& sourceRect,
                         const TBitmap& mask, int maskX, int maskY);

  TColor Pixel(int x, int y) const { return bitmap_.PixelColor(x, y); }
  void SetPixel(int x, int y, TColor color);

  // Tells the bitmap (and its change handler) that it changed.
  void Changed();

  TBitmap& Bitmap() { return bitmap_; }

 private:
  void Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, TCopyMode mode,
            const TBitmap* mask, int maskX, int maskY);

  TBitmap& bitmap_;
};

}  // namespace gifengine::picture
