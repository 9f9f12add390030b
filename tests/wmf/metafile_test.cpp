// TMetafile: header and size rules, pixel-exact playback of small
// hand-made metafiles, hostile records, and the whole metafile corpus.
#include "wmf/metafile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "picture/picture_messages.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/corpus_files.h"
#include "wmf/wmf_builder.h"

namespace gifengine::wmf {
namespace {

// --- Headers and size ------------------------------------------------------

TEST(MetafileHeader, PlaceableSizeComesFromTheBoundingBoxAt96Dpi) {
  struct Case {
    int l, t, r, b, inch;
    int width, height;
  };
  for (const Case& c : {Case{0, 0, 1440, 720, 1440, 96, 48},         // twips
                        Case{-100, -50, 900, 450, 1000, 96, 48},     // offset box
                        Case{0, 0, 2540, 1270, 2540, 96, 48},        // hundredths of mm
                        Case{0, 0, 1440, 720, 0, 96, 48},            // no unit: twips
                        Case{0, 0, 3, 3, 192, 2, 2},                 // rounds 1.5 up
                        Case{0, 0, 7, 7, 1440, 1, 1},                // never below 1
                        Case{900, 450, -100, -50, 1000, 96, 48}}) {  // reversed box
    TMetafile m;
    Load(m, TWmfBuilder().WindowExt(10, 10).Placeable(c.l, c.t, c.r, c.b, c.inch));
    EXPECT_EQ(m.Width(), c.width) << c.l << "," << c.t << "," << c.r << "," << c.b;
    EXPECT_EQ(m.Height(), c.height);
    EXPECT_FALSE(m.IsEmpty());
  }
}

TEST(MetafileHeader, PlainSizeComesFromTheWindowExtent) {
  TMetafile m;
  // The extent in force at the first drawing record counts, not later ones.
  Load(m, TWmfBuilder()
              .WindowExt(1, 1)
              .WindowExt(-300, 200)
              .Rectangle(0, 0, 1, 1)
              .WindowExt(5000, 5000)
              .Plain());
  EXPECT_EQ(m.Width(), 300);
  EXPECT_EQ(m.Height(), 200);

  // A fixed map mode turns its units into pixels at 96 per inch.
  Load(m, TWmfBuilder().Add(0x0103, {6}).WindowExt(1440, 2880).Plain());
  EXPECT_EQ(m.Width(), 96);
  EXPECT_EQ(m.Height(), 192);

  // Without a window, the area the records draw on, in logical units.
  Load(m, TWmfBuilder().Rectangle(5, -5, 25, 10).MoveTo(0, 0).LineTo(7, 3).Plain());
  EXPECT_EQ(m.Width(), 25);
  EXPECT_EQ(m.Height(), 15);
  EXPECT_EQ(Picture(*Render(TWmfBuilder().SolidFill(kRed).Rectangle(2, 1, 5, 4).Plain(), 3, 3)),
            Rows({"rr.", "rr.", "..."}));

  // Nothing drawn and no window: no size.
  Load(m, TWmfBuilder().SaveDC().Plain());
  EXPECT_TRUE(m.IsEmpty());
}

TEST(MetafileHeader, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = TWmfBuilder().WindowExt(10, 10).Plain();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"short header", {good.begin(), good.begin() + 10}});
  cases.push_back({"header without records", {good.begin(), good.begin() + 18}});
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    return v;
  };
  cases.push_back({"type 3", patched(0, 3)});
  cases.push_back({"header size 10", patched(2, 10)});
  cases.push_back({"version 0x0200", patched(5, 2)});
  cases.push_back({"first record of size 2", patched(18, 2)});
  cases.push_back({"first record past the end", patched(21, 1)});
  std::vector<uint8_t> placeable = TWmfBuilder().WindowExt(10, 10).Placeable(0, 0, 10, 10, 96);
  cases.push_back({"placeable key only", {placeable.begin(), placeable.begin() + 12}});
  // An enhanced metafile: a 32-bit header record of type 1 with " EMF".
  std::vector<uint8_t> emf(108, 0);
  emf[0] = 1;
  emf[4] = 108;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  cases.push_back({"enhanced metafile", emf});
  cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ',
                            't', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't'}});

  for (const auto& [name, bytes] : cases) {
    TMetafile m;
    Load(m, good);
    try {
      Load(m, bytes);
      ADD_FAILURE() << name << " loaded";
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), gifengine::picture::kMetafileNotValid) << name;
      EXPECT_STREQ(e.ClassName(), "EInvalidGraphic");
    }
    // A failed load leaves the picture as it was.
    EXPECT_EQ(m.Width(), 10) << name;
  }
}

TEST(MetafileHeader, SavingWritesTheBytesThatWereRead) {
  const std::vector<uint8_t> bytes =
      TWmfBuilder().WindowExt(4, 4).SolidFill(kRed).Rectangle(0, 0, 2, 2).Placeable(0, 0, 4, 4, 96);
  TMetafile m;
  Load(m, bytes);
  platform::TMemoryStream out;
  m.SaveToStream(out);
  ASSERT_EQ(out.Size(), static_cast<int64_t>(bytes.size()));
  std::vector<uint8_t> written(bytes.size());
  out.SetPosition(0);
  out.Read(written.data(), written.size());
  EXPECT_EQ(written, bytes);

  TMetafile copy;
  copy.Assign(&m);
  EXPECT_EQ(copy.Width(), 4);
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

// --- Playback, pixel by pixel ---------------------------------------------

TEST(MetafilePlayback, RectangleExcludesRightAndBottomEdges) {
  // With an outline: the pen runs round the outermost pixels inside
  // [left, right) x [top, bottom), the brush fills the inside.
  const auto withPen = Render(TWmfBuilder()
                                  .WindowExt(8, 6)
                                  .Pen(0, 0, picture::clBlack)
                                  .Select(0)
                                  .Brush(0, kRed)
                                  .Select(1)
                                  .Rectangle(1, 1, 7, 5)
                                  .Plain(),
                              8, 6);
  EXPECT_EQ(Picture(*withPen), Rows({"........",  //
                                     ".kkkkkk.",  //
                                     ".krrrrk.",  //
                                     ".krrrrk.",  //
                                     ".kkkkkk.",  //
                                     "........"}));
  // Without one the filled area is one pixel smaller each way.
  const auto nullPen =
      Render(TWmfBuilder().WindowExt(8, 6).SolidFill(kRed).Rectangle(1, 1, 7, 5).Plain(), 8, 6);
  EXPECT_EQ(Picture(*nullPen), Rows({"........",  //
                                     ".rrrrr..",  //
                                     ".rrrrr..",  //
                                     ".rrrrr..",  //
                                     "........",  //
                                     "........"}));
}

TEST(MetafilePlayback, PolygonFillModes) {
  // Two overlapping squares in one polygon, drawn the same way round: the
  // overlap is inside for winding and outside for alternate filling.
  auto render = [](int mode) {
    return Render(TWmfBuilder()
                      .WindowExt(8, 4)
                      .SolidFill(kBlue)
                      .PolyFillMode(mode)
                      .Polygon({{0, 0}, {6, 0}, {6, 4}, {2, 4}, {2, 0}, {4, 0}, {4, 4}, {0, 4}})
                      .Plain(),
                  8, 4);
  };
  EXPECT_EQ(Picture(*render(1)), Rows({"bb..bb..", "bb..bb..", "bb..bb..", "bb..bb.."}));
  EXPECT_EQ(Picture(*render(2)), Rows({"bbbbbb..", "bbbbbb..", "bbbbbb..", "bbbbbb.."}));
}

TEST(MetafilePlayback, LinesLeaveOutTheirLastPoint) {
  const auto thin = Render(
      TWmfBuilder().WindowExt(8, 3).Pen(0, 0, kGreen).Select(0).MoveTo(1, 1).LineTo(6, 1).Plain(),
      8, 3);
  EXPECT_EQ(Picture(*thin), Rows({"........", ".ggggg..", "........"}));

  // A pen 3 logical units wide at two pixels per unit is 6 pixels wide.
  const auto wide = Render(TWmfBuilder()
                               .WindowExt(10, 10)
                               .Pen(0x0200, 3, kGreen)  // flat ends
                               .Select(0)
                               .MoveTo(2, 5)
                               .LineTo(8, 5)
                               .Plain(),
                           20, 20);
  int rows = 0;
  for (int y = 0; y < 20; ++y) rows += wide->PixelColor(10, y) == kGreen;
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(wide->PixelColor(3, 10), picture::clWhite);  // flat end at x = 4
  EXPECT_EQ(wide->PixelColor(4, 10), kGreen);
}

TEST(MetafilePlayback, DashedPenLeavesGaps) {
  const auto dashed = Render(TWmfBuilder()
                                 .WindowExt(40, 1)
                                 .Add(0x0102, {1})
                                 .Pen(1, 0, picture::clBlack)
                                 .Select(0)
                                 .MoveTo(0, 0)
                                 .LineTo(40, 0)
                                 .Plain(),
                             40, 1);
  // 18 on, 6 off, with the gap left transparent.
  EXPECT_EQ(Picture(*dashed), Rows({"kkkkkkkkkkkkkkkkkk......kkkkkkkkkkkkkkkk"}));
}

TEST(MetafilePlayback, HatchesAreAnchoredToTheDevice) {
  // Vertical hatch lines every 8 pixels from the device origin, gaps left
  // alone in transparent mode and painted with the background colour in
  // opaque mode.
  auto render = [](int mode) {
    return Render(TWmfBuilder()
                      .WindowExt(16, 2)
                      .Add(0x0102, {mode})
                      .Add(0x0201, {int(kGreen & 0xFFFF), int(kGreen >> 16)})
                      .Pen(5, 0, 0)
                      .Select(0)
                      .Brush(2, kRed, 1)
                      .Select(1)
                      .Rectangle(3, 0, 17, 3)
                      .Plain(),
                  16, 2);
  };
  EXPECT_EQ(Picture(*render(1)), Rows({".......r.......r", ".......r.......r"}));
  EXPECT_EQ(Picture(*render(2)), Rows({"...ggggrgggggggr", "...ggggrgggggggr"}));
}

TEST(MetafilePlayback, WindowMapsOntoTheRectangle) {
  // Window 100 x 100 from (50, 150) with the y axis running upwards, first
  // all blue, then red over its top left quarter.
  const std::vector<uint8_t> wmf = TWmfBuilder()
                                       .WindowOrg(50, 150)
                                       .WindowExt(100, -100)
                                       .Pen(0, 0, kBlue)
                                       .Select(0)
                                       .Brush(0, kBlue)
                                       .Select(1)
                                       .Rectangle(-10000, 10000, 10000, -10000)
                                       .Pen(0, 0, kRed)
                                       .Select(2)
                                       .Brush(0, kRed)
                                       .Select(3)
                                       .Rectangle(50, 150, 100, 100)
                                       .Plain();
  EXPECT_EQ(Picture(*Render(wmf, 10, 10)), Rows({"rrrrrbbbbb",  //
                                                 "rrrrrbbbbb",  //
                                                 "rrrrrbbbbb",  //
                                                 "rrrrrbbbbb",  //
                                                 "rrrrrbbbbb",  //
                                                 "bbbbbbbbbb",  //
                                                 "bbbbbbbbbb",  //
                                                 "bbbbbbbbbb",  //
                                                 "bbbbbbbbbb",  //
                                                 "bbbbbbbbbb"}));
  // Into a rectangle of a larger bitmap given right to left: mirrored, and
  // nothing outside the rectangle changes.
  EXPECT_EQ(Picture(*Render(wmf, 10, 6, picture::clWhite, {9, 1, 1, 5})), Rows({"..........",  //
                                                                                ".bbbbrrrr.",  //
                                                                                ".bbbbrrrr.",  //
                                                                                ".bbbbbbbb.",  //
                                                                                ".bbbbbbbb.",  //
                                                                                ".........."}));
}

TEST(MetafilePlayback, PlaceableBoundingBoxIsTheDefaultWindow) {
  // No window records at all: the box maps onto the picture.
  const std::vector<uint8_t> wmf = TWmfBuilder()
                                       .SolidFill(kRed)
                                       .Rectangle(100, 100, 161, 161)
                                       .Placeable(100, 100, 200, 200, 960);
  EXPECT_EQ(Picture(*Render(wmf, 10, 10)), Rows({"rrrrr.....",  //
                                                 "rrrrr.....",  //
                                                 "rrrrr.....",  //
                                                 "rrrrr.....",  //
                                                 "rrrrr.....",  //
                                                 "..........",  //
                                                 "..........",  //
                                                 "..........",  //
                                                 "..........",  //
                                                 ".........."}));
}

TEST(MetafilePlayback, OnlyPaintedPixelsChange) {
  const std::vector<uint8_t> wmf =
      TWmfBuilder().WindowExt(4, 2).SolidFill(kRed).Rectangle(0, 0, 3, 3).Placeable(0, 0, 4, 2, 96);
  EXPECT_EQ(Picture(*Render(wmf, 4, 2, picture::clBlack), picture::clBlack),
            Rows({"rr..", "rr.."}));

  TMetafile m;
  Load(m, wmf);
  const std::unique_ptr<picture::TBitmap> mask = m.CreateMask();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->Width(), 4);
  EXPECT_EQ(mask->PixelFormat(), picture::pf1bit);
  EXPECT_EQ(Picture(*mask, picture::clBlack), Rows({"..ww", "..ww"}));

  // Into a bitmap: white where nothing was painted.
  picture::TBitmap bitmap;
  bitmap.Assign(&m);
  EXPECT_EQ(bitmap.PixelFormat(), picture::pf24bit);
  EXPECT_EQ(Picture(bitmap), Rows({"rr..", "rr.."}));
}

TEST(MetafilePlayback, MixModeXorTwiceRestores) {
  auto render = [](int times) {
    TWmfBuilder b;
    b.WindowExt(4, 1).SolidFill(kRed).Rop2(7);
    for (int i = 0; i < times; ++i) b.Rectangle(0, 0, 3, 2);
    return Render(b.Plain(), 4, 1);
  };
  EXPECT_EQ(render(1)->PixelColor(0, 0), 0xFFFF00u);  // white xor red: cyan
  EXPECT_EQ(render(1)->PixelColor(2, 0), picture::clWhite);
  EXPECT_EQ(render(2)->PixelColor(0, 0), picture::clWhite);
}

TEST(MetafilePlayback, ClippingAndSavedStates) {
  const auto clipped = Render(TWmfBuilder()
                                  .WindowExt(6, 3)
                                  .SolidFill(kRed)
                                  .SaveDC()
                                  .IntersectClip(1, 0, 5, 3)
                                  .ExcludeClip(2, 1, 4, 2)
                                  .Rectangle(0, 0, 7, 4)
                                  .RestoreDC(-1)
                                  .Brush(0, kBlue)
                                  .Select(2)
                                  .Rectangle(5, 0, 7, 4)
                                  .Plain(),
                              6, 3);
  EXPECT_EQ(Picture(*clipped), Rows({".rrrrb", ".r..rb", ".rrrrb"}));
}

TEST(MetafilePlayback, NewObjectsTakeTheFirstFreeSlot) {
  const auto bitmap = Render(TWmfBuilder()
                                 .WindowExt(2, 1)
                                 .Pen(5, 0, 0)     // slot 0
                                 .Brush(0, kRed)   // slot 1
                                 .Brush(0, kBlue)  // slot 2
                                 .Select(0)
                                 .Delete(1)
                                 .Brush(0, kGreen)  // slot 1 again
                                 .Select(1)
                                 .Rectangle(0, 0, 2, 2)
                                 .Select(2)
                                 .Select(77)  // out of range: ignored
                                 .Rectangle(1, 0, 3, 2)
                                 .Plain(2),
                             2, 1);
  EXPECT_EQ(Picture(*bitmap), "gb\n");
}

TEST(MetafilePlayback, StretchDibScalesBottomUpRows) {
  // A 2 x 2 24-bit DIB, bottom row first: blue, green / red, white.
  std::vector<int> words{0x0020, 0x00CC, 0,      // SRCCOPY, RGB colours
                         2,      2,      0, 0,   // source height, width, y, x
                         4,      4,      0, 0};  // destination height, width, y, x
  const uint8_t
      dib[] = {40, 0, 0,   0,   2,   0,   0,   0, 2, 0, 0,   0, 1, 0, 24, 0, 0,
               0,  0, 0,   0,   0,   0,   0,   0, 0, 0, 0,   0, 0, 0, 0,  0, 0,
               0,  0, 0,   0,   0,   0,   255, 0, 0, 0, 255, 0, 0, 0,  // blue, green + padding
               0,  0, 255, 255, 255, 255, 0,   0};                     // red, white + padding
  for (size_t i = 0; i < sizeof(dib); i += 2) words.push_back(dib[i] | dib[i + 1] << 8);
  const auto bitmap =
      Render(TWmfBuilder().WindowExt(4, 4).Add(0x0F43, words).Plain(), 4, 4, picture::clBlack);
  EXPECT_EQ(Picture(*bitmap, picture::clBlack), Rows({"rrww", "rrww", "bbgg", "bbgg"}));
}

TEST(MetafilePlayback, TextIsDrawnAtItsReferencePoint) {
  // CreateFontIndirect: height -20, bold, "Arial"; TextOut "HI" at (10, 10),
  // aligned top left.
  std::vector<int> font{-20, 0, 0, 0, 700, 0, 0, 0, 'A' | 'r' << 8, 'i' | 'a' << 8, 'l'};
  const auto bitmap = Render(TWmfBuilder()
                                 .WindowExt(60, 40)
                                 .Add(0x02FB, font)
                                 .Select(0)
                                 .Add(0x0102, {1})
                                 .Add(0x0521, {2, 'H' | 'I' << 8, 10, 10})
                                 .Plain(),
                             60, 40);
  int inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const picture::TColor c = bitmap->PixelColor(x, y);
      ASSERT_TRUE(c == picture::clBlack || c == picture::clWhite)
          << "antialiased pixel at " << x << "," << y;
      if (c == picture::clBlack) (x >= 10 && y >= 10 && x < 45 && y < 30 ? inside : outside)++;
    }
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
}

// --- Hostile input ----------------------------------------------------------

// Each case plays a hostile record (or a run of them) on an 8 x 8 window
// shown at 64 x 64, with a red fill and no pen selected first. What the case
// promises shows in two pixels: the middle of the left half, where the
// hostile records would paint if they were misread, and the middle of the
// right half, where a rectangle after them shows that playback went on.
TEST(MetafileHostile, BadRecordsAreSkippedOrEndPlayback) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    picture::TColor left, right;
  };
  // Pen in slot 0, brush in slot 1.
  auto red = [] {
    TWmfBuilder b;
    b.WindowExt(8, 8).SolidFill(kRed);
    return b;
  };
  const std::vector<Case> cases = {
      // A count of 65535 points with 4 of them present: a reader that trusted
      // the record would fill the left half.
      {"polygon count past the record",
       red().Add(0x0324, {65535, 0, 0, 4, 0, 4, 8, 0, 8}).Rectangle(4, 0, 9, 9).Plain(), picture::clWhite,
       kRed},
      {"poly-polygon counts past the record",
       red()
           .Add(0x0538, {3, 65535, 65535, 65535, 0, 0, 4, 0, 4, 8, 0, 8})
           .Rectangle(4, 0, 9, 9)
           .Plain(),
       picture::clWhite, kRed},
      // An opaque background would show where the text is drawn.
      {"text longer than the record",
       red()
           .Add(0x0102, {2})
           .Add(0x0201, {0, 0})
           .Add(0x0521, {60000, 'a', 2, 2})
           .Rectangle(4, 0, 9, 9)
           .Plain(),
       picture::clWhite, kRed},
      // Opaque and clipped, so four words of rectangle must follow: one does.
      {"extended text with a rectangle cut off",
       red().Add(0x0A32, {0, 0, 5, 6, 1}).Rectangle(4, 0, 9, 9).Plain(), picture::clWhite, kRed},
      // With no slots announced, indices past the table change nothing: the
      // red brush stays selected.
      {"objects out of range",
       TWmfBuilder()
           .WindowExt(8, 8)
           .SolidFill(kRed)
           .Select(60000)
           .Delete(65535)
           .Add(0x0234, {9})
           .Rectangle(4, 0, 9, 9)
           .Plain(0),
       picture::clWhite, kRed},
      // The table grows to 65536 slots and then drops new objects: slot
      // 65535 holds the last red brush that fitted, and a slot freed later
      // is taken by the next object.
      {"too many objects",
       [] {
         TWmfBuilder b;
         b.WindowExt(8, 8).Pen(5, 0, 0).Select(0);
         for (int i = 0; i < 70000; ++i) b.Brush(0, kRed);
         return b.Brush(0, kGreen)
             .Select(65535)
             .Rectangle(4, 0, 9, 9)
             .Delete(5)
             .Brush(0, kBlue)
             .Select(5)
             .Rectangle(0, 0, 4, 9)
             .Plain(1);
       }(),
       kBlue, kRed},
      // Saves nest 1024 deep; restores to levels that were never saved, or
      // were dropped, change nothing. The first save holds the red brush
      // and no clip, the 2000 after it a green brush and a clip to the right
      // half: a restore 1025 back is ignored (the whole-picture rectangle is
      // green on the right only), one 1024 back brings the first state back
      // (red on the left).
      {"deep saves",
       [&] {
         TWmfBuilder b = red();
         b.SaveDC().Brush(0, kGreen).Select(2).IntersectClip(4, 0, 8, 8);
         for (int i = 0; i < 2000; ++i) b.SaveDC();
         b.RestoreDC(-1025).RestoreDC(-32768).RestoreDC(32767).RestoreDC(0).RestoreDC(1025);
         b.Rectangle(0, 0, 9, 9);
         return b.RestoreDC(-1024).Rectangle(0, 0, 4, 9).Plain();
       }(),
       kRed, kGreen},
      // A pen of 32767 units at 64 pixels a unit over shapes at the ends of
      // the coordinate range: drawn (the stroke covers the picture), then
      // playback goes on.
      {"extreme coordinates and scales",
       TWmfBuilder()
           .WindowExt(1, -1)
           .Pen(0, 32767, kRed)
           .Select(0)
           .Brush(0, kGreen)
           .Select(1)
           .Add(0x0324, {3, -32768, -32768, 32767, 0, 0, 32767})
           .Ellipse(-32768, -32768, 32767, 32767)
           .Add(0x0817, {0, 0, 0, 0, 32767, 32767, -32768, -32768})
           .Add(0x061C, {32767, 32767, 32767, 32767, -32768, -32768})
           .WindowExt(8, 8)
           .Pen(5, 0, 0)
           .Select(2)
           .Brush(0, kBlue)
           .Select(3)
           .Rectangle(4, 0, 9, 9)
           .Plain(),
       kGreen, kBlue},
      // The clip stops growing once it would need more than 4096
      // rectangles, and the exclusions that would pass that are dropped: the
      // first column (x = 16) is cut out of the picture, then a grid of
      // holes beside the picture fills the clip up, and the last column
      // (x = 48) is dropped.
      {"many clip rectangles",
       [] {
         TWmfBuilder b;
         b.WindowExt(64, 64).ExcludeClip(16, 0, 17, 64);
         for (int y = 1; y < 86; y += 2)
           for (int x = 101; x < 300; x += 2) b.ExcludeClip(x, y, x + 1, y + 1);
         return b.ExcludeClip(48, 0, 49, 64).SolidFill(kRed).Rectangle(0, 0, 65, 65).Plain();
       }(),
       picture::clWhite, kRed},
      // A font of 32768 units at 64 pixels a unit is drawn at 2048 pixels,
      // turned a quarter to the left: an "L" on its baseline at the right
      // edge, starting below the picture, has its stem across the picture.
      // The font is deleted so that the fill's objects take slots 0 and 1.
      {"huge font",
       TWmfBuilder()
           .WindowExt(1, 1)
           .Add(0x02FB, {-32768, 32767, 900, 0, 700, 0, 0, 0, 0})
           .Select(0)
           .Add(0x012E, {24})
           .Add(0x0521, {4, 'L' | 'L' << 8, 'L' | 'L' << 8, 5, 1})
           .Delete(0)
           .WindowExt(8, 8)
           .SolidFill(kRed)
           .Rectangle(4, 0, 9, 9)
           .Plain(),
       picture::clBlack, kRed},
      // Blits of bitmaps cut short are skipped; a pattern brush whose bitmap
      // cannot be read still takes its slot (2), as a null brush.
      {"damaged bitmaps",
       red()
           .Add(0x0F43, {0x20, 0xCC, 0, 8, 8, 0, 0, 8, 8, 0, 0, 40, 0, 30000, 0, 30000})
           .Add(0x0940, {0x20, 0xCC, 0, 0, 8, 8, 0, 0, 12, 0})
           .Add(0x0922, {0x20, 0xCC, 0, 0, 8, 8, 0, 0, 0, 8, 8, 2, 0x0101})
           .Add(0x0142, {5, 0, 40, 0, 8, 0, 8, 0, 1, 32})
           .Select(2)
           .Rectangle(0, 0, 4, 9)
           .Select(1)
           .Rectangle(4, 0, 9, 9)
           .Plain(),
       picture::clWhite, kRed},
      // A record claiming more words than the file holds ends playback: the
      // left half is drawn before it, the right half by it, not at all.
      {"record size past the end",
       [&] {
         std::vector<uint8_t> v =
             red().Rectangle(0, 0, 4, 9).Rectangle(4, 0, 9, 9).Rectangle(4, 0, 9, 9).Plain();
         const size_t second = red().Rectangle(0, 0, 4, 9).Plain().size() - 6;
         v[second + 1] = 0xFF;
         v[second + 2] = 0xFF;
         return v;
       }(),
       kRed, picture::clWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<picture::TBitmap> bitmap = Render(c.bytes, 64, 64);
    EXPECT_EQ(bitmap->PixelColor(16, 32), c.left);
    EXPECT_EQ(bitmap->PixelColor(48, 32), c.right);
    // Mirrored into a destination far larger than the bitmap: nothing to
    // check but that it plays.
    TMetafile m;
    Load(m, c.bytes);
    picture::TBitmap far;
    far.SetPixelFormat(picture::pf24bit);
    far.SetSize(64, 64);
    m.Draw(far.Canvas(), {64, 64, -20000, -20000});
  }
}

TEST(MetafileHostile, EndlessOverdrawStopsPlayback) {
  // Playback gives up once a file has painted its picture over hundreds of
  // times: what comes after is not drawn.
  auto render = [](int layers) {
    TWmfBuilder b;
    b.WindowExt(1, 1).SolidFill(kRed);
    for (int i = 0; i < layers; ++i) b.Rectangle(-1, -1, 3, 3);
    b.Brush(0, kBlue).Select(2).Rectangle(-1, -1, 3, 3);
    return Render(b.Plain(), 256, 256);
  };
  EXPECT_EQ(render(100)->PixelColor(100, 100), kBlue);
  EXPECT_EQ(render(20000)->PixelColor(100, 100), kRed);
}

// A few bytes can claim any size: past kMaxPlayedPixels the picture is
// played at a lower resolution, its sides scaled alike, and the fixed
// mapping modes follow the scale.
TEST(MetafileHostile, HugePicturesPlayAtALowerResolution) {
  TMetafile m;
  Load(m, TWmfBuilder().Placeable(-32768, -32768, 32767, 32767, 1));
  EXPECT_LE(int64_t{m.Width()} * m.Height(), kMaxPlayedPixels);
  EXPECT_GT(int64_t{m.Width()} * m.Height(), kMaxPlayedPixels - 2 * m.Width());
  EXPECT_EQ(m.Width(), m.Height());

  TMetafile wide;
  Load(wide, TWmfBuilder().Placeable(0, 0, 32000, 1000, 1));
  EXPECT_LE(int64_t{wide.Width()} * wide.Height(), kMaxPlayedPixels);
  EXPECT_NEAR(double(wide.Width()) / wide.Height(), 32.0, 0.1);
}

// --- The corpus ---------------------------------------------------------------

TEST(MetafileCorpus, EveryFileLoadsOrIsRefusedAndPlays) {
  const std::filesystem::path root = std::filesystem::path(GIFCONV_CORPUS) / "wmf";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  int loaded = 0;
  for (const std::filesystem::path& path : gifconv::testing::ListFiles(root, {".wmf"})) {
    SCOPED_TRACE(path.string());
    TMetafile m;
    try {
      m.LoadFromNamedFile(path.string());
    } catch (const platform::EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), gifengine::picture::kMetafileNotValid);
      continue;
    }
    ++loaded;
    if (m.IsEmpty()) continue;
    // Played at a size that keeps the test quick.
    const double scale = std::min(1.0, 300.0 / std::max(m.Width(), m.Height()));
    const int w = std::max(1, int(m.Width() * scale)), h = std::max(1, int(m.Height() * scale));
    picture::TBitmap bitmap;
    bitmap.SetPixelFormat(picture::pf24bit);
    bitmap.SetSize(w, h);
    m.Draw(bitmap.Canvas(), {0, 0, w, h});
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace gifengine::wmf
