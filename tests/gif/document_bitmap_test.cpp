// The document's first-frame bitmap and palette.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/gif_frame.h"
#include "frame/render_scene.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;
using gifengine::picture::TBitmap;
using gifengine::picture::TColor;

// Packs each palette entry as a TColor with red in the lowest byte and blue in the third, so red
// 0x33, green 0x66, blue 0x99 becomes 0x996633. A null palette gives an empty list, which lets the
// tests compare without checking the handle first.
std::vector<picture::TColor> ColorsOf(const gifengine::picture::HPALETTE& palette) {
  std::vector<picture::TColor> colors;
  if (palette)
    for (const auto& e : palette->Entries)
      colors.push_back(e.Red | static_cast<picture::TColor>(e.Green) << 8 |
                       static_cast<picture::TColor>(e.Blue) << 16);
  return colors;
}

// Every pixel's colour, rows top first.
std::vector<std::vector<picture::TColor>> PixelsOf(const picture::TBitmap& bitmap) {
  // All the rows exist before the loops run, because each pixel is appended to the row picked by
  // its y. A bitmap of height 0 gives no rows.
  std::vector<std::vector<picture::TColor>> rows(static_cast<size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      rows[static_cast<size_t>(y)].push_back(bitmap.PixelColor(x, y));
  return rows;
}

// Rectangles are left, top, right, bottom; the first colour list is the frame's local table, and
// an optional second one is the global table.
TEST(FirstFrameBitmap, FrameCoveringTheScreenGivesACopyOfItsRendering) {
  RenderScene scene(3, 2, {0, 0, 3, 2}, {kRed, kGreen, kBlue});
  scene.SetRows({{0, 1, 2}, {2, 1, 0}});
  picture::TBitmap* bitmap = scene.document.FirstFrameBitmap();
  ASSERT_NE(bitmap, nullptr);
  // A second call returns the same object: the document keeps the bitmap, and the caller must not
  // delete it.
  EXPECT_EQ(scene.document.FirstFrameBitmap(), bitmap);
  picture::TBitmap* rendering = scene.frame->RenderedBitmap();
  ASSERT_NE(rendering, nullptr);
  EXPECT_NE(bitmap, rendering);
  // The copy shares the rendering's pixels rather than duplicating them.
  EXPECT_EQ(std::as_const(*bitmap).ScanLine(0).data(),
            std::as_const(*rendering).ScanLine(0).data());
  EXPECT_EQ(bitmap->PixelFormat(), gifengine::picture::pf8bit);
  // The table is filled up to 256 entries although the frame has only three colours.
  ASSERT_EQ(bitmap->ColorTable().size(), 256u);
  EXPECT_TRUE(std::equal(bitmap->ColorTable().begin(), bitmap->ColorTable().end(),
                         rendering->ColorTable().begin()));
  EXPECT_EQ(PixelsOf(*bitmap), (std::vector<std::vector<picture::TColor>>{{kRed, kGreen, kBlue},
                                                                          {kBlue, kGreen, kRed}}));

  // A frame of the screen's size placed at an offset is copied as it is.
  scene.frame->Descriptor.Left = 2;
  scene.frame->Descriptor.Top = 1;
  // The descriptor fields were written directly, so the kept bitmap is dropped by hand to make the
  // next call build a new one from the moved frame. Asking for BitmapCache afterwards gives null,
  // so that accessor does not build anything itself.
  scene.document.DropBitmapCache();
  EXPECT_EQ(scene.document.BitmapCache(), nullptr);
  bitmap = scene.document.FirstFrameBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelsOf(*bitmap), (std::vector<std::vector<picture::TColor>>{{kRed, kGreen, kBlue},
                                                                          {kBlue, kGreen, kRed}}));
}

// When the frame does not cover the screen, the result is a screen-sized 32-bit bitmap rather than
// an 8-bit copy. With the frame at (2, 1), its pixel (1, 0) lands at (3, 1) and must be green,
// even though that index is marked transparent.
TEST(FirstFrameBitmap, SmallerFrameIsDrawnOpaqueOnAWhiteScreen) {
  // A 2 x 2 frame at (2, 1) of a 5 x 3 screen, coloured by the global
  // table; index 1 is transparent and still shows its colour.
  RenderScene scene(5, 3, {2, 1, 4, 3}, {}, {kRed, kGreen, kBlue});
  scene.SetRows({{0, 1}, {2, 0}});
  scene.MakeTransparent(1);
  picture::TBitmap* bitmap = scene.document.FirstFrameBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat(), gifengine::picture::pfDevice);
  EXPECT_EQ(bitmap->BitsPerPixel(), 32);
  EXPECT_TRUE(bitmap->ColorTable().empty());
  const picture::TColor w = kWhite;
  EXPECT_EQ(PixelsOf(*bitmap),
            (std::vector<std::vector<picture::TColor>>{
                {w, w, w, w, w}, {w, w, kRed, kGreen, w}, {w, w, kBlue, kRed, w}}));
  // The bitmap has no colour table of its own at this depth, yet its palette still carries the
  // three global colours.
  EXPECT_EQ(ColorsOf(bitmap->Palette()), (std::vector<picture::TColor>{kRed, kGreen, kBlue}));
}

TEST(FirstFrameBitmap, EmptyDocumentHasNone) {
  TGIFImage document;
  EXPECT_EQ(document.FirstFrameBitmap(), nullptr);
  EXPECT_EQ(document.QueryPalette(), nullptr);
}

// The screen's size counts here, not the frame's: the frame is only 2 x 2, but the screen would
// need 4,294,836,225 pixels.
TEST(FirstFrameBitmap, HugeScreenIsRefusedBeforeAllocating) {
  RenderScene scene(65535, 65535, {0, 0, 2, 2}, {kRed});
  // The second attempt must fail in the same way, which shows that the first left no partly built
  // bitmap in the cache to be handed out.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      scene.document.FirstFrameBitmap();
      ADD_FAILURE() << "a 65535 x 65535 bitmap was made";
    } catch (const gifengine::platform::EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Image exceeds maximum size");
    }
    EXPECT_EQ(scene.document.BitmapCache(), nullptr);
  }
}

TEST(FirstFrameBitmap, ChangedGlobalColoursDropTheBitmap) {
  RenderScene scene(2, 1, {0, 0, 2, 1}, {}, {kRed, kGreen});
  scene.SetRows({{1, 2}});
  picture::TBitmap* bitmap = scene.document.FirstFrameBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelColor(1, 0), kBlack);  // index 2 is past the table
  // Cleared first, so that the true value seen below can only come from appending the colour.
  scene.document.PaletteDirty = false;
  scene.document.GlobalColorMap().AppendColor(kBlue);
  EXPECT_EQ(scene.document.BitmapCache(), nullptr);
  EXPECT_TRUE(scene.document.PaletteDirty);
  // The bitmap has to be asked for again, since the earlier pointer went with the dropped cache.
  // Index 2 now names the third colour, blue, instead of falling past the table.
  bitmap = scene.document.FirstFrameBitmap();
  EXPECT_EQ(bitmap->PixelColor(1, 0), kBlue);
}

// The 1 x 1 frame sits at (1, 1) of a 2 x 2 screen, so the assigned bitmap shows green there and
// white at (0, 0).
TEST(FirstFrameBitmap, CopyToBitmapTakesTheFirstFrameBitmap) {
  RenderScene scene(2, 2, {1, 1, 2, 2}, {kGreen});
  picture::TBitmap target;
  target.Assign(&scene.document);
  EXPECT_EQ(target.Width(), 2);
  EXPECT_EQ(target.PixelColor(0, 0), kWhite);
  EXPECT_EQ(target.PixelColor(1, 1), kGreen);

  TGIFImage empty;
  // The target still holds the picture from above; assigning an empty document must clear it
  // rather than leave it alone.
  target.Assign(&empty);
  EXPECT_TRUE(target.IsEmpty());

  TGIFImage other;
  try {
    other.GlobalColorMap().Assign(&scene.document);
    ADD_FAILURE() << "a document went into a colour map";
  } catch (const gifengine::platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TGIFImage to a TGIFGlobalColorMap");
  }
}

// The frame has a local blue, but the global table wins when both exist. The second query returns
// the very handle that was kept.
TEST(QueryPalette, GlobalTableIsExportedAndKept) {
  RenderScene scene(1, 1, {0, 0, 1, 1}, {kBlue}, {kRed, kGreen});
  const gifengine::picture::HPALETTE palette = scene.document.QueryPalette();
  EXPECT_EQ(ColorsOf(palette), (std::vector<picture::TColor>{kRed, kGreen}));
  EXPECT_EQ(scene.document.PaletteCache(), palette);
  EXPECT_EQ(scene.document.QueryPalette(), palette);
}

TEST(QueryPalette, PaletteDisplayGivesTheCube) {
  const bool saved = std::exchange(frame::EngineSettings::PaletteDisplay, true);
  RenderScene scene(1, 1, {0, 0, 1, 1}, {kBlue}, {kRed, kGreen});
  const gifengine::picture::HPALETTE palette = scene.document.QueryPalette();
  // The setting is shared by the whole program, so it goes back before any ASSERT can leave the
  // test early and affect later tests.
  frame::EngineSettings::PaletteDisplay = saved;
  ASSERT_EQ(ColorsOf(palette).size(), 216u);
  // Red steps by 36 entries, green by 6 and blue by 1, each step adding 0x33. Entry 51 is
  // therefore red 0x33, green 0x66, blue 0x99.
  EXPECT_EQ(ColorsOf(palette)[36 * 1 + 6 * 2 + 3], 0x996633u);
}

TEST(QueryPalette, WithoutGlobalTableTheFirstFramesPaletteIsLentNotKept) {
  RenderScene scene(1, 1, {0, 0, 1, 1}, {kBlue, kGreen});
  EXPECT_EQ(ColorsOf(scene.document.QueryPalette()), (std::vector<picture::TColor>{kBlue, kGreen}));
  EXPECT_EQ(scene.document.PaletteCache(), nullptr);
  // Had the document kept the first palette, the red added here would be missing from the second
  // answer.
  scene.frame->LocalColorMap().AppendColor(kRed);
  EXPECT_EQ(ColorsOf(scene.document.QueryPalette()),
            (std::vector<picture::TColor>{kBlue, kGreen, kRed}));
}

TEST(QueryPalette, NoTableAnywhereIsANestedQueryError) {
  RenderScene scene(1, 1, {0, 0, 1, 1}, {});
  // Asking twice checks that a failed query does not change the answer of the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      scene.document.QueryPalette();
      ADD_FAILURE() << "a palette without colours";
    } catch (const platform::GIFException& e) {
      EXPECT_STREQ(e.what(), "No global or local color table defined");
    }
  }
  // The busy flag went down with the error.
  scene.document.GlobalColorMap().AppendColor(kRed);
  EXPECT_EQ(ColorsOf(scene.document.QueryPalette()), std::vector<picture::TColor>{kRed});
}

}  // namespace
}  // namespace gifengine::gif
