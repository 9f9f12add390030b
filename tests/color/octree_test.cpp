#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "color/dib_access.h"
#include "color/octree_quantizer.h"
#include "picture/bitmap.h"

namespace gifengine::color {
namespace {

using gifengine::picture::TRGBQuad;

struct Rgb {
  uint8_t Red, Green, Blue;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << int(c.Red) << ", " << int(c.Green) << ", " << int(c.Blue) << ")";
}

// Feeds the colours one by one and reads the table back as colours.
std::vector<Rgb> Quantize(const std::vector<Rgb>& pixels, int limit) {
  TColorQuantizer quantizer(limit, 8);
  for (const Rgb& c : pixels) quantizer.AddColor(c.Red, c.Green, c.Blue);
  std::array<TRGBQuad, 256> table{};
  quantizer.ReadColorTable(table);
  std::vector<Rgb> colors;
  for (int i = 0; i < quantizer.Leaves(); ++i) {
    EXPECT_EQ(table[i].Reserved, 0);
    colors.push_back({table[i].Red, table[i].Green, table[i].Blue});
  }
  return colors;
}

// The position of a colour in depth-first tree order: one bit of red, green
// and blue per level, most significant level first.
uint32_t TreeOrderKey(const Rgb& c) {
  uint32_t key = 0;
  for (int bit = 7; bit >= 0; --bit) {
    key = (key << 3) | (((c.Red >> bit) & 1) << 2) | (((c.Green >> bit) & 1) << 1) |
          ((c.Blue >> bit) & 1);
  }
  return key;
}

TEST(ColorQuantizer, OneColourGivesOneEntry) {
  EXPECT_EQ(Quantize({{12, 34, 56}, {12, 34, 56}, {12, 34, 56}}, 256),
            (std::vector<Rgb>{{12, 34, 56}}));
}

TEST(ColorQuantizer, FewerColoursThanTheLimitComeBackExactlyInTreeOrder) {
  // 256 distinct colours spread over all three channels, fed in a scrambled
  // order: with a limit of 256 nothing merges.
  std::vector<Rgb> pixels;
  for (int i = 0; i < 256; ++i) {
    const int j = (i * 73 + 11) & 0xFF;
    pixels.push_back({uint8_t(j), uint8_t(255 - j), uint8_t((j * 5) & 0xFF)});
  }
  std::vector<Rgb> expected = pixels;
  std::sort(expected.begin(), expected.end(),
            [](const Rgb& a, const Rgb& b) { return TreeOrderKey(a) < TreeOrderKey(b); });
  EXPECT_EQ(Quantize(pixels, 256), expected);

  // Two colours well under the limit: the blue-bit child (index 1) comes
  // before the red-bit child (index 4) at the first level.
  EXPECT_EQ(Quantize({{200, 0, 0}, {0, 0, 200}}, 256),
            (std::vector<Rgb>{{0, 0, 200}, {200, 0, 0}}));
}

TEST(ColorQuantizer, MergesTheNewestDeepestNodeFirst) {
  // The third colour makes a third leaf. The newest level-7 node (on the
  // white path, one child) merges first without lowering the count, then the
  // one above both dark colours: blue (0 + 1) div 2 = 0.
  EXPECT_EQ(Quantize({{0, 0, 0}, {0, 0, 1}, {255, 255, 255}}, 2),
            (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}));
  // A colour that differs at the first level survives: merging a level-0
  // node would have left one colour.
  EXPECT_EQ(Quantize({{0, 0, 0}, {0, 0, 1}, {128, 0, 0}}, 2),
            (std::vector<Rgb>{{0, 0, 0}, {128, 0, 0}}));
}

TEST(ColorQuantizer, PixelOrderDecidesWhichPairMerges) {
  const Rgb a{0, 0, 0}, b{0, 0, 1}, c{255, 255, 254}, d{255, 255, 255};
  // The pair whose level-7 node was made last is merged.
  EXPECT_EQ(Quantize({a, b, c, d}, 3), (std::vector<Rgb>{a, b, c}));
  EXPECT_EQ(Quantize({c, d, a, b}, 3), (std::vector<Rgb>{a, c, d}));
}

TEST(ColorQuantizer, MergedAveragesAreWeightedByPixelCount) {
  EXPECT_EQ(Quantize({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 4}}, 1),
            (std::vector<Rgb>{{0, 0, 1}}));
  // Later pixels that fall into a merged subtree are counted into its leaf.
  EXPECT_EQ(Quantize({{0, 0, 0}, {0, 0, 4}, {0, 0, 8}, {0, 0, 8}}, 1),
            (std::vector<Rgb>{{0, 0, 5}}));
}

TEST(ColorQuantizer, Limit236AgainstLimit256) {
  // Reds 0..255 in order: level-7 node k holds reds 2k and 2k + 1.
  std::vector<Rgb> pixels;
  for (int i = 0; i < 256; ++i) pixels.push_back({uint8_t(i), 0, 0});

  std::vector<Rgb> exact;
  for (int i = 0; i < 256; ++i) exact.push_back({uint8_t(i), 0, 0});
  EXPECT_EQ(Quantize(pixels, 256), exact);

  // From red 236 on, each new pair node first merges itself (one child, no
  // gain) and then the newest full pair below it: pairs 117 down to 108. The
  // new pair nodes stay merged and take both of their reds. So reds 0..215
  // stay exact and every later pair gives its even red (2k + 2k + 1) div 2.
  std::vector<Rgb> reduced;
  for (int i = 0; i < 216; ++i) reduced.push_back({uint8_t(i), 0, 0});
  for (int i = 216; i < 256; i += 2) reduced.push_back({uint8_t(i), 0, 0});
  ASSERT_EQ(reduced.size(), 236u);
  EXPECT_EQ(Quantize(pixels, 236), reduced);
}

TEST(ColorQuantizer, LeafDepthLimitsTheColourBits) {
  // With leaf depth 4 the four low bits of each channel fall into one leaf.
  TColorQuantizer quantizer(256, 4);
  quantizer.AddColor(0x10, 0x20, 0x30);
  quantizer.AddColor(0x1F, 0x2F, 0x3F);
  quantizer.AddColor(0x40, 0x00, 0x00);
  std::array<TRGBQuad, 256> table{};
  quantizer.ReadColorTable(table);
  ASSERT_EQ(quantizer.Leaves(), 2);
  EXPECT_EQ(table[0], (TRGBQuad{0x37, 0x27, 0x17, 0}));  // blue, green, red: averages
  EXPECT_EQ(table[1], (TRGBQuad{0x00, 0x00, 0x40, 0}));
}

TEST(ColorQuantizer, ChannelSumsDoNotOverflowOnLargePictures) {
  // 9 million white pixels sum to more than 2^31 per channel.
  TColorQuantizer quantizer(256, 8);
  for (int i = 0; i < 9'000'000; ++i) quantizer.AddColor(255, 255, 255);
  std::array<TRGBQuad, 256> table{};
  quantizer.ReadColorTable(table);
  ASSERT_EQ(quantizer.Leaves(), 1);
  EXPECT_EQ(table[0], (TRGBQuad{255, 255, 255, 0}));
}

TEST(ColorQuantizer, ReadsNoMoreEntriesThanTheTableHolds) {
  TColorQuantizer quantizer(256, 8);
  for (int i = 0; i < 4; ++i) quantizer.AddColor(uint8_t(i * 64), 0, 0);
  std::array<TRGBQuad, 3> table{};
  quantizer.ReadColorTable(table);
  EXPECT_EQ(table[2].Red, 128);
  TColorQuantizer unfed(256, 8);
  unfed.ReadColorTable(table);  // writes nothing
  EXPECT_EQ(table[2].Red, 128);
}

// A 24-bit bitmap whose rows are given top to bottom as colours.
std::unique_ptr<gifengine::picture::TBitmap> MakeBitmap24(
    const std::vector<std::vector<Rgb>>& rows) {
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  bitmap->SetPixelFormat(gifengine::picture::pf24bit);
  bitmap->SetSize(int(rows[0].size()), int(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    std::span<uint8_t> line = bitmap->ScanLine(int(y));
    for (size_t x = 0; x < rows[y].size(); ++x) {
      line[3 * x] = rows[y][x].Blue;
      line[3 * x + 1] = rows[y][x].Green;
      line[3 * x + 2] = rows[y][x].Red;
    }
  }
  return bitmap;
}

TEST(ColorQuantizer, AddImageReadsRowsTopDownAndPixelsLeftToRight) {
  const Rgb a{0, 0, 0}, b{0, 0, 1}, c{255, 255, 254}, d{255, 255, 255};
  // The same pixel order as in PixelOrderDecidesWhichPairMerges, laid out as
  // rows: a wrong row or column order would merge the other pair.
  auto first = MakeBitmap24({{c, d}, {a, b}});
  TDIBReader reader(*first, gifengine::picture::pf24bit);
  TColorQuantizer quantizer(3, 8);
  EXPECT_TRUE(quantizer.AddImage(reader));
  std::array<TRGBQuad, 256> table{};
  quantizer.ReadColorTable(table);
  ASSERT_EQ(quantizer.Leaves(), 3);
  EXPECT_EQ(table[0], (TRGBQuad{0, 0, 0, 0}));
  EXPECT_EQ(table[1], (TRGBQuad{254, 255, 255, 0}));
  EXPECT_EQ(table[2], (TRGBQuad{255, 255, 255, 0}));

  // Channel order: red is byte 2 of a pixel, blue byte 0.
  auto second = MakeBitmap24({{{10, 20, 30}}});
  TDIBReader reader2(*second, gifengine::picture::pf24bit);
  TColorQuantizer quantizer2(256, 8);
  quantizer2.AddImage(reader2);
  quantizer2.ReadColorTable(table);
  EXPECT_EQ(table[0], (TRGBQuad{30, 20, 10, 0}));
}

}  // namespace
}  // namespace gifengine::color
