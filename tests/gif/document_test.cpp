// The document, its header, frame list and trailer: the outer rules of the
// container, hand-built bytes in, exact bytes out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "picture/bitmap.h"
#include "platform/gif_messages.h"
#include "platform/limits.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;
using ::testing::ElementsAre;

// The smallest complete file: header, one image and trailer. The tests use it both as input and,
// since saving is exact, as the expected output.
std::vector<uint8_t> MinimalGif(const char* version = "87a") {
  return Join({Header(1, 1, version), OnePixelImage(), Bytes({';'})});
}

// The signature may begin at offset 0 or 4 only, so five junk bytes push it out of reach. The
// spliced cases replace the first three bytes (the letters GIF) or the first six (letters and
// version) and keep the rest of a good file. The cut case has three of the seven bytes that must
// follow the version.
TEST(HeaderReading, SignatureIsFoundAtTheStartOrFourBytesOnInAnyCase) {
  const std::vector<uint8_t> gif = MinimalGif();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"plain", MinimalGif(), ""},
      {"four junk bytes first", Join({Bytes({1, 2, 3, 4}), MinimalGif()}), ""},
      {"lower case", Join({Bytes({'g', 'i', 'f'}), {gif.begin() + 3, gif.end()}}), ""},
      {"any version", Join({Bytes({'G', 'I', 'F', 'x', 'y', 'z'}), {gif.begin() + 6, gif.end()}}),
       ""},
      {"five junk bytes", Join({Bytes({1, 2, 3, 4, 5}), MinimalGif()}), "Invalid GIF signature"},
      {"cut in the screen descriptor", Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1}),
       gifengine::platform::kPrematureEnd},
  };
  for (const Case& c : cases) {
    TGIFImage document;
    EXPECT_EQ(LoadBytes(document, c.bytes), c.error) << c.name;
    // An empty expected error means the load succeeds, and only then is the single frame checked.
    if (*c.error == 0) {
      EXPECT_EQ(document.FrameList().ItemCount(), 1) << c.name;
    }
  }
}

TEST(HeaderReading, FailedLoadPutsTheStreamBackAndKeepsWhatWasRead) {
  // The second image is cut inside its descriptor.
  auto bytes = Join({Bytes({0xAA}), Header(1, 1), OnePixelImage(), Bytes({0x2C, 0, 0, 0})});
  TGIFImage document;
  gifengine::platform::TMemoryStream stream(bytes);
  // Starting past a leading byte tells "back to where the load began" apart from "back to zero".
  stream.SetPosition(1);
  std::vector<std::pair<int, int>> progress;
  document.OnProgress = [&](gifengine::picture::TPersistent*,
                            gifengine::picture::ProgressStage stage, int percent, bool,
                            const gifengine::picture::TRect&, const std::string&) {
    progress.emplace_back(static_cast<int>(stage), percent);
  };
  // The first image was complete before the failure, so the document keeps it together with the
  // screen size; a failed load does not empty the document.
  EXPECT_THROW(document.LoadFromStream(stream), platform::GIFException);
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(document.ScreenWidth(), 1);
  EXPECT_EQ(document.FrameList().ItemCount(), 1);
  // Guards front() and back() below. The closing report, stage 2, arrives even though the load
  // threw, and its percentage is 0 rather than 100.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), std::make_pair(0, 0));
  EXPECT_EQ(progress.back(), std::make_pair(2, 0));
}

TEST(HeaderReading, NoGlobalTableBitMeansAnEmptyMapEvenIfColoursFollow) {
  // The flags byte after the two sizes has its top bit clear, so the image must be read right
  // after the 13 header bytes. Reading a table there would swallow the image's first bytes.
  auto bytes = Join({Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0}), OnePixelImage(),
                     Bytes({';'})});
  TGIFImage document;
  EXPECT_EQ(LoadBytes(document, bytes), "");
  EXPECT_EQ(document.GlobalColorMap().Count(), 0);
}

// None of these tails fails the load. Zero bytes between blocks are passed over and a missing
// trailer is accepted without a warning, while an unknown block gives two warnings and keeps the
// image already read. Extensions with no image after them get a frame of their own, hence two
// frames in the last case.
TEST(FrameList, BlockLoopRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // after header and one image
    int frames;
    std::vector<std::string> warnings;
  } cases[] = {
      {"trailer", Bytes({';'}), 1, {}},
      {"no trailer", {}, 1, {}},
      {"zero bytes between blocks", Join({Bytes({0, 0}), OnePixelImage(), Bytes({0, ';'})}), 2, {}},
      {"unknown block", Bytes({'X', ';'}), 1, {"Unknown GIF block type", "Invalid Image trailer"}},
      {"extensions after the last image", Bytes({0x21, 0xFE, 1, 'c', 0, ';'}), 2, {}},
  };
  for (const Case& c : cases) {
    TGIFImage document;
    // The log is attached before loading, because the warnings are raised while the bytes are
    // read.
    WarningLog log(document);
    EXPECT_EQ(LoadBytes(document, Join({Header(1, 1), OnePixelImage(), c.tail})), "") << c.name;
    EXPECT_EQ(document.FrameList().ItemCount(), c.frames) << c.name;
    EXPECT_EQ(log.messages, c.warnings) << c.name;
  }
}

// The frames of one document share a pixel budget: each frame may be within
// the per-picture limit while the file claims gigabytes in total. Passing it
// fails the load with the size error; a new load starts the count again.
TEST(FrameList, FramesShareOnePixelBudget) {
  // The limit applies to the whole process; the destructor puts the default back however the test
  // ends, so later tests are not run under a tiny budget.
  struct Restore {
    ~Restore() {
      gifengine::platform::SetDocumentPixelLimit(gifengine::platform::kDefaultDocumentPixelLimit);
    }
  } restore;
  EXPECT_EQ(gifengine::platform::kDefaultDocumentPixelLimit, int64_t{1} << 30);
  // Three 4 x 4 frames of no data: 48 pixels in all.
  const std::vector<uint8_t> frame = Bytes({0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 1, 0x2C, 0});
  const std::vector<uint8_t> gif = Join({Header(4, 4), frame, frame, frame, Bytes({';'})});
  const struct {
    int64_t limit;
    std::string error;
    int frames;
  } cases[] = {
      {48, "", 3}, {47, "Image exceeds maximum size", 2}, {16, "Image exceeds maximum size", 1}};
  // Each frame costs 16. A limit of 48 is met exactly and passes; with 47 the third frame would
  // bring the total to 48 and fails, leaving two frames; with 16 the second one fails. The frame
  // that breaks the limit is not kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    gifengine::platform::SetDocumentPixelLimit(c.limit);
    TGIFImage document;
    EXPECT_EQ(LoadBytes(document, gif), c.error);
    EXPECT_EQ(document.FrameList().ItemCount(), c.frames);
    // Loading again into the same document counts afresh.
    EXPECT_EQ(LoadBytes(document, gif), c.error);
  }
}

// A document without content has no version it could be saved as, and the error is raised before
// the first byte goes out. The start and end reports still come as a pair, both at zero percent.
TEST(Saving, EmptyDocumentFailsBeforeWritingAndReportsZeroPercent) {
  TGIFImage document;
  EXPECT_TRUE(document.IsEmpty());
  std::vector<std::pair<int, int>> progress;
  document.OnProgress = [&](gifengine::picture::TPersistent*,
                            gifengine::picture::ProgressStage stage, int percent, bool,
                            const gifengine::picture::TRect&, const std::string& message) {
    EXPECT_EQ(message, "Saving...");
    progress.emplace_back(static_cast<int>(stage), percent);
  };
  gifengine::platform::TMemoryStream stream;
  try {
    document.SaveToStream(stream);
    FAIL();
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "Unsupported GIF version");
  }
  EXPECT_TRUE(stream.Bytes().empty());
  EXPECT_THAT(progress, ElementsAre(std::make_pair(0, 0), std::make_pair(2, 0)));
}

TEST(Saving, VersionFollowsTheFramesAndBytesAreExact) {
  TGIFImage document;
  ASSERT_EQ(LoadBytes(document, MinimalGif("89a")), "");
  // No extension, no sorted table: 87a, whatever was read.
  EXPECT_EQ(SaveBytes(document), MinimalGif("87a"));

  // One graphic control extension makes it 89a.
  auto withControl = Join(
      {Header(1, 1, "89a"), Bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0}), OnePixelImage(), Bytes({';'})});
  // Loading into a document that already holds an image replaces it: the save below gives exactly
  // these bytes, with no trace of the earlier frame.
  ASSERT_EQ(LoadBytes(document, withControl), "");
  EXPECT_EQ(SaveBytes(document), withControl);
  EXPECT_EQ(document.RequiredFileVersion(), frame::vl89a);
}

TEST(Saving, ScreenFlagsAreRecomputed) {
  // Read with bogus resolution and sort bits: written back from the tables.
  auto bytes = MinimalGif();
  // Offset 10 is the screen's flags byte, after six signature bytes and two 2-byte sizes. 0x80
  // says a table follows, 0x70 is the colour resolution and 0x08 the sort flag. The low three bits
  // stay 0, which means two colours, so the table that follows is still read at its true length.
  bytes[10] = 0x80 | 0x70 | 0x08;  // two colours still
  TGIFImage document;
  ASSERT_EQ(LoadBytes(document, bytes), "");
  auto saved = SaveBytes(document);
  EXPECT_EQ(saved[10], 0x80);  // table present, resolution 0, size code 0
}

TEST(Document, CopyFromAnotherDocument) {
  TGIFImage source;
  ASSERT_EQ(LoadBytes(source, Join({Header(1, 1), Bytes({0x21, 0xFE, 2, 'h', 'i', 0}),
                                    OnePixelImage(), Bytes({';'})})),
            "");
  source.QuantizeBits = 3;
  source.RenderFlags = 0x0001;
  TGIFImage copy;
  // Handlers are set on the copy beforehand so that the test can see CopyFrom remove them: they
  // end up as the source has them, empty. RenderFlags is carried over too, but QuantizeBits is
  // not; it stays at 8 although the source has 3.
  copy.WarningHandler = [](gifengine::picture::TPersistent*, uint8_t, const std::string&) {};
  copy.OnProgress = [](gifengine::picture::TPersistent*, gifengine::picture::ProgressStage, int,
                       bool, const gifengine::picture::TRect&, const std::string&) {};
  copy.CopyFrom(&source);
  EXPECT_FALSE(copy.WarningHandler);
  EXPECT_FALSE(copy.OnProgress);
  EXPECT_EQ(copy.QuantizeBits, 8);
  EXPECT_EQ(copy.RenderFlags, 0x0001);
  EXPECT_EQ(SaveBytes(copy), SaveBytes(source));

  // Copying a document onto itself must not clear it first, or the only frame would be lost.
  // Copying from null is allowed and empties the document.
  copy.CopyFrom(&copy);
  EXPECT_EQ(copy.FrameList().ItemCount(), 1);
  copy.CopyFrom(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

// The frame starts at 1 and is 2 wide and high, so it ends at 3. A screen size of 2 is refused and
// leaves the old size in place, while 3 fits exactly.
TEST(Document, ScreenSizeCannotShrinkBelowAFrame) {
  TGIFImage document;
  ASSERT_EQ(LoadBytes(document, Header(4, 4)), "");
  auto frame = document.NewFrame();
  frame->ChangeBounds(1, 1, 2, 2);
  // The frame is moved into the document, which owns it from here on; its bounds are set before
  // that because the local pointer is empty afterwards.
  document.AppendFrame(std::move(frame));
  try {
    document.SetScreenWidth(2);
    FAIL();
  } catch (const platform::GIFException& e) {
    EXPECT_STREQ(e.what(), "Image width too small for contained frames");
  }
  EXPECT_THROW(document.SetScreenHeight(2), platform::GIFException);
  EXPECT_EQ(document.ScreenWidth(), 4);
  document.SetScreenWidth(3);
  EXPECT_EQ(document.ScreenWidth(), 3);
}

}  // namespace
}  // namespace gifengine::gif

namespace gifengine::gif {
namespace {

// A deep picture imported by a caller that is done with it gives the same
// document as the plain import, whatever the reduction; the bitmap is left
// empty, and a copy that shares its pixels keeps them.
TEST(Document, CopyFromUsingUpWritesWhatCopyFromWrites) {
  const int width = 700, height = 900;  // rows given back in many batches
  gifengine::picture::TBitmap picture;
  picture.SetPixelFormat(gifengine::picture::pf24bit);
  picture.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::span<uint8_t> row = picture.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Two slow ramps and a wrapping product give far more colours than a 256-entry table can
      // hold, so each reduction has real work to do. At x = 350 the first byte is 350 * 255 / 700
      // = 127.
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>((x * y) % 251);
    }
  }
  gifengine::platform::TMemoryStream file;
  picture.SaveToStream(file);
  // The same picture at 32 bits per pixel, which the reduction decodes row
  // by row.
  gifengine::platform::TMemoryStream file32;
  // The conversion happens in place, so the 24-bit file has to be saved before this line.
  picture.SetPixelFormat(gifengine::picture::pf32bit);
  picture.SaveToStream(file32);
  // The load function captures this pointer by reference: pointing it at the other file changes
  // what later loads read. Each load decodes a new bitmap that shares no pixels with an earlier
  // one, which matters because CopyFromUsingUp empties its argument.
  const std::vector<uint8_t>* bytes = &file.Bytes();
  auto load = [&](gifengine::picture::TBitmap& bitmap) {
    gifengine::platform::TMemoryStream stream(*bytes);
    bitmap.LoadFromStream(stream);
  };
  struct Setting {
    color::TPaletteChoice palette;
    color::TDiffusionKind dither;
    color::TColorFit fit;
  };
  const Setting settings[] = {{color::pcCube216, color::dkNearest, color::cfOctree},
                              {color::pcOptimized, color::dkFloydSteinberg, color::cfRefined},
                              {color::pcOptimized, color::dkNearest, color::cfOctree},
                              {color::pcGray256, color::dkStucki, color::cfOctree},
                              {color::pcHalftone, color::dkJarvisJudiceNinke, color::cfOctree}};
  // Each setting runs twice, first from the 24-bit file and then from the 32-bit one: i = 5 takes
  // settings[2] at 32 bits.
  for (int i = 0; i < 2 * std::ssize(settings); ++i) {
    const Setting& s = settings[i / 2];
    bytes = i % 2 == 0 ? &file.Bytes() : &file32.Bytes();
    SCOPED_TRACE(::testing::Message() << int(s.palette) << " " << int(s.dither) << " "
                                      << (i % 2 == 0 ? 24 : 32) << " bits");
    // Both documents get equal options before they import, so a difference in the saved bytes can
    // only come from the way the picture was taken in.
    auto configure = [&](TGIFImage& document) {
      document.ReductionChoice = s.palette;
      document.DitherChoice = s.dither;
      document.ColorFit = s.fit;
    };
    TGIFImage plain, usedUp;
    configure(plain);
    configure(usedUp);
    gifengine::picture::TBitmap source;
    load(source);
    plain.CopyFrom(&source);
    gifengine::picture::TBitmap consumed;
    load(consumed);
    usedUp.CopyFromUsingUp(consumed);
    EXPECT_TRUE(consumed.IsEmpty());
    EXPECT_EQ(SaveBytes(usedUp), SaveBytes(plain));
  }

  // The last pass of the loop left the pointer on the 32-bit file; this part compares bitmaps
  // loaded from the 24-bit one.
  bytes = &file.Bytes();
  gifengine::picture::TBitmap shared;
  load(shared);
  gifengine::picture::TBitmap copy;
  // The copy is made before the import, so the two bitmaps share pixels at the moment one of them
  // is used up. Giving back rows must not take them from the copy.
  copy.Assign(&shared);
  TGIFImage document;
  document.CopyFromUsingUp(shared);
  gifengine::picture::TBitmap reference;
  load(reference);
  // A sample of ten rows, 0 to 873, spread over the height is compared with a fresh load of the
  // same file.
  for (int y = 0; y < height; y += 97) {
    EXPECT_TRUE(
        std::ranges::equal(std::as_const(copy).ScanLine(y), std::as_const(reference).ScanLine(y)))
        << y;
  }
}

}  // namespace
}  // namespace gifengine::gif
