/*
 * Pins the index and colour that four lookups return for chosen inputs. Each query goes through
 * Look, which packs the returned index and the three output channels into an Answer, so one
 * comparison covers both and a failure prints them together. The fast lookup remembers its
 * decision for a whole cell of 8 x 8 x 8 values, so the order of queries on one object can change
 * the answers, and a test of another order needs a new object. The other three are checked against
 * fixed arithmetic, mostly at the values where rounding changes the result.
 */
#include "color/color_lookup.h"

#include <gtest/gtest.h>

#include <array>

#include "color/palettes.h"

namespace gifengine::color {
namespace {

struct Answer {
  int index;
  std::array<int, 3> color;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.index << " (" << a.color[0] << ", " << a.color[1] << ", " << a.color[2] << ")";
}

Answer Look(TColorLookup& lookup, int r, int g, int b) {
  // The outputs start at 1, a value no expected colour contains, so a lookup that leaves a channel
  // unwritten fails the comparison.
  uint8_t outR = 1, outG = 1, outB = 1;
  const int index = lookup.NearestIndex(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                        static_cast<uint8_t>(b), outR, outG, outB);
  return {index, {outR, outG, outB}};
}

gifengine::picture::TPaletteEntry Rgb(int r, int g, int b) {
  return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0};
}

TEST(FastColorLookup, NearestBySumOfAbsoluteDifferences) {
  TFastColorLookup lookup(MakeFourGrayPalette());
  EXPECT_EQ(lookup.ColorCount(), 4);
  // Distance 84 to (128, 128, 128) beats 300 to black.
  EXPECT_EQ(Look(lookup, 100, 100, 100), (Answer{1, {128, 128, 128}}));
  // 103 falls in the cell of 96..103 that the query for 100 has just decided. A search would
  // agree: 75 to 128 against 309 to black.
  EXPECT_EQ(Look(lookup, 103, 103, 103), (Answer{1, {128, 128, 128}}));
  EXPECT_EQ(Look(lookup, 255, 250, 240), (Answer{3, {255, 255, 255}}));
}

TEST(FastColorLookup, TheFirstColourOfACellDecidesForTheCell) {
  TFastColorLookup lookup(gifengine::picture::CreatePalette({Rgb(90, 90, 90), Rgb(110, 110, 110)}));
  // Cell 12 of each channel holds 96..103. 96 is nearer 90 (18 against 42) ...
  EXPECT_EQ(Look(lookup, 96, 96, 96).index, 0);
  // ... and so is 103 from then on, though 110 is nearer it (21 against 39).
  EXPECT_EQ(Look(lookup, 103, 103, 103), (Answer{0, {90, 90, 90}}));
  // Looked up first, 103 decides the other way.
  TFastColorLookup fresh(gifengine::picture::CreatePalette({Rgb(90, 90, 90), Rgb(110, 110, 110)}));
  EXPECT_EQ(Look(fresh, 103, 103, 103).index, 1);
  EXPECT_EQ(Look(fresh, 96, 96, 96).index, 1);
}

TEST(FastColorLookup, TiesAndDuplicatesGoToTheLowestIndex) {
  std::vector<gifengine::picture::TPaletteEntry> entries(8, Rgb(0, 0, 0));
  // Both entries fall in the same cell, so the lower index has to win when the cells of the
  // palette colours are filled.
  entries[3] = entries[7] = Rgb(200, 10, 10);
  TFastColorLookup lookup(gifengine::picture::CreatePalette(entries));
  EXPECT_EQ(Look(lookup, 200, 10, 10).index, 3);  // the prefilled cell
  // (110, 0, 0) lies 10 from both (100, 0, 0) and (120, 0, 0), in a cell of
  // its own: the search keeps the first.
  TFastColorLookup tie(
      gifengine::picture::CreatePalette({Rgb(0, 0, 0), Rgb(100, 0, 0), Rgb(120, 0, 0)}));
  EXPECT_EQ(Look(tie, 110, 0, 0), (Answer{1, {100, 0, 0}}));
}

TEST(FastColorLookup, PaletteWithoutEntriesIsUnusable) {
  EXPECT_EQ(TFastColorLookup(nullptr).ColorCount(), 0);
  EXPECT_EQ(TFastColorLookup(gifengine::picture::CreatePalette({})).ColorCount(), 0);
  // The count stops at 256, so every index still fits in one byte.
  std::vector<gifengine::picture::TPaletteEntry> many(300, Rgb(1, 2, 3));
  EXPECT_EQ(TFastColorLookup(gifengine::picture::CreatePalette(many)).ColorCount(), 256);
}

TEST(NetscapeColorLookup, AddsThreeBeforeDividingBy51) {
  TNetscapeColorLookup lookup;
  EXPECT_EQ(lookup.ColorCount(), 216);
  // With the 3 added, 47 gives 50 div 51 = 0, 48 gives 1 and 252 gives 5, so the index is 36 x 0 +
  // 6 x 1 + 5 = 11.
  EXPECT_EQ(Look(lookup, 47, 48, 252), (Answer{11, {0, 51, 255}}));
  // Each level's first and last channel value.
  const int bounds[][2] = {{0, 0},   {47, 0},  {48, 1},  {98, 1},  {99, 2},  {149, 2},
                           {150, 3}, {200, 3}, {201, 4}, {251, 4}, {252, 5}, {255, 5}};
  for (const auto& [value, level] : bounds) {
    EXPECT_EQ(Look(lookup, value, 0, 0), (Answer{36 * level, {51 * level, 0, 0}})) << value;
    // Blue has weight 1 in the index, so the index is the level itself.
    EXPECT_EQ(Look(lookup, 0, 0, value).index, level) << value;
  }
  EXPECT_EQ(Look(lookup, 255, 128, 0), (Answer{192, {255, 102, 0}}));
}

TEST(GrayScaleLookup, WeightedSumOver256) {
  TGrayScaleLookup lookup;
  EXPECT_EQ(lookup.ColorCount(), 256);
  EXPECT_EQ(Look(lookup, 255, 255, 255), (Answer{255, {255, 255, 255}}));
  // 77 x 255 = 19635, and div 256 gives 76; the fraction is dropped. Green gives 150 x 255 div 256
  // = 149 and blue 29 x 255 div 256 = 28.
  EXPECT_EQ(Look(lookup, 255, 0, 0), (Answer{76, {76, 76, 76}}));
  EXPECT_EQ(Look(lookup, 0, 255, 0).index, 149);
  EXPECT_EQ(Look(lookup, 0, 0, 255).index, 28);
}

TEST(MonochromeLookup, WhiteAbove32512) {
  TMonochromeLookup lookup;
  EXPECT_EQ(lookup.ColorCount(), 2);
  EXPECT_EQ(Look(lookup, 128, 128, 128), (Answer{1, {255, 255, 255}}));  // 32768
  // The comparison is strict: a sum of exactly 32512 stays black.
  EXPECT_EQ(Look(lookup, 127, 127, 127), (Answer{0, {0, 0, 0}}));        // 32512
}

}  // namespace
}  // namespace gifengine::color
