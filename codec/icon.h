// TIcon, a Windows icon (or cursor) file. Of the images in the file the
// largest is taken (ties: the greater bit depth), a bitmap of 1 to 32 bits
// per pixel with its AND mask or a PNG image. A bitmap image is kept as
// 32-bit pixels (blue, green, red, alpha) plus the mask; a PNG image as its
// file plus where it is transparent, and decoded again as it is drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "platform/stream.h"

namespace gifengine::codec {

class TIcon : public picture::TGraphic {
 public:
  TIcon();
  ~TIcon() override;
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  const char* ClassName() const override { return "TIcon"; }

  // From another TIcon: a copy. From none: empty. Anything else is asked to
  // copy itself.
  void Assign(const picture::TPersistent* source) override;

  // Reads an icon or cursor file; an empty stream gives an empty icon. A
  // damaged file raises EInvalidGraphic "Icon image is not valid".
  void LoadFromStream(platform::TStream& stream) override;
  // Writes the file as it was loaded.
  void SaveToStream(platform::TStream& stream) override;

  // Draws the image stretched into the rectangle: images with alpha values
  // (PNG, and 32-bit bitmaps with any non-zero alpha) are blended by their
  // alpha; the others keep the canvas where the AND mask is set and then
  // take the exclusive-or of the image, as the display does.
  void Draw(picture::TCanvas& canvas, const picture::TRect& rect) const override;

  bool IsEmpty() const override { return width_ == 0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  // The image's pixels: 4 bytes each (blue, green, red, alpha), rows top
  // first. Images drawn without alpha carry alpha 0 where the mask is set
  // and 255 elsewhere. A PNG image is decoded again for them: it keeps only
  // its file and where it is transparent.
  std::vector<uint8_t> Pixels() const;
  // Bits per pixel of the image as stored (32 for PNG images).
  int BitCount() const { return bitCount_; }
  bool IsPng() const { return png_; }
  // Whether Draw blends by alpha.
  bool AlphaBlended() const { return alphaBlended_; }
  // Whether the mask is set at the pixel (the icon is transparent there).
  bool Masked(int x, int y) const;

  // The mask as a 1-bit bitmap (black and white), white where the icon is
  // transparent: the AND mask, or where alpha is 0 for PNG images and
  // 32-bit images stored without one. Null for an empty icon.
  std::unique_ptr<picture::TBitmap> MaskBitmap() const;

 private:
  void Clear();
  // The PNG image's file, inside the icon's.
  std::span<const uint8_t> PngData() const;

  std::vector<uint8_t> data_;  // the file
  int width_ = 0;
  int height_ = 0;
  int bitCount_ = 0;
  bool png_ = false;
  bool alphaBlended_ = false;
  std::vector<uint8_t> pixels_;     // width x height x 4; none for a PNG image
  std::vector<uint8_t> mask_;       // width x height, 1 where the mask is set
  std::vector<uint8_t> clearBits_;  // a PNG image's: 1-bit rows, set where alpha is 0
  size_t pngOffset_ = 0;            // where a PNG image starts in data_
};

}  // namespace gifengine::codec
