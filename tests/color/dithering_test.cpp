#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "color/color_lookup.h"
#include "color/dithering.h"
#include "picture/palette.h"

namespace gifengine::color {
namespace {

struct Rgb {
  uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << int(c.Red) << ", " << int(c.Green) << ", " << int(c.Blue) << ")";
}

using Image = std::vector<std::vector<Rgb>>;  // rows, top first

// A lookup that answers every colour with itself (error 0), except the
// colours it is told to map elsewhere, and records what it was asked. Errors
// thus start only where the test puts them, and the recorded requests show
// exactly how much error each pixel took up.
class TScriptedLookup : public TColorLookup {
 public:
  TScriptedLookup() : TColorLookup(256) {}
  void Map(Rgb from, Rgb to) { mapped_.push_back({from, to}); }

  uint8_t NearestIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                       uint8_t& outBlue) override {
    const Rgb asked{red, green, blue};
    Requests.push_back(asked);
    Rgb answer = asked;
    uint8_t index = 0;
    for (const auto& [from, to] : mapped_) {
      if (from == asked) {
        answer = to;
        index = 1;
      }
    }
    outRed = answer.Red;
    outGreen = answer.Green;
    outBlue = answer.Blue;
    return index;
  }

  std::vector<Rgb> Requests;

 private:
  std::vector<std::pair<Rgb, Rgb>> mapped_;
};

struct DitherResult {
  std::vector<std::vector<uint8_t>> Indices;  // [y][x]
  std::vector<std::vector<Rgb>> Colors;       // out colours, [y][x]
  std::vector<std::vector<Rgb>> Asked;        // what the lookup was asked, [y][x]
};

// Drives an engine the way the colour reduction does: for every row, pixels
// from Column() while it stays inside the row, then NextRow.
DitherResult DitherImage(TDitherEngine& engine, const Image& image,
                         TScriptedLookup* recorder = nullptr) {
  const int width = int(image[0].size());
  DitherResult result;
  result.Indices.assign(image.size(), std::vector<uint8_t>(width, 0));
  result.Colors.assign(image.size(), std::vector<Rgb>(width));
  result.Asked.assign(image.size(), std::vector<Rgb>(width));
  for (size_t y = 0; y < image.size(); ++y) {
    for (int x = engine.Column(); x >= 0 && x < width; x = engine.Column()) {
      const Rgb& in = image[y][x];
      Rgb out;
      const size_t before = recorder ? recorder->Requests.size() : 0;
      result.Indices[y][x] =
          engine.DitherPixel(in.Red, in.Green, in.Blue, out.Red, out.Green, out.Blue);
      result.Colors[y][x] = out;
      if (recorder) {
        EXPECT_EQ(recorder->Requests.size(), before + 1) << "one lookup per pixel";
        result.Asked[y][x] = recorder->Requests.back();
      }
    }
    engine.NextRow();
  }
  return result;
}

Image Filled(int width, int height, Rgb color) {
  return Image(height, std::vector<Rgb>(width, color));
}

using Grid = std::vector<std::vector<int>>;

// --- Where each kernel's error lands ------------------------------------------

struct KernelCase {
  TDiffusionKind Kind;
  int Denominator;
  // The weights drawn into a 7 x 4 image around an error at (3, 0) of a
  // left-to-right row; -1 marks the pixel itself.
  Grid Layout;
};

void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << "kind " << int(c.Kind);
}

std::string KindName(TDiffusionKind kind) {
  static const char* const kNames[] = {"Nearest", "FloydSteinberg", "Stucki", "Sierra",
                                       "JaJuNi",  "StevensonArce",  "Burkes"};
  return kNames[kind];
}

class KernelLayout : public testing::TestWithParam<KernelCase> {};

// The error pixel asks for (D, 255 - D, 128) and gets (0, 255, 128): an error
// of +D in red, -D in green and none in blue. Every other pixel starts at
// (0, 255, 128) and gets its exact colour, so it spreads nothing. A cell
// holding w x D then shows as red w and, with the rounding term D/2 and
// division truncating toward zero, as green 255 - (w - 1) (255 for w = 0).
void CheckLayout(const KernelCase& c, const DitherResult& result, const Grid& layout, int top) {
  for (size_t row = 0; row < layout.size(); ++row) {
    for (size_t x = 0; x < layout[row].size(); ++x) {
      const int w = layout[row][x];
      if (w < 0) continue;
      const Rgb expected{uint8_t(w), uint8_t(255 - std::max(w - 1, 0)), 128};
      EXPECT_EQ(result.Asked[top + row][x], expected)
          << "kind " << int(c.Kind) << " row " << top + row << " column " << x;
    }
  }
}

TEST_P(KernelLayout, ErrorLandsOnTheKernelCellsInBothDirections) {
  const KernelCase& c = GetParam();
  const Rgb background{0, 255, 128};
  const Rgb trigger{uint8_t(c.Denominator), uint8_t(255 - c.Denominator), 128};

  {  // An error on a left-to-right row (row 0): the kernel as drawn.
    TScriptedLookup lookup;
    lookup.Map(trigger, background);
    Image image = Filled(7, 5, background);
    image[0][3] = trigger;
    auto engine = CreateDitherEngine(c.Kind, 7, lookup);
    const DitherResult result = DitherImage(*engine, image, &lookup);
    CheckLayout(c, result, c.Layout, 0);
    CheckLayout(c, result, {{0, 0, 0, 0, 0, 0, 0}}, 4);
    EXPECT_EQ(result.Indices[0][3], 1);
  }
  {  // An error on a right-to-left row (row 1): the kernel mirrored.
    TScriptedLookup lookup;
    lookup.Map(trigger, background);
    Image image = Filled(7, 5, background);
    image[1][3] = trigger;
    auto engine = CreateDitherEngine(c.Kind, 7, lookup);
    const DitherResult result = DitherImage(*engine, image, &lookup);
    Grid mirrored = c.Layout;
    for (auto& row : mirrored) std::reverse(row.begin(), row.end());
    CheckLayout(c, result, {{0, 0, 0, 0, 0, 0, 0}}, 0);
    CheckLayout(c, result, mirrored, 1);
    EXPECT_EQ(result.Indices[1][3], 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelLayout,
                         testing::Values(KernelCase{dkStucki,
                                                    42,
                                                    {{0, 0, 0, -1, 8, 4, 0},
                                                     {0, 2, 4, 8, 4, 2, 0},
                                                     {0, 1, 2, 4, 2, 1, 0},
                                                     {0, 0, 0, 0, 0, 0, 0}}},
                                         KernelCase{dkSierra,
                                                    32,
                                                    {{0, 0, 0, -1, 5, 3, 0},
                                                     {0, 2, 4, 5, 4, 2, 0},
                                                     {0, 0, 2, 3, 2, 0, 0},
                                                     {0, 0, 0, 0, 0, 0, 0}}},
                                         KernelCase{dkJarvisJudiceNinke,
                                                    48,
                                                    {{0, 0, 0, -1, 7, 5, 0},
                                                     {0, 3, 5, 7, 5, 3, 0},
                                                     {0, 1, 3, 5, 3, 1, 0},
                                                     {0, 0, 0, 0, 0, 0, 0}}},
                                         KernelCase{dkStevensonArce,
                                                    200,
                                                    {{0, 0, 0, -1, 0, 32, 0},
                                                     {12, 0, 26, 0, 30, 0, 16},
                                                     {0, 12, 0, 26, 0, 12, 0},
                                                     {5, 0, 12, 0, 12, 0, 5}}},
                                         KernelCase{dkBurkes,
                                                    32,
                                                    {{0, 0, 0, -1, 8, 4, 0},
                                                     {0, 2, 4, 8, 4, 2, 0},
                                                     {0, 0, 0, 0, 0, 0, 0},
                                                     {0, 0, 0, 0, 0, 0, 0}}}),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                           return KindName(info.param.Kind);
                         });

TEST(KernelEngines, ErrorTakenAtTheImageEdgeStaysInTheMargins) {
  // An error at the first pixel of a 3 x 3 image: the kernel's left half
  // falls into the margin and must not reappear at the far edge, in this
  // row or the following ones.
  const Rgb background{0, 255, 128};
  const Rgb trigger{42, 255 - 42, 128};
  TScriptedLookup lookup;
  lookup.Map(trigger, background);
  Image image = Filled(3, 3, background);
  image[0][0] = trigger;
  TStuckiDitherer engine(3, lookup);
  const DitherResult result = DitherImage(engine, image, &lookup);
  const KernelCase c{dkStucki, 42, {}};
  CheckLayout(c, result, {{-1, 8, 4}, {8, 4, 2}, {4, 2, 1}}, 0);
}

// --- Floyd-Steinberg -------------------------------------------------------------

TEST(FloydSteinberg, CarryAndErrorRowWorkedByHand) {
  // Error +16 red, -16 green at (3, 0) of a 7 x 4 image; everything else is
  // answered exactly (error 0).
  //  row 0: the carry brings (7 x 16 + 8) div 16 = 7 to (4, 0); (4, 0) has
  //         error 0, so (5, 0) gets nothing. The cell at (3, 0)'s cursor
  //         (cell 3) now holds 3 x 16 = 48; the pending 5 x 16 = 80 stays
  //         pending through the zero errors and the end of the row puts it
  //         at the cursor, cell 7.
  //  row 1 (right to left, from cell 8): (5, 1) reads cell 7: (80 + 8) div
  //         16 = 5; (1, 1) reads cell 3: (48 + 8) div 16 = 3.
  //  row 2 (left to right, from cell 0): (3, 2) reads cell 3 again, which
  //         zero errors left as it was: 3. The end of the row clears cell 7.
  //  row 3: (1, 3) reads cell 3 once more; (5, 3) gets nothing.
  const Grid red = {{0, 0, 0, 16, 7, 0, 0},  //
                    {0, 3, 0, 0, 0, 5, 0},
                    {0, 0, 0, 3, 0, 0, 0},
                    {0, 3, 0, 0, 0, 0, 0}};
  // Green: the same cells negated; (-112 + 8) div 16 = -6, (-80 + 8) div 16
  // = -4, (-48 + 8) div 16 = -2, truncating toward zero.
  const Grid green = {{255, 255, 255, 239, 249, 255, 255},
                      {255, 253, 255, 255, 255, 251, 255},
                      {255, 255, 255, 253, 255, 255, 255},
                      {255, 253, 255, 255, 255, 255, 255}};
  const Rgb background{0, 255, 128};
  const Rgb trigger{16, 239, 128};
  TScriptedLookup lookup;
  lookup.Map(trigger, background);
  Image image = Filled(7, 4, background);
  image[0][3] = trigger;
  TFloydSteinbergDitherer engine(7, lookup);
  const DitherResult result = DitherImage(engine, image, &lookup);
  for (size_t y = 0; y < red.size(); ++y) {
    for (size_t x = 0; x < red[y].size(); ++x) {
      EXPECT_EQ(result.Asked[y][x], (Rgb{uint8_t(red[y][x]), uint8_t(green[y][x]), 128}))
          << "row " << y << " column " << x;
    }
  }
}

// The whole-row path must leave the same indices and the same pending error
// as the pixel-by-pixel one: zero errors (a palette holding some of the
// image's colours exactly), clamping (pure black and white) and a row begun
// by single pixels included.
TEST(FloydSteinberg, WholeRowsMatchPixelByPixel) {
  std::mt19937 random(5);
  std::vector<gifengine::picture::TPaletteEntry> entries;
  for (int i = 0; i < 24; ++i) {
    entries.push_back({static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                       static_cast<uint8_t>(random()), 0});
  }
  entries.push_back({0, 0, 0, 0});
  entries.push_back({255, 255, 255, 0});
  const int width = 29, height = 12;
  std::vector<uint8_t> image(static_cast<size_t>(3 * width * height));
  for (size_t i = 0; i < image.size(); i += 3) {
    const auto& e = entries[random() % entries.size()];
    const bool exact = random() % 3 == 0;
    const bool extreme = random() % 5 == 0;
    image[i] = exact ? e.Blue : extreme ? 255 : static_cast<uint8_t>(random());
    image[i + 1] = exact ? e.Green : extreme ? 255 : static_cast<uint8_t>(random());
    image[i + 2] = exact ? e.Red : extreme ? 0 : static_cast<uint8_t>(random());
  }
  TNearestColorLookup pixelLookup(gifengine::picture::CreatePalette(entries));
  TNearestColorLookup rowLookup(gifengine::picture::CreatePalette(entries));
  TFloydSteinbergDitherer byPixel(width, pixelLookup);
  TFloydSteinbergDitherer byRow(width, rowLookup);
  std::vector<uint8_t> expected(static_cast<size_t>(width * height)), got(expected.size());
  uint8_t r = 0, g = 0, b = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = image.data() + 3 * width * y;
    for (int x = byPixel.Column(); x >= 0 && x < width; x = byPixel.Column()) {
      expected[static_cast<size_t>(width * y + x)] =
          byPixel.DitherPixel(in[3 * x + 2], in[3 * x + 1], in[3 * x], r, g, b);
    }
    byPixel.NextRow();
    uint8_t* out = got.data() + width * y;
    for (int k = 0; k < y % 3; ++k) {  // a few pixels first, one at a time
      const int x = byRow.Column();
      out[x] = byRow.DitherPixel(in[3 * x + 2], in[3 * x + 1], in[3 * x], r, g, b);
    }
    byRow.DitherRow(in, out, rowLookup);
    EXPECT_EQ(byRow.Column(), byRow.Direction() > 0 ? width : -1);
    byRow.NextRow();
  }
  EXPECT_EQ(got, expected);
}

TEST(FloydSteinberg, ZeroErrorPassesNoCarryToTheNextPixel) {
  // (0, 0) is mapped to black: error 100, carry 700. (1, 0) asks for
  // 30 + (700 + 8) div 16 = 74, answered exactly: error 0, so (2, 0) starts
  // from its own value with no carry.
  TScriptedLookup lookup;
  lookup.Map({100, 100, 100}, {0, 0, 0});
  TFloydSteinbergDitherer engine(3, lookup);
  const DitherResult result =
      DitherImage(engine, {{{100, 100, 100}, {30, 30, 30}, {60, 60, 60}}}, &lookup);
  EXPECT_EQ(result.Asked[0][1], (Rgb{74, 74, 74}));
  EXPECT_EQ(result.Asked[0][2], (Rgb{60, 60, 60}));
}

// --- Clamping ---------------------------------------------------------------------

TEST(Clamping, ValuesAreClampedBeforeTheLookupAndTheErrorComesFromTheClampedValue) {
  {  // Floyd-Steinberg, below 0.
    TScriptedLookup lookup;
    lookup.Map({0, 0, 0}, {255, 255, 255});
    TFloydSteinbergDitherer engine(3, lookup);
    // (0, 0): error -255, carry -1785. (1, 0): 100 - 111 = -11, clamped to
    // 0 and answered white: error -255 (not -266). (2, 0): 200 + (-1785 +
    // 8) div 16 = 89 (an unclamped error would give 85).
    const DitherResult result =
        DitherImage(engine, {{{0, 0, 0}, {100, 100, 100}, {200, 200, 200}}}, &lookup);
    EXPECT_EQ(result.Asked[0][1], (Rgb{0, 0, 0}));
    EXPECT_EQ(result.Asked[0][2], (Rgb{89, 89, 89}));
  }
  {  // Stucki, above 255.
    TScriptedLookup lookup;
    lookup.Map({255, 255, 255}, {0, 0, 0});
    TStuckiDitherer engine(3, lookup);
    // (0, 0): error 255. (1, 0): 230 + (8 x 255 + 21) div 42 = 279, clamped
    // to 255 and answered black: error 255. (2, 0): 50 + (12 x 255 + 21)
    // div 42 = 123 (an unclamped error of 279 would give 127).
    const DitherResult result =
        DitherImage(engine, {{{255, 255, 255}, {230, 230, 230}, {50, 50, 50}}}, &lookup);
    EXPECT_EQ(result.Asked[0][1], (Rgb{255, 255, 255}));
    EXPECT_EQ(result.Asked[0][2], (Rgb{123, 123, 123}));
  }
}

// --- With the real lookups ------------------------------------------------------------

TEST(Stucki, MidGrayOnBlackAndWhite) {
  // 77 x 128 + 150 x 128 + 29 x 128 = 32768 > 32512: white, error -127. The
  // next pixel takes 128 + (8 x -127 + 21) div 42 = 105: black.
  TMonochromeLookup lookup;
  TStuckiDitherer engine(2, lookup);
  const DitherResult result = DitherImage(engine, Filled(2, 1, {128, 128, 128}));
  EXPECT_EQ(result.Indices[0], (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(result.Colors[0][0], (Rgb{255, 255, 255}));
  EXPECT_EQ(result.Colors[0][1], (Rgb{0, 0, 0}));
}

TEST(Nearest, CubeLookupGivesTheLookupsOwnAnswerForEveryPixel) {
  std::mt19937 random(7);
  Image image(9, std::vector<Rgb>(13));
  for (auto& row : image) {
    for (Rgb& c : row) c = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
  }
  TNetscapeColorLookup lookup;
  auto engine = CreateDitherEngine(dkNearest, 13, lookup);
  const DitherResult result = DitherImage(*engine, image);
  TNetscapeColorLookup direct;
  for (size_t y = 0; y < image.size(); ++y) {
    for (size_t x = 0; x < image[y].size(); ++x) {
      Rgb out;
      const Rgb& c = image[y][x];
      EXPECT_EQ(result.Indices[y][x],
                direct.NearestIndex(c.Red, c.Green, c.Blue, out.Red, out.Green, out.Blue));
      EXPECT_EQ(result.Colors[y][x], out);
    }
  }
}

TEST(Nearest, SerpentineOrderShowsThroughTheFastLookupsCache) {
  // (8, 8, 8) is nearer black, (15, 15, 15) nearer (20, 20, 20); both share
  // one cache cell, so whichever is looked up first answers for both. Row 1
  // runs right to left: (15, 15, 15) comes first.
  TFastColorLookup lookup(gifengine::picture::CreatePalette({{0, 0, 0, 0}, {20, 20, 20, 0}}));
  auto engine = CreateDitherEngine(dkNearest, 2, lookup);
  const DitherResult result =
      DitherImage(*engine, {{{0, 0, 0}, {20, 20, 20}}, {{8, 8, 8}, {15, 15, 15}}});
  EXPECT_EQ(result.Indices[1], (std::vector<uint8_t>{1, 1}));
}

// --- Serpentine order for every engine ---------------------------------------------------

class EveryEngine : public testing::TestWithParam<TDiffusionKind> {};

TEST_P(EveryEngine, RowsAlternateDirection) {
  TNetscapeColorLookup lookup;
  auto engine = CreateDitherEngine(GetParam(), 5, lookup);
  ASSERT_NE(engine, nullptr);
  for (int row = 0; row < 4; ++row) {
    const bool leftToRight = row % 2 == 0;
    EXPECT_EQ(engine->Direction(), leftToRight ? 1 : -1);
    std::vector<int> columns;
    while (engine->Column() >= 0 && engine->Column() < 5) {
      columns.push_back(engine->Column());
      uint8_t r, g, b;
      engine->DitherPixel(100, 150, 200, r, g, b);
    }
    EXPECT_EQ(columns,
              leftToRight ? (std::vector<int>{0, 1, 2, 3, 4}) : (std::vector<int>{4, 3, 2, 1, 0}));
    engine->NextRow();
  }
}

TEST_P(EveryEngine, WidthOneVisitsColumnZeroOnEveryRow) {
  TMonochromeLookup lookup;
  auto engine = CreateDitherEngine(GetParam(), 1, lookup);
  ASSERT_NE(engine, nullptr);
  int ones = 0;
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(engine->Column(), 0);
    uint8_t r, g, b;
    ones += engine->DitherPixel(128, 128, 128, r, g, b);
    EXPECT_EQ(engine->Column(), row % 2 == 0 ? 1 : -1);
    engine->NextRow();
  }
  // Mid-gray: with any diffusion the column alternates; nearest is all white.
  if (GetParam() == dkNearest) {
    EXPECT_EQ(ones, 8);
  } else {
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, 8);
  }
}

TEST_P(EveryEngine, FlatGrayKeepsItsAverage) {
  // 64 x 64 of (100, 100, 100) on black and white: error diffusion keeps
  // the share of white pixels near 100 / 255 (39%); plain nearest gives none.
  TMonochromeLookup lookup;
  auto engine = CreateDitherEngine(GetParam(), 64, lookup);
  const DitherResult result = DitherImage(*engine, Filled(64, 64, {100, 100, 100}));
  int white = 0;
  for (const auto& row : result.Indices) white += int(std::count(row.begin(), row.end(), 1));
  if (GetParam() == dkNearest) {
    EXPECT_EQ(white, 0);
  } else {
    EXPECT_NEAR(white / 4096.0, 100.0 / 255.0, 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryEngine,
                         testing::Values(dkNearest, dkFloydSteinberg, dkStucki, dkSierra,
                                         dkJarvisJudiceNinke, dkStevensonArce, dkBurkes),
                         [](const testing::TestParamInfo<TDiffusionKind>& info) {
                           return KindName(info.param);
                         });

TEST(CreateDitherEngine, MakesTheEngineOfEachKind) {
  TNetscapeColorLookup lookup;
  EXPECT_NE(
      dynamic_cast<TFloydSteinbergDitherer*>(CreateDitherEngine(dkFloydSteinberg, 4, lookup).get()),
      nullptr);
  EXPECT_NE(dynamic_cast<TStuckiDitherer*>(CreateDitherEngine(dkStucki, 4, lookup).get()), nullptr);
  EXPECT_NE(dynamic_cast<TSierraDitherer*>(CreateDitherEngine(dkSierra, 4, lookup).get()), nullptr);
  EXPECT_NE(
      dynamic_cast<TJaJuNiDitherer*>(CreateDitherEngine(dkJarvisJudiceNinke, 4, lookup).get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<TSteveArcheDitherer*>(CreateDitherEngine(dkStevensonArce, 4, lookup).get()),
      nullptr);
  EXPECT_NE(dynamic_cast<TBurkesDitherer*>(CreateDitherEngine(dkBurkes, 4, lookup).get()), nullptr);
  EXPECT_EQ(CreateDitherEngine(static_cast<TDiffusionKind>(7), 4, lookup), nullptr);
}

// The one table the engines, the command line and the fitted diffusion read:
// every kind at its place with its name, and nothing past the enumeration.
TEST(DitherKernels, OneRowPerKindInOrder) {
  const std::vector<std::string> names{"none",   "floyd-steinberg",     "stucki",
                                       "sierra", "jarvis-judice-ninke", "stevenson-arce",
                                       "burkes"};
  const auto kernels = DitherKernels();
  ASSERT_EQ(kernels.size(), names.size());
  TNetscapeColorLookup lookup;
  for (size_t i = 0; i < kernels.size(); ++i) {
    EXPECT_EQ(kernels[i].Kind, static_cast<TDiffusionKind>(i));
    EXPECT_EQ(kernels[i].Name, names[i]);
    EXPECT_EQ(FindDitherKernel(kernels[i].Kind), &kernels[i]);
    EXPECT_EQ(kernels[i].Taps.empty(), i == dkNearest);
  }
  EXPECT_EQ(FindDitherKernel(static_cast<TDiffusionKind>(7)), nullptr);
}

TEST(KernelEngines, ExtraPixelsInARowDoNoHarm) {
  // More DitherPixel calls than the row holds are a caller's mistake; they
  // are looked up plainly (an ASan build would catch a stray write).
  for (TDiffusionKind kind : {dkFloydSteinberg, dkStucki, dkStevensonArce, dkBurkes}) {
    TMonochromeLookup lookup;
    auto engine = CreateDitherEngine(kind, 2, lookup);
    uint8_t r, g, b;
    for (int i = 0; i < 6; ++i) engine->DitherPixel(128, 128, 128, r, g, b);
    engine->NextRow();
    for (int i = 0; i < 6; ++i) engine->DitherPixel(128, 128, 128, r, g, b);
    engine->NextRow();
    EXPECT_EQ(engine->Column(), 0);
  }
}

}  // namespace
}  // namespace gifengine::color
