// The diffusion of the fitted palettes: errors move where the plain mapping
// is flat (banding) and stay put where it already varies (texture), and a
// picture made of palette colours comes out exact, with every kernel.
#include "color/fitted_diffusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "color/color_lookup.h"
#include "color/color_reduction.h"
#include "color/dib_access.h"
#include "color/dithering.h"
#include "color/import_test_util.h"
#include "color/palette_fitting.h"

namespace gifengine::color {
namespace {

using picture::TPaletteEntry;
using testing::Indices8;
using testing::Make24;
using testing::Rgb;

// Four grays, 64 apart.
std::vector<TPaletteEntry> Grays() {
  return {{0, 0, 0, 0}, {64, 64, 64, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}};
}

std::vector<uint8_t> Diffuse(int width, int height, const std::function<Rgb(int, int)>& colorAt,
                             const std::vector<TPaletteEntry>& entries, TDiffusionKind kind) {
  auto source = Make24(width, height, colorAt);
  TDIBReader reader(*source, picture::pf24bit);
  const picture::HPALETTE palette = picture::CreatePalette(entries);
  TNearestColorLookup lookup(palette);
  picture::TBitmap result;
  TDIBWriter writer(result, picture::pf8bit, width, height, palette);
  writer.TopDown = true;
  DiffuseToFittedPalette(reader, writer, lookup, *FindDitherKernel(kind));
  writer.Commit();
  return Indices8(result);
}

class FittedDiffusion : public ::testing::TestWithParam<TDiffusionKind> {};

TEST_P(FittedDiffusion, PaletteColoursComeOutExactly) {
  const std::vector<TPaletteEntry> entries{
      {250, 10, 10, 0}, {10, 240, 10, 0}, {20, 20, 250, 0}, {128, 128, 128, 0}, {1, 2, 3, 0}};
  auto indexAt = [](int x, int y) { return static_cast<uint8_t>((x * 7 + y * 3 + x * y) % 5); };
  const auto indices = Diffuse(
      23, 9,
      [&](int x, int y) {
        const TPaletteEntry& e = entries[indexAt(x, y)];
        return Rgb{e.Red, e.Green, e.Blue};
      },
      entries, GetParam());
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 23; ++x)
      ASSERT_EQ(indices[static_cast<size_t>(y * 23 + x)], indexAt(x, y)) << x << "," << y;
}

// A flat gray between two entries maps plainly to one entry everywhere:
// banding, which the diffusion breaks up into a mix whose mean comes close
// to the gray.
TEST_P(FittedDiffusion, FlatAreasBetweenEntriesAreDithered) {
  const int size = 48;
  const auto indices = Diffuse(
      size, size,
      [](int, int) {
        return Rgb{100, 100, 100};
      },
      Grays(), GetParam());
  int sum = 0, low = 0, high = 0;
  for (const uint8_t index : indices) {
    ASSERT_TRUE(index == 1 || index == 2) << int(index);
    (index == 1 ? low : high) += 1;
    sum += 64 * index;
  }
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0);
  // Plainly every pixel would be 128, 28 away; the damped diffusion keeps
  // the mean within a few values of 100.
  EXPECT_LT(std::abs(sum / static_cast<int>(indices.size()) - 100), 8) << low << " " << high;
}

// A 2 x 2 tile of four grays, each 30 above an entry (2 short of the
// midpoint): the plain mapping already changes at every neighbour, so away
// from the edges (where a missing neighbour counts as the same) no error
// moves, and every pixel keeps its plain entry. Full diffusion would push
// most of them over the midpoint.
TEST_P(FittedDiffusion, VariedAreasAreLeftAsTheyMap) {
  const int size = 24;
  auto gray = [](int x, int y) {
    const auto v = static_cast<uint8_t>(30 + 64 * ((x % 2) + 2 * (y % 2)));
    return Rgb{v, v, v};
  };
  const auto indices = Diffuse(size, size, gray, Grays(), GetParam());
  const int reach = 4;  // beyond any kernel's reach from the edge
  for (int y = reach; y < size - reach; ++y)
    for (int x = reach; x < size - reach; ++x)
      ASSERT_EQ(indices[static_cast<size_t>(y * size + x)], (x % 2) + 2 * (y % 2)) << x << "," << y;
}

// Pictures narrower or lower than any kernel: every tap past the picture
// lands in the margins or the rows that are never taken up.
TEST_P(FittedDiffusion, TinyPicturesMapInsideThePalette) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}}) {
    const auto indices = Diffuse(
        width, height,
        [](int x, int y) {
          const auto v = static_cast<uint8_t>(37 * x + 53 * y + 20);
          return Rgb{v, v, v};
        },
        Grays(), GetParam());
    ASSERT_EQ(indices.size(), static_cast<size_t>(width * height));
    for (const uint8_t index : indices) EXPECT_LT(index, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FittedDiffusion,
                         ::testing::Values(dkFloydSteinberg, dkStucki, dkSierra,
                                           dkJarvisJudiceNinke, dkStevensonArce, dkBurkes));

// Through the reduction: without dithering the refined fit is the plain
// fit; with a dither mode it is the fit weighted towards flat areas,
// refitted to its diffusion (a ninth of the pixels), and maps with the diffusion
// above. The octree fit keeps the engines.
TEST(FittedReduction, UsesTheFittedDiffusionForTheRefinedFitOnly) {
  auto photo = [] { return Make24(40, 30, testing::PhotoColor); };
  auto source = photo();
  TDIBReader reader(*source, picture::pf24bit);
  auto fit = [&](bool weighFlatAreas) {
    return FitPalette(reader, picture::CreatePalette(std::vector<TPaletteEntry>(16)), 0, 16, 6,
                      weighFlatAreas);
  };
  auto table = [](const picture::TBitmap& bitmap) {
    std::vector<TPaletteEntry> entries;
    for (size_t i = 0; i < 16; ++i) {
      const auto& q = bitmap.ColorTable()[i];
      entries.push_back({q.Red, q.Green, q.Blue, 0});
    }
    return entries;
  };
  for (const TDiffusionKind kind : {dkFloydSteinberg, dkBurkes}) {
    auto a = photo(), b = photo();
    const auto dithered = ReduceToPalette(*a, pcOptimized, kind, 4, nullptr, cfRefined);
    const auto plain = ReduceToPalette(*b, pcOptimized, dkNearest, 4, nullptr, cfRefined);
    ASSERT_EQ(dithered->ColorTable().size(), 256u);
    EXPECT_EQ(table(*plain), fit(false)->Entries);
    const std::vector<TPaletteEntry> entries =
        RefitToDiffusion(reader, fit(true), 0, 16, *FindDitherKernel(kind), 3)->Entries;
    EXPECT_NE(entries, fit(true)->Entries);
    EXPECT_EQ(table(*dithered), entries);
    EXPECT_EQ(Indices8(*dithered), Diffuse(40, 30, testing::PhotoColor, entries, kind));
    EXPECT_NE(Indices8(*dithered), Indices8(*plain));
  }
}

std::vector<TPaletteEntry> Refit(int width, int height, const std::function<Rgb(int, int)>& colorAt,
                                 const std::vector<TPaletteEntry>& entries, int first, int count,
                                 int step) {
  auto source = Make24(width, height, colorAt);
  TDIBReader reader(*source, picture::pf24bit);
  return RefitToDiffusion(reader, picture::CreatePalette(entries), first, count,
                          *FindDitherKernel(dkFloydSteinberg), step)
      ->Entries;
}

// Worked by hand. One pixel: no error reaches it, so its entry moves onto
// it and the entry it does not ask for stays. Two grays of 100 between
// black and white: both map plainly to black, so the first one's whole
// error, 100 x 0.95 x 7/16 = 41.6, reaches the second, which asks 141.6 and
// is given white. Outside first .. first + count - 1 nothing moves. With a
// step of 2, the pixels between the sampled ones (here white) count for
// nothing.
TEST(RefitToDiffusion, EntriesMoveToTheColoursAskedOfThem) {
  const std::vector<TPaletteEntry> blackWhite{{0, 0, 0, 0}, {255, 255, 255, 0}};
  auto gray100 = [](int, int) { return Rgb{100, 100, 100}; };
  struct Case {
    int width, height;
    std::function<Rgb(int, int)> colorAt;
    int first, count;
    std::vector<TPaletteEntry> expected;
    int step = 1;
  };
  auto grayOddWhite = [](int x, int y) {
    return x % 2 == 1 || y % 2 == 1 ? Rgb{255, 255, 255} : Rgb{100, 100, 100};
  };
  const Case cases[] = {
      {1,
       1,
       [](int, int) {
         return Rgb{10, 20, 30};
       },
       0,
       2,
       {{10, 20, 30, 0}, {255, 255, 255, 0}}},
      {2, 1, gray100, 0, 2, {{100, 100, 100, 0}, {142, 142, 142, 0}}},
      {2, 1, gray100, 1, 1, {{0, 0, 0, 0}, {142, 142, 142, 0}}},
      {2, 1, gray100, 0, 1, {{100, 100, 100, 0}, {255, 255, 255, 0}}},
      {2, 1, gray100, 2, 5, blackWhite},
      {3, 2, grayOddWhite, 0, 2, {{100, 100, 100, 0}, {142, 142, 142, 0}}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refit(c.width, c.height, c.colorAt, blackWhite, c.first, c.count, c.step), c.expected)
        << c.width << " " << c.first << " " << c.count;
  }
}

// The mean squared error between the source and the mapping after a 5 x 5
// box blur of both, over the pixels the blur sees whole.
double BlurredError(int width, int height, const std::function<Rgb(int, int)>& colorAt,
                    const std::vector<TPaletteEntry>& entries) {
  const auto indices = Diffuse(width, height, colorAt, entries, dkFloydSteinberg);
  double total = 0;
  int pixels = 0;
  for (int y = 2; y + 2 < height; ++y) {
    for (int x = 2; x + 2 < width; ++x, ++pixels) {
      std::array<int, 3> want{}, got{};
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const Rgb s = colorAt(x + dx, y + dy);
          const TPaletteEntry& e = entries[indices[static_cast<size_t>((y + dy) * width + x + dx)]];
          want[0] += s.r, want[1] += s.g, want[2] += s.b;
          got[0] += e.Red, got[1] += e.Green, got[2] += e.Blue;
        }
      }
      for (size_t c = 0; c < 3; ++c) total += std::pow((want[c] - got[c]) / 25.0, 2);
    }
  }
  return total / (3.0 * pixels);
}

// A smooth two-way gradient with eight entries fitted to it: refitted, the
// dithered mixes come closer to it after a blur, from every pixel or a
// sample alike, and the refit is the same on every run.
TEST(RefitToDiffusion, LowersTheBlurredErrorOfAGradient) {
  const int width = 96, height = 64;
  auto gradient = [](int x, int y) {
    return Rgb{static_cast<uint8_t>(40 + 2 * x), static_cast<uint8_t>(30 + 3 * y),
               static_cast<uint8_t>(90 + x / 2 + y)};
  };
  auto source = Make24(width, height, gradient);
  TDIBReader reader(*source, picture::pf24bit);
  const std::vector<TPaletteEntry> fitted =
      FitPalette(reader, picture::CreatePalette(std::vector<TPaletteEntry>(8)), 0, 8, 6)->Entries;
  const double before = BlurredError(width, height, gradient, fitted);
  for (const int step : {1, 3}) {
    const auto refitted = Refit(width, height, gradient, fitted, 0, 8, step);
    EXPECT_EQ(refitted, Refit(width, height, gradient, fitted, 0, 8, step));
    const double after = BlurredError(width, height, gradient, refitted);

    EXPECT_LT(after, 0.8 * before) << step << ": " << before << " -> " << after;
  }
}

}  // namespace
}  // namespace gifengine::color
