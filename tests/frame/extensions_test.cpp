// Extensions: the byte layout of every kind read and written back, the
// extension list's reader with its errors and warnings, the graphic control
// bookkeeping on the frame, and the class registries.
#include "frame/extensions.h"

#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/gif_frame.h"
#include "gif/gif_fixture.h"
#include "gif/gif_image.h"
#include "platform/gif_messages.h"

namespace gifengine::frame {
namespace {

using namespace gifengine::testing;
using gifengine::platform::TMemoryStream;
using ::testing::ElementsAre;

// Runs the statement and turns a GIFException into its text, so a test can compare errors as
// strings. An empty answer means nothing was thrown. Other exception types are not caught here and
// reach the test framework, which fails the test.
std::string GIFErrorOf(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const platform::GIFException& e) {
    return e.what();
  }
  return "";
}

// Gives the characters alone: a literal's closing NUL is not part of the view, so identifiers come
// out at exactly 11 or 10 bytes when joined into a block.
std::vector<uint8_t> Text(std::string_view text) {
  return {text.begin(), text.end()};
}

// Copies the block's data into a vector so that gmock matchers can compare and print it; the
// length byte is not included.
std::vector<uint8_t> DataOf(const TGIFBlock& block) {
  return {block.Data().begin(), block.Data().end()};
}

// Writes one extension on its own, introducer and label included, without going through a frame's
// list.
std::vector<uint8_t> Saved(TGIFExtension& extension) {
  platform::TMemoryStream stream;
  extension.SaveToStream(stream);
  return stream.Bytes();
}

// A document with one frame, the frame's warnings logged.
class FrameTest : public ::testing::Test {
 protected:
  // The initialisers run in the order the members are declared, so the document exists before the
  // warning log and the frame that are made from it, and ownedFrame is set before frame is bound
  // to it.
  FrameTest() : warnings(document), ownedFrame(document.NewFrame()), frame(*ownedFrame) {}

  // Reads the frame's extension list from the bytes; answers the error text
  // ("" when none) and leaves the stream position in position. Extensions
  // of an earlier call are freed first.
  std::string LoadList(const std::vector<uint8_t>& bytes) {
    frame.ExtensionList().ClearItems();
    platform::TMemoryStream stream(bytes);
    // The exception is caught inside GIFErrorOf, so the stream position is still recorded after a
    // failed read and tests can check where the reader stopped.
    std::string error = GIFErrorOf([&] { frame.ExtensionList().LoadFromStream(stream, &frame); });
    position = stream.Position();
    return error;
  }

  // Expects the list to hold exactly one extension of type T and returns it. The reference lasts
  // until the next LoadList or ClearItems, which free the extension, so check its fields before
  // loading again.
  template <class T>
  T& Only() {
    EXPECT_EQ(frame.ExtensionList().ItemCount(), 1);
    T* extension = dynamic_cast<T*>(frame.ExtensionList().ItemAt(0));
    EXPECT_NE(extension, nullptr);
    return *extension;
  }

  // Writes the whole list back. Tests compare this with the input bytes to prove that reading and
  // writing agree.
  std::vector<uint8_t> SavedList() {
    platform::TMemoryStream stream;
    frame.ExtensionList().SaveToStream(stream);
    return stream.Bytes();
  }

  // Members are destroyed in reverse order, so the frame goes first, then the warning log, and the
  // document they were made from last. Keep this order when adding members.
  gif::TGIFImage document;
  // LoadList does not empty this log, so in a test with several loads an emptiness check covers
  // all the loads before it as well.
  WarningLog warnings;
  std::unique_ptr<TGIFSubImage> ownedFrame;
  TGIFSubImage& frame;
  int64_t position = 0;
};

// --- Graphic control -------------------------------------------------------

using GraphicControl = FrameTest;

TEST_F(GraphicControl, ReadsEveryFieldAndMakesTheFrameTransparent) {
  // After the introducer, the label and the size 4 come the flags 0x05: bit 0 is transparency, bit
  // 1 (user input) is clear, and bits 4-2 hold disposal 1. The delay 0x0A 0x00 is little-endian,
  // giving 10; then come index 7 and the terminator.
  const auto block = Bytes({0x21, 0xF9, 0x04, 0x05, 0x0A, 0x00, 0x07, 0x00});
  EXPECT_EQ(LoadList(Join({block, Bytes({0x2C})})), "");
  EXPECT_EQ(position, 8) << "the image separator is left for the frame";
  auto& control = Only<TGIFGraphicControlExtension>();
  EXPECT_TRUE(control.IsTransparentColor());
  EXPECT_FALSE(control.UserInput());
  EXPECT_EQ(control.Disposal(), 1);
  EXPECT_EQ(control.Delay(), 10);
  EXPECT_EQ(control.TransparentIndex(), 7);
  EXPECT_TRUE(frame.IsTransparent);
  EXPECT_EQ(frame.ControlExtension, &control);
  EXPECT_EQ(SavedList(), block);
  EXPECT_EQ(control.RequiredVersion(), vl89a);
  EXPECT_TRUE(warnings.messages.empty());
}

TEST_F(GraphicControl, ClearTransparencyBitLeavesTheFrameOpaque) {
  // Flags 0x04 keep disposal 1 but clear bit 0. The index 7 is still stored and written back,
  // although it has no effect on the frame.
  const auto block = Bytes({0x21, 0xF9, 0x04, 0x04, 0x0A, 0x00, 0x07, 0x00});
  EXPECT_EQ(LoadList(block), "");
  EXPECT_FALSE(Only<TGIFGraphicControlExtension>().IsTransparentColor());
  EXPECT_FALSE(frame.IsTransparent);
  EXPECT_EQ(SavedList(), block);
}

TEST_F(GraphicControl, OddBlockSizeAndHighFlagBitsAreKeptAsRead) {
  // The size byte says 9, yet four data bytes and a terminator follow: the size is kept for
  // writing and does not decide how much is read. Flags 0xE2 have the user input bit and the three
  // high bits set, with disposal 0.
  const auto block = Bytes({0x21, 0xF9, 0x09, 0xE2, 0x34, 0x12, 0xFF, 0x00});
  EXPECT_EQ(LoadList(block), "");
  auto& control = Only<TGIFGraphicControlExtension>();
  EXPECT_TRUE(control.UserInput());
  EXPECT_EQ(control.Delay(), 0x1234);
  // Disposal 2 shifted into bits 4-2 is 0x08, and 0xE2 with 0x08 added is 0xEA. The three high
  // bits and the user input bit must survive the change.
  control.SetDisposal(2);
  EXPECT_EQ(control.ControlBlock.ControlFlags, 0xEA) << "only bits 4-2 change";
  EXPECT_EQ(SavedList(), Bytes({0x21, 0xF9, 0x09, 0xEA, 0x34, 0x12, 0xFF, 0x00}));
}

// A block that goes on past its four bytes: a non-zero byte in the
// terminator's place is the length of a further sub-block. The reader steps
// over every sub-block up to the real terminator, keeps the four bytes, and
// writes the block back closed at once.
TEST_F(GraphicControl, SubBlocksAfterTheFourBytesAreSteppedOver) {
  // These are the first seven bytes of a control block, everything but the terminator. Each case
  // supplies what stands in the terminator's place: with 03 'a' 'b' 'c' 00 the reader has to stop
  // at 7 + 5 = 12, just before the 0x2C. The second case puts 0x2C, 0x3B and 0x21 inside the
  // sub-blocks, where they are data and must not be taken for a separator, trailer or introducer.
  const auto body = Bytes({0x21, 0xF9, 0x04, 0x05, 0x0A, 0x00, 0x07});
  const struct {
    const char* name;
    std::vector<uint8_t> rest;
    int64_t position;  // where the reader leaves the stream; -1: at its end
  } cases[] = {
      {"one sub-block", Bytes({0x03, 'a', 'b', 'c', 0x00, 0x2C}), 12},
      {"two sub-blocks", Bytes({0x02, 0x2C, 0x3B, 0x01, 0x21, 0x00, 0x2C}), 13},
      {"the file ends inside them", Bytes({0x05, 'a', 'b'}), -1},
      {"the file ends before their terminator", Bytes({0x02, 'a', 'b'}), -1},
  };
  // LoadList frees the previous case's control first, and that resets the frame's transparency, so
  // each case has to set it again by itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Join({body, c.rest});
    EXPECT_EQ(LoadList(bytes), "");
    if (c.position >= 0) {
      EXPECT_EQ(position, c.position);
    } else {
      // For a stream that ends early the exact position is left open; the test asks only that
      // nothing is left to read.
      EXPECT_GE(position, static_cast<int64_t>(bytes.size()));
    }
    auto& control = Only<TGIFGraphicControlExtension>();
    EXPECT_EQ(control.Delay(), 10);
    EXPECT_EQ(control.TransparentIndex(), 7);
    EXPECT_TRUE(frame.IsTransparent);
    EXPECT_TRUE(warnings.messages.empty());
    EXPECT_EQ(SavedList(), Join({body, Bytes({0x00})}));
  }
}

TEST_F(GraphicControl, CutBodyWarnsKeepsWhatArrivedAndGoesOn) {
  // The stream ends after the low byte of the delay. The missing high byte and index count as
  // zero, so the delay reads 0x0A. The transparency bit did arrive in 0x05, but the frame is
  // marked only after a complete body.
  EXPECT_EQ(LoadList(Bytes({0x21, 0xF9, 0x04, 0x05, 0x0A})), "");
  auto& control = Only<TGIFGraphicControlExtension>();
  EXPECT_THAT(warnings.messages, ElementsAre(gifengine::platform::kPrematureEnd));
  EXPECT_EQ(control.ControlBlock.ControlFlags, 0x05);
  EXPECT_EQ(control.Delay(), 0x0A);
  EXPECT_FALSE(frame.IsTransparent) << "a cut body does not make the frame transparent";
}

TEST_F(GraphicControl, TransparentIndexBeyondTheColourMapWarnsAndStoresZero) {
  // The control belongs to the test and is never added to the list; being constructed for the
  // frame is enough for it to reach the frame's colours and warnings.
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetTransparentIndex(20);
  EXPECT_EQ(control->TransparentIndex(), 20) << "no colours yet: nothing to check against";

  // Sixteen colours make 0 to 15 the valid indexes, so 15 tests the upper edge and 20 lies
  // outside. The check happens when the index is set: the 20 accepted earlier is not looked at
  // again when colours are added.
  for (int i = 0; i < 16; ++i)
    frame.LocalColorMap().AppendColor(static_cast<gifengine::picture::TColor>(i));
  control->SetTransparentIndex(15);
  EXPECT_EQ(control->TransparentIndex(), 15);
  EXPECT_TRUE(warnings.messages.empty());
  control->SetTransparentIndex(20);
  EXPECT_EQ(control->TransparentIndex(), 0);
  EXPECT_THAT(warnings.messages, ElementsAre("Invalid color index"));
}

TEST_F(GraphicControl, FirstOneWinsAndDestroyingClearsTheFrame) {
  // Constructing a control registers it as the frame's ControlExtension if the frame has none yet.
  // The second one finds the place taken and leaves it alone.
  auto first = std::make_unique<TGIFGraphicControlExtension>(&frame);
  auto second = std::make_unique<TGIFGraphicControlExtension>(&frame);
  EXPECT_EQ(frame.ControlExtension, first.get());

  // The setter carries the flag over to the frame in both directions, so frame.IsTransparent
  // follows the control without a reload.
  first->SetTransparentColor(true);
  EXPECT_TRUE(frame.IsTransparent);
  first->SetTransparentColor(false);
  EXPECT_FALSE(frame.IsTransparent);
  first->SetTransparentColor(true);

  second.reset();  // neither transparent nor the frame's: no change
  EXPECT_TRUE(frame.IsTransparent);
  EXPECT_EQ(frame.ControlExtension, first.get());
  // The frame's own control resets both the pointer and the transparency when destroyed, otherwise
  // the frame would point at freed memory.
  first.reset();
  EXPECT_FALSE(frame.IsTransparent);
  EXPECT_EQ(frame.ControlExtension, nullptr);
}

TEST_F(GraphicControl, ExtensionFreedDirectlyLeavesItsListWithoutADoubleFree) {
  auto comment = std::make_unique<TGIFCommentExtension>(&frame);
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  // Taken before the move below, because the unique_ptr is empty once the list owns the control.
  TGIFGraphicControlExtension* listed = control.get();
  frame.ExtensionList().AppendItem(std::move(comment));
  frame.ExtensionList().AppendItem(std::move(control));
  listed->SetTransparentColor(true);

  // Someone frees the listed extension itself rather than through the list.
  std::unique_ptr<TGIFExtension> direct(listed);
  // The destructor has to take the extension out of the list without the list deleting it a second
  // time. The comment at index 0 must stay, and the frame's pointer and transparency are cleared
  // as with a control that was never listed.
  direct.reset();
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 1);
  EXPECT_EQ(frame.ControlExtension, nullptr);
  EXPECT_FALSE(frame.IsTransparent);

  // Shows that the list is still consistent after the direct delete: the remaining item can be
  // removed in the usual way.
  frame.ExtensionList().DeleteItemAt(0);
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 0);
}

// --- Text, comment and application extensions -----------------------------

using ExtensionBodies = FrameTest;

TEST_F(ExtensionBodies, CommentOfTwoSubBlocksIsTwoLines) {
  // Each sub-block becomes one line, and each line is written as its own sub-block. Joining them
  // into "abcd" would lose the boundary and change the saved bytes.
  const auto block = Bytes({0x21, 0xFE, 2, 'a', 'b', 2, 'c', 'd', 0});
  EXPECT_EQ(LoadList(block), "");
  EXPECT_THAT(Only<TGIFCommentExtension>().Lines, ElementsAre("ab", "cd"));
  EXPECT_EQ(SavedList(), block);
}

TEST_F(ExtensionBodies, PlainTextKeepsItsThirteenBytesAndLines) {
  // The thirteen bytes are the size byte 0x0C and twelve bytes of fields: four little-endian
  // 16-bit grid values, then four single bytes. The width 0x40 0x01 reads as 0x140, or 320. The
  // text follows as ordinary sub-blocks.
  const auto block = Bytes({0x21, 0x01, 0x0C, 1,   0, 2, 0, 0x40, 1, 0x20, 0, 8, 16, 3, 4,  //
                            3,    'a',  'b',  'c', 0});
  EXPECT_EQ(LoadList(block), "");
  const auto& text = Only<TGIFTextExtension>();
  EXPECT_EQ(text.TextBlock.GridLeft, 1);
  EXPECT_EQ(text.TextBlock.GridTop, 2);
  EXPECT_EQ(text.TextBlock.GridWidth, 0x140);
  EXPECT_EQ(text.TextBlock.GridHeight, 0x20);
  EXPECT_EQ(text.TextBlock.CellWidth, 8);
  EXPECT_EQ(text.TextBlock.CellHeight, 16);
  EXPECT_EQ(text.TextBlock.ForegroundIndex, 3);
  EXPECT_EQ(text.TextBlock.BackgroundIndex, 4);
  EXPECT_THAT(text.Lines, ElementsAre("abc"));
  EXPECT_EQ(SavedList(), block);

  // Unlike a cut graphic control, which only warns, a cut inside the fixed fields is an error
  // here. This load also frees the extension that text refers to, so it has to come last.
  EXPECT_EQ(LoadList(Bytes({0x21, 0x01, 0x0C, 1, 2, 3})), gifengine::platform::kPrematureEnd);
}

TEST_F(ExtensionBodies, NewExtensionsWriteTheirCreationValues) {
  // These extensions live on the stack and are saved directly. A new control writes size 4 and
  // zero fields, and a new text block has no lines, so its terminator follows the fixed fields at
  // once.
  TGIFGraphicControlExtension control(&frame);
  EXPECT_EQ(Saved(control), Bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0}));
  TGIFTextExtension text(&frame);
  EXPECT_EQ(Saved(text), Bytes({0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A new loop block writes its loop sub-block even though the count is 0, but no buffer size
  // sub-block.
  TGIFAppExtNSLoop loop(&frame);
  EXPECT_EQ(Saved(loop),
            Join({Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"), Bytes({3, 1, 0, 0, 0})}));
}

TEST_F(ExtensionBodies, NetscapeLoopRoundTripsAndWritesBufferSizeOnlyWhenSet) {
  const auto block = Join({Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"), Bytes({3, 1, 0, 0, 0})});
  EXPECT_EQ(LoadList(block), "");
  auto& loop = Only<TGIFAppExtNSLoop>();
  EXPECT_EQ(loop.Loops(), 0);
  EXPECT_EQ(loop.BufferSize(), 0);
  EXPECT_EQ(SavedList(), block);

  // Both values are written low byte first: 0x0102 becomes 2, 1 and 0x01020304 becomes 4, 3, 2, 1.
  // Each sub-block starts with its length, which counts the id: 3 for id 1 with two bytes, 5 for
  // id 2 with four.
  loop.SetLoops(0x0102);
  loop.SetBufferSize(0x01020304);
  EXPECT_EQ(SavedList(), Join({Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"),
                               Bytes({3, 1, 2, 1, 5, 2, 4, 3, 2, 1, 0})}));
}

TEST_F(ExtensionBodies, AnimextsIsALoopBlockThatKeepsItsIdentifier) {
  // The same class serves both identifiers, so it has to remember the one it read; always writing
  // NETSCAPE2.0 would change the file.
  const auto block = Join({Bytes({0x21, 0xFF, 11}), Text("ANIMEXTS1.0"), Bytes({3, 1, 5, 0, 0})});
  EXPECT_EQ(LoadList(block), "");
  auto& loop = Only<TGIFAppExtNSLoop>();
  EXPECT_EQ(loop.Loops(), 5);
  EXPECT_EQ(SavedList(), block);
}

// The id is the low three bits of a sub-block's first byte: 0x0A counts as 2, the buffer size,
// while 6 stays unknown and is skipped. Extra bytes after a value are skipped too, but a sub-block
// too short for its value is an error. The stream may end between sub-blocks or just after a
// length byte, though not within a value.
TEST_F(ExtensionBodies, LoopSubBlocksAreReadByTheirId) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;  // after the identifier
    const char* error;
    int loops;
    int bufferSize;
  } cases[] = {
      {"loop with extra bytes", Bytes({5, 1, 7, 0, 9, 9, 0}), "", 7, 0},
      {"buffer size, high id bits ignored", Bytes({5, 0x0A, 0x10, 0, 0, 0, 0}), "", 0, 16},
      {"unknown id skipped", Bytes({4, 3, 9, 9, 9, 3, 1, 2, 0, 0}), "", 2, 0},
      {"id only", Bytes({1, 6, 3, 1, 4, 0, 0}), "", 4, 0},
      {"loop block too short", Bytes({2, 1, 0, 0}), "Invalid GIF data", 0, 0},
      {"buffer block too short", Bytes({4, 2, 0, 0, 0, 0}), "Invalid GIF data", 0, 0},
      {"stream ends after a value", Bytes({3, 1, 9, 0}), "", 9, 0},
      {"stream ends before the id", Bytes({3, 1, 9, 0, 3}), "", 9, 0},
      {"stream ends in a value", Bytes({3, 1, 9}), gifengine::platform::kPrematureEnd, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"), c.data})), c.error)
        << c.name;
    // Cases that expect an error stop here; their loop count and buffer size of 0 are fillers and
    // are never compared.
    if (*c.error != 0) continue;
    auto& loop = Only<TGIFAppExtNSLoop>();
    EXPECT_EQ(loop.Loops(), c.loops) << c.name;
    EXPECT_EQ(loop.BufferSize(), c.bufferSize) << c.name;
  }
}

TEST_F(ExtensionBodies, UnknownApplicationBlockIsWrittenBackByteForByte) {
  // Sub-blocks of 2, 1 and 255 bytes, the last being the longest that a length byte can describe.
  // Their boundaries must be kept, since merging or splitting them would alter the saved bytes.
  const auto block =
      Join({Bytes({0x21, 0xFF, 11}), Text("XMP DataXMP"), Bytes({2, 0xAA, 0xBB, 1, 0xCC, 255}),
            std::vector<uint8_t>(255, 0x5A), Bytes({0})});
  // The trailer 0x3B added after the block shows that reading stops right behind the terminator.
  EXPECT_EQ(LoadList(Join({block, Bytes({0x3B})})), "");
  EXPECT_EQ(position, static_cast<int64_t>(block.size()));
  auto& unknown = Only<TGIFUnknownAppExtension>();
  // An ASSERT, because the lines below index into Blocks and must not run if it is shorter.
  ASSERT_EQ(unknown.Blocks.size(), 3u);
  EXPECT_THAT(DataOf(unknown.Blocks[0]), ElementsAre(0xAA, 0xBB));
  EXPECT_EQ(unknown.Blocks[2].Size(), 255);
  EXPECT_EQ(SavedList(), block);
}

TEST_F(ExtensionBodies, IdentifiersCompareAsRawBytes) {
  // The lower-case identifier differs from the registered one, so the block is kept as an unknown
  // application extension and not read as a loop.
  EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 11}), Text("netscape2.0"), Bytes({3, 1, 0, 0, 0})})),
            "");
  EXPECT_NE(dynamic_cast<TGIFUnknownAppExtension*>(frame.ExtensionList().ItemAt(0)), nullptr);
}

TEST_F(ExtensionBodies, TenByteApplicationHeaderKeepsItsSubBlocksAndRoundTrips) {
  // A header size of 10 is accepted as well as 11 and is written back as 10, so the identifier
  // must not be padded to 11 on saving.
  const auto block = Join({Bytes({0x21, 0xFF, 10}), Text("ABCDEFGHIJ"), Bytes({2, 0xAA, 0xBB, 0})});
  EXPECT_EQ(LoadList(block), "");
  auto& unknown = Only<TGIFUnknownAppExtension>();
  ASSERT_EQ(unknown.Blocks.size(), 1u);
  EXPECT_THAT(DataOf(unknown.Blocks[0]), ElementsAre(0xAA, 0xBB));
  EXPECT_EQ(SavedList(), block);

  // A 10-byte header that the stream cuts short has no reader.
  EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 10}), Text("ABCDE")})), "Unknown extension type");
}

TEST_F(ExtensionBodies, ApplicationBlockSizesOtherThanTenOrElevenFail) {
  EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 9}), Text("ABCDEFGHI"), Bytes({0})})),
            "Unsupported Application Extension block size");
  // The first 11 bytes match a known identifier, yet the size 12 is refused; a matching prefix is
  // not enough.
  EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 12}), Text("NETSCAPE2.0X"), Bytes({3, 1, 0, 0, 0})})),
            "Unsupported Application Extension block size");
  // An 11-byte header that is cut short gives the premature end error, unlike the 10-byte one,
  // which is reported as an unknown type. With no size byte at all, as in the last check, the type
  // is unknown too.
  EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 11}), Text("NETSC")})),
            gifengine::platform::kPrematureEnd);
  EXPECT_EQ(LoadList(Bytes({0x21, 0xFF})), "Unknown extension type");
}

TEST_F(ExtensionBodies, DataSubBlocksEndWithTheStreamButNotInsideABlock) {
  // Thousands of one-byte blocks with no terminator: read to the end.
  std::vector<uint8_t> block = Join({Bytes({0x21, 0xFF, 11}), Text("TESTDATA1.0")});
  for (int i = 0; i < 5000; ++i) {
    block.push_back(1);
    block.push_back(static_cast<uint8_t>(i));
  }
  EXPECT_EQ(LoadList(block), "");
  EXPECT_EQ(Only<TGIFUnknownAppExtension>().Blocks.size(), 5000u);

  // The length byte promises four bytes and only two arrive. Ending inside a block is an error,
  // while ending between blocks, as above, is accepted.
  EXPECT_EQ(LoadList(Join({Bytes({0x21, 0xFF, 11}), Text("TESTDATA1.0"), Bytes({4, 1, 2})})),
            gifengine::platform::kPrematureEnd);
}

TEST_F(ExtensionBodies, HeadMustMatchTheExtension) {
  // LoadFromStream reads the introducer and label itself and compares the label with the
  // extension's own. Each stream has just one thing wrong: the first has the right introducer, the
  // second the right label 0xFE.
  TGIFCommentExtension comment(&frame);
  platform::TMemoryStream wrongLabel(Bytes({0x21, 0xF9, 0}));
  EXPECT_EQ(GIFErrorOf([&] { comment.LoadFromStream(wrongLabel); }),
            "Internal error: Extension Instance does not match Extension Label");
  platform::TMemoryStream wrongIntroducer(Bytes({0x22, 0xFE, 0}));
  EXPECT_EQ(GIFErrorOf([&] { comment.LoadFromStream(wrongIntroducer); }),
            "Invalid extension introducer");
  platform::TMemoryStream cut(Bytes({0x21}));
  EXPECT_EQ(GIFErrorOf([&] { comment.LoadFromStream(cut); }), gifengine::platform::kPrematureEnd);
}

// --- The extension list's reader -------------------------------------------

using ExtensionListReading = FrameTest;

TEST_F(ExtensionListReading, ReadsUpToTheImageOrTrailerAndLeavesItUnread) {
  const auto control = Bytes({0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
  const auto comment = Bytes({0x21, 0xFE, 1, 'x', 0});
  // 0x2C starts an image and 0x3B ends the file. Both must stop the list after 8 + 5 = 13 bytes
  // with the stop byte still unread, because the caller needs it to decide what comes next.
  for (int stop : {0x2C, 0x3B}) {
    EXPECT_EQ(LoadList(Join({control, comment, Bytes({stop, 1, 2})})), "");
    EXPECT_EQ(position, static_cast<int64_t>(control.size() + comment.size()));
    EXPECT_EQ(frame.ExtensionList().ItemCount(), 2);
    frame.ExtensionList().ClearItems();
  }
  // An empty stream is an empty list, not an error.
  EXPECT_EQ(LoadList({}), "");
  EXPECT_EQ(position, 0);
  EXPECT_EQ(LoadList(comment), "") << "the stream may end after an extension";
  EXPECT_EQ(position, static_cast<int64_t>(comment.size()));
  EXPECT_TRUE(warnings.messages.empty());
}

TEST_F(ExtensionListReading, StrayByteEndsTheListWithAWarning) {
  const auto comment = Bytes({0x21, 0xFE, 1, 'x', 0});
  // The 0x00 is neither an introducer, a separator nor a trailer. The list ends there with a
  // warning instead of an exception, keeps the comment it has read, and does not search on for the
  // 0x2C.
  EXPECT_EQ(LoadList(Join({comment, Bytes({0x00, 0x2C})})), "");
  EXPECT_THAT(warnings.messages, ElementsAre("Invalid extension introducer"));
  EXPECT_EQ(position, static_cast<int64_t>(comment.size()))
      << "the frame reads the stray byte next";
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 1);
}

TEST_F(ExtensionListReading, UnregisteredLabelIsAnError) {
  // After a proper introducer, a label that no class is registered for does raise an error, in
  // contrast to the stray byte above. This relies on 0x02 being unregistered, so tests that
  // register it must clean up afterwards.
  EXPECT_EQ(LoadList(Bytes({0x21, 0x02, 0})), "Unknown extension type");
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 0);
}

TEST_F(ExtensionListReading, ReaderLookupLeavesTheStreamWhereItWas) {
  platform::TMemoryStream stream(
      Join({Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"), Bytes({3, 1, 0, 0, 0})}));
  // Position 1 is the label, just past the introducer. For an application block the lookup reads
  // on through the identifier to choose the class, then has to go back so that the chosen class
  // can read the block from its start.
  stream.SetPosition(1);
  EXPECT_EQ(FindExtensionReader(stream), &TGIFAppExtNSLoop::Class());
  EXPECT_EQ(stream.Position(), 1);
  platform::TMemoryStream empty;
  EXPECT_EQ(FindExtensionReader(empty), nullptr);
}

// Every cut of a file holding one extension of each kind either loads or
// fails with the engine's error; the memory checkers run this too.
TEST_F(ExtensionListReading, EveryTruncationLoadsOrFailsCleanly) {
  // Six extensions followed by an image separator: control, text, comment, loop, an unknown
  // 11-byte application and a 10-byte one. The separator is not part of the list, so the saved
  // bytes are compared without the last byte.
  const auto all = Join(
      {Bytes({0x21, 0xF9, 0x04, 0x05, 0x0A, 0x00, 0x07, 0x00}),
       Bytes({0x21, 0x01, 0x0C, 1, 0, 2, 0, 3, 0, 4, 0, 8, 8, 1, 0, 2, 'h', 'i', 0}),
       Bytes({0x21, 0xFE, 2, 'a', 'b', 0}), Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"),
       Bytes({3, 1, 0, 0, 0}), Bytes({0x21, 0xFF, 11}), Text("OTHERAPP1.0"), Bytes({2, 1, 2, 0}),
       Bytes({0x21, 0xFF, 10}), Text("0123456789"), Bytes({1, 7, 0}), Bytes({0x2C})});
  EXPECT_EQ(LoadList(all), "");
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 6);
  EXPECT_EQ(SavedList(), std::vector<uint8_t>(all.begin(), all.end() - 1));
  // Tries every length from 0 to one byte short of the whole. A cut can leave a valid shorter
  // list, end inside a block, or hide the label or header needed to find a reader. Any other
  // error, such as "Invalid GIF data", fails the test.
  for (size_t cut = 0; cut < all.size(); ++cut) {
    const std::string error = LoadList({all.begin(), all.begin() + static_cast<ptrdiff_t>(cut)});
    EXPECT_TRUE(error.empty() || error == gifengine::platform::kPrematureEnd ||
                error == "Unknown extension type")
        << "cut at " << cut << ": " << error;
    EXPECT_LE(position, static_cast<int64_t>(cut));
    frame.ExtensionList().ClearItems();
  }
}

// --- Cross-checks with giflib ----------------------------------------------

struct GiflibBlock {
  // The label for an extension's first sub-block; giflib marks the further ones with
  // CONTINUE_EXT_FUNC_CODE.
  int function;
  std::vector<uint8_t> bytes;
  bool operator==(const GiflibBlock&) const = default;
};

// Lets gmock print a readable block when a match fails. The bytes are widened to int because a
// uint8_t would be printed as a character, and the stream is set back to decimal after the
// hexadecimal label.
std::ostream& operator<<(std::ostream& out, const GiflibBlock& block) {
  out << "{0x" << std::hex << block.function << std::dec << ",";
  for (uint8_t b : block.bytes) out << " " << int{b};
  return out << "}";
}

// Stands in for a file in giflib's callbacks, which get it through UserData. Reading advances
// position; writing appends to bytes and leaves position alone.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Copies at most what is left and returns that number, so giflib sees a short read at the end.
// Because n never exceeds the remainder, position cannot pass the size and the unsigned
// subtraction cannot wrap.
int ReadMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* file = static_cast<MemoryFile*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), file->bytes.size() - file->position);
  std::copy_n(file->bytes.begin() + static_cast<ptrdiff_t>(file->position), n, out);
  file->position += n;
  return static_cast<int>(n);
}

// Appends everything and returns the full count, which giflib takes as a successful write.
int WriteMemory(GifFileType* gif, const GifByteType* data, int count) {
  auto* file = static_cast<MemoryFile*>(gif->UserData);
  file->bytes.insert(file->bytes.end(), data, data + count);
  return count;
}

using GiflibCrossCheck = FrameTest;

TEST_F(GiflibCrossCheck, GiflibReadsTheExtensionsWeWrite) {
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  // Disposal 2 gives 0x08, user input adds 0x02 and transparency 0x01, which makes the flag byte
  // 0x0B expected from giflib below.
  control->SetDisposal(2);
  control->ControlBlock.ControlFlags |= gcUserInput;
  control->SetDelay(25);
  control->SetTransparentColor(true);
  control->SetTransparentIndex(1);
  auto comment = std::make_unique<TGIFCommentExtension>(&frame);
  comment->Lines = {"ab", "cd"};
  auto loop = std::make_unique<TGIFAppExtNSLoop>(&frame);
  loop->SetLoops(3);
  auto unknown = std::make_unique<TGIFUnknownAppExtension>(&frame);
  unknown->Identifier = MakeAppIdentifier("XMP DataXMP");
  unknown->Blocks.emplace_back(2);
  unknown->Blocks.back().Data()[0] = 0xAA;
  unknown->Blocks.back().Data()[1] = 0xBB;
  auto text = std::make_unique<TGIFTextExtension>(&frame);
  text->TextBlock.GridWidth = 0x140;
  text->Lines = {"hi"};
  frame.ExtensionList().AppendItem(std::move(control));
  frame.ExtensionList().AppendItem(std::move(comment));
  frame.ExtensionList().AppendItem(std::move(loop));
  frame.ExtensionList().AppendItem(std::move(unknown));
  frame.ExtensionList().AppendItem(std::move(text));

  // giflib attaches extensions to the image that follows them, so the list is placed in a complete
  // file: header, extensions, a one-pixel image and the trailer ';'.
  MemoryFile file{Join({Header(1, 1), SavedList(), OnePixelImage(), Bytes({';'})})};
  int error = 0;
  GifFileType* gif = DGifOpen(&file, ReadMemory, &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << gif->Error;
  ASSERT_EQ(gif->ImageCount, 1);
  // The blocks are copied into vectors, since closing the file frees giflib's own memory before
  // the comparisons run.
  std::vector<GiflibBlock> blocks;
  const SavedImage& image = gif->SavedImages[0];
  for (int i = 0; i < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = image.ExtensionBlocks[i];
    blocks.push_back({b.Function, {b.Bytes, b.Bytes + b.ByteCount}});
  }
  GraphicsControlBlock gcb{};
  ASSERT_EQ(DGifSavedExtensionToGCB(gif, 0, &gcb), GIF_OK);
  DGifCloseFile(gif, &error);

  EXPECT_EQ(gcb.DisposalMode, 2);
  EXPECT_TRUE(gcb.UserInputFlag);
  EXPECT_EQ(gcb.DelayTime, 25);
  EXPECT_EQ(gcb.TransparentColor, 1);
  // giflib returns one entry per sub-block without its length byte, so five extensions give nine
  // entries. In the text entry the bytes 0x40, 1 are the grid width 0x140, low byte first.
  EXPECT_THAT(blocks, ElementsAre(GiflibBlock{GRAPHICS_EXT_FUNC_CODE, Bytes({0x0B, 25, 0, 1})},
                                  GiflibBlock{COMMENT_EXT_FUNC_CODE, Text("ab")},
                                  GiflibBlock{CONTINUE_EXT_FUNC_CODE, Text("cd")},
                                  GiflibBlock{APPLICATION_EXT_FUNC_CODE, Text("NETSCAPE2.0")},
                                  GiflibBlock{CONTINUE_EXT_FUNC_CODE, Bytes({1, 3, 0})},
                                  GiflibBlock{APPLICATION_EXT_FUNC_CODE, Text("XMP DataXMP")},
                                  GiflibBlock{CONTINUE_EXT_FUNC_CODE, Bytes({0xAA, 0xBB})},
                                  GiflibBlock{PLAINTEXT_EXT_FUNC_CODE,
                                              Bytes({0, 0, 0, 0, 0x40, 1, 0, 0, 0, 0, 0, 0})},
                                  GiflibBlock{CONTINUE_EXT_FUNC_CODE, Text("hi")}));
}

TEST_F(GiflibCrossCheck, WeReadTheExtensionsGiflibWrites) {
  MemoryFile file;
  int error = 0;
  GifFileType* gif = EGifOpen(&file, WriteMemory, &error);
  ASSERT_NE(gif, nullptr);
  // Selects GIF89a, the version that defines extensions.
  EGifSetGifVersion(gif, true);
  GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  ASSERT_EQ(EGifPutScreenDesc(gif, 1, 1, 1, 0, map), GIF_OK);
  // Disposal 3, user input, a delay of 500 and transparent index 1. The delay needs both of its
  // bytes: 500 is 0x01F4.
  GraphicsControlBlock gcb{3, true, 500, 1};
  GifByteType gcbBytes[4];
  const size_t gcbLength = EGifGCBToExtension(&gcb, gcbBytes);
  ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(gcbLength), gcbBytes),
            GIF_OK);
  // 300 characters do not fit in one sub-block, so giflib splits them into 255 and 45, and the
  // comment is expected to come back as two lines of those lengths.
  ASSERT_EQ(EGifPutComment(gif, std::string(300, 'c').c_str()), GIF_OK);
  const GifByteType loopData[3] = {1, 0x10, 0x00};
  ASSERT_EQ(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), GIF_OK);
  ASSERT_EQ(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), GIF_OK);
  ASSERT_EQ(EGifPutExtensionBlock(gif, 3, loopData), GIF_OK);
  ASSERT_EQ(EGifPutExtensionTrailer(gif), GIF_OK);
  ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr), GIF_OK);
  GifPixelType pixel = 0;
  ASSERT_EQ(EGifPutLine(gif, &pixel, 1), GIF_OK);
  // Closing writes the trailer and frees the encoder, but the colour map made by the test is still
  // the test's to free.
  ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);

  // The extensions follow the 13-byte header and the two-colour table.
  const size_t start = 13 + 6;
  platform::TMemoryStream stream(file.bytes);
  stream.SetPosition(static_cast<int64_t>(start));
  // Called directly and not through LoadList, so an exception fails the test. Reading has to stop
  // at the image separator that giflib wrote after its last extension.
  frame.ExtensionList().LoadFromStream(stream, &frame);
  EXPECT_EQ(file.bytes[static_cast<size_t>(stream.Position())], 0x2C);
  ASSERT_EQ(frame.ExtensionList().ItemCount(), 3);
  auto* control = dynamic_cast<TGIFGraphicControlExtension*>(frame.ExtensionList().ItemAt(0));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->Disposal(), 3);
  EXPECT_TRUE(control->UserInput());
  EXPECT_EQ(control->Delay(), 500);
  EXPECT_TRUE(control->IsTransparentColor());
  EXPECT_EQ(control->TransparentIndex(), 1);
  EXPECT_TRUE(frame.IsTransparent);
  auto* comment = dynamic_cast<TGIFCommentExtension*>(frame.ExtensionList().ItemAt(1));
  ASSERT_NE(comment, nullptr);
  EXPECT_THAT(comment->Lines, ElementsAre(std::string(255, 'c'), std::string(45, 'c')));
  auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(frame.ExtensionList().ItemAt(2));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->Loops(), 16);

  // Written back, the extension bytes are what giflib wrote.
  const auto saved = SavedList();
  // Takes as many bytes of giflib's output as were saved, starting after the colour table, so the
  // two ranges have equal length.
  EXPECT_EQ(saved, std::vector<uint8_t>(file.bytes.begin() + start,
                                        file.bytes.begin() + start + saved.size()));
}

// --- Registries -------------------------------------------------------------

class TestAppExtension : public TGIFUnknownAppExtension {
 public:
  using TGIFUnknownAppExtension::TGIFUnknownAppExtension;
  // The function-local static gives one class object for the whole process. Its address is its
  // identity: the registry tests compare addresses to tell which class was chosen.
  static const TGIFExtensionClass& Class() {
    static const TGIFExtensionClassOf<TestAppExtension, TGIFApplicationExtensionClass> cls(
        "TestAppExtension");
    return cls;
  }
  // Without this override an instance would report its base class, and the test could not see that
  // the replacement was used.
  const TGIFExtensionClass& ClassType() const override { return Class(); }
};

// Reads and writes its body like a comment but under label 0x02, which the engine leaves
// unregistered.
class TestLabelExtension : public TGIFCommentExtension {
 public:
  using TGIFCommentExtension::TGIFCommentExtension;
  static const TGIFExtensionClass& Class() {
    static const TGIFExtensionClassOf<TestLabelExtension> cls("TestLabelExtension");
    return cls;
  }
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  // Must equal the label the class is registered under, because LoadFromStream refuses an
  // extension whose own label differs from the one in the stream.
  uint8_t ExtensionLabel() const override { return 0x02; }
};

class Registries : public FrameTest {
 protected:
  // The registries are process-wide: leave them as the engine makes them.
  ~Registries() override { FreeExtensionRegistries(); }
};

TEST_F(Registries, EngineClassesAreRegisteredOnFirstUse) {
  // Starts from empty registries, so the first lookup below has to put the engine's classes in
  // place again.
  FreeExtensionRegistries();
  EXPECT_EQ(FindExtensionClass(0x01), &TGIFTextExtension::Class());
  EXPECT_EQ(FindExtensionClass(0xF9), &TGIFGraphicControlExtension::Class());
  EXPECT_EQ(FindExtensionClass(0xFE), &TGIFCommentExtension::Class());
  // Label 0xFF leads to the general application class; the identifier then selects the specific
  // one through the second registry. An identifier without an entry gives null.
  EXPECT_EQ(FindExtensionClass(0xFF), &TGIFApplicationExtension::Class());
  EXPECT_EQ(FindExtensionClass(0x02), nullptr);
  EXPECT_EQ(FindAppExtensionClass(MakeAppIdentifier("NETSCAPE2.0")), &TGIFAppExtNSLoop::Class());
  EXPECT_EQ(FindAppExtensionClass(MakeAppIdentifier("ANIMEXTS1.0")), &TGIFAppExtNSLoop::Class());
  EXPECT_EQ(FindAppExtensionClass(MakeAppIdentifier("XMP DataXMP")), nullptr);
}

TEST_F(Registries, LaterRegistrationWinsUntilTheRegistriesAreFreed) {
  const auto loopBlock =
      Join({Bytes({0x21, 0xFF, 11}), Text("NETSCAPE2.0"), Bytes({3, 1, 0, 0, 0})});
  // NETSCAPE2.0 already belongs to the engine's loop class, so this tests replacing an entry,
  // while label 0x02 below tests adding a new one.
  RegisterAppExtension(MakeAppIdentifier("NETSCAPE2.0"), TestAppExtension::Class());
  RegisterExtension(0x02, TestLabelExtension::Class());

  EXPECT_EQ(LoadList(Join({loopBlock, Bytes({0x21, 0x02, 1, 'z', 0})})), "");
  ASSERT_EQ(frame.ExtensionList().ItemCount(), 2);
  EXPECT_EQ(&frame.ExtensionList().ItemAt(0)->ClassType(), &TestAppExtension::Class());
  EXPECT_EQ(&frame.ExtensionList().ItemAt(1)->ClassType(), &TestLabelExtension::Class());
  frame.ExtensionList().ClearItems();

  // Freeing drops the test's entries, and the next use brings back only the engine's: the same
  // bytes load as a loop block again and label 0x02 has no class.
  FreeExtensionRegistries();
  EXPECT_EQ(LoadList(loopBlock), "");
  EXPECT_EQ(&Only<TGIFExtension>().ClassType(), &TGIFAppExtNSLoop::Class());
  EXPECT_EQ(FindExtensionClass(0x02), nullptr);
}

TEST(AppIdentifier, MustBeElevenBytes) {
  // Index 8 is the first character after the eight letters of NETSCAPE, which shows that the bytes
  // are stored in order from the start.
  EXPECT_EQ(MakeAppIdentifier("NETSCAPE2.0")[8], '2');
  // Eight characters are refused with a GIFException; the test does not fix its wording.
  EXPECT_NE(GIFErrorOf([] { MakeAppIdentifier("NETSCAPE"); }), "");
}

}  // namespace
}  // namespace gifengine::frame
