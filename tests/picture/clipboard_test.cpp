// The in-process clipboard: formats by name, whole-content writes, copies
// out, and use from several threads at once.
#include "picture/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace gifengine::picture {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Numbers are handed out in order of first registration, starting at kFirstRegisteredFormat, and a
// repeated name returns the number it already has. A result of 0 means there is no such format.
TEST(Clipboard, FormatsAreNumberedByNameWithoutRegardToCase) {
  TClipboard clipboard;
  const TClipboardFormat gif = clipboard.RegisterFormat("GIF Image");
  const TClipboardFormat text = clipboard.RegisterFormat("Some Text");
  EXPECT_EQ(gif, kFirstRegisteredFormat);
  EXPECT_EQ(text, kFirstRegisteredFormat + 1);
  EXPECT_EQ(clipboard.RegisterFormat("gif image"), gif);
  EXPECT_EQ(clipboard.FindFormat("GIF IMAGE"), gif);
  // One extra letter is enough to miss: the whole name has to match, with only the case of the
  // letters ignored.
  EXPECT_EQ(clipboard.FindFormat("GIF Images"), 0u);
  EXPECT_EQ(clipboard.FormatName(gif), "GIF Image");  // as first registered
  EXPECT_EQ(clipboard.FormatName(CF_BITMAP), "");
  EXPECT_EQ(clipboard.FormatName(kFirstRegisteredFormat + 2), "");
  EXPECT_EQ(clipboard.RegisterFormat(""), 0u);
}

TEST(Clipboard, AWriteReplacesTheWholeContent) {
  TClipboard clipboard;
  const TClipboardFormat a = clipboard.RegisterFormat("A");
  const TClipboardFormat b = clipboard.RegisterFormat("B");
  TClipboardContents first;
  first.Data[a] = Bytes({1, 2});
  first.Bitmap = std::make_unique<TBitmap>();
  first.Bitmap->SetSize(2, 2);
  first.Palette = CreatePalette({{1, 2, 3, 0}});
  ASSERT_TRUE(clipboard.SetContents(std::move(first)));
  // The bitmap and palette have fields of their own instead of entries in Data, yet they are
  // listed as formats too. The comparison also fixes the order, with the registered format last.
  EXPECT_EQ(clipboard.Formats(), (std::vector<TClipboardFormat>{CF_BITMAP, CF_PALETTE, a}));

  // This write carries neither bitmap nor palette, so those must vanish along with format a.
  // Nothing is merged from the earlier content.
  TClipboardContents second;
  second.Data[b] = Bytes({3});
  ASSERT_TRUE(clipboard.SetContents(std::move(second)));
  EXPECT_EQ(clipboard.Formats(), std::vector<TClipboardFormat>{b});
  EXPECT_FALSE(clipboard.HasFormat(a));
  EXPECT_FALSE(clipboard.HasFormat(CF_BITMAP));
  EXPECT_EQ(clipboard.GetBitmap(), nullptr);
  EXPECT_EQ(clipboard.GetData(b)->Bytes, Bytes({3}));
  EXPECT_FALSE(clipboard.GetData(a).has_value());

  clipboard.Clear();
  EXPECT_TRUE(clipboard.Formats().empty());
}

TEST(Clipboard, RefusedWritesLeaveTheContentAsItWas) {
  TClipboard clipboard;
  const TClipboardFormat a = clipboard.RegisterFormat("A");
  TClipboardContents kept;
  kept.Data[a] = Bytes({7});
  ASSERT_TRUE(clipboard.SetContents(std::move(kept)));

  struct Case {
    const char* name;
    TClipboardFormat format;
    size_t size;
  } cases[] = {
      {"format never registered", kFirstRegisteredFormat + 5, 1},
      {"bytes for the bitmap format", CF_BITMAP, 1},
      {"more than the capacity", a, 17},
  };
  // The limit is lowered only after the first write. The third case then misses it by a single
  // byte, 17 against 16.
  clipboard.SetCapacity(16);
  for (const Case& c : cases) {
    TClipboardContents refused;
    refused.Data[c.format] = std::vector<uint8_t>(c.size, 1);
    // An acceptable bitmap travels with the bad data. If a write stored some parts before checking
    // the others, CF_BITMAP would show up in the format list below.
    refused.Bitmap = std::make_unique<TBitmap>();
    EXPECT_FALSE(clipboard.SetContents(std::move(refused))) << c.name;
    EXPECT_EQ(clipboard.Formats(), std::vector<TClipboardFormat>{a}) << c.name;
    EXPECT_EQ(clipboard.GetData(a)->Bytes, Bytes({7})) << c.name;
  }
  // Exactly the capacity fits.
  TClipboardContents full;
  // The byte already held does not count against the limit, because a write replaces it: 16 passes
  // although 16 + 1 would be 17.
  full.Data[a] = std::vector<uint8_t>(16, 1);
  EXPECT_TRUE(clipboard.SetContents(std::move(full)));
}

TEST(Clipboard, BitmapsComeOutAsCopies) {
  TClipboard clipboard;
  TClipboardContents contents;
  contents.Bitmap = std::make_unique<TBitmap>();
  contents.Bitmap->SetPixelFormat(pf24bit);
  contents.Bitmap->SetSize(1, 1);
  // A 24-bit row stores blue, green, red, so index 2 is the red byte. TColor keeps red in its
  // lowest byte, which makes the result 0xFFFF00.
  contents.Bitmap->ScanLine(0)[2] = 0;  // white becomes cyan: blue and green only
  ASSERT_TRUE(clipboard.SetContents(std::move(contents)));

  auto taken = clipboard.GetData(CF_BITMAP);
  ASSERT_TRUE(taken.has_value());
  ASSERT_NE(taken->Bitmap, nullptr);
  EXPECT_EQ(taken->Bitmap->PixelColor(0, 0), 0xFFFF00u);
  // Index 0 is blue. If the clipboard shared its pixels with the copy, the next read would return
  // 0x00FF00.
  taken->Bitmap->ScanLine(0)[0] = 0;  // changing the copy
  EXPECT_EQ(clipboard.GetBitmap()->PixelColor(0, 0), 0xFFFF00u);
}

// Each write stores one value under both formats, so differing first bytes in one snapshot can
// only come from two different writes.
TEST(Clipboard, ReadersNeverSeeHalfAWrite) {
  TClipboard clipboard;
  const TClipboardFormat a = clipboard.RegisterFormat("A");
  const TClipboardFormat b = clipboard.RegisterFormat("B");
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        TClipboardContents contents;
        // Writer 0 uses 0 to 99 and writer 1 uses 100 to 199, so their values cannot coincide and
        // hide a mix. The largest, 199, still fits a byte.
        const uint8_t value = static_cast<uint8_t>(w * 100 + i % 100);
        contents.Data[a] = std::vector<uint8_t>(64, value);
        contents.Data[b] = std::vector<uint8_t>(32, value);
        clipboard.SetContents(std::move(contents));
        // Registering a known name from another thread gives the same number.
        if (clipboard.RegisterFormat("B") != b) ++mixed;
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      // A single snapshot is essential, since a writer could slip in between two separate reads.
      // The size test skips the clipboard before its first write, when indexing the missing
      // vectors would be invalid.
      TClipboardContents seen = clipboard.Contents();
      if (seen.Data.size() == 2 && seen.Data[a][0] != seen.Data[b][0]) ++mixed;
    }
  });
  threads[0].join();
  threads[1].join();
  // The reader loops until this flag is set, so joining it any earlier would hang. The writers are
  // joined first to keep it reading for as long as they write.
  stop = true;
  threads[2].join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace gifengine::picture
