// The refined fit of the optimised palettes: the truly nearest lookup and the
// median cut with k-means rounds, checked against brute force and against the
// octree palette they improve on.
#include "color/palette_fitting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "color/color_lookup.h"
#include "color/color_reduction.h"
#include "color/dib_access.h"
#include "color/import_test_util.h"
#include "color/palettes.h"

namespace gifengine::color {
namespace {

using gifengine::picture::TPaletteEntry;
using testing::Make24;
using testing::PhotoColor;
using testing::Rgb;

int Distance(const picture::TPaletteEntry& e, int r, int g, int b) {
  return (e.Red - r) * (e.Red - r) + (e.Green - g) * (e.Green - g) + (e.Blue - b) * (e.Blue - b);
}

// The lowest index of the smallest squared distance, by trying them all.
int BruteNearest(const std::vector<picture::TPaletteEntry>& entries, int r, int g, int b) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(entries.size()); ++i) {
    if (Distance(entries[static_cast<size_t>(i)], r, g, b) <
        Distance(entries[static_cast<size_t>(best)], r, g, b)) {
      best = i;
    }
  }
  return best;
}

std::vector<picture::TPaletteEntry> ScatteredEntries(int count, uint32_t seed) {
  std::vector<picture::TPaletteEntry> entries;
  uint32_t h = seed;
  auto next = [&h]() {
    h = h * 1664525u + 1013904223u;
    return static_cast<uint8_t>(h >> 24);
  };
  for (int i = 0; i < count; ++i) entries.push_back({next(), next(), next(), 0});
  return entries;
}

TEST(NearestColorLookup, AgreesWithBruteForceInAnyOrder) {
  for (const int count : {1, 7, 256}) {
    const std::vector<picture::TPaletteEntry> entries = ScatteredEntries(count, 17u + count);
    TNearestColorLookup forward(gifengine::picture::CreatePalette(entries));
    TNearestColorLookup backward(gifengine::picture::CreatePalette(entries));
    ASSERT_EQ(forward.ColorCount(), count);
    std::vector<int> colors;
    for (int r = 0; r < 256; r += 7)
      for (int g = 0; g < 256; g += 5)
        for (int b = 0; b < 256; b += 9) colors.push_back(r << 16 | g << 8 | b);
    uint8_t r = 0, g = 0, b = 0;
    std::vector<uint8_t> answers;
    for (const int c : colors) {
      const int cr = c >> 16, cg = c >> 8 & 255, cb = c & 255;
      const uint8_t index = forward.NearestIndex(static_cast<uint8_t>(cr), static_cast<uint8_t>(cg),
                                                 static_cast<uint8_t>(cb), r, g, b);
      ASSERT_EQ(index, BruteNearest(entries, cr, cg, cb)) << cr << "," << cg << "," << cb;
      const picture::TPaletteEntry& e = entries[index];
      EXPECT_EQ((std::vector<uint8_t>{r, g, b}), (std::vector<uint8_t>{e.Red, e.Green, e.Blue}));
      answers.push_back(index);
    }
    // The answer never depends on what was asked before.
    for (size_t i = colors.size(); i-- > 0;) {
      const int c = colors[i];
      ASSERT_EQ(
          backward.NearestIndex(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8 & 255),
                                static_cast<uint8_t>(c & 255), r, g, b),
          answers[i]);
    }
  }
}

TEST(NearestColorLookup, LowestIndexWinsATie) {
  // Two equal entries, and a colour halfway between two others.
  std::vector<picture::TPaletteEntry> entries(8, picture::TPaletteEntry{200, 200, 200, 0});
  entries[3] = entries[7] = {10, 20, 30, 0};
  entries[1] = {100, 0, 0, 0};
  entries[2] = {110, 0, 0, 0};
  TNearestColorLookup lookup(gifengine::picture::CreatePalette(entries));
  uint8_t r = 0, g = 0, b = 0;
  EXPECT_EQ(lookup.NearestIndex(10, 20, 30, r, g, b), 3);
  EXPECT_EQ(lookup.NearestIndex(105, 0, 0, r, g, b), 1);
  EXPECT_EQ(lookup.NearestIndex(255, 255, 255, r, g, b), 0);
  EXPECT_EQ(TNearestColorLookup(nullptr).ColorCount(), 0);
}

// Palettes on a coarse grid, with repeated entries: many colours lie at the
// same distance from two or more entries, which is where a thinned list of
// candidates could lose the lowest index. Every colour of a block of cells
// is checked, and colours across the whole cube.
TEST(NearestColorLookup, AgreesWithBruteForceOnPalettesFullOfTies) {
  for (const uint32_t seed : {3u, 8u, 21u}) {
    std::vector<picture::TPaletteEntry> entries = ScatteredEntries(256, seed);
    const int step = seed == 21u ? 32 : 8;
    for (picture::TPaletteEntry& e : entries) {
      e.Red = static_cast<uint8_t>(e.Red / step * step);
      e.Green = static_cast<uint8_t>(e.Green / step * step);
      e.Blue = static_cast<uint8_t>(e.Blue / step * step);
    }
    for (size_t i = 0; i < 40; ++i) entries[255 - i] = entries[i * 3];
    TNearestColorLookup lookup(gifengine::picture::CreatePalette(entries));
    uint8_t r = 0, g = 0, b = 0;
    auto check = [&](int cr, int cg, int cb) {
      ASSERT_EQ(lookup.NearestIndex(static_cast<uint8_t>(cr), static_cast<uint8_t>(cg),
                                    static_cast<uint8_t>(cb), r, g, b),
                BruteNearest(entries, cr, cg, cb))
          << seed << ": " << cr << "," << cg << "," << cb;
    };
    for (int cr = 96; cr < 128; ++cr)
      for (int cg = 32; cg < 56; ++cg)
        for (int cb = 200; cb < 216; ++cb) check(cr, cg, cb);
    for (int cr = 0; cr < 256; cr += 3)
      for (int cg = 1; cg < 256; cg += 6)
        for (int cb = 2; cb < 256; cb += 10) check(cr, cg, cb);
  }
}

// The sum of squared distances of every pixel to its nearest entry.
int64_t SquaredError(const gifengine::picture::TBitmap& picture,
                     const gifengine::picture::HPALETTE& palette) {
  TNearestColorLookup lookup(palette);
  int64_t sum = 0;
  uint8_t r = 0, g = 0, b = 0;
  gifengine::picture::TBitmap copy;
  copy.Assign(&picture);
  TDIBReader reader(copy, gifengine::picture::pf24bit);
  for (int y = 0; y < reader.Height(); ++y) {
    const uint8_t* row = reader.RowAddress(y);
    for (int x = 0; x < reader.Width(); ++x) {
      const uint8_t* p = row + 3 * x;
      lookup.NearestIndex(p[2], p[1], p[0], r, g, b);
      sum += (r - p[2]) * (r - p[2]) + (g - p[1]) * (g - p[1]) + (b - p[0]) * (b - p[0]);
    }
  }
  return sum;
}

gifengine::picture::HPALETTE Fit(gifengine::picture::TBitmap& picture,
                                 std::vector<picture::TPaletteEntry> base, int first, int count,
                                 int rounds = 6) {
  TDIBReader reader(picture, gifengine::picture::pf24bit);
  return FitPalette(reader, gifengine::picture::CreatePalette(std::move(base)), first, count,
                    rounds);
}

TEST(FitPalette, FewColoursAreKeptExactlyAndTheRestIsBlack) {
  const std::vector<Rgb> colors{
      {250, 10, 10}, {10, 240, 10}, {20, 20, 250}, {128, 128, 128}, {1, 2, 3}};
  auto picture =
      Make24(5, 3, [&](int x, int y) { return colors[static_cast<size_t>((x + y) % 5)]; });
  const gifengine::picture::HPALETTE palette =
      Fit(*picture, std::vector<picture::TPaletteEntry>(8), 0, 8);
  ASSERT_EQ(palette->Entries.size(), 8u);
  std::set<std::vector<uint8_t>> fitted, wanted;
  for (size_t i = 0; i < 5; ++i) {
    const picture::TPaletteEntry& e = palette->Entries[i];
    fitted.insert({e.Red, e.Green, e.Blue});
    wanted.insert({colors[i].r, colors[i].g, colors[i].b});
  }
  EXPECT_EQ(fitted, wanted);
  for (size_t i = 5; i < 8; ++i) EXPECT_EQ(palette->Entries[i], picture::TPaletteEntry{});
  EXPECT_EQ(SquaredError(*picture, palette), 0);
}

TEST(FitPalette, EntriesOutsideTheRangeStay) {
  auto picture = Make24(40, 30, PhotoColor);
  std::vector<picture::TPaletteEntry> base(20, picture::TPaletteEntry{});
  for (size_t i = 0; i < 20; ++i) base[i] = {static_cast<uint8_t>(i * 12), 7, 99, 0};
  const gifengine::picture::HPALETTE palette = Fit(*picture, base, 5, 10);
  ASSERT_EQ(palette->Entries.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    if (i < 5 || i >= 15) {
      EXPECT_EQ(palette->Entries[i], base[i]) << i;
    }
  }
  // A range past the end is cut to the palette.
  EXPECT_EQ(Fit(*picture, base, 18, 50)->Entries.size(), 20u);
}

TEST(FitPalette, BeatsTheOctreeAndImprovesWithRounds) {
  auto picture = Make24(96, 64, PhotoColor);
  for (const int colors : {16, 256}) {
    gifengine::picture::HPALETTE octree;
    {
      TDIBReader reader(*picture, gifengine::picture::pf24bit);
      octree = MakeOptimizedPalette(reader, colors, 8, false);
    }
    const auto cut = Fit(*picture, std::vector<picture::TPaletteEntry>(static_cast<size_t>(colors)),
                         0, colors, 0);
    const auto refined = Fit(
        *picture, std::vector<picture::TPaletteEntry>(static_cast<size_t>(colors)), 0, colors, 6);
    const int64_t octreeError = SquaredError(*picture, octree);
    const int64_t cutError = SquaredError(*picture, cut);
    const int64_t refinedError = SquaredError(*picture, refined);
    EXPECT_LT(cutError, octreeError) << colors;
    EXPECT_LE(refinedError, cutError) << colors;
    // The same picture gives the same palette.
    EXPECT_EQ(Fit(*picture, std::vector<picture::TPaletteEntry>(static_cast<size_t>(colors)), 0,
                  colors, 6)
                  ->Entries,
              refined->Entries);
  }
}

// Half a smooth ramp (each pixel 4 from its neighbours: flat), half
// scattered colours (not flat), as many pixels each: weighted towards flat
// areas, the fit lowers the ramp's error and pays for it on the scatter.
// A picture made only of flat pixels weighs them all alike, which leaves
// the fit as it was.
TEST(FitPalette, WeighingFlatAreasSpendsEntriesOnThem) {
  auto colorAt = [](int x, int y) {
    if (x < 32) {
      const auto v = static_cast<uint8_t>(60 + 4 * x + y / 8);
      return Rgb{v, v, static_cast<uint8_t>(v / 2)};
    }
    const uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
    return Rgb{static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
               static_cast<uint8_t>(h >> 8)};
  };
  auto picture = Make24(64, 32, colorAt);
  auto fit = [&](gifengine::picture::TBitmap& bitmap, bool weighFlatAreas) {
    TDIBReader reader(bitmap, gifengine::picture::pf24bit);
    return FitPalette(reader,
                      gifengine::picture::CreatePalette(std::vector<picture::TPaletteEntry>(8)), 0,
                      8, 6, weighFlatAreas);
  };
  // The squared error of each half, mapped to the nearest entry.
  auto halves = [&](const gifengine::picture::HPALETTE& palette) {
    std::array<int64_t, 2> error{};
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        const Rgb c = colorAt(x, y);
        int best = 1 << 30;
        for (const picture::TPaletteEntry& e : palette->Entries)
          best = std::min(best, Distance(e, c.r, c.g, c.b));
        error[x < 32 ? 0 : 1] += best;
      }
    }
    return error;
  };
  const auto even = halves(fit(*picture, false));
  const auto weighted = halves(fit(*picture, true));
  EXPECT_LT(weighted[0], even[0]);
  EXPECT_GT(weighted[1], even[1]);
  auto ramp = Make24(32, 32, colorAt);
  EXPECT_EQ(fit(*ramp, true)->Entries, fit(*ramp, false)->Entries);
}

TEST(FitPalette, ReductionUsesItOnlyWhenAskedAndOnlyForOptimisedPalettes) {
  auto indicesOf = [](const gifengine::picture::TBitmap& bitmap) {
    return testing::Indices8(bitmap);
  };
  auto source = [] { return Make24(50, 20, PhotoColor); };
  // The octree fit stays the default.
  auto a = source(), b = source();
  EXPECT_EQ(indicesOf(*ReduceToPalette(*a, pcOptimized, dkNearest, 8)),
            indicesOf(*ReduceToPalette(*b, pcOptimized, dkNearest, 8, nullptr, cfOctree)));
  // Fixed palettes ignore the fit.
  a = source();
  b = source();
  EXPECT_EQ(indicesOf(*ReduceToPalette(*a, pcCube216, dkFloydSteinberg, 8)),
            indicesOf(*ReduceToPalette(*b, pcCube216, dkFloydSteinberg, 8, nullptr, cfRefined)));
  // The refined fit maps every pixel to its nearest entry of the fitted
  // palette (without diffusion), which the result's colour table holds.
  a = source();
  b = source();
  const auto reduced = ReduceToPalette(*a, pcOptimized, dkNearest, 5, nullptr, cfRefined);
  const auto palette = Fit(*b, std::vector<picture::TPaletteEntry>(32), 0, 32);
  const auto table = reduced->ColorTable();
  ASSERT_EQ(table.size(), 256u);
  for (size_t i = 0; i < 32; ++i) {
    const picture::TPaletteEntry& e = palette->Entries[i];
    EXPECT_EQ(table[i].Red, e.Red);
    EXPECT_EQ(table[i].Green, e.Green);
    EXPECT_EQ(table[i].Blue, e.Blue);
  }
  const std::vector<uint8_t> indices = indicesOf(*reduced);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 50; ++x) {
      const Rgb c = PhotoColor(x, y);
      EXPECT_EQ(indices[static_cast<size_t>(y * 50 + x)],
                BruteNearest(palette->Entries, c.r, c.g, c.b));
    }
  }
}

}  // namespace
}  // namespace gifengine::color
