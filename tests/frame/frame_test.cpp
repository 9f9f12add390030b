// One frame: its bounds and pixel buffer, the image descriptor in the file,
// and the screen growing around it.
#include "frame/gif_frame.h"

#include <gtest/gtest.h>

#include "frame/extensions.h"
#include "frame/gif_header.h"
#include "gif/gif_fixture.h"
#include "gif/gif_image.h"

namespace gifengine::frame {
namespace {

using namespace gifengine::testing;

// Checks a frame through its own methods and through small GIF files written out as bytes. The
// tests either load such bytes and look at the resulting frame, or make a frame with NewFrame(),
// give it a size with ChangeBounds(), and look at its pixels or at the bytes it saves. LoadBytes()
// gives an empty string when loading succeeds, and ErrorOf() follows the same convention: it
// returns the message of an engine exception, or an empty string if the action ran through.
// WarningLog gathers the warnings that do not stop the work.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const gifengine::platform::Exception& e) {
    return e.what();
  }
  return {};
}

TEST(Frame, ExtensionsOnlyEntryIsEmptyAndSavesItsExtensionsOnly) {
  gif::TGIFImage document;
  auto comment = Bytes({0x21, 0xFE, 1, 'c', 0});
  // The comment comes after the last image, so it has no image to belong to and becomes a second
  // entry of its own.
  ASSERT_EQ(LoadBytes(document, Join({Header(1, 1), OnePixelImage(), comment, Bytes({';'})})), "");
  TGIFSubImage* last = document.FrameList().FrameAt(1);
  EXPECT_TRUE(last->IsEmpty());
  gifengine::platform::TMemoryStream out;
  last->SaveToStream(out);
  // Saving must not add an image descriptor: the output is the comment's five bytes and nothing
  // else.
  EXPECT_EQ(out.Bytes(), comment);
}

TEST(Frame, ZeroWidthDescriptorTakesTheScreenSizeWithOneWarning) {
  gif::TGIFImage document;
  WarningLog log(document);
  // A 2 x 1 screen; the frame says 0 x 1; its data holds two pixels 1, 1.
  // Codes at 3 bits: clear 4, 1, 1, end 5 -> 100 001 001 101.
  auto image = Bytes({0x2C, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 2, 0x4C, 0x0A, 0});
  // Codes are packed from the low bits up: 4 + 1 x 8 + 1 x 64 = 76 = 0x4C for the first byte, and
  // the end code 5, starting at bit 9, makes the second one 0x0A.
  ASSERT_EQ(LoadBytes(document, Join({Header(2, 1), image, Bytes({';'})})), "");
  TGIFSubImage* frame = document.FrameList().FrameAt(0);
  EXPECT_EQ(frame->Width(), 2);
  EXPECT_EQ(frame->Height(), 1);
  EXPECT_EQ(frame->PixelAt(0, 0), 1);
  EXPECT_EQ(frame->PixelAt(1, 0), 1);
  // The whole list is compared, so a repeated or additional warning fails too.
  EXPECT_EQ(log.messages, std::vector<std::string>{"Image exceeds Logical Screen size"});
}

TEST(Frame, ResizingZeroesThePixelsButMovingKeepsThem) {
  gif::TGIFImage document;
  const auto frameOwned = document.NewFrame();
  TGIFSubImage& frame = *frameOwned;
  frame.ChangeBounds(0, 0, 3, 2);
  frame.RowAt(1)[2] = 7;
  // Only the position changes, so the buffer with its 7 stays.
  frame.SetLeft(1);
  EXPECT_EQ(frame.PixelAt(2, 1), 7);
  frame.SetWidth(4);
  // One byte per pixel without row padding: 4 x 2 = 8.
  EXPECT_EQ(frame.PixelBytes(), 8);
  // The old pixels are not carried over into the new width, not even those that would still fit.
  EXPECT_EQ(frame.PixelAt(2, 1), 0);
}

TEST(Frame, ScreenGrowsAroundAFrameWithWarningsUnlessItWasEmpty) {
  gif::TGIFImage document;
  WarningLog log(document);
  const auto freshOwned = document.NewFrame();
  TGIFSubImage& fresh = *freshOwned;
  fresh.ChangeBounds(10, 10, 20, 20);
  // The screen had no size yet, so growing to 10 + 20 = 30 is normal and gives no warning.
  EXPECT_EQ(document.ScreenWidth(), 30);
  EXPECT_TRUE(log.messages.empty());

  gif::TGIFImage small;
  WarningLog smallLog(small);
  small.SetScreenWidth(25);
  small.SetScreenHeight(25);
  const auto frameOwned = small.NewFrame();
  TGIFSubImage& frame = *frameOwned;
  // The right and bottom edges are at 30, past the screen's 25, so both sides grow and each gives
  // its own warning before the general one.
  frame.ChangeBounds(10, 10, 20, 20);
  EXPECT_EQ(small.ScreenWidth(), 30);
  EXPECT_EQ(small.ScreenHeight(), 30);
  EXPECT_EQ(smallLog.messages,
            (std::vector<std::string>{"Image width too small for contained frames",
                                      "Image height too small for contained frames",
                                      "Image exceeds Logical Screen size"}));
}

TEST(Frame, CoordinatesOutsideTheFrameFail) {
  gif::TGIFImage document;
  const auto frameOwned = document.NewFrame();
  TGIFSubImage& frame = *frameOwned;
  // A new frame has no size, so even row 0 is outside.
  EXPECT_EQ(ErrorOf([&] { frame.RowAt(0); }), "Invalid pixel coordinates");
  frame.ChangeBounds(0, 0, 2, 2);
  // x = 2 equals the width; the last valid pixel, (1, 1), is checked further down.
  EXPECT_EQ(ErrorOf([&] { frame.PixelAt(2, 0); }), "Invalid pixel coordinates");
  EXPECT_EQ(ErrorOf([&] { frame.RowAt(-1); }), "Invalid pixel coordinates");
  EXPECT_EQ(ErrorOf([&] { frame.PixelAt(1, 1); }), "");
  frame.ReleasePixels();
  EXPECT_EQ(frame.PixelAt(1, 1), 0);  // reallocated on demand
}

TEST(Frame, LocalTableOfFiveIsPaddedToEight) {
  gif::TGIFImage document;
  const auto frameOwned = document.NewFrame();
  TGIFSubImage& frame = *frameOwned;
  frame.ChangeBounds(0, 0, 1, 1);
  // Red, green and blue are equal in each colour, so the byte check below does not depend on their
  // order.
  for (int i = 0; i < 5; ++i)
    frame.LocalColorMap().AppendColor(0x010101u * static_cast<uint32_t>(i + 1));
  gifengine::platform::TMemoryStream out;
  frame.SaveToStream(out);
  const auto& bytes = out.Bytes();
  // Byte 9 follows the 0x2C mark and four 16-bit numbers. 0x80 says that a local table follows,
  // and 2 stands for 2^(2 + 1) = 8 entries.
  EXPECT_EQ(bytes[9], 0x80 | 2);
  // Stops the test here if the table is cut short, as the iterators below would run past the end.
  ASSERT_GE(bytes.size(), 10u + 24);
  // Entry 4, the fifth colour, starts 4 x 3 = 12 bytes into the table; the three entries after it
  // are zero padding.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10 + 12, bytes.begin() + 10 + 24),
            Bytes({5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Frame, InterlaceBitIsDroppedWithALocalTableAndKeptWithout) {
  // Two rows, 1 pixel each: row 0 = 0, row 1 = 1. Written interlaced the
  // rows would be in the same order for a height of 2, so use 3 rows:
  // interlaced order is 0, 2, 1.
  gif::TGIFImage document;
  document.GlobalColorMap().AppendColor(0);
  document.GlobalColorMap().AppendColor(0xFFFFFF);
  auto frame = document.NewFrame();
  frame->ChangeBounds(0, 0, 1, 3);
  frame->RowAt(1)[0] = 1;
  frame->SetInterlaced(true);
  // Moving the unique_ptr hands over the same object, so this pointer still reaches the frame once
  // the document owns it.
  TGIFSubImage* saved = frame.get();
  document.AppendFrame(std::move(frame));

  // Loads the bytes into a new document and returns the three pixels from top to bottom. Rows left
  // in interlaced order would read 0, 0, 1 and not 0, 1, 0.
  auto reload = [](const std::vector<uint8_t>& bytes, bool& interlaced) {
    gif::TGIFImage back;
    EXPECT_EQ(LoadBytes(back, bytes), "");
    TGIFSubImage* f = back.FrameList().FrameAt(0);
    interlaced = f->IsInterlaced();
    return std::vector<int>{f->PixelAt(0, 0), f->PixelAt(0, 1), f->PixelAt(0, 2)};
  };
  bool interlaced = false;
  EXPECT_EQ(reload(SaveBytes(document), interlaced), (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(interlaced);

  // Giving the same frame a local table is the one change between the two saves, so the lost bit
  // comes from that alone.
  saved->LocalColorMap().AppendColor(0);
  saved->LocalColorMap().AppendColor(0xFFFFFF);
  EXPECT_EQ(reload(SaveBytes(document), interlaced), (std::vector<int>{0, 1, 0}));
  EXPECT_FALSE(interlaced);
}

TEST(Frame, HugeDescriptorIsRefusedBeforeAllocating) {
  gif::TGIFImage document;
  auto image = Bytes({0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x44, 0x01, 0});
  // 65535 x 65535 is over 4 billion pixels at one byte each, so the size has to be refused from
  // the descriptor alone.
  EXPECT_EQ(LoadBytes(document, Join({Header(1, 1), image, Bytes({';'})})),
            "Image exceeds maximum size");
}

}  // namespace
}  // namespace gifengine::frame
