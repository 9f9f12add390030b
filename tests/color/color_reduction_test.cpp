#include "color/color_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "color/color_lookup.h"
#include "color/dithering.h"
#include "color/import_test_util.h"
#include "color/palettes.h"
#include "frame/gif_item.h"
#include "picture/system_palettes.h"

namespace gifengine::color {
namespace {

using gifengine::picture::TBitmap;
using testing::Indices8;
using testing::Make24;
using testing::PhotoColor;
using testing::Rgb;

std::unique_ptr<picture::TBitmap> White24(int width, int height) {
  auto bitmap = std::make_unique<picture::TBitmap>();
  bitmap->SetPixelFormat(gifengine::picture::pf24bit);
  bitmap->SetSize(width, height);
  return bitmap;
}

int CubeIndex(Rgb c) {
  return 36 * ((c.r + 3) / 51) + 6 * ((c.g + 3) / 51) + (c.b + 3) / 51;
}

// The plain form of the reduction: every pixel through the engine in its
// serpentine order. The routine's shortcuts must give the same indices.
std::vector<uint8_t> ReferenceIndices(const picture::TBitmap& source24, TColorLookup& lookup,
                                      TDiffusionKind kind) {
  const int width = source24.Width();
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(source24.Height()));
  std::unique_ptr<TDitherEngine> engine = CreateDitherEngine(kind, width, lookup);
  uint8_t r, g, b;
  for (int y = 0; y < source24.Height(); ++y) {
    const uint8_t* row = source24.ScanLine(y).data();
    for (int c = engine->Column(); c >= 0 && c < width; c = engine->Column()) {
      const uint8_t* p = row + 3 * c;
      out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(c)] =
          engine->DitherPixel(p[2], p[1], p[0], r, g, b);
    }
    engine->NextRow();
  }
  return out;
}

TEST(ReduceToPalette, DefaultCubeMapsEveryPixelByTheCubeFormula) {
  // Every channel value appears, including the level edges 47/48 and 251/252.
  auto source = Make24(256, 3, [](int x, int y) {
    const auto v = static_cast<uint8_t>(x);
    return y == 0   ? Rgb{v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 7)}
           : y == 1 ? Rgb{static_cast<uint8_t>(v * 3), v, static_cast<uint8_t>(255 - v)}
                    : Rgb{255, 128, 0};
  });
  auto result = ReduceToPalette(*source, pcCube216, dkNearest, 8);
  ASSERT_EQ(result->PixelFormat(), gifengine::picture::pf8bit);
  ASSERT_EQ(result->Width(), 256);
  ASSERT_EQ(result->Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) {
      const gifengine::picture::TColor c = source->PixelColor(x, y);
      const Rgb rgb{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                    static_cast<uint8_t>(c >> 16)};
      ASSERT_EQ(result->ScanLine(y)[static_cast<size_t>(x)], CubeIndex(rgb)) << x << "," << y;
    }
  // (255, 128, 0) is entry 36 x 5 + 6 x 2 = 192, the colour (255, 102, 0).
  EXPECT_EQ(result->ScanLine(2)[0], 192);
  EXPECT_EQ(result->PixelColor(0, 2), 0x000066FFu);

  const auto table = result->ColorTable();
  ASSERT_EQ(table.size(), 256u);
  EXPECT_EQ(table[215], (gifengine::picture::TRGBQuad{255, 255, 255, 0}));
  EXPECT_EQ(table[37], (gifengine::picture::TRGBQuad{51, 0, 51, 0}));  // (51, 0, 51): i = 1, k = 1
  for (size_t i = 216; i < 256; ++i) EXPECT_EQ(table[i], gifengine::picture::TRGBQuad{}) << i;
}

TEST(ReduceToPalette, BlackAndWhiteThreshold) {
  auto source = Make24(2, 1, [](int x, int) {
    return x == 0 ? Rgb{128, 128, 128} : Rgb{127, 127, 127};
  });
  auto result = ReduceToPalette(*source, pcBlackWhite, dkNearest, 8);
  EXPECT_EQ(result->ScanLine(0)[0], 1);  // 77+150+29 = 256; 256 x 128 = 32768 > 32512
  EXPECT_EQ(result->ScanLine(0)[1], 0);  // 256 x 127 = 32512, not more
  ASSERT_EQ(result->ColorTable().size(), 256u);
  EXPECT_EQ(result->ColorTable()[1], (gifengine::picture::TRGBQuad{255, 255, 255, 0}));
}

// Plain nearest mapping of hand-picked colours under every fixed palette.
// The expected indices were worked out from the palettes' definitions:
//  - black and white: white when 77 r + 150 g + 29 b exceeds 32512, so pure
//    green is white though it is nearer black channel by channel;
//  - 256 grays: (77 r + 150 g + 29 b) div 256, so red is gray 76;
//  - the cube: each channel (v + 3) div 51, index 36 r + 6 g + b;
//  - the others: the entry with the least sum of channel differences (the
//    lowest index on a tie), but decided once per cell of 8 x 8 x 8 values:
//    a cell holding a palette colour answers with the first such entry, and
//    otherwise the first colour that arrives in a cell decides for the rest
//    of it. Row 0 runs left to right, row 1 right to left.
TEST(ReduceToPalette, NearestIndicesWorkedOutByHand) {
  const std::vector<Rgb> row0 = {{0, 255, 0},     {255, 0, 0},    {128, 128, 128}, {127, 127, 127},
                                 {255, 128, 0},   {40, 90, 200},  {250, 250, 250}, {100, 30, 160},
                                 {167, 167, 167}, {160, 160, 160}};
  // Both in one cell, where the four grays' 128 and 192 tie for the first.
  const std::vector<Rgb> row1 = {{150, 170, 160}, {150, 170, 167}, {}, {}, {}, {}, {}, {}, {}, {}};
  auto source = Make24(10, 2, [&](int x, int y) { return (y == 0 ? row0 : row1)[size_t(x)]; });
  const gifengine::picture::HPALETTE given = gifengine::picture::CreatePalette(
      {{0, 0, 0, 0}, {200, 30, 30, 0}, {30, 200, 30, 0}, {30, 30, 200, 0}, {250, 250, 250, 0}});
  struct Case {
    TPaletteChoice choice;
    std::vector<uint8_t> indices;  // row 0, then row 1
  };
  const Case cases[] = {
      {pcBlackWhite, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1, /**/ 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {pcGray256,
       {149, 76, 128, 127, 151, 87, 250, 65, 167, 160, /**/ 162, 163, 0, 0, 0, 0, 0, 0, 0, 0}},
      // (40, 90, 200) is levels 0, 1 and 3 (entry 9), though 40 lies nearer
      // 51 than 0: the cube adds 3, not 25, before dividing.
      {pcCube216,
       {30, 180, 86, 86, 192, 9, 172, 75, 129, 129, /**/ 129, 129, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Orange ties dark yellow (3) and yellow (15) at 127; 160 to 167 gray is
      // the cell of medium gray (160, 160, 164).
      {pcSystem20, {14, 13, 12, 12, 3, 6, 19, 5, 11, 11, /**/ 11, 11, 0, 0, 0, 0, 0, 0, 0, 0}},
      // 127 gray takes gray 121 (entry 235), whose cell it shares, though
      // dark gray (entry 248) is nearer; 250 gray takes the cube's white
      // (225) before the static white (255).
      {pcHalftone,
       {40, 190, 236, 235, 208, 62, 225, 91, 247, 247, /**/ 239, 239, 0, 0, 0, 0, 0, 0, 0, 0}},
      // 167 gray arrives first in its cell and takes 192 (2); 160 gray, a tie
      // that would take 128, follows it. Row 1 runs from the right, so the
      // colour nearer 192 decides there too.
      {pcSystemGray4, {0, 0, 1, 1, 1, 1, 3, 1, 2, 2, /**/ 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {pcGivenPalette, {2, 1, 1, 1, 1, 3, 4, 3, 4, 4, /**/ 4, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    auto copy = Make24(10, 2, [&](int x, int y) { return (y == 0 ? row0 : row1)[size_t(x)]; });
    EXPECT_EQ(Indices8(*ReduceToPalette(*copy, c.choice, dkNearest, 5, given)), c.indices);
  }
  // An optimised palette of at least as many colours as the picture has
  // holds each of them, and each pixel keeps its colour, but for the two
  // pairs of colours that share a cell: the first entry of the cell answers
  // for both of them.
  for (auto [choice, bits] : {std::pair{pcOptimized, 4}, std::pair{pcOptimizedSystem, 8}}) {
    SCOPED_TRACE(static_cast<int>(choice));
    auto result = ReduceToPalette(*source, choice, dkNearest, bits);
    for (int y = 0; y < 2; ++y)
      for (int x = y == 0 ? 0 : 2; x < (y == 0 ? 8 : 10); ++x)
        EXPECT_EQ(result->PixelColor(x, y), source->PixelColor(x, y)) << x << "," << y;
    for (auto [x0, y0, x1, y1] : {std::array{8, 0, 9, 0}, std::array{0, 1, 1, 1}}) {
      const gifengine::picture::TColor first = result->PixelColor(x0, y0);
      EXPECT_EQ(result->PixelColor(x1, y1), first);
      EXPECT_TRUE(first == source->PixelColor(x0, y0) || first == source->PixelColor(x1, y1));
    }
  }
}

// The result's colour table is the chosen palette's colours, then black up
// to 256 entries.
TEST(ReduceToPalette, TableIsThePaletteThenBlack) {
  const gifengine::picture::HPALETTE given = gifengine::picture::CreatePalette(
      {{0, 0, 0, 0}, {200, 30, 30, 0}, {30, 200, 30, 0}, {30, 30, 200, 0}, {250, 250, 250, 0}});
  auto source = Make24(67, 41, PhotoColor);
  const std::pair<TPaletteChoice, gifengine::picture::HPALETTE> choices[] = {
      {pcSystem20, MakeSystemPalette20()},
      {pcHalftone, MakeHalftonePalette()},
      {pcSystemGray4, MakeFourGrayPalette()},
      {pcBlackWhite, MakeBlackWhitePalette()},
      {pcGray256, MakeGrayPalette()},
      {pcCube216, MakeCubePalette()},
      {pcOptimizedSystem, MakeOptimizedPaletteFromBitmap(*source, 256, 8, true)},
      {pcOptimized, MakeOptimizedPaletteFromBitmap(*source, 32, 8, false)},
      {pcGivenPalette, given}};
  for (const auto& [choice, palette] : choices) {
    SCOPED_TRACE(static_cast<int>(choice));
    auto result = ReduceToPalette(*source, choice, dkNearest, 5, given);
    ASSERT_EQ(result->PixelFormat(), gifengine::picture::pf8bit);
    const auto table = result->ColorTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
      const gifengine::picture::TPaletteEntry e =
          i < palette->Entries.size() ? palette->Entries[i] : gifengine::picture::TPaletteEntry{};
      ASSERT_EQ(table[i], (gifengine::picture::TRGBQuad{e.Blue, e.Green, e.Red, 0})) << i;
    }
  }
}

// Every dither mode, on a fixed and on a cached lookup.
TEST(ReduceToPalette, EveryDitherModeMatchesItsEngine) {
  for (TPaletteChoice choice : {pcCube216, pcSystemGray4}) {
    for (int k = dkNearest; k <= dkBurkes; ++k) {
      const auto kind = static_cast<TDiffusionKind>(k);
      SCOPED_TRACE(::testing::Message() << "choice " << int{choice} << " kind " << k);
      auto source = Make24(29, 17, PhotoColor);
      auto result = ReduceToPalette(*source, choice, kind, 8);
      // Which lookup each palette takes is pinned by the hand-worked
      // indices above; here the diffusion is compared.
      std::unique_ptr<TColorLookup> lookup;
      if (choice == pcCube216)
        lookup = std::make_unique<TNetscapeColorLookup>();
      else
        lookup = std::make_unique<TFastColorLookup>(MakeFourGrayPalette());
      EXPECT_EQ(Indices8(*result), ReferenceIndices(*source, *lookup, kind));
    }
  }
  // Diffusion really happens: a flat mid-gray in black and white becomes a
  // mix of both under Floyd-Steinberg but stays one colour without it.
  auto gray = Make24(16, 16, [](int, int) { return Rgb{128, 128, 128}; });
  auto plain = Indices8(*ReduceToPalette(*gray, pcBlackWhite, dkNearest, 8));
  auto dithered = Indices8(*ReduceToPalette(*gray, pcBlackWhite, dkFloydSteinberg, 8));
  EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 0);
  const auto blacks = std::count(dithered.begin(), dithered.end(), 0);
  EXPECT_GT(blacks, 100);
  EXPECT_LT(blacks, 156);
}

TEST(ReduceToPalette, OptimizedUsesTwoToTheReductionBitsColours) {
  auto source = Make24(40, 40, PhotoColor);
  auto result = ReduceToPalette(*source, pcOptimized, dkNearest, 2);
  const auto indices = Indices8(*result);
  EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 4);
  const auto table = result->ColorTable();
  for (size_t i = 4; i < 256; ++i) EXPECT_EQ(table[i], gifengine::picture::TRGBQuad{}) << i;
  // Out-of-range bits are kept within 0..8 rather than shifting past 256.
  EXPECT_EQ(ReduceToPalette(*source, pcOptimized, dkNearest, 30)->PixelFormat(),
            gifengine::picture::pf8bit);
  const auto one = Indices8(*ReduceToPalette(*source, pcOptimized, dkNearest, -3));
  EXPECT_EQ(std::count(one.begin(), one.end(), 0), static_cast<long>(one.size()));
}

TEST(ReduceToPalette, NoneGivesA24BitCopyAndLeavesTheSourceAlone) {
  auto source = Make24(5, 4, PhotoColor);
  source->SetPixelFormat(gifengine::picture::pf32bit);
  auto result = ReduceToPalette(*source, pcNone, dkFloydSteinberg, 8);
  EXPECT_EQ(source->PixelFormat(), gifengine::picture::pf32bit);
  ASSERT_EQ(result->PixelFormat(), gifengine::picture::pf24bit);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(result->PixelColor(x, y), source->PixelColor(x, y));
}

TEST(ReduceToPalette, OtherChoicesConvertTheSourceTo24BitsInPlace) {
  auto source = testing::MakeIndexed(gifengine::picture::pf8bit, 6, 2, {{0, 0, 0}, {255, 128, 0}},
                                     [](int x, int) { return static_cast<uint8_t>(x % 2); });
  auto result = ReduceToPalette(*source, pcCube216, dkNearest, 8);
  EXPECT_EQ(source->PixelFormat(), gifengine::picture::pf24bit);
  EXPECT_EQ(Indices8(*result),
            (std::vector<uint8_t>{0, 192, 0, 192, 0, 192, 0, 192, 0, 192, 0, 192}));
}

// What cannot be reduced gives a bitmap without rows, not an error. The
// large-bitmap rule shows on such a result: it was switched to 1 bit per
// pixel before the reduction stopped.
TEST(ReduceToPalette, UnusableSettingsGiveAnEmptyBitmap) {
  struct Case {
    TPaletteChoice choice;
    TDiffusionKind kind;
  } cases[] = {{static_cast<TPaletteChoice>(10), dkNearest},
               {pcGivenPalette, dkNearest},  // no palette given
               {pcCube216, static_cast<TDiffusionKind>(7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    auto small = White24(1000, 500);
    auto result = ReduceToPalette(*small, c.choice, c.kind, 8);
    EXPECT_TRUE(result->IsEmpty());
    EXPECT_EQ(result->PixelFormat(), gifengine::picture::pfDevice);

    auto large = White24(1001, 500);
    result = ReduceToPalette(*large, c.choice, c.kind, 8);
    EXPECT_TRUE(result->IsEmpty());
    EXPECT_EQ(result->PixelFormat(), gifengine::picture::pf1bit);
  }
  // A large picture still ends as 8 bits per pixel.
  auto large = White24(1001, 500);
  EXPECT_EQ(ReduceToPalette(*large, pcCube216, dkNearest, 8)->PixelFormat(),
            gifengine::picture::pf8bit);
  // The shared stock palette survives its use.
  EXPECT_EQ(ReduceToPalette(*large, pcSystem20, dkNearest, 8)->PixelFormat(),
            gifengine::picture::pf8bit);
  EXPECT_EQ(gifengine::picture::DefaultPalette()->Entries.size(), 20u);
}

TEST(ReduceToPalette, AnEmptySourceFailsInTheWriter) {
  picture::TBitmap empty;
  try {
    ReduceToPalette(empty, pcCube216, dkNearest, 8);
    FAIL() << "no error";
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid image dimensions");
  }
}

}  // namespace
}  // namespace gifengine::color
