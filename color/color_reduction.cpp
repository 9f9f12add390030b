#include "color/color_reduction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "color/color_lookup.h"
#include "color/dib_access.h"
#include "color/dithering.h"
#include "color/palette_fitting.h"
#include "color/palettes.h"
#include "picture/system_palettes.h"

namespace gifengine::color {

namespace {

// The palette of a choice; nullopt for a choice outside the enumeration.
std::optional<picture::HPALETTE> MakeChoicePalette(TPaletteChoice choice, const TDIBReader& reader,
                                                   int reductionBits,
                                                   const picture::HPALETTE& givenPalette) {
  switch (choice) {
    case pcSystem20:
      return MakeSystemPalette20();
    case pcHalftone:
      return MakeHalftonePalette();
    case pcSystemGray4:
      return MakeFourGrayPalette();
    case pcBlackWhite:
      return MakeBlackWhitePalette();
    case pcGray256:
      return MakeGrayPalette();
    case pcCube216:
      return MakeCubePalette();
    case pcOptimizedSystem:
      // The reader already holds the source at 24 bits per pixel.
      return MakeOptimizedPalette(reader, 256, 8, true);
    case pcOptimized:
      return MakeOptimizedPalette(reader, 1 << std::clamp(reductionBits, 0, 8), 8, false);
    case pcGivenPalette:
      return CopyPalette(givenPalette);
    case pcNone:
      break;
  }
  return std::nullopt;
}

// Rounds of k-means for a refined palette; most pictures settle earlier.
constexpr int kRefineRounds = 6;

// The refined fit of an optimised palette: as many entries as the octree
// palette of the choice would have, the system colours of
// pcOptimizedSystem in their places.
picture::HPALETTE FittedPalette(TPaletteChoice choice, const TDIBReader& reader,
                                int reductionBits) {
  if (choice == pcOptimizedSystem) {
    std::vector<picture::TPaletteEntry> entries(256);
    const auto system = picture::DefaultPaletteEntries();
    std::copy_n(system.begin(), 10, entries.begin());
    std::copy_n(system.begin() + 10, 10, entries.begin() + 246);
    return FitPalette(reader, picture::CreatePalette(std::move(entries)), 10, 236, kRefineRounds);
  }
  const int colors = 1 << std::clamp(reductionBits, 0, 8);
  return FitPalette(
      reader,
      picture::CreatePalette(std::vector<picture::TPaletteEntry>(static_cast<size_t>(colors))), 0,
      colors, kRefineRounds);
}

bool IsOptimized(TPaletteChoice choice) {
  return choice == pcOptimized || choice == pcOptimizedSystem;
}

std::unique_ptr<TColorLookup> MakeChoiceLookup(TPaletteChoice choice, TColorFit fit,
                                               const picture::HPALETTE& palette) {
  if (fit == cfRefined && IsOptimized(choice))
    return std::make_unique<TNearestColorLookup>(palette);
  switch (choice) {
    case pcBlackWhite:
      return std::make_unique<TMonochromeLookup>(palette);
    case pcGray256:
      return std::make_unique<TGrayScaleLookup>(palette);
    case pcCube216:
      return std::make_unique<TNetscapeColorLookup>(palette);
    default:
      return std::make_unique<TFastColorLookup>(palette);
  }
}

// Source pixel c of a 24-bit row: blue, green, red.
inline const uint8_t* Pixel24(const uint8_t* row, int c) {
  return row + 3 * static_cast<size_t>(c);
}

// The plain loop: every pixel through the engine, in the engine's serpentine
// order. Serves every error-diffusion kind.
void DitherRows(TDitherEngine& engine, const TDIBReader& reader, TDIBWriter& writer, int width,
                int height) {
  uint8_t r = 0, g = 0, b = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = reader.RowAddress(y);
    uint8_t* out = writer.RowAddress(y);
    for (int c = engine.Column(); c >= 0 && c < width; c = engine.Column()) {
      const uint8_t* p = Pixel24(in, c);
      out[c] = engine.DitherPixel(p[2], p[1], p[0], r, g, b);
    }
    engine.NextRow();
  }
}

// Nearest colour without diffusion: the base engine only asks the lookup, so
// the lookup is called directly (its final type lets the call inline). The
// engine's serpentine order is kept: the cell cache of TFastColorLookup makes
// the result depend on the order in which colours arrive.
template <class Lookup>
void NearestRows(Lookup& lookup, const TDIBReader& reader, TDIBWriter& writer, int width,
                 int height) {
  uint8_t r = 0, g = 0, b = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = reader.RowAddress(y);
    uint8_t* out = writer.RowAddress(y);
    if (y % 2 == 0) {
      for (int c = 0; c < width; ++c) {
        const uint8_t* p = Pixel24(in, c);
        out[c] = lookup.Lookup::NearestIndex(p[2], p[1], p[0], r, g, b);
      }
    } else {
      for (int c = width - 1; c >= 0; --c) {
        const uint8_t* p = Pixel24(in, c);
        out[c] = lookup.Lookup::NearestIndex(p[2], p[1], p[0], r, g, b);
      }
    }
  }
}

// The cube's index is the sum of one term per channel (36 x red level, 6 x
// green level, blue level), and its answer does not depend on the order of
// the pixels, so three 256-entry tables taken from the lookup itself give
// every index with two additions.
void CubeRows(TNetscapeColorLookup& lookup, const TDIBReader& reader, TDIBWriter& writer, int width,
              int height) {
  std::array<uint8_t, 256> redTerm{}, greenTerm{}, blueTerm{};
  uint8_t r = 0, g = 0, b = 0;
  for (int v = 0; v < 256; ++v) {
    const auto value = static_cast<uint8_t>(v);
    redTerm[static_cast<size_t>(v)] = lookup.NearestIndex(value, 0, 0, r, g, b);
    greenTerm[static_cast<size_t>(v)] = lookup.NearestIndex(0, value, 0, r, g, b);
    blueTerm[static_cast<size_t>(v)] = lookup.NearestIndex(0, 0, value, r, g, b);
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = reader.RowAddress(y);
    uint8_t* out = writer.RowAddress(y);
    for (int c = 0; c < width; ++c) {
      const uint8_t* p = Pixel24(in, c);
      out[c] = static_cast<uint8_t>(redTerm[p[2]] + greenTerm[p[1]] + blueTerm[p[0]]);
    }
  }
}

void MapRows(TPaletteChoice choice, TDiffusionKind kind, TColorLookup& lookup,
             TDitherEngine& engine, const TDIBReader& reader, TDIBWriter& writer, int width,
             int height) {
  if (kind != dkNearest) {
    auto* nearest = dynamic_cast<TNearestColorLookup*>(&lookup);
    auto* floyd = dynamic_cast<TFloydSteinbergDitherer*>(&engine);
    if (nearest != nullptr && floyd != nullptr) {
      for (int y = 0; y < height; ++y) {
        floyd->DitherRow(reader.RowAddress(y), writer.RowAddress(y), *nearest);
        floyd->NextRow();
      }
      return;
    }
    DitherRows(engine, reader, writer, width, height);
    return;
  }
  if (auto* nearest = dynamic_cast<TNearestColorLookup*>(&lookup)) {
    NearestRows(*nearest, reader, writer, width, height);
    return;
  }
  switch (choice) {
    case pcCube216:
      CubeRows(static_cast<TNetscapeColorLookup&>(lookup), reader, writer, width, height);
      return;
    case pcGray256:
      NearestRows(static_cast<TGrayScaleLookup&>(lookup), reader, writer, width, height);
      return;
    case pcBlackWhite:
      NearestRows(static_cast<TMonochromeLookup&>(lookup), reader, writer, width, height);
      return;
    default:
      NearestRows(static_cast<TFastColorLookup&>(lookup), reader, writer, width, height);
      return;
  }
}

}  // namespace

namespace {

std::unique_ptr<picture::TBitmap> Reduce(picture::TBitmap& source, bool convertSource,
                                         TPaletteChoice choice, TDiffusionKind kind,
                                         int reductionBits, const picture::HPALETTE& givenPalette,
                                         TColorFit fit, bool useUpSource) {
  // Declared first so that it outlives the writer, which installs its DIB
  // here when it goes.
  auto result = std::make_unique<picture::TBitmap>();
  if (choice == pcNone) {
    result->Assign(&source);
    result->SetPixelFormat(picture::pf24bit);
    return result;
  }

  const int width = source.Width();
  const int height = source.Height();
  if (int64_t{width} * int64_t{height} > kLargeBitmapPixels)
    result->SetPixelFormat(picture::pf1bit);

  TDIBReader reader = convertSource ? TDIBReader(source, picture::pf24bit)
                                    : TDIBReader(source, TDIBReader::DecodeEachRow{});
  std::optional<picture::HPALETTE> palette =
      fit == cfRefined && IsOptimized(choice)
          ? FittedPalette(choice, reader, reductionBits)
          : MakeChoicePalette(choice, reader, reductionBits, givenPalette);
  if (!palette) return result;
  std::unique_ptr<TColorLookup> lookup = MakeChoiceLookup(choice, fit, *palette);
  if (lookup->ColorCount() == 0) return result;
  std::unique_ptr<TDitherEngine> engine = CreateDitherEngine(kind, width, *lookup);
  if (!engine) return result;

  auto writer = std::make_unique<TDIBWriter>(*result, picture::pf8bit, width, height, *palette);
  // In the order of a frame's rows, which the import may then share.
  writer->TopDown = true;
  // The palette has been made: the mapping is the last pass over the rows.
  if (useUpSource) reader.DiscardRowsAsRead();
  MapRows(choice, kind, *lookup, *engine, reader, *writer, width, height);

  // Released in the order lookup, engine, writer (which installs the 8-bit
  // DIB in the result), palette. Committing here rather than in the writer's
  // destructor lets a failed installation reach the caller.
  lookup.reset();
  engine.reset();
  writer->Commit();
  writer.reset();
  palette.reset();
  return result;
}

}  // namespace

std::unique_ptr<picture::TBitmap> ReduceToPalette(picture::TBitmap& source, TPaletteChoice choice,
                                                  TDiffusionKind kind, int reductionBits,
                                                  const picture::HPALETTE& givenPalette,
                                                  TColorFit fit) {
  return Reduce(source, true, choice, kind, reductionBits, givenPalette, fit, false);
}

std::unique_ptr<picture::TBitmap> ReduceRowsToPalette(picture::TBitmap& source,
                                                      TPaletteChoice choice, TDiffusionKind kind,
                                                      int reductionBits,
                                                      const picture::HPALETTE& givenPalette,
                                                      TColorFit fit, bool useUpSource) {
  return Reduce(source, false, choice, kind, reductionBits, givenPalette, fit, useUpSource);
}

}  // namespace gifengine::color
