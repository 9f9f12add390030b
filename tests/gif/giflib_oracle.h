// giflib as an independent decoder to check ours against.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace gifengine::testing {

// The colour tables are copied apart, so localColors is empty for a frame that uses the global
// table. The pixels are colour indices, row by row, and stay empty when giflib hands over no
// raster.
struct OracleFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<uint8_t> localColors;  // r, g, b triplets
  std::vector<uint8_t> pixels;
};

struct OracleGif {
  int width = 0, height = 0;
  std::vector<uint8_t> globalColors;
  std::vector<OracleFrame> frames;
};

namespace detail {
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};
// The read callback that giflib calls for more input. It copies at most what is left, so asking
// for 10 bytes with 4 remaining returns 4, and giflib takes the short count as the end of the
// data.
inline int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(count), reader->size - reader->position);
  std::memcpy(out, reader->data + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}
inline std::vector<uint8_t> Triplets(const ColorMapObject* map) {
  std::vector<uint8_t> out;
  if (map == nullptr) return out;
  for (int i = 0; i < map->ColorCount; ++i) {
    out.push_back(map->Colors[i].Red);
    out.push_back(map->Colors[i].Green);
    out.push_back(map->Colors[i].Blue);
  }
  return out;
}
}  // namespace detail

// Decodes the bytes with giflib; nothing when giflib reports any error.
inline std::optional<OracleGif> DecodeWithGiflib(const std::vector<uint8_t>& bytes) {
  // giflib keeps only a pointer to this reader, and the reader only a pointer into bytes, so both
  // must outlive the DGifCloseFile call below.
  detail::MemoryReader reader{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, detail::ReadFromMemory, &error);
  if (gif == nullptr) return std::nullopt;
  std::optional<OracleGif> result;
  // A failed decode leaves result empty but still reaches the close below, so the handle is
  // released either way.
  if (DGifSlurp(gif) == GIF_OK) {
    OracleGif out;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    out.globalColors = detail::Triplets(gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      OracleFrame frame;
      frame.left = image.ImageDesc.Left;
      frame.top = image.ImageDesc.Top;
      frame.width = image.ImageDesc.Width;
      frame.height = image.ImageDesc.Height;
      frame.interlaced = image.ImageDesc.Interlace;
      frame.localColors = detail::Triplets(image.ImageDesc.ColorMap);
      // Widened before multiplying, because 65535 x 65535 does not fit an int.
      size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
      if (image.RasterBits != nullptr)
        frame.pixels.assign(image.RasterBits, image.RasterBits + count);
      out.frames.push_back(std::move(frame));
    }
    // Everything in out is a copy, which it has to be: closing the file frees giflib's images and
    // colour maps.
    result = std::move(out);
  }
  DGifCloseFile(gif, &error);
  return result;
}

}  // namespace gifengine::testing
