// A frame's rendering, mask, palette and drawing.
#include "frame/frame_render.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "color/palettes.h"
#include "frame/gif_frame.h"
#include "frame/render_scene.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"

namespace gifengine::frame {
namespace {

using namespace gifengine::testing;
using gifengine::picture::TBitmap;
using gifengine::picture::TColor;
using gifengine::picture::TRect;
using gifengine::picture::TRGBQuad;

// Renders and draws a single frame and compares the result with expected indices, colours and
// pictures. A test builds a RenderScene, sets its pixels, then calls Rendering(), EnsureMask() or
// DrawFrame(). Where() turns the bitmap into rows of text, Expected() builds the same rows from a
// rule, and Quad() swaps a colour, whose lowest byte is red, into the blue-first order of a
// bitmap's colour table. RenderedBitmap() looks at the cached rendering without making one, so it
// shows what was dropped. The DitheredRendering tests also depend on a global display setting that
// their fixture switches on and puts back.
TRGBQuad Quad(picture::TColor c) {
  return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0};
}

// Which pixels of the bitmap have the colour, as rows of '#' and '.'.
std::vector<std::string> Where(const picture::TBitmap& bitmap, picture::TColor color) {
  std::vector<std::string> rows;
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::string row;
    for (int x = 0; x < bitmap.Width(); ++x) row += bitmap.PixelColor(x, y) == color ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// The same picture made from a predicate.
std::vector<std::string> Expected(int width, int height, const std::function<bool(int, int)>& in) {
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) row += in(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(FrameRendering, PlainRenderingKeepsEveryIndexUnderTheFramePalette) {
  RenderScene scene(4, 2, {0, 0, 4, 2}, {kRed, kGreen, kBlue});
  scene.SetRows({{0, 1, 2, 0}, {2, 2, 1, 0}});
  scene.MakeTransparent(2);

  picture::TBitmap* rendering = scene.frame->Rendering();
  ASSERT_NE(rendering, nullptr);
  EXPECT_EQ(rendering->PixelFormat(), gifengine::picture::pf8bit);
  ASSERT_EQ(rendering->ColorTable().size(), 256u);
  EXPECT_EQ(rendering->ColorTable()[0], Quad(kRed));
  EXPECT_EQ(rendering->ColorTable()[1], Quad(kGreen));
  EXPECT_EQ(rendering->ColorTable()[2], Quad(kBlue));
  // The frame has three colours but the table has 256 entries; the rest have to be zero, not left
  // over memory.
  for (size_t i = 3; i < 256; ++i) EXPECT_EQ(rendering->ColorTable()[i], TRGBQuad{}) << i;
  // Transparent pixels (index 2) keep their index too.
  const uint8_t expected[2][4] = {{0, 1, 2, 0}, {2, 2, 1, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(rendering->ScanLine(y)[x], expected[y][x]) << x << "," << y;
  // A second call has to hand back the same bitmap, not an equal one.
  EXPECT_EQ(scene.frame->Rendering(), rendering);
}

// A rendering may hold the frame's own index rows (widths that are a
// multiple of 4 need no row padding) rather than a copy. Either side, and a
// bitmap copied from the rendering, must keep what it showed when another one
// is written.
TEST(FrameRendering, RowsSharedWithTheFrameAreCopiedBeforeEitherSideWrites) {
  // Width 4 needs no row padding and can share the rows; width 3 pads each row to 4 bytes, so both
  // storage paths run through the same checks.
  for (const int width : {4, 3}) {
    SCOPED_TRACE(width);
    RenderScene scene(width, 2, {0, 0, width, 2}, {kRed, kGreen, kBlue});
    std::vector<std::vector<uint8_t>> rows = {{0, 1, 2, 0}, {2, 2, 1, 0}};
    // Cuts the rows to the frame's width, since SetRows() copies whole rows. At width 3 they
    // become 0, 1, 2 and 2, 2, 1, so pixel (1, 1) is 2 for both widths.
    for (auto& row : rows) row.resize(static_cast<size_t>(width));
    scene.SetRows(rows);
    picture::TBitmap* rendering = scene.frame->Rendering();
    ASSERT_NE(rendering, nullptr);
    picture::TBitmap copy;
    copy.Assign(rendering);

    scene.frame->RowAt(0)[0] = 2;
    // std::as_const picks the const ScanLine(), which cannot hand out a writable row, so the check
    // itself does not count as a write.
    EXPECT_EQ(std::as_const(*rendering).ScanLine(0)[0], 0);
    EXPECT_EQ(std::as_const(copy).ScanLine(0)[0], 0);

    // The write now goes the other way, into the rendering. Pixel (1, 1) was 2 everywhere, so the
    // frame and the copy still have to read 2.
    rendering->ScanLine(1)[1] = 0;
    EXPECT_EQ(scene.frame->PixelAt(1, 1), 2);
    EXPECT_EQ(std::as_const(copy).ScanLine(1)[1], 2);
    // The frame's own earlier write has to survive the rendering's write as well.
    EXPECT_EQ(scene.frame->PixelAt(0, 0), 2);
  }
}

// Mask rows are padded to 16 bits with the leftmost pixel in bit 7; the
// monochrome bitmap made of them has the same bits.
TEST(FrameRendering, MaskBitsFollowTheTransparentPixels) {
  // 10 bits fit in one 16-bit word, 16 fill it exactly, and 17 need 3 bytes, which round up to 4.
  EXPECT_EQ(MaskRowBytes(10), 2u);
  EXPECT_EQ(MaskRowBytes(16), 2u);
  EXPECT_EQ(MaskRowBytes(17), 4u);
  // At width 10 the last pixel is column 9, bit 6 of byte 1. At width 17 it is column 16, which
  // starts byte 2 at bit 7, past the first 16-bit word.
  for (int width : {10, 17}) {
    RenderScene scene(width, 2, {0, 0, width, 2}, {kRed, kGreen});
    scene.Fill(0);
    scene.frame->RowAt(1)[9] = 1;
    // At width 10 this is column 9 again, in the other row; at width 17 the two marked columns
    // differ.
    scene.frame->RowAt(0)[width - 1] = 1;
    scene.MakeTransparent(1);
    ASSERT_TRUE(scene.frame->EnsureMask());
    const picture::TBitmap* mask = scene.frame->MaskHandle();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->BitsPerPixel(), 1);
    EXPECT_EQ(mask->ScanLine(1)[0], 0x00);
    EXPECT_EQ(mask->ScanLine(1)[1], 0x40);  // column 9: bit 6 of byte 1
    // Width 10 gives byte 9 / 8 = 1 and 0x80 >> 1 = 0x40; width 17 gives byte 16 / 8 = 2 and 0x80
    // >> 0 = 0x80.
    EXPECT_EQ(mask->ScanLine(0)[(width - 1) / 8], 0x80 >> ((width - 1) % 8));
    // A set mask bit reads back as white, so the white pixels are the transparent ones.
    EXPECT_EQ(Where(*mask, kWhite), Expected(width, 2, [&](int x, int y) {
                return (y == 1 && x == 9) || (y == 0 && x == width - 1);
              }));
    EXPECT_FALSE(scene.frame->MaskPending());
  }
}

TEST(FrameRendering, TransparentFrameWithoutTransparentPixelsHasNoMaskAndDrawsOpaque) {
  RenderScene scene(3, 3, {0, 0, 3, 3}, {kRed, kGreen, kBlue});
  scene.Fill(0);
  // Index 2 is declared transparent but no pixel uses it, so there is nothing to mask.
  scene.MakeTransparent(2);
  EXPECT_FALSE(scene.frame->EnsureMask());
  EXPECT_EQ(scene.frame->MaskHandle(), nullptr);
  auto target = WhiteCanvas(3, 3);
  // The last two arguments ask for transparent drawing and for tiling. Even with transparency
  // asked for, the missing mask means that all nine pixels are painted.
  scene.frame->DrawFrame(target->Canvas(), {0, 0, 3, 3}, true, false);
  EXPECT_EQ(Where(*target, kRed), Expected(3, 3, [](int, int) { return true; }));
}

TEST(FrameRendering, TransparentDrawingKeepsTheBackgroundUnderTheMask) {
  RenderScene scene(3, 1, {0, 0, 3, 1}, {kRed, kGreen});
  scene.SetRows({{0, 1, 0}});
  scene.MakeTransparent(1);
  auto target = WhiteCanvas(3, 1);
  scene.frame->DrawFrame(target->Canvas(), {0, 0, 3, 1}, true, false);
  EXPECT_EQ(Where(*target, kRed), std::vector<std::string>{"#.#"});
  // White is the canvas's own colour, in neither of the frame's table entries, so it can only come
  // from the background.
  EXPECT_EQ(target->PixelColor(1, 0), kWhite);
  // Opaque drawing shows the table's colour at the transparent index.
  scene.frame->DrawFrame(target->Canvas(), {0, 0, 3, 1}, false, false);
  // Drawn onto the same canvas, so the middle pixel changes from white to green.
  EXPECT_EQ(target->PixelColor(1, 0), kGreen);
}

// A 10 x 10 frame at (5, 5) of a 20 x 20 screen.
TEST(FrameDrawing, FrameLandsAtItsPlaceScaledWithTheScreen) {
  const struct {
    picture::TRect rect;
    picture::TRect area;
  } cases[] = {
      {{0, 0, 20, 20}, {5, 5, 15, 15}},    // the screen's size: the frame's own place
      {{0, 0, 40, 40}, {10, 10, 30, 30}},  // twice the size: twice the offset and size
      {{2, 1, 22, 21}, {7, 6, 17, 16}},    // moved with the rectangle
  };
  for (const auto& c : cases) {
    RenderScene scene(20, 20, {5, 5, 15, 15}, {kRed});
    scene.Fill(0);
    // Offsets scale with the rectangle and its corner is added: for the doubled one 0 + 5 x 40 /
    // 20 = 10, for the moved one 2 + 5 x 20 / 20 = 7.
    EXPECT_EQ(scene.frame->FrameAreaIn(c.rect), c.area);
    // The canvas reaches to the rectangle's right and bottom edges, so the moved case, 22 x 21,
    // also shows that the strip left of and above the frame stays white.
    auto target = WhiteCanvas(c.rect.Right, c.rect.Bottom);
    scene.frame->DrawFrame(target->Canvas(), c.rect, false, false);
    EXPECT_EQ(Where(*target, kRed), Expected(target->Width(), target->Height(), [&](int x, int y) {
                return x >= c.area.Left && x < c.area.Right && y >= c.area.Top && y < c.area.Bottom;
              }));
  }
}

TEST(FrameDrawing, FrameAreaRoundsHalvesAwayFromZero) {
  // The frame covers 1 to 2 both ways. Its edges are scaled one by one: the bottom is 2 x 5 / 3 =
  // 3.33 -> 3. Scaling the width instead, 1 x 4 / 3 -> 1, would put the right edge at 2 and not at
  // 3.
  RenderScene scene(3, 3, {1, 1, 2, 2}, {kRed});
  // 1 x 4 / 3 = 1.33 -> 1; 2 x 4 / 3 = 2.67 -> 3; 1 x 5 / 3 = 1.67 -> 2.
  EXPECT_EQ(scene.frame->FrameAreaIn({0, 0, 4, 5}), (picture::TRect{1, 2, 3, 3}));
  // 2.5 goes to 3 and -2.5 to -3, so adding a half and truncating would not do for negative
  // values.
  EXPECT_EQ(MulDivRound(5, 1, 2), 3);
  EXPECT_EQ(MulDivRound(-5, 1, 2), -3);
  // A zero divisor gives -1 instead of dividing, as the Windows MulDiv does.
  EXPECT_EQ(MulDivRound(7, 3, 0), -1);
}

TEST(FrameDrawing, TilesRepeatEveryScreenFromTheFramePosition) {
  RenderScene scene(20, 20, {5, 5, 15, 15}, {kRed});
  scene.Fill(0);
  auto target = WhiteCanvas(50, 30);
  // With tiling the rectangle sets how far the tiles go, not their size. The step is the screen's
  // 20 pixels, and the last tiles, at x = 45 and y = 25, are cut to 5 pixels by the canvas. The
  // rule below tests for v >= 5 first because the remainder of a negative number is negative in
  // C++ and would pass as less than 10.
  scene.frame->DrawFrame(target->Canvas(), {0, 0, 50, 30}, false, true);
  // Tiles at x = 5, 25, 45 and y = 5, 25, each at the frame's own size.
  auto inTile = [](int v) { return (v - 5) >= 0 && (v - 5) % 20 < 10; };
  EXPECT_EQ(Where(*target, kRed),
            Expected(50, 30, [&](int x, int y) { return inTile(x) && inTile(y); }));
}

// Tiles start at the frame's place; a screen of 4 x 4 in an 8 x 4 rectangle
// gives two tiles side by side.
TEST(FrameDrawing, TransparentTilesKeepTheBackground) {
  RenderScene scene(4, 4, {0, 0, 2, 2}, {kRed, kGreen});
  scene.SetRows({{0, 1}, {1, 0}});
  scene.MakeTransparent(1);
  auto target = WhiteCanvas(8, 4);
  // The step is the 4-pixel screen, not the 2-pixel frame, so columns 2, 3, 6 and 7 stay empty.
  scene.frame->DrawFrame(target->Canvas(), {0, 0, 8, 4}, true, true);
  EXPECT_EQ(Where(*target, kRed),
            (std::vector<std::string>{"#...#...", ".#...#..", "........", "........"}));
  // Green is the colour of the transparent index; none of it may reach the canvas in either tile.
  EXPECT_EQ(Where(*target, kGreen), Expected(8, 4, [](int, int) { return false; }));
}

TEST(FrameRendering, CachedUntilTheColoursOrTheSizeChange) {
  RenderScene scene(2, 1, {0, 0, 2, 1}, {kRed, kGreen});
  scene.SetRows({{0, 1}});
  picture::TBitmap* first = scene.frame->Rendering();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(scene.frame->Rendering(), first);
  // Makes the palette now, so that finding none after the colour change means it was dropped.
  EXPECT_NE(scene.frame->ObtainPalette(), nullptr);

  // A new colour makes both the rendering and the palette out of date; first must not be used from
  // here on, as its bitmap is gone from the cache.
  scene.frame->LocalColorMap().AppendColor(kBlue);
  EXPECT_EQ(scene.frame->RenderedBitmap(), nullptr);
  EXPECT_EQ(scene.frame->PaletteHandle(), nullptr);
  picture::TBitmap* second = scene.frame->Rendering();
  ASSERT_NE(second, nullptr);
  // The new rendering has to carry the appended colour as its third entry.
  EXPECT_EQ(second->ColorTable()[2], Quad(kBlue));

  scene.frame->SetLeft(0);  // same place: nothing changes
  EXPECT_NE(scene.frame->RenderedBitmap(), nullptr);
  // A new width changes the size of the pixel buffer, so the old rendering no longer fits the
  // frame.
  scene.frame->SetWidth(3);
  EXPECT_EQ(scene.frame->RenderedBitmap(), nullptr);
}

// A frame that takes its colours from the global table renders again when
// that table changes.
TEST(FrameRendering, GlobalColourChangeDropsRenderingsThatUseIt) {
  // The empty local list leaves the frame without a table of its own, so both renderings below
  // take their colours from the document.
  RenderScene scene(2, 1, {0, 0, 2, 1}, {}, {kRed, kGreen});
  scene.SetRows({{0, 1}});
  ASSERT_NE(scene.frame->Rendering(), nullptr);
  EXPECT_EQ(scene.frame->Rendering()->ColorTable()[1], Quad(kGreen));
  scene.document.GlobalColorMap().AppendColor(kBlue);
  // The change is made on the document's table, not on the frame, and still has to reach the
  // frame's cache.
  EXPECT_EQ(scene.frame->RenderedBitmap(), nullptr);
  EXPECT_EQ(scene.frame->Rendering()->ColorTable()[2], Quad(kBlue));
}

TEST(FrameRendering, NoColourTableAnywhereFailsAndCachesNothing) {
  RenderScene scene(2, 2, {0, 0, 2, 2}, {});
  try {
    scene.frame->Rendering();
    // Reached only if nothing was thrown; without it the test would pass when the error is
    // missing.
    ADD_FAILURE() << "rendered without colours";
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "No global or local color table defined");
  }
  // The failed attempt must not leave a half-made bitmap that a later call would return.
  EXPECT_EQ(scene.frame->RenderedBitmap(), nullptr);
}

// One call of the progress handler. The defaulted comparison lets whole lists of events be
// compared, including their order.
struct ProgressEvent {
  gifengine::picture::ProgressStage stage;
  int percent;
  std::string message;
  bool operator==(const ProgressEvent&) const = default;
};

TEST(FrameRendering, ProgressEvery32RowsAndAbortLeavesNoRendering) {
  using gifengine::picture::ProgressStage;
  // The frame is 70 rows high so that the 32-row step comes up twice after row 0, with a remainder
  // at the end.
  RenderScene scene(1, 70, {0, 0, 1, 70}, {kRed});
  std::vector<ProgressEvent> events;
  scene.document.OnProgress = [&](gifengine::picture::TPersistent* sender,
                                  picture::ProgressStage stage, int percent, bool,
                                  const picture::TRect&, const std::string& message) {
    // The handler is set on the document, but the sender it gets is the frame being rendered.
    EXPECT_EQ(sender, scene.frame);
    events.push_back({stage, percent, message});
  };
  ASSERT_NE(scene.frame->Rendering(), nullptr);
  const std::string m = "Rendering...";
  // Rows 0, 32, 64 of 70: 0, 45.7 and 91.4 percent, rounded.
  EXPECT_EQ(events, (std::vector<ProgressEvent>{{picture::ProgressStage::Starting, 0, m},
                                                {picture::ProgressStage::Running, 0, m},
                                                {picture::ProgressStage::Running, 46, m},
                                                {picture::ProgressStage::Running, 91, m},
                                                {picture::ProgressStage::Ending, 100, m}}));

  // Without this the next Rendering() would return the cached bitmap and report no progress at
  // all.
  scene.frame->ReleaseBitmap();
  events.clear();
  scene.document.OnProgress = [&](gifengine::picture::TPersistent*, picture::ProgressStage stage,
                                  int percent, bool, const picture::TRect&,
                                  const std::string& message) {
    events.push_back({stage, percent, message});
    // Skips the event at 0 percent and throws at the next one, 46 percent, when part of the rows
    // is already done.
    if (stage == picture::ProgressStage::Running && percent > 0)
      throw gifengine::platform::EAbort("stop");
  };
  // EAbort does not reach the caller: Rendering() returns null, and nothing is cached.
  EXPECT_EQ(scene.frame->Rendering(), nullptr);
  EXPECT_EQ(scene.frame->RenderedBitmap(), nullptr);
  ASSERT_FALSE(events.empty());
  // The closing event still comes, but with 0 percent where a finished rendering reports 100.
  EXPECT_EQ(events.back(), (ProgressEvent{picture::ProgressStage::Ending, 0, m}));
}

TEST(FrameRendering, CopiesTakeTheRendering) {
  RenderScene scene(2, 1, {0, 0, 2, 1}, {kRed, kGreen});
  scene.SetRows({{1, 0}});
  ASSERT_NE(scene.frame->Rendering(), nullptr);

  const auto copyOwned = scene.document.NewFrame();
  TGIFSubImage& copy = *copyOwned;
  copy.Assign(scene.frame);
  // RenderedBitmap() does not render, so a bitmap here means Assign() brought it along; the next
  // check wants it to be a separate object from the source's.
  ASSERT_NE(copy.RenderedBitmap(), nullptr);
  EXPECT_NE(copy.RenderedBitmap(), scene.frame->RenderedBitmap());
  // The row is 1, 0, so green comes first; swapped pixels or colours would show.
  EXPECT_EQ(copy.RenderedBitmap()->PixelColor(0, 0), kGreen);
  EXPECT_EQ(copy.RenderedBitmap()->PixelColor(1, 0), kRed);

  picture::TBitmap target;
  // A bitmap also accepts a frame directly and takes over its 8-bit rendering.
  target.Assign(scene.frame);
  EXPECT_EQ(target.PixelFormat(), gifengine::picture::pf8bit);
  EXPECT_EQ(target.PixelColor(0, 0), kGreen);

  gif::TGIFImage other;
  try {
    // A colour map cannot take a frame; the error names the source class and then the target
    // class.
    other.GlobalColorMap().Assign(scene.frame);
    ADD_FAILURE() << "a frame went into a colour map";
  } catch (const gifengine::platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TGIFSubImage to a TGIFGlobalColorMap");
  }
}

// On a palette display frames are dithered onto the 216-colour cube.
class DitheredRendering : public ::testing::Test {
 protected:
  // Turns the setting on and keeps its former value in one step.
  void SetUp() override { platform_ = std::exchange(EngineSettings::PaletteDisplay, true); }
  // The setting is shared by the whole program, so leaving it on would make later tests render
  // dithered too.
  void TearDown() override { EngineSettings::PaletteDisplay = platform_; }

 private:
  bool platform_ = false;
};

TEST_F(DitheredRendering, CubeColoursMapExactlyAndTheTableIsTheCube) {
  // (51, 102, 153) is cube entry 36 x 1 + 6 x 2 + 3 = 51.
  RenderScene scene(5, 3, {0, 0, 5, 3}, {0x996633});
  scene.Fill(0);
  // The palette has just the 216 cube entries, while the bitmap's table below is filled up to 256
  // with zeros.
  EXPECT_EQ(scene.frame->ObtainPalette()->Entries.size(), 216u);
  picture::TBitmap* rendering = scene.frame->Rendering();
  ASSERT_NE(rendering, nullptr);
  ASSERT_EQ(rendering->ColorTable().size(), 256u);
  const gifengine::picture::HPALETTE cube = color::MakeCubePalette();
  for (size_t i = 0; i < 216; ++i) {
    const gifengine::picture::TPaletteEntry& e = cube->Entries[i];
    // Palette entries are compared field by field because the table stores blue first.
    EXPECT_EQ(rendering->ColorTable()[i], (TRGBQuad{e.Blue, e.Green, e.Red, 0})) << i;
  }
  for (size_t i = 216; i < 256; ++i) EXPECT_EQ(rendering->ColorTable()[i], TRGBQuad{}) << i;
  // The colour lies exactly on the cube, so there is no error to spread and the dither must not
  // disturb a single pixel.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(rendering->ScanLine(y)[x], 51);
}

TEST_F(DitheredRendering, MidGrayIsSpreadOverTheTwoNearestGrays) {
  RenderScene scene(16, 16, {0, 0, 16, 16}, {0x808080});
  scene.Fill(0);
  picture::TBitmap* rendering = scene.frame->Rendering();
  ASSERT_NE(rendering, nullptr);
  int sum = 0;
  int low = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t index = rendering->ScanLine(y)[x];
      // The grays of the cube have equal steps: 36 x 2 + 6 x 2 + 2 = 86 is 2 x 51 = 102, and 36 x
      // 3 + 6 x 3 + 3 = 129 is 3 x 51 = 153.
      ASSERT_TRUE(index == 86 || index == 129) << int{index};  // grays 102 and 153
      low += index == 86;
      sum += index == 86 ? 102 : 153;
    }
  }
  // Both grays have to occur; plain mapping to the nearest one would give a single value.
  EXPECT_GT(low, 0);
  EXPECT_LT(low, 256);
  // The average has to stay near 128. An exact split has 25 / 51 of the pixels, about 125 of 256,
  // at 102; a tolerance of 3 allows about 15 pixels more or fewer.
  EXPECT_NEAR(sum / 256.0, 128.0, 3.0);
}

TEST_F(DitheredRendering, TransparentPixelsAreSkippedAndMaskedInBothDirections) {
  // Index 1 is transparent; its colour (250, 10, 10) is nearest to cube
  // entry (204, 0, 0) = 144.
  RenderScene scene(9, 3, {0, 0, 9, 3}, {0x996633, 0x0A0AFA});
  scene.Fill(0);
  // Row 1 has a transparent pixel at each end, so one is met first and one last whichever way the
  // row is walked.
  scene.frame->RowAt(1)[0] = 1;
  scene.frame->RowAt(1)[8] = 1;
  scene.frame->RowAt(2)[4] = 1;
  scene.MakeTransparent(1);
  picture::TBitmap* rendering = scene.frame->Rendering();
  ASSERT_NE(rendering, nullptr);
  // EnsureMask() is not called here: the mask has to be there after Rendering() alone.
  const picture::TBitmap* mask = scene.frame->MaskHandle();
  ASSERT_NE(mask, nullptr);
  auto transparent = [](int x, int y) {
    return (y == 1 && (x == 0 || x == 8)) || (y == 2 && x == 4);
  };
  EXPECT_EQ(Where(*mask, kWhite), Expected(9, 3, transparent));
  // The opaque pixels all have to stay exactly 51, which they would not if a skipped pixel passed
  // a colour error to its neighbours.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(rendering->ScanLine(y)[x], transparent(x, y) ? 144 : 51) << x << "," << y;
}

}  // namespace
}  // namespace gifengine::frame
