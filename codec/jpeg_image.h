// TJPEGImage, a JPEG picture over libjpeg. Loading keeps the compressed
// bytes and reads only the header (size, gray or colour, progressive);
// the pixels are decoded the first time the picture is copied into a
// bitmap or drawn, and the decoded bitmap is kept until a setting that
// shapes it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "platform/stream.h"

namespace gifengine::codec {

enum TJPEGPixelFormat : uint8_t { jf24Bit = 0, jf8Bit };
enum TJPEGPerformance : uint8_t { jpBestQuality = 0, jpBestSpeed };
enum TJPEGScale : uint8_t { jsFullSize = 0, jsHalf, jsQuarter, jsEighth };

class TJPEGImage : public picture::TGraphic {
 public:
  // The pixel format new images start with: 8 bits on a palette display.
  // There is no screen here, so it stays 24 bits unless a program sets it.
  static inline TJPEGPixelFormat DefaultPixelFormat = jf24Bit;

  TJPEGImage();
  ~TJPEGImage() override;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  const char* ClassName() const override { return "TJPEGImage"; }

  // From another TJPEGImage: its bytes and settings. From none: empty.
  // Anything else is asked to copy itself.
  void Assign(const picture::TPersistent* source) override;

  // Takes every remaining byte of the stream (after checking the first two)
  // and parses the header: a damaged one raises EInvalidGraphic "JPEG error
  // #<code>", a picture over PixelLimit(), coefficients over libjpeg's
  // memory cap or scans that pass over too many blocks together
  // EInvalidGraphicOperation "Image exceeds maximum size". A Huffman-coded
  // file far too short for its picture is refused as cut off.
  // An empty stream gives an empty image. Sets Grayscale and
  // ProgressiveEncoding from the file.
  void LoadFromStream(platform::TStream& stream) override;
  // Writes the compressed bytes as they were loaded.
  void SaveToStream(platform::TStream& stream) override;

  // Stretches the decoded bitmap into the rectangle.
  void Draw(picture::TCanvas& canvas, const picture::TRect& rect) const override;

  bool IsEmpty() const override { return data_.empty(); }
  // The size of the decoded picture (the file's size at full scale).
  int Width() const override;
  int Height() const override;

  // Decodes the pixels unless the kept bitmap still fits the settings.
  // Damaged pixel data raises EInvalidGraphic "JPEG error #<code>".
  void DIBNeeded() const;
  // The decoded bitmap (decoding first when needed): 24 bits per pixel,
  // or 8 bits with the library's colour map as colour table when the
  // output is quantized (gray output, or the 8-bit pixel format).
  const picture::TBitmap& Bitmap() const;

  std::span<const uint8_t> Data() const { return data_; }

  // Settings; reading uses all but the first three.
  int CompressionQuality = 90;
  bool Grayscale = false;
  bool ProgressiveEncoding = false;
  TJPEGPerformance Performance = jpBestQuality;
  TJPEGPixelFormat PixelFormat = DefaultPixelFormat;
  bool ProgressiveDisplay = false;
  TJPEGScale Scale = jsFullSize;
  bool Smoothing = true;

 protected:
  // Into a TBitmap: the decoded pixels.
  void AssignTo(picture::TPersistent* destination) const override;

 private:
  struct DecodeSettings {
    bool Grayscale;
    TJPEGPerformance Performance;
    TJPEGPixelFormat PixelFormat;
    TJPEGScale Scale;
    bool Smoothing;
    bool operator==(const DecodeSettings&) const = default;
  };
  DecodeSettings CurrentSettings() const {
    return {Grayscale, Performance, PixelFormat, Scale, Smoothing};
  }

  std::vector<uint8_t> data_;
  int width_ = 0;  // of the file
  int height_ = 0;
  mutable std::unique_ptr<picture::TBitmap> bitmap_;  // the decoded pixels
  mutable DecodeSettings decodedWith_{};
};

}  // namespace gifengine::codec
