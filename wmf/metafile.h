// TMetafile, the platform's vector picture: a Windows metafile, with or
// without the placeable header, played by our own record player onto a
// bitmap's canvas through Cairo. Enhanced metafiles are not read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "platform/stream.h"
#include "wmf/wmf_records.h"

namespace gifengine::wmf {
class TPainter;
struct TPictureFrame;
}  // namespace gifengine::wmf

namespace gifengine::wmf {

// The largest canvas a metafile is played onto, in pixels.
inline constexpr int64_t kMaxPlayedPixels = int64_t{1} << 24;
// The longest side of that canvas: the most a GIF frame's 16-bit sides hold.
inline constexpr int64_t kMaxPlayedSide = 0xFFFF;

class TMetafile : public picture::TGraphic {
 public:
  TMetafile() = default;

  const char* ClassName() const override { return "TMetafile"; }

  // From another TMetafile: the same picture. From none: empty.
  void Assign(const picture::TPersistent* source) override;

  // Reads the rest of the stream as a metafile. Anything that is not one
  // raises EInvalidGraphic "Metafile is not valid" and leaves the picture as
  // it was.
  void LoadFromStream(platform::TStream& stream) override;
  // Writes the file's bytes as they were read.
  void SaveToStream(platform::TStream& stream) override;

  // Plays the picture stretched into the rectangle. Only what the records
  // paint changes: the canvas shows through everywhere else.
  void Draw(picture::TCanvas& canvas, const picture::TRect& rect) const override;

  bool IsEmpty() const override { return Width() == 0 || Height() == 0; }
  // Pixels at 96 pixels per inch: the placeable header's bounding box, else
  // the window extent the file sets up before it draws. 0 when unknown. A
  // picture of more than kMaxPlayedPixels (or PixelLimit()) pixels, or with
  // a side longer than kMaxPlayedSide, is scaled down, both sides alike,
  // until it fits.
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  // Where the picture leaves its background alone: a monochrome bitmap of
  // the picture's size, white (1) where playing it over white and over black
  // gives different pixels, black (0) where it paints. Null for an empty
  // picture.
  // Virtual so that a program can play pictures elsewhere (the converter
  // plays them in a helper process) and still be asked for the mask.
  virtual std::unique_ptr<picture::TBitmap> CreateMask() const;

 protected:
  // Into a TBitmap: a 24-bit bitmap of the picture's size, white, with the
  // picture drawn on it.
  void AssignTo(picture::TPersistent* destination) const override;

 private:
  using PlayFn = std::function<void()>;
  wmf::TPictureFrame FrameFor(const picture::TRect& rect) const;
  // Calls tile() for each tile of [left, right) x [top, bottom) with a
  // painter on it and a function that plays the picture, mapped onto rect,
  // onto that painter with the tile's share of the work budget.
  void PlayTiles(int left, int top, int right, int bottom, const picture::TRect& rect,
                 const std::function<void(wmf::TPainter&, const PlayFn&)>& tile) const;

  std::shared_ptr<const std::vector<uint8_t>> data_;
  wmf::TMetafileHeader header_;
  int width_ = 0;
  int height_ = 0;
  double pictureWidth_ = 1, pictureHeight_ = 1;  // as the file gives them
  double windowLeft_ = 0, windowTop_ = 0, windowWidth_ = 1, windowHeight_ = 1;
};

}  // namespace gifengine::wmf
