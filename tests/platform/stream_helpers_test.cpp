/*
 * Checks the small helpers that GIF reading and writing rest on: text sub-blocks, exact and
 * single-byte reads, size arithmetic, the owning item list and the path of a warning. The stream
 * tests work in memory, comparing raw bytes after a write and rewinding before a read, because
 * both share one position. The list tests count destructor calls to follow who owns an item, and
 * the warning test goes from a frame to the handler set on its document.
 */
#include "platform/stream_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "frame/gif_frame.h"
#include "frame/gif_item.h"
#include "gif/gif_image.h"
#include "platform/gif_messages.h"

namespace gifengine::platform {
namespace {

using gifengine::platform::TMemoryStream;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Each block is a length byte followed by its text, and a zero length ends the sequence. 300
// characters become blocks of 255 and 45, in all 1 + 255 + 1 + 45 + 1 = 303 bytes.
TEST(TextSubBlocks, LongLineIsCutAt255AndReadsBackAsTwoLines) {
  TMemoryStream stream;
  WriteTextSubBlocks(stream, {std::string(300, 'x'), ""});
  const auto& bytes = stream.Bytes();
  ASSERT_EQ(bytes.size(), 1u + 255 + 1 + 45 + 1);
  EXPECT_EQ(bytes[0], 255);
  // The second length byte follows the first block, at 1 + 255 = 256.
  EXPECT_EQ(bytes[256], 45);
  EXPECT_EQ(bytes.back(), 0);

  stream.SetPosition(0);
  // The old entry shows that reading replaces the list's content instead of adding to it.
  std::vector<std::string> lines{"old"};
  ReadTextSubBlocks(stream, lines);
  ASSERT_EQ(lines.size(), 2u);  // the empty line is gone
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], std::string(45, 'x'));
  // The reader must also consume the closing zero, so that whatever follows in the stream starts
  // at the right byte.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
}

TEST(TextSubBlocks, LinesAreNeverJoinedAndZeroByteEndsALine) {
  TMemoryStream stream;
  WriteTextSubBlocks(stream, {"ab", "cd"});
  EXPECT_EQ(stream.Bytes(), Bytes({2, 'a', 'b', 2, 'c', 'd', 0}));

  // The block holds three bytes: a, zero, b. The text stops at the zero, but b still belongs to
  // the block and is skipped, not taken for the next length.
  TMemoryStream withZero(Bytes({3, 'a', 0, 'b', 0}));
  std::vector<std::string> lines;
  ReadTextSubBlocks(withZero, lines);
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

// What matters is where the data runs out. In place of a length byte it counts as the end of the
// text; inside a block whose length promised more, it is an error.
TEST(TextSubBlocks, EndOfStreamEndsQuietlyButACutBlockFails) {
  TMemoryStream missingTerminator(Bytes({2, 'a', 'b'}));
  std::vector<std::string> lines;
  ReadTextSubBlocks(missingTerminator, lines);
  EXPECT_EQ(lines, std::vector<std::string>{"ab"});

  TMemoryStream cut(Bytes({5, 'a', 'b'}));
  try {
    ReadTextSubBlocks(cut, lines);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), gifengine::platform::kPrematureEnd);
  }
}

TEST(StreamHelpers, ReadExactAndReadByte) {
  TMemoryStream stream(Bytes({1, 2, 3}));
  uint8_t buffer[4];
  EXPECT_THROW(ReadExact(stream, buffer, 4), GIFException);
  // The failed read may have moved the position, so it is set again before going on.
  stream.SetPosition(0);
  ReadExact(stream, buffer, 2);
  EXPECT_EQ(ReadByte(stream), 3);
  EXPECT_EQ(ReadByte(stream), 0);  // end of stream is not examined
  WriteByte(stream, 9);
  EXPECT_EQ(stream.Bytes(), Bytes({1, 2, 3, 9}));
}

// The result is the smallest number of bits whose power of two reaches the count: 5 needs 3, since
// 2 bits give only 4 values. One colour still takes 1 bit, and none takes 0. The table probes both
// sides of the powers of two.
TEST(StreamHelpers, BitsPerPixelForColors) {
  const std::pair<int, int> table[] = {{0, 0},  {1, 1},   {2, 1},   {3, 2},  {4, 2},  {5, 3},
                                       {8, 3},  {9, 4},   {16, 4},  {17, 5}, {33, 6}, {64, 6},
                                       {65, 7}, {128, 7}, {129, 8}, {256, 8}};
  for (auto [count, bits] : table) EXPECT_EQ(BitsPerPixelForColors(count), bits) << count;
}

// The arguments are pixels, bits per pixel and the alignment in bits; the result is in bytes. Five
// 8-bit pixels make 40 bits, rounded up to 64, hence 8 bytes.
TEST(StreamHelpers, AlignedRowBytes) {
  EXPECT_EQ(AlignedRowBytes(5, 8, 32), 8);
  EXPECT_EQ(AlignedRowBytes(1, 1, 32), 4);
  EXPECT_EQ(AlignedRowBytes(8, 24, 32), 24);
  EXPECT_EQ(AlignedRowBytes(9, 1, 8), 2);
  EXPECT_EQ(AlignedRowBytes(0, 8, 32), 0);
}

TEST(StreamHelpers, VersionTextAndOrder) {
  EXPECT_EQ(frame::VersionText(frame::vl87a), "87a");
  EXPECT_EQ(frame::VersionText(frame::vl89a), "89a");
  EXPECT_EQ(frame::VersionText(frame::vlUnknown), "");
  EXPECT_LT(frame::vlUnknown, frame::vl87a);
  EXPECT_LT(frame::vl87a, frame::vl89a);
}

TEST(StreamHelpers, PixelLimit) {
  EXPECT_EQ(CheckedPixelCount(16384, 16384), int64_t{1} << 28);
  // 65535 squared is 4294836225, more than 32 bits of signed integer can hold, so the product has
  // to be formed in 64 bits before it is compared.
  EXPECT_THROW(CheckedPixelCount(65535, 65535), GIFException);
  EXPECT_EQ(CheckedPixelCount(0, 65535), 0);
}

// A minimal item for the list tests.
class TestItem : public frame::TGIFItem {
 public:
  TestItem(int* destroyed) : frame::TGIFItem(nullptr), destroyed_(destroyed) {}
  ~TestItem() override { ++*destroyed_; }
  // One byte per item makes the saved length equal to the number of items in the list.
  void SaveToStream(gifengine::platform::TStream& stream) override { WriteByte(stream, 'i'); }
  void LoadFromStream(gifengine::platform::TStream&) override {}

 private:
  // Not owned; the counter has to outlive the items that point to it.
  int* destroyed_;
};

TEST(GIFList, OwnsItemsAndDetachHandsThemBack) {
  int destroyed = 0;
  {
    // The inner block ends the lives of the list, the detached item and the stranger before the
    // final count is taken.
    frame::TGIFList<TestItem> list(nullptr);
    auto* first = list.ItemAt(list.AppendItem(std::make_unique<TestItem>(&destroyed)));
    list.AppendItem(std::make_unique<TestItem>(&destroyed));
    list.AppendItem(std::make_unique<TestItem>(&destroyed));
    EXPECT_EQ(list.ItemCount(), 3);

    try {
      list.ItemAt(3);
      FAIL() << "no error";
    } catch (const gifengine::platform::EListError& e) {
      EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    EXPECT_THROW(list.ItemAt(-1), gifengine::platform::EListError);

    std::unique_ptr<TestItem> detached = list.DetachItem(first);
    EXPECT_EQ(detached.get(), first);
    EXPECT_EQ(list.ItemCount(), 2);
    // This item lives on the stack and was not appended. Detaching it must return null, as a
    // unique_ptr to it would delete stack memory.
    TestItem stranger(&destroyed);
    EXPECT_EQ(list.DetachItem(&stranger), nullptr);
    EXPECT_EQ(list.ItemCount(), 2);

    TMemoryStream out;
    list.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), Bytes({'i', 'i'}));

    list.DeleteItemAt(0);
    // A count of 1 after the deletion also proves that detaching destroyed nothing.
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 4);  // the last listed item, the detached one, the stranger
}

TEST(Warnings, ReachTheDocumentHandlerOnlyWhenSet) {
  gif::TGIFImage document;
  // The test owns the frame. Being declared after the document, it is destroyed before it.
  const std::unique_ptr<frame::TGIFSubImage> frame = document.NewFrame();
  frame::TGIFItem& item = *frame;
  item.ReportWarning(1, "ignored");  // no handler: no effect
  std::vector<std::string> seen;
  document.WarningHandler = [&](gifengine::picture::TPersistent* sender, uint8_t severity,
                                const std::string& m) {
    EXPECT_EQ(sender, &item);
    EXPECT_EQ(severity, 1);
    seen.push_back(m);
  };
  item.ReportWarning(1, "Invalid color index");
  EXPECT_EQ(seen, std::vector<std::string>{"Invalid color index"});
}

}  // namespace
}  // namespace gifengine::platform
