// Colour maps: storage and growth, the file's table bytes, lookups, palette
// exchange and the sort by usage that renumbers frame pixels.
#include "frame/color_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_fixture.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::frame {
namespace {

using namespace gifengine::testing;
using gifengine::picture::TColor;
using gifengine::platform::TMemoryStream;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// TColor keeps red in its lowest byte and blue in the third, so these constants read backwards
// from the usual RRGGBB notation: 0x0000FF is red and 0xFF0000 is blue.
constexpr picture::TColor kRed = 0x0000FF;
constexpr picture::TColor kGreen = 0x00FF00;
constexpr picture::TColor kBlue = 0xFF0000;

// Turns a thrown GIFException into its message, so a test can compare error texts in one line. An
// exception of another type is not caught here and ends the calling test as a failure. The message
// is copied into the returned string before the exception object goes away.
std::string GIFErrorOf(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const platform::GIFException& e) {
    return e.what();
  }
  return "";
}

// A map with no owner that counts its notifications and answers a usage
// table given by the test.
class ProbeMap : public TGIFColorMap {
 public:
  void ReportWarning(uint8_t, const std::string& message) override { warnings.push_back(message); }
  // The sort asks for the histogram through this hook. Each entry gets its count together with its
  // own index, because after sorting the index is what tells where a colour came from. Entries
  // past the end of usage count as unused: with usage {3, 1} and three colours the histogram is
  // {3, 0}, {1, 1}, {0, 2}.
  void CountUsage(std::span<TColorUsage> histogram) override {
    for (size_t i = 0; i < histogram.size(); ++i)
      histogram[i] = {i < usage.size() ? usage[i] : 0, static_cast<int32_t>(i)};
  }
  // Keeps a copy of each renumbering table, so the number of stored tables is the number of times
  // the sort asked for pixels to be renumbered.
  void RemapPixels(const std::array<uint8_t, 256>& map) override { remaps.push_back(map); }
  bool SortByUsage() override { return SortColorsByUsage(); }
  void ColorsChanged() override { ++changes; }

  // Must be set before SortByUsage is called. Left empty, it makes every colour count as unused.
  std::vector<int32_t> usage;
  std::vector<std::string> warnings;
  std::vector<std::array<uint8_t, 256>> remaps;
  int changes = 0;
};

std::vector<picture::TColor> ColorsOf(const TGIFColorMap& map) {
  std::vector<picture::TColor> out;
  for (const TGIFColor& c : map.Colors()) out.push_back(TripletToColor(c));
  return out;
}

// Colour i becomes the grey with i in all three bytes, so after a sort or copy the colour itself
// reveals its old index: 0x020202 was entry 2. Appending notifies, so a test that counts changes
// has to reset the counter after filling.
void Fill(TGIFColorMap& map, int count) {
  for (int i = 0; i < count; ++i) map.AppendColor(static_cast<picture::TColor>(i * 0x010101));
}

TEST(ColorValue, TripletIsRedGreenBlueOfTheLowThreeBytes) {
  // The top byte 0x7F is dropped on the way to a triplet, and the way back leaves it zero.
  EXPECT_EQ(ColorToTriplet(0x7F332211), (TGIFColor{0x11, 0x22, 0x33}));
  EXPECT_EQ(TripletToColor(TGIFColor{0x11, 0x22, 0x33}), 0x332211u);
}

TEST(ColorMapStorage, CapacityGrowsTo16ThenMultiplesOf32AndStopsAt256) {
  ProbeMap map;
  EXPECT_EQ(map.Capacity(), 0);
  std::vector<int> capacityAt;  // capacity after appending colour n (1-based)
  for (int n = 1; n <= 256; ++n) {
    // AppendColor answers the index of the new entry, which is the count before the call.
    EXPECT_EQ(map.AppendColor(static_cast<picture::TColor>(n)), n - 1);
    capacityAt.push_back(map.Capacity());
  }
  // The vector is 0-based, so element 15 belongs to the 16th colour. Growth happens when a colour
  // no longer fits: the 17th moves capacity from 16 to 32, the 33rd to 64, the 65th to 96 and the
  // 225th from 224 to 256.
  EXPECT_EQ(capacityAt[0], 16);
  EXPECT_EQ(capacityAt[15], 16);
  EXPECT_EQ(capacityAt[16], 32);  // the 17th colour
  EXPECT_EQ(capacityAt[32], 64);
  EXPECT_EQ(capacityAt[64], 96);
  EXPECT_EQ(capacityAt[223], 224);
  EXPECT_EQ(capacityAt[224], 256);
  EXPECT_EQ(capacityAt[255], 256);
  // The 257th colour throws and leaves the 256 stored entries in place.
  EXPECT_EQ(GIFErrorOf([&] { map.AppendColor(kRed); }), "Color table overflow");
  EXPECT_EQ(map.Count(), 256);
}

TEST(ColorMapStorage, EnsureCapacityKeepsEntriesAndNeverShrinks) {
  ProbeMap map;
  Fill(map, 3);
  // A request is rounded up to a multiple of 32, so 100 becomes 128. A smaller request afterwards
  // changes nothing, and one above the limit is cut to 256 without an error, unlike appending a
  // colour too many.
  map.EnsureCapacity(100);
  EXPECT_EQ(map.Capacity(), 128);
  map.EnsureCapacity(5);
  EXPECT_EQ(map.Capacity(), 128);
  map.EnsureCapacity(1000);
  EXPECT_EQ(map.Capacity(), 256);
  EXPECT_THAT(ColorsOf(map), ElementsAre(0x000000u, 0x010101u, 0x020202u));
}

TEST(ColorMapFile, LoadTakesExactlyTheDeclaredEntries) {
  struct Case {
    int count;
    int capacity;
  } cases[] = {{2, 16}, {16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    // One byte more than the table needs is supplied, so reading too far would show up in the
    // stream position. The values wrap after 255 for the largest case, but entry 1 is still made
    // of bytes 3, 4 and 5.
    for (int i = 0; i < 3 * c.count + 1; ++i) bytes.push_back(static_cast<uint8_t>(i));
    platform::TMemoryStream stream(bytes);
    ProbeMap map;
    map.LoadFromStream(stream, c.count);
    EXPECT_EQ(map.Count(), c.count);
    EXPECT_EQ(map.Capacity(), c.capacity);
    EXPECT_EQ(stream.Position(), 3 * c.count) << "reads no further than the table";
    EXPECT_EQ(map.Colors()[1], (TGIFColor{3, 4, 5}));
    EXPECT_FALSE(map.UsageSorted());
    EXPECT_EQ(map.changes, 0) << "loading does not notify";
  }
}

TEST(ColorMapFile, ShortTableFailsAndAbsurdCountIsRefused) {
  // Five bytes hold one whole triplet and two thirds of the next, so a table of two entries runs
  // out one byte early.
  platform::TMemoryStream shortTable(Bytes({1, 2, 3, 4, 5}));
  ProbeMap map;
  EXPECT_EQ(GIFErrorOf([&] { map.LoadFromStream(shortTable, 2); }),
            gifengine::platform::kPrematureEnd);
  // The stream really holds 900 bytes, enough for 300 entries, so the refusal comes from the count
  // and not from reaching the end of the data.
  platform::TMemoryStream big(std::vector<uint8_t>(3 * 300));
  EXPECT_EQ(GIFErrorOf([&] { map.LoadFromStream(big, 300); }), "Color table overflow");
}

TEST(ColorMapFile, SaveWritesCountEntriesPaddedWithBlackToAPowerOfTwo) {
  struct Case {
    int count;
    // Number of triplets expected in the stream. An empty map writes nothing, one colour is padded
    // to two entries and not left at one, and 129 colours jump to 256.
    size_t triplets;
  } cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {5, 8}, {17, 32}, {129, 256}, {256, 256}};
  for (const Case& c : cases) {
    ProbeMap map;
    // The colour is stored as bytes 1, 2, 3. None of them is zero, so a used entry cannot be
    // mistaken for black padding.
    for (int i = 0; i < c.count; ++i) map.AppendColor(0x030201);
    platform::TMemoryStream stream;
    map.SaveToStream(stream);
    const auto& bytes = stream.Bytes();
    ASSERT_EQ(bytes.size(), 3 * c.triplets) << c.count;
    for (size_t i = 0; i < c.triplets; ++i) {
      const bool used = i < static_cast<size_t>(c.count);
      EXPECT_EQ(bytes[3 * i], used ? 1 : 0);
      EXPECT_EQ(bytes[3 * i + 1], used ? 2 : 0);
      EXPECT_EQ(bytes[3 * i + 2], used ? 3 : 0);
    }
    EXPECT_EQ(map.BitsPerPixel(), platform::BitsPerPixelForColors(c.count));
  }
}

TEST(ColorMapLookup, IndexOfColorSearchesBackwardsUntilSorted) {
  ProbeMap map;
  map.AppendColor(kRed);
  map.AppendColor(kBlue);
  map.AppendColor(kRed);
  // Red sits at 0 and 2; answering 2 shows that the last match wins in an unsorted map.
  EXPECT_EQ(map.IndexOfColor(kRed), 2);
  EXPECT_EQ(map.IndexOfColor(kGreen), -1);
  EXPECT_EQ(map.IndexOfColor(kRed | 0x01000000), 2) << "the top byte is no part of the colour";
  EXPECT_EQ(map.AppendUniqueColor(kRed), 2);
  EXPECT_EQ(map.AppendUniqueColor(kGreen), 3);

  // Uses: red 3, blue 1, red 2, green 0. Sorted, both reds lead and the
  // search runs forwards.
  map.usage = {3, 1, 2, 0};
  // Ordered by use the counts run 3, 2, 1, 0. Green has no uses and is cut, which leaves three
  // entries. The search direction now matters the other way: the first red is the more used of the
  // two.
  ASSERT_TRUE(map.SortByUsage());
  EXPECT_TRUE(map.UsageSorted());
  EXPECT_THAT(ColorsOf(map), ElementsAre(kRed, kRed, kBlue));
  EXPECT_EQ(map.IndexOfColor(kRed), 0);
}

TEST(ColorMapLookup, ColorAtOutsideTheMapWarnsAndAnswersEntryZero) {
  ProbeMap map;
  for (int i = 0; i < 16; ++i) map.AppendColor(static_cast<picture::TColor>(0x10 + i));
  EXPECT_EQ(map.ColorAt(300), 0x10u);
  EXPECT_EQ(map.ColorAt(-1), 0x10u);
  EXPECT_EQ(map.ColorAt(15), 0x1Fu);
  // The two bad indices leave one warning each, and the valid index 15 leaves none.
  EXPECT_THAT(map.warnings, ElementsAre("Invalid color index", "Invalid color index"));

  ProbeMap empty;
  // With no entry zero to fall back on, the lookup still warns first and then throws.
  EXPECT_EQ(GIFErrorOf([&] { empty.ColorAt(0); }), "Color table is empty");
  EXPECT_THAT(empty.warnings, ElementsAre("Invalid color index"));
}

TEST(ColorMapEditing, DeleteColorMovesLaterEntriesDownAndChecksTheIndex) {
  ProbeMap map;
  map.AppendColor(kRed);
  map.AppendColor(kGreen);
  map.AppendColor(kBlue);
  map.DeleteColor(0);
  EXPECT_THAT(ColorsOf(map), ElementsAre(kGreen, kBlue));
  // Two colours remain after the deletion, so index 2 equals the count and is just out of range,
  // as -1 is at the other end.
  for (int bad : {-1, 2})
    EXPECT_EQ(GIFErrorOf([&] { map.DeleteColor(bad); }), "Invalid color index");
}

TEST(ColorMapEditing, WhichOperationsNotifyTheOwner) {
  // The lambdas below capture this palette and the quads by reference, so both have to live until
  // the loop has run.
  const gifengine::picture::HPALETTE palette = gifengine::picture::CreatePalette({{1, 2, 3, 0}});
  // A quad lists blue first, so this is red 1, green 2, blue 3, the same colour as the palette
  // entry above.
  const TRGBQuad quads[] = {{3, 2, 1, 0}};
  struct Case {
    const char* name;
    std::function<void(ProbeMap&)> operation;
    int changes;
  } cases[] = {
      {"append", [](ProbeMap& m) { m.AppendColor(kRed); }, 1},
      {"append unique, present", [](ProbeMap& m) { m.AppendUniqueColor(0x020202); }, 0},
      {"delete", [](ProbeMap& m) { m.DeleteColor(0); }, 1},
      {"clear", [](ProbeMap& m) { m.ClearColors(); }, 0},
      {"import palette", [&](ProbeMap& m) { m.ImportFromPalette(palette); }, 1},
      {"import no palette", [](ProbeMap& m) { m.ImportFromPalette(nullptr); }, 0},
      {"import quads", [&](ProbeMap& m) { m.ImportFromRGBQuads(quads); }, 1},
      {"import no quads", [](ProbeMap& m) { m.ImportFromRGBQuads({}); }, 0},
      {"copy",
       [](ProbeMap& m) {
         // The source is empty, yet the copy still counts as a change of the target, which loses
         // its four colours.
         ProbeMap other;
         m.CopyFrom(&other);
       },
       1},
  };
  for (const Case& c : cases) {
    ProbeMap map;
    // The map starts with greys 0 to 3, so 0x020202 is already entry 2 and appending it as a
    // unique colour adds nothing. Filling has notified four times by now, hence the reset before
    // the operation under test.
    Fill(map, 4);
    map.changes = 0;
    c.operation(map);
    EXPECT_EQ(map.changes, c.changes) << c.name;
  }
}

TEST(ColorMapExchange, PalettesAndQuadsKeepRedGreenBlueOnly) {
  ProbeMap map;
  // The fourth byte of a palette entry is lost on import: one entry has 0xFF there and the other
  // 0, but export writes the same flag into both.
  map.ImportFromPalette(gifengine::picture::CreatePalette({{1, 2, 3, 0xFF}, {4, 5, 6, 0}}));
  EXPECT_THAT(ColorsOf(map), ElementsAre(0x030201u, 0x060504u));
  const gifengine::picture::HPALETTE exported = map.ExportToPalette();
  ASSERT_TRUE(exported);
  EXPECT_THAT(
      exported->Entries,
      ElementsAre(gifengine::picture::TPaletteEntry{1, 2, 3, gifengine::picture::PC_NOCOLLAPSE},
                  gifengine::picture::TPaletteEntry{4, 5, 6, gifengine::picture::PC_NOCOLLAPSE}));

  const TRGBQuad quads[] = {{0x30, 0x20, 0x10, 0x99}, {0, 0, 0xFF, 0}};  // blue, green, red
  map.ImportFromRGBQuads(quads);
  EXPECT_THAT(ColorsOf(map), ElementsAre(0x302010u, kRed));

  // Importing no palette still empties the map, storage included, and an empty map has no palette
  // to export.
  map.ImportFromPalette(nullptr);
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Capacity(), 0);
  EXPECT_FALSE(map.ExportToPalette());

  // A palette longer than a colour table gives its first 256 entries.
  map.ImportFromPalette(
      gifengine::picture::CreatePalette(std::vector<gifengine::picture::TPaletteEntry>(300)));
  // The surplus 44 entries are dropped silently, whereas loading 300 entries from a stream fails.
  EXPECT_EQ(map.Count(), 256);
}

TEST(ColorMapExchange, CopyFromTakesCapacityCountAndSortedFlag) {
  ProbeMap source;
  Fill(source, 20);
  // No count is zero, so the sort drops nothing and all 20 colours, in a capacity of 32, are there
  // to be copied.
  source.usage = std::vector<int32_t>(20, 1);
  source.usage[0] = 5;
  source.SortByUsage();
  ASSERT_TRUE(source.UsageSorted());

  ProbeMap copy;
  // The target starts with a colour of its own, which the copy has to replace and not extend.
  copy.AppendColor(kRed);
  copy.CopyFrom(&source);
  EXPECT_EQ(copy.Capacity(), source.Capacity());
  EXPECT_EQ(copy.Count(), source.Count());
  EXPECT_TRUE(copy.UsageSorted());
  EXPECT_EQ(ColorsOf(copy), ColorsOf(source));

  copy.CopyFrom(&copy);  // a self copy changes nothing
  EXPECT_EQ(ColorsOf(copy), ColorsOf(source));

  // CopyFrom accepts any persistent object at compile time and checks the real type at run time.
  // FAIL returns from the test, so a missing exception cannot slip through.
  TGIFTrailer notAMap(nullptr);
  try {
    copy.CopyFrom(&notAMap);
    FAIL() << "no error";
  } catch (const gifengine::platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TGIFTrailer to a TGIFColorMap");
  }
}

// The partition sort's treatment of equal counts is observable: two unused
// entries swap, which is enough to make a map in decreasing order "unsorted"
// and lose its unused tail.
TEST(ColorMapSort, ExactPartitionOrderDecidesWhatIsKept) {
  // Entries are ordered by falling count, and the unused tail is cut when the order changed. With
  // {0, 1, 0, 5} old entry 3 comes first, entry 1 second, and entries 0 and 2 go. With {2, 1, 0}
  // nothing moves, so the unused entry survives and no pixels are renumbered. Equal counts do not
  // keep their order: {4, 4, 4} comes out reversed.
  struct Case {
    const char* name;
    std::vector<int32_t> usage;
    std::vector<int> expectedOrder;  // old index of each new entry
    bool remapped;
  } cases[] = {
      {"in order, one unused entry kept", {2, 1, 0}, {0, 1, 2}, false},
      {"in order, two unused entries swap and go", {2, 1, 0, 0}, {0, 1}, true},
      {"entries 3 and 1 used", {0, 1, 0, 5}, {3, 1}, true},
      {"equal counts", {4, 4, 4}, {2, 1, 0}, true},
      {"reversed", {1, 2, 3}, {2, 1, 0}, true},
  };
  for (const Case& c : cases) {
    ProbeMap map;
    Fill(map, static_cast<int>(c.usage.size()));
    const int capacity = map.Capacity();
    map.usage = c.usage;
    map.changes = 0;
    // The answer is true even when no entry moved; it says that the map is now sorted, not that it
    // changed.
    EXPECT_TRUE(map.SortByUsage()) << c.name;
    std::vector<picture::TColor> expected;
    for (int old : c.expectedOrder)
      expected.push_back(static_cast<picture::TColor>(old * 0x010101));
    EXPECT_EQ(ColorsOf(map), expected) << c.name;
    EXPECT_EQ(map.remaps.size(), c.remapped ? 1u : 0u) << c.name;
    EXPECT_EQ(map.changes, c.remapped ? 1 : 0) << c.name;
    // Cutting the unused tail lowers the count but keeps the storage.
    EXPECT_EQ(map.Capacity(), capacity) << c.name;
    EXPECT_TRUE(map.UsageSorted()) << c.name;
  }
}

TEST(ColorMapSort, OneColourOrLessIsLeftAlone) {
  ProbeMap map;
  // With zero or one colour there is nothing to order, so the call answers false and the sorted
  // flag stays off.
  EXPECT_FALSE(map.SortByUsage());
  map.AppendColor(kRed);
  EXPECT_FALSE(map.SortByUsage());
  EXPECT_FALSE(map.UsageSorted());
}

// --- Maps owned by a document's header and frames --------------------------

// A frame of the document with the given pixels in one row.
TGIFSubImage& AddFrame(gif::TGIFImage& document, const std::vector<uint8_t>& pixels) {
  auto frame = document.NewFrame();
  // The bounds have to be set before the copy, because they give the frame room for its pixels.
  frame->ChangeBounds(0, 0, static_cast<int>(pixels.size()), 1);
  std::copy(pixels.begin(), pixels.end(), frame->Pixels());
  // The reference is taken while the local pointer still owns the frame; after the move that
  // pointer is empty. The frame object itself does not move, so the reference holds as long as the
  // document keeps the frame.
  TGIFSubImage& added = *frame;
  document.AppendFrame(std::move(frame));
  return added;
}

std::vector<uint8_t> PixelsOf(const TGIFSubImage& frame) {
  return {frame.Pixels(), frame.Pixels() + frame.PixelBytes()};
}

TEST(LocalColorMapSort, UsedEntriesMoveToTheFrontAndPixelsFollow) {
  gif::TGIFImage document;
  WarningLog warnings(document);
  // Entry 3 is used three times, entry 1 once, entries 0 and 2 not at all.
  TGIFSubImage& frame = AddFrame(document, {3, 3, 1, 3});
  TGIFLocalColorMap& map = frame.LocalColorMap();
  for (picture::TColor c : {kRed, kGreen, kBlue, 0x123456u}) map.AppendColor(c);
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetTransparentColor(true);
  control->SetTransparentIndex(1);
  // Appending the control block also sets the frame's ControlExtension, which is read below
  // without being assigned here.
  frame.ExtensionList().AppendItem(std::move(control));

  EXPECT_TRUE(map.SortByUsage());
  EXPECT_THAT(ColorsOf(map), ElementsAre(0x123456u, kGreen));
  EXPECT_EQ(map.Capacity(), 16);
  // Old index 3 became 0 and old index 1 stayed 1, so both the pixels and the transparent index
  // still name the same colours.
  EXPECT_THAT(PixelsOf(frame), ElementsAre(0, 0, 1, 0));
  EXPECT_EQ(frame.ControlExtension->TransparentIndex(), 1);
  EXPECT_TRUE(warnings.messages.empty());
}

TEST(LocalColorMapSort, DuplicateColourIsFoundFirstOnceSorted) {
  gif::TGIFImage document;
  // The uses are three for entry 0, one for entry 1 and two for entry 2. The new order is 0, 2, 1,
  // so pixels of 2 become 1 and pixels of 1 become 2.
  TGIFSubImage& frame = AddFrame(document, {0, 0, 0, 2, 2, 1});
  TGIFLocalColorMap& map = frame.LocalColorMap();
  for (picture::TColor c : {kRed, kBlue, kRed}) map.AppendColor(c);
  EXPECT_EQ(map.IndexOfColor(kRed), 2);
  EXPECT_TRUE(map.SortByUsage());
  EXPECT_THAT(ColorsOf(map), ElementsAre(kRed, kRed, kBlue));
  EXPECT_THAT(PixelsOf(frame), ElementsAre(0, 0, 0, 1, 1, 2));
  EXPECT_EQ(map.IndexOfColor(kRed), 0);
  EXPECT_EQ(frame.RequiredVersion(), vl89a) << "a sorted table needs the 89a flag";
}

TEST(LocalColorMapSort, PixelsBeyondTheTableAreNeitherCountedNorMoved) {
  gif::TGIFImage document;
  // Pixel 200 has no colour in a table of two. Blue counts two uses and red one, so they change
  // places, while 200 is left as it is.
  TGIFSubImage& frame = AddFrame(document, {200, 1, 1, 0});
  TGIFLocalColorMap& map = frame.LocalColorMap();
  map.AppendColor(kRed);
  map.AppendColor(kBlue);
  EXPECT_TRUE(map.SortByUsage());
  EXPECT_THAT(ColorsOf(map), ElementsAre(kBlue, kRed));
  EXPECT_THAT(PixelsOf(frame), ElementsAre(200, 0, 0, 1));
}

TEST(GlobalColorMapSort, CountsAndRenumbersOnlyFramesWithoutLocalColours) {
  gif::TGIFImage document;
  TGIFGlobalColorMap& global = document.ScreenHeader().GlobalColors();
  EXPECT_FALSE(global.SortByUsage()) << "no frames";

  for (picture::TColor c : {kRed, kGreen, kBlue}) global.AppendColor(c);
  TGIFSubImage& usesGlobal = AddFrame(document, {2, 2, 1});
  // These six pixels of 0 would make red the most used colour if they were counted. They refer to
  // the frame's own table, so red stays unused in the global one and is cut.
  TGIFSubImage& usesLocal = AddFrame(document, {0, 0, 0, 0, 0, 0});
  usesLocal.LocalColorMap().AppendColor(kRed);
  usesLocal.LocalColorMap().AppendColor(kGreen);
  for (TGIFSubImage* frame : {&usesGlobal, &usesLocal}) {
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
    control->SetTransparentColor(true);
    // The two frames get different transparent indices: 2 moves to 0 along with blue, while 1 in
    // the frame with local colours must not be touched by a sort of the global table.
    control->SetTransparentIndex(frame == &usesGlobal ? 2 : 1);
    frame->ExtensionList().AppendItem(std::move(control));
  }

  EXPECT_TRUE(global.SortByUsage());
  EXPECT_THAT(ColorsOf(global), ElementsAre(kBlue, kGreen));
  // In the global table blue was used twice and green once, so old 2 becomes 0 and old 1 stays 1.
  EXPECT_THAT(PixelsOf(usesGlobal), ElementsAre(0, 0, 1));
  EXPECT_EQ(usesGlobal.ControlExtension->TransparentIndex(), 0) << "follows its colour";
  EXPECT_THAT(PixelsOf(usesLocal), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(usesLocal.ControlExtension->TransparentIndex(), 1);
  EXPECT_EQ(document.ScreenHeader().RequiredVersion(), vl89a);
}

TEST(ColorMapWarnings, GoToTheDocumentWithTheMapAsSender) {
  gif::TGIFImage document;
  std::vector<const gifengine::picture::TPersistent*> senders;
  document.WarningHandler = [&](gifengine::picture::TPersistent* sender, uint8_t,
                                const std::string&) { senders.push_back(sender); };
  TGIFGlobalColorMap& global = document.ScreenHeader().GlobalColors();
  global.AppendColor(kRed);
  // The map holds one colour, so index 5 is out of range and gives a warning without an exception.
  global.ColorAt(5);
  TGIFSubImage& frame = AddFrame(document, {0});
  frame.LocalColorMap().AppendColor(kRed);
  frame.LocalColorMap().ColorAt(5);
  // The comparison is by address: the handler has to receive the very map that was asked, not the
  // header or frame that owns it.
  EXPECT_THAT(senders, ElementsAre(&global, &frame.LocalColorMap()));
}

}  // namespace
}  // namespace gifengine::frame
