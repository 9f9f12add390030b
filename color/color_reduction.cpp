#include "color/color_reduction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "color/color_lookup.h"
#include "color/dib_access.h"
#include "color/dithering.h"
#include "color/fitted_diffusion.h"
#include "color/palette_fitting.h"
#include "color/palettes.h"
#include "picture/system_palettes.h"

namespace gifengine::color {

namespace {

// What a palette builder may read.
struct TPaletteRequest {
  const TDIBReader& reader;
  int reductionBits;
  const picture::HPALETTE& givenPalette;
  TDiffusionKind kind;  // of the mapping that follows
};

// Rounds of k-means for a refined palette; most pictures settle earlier.
constexpr int kRefineRounds = 6;
// A refined palette that will be diffused is refitted to the diffusion of
// every third pixel of every third row (color/fitted_diffusion.h).
constexpr int kRefitStep = 3;

int OptimizedColors(int reductionBits) {
  return 1 << std::clamp(reductionBits, 0, 8);
}

picture::HPALETTE SystemPalette20(const TPaletteRequest&) {
  return MakeSystemPalette20();
}
picture::HPALETTE HalftonePalette(const TPaletteRequest&) {
  return MakeHalftonePalette();
}
picture::HPALETTE FourGrayPalette(const TPaletteRequest&) {
  return MakeFourGrayPalette();
}
picture::HPALETTE BlackWhitePalette(const TPaletteRequest&) {
  return MakeBlackWhitePalette();
}
picture::HPALETTE GrayPalette(const TPaletteRequest&) {
  return MakeGrayPalette();
}
picture::HPALETTE CubePalette(const TPaletteRequest&) {
  return MakeCubePalette();
}
picture::HPALETTE GivenPalette(const TPaletteRequest& request) {
  return CopyPalette(request.givenPalette);
}
// The reader already holds the source at 24 bits per pixel.
picture::HPALETTE OctreeSystemPalette(const TPaletteRequest& request) {
  return MakeOptimizedPalette(request.reader, 256, 8, true);
}
picture::HPALETTE OctreePalette(const TPaletteRequest& request) {
  return MakeOptimizedPalette(request.reader, OptimizedColors(request.reductionBits), 8, false);
}
// The refined fits: as many entries as the octree palette of the choice
// would have, the system colours of pcOptimizedSystem in their places.
// The refined fit of entries first .. first + count - 1. A palette that will
// be diffused is weighted towards flat areas and refitted to the diffusion;
// without diffusion, the weights raised SSIM by 0.001 to 0.003 but lost up
// to 0.5 dB of blurred PSNR on the photos of bench/quality_bench.sh, so the
// plain fit stays.
picture::HPALETTE FitToRequest(const TPaletteRequest& request, picture::HPALETTE base, int first,
                               int count) {
  const TDitherKernel* kernel = FindDitherKernel(request.kind);
  const bool diffused = request.kind != dkNearest && kernel != nullptr;
  picture::HPALETTE fitted =
      FitPalette(request.reader, base, first, count, kRefineRounds, diffused);
  if (!diffused) return fitted;
  return RefitToDiffusion(request.reader, fitted, first, count, *kernel, kRefitStep);
}

picture::HPALETTE FittedSystemPalette(const TPaletteRequest& request) {
  std::vector<picture::TPaletteEntry> entries(256);
  const auto system = picture::DefaultPaletteEntries();
  std::copy_n(system.begin(), 10, entries.begin());
  std::copy_n(system.begin() + 10, 10, entries.begin() + 246);
  return FitToRequest(request, picture::CreatePalette(std::move(entries)), 10, 236);
}
picture::HPALETTE FittedPalette(const TPaletteRequest& request) {
  const int colors = OptimizedColors(request.reductionBits);
  return FitToRequest(
      request,
      picture::CreatePalette(std::vector<picture::TPaletteEntry>(static_cast<size_t>(colors))), 0,
      colors);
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

// The row mappers: how the pixels reach the lookup of their method. Each
// takes the lookup at the type its method makes (see Method below).
struct TMapping {
  TDiffusionKind kind;
  TDitherEngine& engine;
  const TDIBReader& reader;
  TDIBWriter& writer;
  int width, height;
};

// Without diffusion, the lookup straight; with it, the engine.
template <class Lookup>
void MapNearestOrDither(Lookup& lookup, const TMapping& m) {
  if (m.kind == dkNearest) {
    NearestRows(lookup, m.reader, m.writer, m.width, m.height);
  } else {
    DitherRows(m.engine, m.reader, m.writer, m.width, m.height);
  }
}

void MapCube(TNetscapeColorLookup& lookup, const TMapping& m) {
  if (m.kind == dkNearest) {
    CubeRows(lookup, m.reader, m.writer, m.width, m.height);
  } else {
    DitherRows(m.engine, m.reader, m.writer, m.width, m.height);
  }
}

// A fitted palette: the truly nearest entry, or the diffusion made for it
// (color/fitted_diffusion.h).
void MapFitted(TNearestColorLookup& lookup, const TMapping& m) {
  const TDitherKernel* kernel = FindDitherKernel(m.kind);
  if (m.kind == dkNearest || kernel == nullptr) {
    NearestRows(lookup, m.reader, m.writer, m.width, m.height);
  } else {
    DiffuseToFittedPalette(m.reader, m.writer, lookup, *kernel);
  }
}

// One palette method: the choice (and, for the optimised palettes, the fit)
// it serves, its palette, its lookup and how its rows are mapped. The lookup
// type is named once, in Method's arguments, and both the lookup's maker and
// the mapper are made from it, so the two cannot disagree.
struct TPaletteMethod {
  std::string_view name;  // on the command line; empty where it offers none
  TPaletteChoice choice;
  bool refined;  // the row of the refined fit (cfRefined) of the choice
  picture::HPALETTE (*makePalette)(const TPaletteRequest&);
  std::unique_ptr<TColorLookup> (*makeLookup)(const picture::HPALETTE&);
  void (*mapRows)(TColorLookup&, const TMapping&);
};

template <class Lookup, void (*Map)(Lookup&, const TMapping&)>
constexpr TPaletteMethod Method(std::string_view name, TPaletteChoice choice, bool refined,
                                picture::HPALETTE (*makePalette)(const TPaletteRequest&)) {
  return {name, choice, refined, makePalette,
          [](const picture::HPALETTE& palette) -> std::unique_ptr<TColorLookup> {
            return std::make_unique<Lookup>(palette);
          },
          // The lookup came from this row's maker, so it is a Lookup.
          [](TColorLookup& lookup, const TMapping& m) { Map(static_cast<Lookup&>(lookup), m); }};
}

// The named rows in the order the command line lists them, the default
// first; a refined row shares its choice's name.
constexpr std::array<TPaletteMethod, 11> kMethods{{
    Method<TNetscapeColorLookup, MapCube>("cube", pcCube216, false, CubePalette),
    Method<TFastColorLookup, MapNearestOrDither>("optimized", pcOptimized, false, OctreePalette),
    Method<TFastColorLookup, MapNearestOrDither>("optimized-system", pcOptimizedSystem, false,
                                                 OctreeSystemPalette),
    Method<TGrayScaleLookup, MapNearestOrDither>("gray", pcGray256, false, GrayPalette),
    Method<TFastColorLookup, MapNearestOrDither>("gray4", pcSystemGray4, false, FourGrayPalette),
    Method<TMonochromeLookup, MapNearestOrDither>("bw", pcBlackWhite, false, BlackWhitePalette),
    Method<TFastColorLookup, MapNearestOrDither>("system20", pcSystem20, false, SystemPalette20),
    Method<TFastColorLookup, MapNearestOrDither>("halftone", pcHalftone, false, HalftonePalette),
    Method<TFastColorLookup, MapNearestOrDither>("", pcGivenPalette, false, GivenPalette),
    Method<TNearestColorLookup, MapFitted>("", pcOptimized, true, FittedPalette),
    Method<TNearestColorLookup, MapFitted>("", pcOptimizedSystem, true, FittedSystemPalette),
}};

constexpr size_t CountNamed() {
  size_t count = 0;
  for (const TPaletteMethod& method : kMethods) count += method.name.empty() ? 0 : 1;
  return count;
}

constexpr auto kNamed = [] {
  std::array<TNamedPalette, CountNamed()> named{};
  size_t n = 0;
  for (const TPaletteMethod& method : kMethods) {
    if (!method.name.empty()) named[n++] = {method.name, method.choice};
  }
  return named;
}();

// Every choice but pcNone has exactly one plain row, and a refined row only
// where the choice is an optimised palette.
constexpr bool MethodsAreComplete() {
  for (int c = pcSystem20; c <= pcGivenPalette; ++c) {
    int plain = 0, refined = 0;
    for (const TPaletteMethod& method : kMethods) {
      if (method.choice != c) continue;
      (method.refined ? refined : plain) += 1;
    }
    const bool optimized = c == pcOptimized || c == pcOptimizedSystem;
    if (plain != 1 || refined != (optimized ? 1 : 0)) return false;
  }
  return true;
}
static_assert(MethodsAreComplete());

// The method of a choice and fit: the refined row where the choice has one,
// else its plain row; none for pcNone or a choice outside the enumeration.
const TPaletteMethod* FindMethod(TPaletteChoice choice, TColorFit fit) {
  const TPaletteMethod* plain = nullptr;
  for (const TPaletteMethod& method : kMethods) {
    if (method.choice != choice) continue;
    if (method.refined == (fit == cfRefined)) return &method;
    if (!method.refined) plain = &method;
  }
  return plain;
}

}  // namespace

std::span<const TNamedPalette> NamedPaletteMethods() {
  return kNamed;
}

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
  const TPaletteMethod* method = FindMethod(choice, fit);
  if (method == nullptr) return result;
  std::optional<picture::HPALETTE> palette =
      method->makePalette(TPaletteRequest{reader, reductionBits, givenPalette, kind});
  std::unique_ptr<TColorLookup> lookup = method->makeLookup(*palette);
  if (lookup->ColorCount() == 0) return result;
  std::unique_ptr<TDitherEngine> engine = CreateDitherEngine(kind, width, *lookup);
  if (!engine) return result;

  auto writer = std::make_unique<TDIBWriter>(*result, picture::pf8bit, width, height, *palette);
  // In the order of a frame's rows, which the import may then share.
  writer->TopDown = true;
  // The palette has been made: the mapping is the last pass over the rows.
  if (useUpSource) reader.DiscardRowsAsRead();
  method->mapRows(*lookup, TMapping{kind, *engine, reader, *writer, width, height});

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
