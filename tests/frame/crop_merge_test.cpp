// Cropping a frame to what it shows and masking the pixels that the
// previous frame already shows.
#include "frame/frame_crop_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"

namespace gifengine::frame {
namespace {

// Global colours: index i is (i, i, i) for i below count.
void GlobalGreys(gif::TGIFImage& document, int count) {
  // Appends to whatever the table already holds, so index and grey level agree only for a fresh
  // document. More than 256 colours would throw.
  for (int i = 0; i < count; ++i)
    document.GlobalColorMap().AppendColor(static_cast<gifengine::picture::TColor>(i * 0x010101));
}

// Describes one frame for AddFrame. The defaults give a single pixel at the origin. The pixels run
// row by row and must not exceed width times height. Designated initialisers have to follow
// declaration order, so reordering these fields breaks the tests that use them.
struct Spec {
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<uint8_t> pixels;
  int transparent = -1;  // -1: no transparency
  int disposal = -1;     // -1: no graphic control extension (unless transparent)
};

TGIFSubImage* AddFrame(gif::TGIFImage& document, const Spec& spec) {
  auto owned = document.NewFrame();
  // The raw pointer is taken before ownership moves to the document and stays usable while the
  // document keeps the frame.
  TGIFSubImage* frame = owned.get();
  document.AppendFrame(std::move(owned));
  // Sizing comes before the copy, which does not check that the pixels fit into the frame.
  frame->ChangeBounds(spec.left, spec.top, spec.width, spec.height);
  std::copy(spec.pixels.begin(), spec.pixels.end(), frame->Pixels());
  // A disposal of 0 also creates a control block, since only negative values mean none. That
  // allows a frame with a block but without transparency.
  if (spec.transparent >= 0 || spec.disposal >= 0) {
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
    if (spec.disposal >= 0) control->SetDisposal(static_cast<uint8_t>(spec.disposal));
    if (spec.transparent >= 0) {
      control->SetTransparentColor(true);
      control->SetTransparentIndex(static_cast<uint8_t>(spec.transparent));
    }
    frame->ExtensionList().AppendItem(std::move(control));
  }
  return frame;
}

std::vector<uint8_t> PixelsOf(const TGIFSubImage& frame) {
  // An empty frame answers before its pixel pointer is used.
  if (frame.IsEmpty()) return {};
  return {frame.Pixels(), frame.Pixels() + frame.PixelBytes()};
}

// ---------------------------------------------------------------------------
// CropTransparentBorders

TEST(CropTransparentBorders, KeepsOnlyTheRectangleThatShowsSomething) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  document.SetScreenWidth(40);
  document.SetScreenHeight(40);
  // 4 x 3 at (10, 20), transparent index 3, one pixel of 1 at column 2, row 1.
  TGIFSubImage* frame = AddFrame(document, {.left = 10,
                                            .top = 20,
                                            .width = 4,
                                            .height = 3,
                                            .pixels = {3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3},
                                            .transparent = 3});
  // A cached bitmap is planted so the test can see it dropped: once the frame is cut, the picture
  // in it no longer fits.
  frame->SetRenderedBitmap(std::make_unique<gifengine::picture::TBitmap>());
  frame->CropTransparentBorders();
  // The visible pixel lies at column 2, row 1 of a frame placed at (10, 20), which is (12, 21) on
  // the screen. Right and bottom are exclusive, hence 13 and 22 for a single pixel.
  EXPECT_EQ(frame->FrameRect(), (gifengine::picture::TRect{12, 21, 13, 22}));
  EXPECT_EQ(PixelsOf(*frame), std::vector<uint8_t>{1});
  EXPECT_EQ(frame->PixelBytes(), 1);
  EXPECT_EQ(frame->RenderedBitmap(), nullptr);
  // Cropping changes the frame's rectangle and leaves the document's screen size alone.
  EXPECT_EQ(document.ScreenWidth(), 40);
}

TEST(CropTransparentBorders, CutsEachSideAndKeepsInnerTransparentPixels) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  // 5 x 4; the picture spans columns 1..3 and rows 1..2 with a hole inside.
  // clang-format off
  TGIFSubImage* frame = AddFrame(document, {.left = 2, .top = 3, .width = 5, .height = 4, .pixels = {
      0, 0, 0, 0, 0,
      0, 1, 0, 2, 0,
      0, 0, 0, 1, 0,
      0, 0, 0, 0, 0}, .transparent = 0});
  // clang-format on
  frame->CropTransparentBorders();
  // One column goes on each side, one row at the top and one at the bottom. The left edge moves
  // from 2 to 3 and the top from 3 to 4; with 3 columns and 2 rows left, the exclusive right and
  // bottom edges are both 6.
  EXPECT_EQ(frame->FrameRect(), (gifengine::picture::TRect{3, 4, 6, 6}));
  EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{1, 0, 2, 0, 0, 1}));
}

TEST(CropTransparentBorders, AllTransparentFrameBecomesEmptyWithoutExtensions) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  TGIFSubImage* frame =
      AddFrame(document, {.width = 2, .height = 2, .pixels = {2, 2, 2, 2}, .transparent = 2});
  // No visible pixel means no rectangle to keep. The frame is emptied and its extensions go too,
  // so the transparency flag and the pointer to the control block have to be reset with them.
  frame->CropTransparentBorders();
  EXPECT_TRUE(frame->IsEmpty());
  EXPECT_EQ(frame->ExtensionList().ItemCount(), 0);
  EXPECT_FALSE(frame->IsTransparent);
  EXPECT_EQ(frame->ControlExtension, nullptr);
}

TEST(CropTransparentBorders, OpaqueOrUntouchedFramesStayAsTheyAre) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  // Not transparent: borders of one colour are kept.
  TGIFSubImage* opaque =
      AddFrame(document, {.width = 3, .height = 1, .pixels = {0, 1, 0}, .disposal = 0});
  // The frame has a control block but no transparent colour, so the zeros at both ends are visible
  // black and must stay.
  opaque->CropTransparentBorders();
  EXPECT_EQ(opaque->FrameRect(), (gifengine::picture::TRect{0, 0, 3, 1}));
  EXPECT_EQ(PixelsOf(*opaque), (std::vector<uint8_t>{0, 1, 0}));
  // Transparent but nothing at the edges to cut: the cache survives.
  TGIFSubImage* full =
      AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}, .transparent = 0});
  full->SetRenderedBitmap(std::make_unique<gifengine::picture::TBitmap>());
  full->CropTransparentBorders();
  EXPECT_EQ(full->FrameRect(), (gifengine::picture::TRect{0, 0, 2, 1}));
  // The cached bitmap is dropped only when something is cut; here the rectangle is unchanged and
  // the cache still fits.
  EXPECT_NE(full->RenderedBitmap(), nullptr);
}

// ---------------------------------------------------------------------------
// MaskUnchangedPixels

TEST(MaskUnchangedPixels, PixelsEqualOnTheSameTableBecomeTheTransparentIndex) {
  gif::TGIFImage document;
  GlobalGreys(document, 8);
  // Previous covers columns 0..3; this frame sits at column 1, width 4.
  TGIFSubImage* previous =
      AddFrame(document, {.width = 4, .height = 1, .pixels = {1, 2, 3, 4}, .disposal = 1});
  TGIFSubImage* frame = AddFrame(
      document, {.left = 1, .width = 4, .height = 1, .pixels = {2, 5, 4, 2}, .transparent = 7});
  // Pixels are matched by their place on the screen, so column 0 of this frame meets column 1 of
  // the previous one. The values 2, 5, 4 meet 2, 3, 4. Both frames use the global table, so equal
  // indices mean equal colours.
  frame->MaskUnchangedPixels(previous);
  // Columns 1 and 3 match; column 4 lies outside previous.
  EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{7, 5, 7, 2}));
  // The frame was already transparent, so its index 7 serves as the mask and no second control
  // block is added.
  EXPECT_EQ(frame->ControlExtension->TransparentIndex(), 7);
  EXPECT_EQ(frame->ExtensionList().ItemCount(), 1);
}

TEST(MaskUnchangedPixels, DifferentTablesCompareColoursNotIndices) {
  gif::TGIFImage document;
  const gifengine::picture::TColor previousColors[] = {0x0000FF, 0x00FF00, 0xFF0000};
  const gifengine::picture::TColor frameColors[] = {0xFF0000, 0x0000FF, 0x00FF00, 0x000000};
  TGIFSubImage* previous = AddFrame(document, {.width = 3, .height = 1, .pixels = {0, 1, 2}});
  for (auto c : previousColors) previous->LocalColorMap().AppendColor(c);
  TGIFSubImage* frame =
      AddFrame(document, {.width = 3, .height = 1, .pixels = {1, 0, 0}, .transparent = 3});
  for (auto c : frameColors) frame->LocalColorMap().AppendColor(c);
  // This frame holds index 0 twice with different results: blue stays where the previous frame
  // shows green, and is masked where it shows blue.
  frame->MaskUnchangedPixels(previous);
  // Column 0: red both (indices 1 and 0); column 1: blue vs green; column
  // 2: blue both (0 and 2).
  EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{3, 0, 3}));
}

TEST(MaskUnchangedPixels, SkipsWhatEitherFrameHidesAlready) {
  gif::TGIFImage document;
  GlobalGreys(document, 8);
  TGIFSubImage* previous = AddFrame(
      document, {.width = 3, .height = 1, .pixels = {6, 2, 3}, .transparent = 6, .disposal = 1});
  TGIFSubImage* frame =
      AddFrame(document, {.width = 3, .height = 1, .pixels = {6, 2, 5}, .transparent = 5});
  // Both frames hold 6 in column 0, but the previous frame's 6 is transparent and whatever lies
  // beneath it is on the screen. Masking this pixel would let that older content through. Column 1
  // is visible and equal in both, so it becomes 5.
  frame->MaskUnchangedPixels(previous);
  // Column 0: previous shows nothing there, so 6 stays; column 2 is already
  // transparent.
  EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{6, 5, 5}));
}

TEST(MaskUnchangedPixels, NothingChangesWhenThePreviousFrameDoesNotStay) {
  // Disposal 2 clears the frame's area to the background and 3 restores what was there before it.
  // Either way the previous pixels are gone when this frame is drawn, so a transparent pixel could
  // not rely on them.
  for (int disposal : {2, 3}) {
    gif::TGIFImage document;
    GlobalGreys(document, 4);
    TGIFSubImage* previous =
        AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}, .disposal = disposal});
    TGIFSubImage* frame = AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}});
    frame->MaskUnchangedPixels(previous);
    EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{1, 2})) << "disposal " << disposal;
    EXPECT_FALSE(frame->IsTransparent);
    // The frame is turned down before a transparent index is chosen, so no black is appended to
    // the shared table.
    EXPECT_EQ(document.GlobalColorMap().Count(), 4);
  }
}

TEST(MaskUnchangedPixels, NothingChangesWithoutAnOverlappingPreviousFrame) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  TGIFSubImage* frame = AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}});
  frame->MaskUnchangedPixels(nullptr);
  // The neighbour has the same pixels but starts at column 2, where the first frame ends. Only the
  // lack of overlap keeps the pixels from being masked.
  TGIFSubImage* beside = AddFrame(document, {.left = 2, .width = 2, .height = 1, .pixels = {1, 2}});
  frame->MaskUnchangedPixels(beside);
  // This frame is not given to the document; the local pointer owns it and keeps the reference
  // valid to the end of the test.
  const auto emptyOwned = document.NewFrame();
  TGIFSubImage& empty = *emptyOwned;
  frame->MaskUnchangedPixels(&empty);
  EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(frame->IsTransparent);
}

TEST(MaskUnchangedPixels, OpaqueFrameGainsTransparencyOnlyWhenItsTableHasRoom) {
  // A local table of 256 entries cannot take one more; with 200, black is
  // appended as entry 200 and becomes the transparent index.
  for (int entries : {256, 200}) {
    SCOPED_TRACE(entries);
    gif::TGIFImage document;
    TGIFSubImage* previous =
        AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}, .disposal = 1});
    TGIFSubImage* frame = AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 3}});
    for (int i = 0; i < entries; ++i) {
      previous->LocalColorMap().AppendColor(static_cast<gifengine::picture::TColor>(i * 0x010101));
      frame->LocalColorMap().AppendColor(static_cast<gifengine::picture::TColor>(i * 0x010101));
    }
    // Both tables hold the same greys, so pixel 0 matches with value 1 and pixel 1 differs with 2
    // against 3. Masking needs a transparent index, and whether one can be had depends on the size
    // of this frame's local table.
    frame->MaskUnchangedPixels(previous);
    if (entries == 256) {
      EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{1, 3}));
      EXPECT_FALSE(frame->IsTransparent);
      // A full table leaves no trace of the attempt: no pixel changes and no control block is
      // added.
      EXPECT_EQ(frame->ExtensionList().ItemCount(), 0);
    } else {
      EXPECT_EQ(PixelsOf(*frame), (std::vector<uint8_t>{200, 3}));
      EXPECT_EQ(frame->LocalColorMap().Count(), 201);
      // Entry 0 is already black, yet a separate black is appended. Reusing entry 0 would make
      // pixels that really show black transparent.
      EXPECT_EQ(frame->LocalColorMap().Colors()[200], (TGIFColor{0, 0, 0}));
      ASSERT_TRUE(frame->IsTransparent);
      ASSERT_NE(frame->ControlExtension, nullptr);
      EXPECT_EQ(frame->ControlExtension->TransparentIndex(), 200);
      EXPECT_EQ(frame->ExtensionList().ItemCount(), 1);
    }
  }
}

TEST(MaskUnchangedPixels, ExistingControlBlockIsReusedForTheNewTransparency) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  TGIFSubImage* previous =
      AddFrame(document, {.width = 1, .height = 1, .pixels = {1}, .disposal = 1});
  TGIFSubImage* frame = AddFrame(document, {.width = 1, .height = 1, .pixels = {1}, .disposal = 2});
  // The previous frame's disposal decides whether masking is possible; this frame's own disposal
  // of 2 does not stand in the way and must survive when transparency is added to its block.
  frame->MaskUnchangedPixels(previous);
  ASSERT_EQ(frame->ExtensionList().ItemCount(), 1);
  EXPECT_TRUE(frame->ControlExtension->IsTransparentColor());
  EXPECT_EQ(frame->ControlExtension->Disposal(), 2);
  EXPECT_EQ(frame->ControlExtension->TransparentIndex(), 4);  // black appended to the global table
  EXPECT_EQ(PixelsOf(*frame), std::vector<uint8_t>{4});
}

// ---------------------------------------------------------------------------
// HasRoomForTransparent and ChooseTransparentIndex

TEST(HasRoomForTransparent, AsksTheTableTheFrameUses) {
  // A local table with any colours decides alone: 10 local entries have room even though the
  // global table is full. Without local colours the global table is asked, and with no colours in
  // either there is no table to extend, so the answer is no.
  struct Case {
    int local, global;
    bool expected;
  } cases[] = {{255, 0, true}, {256, 0, false}, {10, 256, true},
               {0, 255, true}, {0, 256, false}, {0, 0, false}};
  for (const Case& c : cases) {
    gif::TGIFImage document;
    GlobalGreys(document, c.global);
    // The frame is not appended to the document, but it still reaches the global table of the
    // document that made it.
    const auto frameOwned = document.NewFrame();
    TGIFSubImage& frame = *frameOwned;
    for (int i = 0; i < c.local; ++i) frame.LocalColorMap().AppendColor(0);
    EXPECT_EQ(frame.HasRoomForTransparent(), c.expected)
        << c.local << " local, " << c.global << " global";
  }
}

TEST(ChooseTransparentIndex, LocalTableGetsBlackAppended) {
  gif::TGIFImage document;
  GlobalGreys(document, 4);
  TGIFSubImage* frame = AddFrame(document, {.width = 1, .height = 1, .pixels = {0}});
  frame->LocalColorMap().AppendColor(0xFFFFFF);
  frame->LocalColorMap().AppendColor(0x00FF00);
  // The two local colours take indices 0 and 1, so the appended black is entry 2. The global table
  // is not touched.
  EXPECT_EQ(frame->ChooseTransparentIndex(), 2);
  EXPECT_EQ(frame->LocalColorMap().Count(), 3);
  EXPECT_EQ(document.GlobalColorMap().Count(), 4);
}

TEST(ChooseTransparentIndex, GlobalTableBorrowsAnotherFramesIndexTheFrameDoesNotShow) {
  gif::TGIFImage document;
  GlobalGreys(document, 8);
  // Its transparent index 1 refers to a local table and says nothing about the global one, so it
  // is no candidate, even though the frame below does not use index 1.
  TGIFSubImage* withLocal = AddFrame(document, {.pixels = {0}, .transparent = 1});
  withLocal->LocalColorMap().AppendColor(0);
  withLocal->LocalColorMap().AppendColor(0xFFFFFF);
  AddFrame(document, {.pixels = {0}, .transparent = 5});  // its 5 is shown by the frame below
  AddFrame(document, {.pixels = {0}, .transparent = 6});
  TGIFSubImage* frame = AddFrame(document, {.width = 2, .height = 1, .pixels = {5, 2}});
  // Index 5 is passed over because the frame shows it, and borrowing it would make that pixel
  // vanish. Index 6 is transparent in another frame on the global table and unused here, so it can
  // be shared.
  EXPECT_EQ(frame->ChooseTransparentIndex(), 6);
  // Borrowing an index adds no colour to the shared table.
  EXPECT_EQ(document.GlobalColorMap().Count(), 8);

  // With no index to borrow, black goes to the end of the global table.
  gif::TGIFImage alone;
  GlobalGreys(alone, 8);
  TGIFSubImage* only = AddFrame(alone, {.pixels = {3}});
  // Eight colours fill indices 0 to 7, so the appended black becomes entry 8.
  EXPECT_EQ(only->ChooseTransparentIndex(), 8);
  EXPECT_EQ(alone.GlobalColorMap().Colors()[8], (TGIFColor{0, 0, 0}));
}

}  // namespace
}  // namespace gifengine::frame
