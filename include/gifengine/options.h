// Per-document settings: the limits a load or an import works under, and
// how a picture is reduced to a GIF palette.
#pragma once

#include <cstdint>
#include <optional>

#include <gifengine/export.h>
#include <gifengine/types.h>

namespace gifengine {

// Caps checked before anything is allocated, so that a few header bytes
// cannot claim gigabytes. A value left empty takes the process-wide default
// in force when the load starts (DefaultLoadOptions).
struct LoadOptions {
  // Pixels of one picture or frame (width x height).
  std::optional<int64_t> max_picture_pixels;
  // Pixels of all frames of one GIF together.
  std::optional<int64_t> max_document_pixels;
  // Frames of one GIF.
  std::optional<int64_t> max_frames;
};

// How Document::Import reads a picture and reduces it.
struct ImportOptions {
  PictureKind kind = PictureKind::Auto;
  PaletteMethod palette = PaletteMethod::Cube216;
  // With PaletteMethod::Optimized: 2 to 256, rounded up to a power of two.
  int colors = 256;
  Dither dither = Dither::Nearest;
  ColorFit fit = ColorFit::Octree;
  LoadOptions limits;
};

// The process-wide limits, every field filled: 2^28 pixels per picture,
// 2^30 per document and no frame limit unless the program changed them.
GIFENGINE_API LoadOptions DefaultLoadOptions();
// Changes the process-wide limits (empty fields are left as they are).
// Documents being loaded at that moment may see either value.
GIFENGINE_API void SetDefaultLoadOptions(const LoadOptions& options);

}  // namespace gifengine
