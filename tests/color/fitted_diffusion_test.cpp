// The diffusion of the fitted palettes: errors move where the plain mapping
// is flat (banding) and stay put where it already varies (texture), and a
// picture made of palette colours comes out exact, with every kernel.
#include "color/fitted_diffusion.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Through the reduction: the refined fit with a dither mode keeps the fitted
// palette (the same as without dithering) and maps with the diffusion above;
// the octree fit keeps the engines.
TEST(FittedReduction, UsesTheFittedDiffusionForTheRefinedFitOnly) {
  auto photo = [] { return Make24(40, 30, testing::PhotoColor); };
  for (const TDiffusionKind kind : {dkFloydSteinberg, dkBurkes}) {
    auto a = photo(), b = photo();
    const auto dithered = ReduceToPalette(*a, pcOptimized, kind, 4, nullptr, cfRefined);
    const auto plain = ReduceToPalette(*b, pcOptimized, dkNearest, 4, nullptr, cfRefined);
    ASSERT_EQ(dithered->ColorTable().size(), 256u);
    EXPECT_TRUE(std::equal(dithered->ColorTable().begin(), dithered->ColorTable().end(),
                           plain->ColorTable().begin(), [](const auto& p, const auto& q) {
                             return p.Red == q.Red && p.Green == q.Green && p.Blue == q.Blue;
                           }));
    std::vector<TPaletteEntry> entries;
    for (size_t i = 0; i < 16; ++i) {
      const auto& q = plain->ColorTable()[i];
      entries.push_back({q.Red, q.Green, q.Blue, 0});
    }
    EXPECT_EQ(Indices8(*dithered), Diffuse(40, 30, testing::PhotoColor, entries, kind));
    EXPECT_NE(Indices8(*dithered), Indices8(*plain));
  }
}

}  // namespace
}  // namespace gifengine::color
