/*
 * Turns one picture, either a ready bitmap or composed RGBA pixels, into BMP, JPEG or PNG data on
 * a stream. A caller picks a row of the constant table and calls the writer through its function
 * pointer. The writers use the bitmap whenever it is set and look at the RGBA pixels only when it
 * is null. BMP and JPEG then flatten those pixels first, while PNG passes them on with their
 * alpha.
 */
#include "frontend/output_formats.h"

#include <array>
#include <memory>
#include <vector>

#include "codec/png_writer.h"
#include "frontend/raster_output.h"
#include "picture/bitmap.h"

namespace gifconv {

namespace {

// A composed frame as a 24-bit bitmap: BMP and JPEG have no alpha, so its
// partly and fully transparent pixels are laid over the background colour.
std::unique_ptr<gifengine::picture::TBitmap> OverBackground(const TOutputImage& image,
                                                            gifengine::picture::TColor background) {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  bitmap->SetPixelFormat(gifengine::picture::pf24bit);
  bitmap->SetSize(image.width, image.height);
  const std::array<unsigned, 3> back{(background >> 16) & 0xFF, (background >> 8) & 0xFF,
                                     background & 0xFF};  // blue, green, red
  for (int y = 0; y < image.height; ++y) {
    // Widened before multiplying, so the offset of a large frame cannot overflow int.
    const uint8_t* in =
        image.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
    uint8_t* out = bitmap->ScanLine(y).data();
    for (int x = 0; x < image.width; ++x, in += 4, out += 3) {
      const unsigned a = in[3];
      // The index 2 - c turns red, green, blue into the bitmap's blue, green, red. Adding 127
      // rounds to nearest: value 50 with alpha 100 over 255 gives 44652 / 255 = 175, where plain
      // truncation gives 174.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(
            (in[2 - c] * a + back[static_cast<size_t>(c)] * (255 - a) + 127) / 255);
    }
  }
  return bitmap;
}

void WriteBmp(const TOutputImage& image, gifengine::platform::TStream& stream,
              const CommandOptions& options) {
  if (image.bitmap != nullptr) {
    image.bitmap->WriteBmp(stream);
  } else {
    OverBackground(image, options.background)->WriteBmp(stream);
  }
}

void WriteJpeg(const TOutputImage& image, gifengine::platform::TStream& stream,
               const CommandOptions& options) {
  if (image.bitmap != nullptr) {
    WriteBitmapAsJpeg(*image.bitmap, stream, options.jpegQuality);
  } else {
    WriteBitmapAsJpeg(*OverBackground(image, options.background), stream, options.jpegQuality);
  }
}

void WritePng(const TOutputImage& image, gifengine::platform::TStream& stream,
              const CommandOptions&) {
  // Compressed in memory first, so a failure writes nothing.
  const std::vector<uint8_t> bytes =
      image.bitmap != nullptr
          ? gifengine::codec::CompressBitmapToPng(*image.bitmap, image.transparentIndex)
          : gifengine::codec::CompressRgbaToPng(image.width, image.height, image.rgba);
  if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
}

constexpr std::array<OutputFormat, 3> kOutputFormats{{
    {"BMP", ".bmp", WriteBmp},
    {"JPG", ".jpg", WriteJpeg},
    {"PNG", ".png", WritePng},
}};

}  // namespace

std::span<const OutputFormat> OutputFormats() {
  return kOutputFormats;
}

const OutputFormat* FindOutputFormat(std::string_view token) {
  // The match is exact, so "jpg" finds nothing. The returned pointer stays valid for the whole
  // run, as the table is static.
  for (const OutputFormat& format : kOutputFormats)
    if (format.token == token) return &format;
  return nullptr;
}

}  // namespace gifconv
