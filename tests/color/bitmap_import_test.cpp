/*
 * Tests what a GIF frame holds after a bitmap, icon, metafile or other graphic is assigned to it:
 * pixel indices, local colour table, kept rendering, transparency and progress notices. The
 * fixture owns a document and one frame; the document supplies the reduction choice and the
 * progress callback, while the import itself runs through the frame's Assign. Bitmaps with a
 * colour table are expected to keep it, deeper ones are reduced to a colour cube or gather their
 * colours as they come. The icon and metafile tests build their files in memory, load them and
 * then check that unpainted areas end up on one transparent index.
 */
#include "frame/bitmap_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/icon.h"
#include "color/import_test_util.h"
#include "frame/color_map.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "picture/canvas.h"
#include "platform/exceptions.h"
#include "wmf/metafile.h"

namespace gifengine::color {
namespace {

using gifengine::picture::ProgressStage;
using gifengine::picture::TBitmap;
using testing::Make24;
using testing::MakeIndexed;
using testing::PhotoColor;
using testing::Rgb;

// The expected index of a colour in the 6 x 6 x 6 cube, red counting most and blue least. Adding 3
// before dividing by 51 moves the step between levels: 47 gives 50 / 51 = 0, while 48 gives 51 /
// 51 = 1. White gives 36 * 5 + 6 * 5 + 5 = 215.
int CubeIndex(Rgb c) {
  return 36 * ((c.r + 3) / 51) + 6 * ((c.g + 3) / 51) + (c.b + 3) / 51;
}

// A frame without pixel data gives an empty vector, so tests can compare the result without
// checking the pointer first.
std::vector<uint8_t> FramePixels(const frame::TGIFSubImage& frame) {
  if (frame.Pixels() == nullptr) return {};
  return {frame.Pixels(), frame.Pixels() + frame.PixelBytes()};
}

std::vector<Rgb> FrameColors(const frame::TGIFSubImage& frame) {
  std::vector<Rgb> out;
  for (const frame::TGIFColor& c : std::as_const(frame.LocalColorMap()).Colors())
    out.push_back({c.Red, c.Green, c.Blue});
  return out;
}

std::vector<Rgb> CubeColorsThenBlack() {
  std::vector<Rgb> out;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k)
        out.push_back({static_cast<uint8_t>(51 * i), static_cast<uint8_t>(51 * j),
                       static_cast<uint8_t>(51 * k)});
  // The cube fills 216 entries in the order CubeIndex counts them; the resize appends 40 default
  // entries, which stand for the black rest of the table.
  out.resize(256);
  return out;
}

// One notice as the callback received it. The rectangle and message are stored by value because
// the callback gets them by reference and the tests read them after the import has returned.
struct ProgressRecord {
  gifengine::picture::TPersistent* sender;
  picture::ProgressStage stage;
  int percent;
  bool redraw;
  gifengine::picture::TRect rect;
  std::string message;
};

// A document whose frame is filled directly, with its progress recorded.
class ImportTest : public ::testing::Test {
 protected:
  ImportTest() {
    document.OnProgress =
        [this](gifengine::picture::TPersistent* sender, picture::ProgressStage stage, int percent,
               bool redraw, const gifengine::picture::TRect& rect, const std::string& message) {
          progress.push_back({sender, stage, percent, redraw, rect, message});
        };
  }
  // The order of these members matters: the document must exist before it can make the frame, and
  // the reference binds to the object the pointer owns. Destruction runs the other way, so the
  // frame goes before its document.
  gif::TGIFImage document;
  std::unique_ptr<frame::TGIFSubImage> ownedFrame = document.NewFrame();
  frame::TGIFSubImage& frame = *ownedFrame;
  std::vector<ProgressRecord> progress;
};

TEST_F(ImportTest, OneBitRowsKeepTheirTableAndIgnoreThePadding) {
  // Ten pixels need two bytes a row, of which the last six bits are padding. The second row is the
  // inverse of the first, so a row read from the wrong offset would show.
  auto bitmap = MakeIndexed(gifengine::picture::pf1bit, 10, 2, {{10, 20, 30}, {200, 100, 50}},
                            [](int x, int y) { return static_cast<uint8_t>((x % 3 == 0) != y); });
  frame.Assign(bitmap.get());
  ASSERT_EQ(frame.Width(), 10);
  ASSERT_EQ(frame.Height(), 2);
  EXPECT_EQ(FrameColors(frame), (std::vector<Rgb>{{10, 20, 30}, {200, 100, 50}}));
  EXPECT_EQ(FramePixels(frame), (std::vector<uint8_t>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1,  //
                                                      0, 1, 1, 0, 1, 1, 0, 1, 1, 0}));
  ASSERT_NE(frame.RenderedBitmap(), nullptr);
  EXPECT_EQ(frame.RenderedBitmap()->PixelFormat(), gifengine::picture::pf1bit);
}

TEST_F(ImportTest, FourBitRowsKeepEverySixteenEntries) {
  std::vector<Rgb> table;
  for (int i = 0; i < 16; ++i)
    table.push_back({static_cast<uint8_t>(i * 16), 7, static_cast<uint8_t>(255 - i)});
  // Odd width: the last pixel of each row sits in a high nibble.
  auto bitmap = MakeIndexed(gifengine::picture::pf4bit, 5, 2, table, [](int x, int y) {
    // Three of the sixteen entries are used, which shows that unused ones are neither dropped nor
    // renumbered. The second row starts one step further on, at 9.
    static const uint8_t used[] = {3, 9, 14};
    return used[(x + y) % 3];
  });
  frame.Assign(bitmap.get());
  EXPECT_EQ(FrameColors(frame), table);
  EXPECT_EQ(FramePixels(frame), (std::vector<uint8_t>{3, 9, 14, 3, 9, 9, 14, 3, 9, 14}));
}

TEST_F(ImportTest, EightBitRowsAreCopiedWithTheWholeTable) {
  std::vector<Rgb> table;
  for (int i = 0; i < 256; ++i)
    table.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 7)});
  // The largest index is 4 * 37 + 4 * 11 = 192, so nothing wraps. Five pixels do not fill a
  // multiple of four bytes, so copying padded rows as one block would shift the later rows.
  auto indexAt = [](int x, int y) { return static_cast<uint8_t>(x * 37 + y * 11); };
  auto bitmap = MakeIndexed(gifengine::picture::pf8bit, 5, 5, table, indexAt);
  frame.Assign(bitmap.get());
  EXPECT_EQ(FrameColors(frame), table);
  std::vector<uint8_t> expected;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) expected.push_back(indexAt(x, y));
  EXPECT_EQ(FramePixels(frame), expected);
}

TEST_F(ImportTest, AGrayscaleBitmapIsNotReducedAgain) {
  std::vector<Rgb> gray;
  for (int i = 0; i < 256; ++i)
    gray.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
  // The highest sum is 39 * 5 + 29 * 9 = 456, hence the modulo. Both the table and the indices
  // must come through unchanged although a reduction is set on the document.
  auto indexAt = [](int x, int y) { return static_cast<uint8_t>((x * 5 + y * 9) % 256); };
  auto bitmap = MakeIndexed(gifengine::picture::pf8bit, 40, 30, gray, indexAt);
  document.ReductionChoice = pcBlackWhite;  // would leave two colours if applied
  frame.Assign(bitmap.get());
  EXPECT_EQ(FrameColors(frame), gray);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(frame.Pixels()[y * 40 + x], indexAt(x, y));
}

TEST_F(ImportTest, DeepBitmapsAreReducedToTheCubeByDefault) {
  auto bitmap = Make24(300, 200, PhotoColor);
  // The picture is made at 24 bits and converted, so the import starts from 32 bits per pixel. The
  // reduction choice stays at the document's default.
  bitmap->SetPixelFormat(gifengine::picture::pf32bit);
  frame.Assign(bitmap.get());
  EXPECT_EQ(bitmap->PixelFormat(), gifengine::picture::pf32bit)
      << "the caller's picture keeps its format";
  EXPECT_EQ(FrameColors(frame), CubeColorsThenBlack());
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      ASSERT_EQ(frame.Pixels()[y * 300 + x], CubeIndex(PhotoColor(x, y))) << x << "," << y;
  // The reduced bitmap is kept as the frame's rendering.
  ASSERT_NE(frame.RenderedBitmap(), nullptr);
  EXPECT_EQ(frame.RenderedBitmap()->PixelFormat(), gifengine::picture::pf8bit);
  // The rendering and the frame's own pixels must agree index by index, otherwise the kept bitmap
  // would show a different picture from the frame.
  EXPECT_EQ(testing::Indices8(*frame.RenderedBitmap()), FramePixels(frame));
  // The screen grew to hold the frame.
  EXPECT_EQ(document.ScreenWidth(), 300);
  EXPECT_EQ(document.ScreenHeight(), 200);
}

TEST_F(ImportTest, TwentyFourBitRowsAddColoursInTheOrderFirstSeen) {
  // With no reduction the table is built from the pixels themselves, so an index is the position
  // at which its colour first appeared.
  document.ReductionChoice = pcNone;
  const Rgb black{0, 0, 0}, white{255, 255, 255};
  auto bitmap = Make24(4, 1, [&](int x, int) { return x % 2 ? white : black; });
  frame.Assign(bitmap.get());
  EXPECT_EQ(FrameColors(frame), (std::vector<Rgb>{black, white}));
  EXPECT_EQ(FramePixels(frame), (std::vector<uint8_t>{0, 1, 0, 1}));

  // Channels land in red, green, blue order, and colours that fell out of
  // the ring of recent ones are found again in the table.
  auto colorOf = [](int i) {
    return Rgb{static_cast<uint8_t>(10 + i), static_cast<uint8_t>(100 + i),
               static_cast<uint8_t>(200 + i)};
  };
  // The first row runs through colours 0 to 11 in order, so each colour's index equals its number.
  // The second row starts at colour 5 and must reuse those entries. The black and white of the
  // previous assignment must be gone from the table.
  auto cycling = Make24(36, 2, [&](int x, int y) { return colorOf((x + y * 5) % 12); });
  frame.Assign(cycling.get());
  std::vector<Rgb> expectedColors;
  for (int i = 0; i < 12; ++i) expectedColors.push_back(colorOf(i));
  EXPECT_EQ(FrameColors(frame), expectedColors);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 36; ++x) ASSERT_EQ(frame.Pixels()[y * 36 + x], (x + y * 5) % 12);
}

TEST_F(ImportTest, TwentyFourBitRowsOfMoreThan256ColoursOverflow) {
  document.ReductionChoice = pcNone;
  // Pixels 0 to 255 differ in red; pixel 256 wraps to red 0 but gets green 1. That makes 257
  // distinct colours, one more than a table of 256 can take.
  auto bitmap = Make24(257, 1, [](int x, int) {
    return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(x / 256), 0};
  });
  try {
    frame.Assign(bitmap.get());
    FAIL() << "no error";
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table overflow");
  }
  // The import must close its progress even when it throws. An ending at 0 percent tells a
  // listener that the work was given up, where a finished import ends at 100.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().stage, picture::ProgressStage::Ending);
  EXPECT_EQ(progress.back().percent, 0);
}

TEST_F(ImportTest, ProgressEveryThirtyTwoRows) {
  // Seventy rows give running notices at rows 0, 32 and 64. The percentages are rounded to the
  // nearest whole number: cutting off the fraction would give 45 for the second one instead of 46.
  auto bitmap = MakeIndexed(gifengine::picture::pf8bit, 3, 70, {{1, 2, 3}},
                            [](int, int) { return uint8_t{0}; });
  frame.Assign(bitmap.get());
  struct Expected {
    picture::ProgressStage stage;
    int percent;
  } expected[] = {{picture::ProgressStage::Starting, 0},
                  {picture::ProgressStage::Running, 0},
                  {picture::ProgressStage::Running, 46},  // 3200 / 70 = 45.7
                  {picture::ProgressStage::Running, 91},  // 6400 / 70 = 91.4
                  {picture::ProgressStage::Ending, 100}};
  ASSERT_EQ(progress.size(), std::size(expected));
  for (size_t i = 0; i < progress.size(); ++i) {
    // The sender is the frame, although the callback is set on the document.
    EXPECT_EQ(progress[i].sender, &frame);
    EXPECT_EQ(progress[i].stage, expected[i].stage) << i;
    EXPECT_EQ(progress[i].percent, expected[i].percent) << i;
    EXPECT_FALSE(progress[i].redraw);
    EXPECT_EQ(progress[i].rect, gifengine::picture::TRect{});
    EXPECT_EQ(progress[i].message, "Converting...");
  }

  // The ending notification carries the document's palette-changed flag.
  progress.clear();
  document.PaletteDirty = true;
  frame.Assign(bitmap.get());
  EXPECT_TRUE(progress.back().redraw);
}

TEST_F(ImportTest, AnEmptyBitmapGivesAnEmptyFrameAndNoProgress) {
  // The frame is filled first, so that the checks below show the old content being removed and not
  // merely a frame that was never used. The notices of this first import are cleared for the same
  // reason.
  auto bitmap = Make24(4, 4, PhotoColor);
  frame.Assign(bitmap.get());
  progress.clear();
  picture::TBitmap empty;
  frame.Assign(&empty);
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_EQ(frame.LocalColorMap().Count(), 0);
  EXPECT_TRUE(progress.empty());
}

// A reduction that yields no rows makes the first row access fail; the
// ending notification still goes out, with 0 percent.
TEST_F(ImportTest, AnUnusableReductionFailsAtTheFirstRow) {
  auto bitmap = Make24(8, 8, PhotoColor);
  // Two ways to get a reduction without rows: the number 10 cast to the choice type, and the
  // given-palette choice while the test supplies no palette.
  for (auto choice : {static_cast<TPaletteChoice>(10), pcGivenPalette}) {
    document.ReductionChoice = choice;
    progress.clear();
    try {
      frame.Assign(bitmap.get());
      FAIL() << "no error";
    } catch (const gifengine::platform::EInvalidGraphicOperation& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
    // Starting, the first row's notice, then the end.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[2].stage, picture::ProgressStage::Ending);
    EXPECT_EQ(progress[2].percent, 0);
  }
  // The document lets the error pass and keeps no frame.
  gif::TGIFImage other;
  other.ReductionChoice = static_cast<TPaletteChoice>(10);
  EXPECT_THROW(other.CopyFrom(bitmap.get()), gifengine::platform::EInvalidGraphicOperation);
  EXPECT_EQ(other.FrameList().ItemCount(), 0);
}

TEST_F(ImportTest, SelfAndNone) {
  auto bitmap = Make24(6, 3, PhotoColor);
  frame.Assign(bitmap.get());
  // The pixels are saved before the self-assignment, since a frame that cleared itself before
  // reading its source would lose them. Assigning null, in contrast, is a valid way to empty the
  // frame, including its colour table.
  const auto pixels = FramePixels(frame);
  frame.Assign(&frame);
  EXPECT_EQ(FramePixels(frame), pixels);
  frame.Assign(nullptr);
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.LocalColorMap().Count(), 0);
}

// --- Transparency ----------------------------------------------------------

std::unique_ptr<picture::TBitmap> Mask(int width, int height,
                                       const std::function<bool(int, int)>& clear) {
  // Rows are rounded up to whole bytes, so a width of 10 takes (10 + 7) / 8 = 2. The highest bit
  // is the leftmost pixel: x = 3 sets 0x80 >> 3 = 0x10. A set bit is white and marks a transparent
  // pixel.
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (clear(x, y)) bits[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return gifengine::picture::CreateMonochromeBitmap(width, height, bits, rowBytes);
}

// What an icon import does after drawing: the frame of the drawn bitmap, then
// its mask (white where the icon is transparent).
TEST_F(ImportTest, AMaskAddsOneBlackEntryAndOneControlExtension) {
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};
  auto bitmap = Make24(8, 4, [&](int x, int y) { return x < 4 ? white : (y < 3 ? red : blue); });
  frame.Assign(bitmap.get());
  // The reduced table is full at this point, so the black entry fits only because unused colours
  // are trimmed first.
  ASSERT_EQ(frame.LocalColorMap().Count(), 256);
  auto mask = Mask(8, 4, [](int x, int) { return x < 4; });
  frame::TransparencyFromMask(frame, *mask);

  // Sorted by use (white, red and blue: 16, 12 and 4 pixels), then black.
  EXPECT_EQ(FrameColors(frame), (std::vector<Rgb>{white, red, blue, {0, 0, 0}}));
  ASSERT_EQ(frame.ExtensionList().ItemCount(), 1);
  auto* control =
      dynamic_cast<frame::TGIFGraphicControlExtension*>(frame.ExtensionList().ItemAt(0));
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->IsTransparentColor());
  EXPECT_EQ(control->TransparentIndex(), 3);
  EXPECT_TRUE(frame.IsTransparent);
  // The frame's shortcut to the control extension must point at the very object in its list, not
  // at a second one.
  EXPECT_EQ(frame.ControlExtension, control);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(frame.Pixels()[y * 8 + x], x < 4 ? 3 : (y < 3 ? 1 : 2)) << x << "," << y;
}

TEST_F(ImportTest, NoTransparencyForAFullTableOrAnAllBlackMask) {
  // The 256 entries have the same colour, but y * 16 + x uses each index once. Trimming therefore
  // frees none, there is no room for a black entry, and the frame has to stay opaque even though
  // the mask marks every pixel.
  auto full = MakeIndexed(gifengine::picture::pf8bit, 16, 16, std::vector<Rgb>(256, Rgb{1, 2, 3}),
                          [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); });
  frame.Assign(full.get());
  auto mask = Mask(16, 16, [](int, int) { return true; });
  frame::TransparencyFromMask(frame, *mask);
  EXPECT_EQ(frame.LocalColorMap().Count(), 256);
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 0);
  EXPECT_FALSE(frame.IsTransparent);

  auto bitmap = Make24(8, 4, PhotoColor);
  frame.Assign(bitmap.get());
  auto black = Mask(8, 4, [](int, int) { return false; });
  frame::TransparencyFromMask(frame, *black);
  const int used = frame.LocalColorMap().Count();
  EXPECT_LT(used, 256);  // sorted and trimmed, but no black entry left over
  // Counts the distinct indices in the pixels. Equality with the table size means that no unused
  // entry is left after trimming.
  std::vector<bool> seen(256);
  for (uint8_t p : FramePixels(frame)) seen[p] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), used);
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 0);
}

TEST_F(ImportTest, ABitmapMarkedTransparentUsesItsBottomLeftColour) {
  const Rgb green{0, 255, 0}, gray{102, 102, 102};
  auto bitmap = Make24(5, 3, [&](int x, int y) { return (x + y) % 2 ? gray : green; });
  bitmap->Transparent = true;  // bottom-left (0, 2) is green
  frame.Assign(bitmap.get());
  ASSERT_TRUE(frame.IsTransparent);
  // The transparent index must lead to the added black entry and not to green's own. Both colours
  // lie on cube levels (102 is 2 * 51), so the reduction leaves them distinct, and the loop checks
  // that green pixels, and no gray ones, carry this index.
  const int t = frame.ControlExtension->TransparentIndex();
  EXPECT_EQ(FrameColors(frame)[static_cast<size_t>(t)], (Rgb{0, 0, 0}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(frame.Pixels()[y * 5 + x] == t, (x + y) % 2 == 0);
}

// --- Icons ------------------------------------------------------------------

// An icon file of one 4 x 4 image at 24 bits per pixel with its AND mask.
// colorAt gives the image's colour, `clear` where the AND mask is set.
std::vector<uint8_t> IconFile(const std::function<Rgb(int, int)>& colorAt,
                              const std::function<bool(int, int)>& clear) {
  std::vector<uint8_t> file;
  // Values are written low byte first, whatever the byte order of the machine running the test.
  auto put16 = [&](uint32_t v) { file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // Header 40, colour rows 4 * 12 = 48 and mask rows 4 * 4 = 16 make 104 bytes. They start at
  // offset 22, after the 6-byte directory and its one 16-byte entry.
  const uint32_t imageBytes = 40 + 4 * 12 + 4 * 4;
  put16(0), put16(1), put16(1);                        // directory: an icon, one image
  file.insert(file.end(), {4, 4, 0, 0});               // 4 x 4, no palette
  put16(1), put16(24), put32(imageBytes), put32(22);   // planes, bits, size, offset
  put32(40), put32(4), put32(8), put16(1), put16(24);  // header: height counts both masks
  // The fields written so far take 16 bytes; six zero values of 4 bytes complete the 40-byte
  // header.
  for (int i = 0; i < 6; ++i) put32(0);
  for (int y = 3; y >= 0; --y)  // image rows, bottom-up, 12 bytes each
    for (int x = 0; x < 4; ++x) {
      // Colour under a set mask bit must be black. Drawing an icon keeps the background there and
      // combines it with the colour by exclusive or, so any other value would alter the
      // background.
      const Rgb c = clear(x, y) ? Rgb{} : colorAt(x, y);
      file.insert(file.end(), {c.b, c.g, c.r});
    }
  for (int y = 3; y >= 0; --y) {  // mask rows, bottom-up, 4 bytes each
    uint8_t bits = 0;
    for (int x = 0; x < 4; ++x)
      if (clear(x, y)) bits |= static_cast<uint8_t>(0x80 >> x);
    // Four pixels need half a byte, but mask rows are padded to a multiple of four bytes.
    file.insert(file.end(), {bits, 0, 0, 0});
  }
  return file;
}

TEST_F(ImportTest, AnIconsTransparentAreaBecomesATransparentColour) {
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  gifengine::codec::TIcon icon;
  gifengine::platform::TMemoryStream file(
      IconFile([&](int, int y) { return y < 3 ? red : blue; }, [](int x, int) { return x < 2; }));
  icon.LoadFromStream(file);
  frame.Assign(&icon);
  ASSERT_EQ(frame.Width(), 4);
  // Drawn on the new bitmap's white, reduced to the cube, sorted by use
  // (white 8, red 6, blue 2 pixels), then one black entry for transparency.
  EXPECT_EQ(FrameColors(frame), (std::vector<Rgb>{{255, 255, 255}, red, blue, {0, 0, 0}}));
  ASSERT_EQ(frame.ExtensionList().ItemCount(), 1);
  ASSERT_TRUE(frame.IsTransparent);
  EXPECT_EQ(frame.ControlExtension->TransparentIndex(), 3);
  EXPECT_EQ(FramePixels(frame), (std::vector<uint8_t>{3, 3, 1, 1,  //
                                                      3, 3, 1, 1,  //
                                                      3, 3, 1, 1,  //
                                                      3, 3, 2, 2}));

  // An icon without a transparent pixel keeps its table as the reduction
  // made it, sorted, without a black entry.
  gifengine::codec::TIcon opaque;
  gifengine::platform::TMemoryStream opaqueFile(
      IconFile([&](int x, int) { return x < 3 ? red : blue; }, [](int, int) { return false; }));
  opaque.LoadFromStream(opaqueFile);
  frame.Assign(&opaque);
  EXPECT_EQ(FrameColors(frame), (std::vector<Rgb>{red, blue}));
  // The frame was transparent after the previous icon, so this also shows that a new import
  // removes the old control extension and flag.
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 0);
  EXPECT_FALSE(frame.IsTransparent);
}

// --- Metafiles --------------------------------------------------------------

// A placeable metafile of 8 x 6 pixels (96 units per inch) made of the given
// records (each: function, then parameter words).
std::vector<uint8_t> MetafileFile(const std::vector<std::vector<uint16_t>>& records) {
  // The placeable header: its key with the low word first, a handle, the bounds as left, top,
  // right, bottom, the units per inch and a reserved pair. The checksum that follows is the
  // exclusive or of these ten words.
  std::vector<uint16_t> words = {0xCDD7, 0x9AC6, 0, 0, 0, 8, 6, 96, 0, 0};
  uint16_t checksum = 0;
  for (uint16_t w : words) checksum ^= w;
  words.push_back(checksum);
  std::vector<uint16_t> body;
  for (const auto& record : records) {
    // A record's size is counted in 16-bit words and includes the two words that hold it. The
    // window origin record has three words of its own, so its size is 5.
    const auto size = static_cast<uint32_t>(record.size() + 2);
    body.insert(body.end(), {static_cast<uint16_t>(size), static_cast<uint16_t>(size >> 16)});
    body.insert(body.end(), record.begin(), record.end());
  }
  body.insert(body.end(), {3, 0, 0});  // end of file
  // The file size covers the 9-word header and the records, but not the placeable header in front.
  // Without records it is 9 + 3 = 12.
  const auto total = static_cast<uint32_t>(9 + body.size());
  // The fixed 2 and 8 are the number of objects and the longest record in words. They match the
  // metafile below, with one brush and one pen, whose pen record takes 6 + 2 = 8. Longer records
  // or more objects would need other values.
  words.insert(words.end(), {1, 9, 0x0300, static_cast<uint16_t>(total),
                             static_cast<uint16_t>(total >> 16), 2, 8, 0, 0});
  words.insert(words.end(), body.begin(), body.end());
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
  return bytes;
}

TEST_F(ImportTest, AMetafilesUnpaintedAreaBecomesTransparent) {
  gifengine::wmf::TMetafile metafile;
  // Parameters are stored last one first, which is why the extent is written as 6, 8 and the
  // rectangle starts with its bottom. Created objects take the lowest free slot: the brush becomes
  // 0 and the pen 1, the numbers used to select them. The rectangle covers the left half of the
  // picture.
  gifengine::platform::TMemoryStream file(MetafileFile({
      {0x020B, 0, 0},             // window origin (0, 0)
      {0x020C, 6, 8},             // window extent 8 x 6
      {0x02FC, 0, 0x00FF, 0, 0},  // a solid red brush (0x000000FF)
      {0x012D, 0},                // selected
      {0x02FA, 5, 0, 0, 0, 0},    // a null pen
      {0x012D, 1},                // selected
      {0x041B, 6, 4, 0, 0},       // rectangle: bottom, right, top, left
  }));
  metafile.LoadFromStream(file);
  ASSERT_EQ(metafile.Width(), 8);
  frame.Assign(&metafile);
  ASSERT_EQ(frame.Width(), 8);
  ASSERT_EQ(frame.Height(), 6);
  ASSERT_TRUE(frame.IsTransparent);
  const int t = frame.ControlExtension->TransparentIndex();
  // The transparent entry is the last one because it is added after the table has been sorted and
  // trimmed.
  EXPECT_EQ(t, frame.LocalColorMap().Count() - 1);
  EXPECT_EQ(FrameColors(frame).back(), (Rgb{0, 0, 0}));
  // Transparent exactly where the mask says the picture left its background.
  auto mask = metafile.CreateMask();
  // The exact edge of the rectangle is left to the mask. The count only makes sure that the
  // picture has both painted and clear pixels, since the loop would also pass if one kind were
  // absent.
  int painted = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool clear = mask->PixelColor(x, y) != 0;
      const uint8_t p = frame.Pixels()[y * 8 + x];
      EXPECT_EQ(p == t, clear) << x << "," << y;
      if (!clear) {
        ++painted;
        EXPECT_EQ(FrameColors(frame)[p], (Rgb{255, 0, 0})) << x << "," << y;
      }
    }
  EXPECT_GT(painted, 0);
  EXPECT_LT(painted, 48);

  // A metafile that paints nothing is transparent all over.
  gifengine::wmf::TMetafile blank;
  gifengine::platform::TMemoryStream blankFile(MetafileFile({}));
  blank.LoadFromStream(blankFile);
  frame.Assign(&blank);
  ASSERT_TRUE(frame.IsTransparent);
  // With nothing painted, each of the 8 * 6 = 48 pixels must carry the transparent index.
  const std::vector<uint8_t> all(48, frame.ControlExtension->TransparentIndex());
  EXPECT_EQ(FramePixels(frame), all);
}

// --- Other graphics --------------------------------------------------------

// A picture that can only draw itself, or (with `converts`) also copy itself
// into a bitmap as 8 bits per pixel.
class TTestGraphic : public gifengine::picture::TGraphic {
 public:
  const char* ClassName() const override { return "TTestGraphic"; }
  void LoadFromStream(gifengine::platform::TStream&) override {}
  void SaveToStream(gifengine::platform::TStream&) override {}
  // Emptiness depends on the width alone; the height stays 4, so a test makes the graphic empty by
  // setting the width to 0.
  bool IsEmpty() const override { return width == 0; }
  int Width() const override { return width; }
  int Height() const override { return 4; }
  void Draw(gifengine::picture::TCanvas& canvas,
            const gifengine::picture::TRect& rect) const override {
    if (drawFails) throw std::runtime_error("cannot draw");
    // Colours are stored with red in the lowest byte. The 2 x 2 square sits at the corner of the
    // given rectangle, leaving the rest of the canvas as it was.
    canvas.Brush.Color = 0x000000FF;  // red
    canvas.FillRect({rect.Left, rect.Top, rect.Left + 2, rect.Top + 2});
  }

  int width = 6;
  bool converts = false;
  bool drawFails = false;

 protected:
  void AssignTo(gifengine::picture::TPersistent* destination) const override {
    auto* bitmap = dynamic_cast<picture::TBitmap*>(destination);
    // Without the flag, or for a destination that is no bitmap, the request goes to the base
    // class. The next test relies on the import then falling back to Draw.
    if (!converts || bitmap == nullptr) return picture::TGraphic::AssignTo(destination);
    auto made = MakeIndexed(gifengine::picture::pf8bit, width, 4, {{9, 8, 7}, {6, 5, 4}},
                            [](int x, int) { return static_cast<uint8_t>(x % 2); });
    bitmap->Assign(made.get());
  }
};

TEST_F(ImportTest, AGraphicThatCannotConvertIsDrawn) {
  TTestGraphic graphic;
  frame.Assign(&graphic);
  ASSERT_EQ(frame.Width(), 6);
  ASSERT_EQ(frame.Height(), 4);
  // The full cube table, unsorted and untrimmed, shows that a plain drawn graphic gets no mask
  // step. Red is 36 * 5 = 180 and white 215.
  EXPECT_EQ(FrameColors(frame), CubeColorsThenBlack());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)  // red where drawn, the new bitmap's white elsewhere
      EXPECT_EQ(frame.Pixels()[y * 6 + x], (x < 2 && y < 2) ? 180 : 215) << x << "," << y;
}

TEST_F(ImportTest, AGraphicIsConvertedBeforeItIsDrawn) {
  TTestGraphic graphic;
  graphic.converts = true;
  frame.Assign(&graphic);
  // The two colours come from AssignTo; drawing would have given the cube table instead. This
  // fixes the order in which the two ways are tried.
  EXPECT_EQ(FrameColors(frame), (std::vector<Rgb>{{9, 8, 7}, {6, 5, 4}}));
  EXPECT_EQ(FramePixels(frame)[1], 1);
}

TEST_F(ImportTest, GraphicFailuresAndEmptyGraphics) {
  TTestGraphic broken;
  broken.drawFails = true;
  // An error thrown while drawing must reach the caller with its own type. The frame is used again
  // below, so it must still accept an assignment afterwards.
  EXPECT_THROW(frame.Assign(&broken), std::runtime_error);

  TTestGraphic empty;
  empty.width = 0;
  frame.Assign(&empty);
  EXPECT_TRUE(frame.IsEmpty());

  // Something that is no picture at all cannot be assigned, to a frame or to
  // a document.
  struct TNotAPicture : gifengine::picture::TPersistent {
    // The name appears in the expected message, so the error text depends on what the source
    // reports here.
    const char* ClassName() const override { return "TNotAPicture"; }
  } stranger;
  try {
    frame.Assign(&stranger);
    FAIL() << "no error";
  } catch (const gifengine::platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TNotAPicture to a TGIFSubImage");
  }
  EXPECT_THROW(document.CopyFrom(&stranger), gifengine::platform::EConvertError);
}

}  // namespace
}  // namespace gifengine::color
