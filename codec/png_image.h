// TPNGImage, a PNG file as a picture. Its pixels are composed over a
// background colour where they are partly transparent; fully transparent
// pixels are left to the mask, which the GIF import turns into the frame's
// transparent index.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "platform/stream.h"

namespace gifengine::codec {

class TPNGImage : public picture::TGraphic {
 public:
  TPNGImage();
  ~TPNGImage() override;
  TPNGImage(const TPNGImage&) = delete;
  TPNGImage& operator=(const TPNGImage&) = delete;

  const char* ClassName() const override { return "TPNGImage"; }

  // Reads a PNG file; an empty stream gives an empty picture. A damaged file
  // raises EInvalidGraphic "PNG image is not valid", one that claims more
  // pixels than PixelLimit() EInvalidGraphicOperation "Image exceeds maximum
  // size".
  void LoadFromStream(platform::TStream& stream) override;
  // Writes the file as it was loaded.
  void SaveToStream(platform::TStream& stream) override;
  void Draw(picture::TCanvas& canvas, const picture::TRect& rect) const override;

  bool IsEmpty() const override { return width_ == 0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  // What partly transparent pixels are composed over (0x00BBGGRR; white by
  // default). Fully transparent ones show it too in the bitmap, and are
  // marked in the mask.
  picture::TColor Background = 0x00FFFFFF;

  // The picture composed over the background: an 8-bit bitmap with a colour
  // table when it shows at most 256 colours (so a palette PNG keeps its
  // colours), else a 24-bit one.
  std::unique_ptr<picture::TBitmap> ComposedBitmap() const;
  // A 1-bit bitmap, white where alpha is 0; null when no pixel is.
  std::unique_ptr<picture::TBitmap> MaskBitmap() const;

 protected:
  // A TBitmap gets ComposedBitmap().
  void AssignTo(picture::TPersistent* destination) const override;

 private:
  std::vector<uint8_t> data_;  // the file as read
  // 1-bit rows set where alpha is 0, top row first; none when no pixel is.
  // The pixels themselves are decoded from the file where they are wanted,
  // straight into the bitmap made of them.
  std::vector<uint8_t> clearBits_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace gifengine::codec
