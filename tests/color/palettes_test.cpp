/*
 * Checks the fixed palettes against values computed in the test, and the optimised palettes
 * against a picture of two pixels small enough to work out by hand. TwoColours writes that
 * picture, and both optimised tests read it back, one with the system colours kept in the palette
 * and one without. Palettes are compared in two ways: by pointer to tell shared from separate
 * ones, and by entries to tell equal ones.
 */
#include "color/palettes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "color/dib_access.h"
#include "picture/system_palettes.h"

namespace gifengine::color {
namespace {

gifengine::picture::TPaletteEntry Rgb(int r, int g, int b) {
  return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0};
}

TEST(Palettes, FixedPalettes) {
  const auto cube = MakeCubePalette();
  ASSERT_EQ(cube->Entries.size(), 216u);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k)
        ASSERT_EQ(cube->Entries[static_cast<size_t>(36 * i + 6 * j + k)],
                  Rgb(51 * i, 51 * j, 51 * k));
  const auto gray = MakeGrayPalette();
  ASSERT_EQ(gray->Entries.size(), 256u);
  EXPECT_EQ(gray->Entries[77], Rgb(77, 77, 77));
  EXPECT_EQ(MakeBlackWhitePalette()->Entries,
            (std::vector<gifengine::picture::TPaletteEntry>{Rgb(0, 0, 0), Rgb(255, 255, 255)}));
  EXPECT_EQ(MakeFourGrayPalette()->Entries,
            (std::vector<gifengine::picture::TPaletteEntry>{
                Rgb(0, 0, 0), Rgb(128, 128, 128), Rgb(192, 192, 192), Rgb(255, 255, 255)}));
  // Every call makes a palette of its own, except the shared stock palette.
  EXPECT_NE(MakeCubePalette(), MakeCubePalette());
  EXPECT_EQ(MakeSystemPalette20(), gifengine::picture::DefaultPalette());
  EXPECT_EQ(MakeHalftonePalette()->Entries.size(), 256u);
  const auto copy = CopyPalette(cube);
  EXPECT_NE(copy, cube);
  EXPECT_EQ(copy->Entries, cube->Entries);
  EXPECT_EQ(CopyPalette(nullptr), nullptr);
}

// A 24-bit picture of two colours.
std::unique_ptr<gifengine::picture::TBitmap> TwoColours() {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  TDIBWriter writer(*bitmap, gifengine::picture::pf24bit, 2, 1, nullptr);
  uint8_t* row = writer.RowAddress(0);
  // Pixels are stored blue first, so 10, 20, 30 is red 30, green 20, blue 10.
  const uint8_t bytes[] = {10, 20, 30, 200, 100, 50};  // (30, 20, 10), (50, 100, 200)
  std::copy(std::begin(bytes), std::end(bytes), row);
  writer.Commit();
  return bitmap;
}

TEST(Palettes, OptimizedPaletteWithSystemColoursHas256Entries) {
  auto bitmap = TwoColours();
  const auto palette = MakeOptimizedPaletteFromBitmap(*bitmap, 2, 8, true);
  ASSERT_EQ(palette->Entries.size(), 256u);
  const auto system = gifengine::picture::DefaultPaletteEntries();
  // The 20 system colours are split: the first ten open the palette and the last ten fill 246 to
  // 255, which leaves 10 to 245 for fitted colours.
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(palette->Entries[i], system[i]);
    EXPECT_EQ(palette->Entries[246 + i], system[10 + i]);
  }
  // Depth-first order of the colour tree: the darker colour first.
  EXPECT_EQ(palette->Entries[10], Rgb(30, 20, 10));
  EXPECT_EQ(palette->Entries[11], Rgb(50, 100, 200));
  EXPECT_EQ(palette->Entries[12], Rgb(0, 0, 0));  // unfilled
}

TEST(Palettes, OptimizedPaletteWithoutSystemColoursHasTheRequestedCount) {
  auto bitmap = TwoColours();
  TDIBReader reader(*bitmap, gifengine::picture::pf24bit);
  const auto four = MakeOptimizedPalette(reader, 4, 8, false);
  ASSERT_EQ(four->Entries.size(), 4u);
  EXPECT_EQ(four->Entries[1], Rgb(50, 100, 200));
  EXPECT_EQ(four->Entries[3], Rgb(0, 0, 0));
  const auto one = MakeOptimizedPalette(reader, 1, 8, false);
  ASSERT_EQ(one->Entries.size(), 1u);
  // Red (30 + 50) / 2 = 40, green (20 + 100) / 2 = 60, blue (10 + 200) / 2 = 105.
  EXPECT_EQ(one->Entries[0], Rgb(40, 60, 105));  // the two merged: averages, truncated
}

}  // namespace
}  // namespace gifengine::color
