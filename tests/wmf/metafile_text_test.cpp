// Metafile text and the records added for real files: ink boxes of text in
// a face of known metrics, advances (spacing arrays, character extra,
// justification, current position, glyph indices), text rectangles,
// right-to-left reading and layout, colour hatches and 8-bit
// device-dependent bitmaps.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wmf/wmf_builder.h"

namespace gifengine::wmf {
namespace {

constexpr int kWidth = 480, kHeight = 320;

// Liberation Sans in design units (2048 to the em): the face fontconfig
// gives for Arial when fonts-liberation2 is installed, with Arial's metrics.
constexpr double kUnitsPerEm = 2048, kAscent = 1854, kDescent = 434;
constexpr double kAdvanceH = 1479, kLeftH = 168, kRightH = 1312, kCapH = 1409;
constexpr double kAverageWidth = 904;  // weighted over the lower-case letters

std::string FamilyFor(const char* name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* value = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
    family = reinterpret_cast<const char*>(value);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

bool HasLiberationSans() {
  static const bool has = FamilyFor("Arial") == "Liberation Sans";
  return has;
}

struct TBox {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;  // right and bottom exclusive
};

// The box of every pixel that is not the background; empty when none.
TBox InkBox(const picture::TBitmap& bitmap, picture::TColor background = picture::clWhite) {
  int left = bitmap.Width(), top = bitmap.Height(), right = 0, bottom = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      if (bitmap.PixelColor(x, y) != background) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
  return {double(left), double(top), double(right), double(bottom)};
}

// Columns where runs of inked columns start, left to right.
std::vector<int> InkRunStarts(const picture::TBitmap& bitmap) {
  std::vector<int> starts;
  bool previous = false;
  for (int x = 0; x < bitmap.Width(); ++x) {
    bool inked = false;
    for (int y = 0; y < bitmap.Height() && !inked; ++y)
      inked = bitmap.PixelColor(x, y) != picture::clWhite;
    if (inked && !previous) starts.push_back(x);
    previous = inked;
  }
  return starts;
}

// The start of a picture drawn in pixels, black text, transparent mode.
TWmfBuilder TextPicture() {
  return TWmfBuilder().WindowExt(kWidth, kHeight).BkMode(1);
}

TEST(MetafileText, InkBoxFollowsTheFaceMetrics) {
  if (!HasLiberationSans()) GTEST_SKIP() << "Arial is not Liberation Sans here";
  // "HHHH": its ink runs from the first H's left side bearing to the last
  // H's right edge, and from the cap height down to the baseline.
  struct Case {
    const char* Name;
    int Height, Width, Escapement, Align, X, Y;
    bool Mirrored;
    // The expected ink box from the em and the width scale.
    std::function<TBox(double em, double widthScale)> Expected;
  };
  // Upright text whose pen starts at x on the given baseline.
  auto upright = [](double x, double baseline, double em, double ws) {
    const double u = em / kUnitsPerEm;
    return TBox{x + kLeftH * u * ws, baseline - kCapH * u, x + (3 * kAdvanceH + kRightH) * u * ws,
                baseline};
  };
  auto ascent = [](double em) { return std::round(kAscent * em / kUnitsPerEm); };
  auto topLeft = [&](double em, double ws) { return upright(20, 20 + ascent(em), em, ws); };
  const Case cases[] = {
      {"character height, top left", -100, 0, 0, 0, 20, 20, false, topLeft},
      {"cell height, internal leading included", 100, 0, 0, 0, 20, 20, false, topLeft},
      {"width twice the average", -50, 2 * 904 * 50 / 2048, 0, 0, 20, 20, false, topLeft},
      {"baseline, right", -100, 0, 0, 24 | 2, 400, 150, false,
       [&](double em, double ws) {
         return upright(400 - 4 * kAdvanceH * em / kUnitsPerEm, 150, em, ws);
       }},
      {"bottom, centre", -100, 0, 0, 8 | 6, 240, 300, false,
       [&](double em, double ws) {
         return upright(240 - 2 * kAdvanceH * em / kUnitsPerEm,
                        300 - std::round(kDescent * em / kUnitsPerEm), em, ws);
       }},
      {"mirrored layout reads left as right", -100, 0, 0, 0, 20, 20, true,
       [&](double em, double ws) {
         return upright(kWidth - 20 - 4 * kAdvanceH * em / kUnitsPerEm, 20 + ascent(em), em, ws);
       }},
      {"escapement of 90 degrees runs upwards", -100, 0, 900, 24, 200, 300, false,
       [](double em, double) {
         const double u = em / kUnitsPerEm;
         return TBox{200 - kCapH * u, 300 - (3 * kAdvanceH + kRightH) * u, 200, 300 - kLeftH * u};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWmfBuilder wmf = TextPicture();
    if (c.Mirrored) wmf.Add(0x0149, {1, 0});
    const auto bitmap = Render(wmf.Font(c.Height, "Arial", c.Width, c.Escapement)
                                   .Select(0)
                                   .TextAlign(c.Align)
                                   .TextOut(c.X, c.Y, "HHHH")
                                   .Plain(),
                               kWidth, kHeight);
    const double em =
        c.Height < 0 ? -c.Height : std::round(c.Height * kUnitsPerEm / (kAscent + kDescent));
    const double ws = c.Width != 0 ? c.Width / (kAverageWidth * em / kUnitsPerEm) : 1;
    const TBox want = c.Expected(em, ws), got = InkBox(*bitmap);
    EXPECT_NEAR(got.Left, want.Left, 2);
    EXPECT_NEAR(got.Top, want.Top, 2);
    EXPECT_NEAR(got.Right, want.Right, 2);
    EXPECT_NEAR(got.Bottom, want.Bottom, 2);
  }
}

TEST(MetafileText, AdvancesBetweenCharacters) {
  if (!HasLiberationSans()) GTEST_SKIP() << "Arial is not Liberation Sans here";
  // Where the second H starts after the first one, in pixels (em 100:
  // H advances 72, the space 28).
  struct Case {
    const char* Name;
    TWmfBuilder Wmf;
    int Gap;
  };
  auto start = [] { return TextPicture().Font(-100, "Arial").Select(0); };
  std::vector<Case> cases;
  cases.push_back({"the face's own advance", start().TextOut(10, 10, "HH"), 72});
  cases.push_back({"character extra", start().Add(0x0108, {20}).TextOut(10, 10, "HH"), 72 + 20});
  cases.push_back({"a spacing array decides, character extra or not",
                   start().Add(0x0108, {20}).ExtTextOut(10, 10, 0, {}, "HH", {150, 0}), 150});
  cases.push_back({"justification widens the breaks",
                   start().Add(0x020A, {1, 30}).TextOut(10, 10, "H H"), 72 + 28 + 30});
  cases.push_back(
      {"the current position moves past the text",
       start().TextAlign(1).MoveTo(10, 10).TextOut(300, 300, "H").TextOut(300, 300, "H"), 72});
  cases.push_back({"spacing in logical units",
                   TWmfBuilder()
                       .WindowExt(2 * kWidth, 2 * kHeight)
                       .BkMode(1)
                       .Font(-200, "Arial")
                       .Select(0)
                       .ExtTextOut(20, 20, 0, {}, "HH", {300, 0}),
                   150});
  cases.push_back({"glyph indices of the standard order",
                   start().ExtTextOut(10, 10, 0x0010, {}, std::string("\x2B\0\x2B\0", 4)), 72});
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<int> starts = InkRunStarts(*Render(c.Wmf.Plain(), kWidth, kHeight));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(starts[1] - starts[0], c.Gap, 1);
  }
}

TEST(MetafileText, GlyphIndicesDrawTheCharactersTheyStandFor) {
  // 'H' is glyph 43 and 'i' glyph 76 in the standard order; a record may
  // count the indices or their bytes.
  const auto text = Render(TextPicture().Font(-60, "Arial").Select(0).TextOut(10, 10, "Hi").Plain(),
                           kWidth, kHeight);
  const std::string indices("\x2B\0\x4C\0", 4);
  const auto bytesCounted = Render(
      TextPicture().Font(-60, "Arial").Select(0).ExtTextOut(10, 10, 0x0010, {}, indices).Plain(),
      kWidth, kHeight);
  const auto glyphsCounted = Render(TextPicture()
                                        .Font(-60, "Arial")
                                        .Select(0)
                                        .Add(0x0A32, {10, 10, 2, 0x0010, 0x2B, 0x4C})
                                        .Plain(),
                                    kWidth, kHeight);
  EXPECT_EQ(Picture(*bytesCounted), Picture(*text));
  EXPECT_EQ(Picture(*glyphsCounted), Picture(*text));
}

TEST(MetafileText, RightToLeftReadingPutsTheFirstCharacterLast) {
  // "H." drawn right to left: the full stop's ink lies left of the H's.
  for (const bool byAlignment : {false, true}) {
    TWmfBuilder wmf = TextPicture().Font(-60, "Arial").Select(0);
    if (byAlignment) wmf.TextAlign(0x0100);
    wmf.ExtTextOut(10, 10, byAlignment ? 0 : 0x0080, {}, "H.");
    const auto bitmap = Render(wmf.Plain(), kWidth, kHeight);
    const std::vector<int> starts = InkRunStarts(*bitmap);
    ASSERT_EQ(starts.size(), 2u);
    // The narrower run (the full stop) comes first.
    int firstWidth = 0;
    for (int x = starts[0]; x < starts[1]; ++x) {
      bool inked = false;
      for (int y = 0; y < kHeight && !inked; ++y)
        inked = bitmap->PixelColor(x, y) != picture::clWhite;
      firstWidth += inked;
    }
    EXPECT_LT(firstWidth, 15) << (byAlignment ? "alignment flag" : "record flag");
    EXPECT_GE(starts[0], 10);
  }
}

TEST(MetafileText, ExtendedTextRectangles) {
  // Text at (10, 10) in a rectangle (10, 10)-(60, 40) that cuts it: the
  // opaque flag fills the rectangle with the background colour even in
  // transparent mode, the clip flag keeps the characters inside it.
  struct Case {
    const char* Name;
    int Options;
    bool Filled, Clipped;
  };
  const Case cases[] = {{"opaque", 2, true, false},
                        {"clipped", 4, false, true},
                        {"opaque and clipped", 6, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto bitmap = Render(TextPicture()
                                   .BkColor(kGreen)
                                   .Font(-60, "Arial")
                                   .Select(0)
                                   .ExtTextOut(10, 10, c.Options, {10, 10, 60, 40}, "HHHH")
                                   .Plain(),
                               kWidth, kHeight);
    int inkOutside = 0, greenOutside = 0, greenInside = 0, inkInside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const picture::TColor p = bitmap->PixelColor(x, y);
        const bool inside = x >= 10 && x < 60 && y >= 10 && y < 40;
        if (inside) {
          greenInside += p == kGreen;
          inkInside += p == picture::clBlack;
        } else {
          inkOutside += p == picture::clBlack;
          greenOutside += p == kGreen;
        }
      }
    EXPECT_EQ(greenOutside, 0);
    EXPECT_GT(inkInside, 0);
    EXPECT_EQ(greenInside + inkInside == 50 * 30, c.Filled);
    EXPECT_EQ(inkOutside == 0, c.Clipped);
  }
}

// --- Records ------------------------------------------------------------------

TEST(MetafileRecords, LayoutRightToLeftMirrorsTheXAxis) {
  // The same box before and after SetLayout: x then runs from the right.
  // (Without an outline a box fills up to one pixel short of its corner.)
  const auto bitmap = Render(TWmfBuilder()
                                 .WindowExt(10, 2)
                                 .SolidFill(kRed)
                                 .Rectangle(0, 0, 4, 2)
                                 .Add(0x0149, {1, 0})
                                 .Rectangle(0, 1, 4, 3)
                                 .Plain(),
                             10, 2);
  EXPECT_EQ(Picture(*bitmap), Rows({"rrr.......", ".......rrr"}));
}

TEST(MetafileRecords, ColourHatchStyles) {
  // Styles 6 and 7 are the brush colour, 8 and 9 the text colour, 10 and
  // 11 the background colour; others past the patterns draw solid.
  struct Case {
    int Hatch;
    const char* Row;
  };
  const Case cases[] = {{6, "rr"},  {7, "rr"},  {8, "bb"}, {9, "bb"},
                        {10, "gg"}, {11, "gg"}, {30, "rr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hatch);
    const auto bitmap = Render(TWmfBuilder()
                                   .WindowExt(2, 1)
                                   .TextColor(kBlue)
                                   .BkColor(kGreen)
                                   .Pen(5, 0, 0)
                                   .Select(0)
                                   .Brush(2, kRed, c.Hatch)
                                   .Select(1)
                                   .Rectangle(0, 0, 3, 2)
                                   .Plain(),
                               2, 1);
    EXPECT_EQ(Picture(*bitmap), Rows({c.Row}));
  }
}

// An 8-bit device-dependent bitmap, one row: type, width, height, bytes per
// row, planes and bits, then the pixels (padded to a word).
std::vector<int> Bitmap8(std::initializer_list<int> pixels) {
  const int n = int(pixels.size());
  std::vector<int> words{0, n, 1, (n + 1) / 2 * 2, 1 | 8 << 8};
  std::vector<int> bytes(pixels);
  if (n % 2) bytes.push_back(0);
  for (size_t i = 0; i < bytes.size(); i += 2) words.push_back(bytes[i] | bytes[i + 1] << 8);
  return words;
}

TEST(MetafileRecords, EightBitDeviceBitmapsIndexTheSystemPalette) {
  // Entries 0 and 255 are black and white; in between the selected
  // palette from entry 10 on, or without one the halftone colours (190 is
  // pure red).
  auto blit = [](std::initializer_list<int> pixels, bool palette) {
    TWmfBuilder wmf = TWmfBuilder().WindowExt(4, 1);
    if (palette)  // green and blue
      wmf.Add(0x00F7, {0x0300, 2, 0xFF00, 0, 0, 0xFF}).Add(0x0234, {0});
    std::vector<int> words{0x0020, 0x00CC, 0, 0, 1, 4, 0, 0};  // SRCCOPY, source and destination
    const std::vector<int> bitmap = Bitmap8(pixels);
    words.insert(words.end(), bitmap.begin(), bitmap.end());
    return Picture(*Render(wmf.Add(0x0922, words).Plain(), 4, 1, kBlue), kBlue);
  };
  EXPECT_EQ(blit({0, 255, 190, 10}, false), Rows({"kwrk"}));
  EXPECT_EQ(blit({0, 255, 10, 11}, true), Rows({"kwg."}));
}

TEST(MetafileRecords, EightBitPatternBrush) {
  // CreatePatternBrush: the bitmap's 10-byte header, a 4-byte pointer and
  // 18 reserved bytes, then the rows.
  std::vector<int> words = Bitmap8({190, 255});
  words.insert(words.begin() + 5, 11, 0);
  const auto bitmap = Render(TWmfBuilder()
                                 .WindowExt(4, 1)
                                 .Pen(5, 0, 0)
                                 .Select(0)
                                 .Add(0x01F9, words)
                                 .Select(1)
                                 .Rectangle(0, 0, 5, 2)
                                 .Plain(),
                             4, 1, kBlue);
  EXPECT_EQ(Picture(*bitmap, kBlue), Rows({"rwrw"}));
}

}  // namespace
}  // namespace gifengine::wmf
