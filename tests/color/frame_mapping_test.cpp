// Frames mapped to one shared palette: the palette is fitted to the pixels of
// all frames, a frame mapped with the frame before it gives the same indices
// as one mapped alone wherever the picture changed (nearest) and the very
// bytes of the frame before wherever it did not (every kind).
#include "color/frame_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "color/dib_access.h"
#include "color/import_test_util.h"
#include "color/palette_fitting.h"

namespace gifengine::color {
namespace {

constexpr int kWidth = 24, kHeight = 16;

// Blue, green, red per pixel: a gradient with a little noise, so that a
// diffusion has errors to move.
std::vector<uint8_t> Gradient(int shift) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int noise = (x * 37 + y * 11 + shift * 5) % 7;
      pixels.push_back(static_cast<uint8_t>(40 + 4 * y + noise));
      pixels.push_back(static_cast<uint8_t>(30 + 5 * x + noise));
      pixels.push_back(static_cast<uint8_t>(200 - 3 * (x + shift) + noise));
    }
  }
  return pixels;
}

picture::HPALETTE Fit(std::span<const std::span<const uint8_t>> frames, int count, int step = 1) {
  return FitPaletteToFrames(
      frames, kWidth, kHeight, step,
      picture::CreatePalette(std::vector<picture::TPaletteEntry>(static_cast<size_t>(count))), 0,
      count, 6);
}

std::set<std::tuple<int, int, int>> Colours(const picture::HPALETTE& palette) {
  std::set<std::tuple<int, int, int>> colours;
  for (const auto& e : palette->Entries) colours.insert({e.Red, e.Green, e.Blue});
  return colours;
}

TEST(SharedPalette, FitsTheColoursOfEveryFrame) {
  // Two flat frames, one red and one blue: two entries hold both exactly.
  const std::vector<uint8_t> red = [] {
    std::vector<uint8_t> p;
    for (int i = 0; i < kWidth * kHeight; ++i) p.insert(p.end(), {0, 0, 255});
    return p;
  }();
  const std::vector<uint8_t> blue = [] {
    std::vector<uint8_t> p;
    for (int i = 0; i < kWidth * kHeight; ++i) p.insert(p.end(), {255, 0, 0});
    return p;
  }();
  const std::vector<std::span<const uint8_t>> both{red, blue};
  const std::set<std::tuple<int, int, int>> wanted{{255, 0, 0}, {0, 0, 255}};
  EXPECT_EQ(Colours(Fit(both, 2)), wanted);
  // Sampled on every third row, with the rows moving on from frame to frame:
  // still both.
  EXPECT_EQ(Colours(Fit(both, 2, 3)), wanted);
  // A frame too short for the size is left out.
  const std::vector<uint8_t> cut(blue.begin(), blue.end() - 3);
  const std::vector<std::span<const uint8_t>> oneCut{red, cut};
  EXPECT_EQ(Colours(Fit(oneCut, 1)), (std::set<std::tuple<int, int, int>>{{255, 0, 0}}));
}

TEST(SharedPalette, OneFrameFitsAsThePictureDoes) {
  const std::vector<uint8_t> pixels = Gradient(0);
  auto bitmap = testing::Make24(kWidth, kHeight, [&](int x, int y) {
    const uint8_t* p = pixels.data() + 3 * static_cast<size_t>(y * kWidth + x);
    return testing::Rgb{p[2], p[1], p[0]};
  });
  TDIBReader reader(*bitmap, picture::pf24bit);
  const picture::HPALETTE alone =
      FitPalette(reader, picture::CreatePalette(std::vector<picture::TPaletteEntry>(16)), 0, 16, 6);
  const std::vector<std::span<const uint8_t>> one{pixels};
  const picture::HPALETTE shared = Fit(one, 16);
  ASSERT_EQ(shared->Entries.size(), alone->Entries.size());
  for (size_t i = 0; i < alone->Entries.size(); ++i) {
    EXPECT_EQ(shared->Entries[i].Red, alone->Entries[i].Red) << i;
    EXPECT_EQ(shared->Entries[i].Green, alone->Entries[i].Green) << i;
    EXPECT_EQ(shared->Entries[i].Blue, alone->Entries[i].Blue) << i;
  }
}

TEST(SharedPalette, CellsKeepTheBitsAskedForPerChannel) {
  // Red 100, 101 and 102 in two frames: 6-bit cells hold them in one cell
  // (one colour), 8 bits of red tell all three apart.
  std::vector<uint8_t> first, second;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    first.insert(first.end(), {40, 40, static_cast<uint8_t>(100 + i % 2)});
    second.insert(second.end(), {40, 40, 102});
  }
  const std::vector<std::span<const uint8_t>> both{first, second};
  auto fit = [&](std::array<int, 3> bits) {
    return Colours(FitPaletteToFrames(
        both, kWidth, kHeight, 1, picture::CreatePalette(std::vector<picture::TPaletteEntry>(3)), 0,
        3, 6, bits));
  };
  EXPECT_EQ(fit({8, 5, 5}),
            (std::set<std::tuple<int, int, int>>{{100, 40, 40}, {101, 40, 40}, {102, 40, 40}}));
  EXPECT_EQ(fit({6, 6, 6}).count({101, 40, 40}), 1u);  // the three colours' mean
  EXPECT_EQ(fit({6, 6, 6}).count({100, 40, 40}), 0u);
  // Bits that do not add up to 18 fall back to 6 per channel.
  EXPECT_EQ(fit({8, 8, 8}), fit({6, 6, 6}));
}

TEST(LumaWeighted, ColoursComeBackWithinRounding) {
  // Greys keep the colour differences at 128 and come back exactly; any
  // colour comes back within the rounding of the scaled differences.
  std::vector<picture::TPaletteEntry> entries;
  std::vector<uint8_t> pixels;
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 85) {
        pixels.insert(pixels.end(),
                      {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
      }
  const std::vector<uint8_t> original = pixels;
  ToLumaWeighted(pixels);
  for (size_t p = 0; p < pixels.size(); p += 3)
    entries.push_back({pixels[p + 2], pixels[p + 1], pixels[p], 0});
  const picture::HPALETTE back = FromLumaWeighted(picture::CreatePalette(entries));
  for (size_t i = 0; i < back->Entries.size(); ++i) {
    const auto& e = back->Entries[i];
    const uint8_t* o = original.data() + 3 * i;
    EXPECT_NEAR(e.Red, o[2], 3) << i;
    EXPECT_NEAR(e.Green, o[1], 3) << i;
    EXPECT_NEAR(e.Blue, o[0], 3) << i;
    if (o[0] == o[1] && o[1] == o[2]) {
      EXPECT_EQ(pixels[3 * i], 128) << i;
      EXPECT_EQ(pixels[3 * i + 1], 128) << i;
      EXPECT_EQ(pixels[3 * i + 2], o[0]) << i;
    }
  }
}

TEST(RecentNearest, GivesTheLookupsAnswersWhateverShareASlot) {
  std::vector<picture::TPaletteEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back({static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 91 % 256),
                       static_cast<uint8_t>(i * 53 % 256), 0});
  const picture::HPALETTE palette = picture::CreatePalette(entries);
  TNearestColorLookup lookup(palette), plain(palette);
  TRecentNearest recent(lookup);
  // Far more colours than slots, each asked twice, the second time after
  // others have taken its slot or not.
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 0; r < 256; r += 5)
      for (int g = 0; g < 256; g += 7)
        for (int b = 0; b < 256; b += 3) {
          const auto red = static_cast<uint8_t>(r), green = static_cast<uint8_t>(g),
                     blue = static_cast<uint8_t>(b);
          ASSERT_EQ(recent.Nearest(red, green, blue), plain.Nearest(red, green, blue))
              << r << "," << g << "," << b;
        }
}

class FrameMapping : public ::testing::TestWithParam<TDiffusionKind> {};

TEST_P(FrameMapping, StillPixelsKeepTheIndicesOfTheFrameBefore) {
  const std::vector<uint8_t> first = Gradient(0);
  // The second frame changes a block in the middle and nothing else.
  std::vector<uint8_t> second = first;
  const std::vector<uint8_t> moved = Gradient(3);
  for (int y = 5; y < 11; ++y)
    for (int x = 6; x < 15; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t at = 3 * static_cast<size_t>(y * kWidth + x) + static_cast<size_t>(c);
        second[at] = moved[at];
      }
  const std::vector<std::span<const uint8_t>> frames{first, second};
  const picture::HPALETTE palette = Fit(frames, 12);
  TFrameMapper mapper(palette, GetParam());
  const size_t pixels = static_cast<size_t>(kWidth * kHeight);
  std::vector<uint8_t> shownFirst(pixels), fast(pixels), plain(pixels);
  mapper.Map({first, shownFirst, {}, {}}, kWidth, kHeight);
  mapper.Map({second, fast, first, shownFirst}, kWidth, kHeight);
  mapper.Map({second, plain, {}, {}}, kWidth, kHeight);
  for (size_t p = 0; p < pixels; ++p) {
    ASSERT_LT(fast[p], 12) << p;
    const bool still = std::equal(first.begin() + static_cast<std::ptrdiff_t>(3 * p),
                                  first.begin() + static_cast<std::ptrdiff_t>(3 * p + 3),
                                  second.begin() + static_cast<std::ptrdiff_t>(3 * p));
    if (still) {
      EXPECT_EQ(fast[p], shownFirst[p]) << p;
    } else if (GetParam() == dkNearest) {
      // Nearest: the fast path skips lookups, not answers.
      EXPECT_EQ(fast[p], plain[p]) << p;
    }
  }
  if (GetParam() == dkNearest) {
    EXPECT_EQ(fast, plain);
  } else {
    // A diffusion over the first frame's still areas would move them: the
    // frame mapped alone differs from the first frame somewhere outside the
    // block, the fast one nowhere.
    size_t movedAlone = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const int x = static_cast<int>(p) % kWidth, y = static_cast<int>(p) / kWidth;
      const bool inBlock = x >= 6 && x < 15 && y >= 5 && y < 11;
      if (!inBlock && plain[p] != shownFirst[p]) ++movedAlone;
    }
    EXPECT_GT(movedAlone, 0u);
  }
}

// A palette of the luma-weighted space for the gradient: every luma level
// of its range at one colour difference, and a few colour differences.
picture::HPALETTE WeightedGradientPalette() {
  std::vector<picture::TPaletteEntry> entries;
  for (int y = 40; y < 200; ++y)
    entries.push_back({static_cast<uint8_t>(y), static_cast<uint8_t>(110 + (y % 3) * 10),
                       static_cast<uint8_t>(150 - (y % 5) * 6), 0});
  return picture::CreatePalette(entries);
}

TEST(FrameMappingFromRGB, GivesTheIndicesOfTheConvertedFrame) {
  // The RGB frames mapped through the per-colour conversion and the frames
  // converted first and mapped: the same indices, still pixels included.
  const picture::HPALETTE palette = WeightedGradientPalette();
  const std::vector<uint8_t> first = Gradient(0), second = Gradient(2);
  std::vector<uint8_t> firstWeighted = first, secondWeighted = second;
  ToLumaWeighted(firstWeighted);
  ToLumaWeighted(secondWeighted);
  const size_t pixels = static_cast<size_t>(kWidth * kHeight);
  std::vector<uint8_t> plainFirst(pixels), plainSecond(pixels), fastFirst(pixels),
      fastSecond(pixels);
  TFrameMapper plain(palette, dkNearest);
  plain.Map({firstWeighted, plainFirst, {}, {}}, kWidth, kHeight);
  plain.Map({secondWeighted, plainSecond, firstWeighted, plainFirst}, kWidth, kHeight);
  TFrameMapper fast(palette, TFrameMapper::TFromRGB{});
  fast.Map({first, fastFirst, {}, {}}, kWidth, kHeight);
  fast.Map({second, fastSecond, first, fastFirst}, kWidth, kHeight);
  EXPECT_EQ(fastFirst, plainFirst);
  EXPECT_EQ(fastSecond, plainSecond);
}

TEST(FrameMappingFromRGB, KeepsEachColoursOwnAnswerWhateverShareASlot) {
  // Nearly a million colours, far more than the mapper keeps answers for, so
  // that many share a slot: mapped in one order and then in the reverse,
  // each pixel gets the index of the converted colour mapped alone. The
  // palette is fitted to the colours themselves, so that neighbouring
  // colours have different answers.
  constexpr int kSide = 1000;
  std::vector<uint8_t> colours;
  colours.reserve(3 * kSide * kSide);
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256 && colours.size() < 3u * kSide * kSide; b += 2)
        colours.insert(colours.end(),
                       {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
  colours.resize(3u * kSide * kSide, 0);
  std::vector<uint8_t> reversed(colours.size());
  for (size_t p = 0; p < colours.size(); p += 3)
    std::copy_n(colours.begin() + static_cast<std::ptrdiff_t>(p), 3,
                reversed.end() - static_cast<std::ptrdiff_t>(p + 3));
  std::vector<uint8_t> weighted = colours, reversedWeighted = reversed;
  ToLumaWeighted(weighted);
  ToLumaWeighted(reversedWeighted);
  const std::vector<std::span<const uint8_t>> sample{weighted};
  const picture::HPALETTE palette = FitPaletteToFrames(
      sample, kSide, kSide, 7, picture::CreatePalette(std::vector<picture::TPaletteEntry>(255)), 0,
      255, 6);
  const size_t pixels = static_cast<size_t>(kSide) * kSide;
  std::vector<uint8_t> plainForward(pixels), plainBackward(pixels), forward(pixels),
      backward(pixels);
  TFrameMapper plain(palette, dkNearest);
  plain.Map({weighted, plainForward, {}, {}}, kSide, kSide);
  plain.Map({reversedWeighted, plainBackward, {}, {}}, kSide, kSide);
  TFrameMapper fast(palette, TFrameMapper::TFromRGB{});
  fast.Map({colours, forward, {}, {}}, kSide, kSide);
  fast.Map({reversed, backward, {}, {}}, kSide, kSide);
  EXPECT_EQ(std::set<uint8_t>(plainForward.begin(), plainForward.end()).size(), 255u);
  for (size_t p = 0; p < pixels; ++p) {
    ASSERT_EQ(forward[p], plainForward[p]) << p;
    ASSERT_EQ(backward[p], plainBackward[p]) << p;
  }
}

TEST(FrameMappingFromRGB, AlternatesLieOneLumaStepPastTheNearestWithinTheDistance) {
  // Greys (colour differences 128) against entries every third luma level.
  // The alternate is the entry nearest the pixel's luma moved one step away
  // from its nearest entry: for a pixel one level off its entry, the next
  // entry past it (2 levels away, squared distance 4); for one on an entry,
  // that entry again.
  std::vector<picture::TPaletteEntry> entries;
  for (int y = 87; y <= 123; y += 3) entries.push_back({static_cast<uint8_t>(y), 128, 128, 0});
  const picture::HPALETTE palette = picture::CreatePalette(entries);
  auto greys = [](int shift) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const auto v = static_cast<uint8_t>(90 + (x * 7 + y * 3 + shift) % 30);
        pixels.insert(pixels.end(), {v, v, v});
      }
    return pixels;
  };
  const std::vector<uint8_t> first = greys(0);
  std::vector<uint8_t> second = greys(1);
  std::copy_n(first.begin(), 3 * kWidth, second.begin());  // the top row stays
  const size_t pixels = static_cast<size_t>(kWidth * kHeight);
  for (const int distance : {0, 3, 4, 9}) {
    SCOPED_TRACE(distance);
    TFrameMapper mapper(palette, TFrameMapper::TFromRGB{distance});
    std::vector<uint8_t> shown(pixels), indices(pixels), alternates(pixels);
    mapper.MapWithAlternates({first, shown, {}, {}}, alternates, kWidth, kHeight);
    mapper.MapWithAlternates({second, indices, first, shown}, alternates, kWidth, kHeight);
    for (size_t p = 0; p < pixels; ++p) {
      if (p < static_cast<size_t>(kWidth)) {
        // Still: the alternate is the index shown.
        ASSERT_EQ(alternates[p], shown[p]) << p;
        continue;
      }
      const int luma = second[3 * p];
      const int nearest = entries[indices[p]].Red;
      ASSERT_LE(std::abs(nearest - luma), 1) << p;
      const int moved = luma + (nearest <= luma ? 1 : -1);
      const int past = std::clamp(87 + (moved - 87 + 1) / 3 * 3, 87, 123);  // nearest to `moved`
      const bool within = (past - luma) * (past - luma) <= distance;
      EXPECT_EQ(entries[alternates[p]].Red, within ? past : nearest) << p << " luma " << luma;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FrameMapping,
                         ::testing::Values(dkNearest, dkFloydSteinberg, dkStucki, dkSierra));

}  // namespace
}  // namespace gifengine::color
