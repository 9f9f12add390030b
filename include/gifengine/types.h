// The plain values of the public face: rectangles, colours, palettes, a
// frame's graphic control, and the choices a caller makes (encoder, pixel
// layout, palette method, dither kind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace gifengine {

// A rectangle on the logical screen, in pixels.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// A colour table of at most 256 entries, held by value (no allocation).
struct Palette {
  Color colors[256];
  int count = 0;

  const Color* begin() const { return colors; }
  const Color* end() const { return colors + count; }
  int size() const { return count; }
  bool empty() const { return count == 0; }
  const Color& operator[](int index) const { return colors[index]; }
};

// What happens to a frame's area before the next frame is drawn. Values 4 to
// 7 are undefined by the format; they are kept as stored (viewers treat them
// as Keep).
enum class Disposal : uint8_t {
  Unspecified = 0,  // no disposal given: treated as Keep
  Keep = 1,         // leave the frame in place
  Background = 2,   // clear the frame's area to transparent
  Previous = 3,     // restore what lay under the frame
};

// A frame's graphic control extension.
struct GraphicControl {
  Disposal disposal = Disposal::Unspecified;
  bool user_input = false;
  // Hundredths of a second, as stored (many viewers show 0 and 1 as 10).
  uint16_t delay = 0;
  // The index that lets the picture below show through, if any.
  std::optional<uint8_t> transparent_index;
};

// The image data coding a document is saved with.
enum class Encoder : uint8_t {
  Lzw,  // the usual GIF compression
  Rle,  // run-length: larger files that every decoder reads
};

// Byte order of the 4-byte pixels written by the renderers.
enum class PixelFormat : uint8_t { Rgba, Bgra };

// The palette a picture of more than 8 bits per pixel is reduced to.
enum class PaletteMethod : uint8_t {
  Cube216,          // the 216-colour cube (the default)
  Optimized,        // fitted to the picture (ImportOptions::colors entries)
  OptimizedSystem,  // 236 fitted colours between the 20 system colours
  Gray256,
  Gray4,
  BlackWhite,
  System20,
  Halftone,
};

// How pixels are mapped onto the palette.
enum class Dither : uint8_t {
  Nearest,  // nearest colour, no diffusion (the default)
  FloydSteinberg,
  Stucki,
  Sierra,
  JarvisJudiceNinke,
  StevensonArce,
  Burkes,
};

// How the optimised palettes are fitted: the octree's colours as they are,
// or moved to the centres of the pixels nearest to them (closer, slower).
enum class ColorFit : uint8_t { Octree, Refined };

// The kinds of picture Document::Import reads. Auto decides by the first
// bytes.
enum class PictureKind : uint8_t { Auto, Gif, Bmp, Jpeg, Icon, Metafile };

// Bytes that belong to someone else: a comment's text, for instance.
struct TextView {
  const char* data = nullptr;
  size_t size = 0;
};

}  // namespace gifengine
