// TMetafile: header and size rules, pixel-exact playback of small
// hand-made metafiles, hostile records, and the whole metafile corpus.
#include "codec/metafile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec/bitmap.h"
#include "codec/canvas.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace platform {
namespace {

// Colours keep red in the low byte and blue in the third, so Pen and Brush write kBlue as the
// words 0x0000 and 0x00FF.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGreen = 0x00FF00;

// Builds a metafile record by record; parameters are 16-bit words in file
// order (which for most records is the reverse of the call's arguments).
class TWmfBuilder {
 public:
  TWmfBuilder& Add(uint16_t function, std::initializer_list<int> words) {
    return Add(function, std::vector<int>(words));
  }
  // A record starts with its size as a 32-bit count of 16-bit words. That count includes the size
  // itself and the function number, hence 3 plus the parameters: WindowExt takes 5 words, or 10
  // bytes. Negative parameters wrap to two's complement, so -300 is stored as 0xFED4.
  TWmfBuilder& Add(uint16_t function, const std::vector<int>& words) {
    Put32(records_, static_cast<uint32_t>(3 + words.size()));
    Put16(records_, function);
    for (int w : words) Put16(records_, static_cast<uint16_t>(w));
    ++count_;
    return *this;
  }
  // Common records, arguments in call order.
  TWmfBuilder& WindowExt(int x, int y) { return Add(0x020C, {y, x}); }
  TWmfBuilder& WindowOrg(int x, int y) { return Add(0x020B, {y, x}); }
  // The width is stored as a point. Its y half is the constant 0, and the colour follows as low
  // word, then high word.
  TWmfBuilder& Pen(int style, int width, TColor color) {
    return Add(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
  }
  TWmfBuilder& Brush(int style, TColor color, int hatch = 0) {
    return Add(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch});
  }
  // An index is a slot in the playback's object table, not a handle. The builder doesn't track
  // slots, so a test has to count its own Pen, Brush and font records to know which number to
  // pass.
  TWmfBuilder& Select(int index) { return Add(0x012D, {index}); }
  TWmfBuilder& Delete(int index) { return Add(0x01F0, {index}); }
  TWmfBuilder& Rectangle(int l, int t, int r, int b) { return Add(0x041B, {b, r, t, l}); }
  TWmfBuilder& Ellipse(int l, int t, int r, int b) { return Add(0x0418, {b, r, t, l}); }
  TWmfBuilder& MoveTo(int x, int y) { return Add(0x0214, {y, x}); }
  TWmfBuilder& LineTo(int x, int y) { return Add(0x0213, {y, x}); }
  // Unlike the records above, the points go out in call order, x before y, after a leading point
  // count.
  TWmfBuilder& Polygon(std::initializer_list<std::pair<int, int>> points) {
    std::vector<int> words{int(points.size())};
    for (auto [x, y] : points) {
      words.push_back(x);
      words.push_back(y);
    }
    return Add(0x0324, words);
  }
  TWmfBuilder& PolyFillMode(int mode) { return Add(0x0106, {mode}); }
  TWmfBuilder& Rop2(int mode) { return Add(0x0104, {mode}); }
  TWmfBuilder& IntersectClip(int l, int t, int r, int b) { return Add(0x0416, {b, r, t, l}); }
  TWmfBuilder& ExcludeClip(int l, int t, int r, int b) { return Add(0x0415, {b, r, t, l}); }
  TWmfBuilder& SaveDC() { return Add(0x001E, {}); }
  TWmfBuilder& RestoreDC(int level) { return Add(0x0127, {level}); }
  // A null pen and a solid brush: shapes filled without an outline.
  TWmfBuilder& SolidFill(TColor color) { return Pen(5, 0, 0).Select(0).Brush(0, color).Select(1); }

  // The object count goes into the header as given and isn't compared with the objects the records
  // create, so a test can announce too few.
  std::vector<uint8_t> Plain(int objects = 16) const {
    return Build(false, 0, 0, 0, 0, 0, objects);
  }
  std::vector<uint8_t> Placeable(int l, int t, int r, int b, int inch, int objects = 16) const {
    return Build(true, l, t, r, b, inch, objects);
  }

 private:
  // Low byte first, the byte order of the format. Put32 relies on it and writes the low word
  // first.
  static void Put16(std::vector<uint8_t>& v, uint16_t w) {
    v.push_back(static_cast<uint8_t>(w));
    v.push_back(static_cast<uint8_t>(w >> 8));
  }
  static void Put32(std::vector<uint8_t>& v, uint32_t w) {
    Put16(v, static_cast<uint16_t>(w));
    Put16(v, static_cast<uint16_t>(w >> 16));
  }
  // Puts the headers in front of the records and the end record behind them. It works on a copy of
  // the records, so building doesn't change the builder and can be repeated.
  std::vector<uint8_t> Build(bool placeable, int l, int t, int r, int b, int inch,
                             int objects) const {
    std::vector<uint8_t> out;
    if (placeable) {
      // The placeable header is 22 bytes: the key, a zero word, the box as four words, the units
      // per inch, four zero bytes and the checksum.
      Put32(out, 0x9AC6CDD7);
      Put16(out, 0);
      for (int v : {l, t, r, b}) Put16(out, static_cast<uint16_t>(v));
      Put16(out, static_cast<uint16_t>(inch));
      Put32(out, 0);
      // The checksum is the exclusive or of the ten words before it, so it has to be computed once
      // those 20 bytes are in place and before anything else is appended.
      uint16_t checksum = 0;
      for (size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<uint16_t>(out[i] | out[i + 1] << 8);
      Put16(out, checksum);
    }
    std::vector<uint8_t> body = records_;
    // The end record has no parameters, so its size is the bare minimum of 3 words.
    Put32(body, 3);  // end of file
    Put16(body, 0);
    // The standard header is 9 words, or 18 bytes: type 1, its own size in words, version 0x0300,
    // file size, object count, largest record and a zero word. Tests that patch single bytes rely
    // on these offsets.
    Put16(out, 1);
    Put16(out, 9);
    Put16(out, 0x0300);
    // The file size is in words and covers this header, the records and the end record, but not
    // the placeable header in front.
    Put32(out, static_cast<uint32_t>(9 + body.size() / 2));
    Put16(out, static_cast<uint16_t>(objects));
    Put32(out, 0);
    Put16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  // Finished records in file order, without any header or end record.
  std::vector<uint8_t> records_;
  int count_ = 0;
};

// The stream lives for this call alone, while callers go on to draw or save the metafile after it
// has gone.
void Load(TMetafile& metafile, const std::vector<uint8_t>& bytes) {
  TSpanStream stream(bytes);
  metafile.LoadFromStream(stream);
}

// A 24-bit bitmap of the given colour with the metafile played into the
// rectangle (the whole bitmap by default).
std::unique_ptr<TBitmap> Render(const std::vector<uint8_t>& bytes, int width, int height,
                                TColor background = clWhite, TRect rect = {}) {
  // The metafile is gone when this returns; the caller gets a bitmap that already holds the played
  // pixels.
  TMetafile metafile;
  Load(metafile, bytes);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  // The background is laid down before playback, so a pixel still showing it afterwards was either
  // not painted or painted in that same colour.
  bitmap->Canvas().Brush.Color = background;
  bitmap->Canvas().FillRect(bitmap->Canvas().ClipRect());
  // An all-zero rectangle stands for the default and therefore can't be passed as a real target.
  if (rect == TRect{}) rect = {0, 0, width, height};
  metafile.Draw(bitmap->Canvas(), rect);
  return bitmap;
}

// The bitmap as text, one character per pixel: '.' for the background,
// otherwise the letter of the colour ('r', 'g', 'b', 'k' black, 'w' white,
// '?' anything else). Rows end with '\n'.
std::string Picture(const TBitmap& bitmap, TColor background = clWhite) {
  std::string s;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      // The background is tested first, so on a black background black pixels come out as '.' and
      // not 'k', while white ones become 'w'.
      const TColor c = bitmap.PixelColor(x, y);
      s += c == background ? '.'
           : c == kRed     ? 'r'
           : c == kGreen   ? 'g'
           : c == kBlue    ? 'b'
           : c == clBlack  ? 'k'
           : c == clWhite  ? 'w'
                           : '?';
    }
    s += '\n';
  }
  return s;
}

// Builds the expected side of a comparison with Picture by ending each row with the same newline:
// {"rr", ".."} becomes "rr\n..\n".
std::string Rows(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) (s += r) += '\n';
  return s;
}

// --- Headers and size ------------------------------------------------------

TEST(MetafileHeader, PlaceableSizeComesFromTheBoundingBoxAt96Dpi) {
  // The box is in file units with inch units per inch, and width and height are the expected
  // pixels: box size x 96 / inch. For example, 1000 units at 1000 per inch give 96.
  struct Case {
    int l, t, r, b, inch;
    int width, height;
  };
  // The last three cases cover the edges of the rule. 3 x 96 / 192 = 1.5 becomes 2, 7 x 96 / 1440
  // is about 0.47 but is raised to 1, and a box with swapped corners gives the same size as the
  // ordered one.
  for (const Case& c : {Case{0, 0, 1440, 720, 1440, 96, 48},         // twips
                        Case{-100, -50, 900, 450, 1000, 96, 48},     // offset box
                        Case{0, 0, 2540, 1270, 2540, 96, 48},        // hundredths of mm
                        Case{0, 0, 1440, 720, 0, 96, 48},            // no unit: twips
                        Case{0, 0, 3, 3, 192, 2, 2},                 // rounds 1.5 up
                        Case{0, 0, 7, 7, 1440, 1, 1},                // never below 1
                        Case{900, 450, -100, -50, 1000, 96, 48}}) {  // reversed box
    TMetafile m;
    // The window extent of 10 x 10 is there to be overruled: no case expects a size of 10, so the
    // box has to win.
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
  // The extent -300 x 200 was in force at the rectangle. Its sign sets the direction of the axis
  // and is dropped from the size.
  EXPECT_EQ(m.Width(), 300);
  EXPECT_EQ(m.Height(), 200);

  // A fixed map mode turns its units into pixels at 96 per inch.
  Load(m, TWmfBuilder().Add(0x0103, {6}).WindowExt(1440, 2880).Plain());
  EXPECT_EQ(m.Width(), 96);
  EXPECT_EQ(m.Height(), 192);

  // Without a window, the area the records draw on, in logical units.
  Load(m, TWmfBuilder().Rectangle(5, -5, 25, 10).MoveTo(0, 0).LineTo(7, 3).Plain());
  // The rectangle spans x 5 to 25 and y -5 to 10, and the line starts at x = 0. Together they
  // cover x 0 to 25 and y -5 to 10, which is 25 x 15.
  EXPECT_EQ(m.Width(), 25);
  EXPECT_EQ(m.Height(), 15);
  // The drawn area supplies the window's origin as well as its size. The rectangle's corner (2, 1)
  // lands on pixel (0, 0), and the 3 x 3 area fills 2 x 2 pixels because there is no outline.
  EXPECT_EQ(Picture(*Render(TWmfBuilder().SolidFill(kRed).Rectangle(2, 1, 5, 4).Plain(), 3, 3)),
            Rows({"rr.", "rr.", "..."}));

  // Nothing drawn and no window: no size.
  Load(m, TWmfBuilder().SaveDC().Plain());
  EXPECT_TRUE(m.IsEmpty());
}

TEST(MetafileHeader, DamagedFilesAreRefused) {
  // A plain file has its header in bytes 0 to 17 and its first record from byte 18. The cases
  // below cut it short or change one byte of it, so each should fail for the one reason in its
  // name.
  const std::vector<uint8_t> good = TWmfBuilder().WindowExt(10, 10).Plain();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"short header", {good.begin(), good.begin() + 10}});
  cases.push_back({"header without records", {good.begin(), good.begin() + 18}});
  // Copies the good file before changing a byte, which leaves the original intact for the next
  // case and for the reload in the loop.
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    return v;
  };
  cases.push_back({"type 3", patched(0, 3)});
  cases.push_back({"header size 10", patched(2, 10)});
  cases.push_back({"version 0x0200", patched(5, 2)});
  cases.push_back({"first record of size 2", patched(18, 2)});
  // Byte 21 is the top byte of the first record's 32-bit size, so the size becomes 0x01000005
  // words, far more than the file holds.
  cases.push_back({"first record past the end", patched(21, 1)});
  std::vector<uint8_t> placeable = TWmfBuilder().WindowExt(10, 10).Placeable(0, 0, 10, 10, 96);
  // The first 12 bytes hold the key, the zero word and three of the four box values, so the
  // 22-byte header is incomplete.
  cases.push_back({"placeable key only", {placeable.begin(), placeable.begin() + 12}});
  // An enhanced metafile: a 32-bit header record of type 1 with " EMF".
  std::vector<uint8_t> emf(108, 0);
  // Read as 16-bit words, this file also begins with type 1 like a plain metafile. The type alone
  // can't turn it away, but the next word is 0 where the header size 9 belongs.
  emf[0] = 1;
  emf[4] = 108;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  cases.push_back({"enhanced metafile", emf});
  // At 23 bytes the text is longer than the 18-byte header, so it can't be refused for its length
  // alone.
  cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ',
                            't', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't'}});

  for (const auto& [name, bytes] : cases) {
    TMetafile m;
    // A good picture goes in first so that the width check after the failed load has something to
    // find. With an empty metafile it couldn't tell an untouched picture from a cleared one.
    Load(m, good);
    try {
      Load(m, bytes);
      ADD_FAILURE() << name << " loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Metafile is not valid") << name;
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
  TMemoryStream out;
  m.SaveToStream(out);
  // Sizes are compared first, and a mismatch ends the test, because the buffer below is sized from
  // the original bytes and not from what was written.
  ASSERT_EQ(out.Size(), static_cast<int64_t>(bytes.size()));
  std::vector<uint8_t> written(bytes.size());
  // Writing moved the stream's position past the data, so it has to go back to the start before
  // reading.
  out.SetPosition(0);
  out.Read(written.data(), written.size());
  EXPECT_EQ(written, bytes);

  TMetafile copy;
  copy.Assign(&m);
  EXPECT_EQ(copy.Width(), 4);
  // Assigning null clears the picture instead of failing.
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

// --- Playback, pixel by pixel ---------------------------------------------

TEST(MetafilePlayback, RectangleExcludesRightAndBottomEdges) {
  // With an outline: the pen runs round the outermost pixels inside
  // [left, right) x [top, bottom), the brush fills the inside.
  const auto withPen = Render(TWmfBuilder()
                                  .WindowExt(8, 6)
                                  .Pen(0, 0, clBlack)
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
  // The fill covers x 1 to 5 and y 1 to 3. Many tests below use this null pen and so pass right
  // and bottom edges one further out: Rectangle(0, 0, 3, 3) paints 2 x 2 pixels.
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
    // The outline runs down at x = 6 and x = 4 and up at x = 2 and x = 0, so the winding counts
    // from left to right are 1, 2 and 1. Mode 1 fills odd counts and leaves x 2 to 3 open; mode 2
    // fills every count other than zero.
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
  // From x = 1 to x = 6 the line paints pixels 1 to 5; the end point itself stays white.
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
  // Column 10 lies well inside the line, which runs from pixel 4 to pixel 16, so the ends don't
  // affect the measured width.
  for (int y = 0; y < 20; ++y) rows += wide->PixelColor(10, y) == kGreen;
  EXPECT_EQ(rows, 6);
  // Round or square ends would reach half the pen width, 3 pixels, further left and colour pixel
  // 3.
  EXPECT_EQ(wide->PixelColor(3, 10), clWhite);  // flat end at x = 4
  EXPECT_EQ(wide->PixelColor(4, 10), kGreen);
}

TEST(MetafilePlayback, DashedPenLeavesGaps) {
  // The line is 40 pixels long at one unit per pixel, enough for a full dash, a gap and the start
  // of the next dash: 18 + 6 + 16. Record 0x0102 sets the background mode, where 1 is transparent.
  const auto dashed = Render(TWmfBuilder()
                                 .WindowExt(40, 1)
                                 .Add(0x0102, {1})
                                 .Pen(1, 0, clBlack)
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
    // Record 0x0201 sets the background colour, and brush style 2 with hatch 1 gives vertical
    // lines. Without an outline the rectangle covers x 3 to 15.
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
  // The lines fall at x = 7 and x = 15 although the shape starts at x = 3. A pattern anchored to
  // the shape would move with its left edge.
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
  // At 10 units per pixel, x 50 to 100 becomes pixels 0 to 4, and y 150 down to 100 becomes rows 0
  // to 4. Pen and brush share a colour, so the outline completes the fill to a full quarter. The
  // blue rectangle reaches far outside the window and is cut at the picture's edge.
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
  EXPECT_EQ(Picture(*Render(wmf, 10, 6, clWhite, {9, 1, 1, 5})), Rows({"..........",  //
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
  // The box is 100 units on 10 pixels. The edge at 161 falls at 6.1, which counts as 6, and
  // without an outline the last pixel is left out, leaving 5.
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
  // Black as the background shows that playback doesn't clear its target first: the right half
  // keeps the colour it had.
  EXPECT_EQ(Picture(*Render(wmf, 4, 2, clBlack), clBlack), Rows({"rr..", "rr.."}));

  TMetafile m;
  Load(m, wmf);
  const std::unique_ptr<TBitmap> mask = m.CreateMask();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->Width(), 4);
  EXPECT_EQ(mask->PixelFormat(), pf1bit);
  // The mask is black where the metafile painted and white where it didn't. With black as
  // Picture's background, the painted left half reads as '.'.
  EXPECT_EQ(Picture(*mask, clBlack), Rows({"..ww", "..ww"}));

  // Into a bitmap: white where nothing was painted.
  TBitmap bitmap;
  bitmap.Assign(&m);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(Picture(bitmap), Rows({"rr..", "rr.."}));
}

TEST(MetafilePlayback, MixModeXorTwiceRestores) {
  auto render = [](int times) {
    TWmfBuilder b;
    // Mix mode 7 combines the source with the target by exclusive or, so the result depends on the
    // white background that Render lays down.
    b.WindowExt(4, 1).SolidFill(kRed).Rop2(7);
    for (int i = 0; i < times; ++i) b.Rectangle(0, 0, 3, 2);
    return Render(b.Plain(), 4, 1);
  };
  // 0xFFFFFF xor 0x0000FF is 0xFFFF00, and a second pass with the same red gives 0xFFFFFF again.
  // Pixel 2 lies just past the fill and must stay white.
  EXPECT_EQ(render(1)->PixelColor(0, 0), 0xFFFF00u);  // white xor red: cyan
  EXPECT_EQ(render(1)->PixelColor(2, 0), clWhite);
  EXPECT_EQ(render(2)->PixelColor(0, 0), clWhite);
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
  // The first clip leaves x 1 to 4, and the second takes x 2 to 3 out of the middle row. Column 5
  // was outside the clip, so blue there shows that restoring the state brought the full drawing
  // area back.
  EXPECT_EQ(Picture(*clipped), Rows({".rrrrb", ".r..rb", ".rrrrb"}));
}

TEST(MetafilePlayback, NewObjectsTakeTheFirstFreeSlot) {
  // The header announces 2 objects while three are alive at once, so the table has to grow past
  // the announced count.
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
  // Green in the first pixel shows that the freed slot 1 was reused. Blue in the second shows that
  // slot 2 kept its brush and that selecting slot 77 didn't replace the selection.
  EXPECT_EQ(Picture(*bitmap), "gb\n");
}

TEST(MetafilePlayback, StretchDibScalesBottomUpRows) {
  // A 2 x 2 24-bit DIB, bottom row first: blue, green / red, white.
  std::vector<int> words{0x0020, 0x00CC, 0,      // SRCCOPY, RGB colours
                         2,      2,      0, 0,   // source height, width, y, x
                         4,      4,      0, 0};  // destination height, width, y, x
  // A 40-byte header followed by two rows of pixels, stored as blue, green, red. A row is 2 x 3 =
  // 6 bytes, padded to 8 because rows end on a multiple of four.
  const uint8_t
      dib[] = {40, 0, 0,   0,   2,   0,   0,   0, 2, 0, 0,   0, 1, 0, 24, 0, 0,
               0,  0, 0,   0,   0,   0,   0,   0, 0, 0, 0,   0, 0, 0, 0,  0, 0,
               0,  0, 0,   0,   0,   0,   255, 0, 0, 0, 255, 0, 0, 0,  // blue, green + padding
               0,  0, 255, 255, 255, 255, 0,   0};                     // red, white + padding
  // Packs the bytes low half first, so that Add writes them out in their original order. The loop
  // takes pairs and needs an even length, here 56 bytes.
  for (size_t i = 0; i < sizeof(dib); i += 2) words.push_back(dib[i] | dib[i + 1] << 8);
  const auto bitmap =
      Render(TWmfBuilder().WindowExt(4, 4).Add(0x0F43, words).Plain(), 4, 4, clBlack);
  // Each source pixel becomes a 2 x 2 block, and the row stored first ends up at the bottom. The
  // black background lets the white pixel show as 'w'.
  EXPECT_EQ(Picture(*bitmap, clBlack), Rows({"rrww", "rrww", "bbgg", "bbgg"}));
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
  // Counts pixels inside and outside a box from (10, 10) up to but not including (45, 30).
  // Checking bounds instead of an exact picture keeps the test independent of the precise shape of
  // the letters.
  int inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const TColor c = bitmap->PixelColor(x, y);
      // Text must be pure black or white, because a blended edge pixel would be neither painted
      // nor background.
      ASSERT_TRUE(c == clBlack || c == clWhite) << "antialiased pixel at " << x << "," << y;
      if (c == clBlack) (x >= 10 && y >= 10 && x < 45 && y < 30 ? inside : outside)++;
    }
  // The lower limit catches text that is missing or nearly so, which the outside count alone would
  // let pass.
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
}

// --- Hostile input ----------------------------------------------------------

TEST(MetafileHostile, BadRecordsAreSkippedOrEndPlayback) {
  // These files have valid headers and a valid first record, so loading must succeed and the
  // damage has to be met during playback. The cases pass if both draws return without an exception
  // or a crash; no pixels are checked.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.push_back({"polygon count past the record",
                   TWmfBuilder().WindowExt(8, 8).Add(0x0324, {65535, 1, 1, 5, 5}).Plain()});
  // Three polygons of 65535 points each add up to 196605, more than 16 bits can hold, while a
  // single word of points follows.
  cases.push_back({"poly-polygon counts past the record",
                   TWmfBuilder().WindowExt(8, 8).Add(0x0538, {3, 65535, 65535, 65535, 1}).Plain()});
  cases.push_back({"text longer than the record",
                   TWmfBuilder().WindowExt(8, 8).Add(0x0521, {60000, 'a'}).Plain()});
  // Options 6 ask for an opaque, clipping rectangle of four words, but the record ends one word
  // later.
  cases.push_back({"extended text with a rectangle cut off",
                   TWmfBuilder().WindowExt(8, 8).Add(0x0A32, {0, 0, 5, 6, 1}).Plain()});
  cases.push_back(
      {"objects out of range",
       TWmfBuilder().WindowExt(8, 8).Select(60000).Delete(65535).Add(0x0234, {9}).Plain(0)});
  // 70000 brushes are more than a 16-bit slot number can address, and the header announces just
  // one. The lambda returns the vector that Plain built, so its local builder can go.
  cases.push_back({"too many objects", [] {
                     TWmfBuilder b;
                     b.WindowExt(8, 8);
                     for (int i = 0; i < 70000; ++i) b.Brush(0, kRed);
                     return b.Rectangle(0, 0, 8, 8).Plain(1);
                   }()});
  cases.push_back({"deep saves", [] {
                     TWmfBuilder b;
                     b.WindowExt(8, 8);
                     // Each save also narrows the clip to between 2 and 8 units, so the saved
                     // states carry clips and not just defaults.
                     for (int i = 0; i < 5000; ++i) b.SaveDC().IntersectClip(0, 0, 8 - i % 7, 8);
                     // A positive level names a saved state counted from the first one, a negative
                     // level counts back from the latest. The first call asks for level 2 and
                     // drops nearly the whole stack, so the calls after it ask for states that no
                     // longer exist.
                     for (int i = 0; i < 5000; ++i) b.RestoreDC(i % 2 ? -3 : 2);
                     // The largest and smallest 16-bit levels and the invalid level 0 finish the
                     // case; -32768 is the one value whose negative doesn't fit in 16 bits.
                     return b.RestoreDC(-32768).RestoreDC(32767).RestoreDC(0).Plain();
                   }()});
  // With a window of one unit, each unit spans 64 pixels in the first draw below. The pen is then
  // 32767 x 64 = 2,097,088 pixels wide, and the shapes extend about as far in both directions.
  cases.push_back({"extreme coordinates and scales",
                   TWmfBuilder()
                       .WindowExt(1, -1)
                       .Pen(0, 32767, kRed)
                       .Select(0)
                       .Add(0x0324, {3, -32768, -32768, 32767, 0, 0, 32767})
                       .Ellipse(-32768, -32768, 32767, 32767)
                       .Add(0x0817, {0, 0, 0, 0, 32767, 32767, -32768, -32768})
                       .Add(0x061C, {32767, 32767, 32767, 32767, -32768, -32768})
                       .Plain()});
  cases.push_back({"many clip rectangles", [] {
                     TWmfBuilder b;
                     b.WindowExt(1000, 1000);
                     // 997 and 991 share no factor, so the 3000 cut-outs all lie at different
                     // places and the clip region keeps gaining pieces instead of repeating old
                     // ones.
                     for (int i = 0; i < 3000; ++i)
                       b.ExcludeClip(i % 997, i % 991, i % 997 + 1, i % 991 + 1);
                     return b.SolidFill(kRed).Rectangle(0, 0, 1000, 1000).Plain();
                   }()});
  // The height -32768 has no positive counterpart in 16 bits, and the window of one unit enlarges
  // it further. The third word, 900, turns the text by 90 degrees, as angles are in tenths of a
  // degree.
  cases.push_back({"huge font", TWmfBuilder()
                                    .WindowExt(1, 1)
                                    .Add(0x02FB, {-32768, 32767, 900, 0, 700, 0, 0, 0, 0})
                                    .Select(0)
                                    .Add(0x0521, {4, 'W' | 'W' << 8, 'W' | 'W' << 8, 0, 0})
                                    .Plain()});
  // Four ways to carry a bitmap, each cut short: a header that ends inside its height field, a
  // 12-byte header with just its size, an old-style 8 x 8 bitmap without any bits, and a pattern
  // brush whose header stops after the bit count.
  cases.push_back({"damaged bitmaps",
                   TWmfBuilder()
                       .WindowExt(8, 8)
                       .Add(0x0F43, {0x20, 0xCC, 0, 8, 8, 0, 0, 8, 8, 0, 0, 40, 0, 30000, 0, 30000})
                       .Add(0x0940, {0x20, 0xCC, 0, 0, 8, 8, 0, 0, 12, 0})
                       .Add(0x0922, {0x20, 0xCC, 0, 0, 8, 8, 0, 0, 0, 8, 8, 2, 0x0101})
                       .Add(0x0142, {5, 0, 40, 0, 8, 0, 8, 0, 1, 32})
                       .Plain()});
  cases.push_back({"record size past the end", [] {
                     std::vector<uint8_t> v =
                         TWmfBuilder().WindowExt(8, 8).Rectangle(0, 0, 4, 4).Plain();
                     // The window record takes 10 bytes after the 18-byte header, so the
                     // rectangle's size begins at byte 28 and becomes 0x00FFFFFF words. An
                     // oversized first record is refused on loading; a later one has to be dealt
                     // with in playback.
                     v[18 + 10] = 0xFF;  // the rectangle's size
                     v[18 + 11] = 0xFF;
                     v[18 + 12] = 0xFF;
                     return v;
                   }()});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TMetafile m;
    Load(m, bytes);
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(64, 64);
    m.Draw(bitmap.Canvas(), {0, 0, 64, 64});
    // A second draw into a rectangle that is mirrored both ways and 20064 pixels on a side, most
    // of it outside the bitmap, repeats the case at a far larger scale.
    m.Draw(bitmap.Canvas(), {64, 64, -20000, -20000});
  }
}

TEST(MetafileHostile, EndlessOverdrawStopsPlayback) {
  // Playback gives up once a file has painted its picture over hundreds of
  // times: what comes after is not drawn.
  auto render = [](int layers) {
    TWmfBuilder b;
    b.WindowExt(1, 1).SolidFill(kRed);
    // In a window of one unit these corners lie 256 pixels before and 768 pixels after the
    // picture's origin, so each layer covers all 256 x 256 pixels.
    for (int i = 0; i < layers; ++i) b.Rectangle(-1, -1, 3, 3);
    b.Brush(0, kBlue).Select(2).Rectangle(-1, -1, 3, 3);
    return Render(b.Plain(), 256, 256);
  };
  // 100 layers stay under the limit and the closing blue rectangle is drawn. With 20000 layers
  // playback ends earlier, so red remains on top.
  EXPECT_EQ(render(100)->PixelColor(100, 100), kBlue);
  EXPECT_EQ(render(20000)->PixelColor(100, 100), kRed);
}

TEST(MetafileHostile, HugePicturesAreRefusedWhenABitmapIsMade) {
  TMetafile m;
  // 65535 units at 1 per inch are 65535 x 96 = 6,291,360 pixels each way. Loading accepts such a
  // size because no pixels are needed yet.
  Load(m, TWmfBuilder().Placeable(-32768, -32768, 32767, 32767, 1));
  // One factor is widened before the multiplication because the product, about 4 x 10^13, doesn't
  // fit in 32 bits.
  EXPECT_GT(int64_t{m.Width()} * m.Height(), kMaxBitmapPixels);
  TBitmap bitmap;
  // The exception type differs from the one for damaged files: the metafile itself is valid and
  // the operation on it is what fails.
  EXPECT_THROW(bitmap.Assign(&m), EInvalidGraphicOperation);
}

// --- The corpus ---------------------------------------------------------------

TEST(MetafileCorpus, EveryFileLoadsOrIsRefusedAndPlays) {
  const std::filesystem::path root = std::filesystem::path(GIFCONV_CORPUS) / "wmf";
  // Without the corpus the test is reported as skipped, not as failed or passed.
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  int loaded = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // The extension is compared exactly, so files ending in ".WMF" are passed over.
    if (!entry.is_regular_file() || entry.path().extension() != ".wmf") continue;
    SCOPED_TRACE(entry.path().string());
    TMetafile m;
    try {
      m.LoadFromNamedFile(entry.path().string());
    } catch (const EInvalidGraphic& e) {
      // A refusal is an accepted outcome, but just with this exception and this text. Another
      // exception type leaves the loop and fails the test.
      EXPECT_STREQ(e.what(), "Metafile is not valid");
      continue;
    }
    ++loaded;
    // An empty picture counts as loaded but isn't played. Leaving here also keeps a size of zero
    // out of the division below.
    if (m.IsEmpty()) continue;
    // Played at a size that keeps the test quick.
    const double scale = std::min(1.0, 300.0 / std::max(m.Width(), m.Height()));
    // The lower limit of 1 matters for very flat pictures: at 3000 x 5 the height would come to
    // 0.5 and be cut to 0.
    const int w = std::max(1, int(m.Width() * scale)), h = std::max(1, int(m.Height() * scale));
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(w, h);
    m.Draw(bitmap.Canvas(), {0, 0, w, h});
  }
  // A folder without usable files, or a loader that refuses everything, would otherwise pass
  // unnoticed.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace platform
