// The document's optimisation, form streaming and clipboard exchange. What
// an optimised animation shows is checked by decoding it with giflib and
// laying its frames on a screen by the GIF disposal rules with a compositor
// of this file's own: every picture a viewer shows, and for how long, must
// stay the same.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/document_optimize.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "giflib_oracle.h"
#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "platform/gif_messages.h"
#include "support/corpus_files.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The compositor

// A screen pixel that no frame has painted, or that a frame's disposal gave
// back to the background. Kept apart from every colour, so a result holds
// both for viewers that show the background colour there and for those that
// show nothing.
constexpr uint32_t kBackground = 0xFF000000u;

// One state of the whole screen and how long it stays up. The pixels cover the full screen and not
// just the frame's rectangle, so frames of different sizes can be compared by what they leave
// visible.
struct Picture {
  std::vector<uint32_t> pixels;  // 0x00RRGGBB or kBackground, row by row
  int delay = 0;                 // hundredths of a second
  bool operator==(const Picture&) const = default;
};

// What a viewer shows over one run of the file. The background has a value only when the header's
// index lies inside the global table, and CompareDisplays looks at it only if some picture leaves
// a background pixel visible.
struct Display {
  int width = 0, height = 0;
  std::vector<Picture> pictures;  // consecutive equal pictures joined
  int loops = -1;                 // -1: no loop block
  std::optional<uint32_t> background;
  bool showsBackground = false;
};

// Red goes into the high byte, so pure red is 0xFF0000. The top byte stays zero, which is what
// keeps every colour distinct from kBackground. The engine's TColor values below have the opposite
// order, with red as 0x0000FF.
uint32_t Rgb(const GifColorType& c) {
  return (static_cast<uint32_t>(c.Red) << 16) | (static_cast<uint32_t>(c.Green) << 8) | c.Blue;
}

// The loop count of the first loop block in file order.
int FindLoops(const GifFileType& gif) {
  // Looks for an application block followed directly by its data block. The loop stops one short
  // of the end because the match reads blocks[i + 1]; a header without data after it counts as no
  // loop.
  auto scan = [](const ExtensionBlock* blocks, int count) -> int {
    for (int i = 0; i + 1 < count; ++i) {
      const ExtensionBlock& app = blocks[i];
      if (app.Function != APPLICATION_EXT_FUNC_CODE || app.ByteCount != 11) continue;
      if (std::memcmp(app.Bytes, "NETSCAPE2.0", 11) != 0 &&
          std::memcmp(app.Bytes, "ANIMEXTS1.0", 11) != 0)
        continue;
      const ExtensionBlock& data = blocks[i + 1];
      // The data holds a sub-block id, whose low three bits must be 1, and then the count with its
      // low byte first: 1, 3, 0 means 3 loops. A count of 0 is a valid result, which is why -1
      // stands for "none".
      if (data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount >= 3 &&
          (data.Bytes[0] & 7) == 1)
        return data.Bytes[1] | (data.Bytes[2] << 8);
    }
    return -1;
  };
  // Blocks that precede an image are stored with that image, and those after the last image with
  // the file itself. Scanning the images first therefore follows file order.
  for (int i = 0; i < gif.ImageCount; ++i) {
    const SavedImage& image = gif.SavedImages[i];
    int loops = scan(image.ExtensionBlocks, image.ExtensionBlockCount);
    if (loops >= 0) return loops;
  }
  return scan(gif.ExtensionBlocks, gif.ExtensionBlockCount);
}

// Decodes with giflib and composes every frame. Nothing (and the reason)
// when giflib refuses the file or a frame has no colours for its pixels,
// which leaves what a viewer shows undefined.
std::optional<Display> Compose(const std::vector<uint8_t>& bytes, std::string* why = nullptr) {
  // Stores the reason if the caller asked for one and returns the empty result, so each failing
  // check can return in a single statement.
  auto refuse = [&](const std::string& reason) -> std::optional<Display> {
    if (why) *why = reason;
    return std::nullopt;
  };
  detail::MemoryReader reader{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, detail::ReadFromMemory, &error);
  if (gif == nullptr) return refuse("giflib cannot open it");
  // Closes the giflib handle on every way out, including the refusals in the middle of the frame
  // loop. It is declared after reader, so it is destroyed first, while the reader that giflib
  // points to still exists.
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } closer{gif};
  if (DGifSlurp(gif) != GIF_OK) return refuse("giflib cannot decode it");

  Display display;
  display.width = gif->SWidth;
  display.height = gif->SHeight;
  display.loops = FindLoops(*gif);
  // An index past the table leaves the background unset. Two files that both lack a valid
  // background then compare as equal.
  if (gif->SColorMap != nullptr && gif->SBackGroundColor < gif->SColorMap->ColorCount)
    display.background = Rgb(gif->SColorMap->Colors[gif->SBackGroundColor]);
  const size_t area = static_cast<size_t>(display.width) * static_cast<size_t>(display.height);
  std::vector<uint32_t> screen(area, kBackground);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control;
    // The call fails for a frame without a graphic control extension. The structure is
    // uninitialised up to here, so all the fields read below have to be given defaults: no
    // disposal, no delay, no transparent index.
    if (DGifSavedExtensionToGCB(gif, i, &control) != GIF_OK) {
      control.DisposalMode = DISPOSAL_UNSPECIFIED;
      control.DelayTime = 0;
      control.TransparentColor = NO_TRANSPARENT_COLOR;
    }
    // A local table replaces the global one entirely; the two are never combined. The pointer may
    // be null when the file has neither.
    const ColorMapObject* colors =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    if (d.Width <= 0 || d.Height <= 0 || image.RasterBits == nullptr)
      return refuse("frame without pixels");
    // Taken before the frame is drawn, since restoring to previous has to bring back exactly this
    // state.
    const std::vector<uint32_t> before = screen;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
        // This test comes before the range check, so a transparent index may lie past the colour
        // table. With two colours and transparent index 5, a pixel of 5 is skipped rather than
        // refused.
        if (index == control.TransparentColor) continue;
        if (colors == nullptr || index >= colors->ColorCount)
          return refuse("pixel outside its colour table");
        const int sx = d.Left + x, sy = d.Top + y;
        // The parts of a frame beyond the screen are clipped. They have already passed the range
        // check, so a bad index refuses the file even where it would not be visible.
        if (sx >= display.width || sy >= display.height) continue;
        screen[static_cast<size_t>(sy) * display.width + sx] = Rgb(colors->Colors[index]);
      }
    }
    // The picture is taken before disposal, because disposal only affects what the next frame is
    // drawn on.
    Picture shown{screen, control.DelayTime};
    // A frame that changes nothing only prolongs the picture before it. Delays of 10 and 30 over
    // equal pixels become one picture of 40, so dropping such a frame and moving its time does not
    // count as a difference.
    if (!display.pictures.empty() && display.pictures.back().pixels == shown.pixels)
      display.pictures.back().delay += shown.delay;
    else
      display.pictures.push_back(std::move(shown));
    // Clears the frame's whole rectangle, including the pixels it left transparent. This is why
    // the size of a frame matters even where it paints nothing.
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < std::min(d.Top + d.Height, display.height); ++y)
        for (int x = d.Left; x < std::min(d.Left + d.Width, display.width); ++x)
          screen[static_cast<size_t>(y) * display.width + x] = kBackground;
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      screen = before;
    }
  }
  // Checks the pictures rather than the screen, since a background pixel left by the last frame's
  // disposal is never shown.
  for (const Picture& picture : display.pictures)
    if (std::find(picture.pixels.begin(), picture.pixels.end(), kBackground) !=
        picture.pixels.end())
      display.showsBackground = true;
  return display;
}

// "" when the two show the same, else the first difference.
std::string CompareDisplays(const Display& expected, const Display& actual) {
  // The size and the number of pictures are checked first. The loop below relies on it, as it uses
  // the same index for both lists.
  if (expected.width != actual.width || expected.height != actual.height) return "screen size";
  if (expected.pictures.size() != actual.pictures.size())
    return "picture count " + std::to_string(expected.pictures.size()) + " vs " +
           std::to_string(actual.pictures.size());
  // A single picture looks the same however often it is repeated.
  if (expected.pictures.size() > 1 && expected.loops != actual.loops)
    return "loops " + std::to_string(expected.loops) + " vs " + std::to_string(actual.loops);
  for (size_t i = 0; i < expected.pictures.size(); ++i) {
    if (expected.pictures[i].pixels != actual.pictures[i].pixels)
      return "pixels of picture " + std::to_string(i);
    if (expected.pictures[i].delay != actual.pictures[i].delay)
      return "delay of picture " + std::to_string(i);
  }
  // The background colour matters only if it can be seen. When every picture is fully painted, an
  // optimised file may name a different one.
  if (expected.showsBackground && expected.background != actual.background)
    return "background colour";
  return {};
}

// ---------------------------------------------------------------------------
// Building animations

struct FrameSpec {
  // Leaving disposal at -1 makes AddFrame skip the control extension altogether, so a transparent
  // index or delay given without a disposal has no effect.
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<uint8_t> pixels;  // width x height
  int disposal = -1;            // -1: no graphic control extension
  int transparent = -1;
  int delay = 0;
};

// Appends a frame built from the spec. The document owns it; the returned pointer is borrowed and
// is good only as long as the frame stays in the document's list.
frame::TGIFSubImage* AddFrame(TGIFImage& document, const FrameSpec& spec) {
  auto owned = document.NewFrame();
  frame::TGIFSubImage* frame = owned.get();
  document.AppendFrame(std::move(owned));
  // The bounds come first because they determine the pixel buffer that the copy fills. The copy
  // does not check sizes, so a spec must not hold more than width x height pixels.
  frame->ChangeBounds(spec.left, spec.top, spec.width, spec.height);
  std::copy(spec.pixels.begin(), spec.pixels.end(), frame->Pixels());
  if (spec.disposal >= 0) {
    auto control = std::make_unique<frame::TGIFGraphicControlExtension>(frame);
    control->SetDisposal(static_cast<uint8_t>(spec.disposal));
    control->SetDelay(static_cast<uint16_t>(spec.delay));
    if (spec.transparent >= 0) {
      control->SetTransparentColor(true);
      control->SetTransparentIndex(static_cast<uint8_t>(spec.transparent));
    }
    // Once appended, the block is what the tests reach through the frame's ControlExtension.
    frame->ExtensionList().AppendItem(std::move(control));
  }
  return frame;
}

// A document on a screen with the global colours black, white, red, green,
// blue, yellow, magenta, cyan.
void StartDocument(TGIFImage& document, int width, int height) {
  // TColor keeps red in the low byte, so 0x0000FF is red and 0xFF0000 blue. The position in this
  // list is the index the tests use in their pixels: 2 is red, 3 green, 6 magenta.
  const gifengine::picture::TColor colors[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00,
                                               0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};
  for (gifengine::picture::TColor c : colors) document.GlobalColorMap().AppendColor(c);
  document.SetScreenWidth(width);
  document.SetScreenHeight(height);
}

// Puts the loop block at the front of the frame's list, so that it comes before a control
// extension already there.
void AddLoop(frame::TGIFSubImage& frame, uint16_t loops) {
  auto loop = std::make_unique<frame::TGIFAppExtNSLoop>(&frame);
  loop->SetLoops(loops);
  frame.ExtensionList().InsertItem(0, std::move(loop));
}

// Optimises with every option and checks that the written file shows what
// the document showed before; returns the written bytes.
std::vector<uint8_t> OptimizeKeepingDisplay(TGIFImage& document, uint8_t options = ooAll) {
  // Saved first, since OptimizeFrames changes the document in place and its earlier state is gone
  // afterwards.
  const std::vector<uint8_t> before = SaveBytes(document);
  document.OptimizeFrames(options, color::pcNone);
  std::vector<uint8_t> after = SaveBytes(document);
  auto expected = Compose(before);
  auto actual = Compose(after);
  EXPECT_TRUE(expected && actual);
  // The expectation above does not stop the function, so this guard keeps an empty result from
  // being dereferenced.
  if (expected && actual) {
    EXPECT_EQ(CompareDisplays(*expected, *actual), "");
  }
  return after;
}

// Returns a copy of the frame's indices, or nothing for a frame that has no image.
std::vector<uint8_t> PixelsOf(frame::TGIFSubImage& frame) {
  if (frame.IsEmpty()) return {};
  return {frame.Pixels(), frame.Pixels() + frame.PixelBytes()};
}

// Counts the frames by loading the written bytes into a fresh document, so it checks the file and
// not the document that wrote it.
int FramesOf(const std::vector<uint8_t>& gif) {
  TGIFImage document;
  EXPECT_EQ(LoadBytes(document, gif), "");
  return document.FrameList().ItemCount();
}

// ---------------------------------------------------------------------------
// The passes

TEST(OptimizeFrames, ColourTablesAreSortedByUseAndTheBackgroundKeepsItsColour) {
  TGIFImage document;
  StartDocument(document, 2, 2);
  document.ScreenHeader().ScreenDescriptor.BackgroundIndex = 6;  // magenta, used by no pixel
  // Frame 0 covers the screen and is then restored to the background, and frame 1 paints only (0,
  // 0). Three background pixels stay visible, so the display check compares the background colour
  // too.
  AddFrame(document, {.width = 2, .height = 2, .pixels = {3, 3, 3, 1}, .disposal = 2});
  AddFrame(document, {.width = 1, .height = 1, .pixels = {2}, .disposal = 0});
  OptimizeKeepingDisplay(document, ooColorMap);

  // Green, the most used, comes first; the unused colours are gone, but the
  // background colour is kept (appended again) and named by the index.
  const frame::TGIFColorMap& global = document.GlobalColorMap();
  // Green is used three times, white and red once each; magenta, used by no pixel, makes the
  // fourth entry.
  ASSERT_EQ(global.Count(), 4);
  EXPECT_EQ(global.Colors()[0], (frame::TGIFColor{0, 255, 0}));
  // The pixel held index 3 before the sort. It has to follow green to its new place at 0.
  EXPECT_EQ(document.FrameList().FrameAt(0)->PixelAt(0, 0), 0);
  const uint8_t background = document.ScreenHeader().ScreenDescriptor.BackgroundIndex;
  ASSERT_LT(background, global.Count());
  EXPECT_EQ(global.Colors()[background], (frame::TGIFColor{255, 0, 255}));
}

TEST(OptimizeFrames, TransparentIndexPastTheTableSurvivesTheSort) {
  // Two global colours; index 5 lies past them and marks the hidden pixels.
  TGIFImage document;
  document.GlobalColorMap().AppendColor(0x0000FF);
  document.GlobalColorMap().AppendColor(0x00FF00);
  document.SetScreenWidth(3);
  document.SetScreenHeight(1);
  AddFrame(document, {.width = 3, .height = 1, .pixels = {0, 1, 1}, .disposal = 0});
  // Over both frames index 1 is used three times and index 0 twice, so sorting by use has a reason
  // to swap them while 5 has no entry to move with.
  frame::TGIFSubImage* second =
      AddFrame(document, {.width = 3, .height = 1, .pixels = {5, 0, 1}, .disposal = 0});
  second->ControlExtension->ControlBlock.ControlFlags |= frame::gcTransparent;
  second->ControlExtension->ControlBlock.TransparentIndex = 5;
  second->IsTransparent = true;
  WarningLog log(document);

  document.OptimizeFrames(ooColorMap, color::pcNone);
  EXPECT_TRUE(second->IsTransparent);
  // Had 5 been mapped to 0 or 1, it would have hidden one of the two visible pixels of this frame.
  EXPECT_EQ(second->ControlExtension->TransparentIndex(), 5);
  EXPECT_EQ(second->PixelAt(0, 0), 5);
  EXPECT_TRUE(log.messages.empty());
}

TEST(OptimizeFrames, TransparencyThatNoPixelUsesIsDropped) {
  TGIFImage document;
  StartDocument(document, 2, 1);
  // Index 4 is declared transparent, but the pixels are 1 and 2, so dropping the transparency
  // hides nothing. The check reads the frame's own flag, since the cleanup may also remove a
  // control block that has become needless.
  frame::TGIFSubImage* frame = AddFrame(
      document, {.width = 2, .height = 1, .pixels = {1, 2}, .disposal = 0, .transparent = 4});
  AddFrame(document, {.width = 2, .height = 1, .pixels = {2, 2}, .disposal = 0});
  document.OptimizeFrames(ooCleanup, color::pcNone);
  EXPECT_FALSE(frame->IsTransparent);
}

// Frame 0 is restored (disposal 2 or 3); frame 1 is opaque. Only when frame 1
// paints over all of frame 0 and is not itself restored to what was before it
// can frame 0 be left standing.
TEST(OptimizeFrames, RestoreIsDroppedOnlyWhereTheNextFramePaintsOverAllOfIt) {
  // The disposal field is what frame 0 starts with, expected is what it must have after the
  // cleanup, and next describes frame 1.
  struct Case {
    const char* name;
    int disposal;
    FrameSpec next;
    int expected;
  } cases[] = {
      {"next covers it",
       2,
       {.width = 4, .height = 4, .pixels = std::vector<uint8_t>(16, 2), .disposal = 0},
       0},
      {"next covers it, restore to previous",
       3,
       {.width = 4, .height = 4, .pixels = std::vector<uint8_t>(16, 2), .disposal = 1},
       0},
      // The restore clears the part of frame 0 that the smaller frame 1 leaves.
      {"next lies inside it",
       2,
       {.left = 1, .top = 1, .width = 1, .height = 1, .pixels = {2}, .disposal = 0},
       2},
      // Frame 1 is undone after its display, which brings back what frame 0's
      // restore left.
      {"next is restored to previous",
       2,
       {.width = 4, .height = 4, .pixels = std::vector<uint8_t>(16, 2), .disposal = 3},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage document;
    StartDocument(document, 4, 4);
    // Frame 0 covers only the middle 2 x 2 pixels of the 4 x 4 screen. Its delay of 5 keeps the
    // control block needed even when the disposal drops to 0; otherwise the cleanup could remove
    // the block that the last check reads.
    frame::TGIFSubImage* first = AddFrame(document, {.left = 1,
                                                     .top = 1,
                                                     .width = 2,
                                                     .height = 2,
                                                     .pixels = {1, 1, 1, 1},
                                                     .disposal = c.disposal,
                                                     .delay = 5});
    AddFrame(document, c.next);
    // Paints a single pixel, so whatever frame 1's disposal left on the other 15 becomes visible.
    // This is how the display check notices a frame 0 wrongly left standing in the last case.
    AddFrame(document, {.width = 1, .height = 1, .pixels = {3}, .disposal = 0});
    OptimizeKeepingDisplay(document, ooCleanup);
    EXPECT_EQ(first->ControlExtension->Disposal(), c.expected);
  }
}

TEST(OptimizeFrames, MergingLooksPastFramesRestoredToPrevious) {
  // Frame 1 is drawn and undone; frame 2 is compared with frame 0.
  TGIFImage document;
  StartDocument(document, 3, 1);
  AddFrame(document, {.width = 3, .height = 1, .pixels = {1, 2, 3}, .disposal = 1, .delay = 10});
  AddFrame(document, {.width = 3, .height = 1, .pixels = {4, 4, 4}, .disposal = 3, .delay = 10});
  frame::TGIFSubImage* third = AddFrame(
      document, {.width = 3, .height = 1, .pixels = {1, 5, 3}, .disposal = 1, .delay = 10});
  OptimizeKeepingDisplay(document, ooMerge);
  // Against frame 0's {1, 2, 3}, the outer pixels of {1, 5, 3} are repeats and may become
  // transparent, while the middle one is new. A comparison with the undone {4, 4, 4} would have
  // found no repeats and left the frame opaque.
  ASSERT_TRUE(third->IsTransparent);
  const uint8_t t = third->ControlExtension->TransparentIndex();
  EXPECT_EQ(PixelsOf(*third), (std::vector<uint8_t>{t, 5, t}));
  // Needed beside the check above: with t equal to 5 the expected row would be {5, 5, 5}, which
  // would match although every pixel was hidden.
  EXPECT_NE(t, 5);
}

TEST(OptimizeFrames, BorrowedTransparentIndexNeverHidesAColourTheFrameShows) {
  // Frame 0 is transparent with index 2 (red); frame 2 shows red and must
  // not borrow that index when it becomes transparent.
  TGIFImage document;
  StartDocument(document, 3, 1);
  AddFrame(
      document,
      {.width = 3, .height = 1, .pixels = {2, 1, 1}, .disposal = 1, .transparent = 2, .delay = 10});
  AddFrame(document, {.width = 3, .height = 1, .pixels = {3, 3, 1}, .disposal = 1, .delay = 10});
  frame::TGIFSubImage* third = AddFrame(
      document, {.width = 3, .height = 1, .pixels = {3, 2, 1}, .disposal = 1, .delay = 10});
  OptimizeKeepingDisplay(document, ooMerge);
  // Frame 2 repeats the green and white of frame 1 at both ends, so it does become transparent.
  // With index 2 as the transparent one, its red middle pixel would vanish and the green below
  // would show instead.
  ASSERT_TRUE(third->IsTransparent);
  EXPECT_NE(third->ControlExtension->TransparentIndex(), 2);
  EXPECT_EQ(third->PixelAt(1, 0), 2);
}

TEST(OptimizeFrames, CroppingShrinksFramesToWhatTheyShow) {
  TGIFImage document;
  StartDocument(document, 4, 3);
  AddFrame(
      document,
      {.width = 4, .height = 3, .pixels = std::vector<uint8_t>(12, 1), .disposal = 1, .delay = 10});
  std::vector<uint8_t> pixels(12, 0);
  // Row 1, column 2 of a frame four pixels wide. It is the only pixel that is not transparent.
  pixels[1 * 4 + 2] = 3;
  frame::TGIFSubImage* second = AddFrame(
      document,
      {.width = 4, .height = 3, .pixels = pixels, .disposal = 1, .transparent = 0, .delay = 10});
  OptimizeKeepingDisplay(document, ooCrop);
  // The rectangle holds left, top, right and bottom, with the last two exclusive, so {2, 1, 3, 2}
  // is the single pixel at (2, 1).
  EXPECT_EQ(second->FrameRect(), (gifengine::picture::TRect{2, 1, 3, 2}));
  // Cropping moves and shrinks frames only; the screen keeps its size.
  EXPECT_EQ(document.ScreenWidth(), 4);
}

TEST(OptimizeFrames, FramesRestoredToTheBackgroundAreNotCropped) {
  // Cropped, frame 1 would clear only its middle when restored, and frame
  // 2 would show frame 0's pixels around it.
  TGIFImage document;
  StartDocument(document, 3, 1);
  AddFrame(document, {.width = 3, .height = 1, .pixels = {1, 1, 1}, .disposal = 1, .delay = 10});
  frame::TGIFSubImage* second = AddFrame(
      document,
      {.width = 3, .height = 1, .pixels = {0, 2, 0}, .disposal = 2, .transparent = 0, .delay = 10});
  // Leaves (0, 0) and (2, 0) unpainted, so both must show background after frame 1's restore. With
  // frame 1 cropped to its middle pixel they would show frame 0's white.
  AddFrame(document,
           {.left = 1, .width = 1, .height = 1, .pixels = {3}, .disposal = 1, .delay = 10});
  OptimizeKeepingDisplay(document, ooCrop);
  EXPECT_EQ(second->Width(), 3);
}

TEST(OptimizeFrames, BlankFramesGoAndTheirTimeGoesToTheFrameBefore) {
  // Frame 1 shows nothing new for 30; frame 0 is opaque (no transparency)
  // and shows 10 + 30 afterwards.
  TGIFImage document;
  StartDocument(document, 2, 1);
  AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}, .disposal = 1, .delay = 10});
  AddFrame(
      document,
      {.width = 2, .height = 1, .pixels = {0, 0}, .disposal = 1, .transparent = 0, .delay = 30});
  AddFrame(document, {.width = 2, .height = 1, .pixels = {3, 3}, .disposal = 1, .delay = 10});
  // Compose joins the blank frame's picture to the one before it, so the display is a picture of
  // 40 followed by one of 10, both with three frames and with two.
  auto written = OptimizeKeepingDisplay(document, ooCrop);
  ASSERT_EQ(document.FrameList().ItemCount(), 2);
  EXPECT_EQ(document.FrameList().FrameAt(0)->ControlExtension->Delay(), 40);
  // Counted again from the written bytes, so the dropped frame is known to be missing from the
  // file as well.
  EXPECT_EQ(FramesOf(written), 2);
}

TEST(OptimizeFrames, BlankFramesThatShowSomethingOfTheirOwnStayAsOnePixel) {
  struct Case {
    const char* name;
    int blank;  // index of the blank frame
    int previousDisposal;
  } cases[] = {
      // The screen is empty while the first frame shows.
      {"first frame", 0, 1},
      // While the blank frame shows, frame 0 has already been cleared.
      {"after a frame restored to the background", 1, 2},
      {"after a frame restored to previous", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage document;
    StartDocument(document, 2, 2);
    std::vector<FrameSpec> specs = {
        {.width = 2,
         .height = 2,
         .pixels = {1, 2, 3, 4},
         .disposal = c.previousDisposal,
         .delay = 10},
        {.width = 2, .height = 2, .pixels = {1, 2, 3, 4}, .disposal = 1, .delay = 10},
        {.width = 2, .height = 2, .pixels = {5, 5, 5, 5}, .disposal = 1, .delay = 10}};
    // Overwrites one of the three frames with a fully transparent one. In the first case this
    // replaces the very frame that carries previousDisposal, so that value plays no part there.
    specs[static_cast<size_t>(c.blank)] = {.width = 2,
                                           .height = 2,
                                           .pixels = {0, 0, 0, 0},
                                           .disposal = 1,
                                           .transparent = 0,
                                           .delay = 20};
    for (const FrameSpec& spec : specs) AddFrame(document, spec);
    OptimizeKeepingDisplay(document, ooCrop);
    // No frame may go: the blank one stands for 20 hundredths of a picture that neither neighbour
    // shows.
    ASSERT_EQ(document.FrameList().ItemCount(), 3);
    frame::TGIFSubImage* blank = document.FrameList().FrameAt(c.blank);
    // One pixel is the least that works, since a frame without any area could not be decoded for
    // the display check.
    EXPECT_EQ(blank->Width() * blank->Height(), 1);
    EXPECT_EQ(blank->ControlExtension->Delay(), 20);
  }
}

TEST(OptimizeFrames, CleanupDropsCommentsAndNeedlessControlBlocksButKeepsTheLoop) {
  TGIFImage document;
  StartDocument(document, 1, 1);
  frame::TGIFSubImage* first = AddFrame(document, {.pixels = {1}, .disposal = 0});
  frame::TGIFSubImage* second = AddFrame(document, {.pixels = {2}, .disposal = 1, .delay = 10});
  // The loop block stands with the second frame, where some encoders put it.
  AddLoop(*second, 3);
  // A comment has no influence on the display, so the display check cannot tell whether it was
  // removed; the item counts below do.
  auto comment = std::make_unique<frame::TGIFCommentExtension>(first);
  comment->Lines = {"made by hand"};
  first->ExtensionList().AppendItem(std::move(comment));
  auto written = OptimizeKeepingDisplay(document, ooCleanup);

  // Frame 0: its control block (delay 0, disposal 0) and the comment are
  // gone; the loop block has moved here. Frame 1 keeps its delay.
  ASSERT_EQ(first->ExtensionList().ItemCount(), 1);
  auto* loop = dynamic_cast<frame::TGIFAppExtNSLoop*>(first->ExtensionList().ItemAt(0));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->Loops(), 3);
  // This frame started with a loop block and a control block. The one item left is the control
  // block, which its delay of 10 still makes necessary.
  EXPECT_EQ(second->ExtensionList().ItemCount(), 1);
  EXPECT_EQ(second->ControlExtension->Delay(), 10);
}

TEST(OptimizeFrames, OneFrameDocumentKeepsNoLoopAndNoControlBlock) {
  TGIFImage document;
  StartDocument(document, 1, 1);
  frame::TGIFSubImage* only = AddFrame(document, {.pixels = {1}, .disposal = 2, .delay = 50});
  AddLoop(*only, 0);
  // The display helper would not fit here: CompareDisplays compares the delay even of a single
  // picture and would report 50 against 0. With no frame to follow, neither the delay, the
  // disposal nor the loop changes what is seen.
  document.OptimizeFrames(ooAll, color::pcNone);
  EXPECT_EQ(only->ExtensionList().ItemCount(), 0);
  // With the extensions gone, nothing in the file requires the newer 89a version.
  EXPECT_EQ(document.RequiredFileVersion(), frame::vl87a);
}

TEST(OptimizeFrames, ProgressCountsSixStepsPerFrame) {
  TGIFImage document;
  StartDocument(document, 2, 1);
  for (int i = 0; i < 3; ++i)
    AddFrame(document, {.width = 2,
                        .height = 1,
                        .pixels = {static_cast<uint8_t>(i + 1), 1},
                        .disposal = 1,
                        .delay = 10});
  std::vector<std::pair<gifengine::picture::ProgressStage, int>> notes;
  // Every notification must carry the same sender, rectangle and message, so these are checked on
  // arrival and only the stage and percentage are kept.
  document.OnProgress = [&](gifengine::picture::TPersistent* sender,
                            gifengine::picture::ProgressStage stage, int percent, bool,
                            const gifengine::picture::TRect& rect, const std::string& message) {
    EXPECT_EQ(sender, &document);
    EXPECT_EQ(rect, gifengine::picture::TRect{});
    EXPECT_EQ(message, "Optimizing...");
    notes.emplace_back(stage, percent);
  };
  document.OptimizeFrames(ooAll, color::pcNone);
  // Stops the test before the lookups below, which read the first, the last and the last but one
  // entry. The percentage expected of that last but one is 1600 / 18, rounded down to 88.
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes.front(), std::make_pair(gifengine::picture::ProgressStage::Starting, 0));
  EXPECT_EQ(notes.back(), std::make_pair(gifengine::picture::ProgressStage::Ending, 100));
  // 6 x 3 = 18 steps in all, but the disposal check and the merge look at
  // pairs of frames, one step fewer each: 16 have passed when the cleanup
  // reports.
  EXPECT_EQ(notes[notes.size() - 2],
            std::make_pair(gifengine::picture::ProgressStage::Running, 16 * 100 / 18));
  // Compares only the notes between the first and the last, so the percentages must never fall
  // while the passes run.
  for (size_t i = 2; i + 1 < notes.size(); ++i) EXPECT_LE(notes[i - 1].second, notes[i].second);
}

TEST(OptimizeFrames, GivenPaletteWithoutCleanupIsRefusedBeforeAnythingChanges) {
  TGIFImage document;
  StartDocument(document, 2, 1);
  // Both frames give the passes something to do: frame 0 has a transparent edge to crop and frame
  // 1 repeats the pixel at (0, 0). A pass that ran before the refusal would therefore show in the
  // saved bytes.
  AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 0}, .disposal = 1, .transparent = 0});
  AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 2}, .disposal = 1});
  const auto before = SaveBytes(document);
  try {
    document.OptimizeFrames(ooCrop | ooMerge | ooColorMap | ooReduceColors, color::pcGivenPalette);
    FAIL() << "no error";
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid reduction method");
  }
  EXPECT_EQ(SaveBytes(document), before);
  // With the cleanup pass, or another method, the request goes through.
  document.OptimizeFrames(ooAll, color::pcGivenPalette);
  // Shows that the refusal depends on the combination: without the cleanup pass, a method that is
  // not given a palette is accepted.
  document.OptimizeFrames(ooReduceColors, color::pcOptimized);
}

TEST(OptimizeFrames, EmptyDocumentIsLeftAloneWithoutNotifications) {
  TGIFImage document;
  int notes = 0;
  // Accepts any arguments, as only the number of calls matters.
  document.OnProgress = [&](auto&&...) { ++notes; };
  document.OptimizeFrames(ooAll, color::pcGivenPalette);
  EXPECT_EQ(notes, 0);
  EXPECT_TRUE(document.IsEmpty());
}

// ---------------------------------------------------------------------------
// The corpus

TEST(OptimizeCorpus, EveryAnimationShowsTheSameAfterOptimisingAndIsSmaller) {
  auto files = gifconv::testing::CorpusGifs(GIFCONV_CORPUS);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  // Pixels x frames above this make the run slow without showing more.
  constexpr int64_t kBudget = 2'000'000;
  int compared = 0, baselineDiffers = 0;
  int64_t sizeOriginal = 0, sizeResaved = 0, sizeOptimized = 0;
  for (const auto& path : files) {
    const std::vector<uint8_t> original = gifengine::platform::ReadWholeFile(path.string());
    // A file that giflib refuses has no defined display to compare with, so it is passed over.
    auto expected = Compose(original);
    if (!expected || expected->pictures.empty()) continue;
    // Decoded a second time to get the real number of frames. Compose joins equal pictures, so its
    // list can be shorter than the file's frame list.
    auto oracle = DecodeWithGiflib(original);
    if (!oracle || oracle->frames.size() < 2) continue;  // animations only
    // Computed in 64 bits, as the product of three file values can exceed an int. A 500 x 400 file
    // with 10 frames comes to exactly 2,000,000 and is still included.
    if (int64_t{oracle->width} * oracle->height * static_cast<int64_t>(oracle->frames.size()) >
        kBudget)
      continue;

    TGIFImage document;
    if (!LoadBytes(document, original).empty()) continue;
    std::vector<uint8_t> resaved;
    try {
      resaved = SaveBytes(document);
    } catch (const gifengine::platform::Exception&) {
      continue;  // pixels past their table: such a file cannot be written at all
    }
    SCOPED_TRACE(path.string());
    // Where loading and saving alone already change the picture, that is not
    // the optimisation's doing; it is then held to what was saved.
    auto baseline = Compose(resaved);
    // Having saved the document without an error, the engine must have produced a file giflib can
    // decode. A failure here ends the whole test rather than this one file.
    ASSERT_TRUE(baseline.has_value());
    if (!CompareDisplays(*expected, *baseline).empty()) {
      ++baselineDiffers;
      std::cout << "  load + save alone changes " << path.filename() << ": "
                << CompareDisplays(*expected, *baseline) << "\n";
      expected = baseline;
    }

    document.OptimizeFrames(ooAll, color::pcNone);
    const std::vector<uint8_t> optimized = SaveBytes(document);
    TGIFImage back;
    // The optimised file is read back by the engine itself as well as by giflib, so a mistake
    // shared by its writer and reader would still show in the second check.
    ASSERT_EQ(LoadBytes(back, optimized), "");
    EXPECT_EQ(back.FrameList().ItemCount(), document.FrameList().ItemCount());
    std::string why;
    auto actual = Compose(optimized, &why);
    ASSERT_TRUE(actual.has_value()) << why;
    EXPECT_EQ(CompareDisplays(*expected, *actual), "");
    ++compared;
    sizeOriginal += static_cast<int64_t>(original.size());
    sizeResaved += static_cast<int64_t>(resaved.size());
    sizeOptimized += static_cast<int64_t>(optimized.size());
  }
  std::cout << "  " << compared << " animations (" << baselineDiffers
            << " changed by load + save alone): " << sizeOriginal << " bytes as found, "
            << sizeResaved << " saved as loaded, " << sizeOptimized << " optimised\n";
  RecordProperty("animations", compared);
  RecordProperty("bytes_original", std::to_string(sizeOriginal));
  RecordProperty("bytes_optimized", std::to_string(sizeOptimized));
  // Guards against a run in which the filters above skipped nearly every file and the comparison
  // proved little.
  EXPECT_GT(compared, 5);
  // Measured against the engine's own save of the same document, not the original file, so a
  // difference between two encoders is not credited to the optimisation.
  EXPECT_LT(sizeOptimized, sizeResaved);
}

// ---------------------------------------------------------------------------
// Form streaming

TEST(FormData, WritesALengthAndTheGifAndReadsItBack) {
  TGIFImage document;
  ASSERT_EQ(LoadBytes(document, Join({Header(1, 1), OnePixelImage(), Bytes({';'})})), "");
  const auto gif = SaveBytes(document);
  gifengine::platform::TMemoryStream form;
  // Bytes before and after the data show that writing starts at the stream's current position and
  // that what follows is left alone.
  form.Write("xy", 2);
  document.WriteFormData(form);
  form.Write("z", 1);
  ASSERT_EQ(form.Bytes().size(), 2 + 4 + gif.size() + 1);
  // The length has its low byte first. The comparison works only for a GIF shorter than 256 bytes,
  // as it expects the three upper bytes to be zero; the source here is 19 + 15 + 1 = 35 bytes.
  EXPECT_EQ(std::vector<uint8_t>(form.Bytes().begin() + 2, form.Bytes().begin() + 6),
            Bytes({static_cast<int>(gif.size()), 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(form.Bytes().begin() + 6, form.Bytes().end() - 1), gif);

  TGIFImage back;
  // Skips the two leading bytes, because reading starts at the current position, which must be
  // that of the length.
  form.SetPosition(2);
  back.ReadFormData(form);
  EXPECT_EQ(form.Position(), static_cast<int64_t>(form.Bytes().size()) - 1);  // just past the GIF
  EXPECT_EQ(SaveBytes(back), gif);
}

TEST(FormData, EmptyDocumentIsAZeroLength) {
  TGIFImage empty;
  gifengine::platform::TMemoryStream form;
  empty.WriteFormData(form);
  EXPECT_EQ(form.Bytes(), Bytes({0, 0, 0, 0}));
  TGIFImage back;
  // The target starts with a frame in it, so the check below proves that a zero length empties the
  // document and does not merely leave it unchanged.
  ASSERT_EQ(LoadBytes(back, Join({Header(1, 1), OnePixelImage(), Bytes({';'})})), "");
  form.SetPosition(0);
  back.ReadFormData(form);
  EXPECT_TRUE(back.IsEmpty());
}

TEST(FormData, LengthsBeyondTheStreamAreRefusedBeforeReading) {
  // The first case has two of the four length bytes. The second claims 16 bytes with 3 present.
  // The third claims 4,294,967,295, which would turn into -1 if it were taken as a signed 32-bit
  // number.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"cut in the length", Bytes({5, 0})},
      {"length past the end", Bytes({0x10, 0, 0, 0, 'G', 'I', 'F'})},
      {"four gigabytes claimed", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'G'})},
  };
  for (const Case& c : cases) {
    TGIFImage document;
    gifengine::platform::TMemoryStream form(c.bytes);
    try {
      document.ReadFormData(form);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const platform::GIFException& e) {
      EXPECT_STREQ(e.what(), gifengine::platform::kPrematureEnd) << c.name;
    }
  }
}

TEST(FormData, OptimisesFirstWhenTheEngineAsksForIt) {
  TGIFImage document;
  StartDocument(document, 2, 1);
  frame::TGIFSubImage* frame =
      AddFrame(document, {.width = 2, .height = 1, .pixels = {1, 1}, .disposal = 0});
  auto comment = std::make_unique<frame::TGIFCommentExtension>(frame);
  comment->Lines = {"note"};
  frame->ExtensionList().AppendItem(std::move(comment));
  // The setting is shared by the whole process, so it is reset by a destructor. That also happens
  // when the test leaves early, and later tests do not inherit it.
  struct Restore {
    ~Restore() { frame::EngineSettings::OptimizeOnFormWrite = false; }
  } restore;
  frame::EngineSettings::OptimizeOnFormWrite = true;
  gifengine::platform::TMemoryStream form;
  document.WriteFormData(form);
  // The frame belongs to the document being written, so this also shows that the optimisation
  // changes that document and not a copy. Both the comment and the control block without delay or
  // disposal are gone.
  EXPECT_EQ(frame->ExtensionList().ItemCount(), 0);
}

// ---------------------------------------------------------------------------
// Clipboard

class ClipboardExchange : public ::testing::Test {
 protected:
  // The clipboard is shared between tests, so each one starts by emptying it and cannot depend on
  // what ran before.
  void SetUp() override { gifengine::picture::Clipboard().Clear(); }
  void TearDown() override {
    gifengine::picture::Clipboard().Clear();
    // One test lowers the capacity to 8 bytes; without this reset, later stores would be refused.
    gifengine::picture::Clipboard().SetCapacity(gifengine::picture::TClipboard::kDefaultCapacity);
  }
};

TEST_F(ClipboardExchange, GifFormatIsRegisteredByName) {
  const gifengine::picture::TClipboardFormat format = GIFClipboardFormat();
  EXPECT_GE(format, gifengine::picture::kFirstRegisteredFormat);
  // The name and the number must lead to each other in both directions, so that other users of the
  // name find the same format.
  EXPECT_EQ(gifengine::picture::Clipboard().FindFormat("GIF Image"), format);
  EXPECT_EQ(gifengine::picture::Clipboard().FormatName(format), "GIF Image");
}

TEST_F(ClipboardExchange, SavedDocumentComesBackWithItsBitmap) {
  TGIFImage document;
  StartDocument(document, 3, 2);
  AddFrame(document,
           {.width = 3, .height = 2, .pixels = {1, 2, 3, 4, 5, 6}, .disposal = 1, .delay = 10});
  AddFrame(document, {.width = 1, .height = 1, .pixels = {7}, .disposal = 1, .delay = 10});
  document.SaveToClipboard();

  auto bytes = gifengine::picture::Clipboard().GetData(GIFClipboardFormat());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->Bytes, SaveBytes(document));
  // The stored bitmap shows the first frame: it is 3 pixels wide, whereas the second frame is 1 x
  // 1.
  auto bitmap = gifengine::picture::Clipboard().GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 3);
  EXPECT_EQ(bitmap->PixelColor(1, 0), 0x0000FFu);  // red, index 2

  TGIFImage back;
  back.LoadFromClipboard();
  // Comparing saved bytes covers both frames with their control blocks and colours at once.
  EXPECT_EQ(SaveBytes(back), SaveBytes(document));
}

TEST_F(ClipboardExchange, PlainBitmapIsImported) {
  gifengine::picture::TClipboardContents contents;
  contents.Bitmap = std::make_unique<gifengine::picture::TBitmap>();
  contents.Bitmap->SetPixelFormat(gifengine::picture::pf24bit);
  contents.Bitmap->SetSize(2, 1);
  // A 24-bit row stores blue, green and red in that order, so FF, 0, 0 is blue.
  contents.Bitmap->ScanLine(0)[0] = 0xFF;  // blue pixel at (0, 0), white at (1, 0) after SetSize
  contents.Bitmap->ScanLine(0)[1] = 0;
  contents.Bitmap->ScanLine(0)[2] = 0;
  ASSERT_TRUE(gifengine::picture::Clipboard().SetContents(std::move(contents)));

  TGIFImage document;
  document.LoadFromClipboard();
  ASSERT_EQ(document.FrameList().ItemCount(), 1);
  frame::TGIFSubImage* frame = document.FrameList().FrameAt(0);
  EXPECT_EQ(frame->Width(), 2);
  // Compared through the colour table, because the import is free to choose which index each
  // colour gets. As a TColor, blue is 0xFF0000.
  EXPECT_EQ(frame->EffectiveColorMap().ColorAt(frame->PixelAt(0, 0)), 0xFF0000u);
  EXPECT_EQ(frame->EffectiveColorMap().ColorAt(frame->PixelAt(1, 0)), 0xFFFFFFu);
}

TEST_F(ClipboardExchange, OtherFormatsAndAnEmptyClipboardAreRefused) {
  TGIFImage document;
  // Runs one load and expects the same message each time, so an empty clipboard and an unknown
  // format are reported alike.
  auto expectRefused = [&](const std::function<void()>& load) {
    try {
      load();
      ADD_FAILURE() << "no error";
    } catch (const platform::GIFException& e) {
      EXPECT_STREQ(e.what(), "Unsupported clipboard format");
    }
  };
  expectRefused([&] { document.LoadFromClipboard(); });
  gifengine::picture::TClipboardData text;
  text.Bytes = Bytes({'h', 'i'});
  const gifengine::picture::TClipboardFormat other =
      gifengine::picture::Clipboard().RegisterFormat("Some Text");
  expectRefused([&] { document.LoadFromClipboard(other, text, nullptr); });
  // Naming the bitmap format is not enough: with only text bytes and a null third argument there
  // is no picture to import.
  expectRefused([&] { document.LoadFromClipboard(gifengine::picture::CF_BITMAP, text, nullptr); });
}

TEST_F(ClipboardExchange, RefusedStoreFailsAndLeavesTheClipboardAsItWas) {
  TGIFImage document;
  StartDocument(document, 1, 1);
  AddFrame(document, {.pixels = {1}});
  const gifengine::picture::TClipboardFormat other =
      gifengine::picture::Clipboard().RegisterFormat("Some Text");
  gifengine::picture::TClipboardContents earlier;
  // Two bytes under an unrelated format, there to be found again after the failed store.
  earlier.Data[other] = Bytes({'h', 'i'});
  ASSERT_TRUE(gifengine::picture::Clipboard().SetContents(std::move(earlier)));
  // Lowered only after the earlier contents are in place. A GIF's signature and screen descriptor
  // alone take 6 + 7 = 13 bytes, so no document can fit in 8.
  gifengine::picture::Clipboard().SetCapacity(8);  // smaller than any GIF
  try {
    document.SaveToClipboard();
    FAIL() << "no error";
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "Failed to store GIF on clipboard");
  }
  // The list must hold the earlier format alone, so neither the GIF nor its bitmap may remain from
  // the failed attempt.
  EXPECT_EQ(gifengine::picture::Clipboard().Formats(),
            std::vector<gifengine::picture::TClipboardFormat>{other});
}

}  // namespace
}  // namespace gifengine::gif
