// The animation writer: what it writes must show the same pictures as what it
// was given (checked by composing both), and be as small as the cases below
// say. The corpus test rewrites every animation of the third-party corpus.
#include "gif/animation_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/compositor.h"
#include "gif_fixture.h"
#include "platform/stream.h"
#include "support/corpus_files.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;
namespace fs = std::filesystem;

constexpr uint32_t R = OpaquePixel(255, 0, 0);
constexpr uint32_t G = OpaquePixel(0, 255, 0);
constexpr uint32_t B = OpaquePixel(0, 0, 255);
constexpr uint32_t T = 0;

class Pictures final : public TAnimationSource {
 public:
  Pictures(int width, int height) : width_(width), height_(height) {}
  void Add(std::vector<uint32_t> picture, uint16_t delay) {
    pictures_.push_back(std::move(picture));
    delays_.push_back(delay);
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Count() const override { return static_cast<int>(pictures_.size()); }
  void Compose(int index, std::span<uint32_t> canvas) override {
    std::copy(pictures_[index].begin(), pictures_[index].end(), canvas.begin());
  }
  uint16_t Delay(int index) const override { return delays_[index]; }

 private:
  int width_, height_;
  std::vector<std::vector<uint32_t>> pictures_;
  std::vector<uint16_t> delays_;
};

// What a viewer shows over time: the pictures, with a run of identical ones
// taken as one that stays for their delays together.
struct Shown {
  std::vector<uint32_t> picture;
  uint32_t delay = 0;
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> Timeline(TAnimationSource& source) {
  std::vector<Shown> shown;
  std::vector<uint32_t> canvas(static_cast<size_t>(source.Width()) * source.Height());
  for (int i = 0; i < source.Count(); ++i) {
    source.Compose(i, canvas);
    if (!shown.empty() && shown.back().picture == canvas) {
      shown.back().delay += source.Delay(i);
    } else {
      shown.push_back({canvas, source.Delay(i)});
    }
  }
  return shown;
}

// A short account of where two timelines part, for failure messages.
std::string Difference(const std::vector<Shown>& got, const std::vector<Shown>& want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " pictures instead of " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].delay != want[i].delay)
      return "picture " + std::to_string(i) + " stays " + std::to_string(got[i].delay) +
             " instead of " + std::to_string(want[i].delay);
    for (size_t p = 0; p < got[i].picture.size(); ++p)
      if (got[i].picture[p] != want[i].picture[p])
        return "picture " + std::to_string(i) + " pixel " + std::to_string(p) + ": " +
               std::to_string(got[i].picture[p]) + " instead of " +
               std::to_string(want[i].picture[p]);
  }
  return "";
}

// The same through the engine's compositor.
std::vector<Shown> ComposedTimeline(const TGIFImage& document) {
  gif::TGIFCompositor compositor(document);
  std::vector<Shown> shown;
  for (int i = 0; i < gif::TGIFCompositor::ShownFrameCount(document); ++i) {
    compositor.ComposeFrame(i);
    const auto* control = gif::TGIFCompositor::ControlOf(*document.FrameList().FrameAt(i));
    const uint32_t delay = control ? control->Delay() : 0;
    const auto canvas = compositor.Canvas();
    if (!shown.empty() && std::equal(canvas.begin(), canvas.end(), shown.back().picture.begin(),
                                     shown.back().picture.end())) {
      shown.back().delay += delay;
    } else {
      shown.push_back({{canvas.begin(), canvas.end()}, delay});
    }
  }
  return shown;
}

struct Written {
  std::unique_ptr<TGIFImage> document;
  std::vector<Shown> timeline;
};

Written Load(const std::vector<uint8_t>& bytes) {
  Written written{std::make_unique<TGIFImage>(), {}};
  EXPECT_EQ(LoadBytes(*written.document, bytes), "");
  written.timeline = ComposedTimeline(*written.document);
  return written;
}

const frame::TGIFGraphicControlExtension* Control(const frame::TGIFSubImage& frame) {
  for (const auto& extension : frame.ExtensionList())
    if (auto* c = dynamic_cast<const frame::TGIFGraphicControlExtension*>(extension.get()))
      return c;
  return nullptr;
}

struct Case {
  const char* name;
  std::vector<std::vector<uint32_t>> pictures;  // 3 x 2 each
  // Expected frames: left, top, width, height, disposal (0 = no control).
  std::vector<std::array<int, 5>> frames;
};

TEST(AnimationOptimizer, WritesTheSamePicturesInTheFewestPixels) {
  const std::vector<Case> cases = {
      {"identical pictures merge",
       {{R, R, R, G, G, G}, {R, R, R, G, G, G}, {R, R, R, G, G, G}},
       {{0, 0, 3, 2, 1}}},
      {"one changed pixel is a 1 x 1 frame",
       {{R, R, R, G, G, G}, {R, R, R, G, B, G}},
       {{0, 0, 3, 2, 1}, {1, 1, 1, 1, 1}}},
      {"transparent border is cropped",
       {{T, T, T, T, R, T}, {T, T, T, T, R, B}},
       {{1, 1, 1, 1, 1}, {2, 1, 1, 1, 1}}},
      {"a pixel taken back clears the frame before",
       {{R, T, T, T, T, T}, {T, T, T, T, T, G}},
       {{0, 0, 1, 1, 2}, {2, 1, 1, 1, 1}}},
      {"a pixel taken back outside the frame before makes that frame grow over it",
       {{R, T, T, T, T, B}, {R, T, T, T, B, B}, {R, T, T, T, T, T}},
       {{0, 0, 3, 2, 1}, {1, 1, 2, 1, 2}, {0, 0, 1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pictures pictures(3, 2);
    for (const auto& picture : c.pictures) pictures.Add(picture, 5);
    const auto bytes = WriteOptimizedAnimation(pictures, {});
    const Written written = Load(bytes);
    EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
    const auto& list = written.document->FrameList();
    ASSERT_EQ(TDocumentFrames(*written.document).Count(), static_cast<int>(c.frames.size()));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const frame::TGIFSubImage& frame = *list.FrameAt(static_cast<int>(i));
      const auto* control = Control(frame);
      EXPECT_EQ((std::array<int, 5>{frame.Left(), frame.Top(), frame.Width(), frame.Height(),
                                    control ? control->Disposal() : 0}),
                c.frames[i])
          << "frame " << i;
    }
  }
}

TEST(AnimationOptimizer, FramesShareTheGlobalTableWhereTheirColoursFitAndTheLoopIsKept) {
  // Three runs of two pictures, 100 colours a run: 300 colours in all, more
  // than one table holds. Two runs share the global table; the third run's
  // frames carry their own.
  Pictures pictures(10, 10);
  for (int f = 0; f < 6; ++f) {
    std::vector<uint32_t> picture(100);
    for (int p = 0; p < 100; ++p) {
      const int shade = f % 2 == 0 ? p : 99 - p;  // every pixel changes
      picture[p] = OpaquePixel(static_cast<uint8_t>(f / 2), static_cast<uint8_t>(shade), 7);
    }
    pictures.Add(picture, static_cast<uint16_t>(f + 1));
  }
  TAnimationSettings settings;
  settings.loops = 3;
  const auto bytes = WriteOptimizedAnimation(pictures, settings);
  const Written written = Load(bytes);
  EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
  const auto& list = written.document->FrameList();
  ASSERT_EQ(TDocumentFrames(*written.document).Count(), 6);
  std::vector<int> local;
  for (int i = 0; i < 6; ++i) local.push_back(list.FrameAt(i)->LocalColorMap().Count());
  EXPECT_EQ(local, (std::vector<int>{0, 0, 0, 0, 128, 128}));
  // A global table and two local ones instead of six local tables.
  EXPECT_LT(bytes.size(), 6 * 128 * 3 + 6 * 100);
  TDocumentFrames frames(*written.document);
  EXPECT_EQ(frames.Loops(), std::optional<uint16_t>(3));
}

TEST(AnimationOptimizer, AFullGlobalTableGrowsASpareEntryForFramesThatLeavePixelsTransparent) {
  // Four colours fill a 4-entry table; both frames must leave a pixel
  // transparent, so the table takes 8 entries instead of each frame taking
  // a table of its own.
  constexpr uint32_t Y = OpaquePixel(255, 255, 0);
  Pictures pictures(3, 2);
  pictures.Add({R, G, B, Y, T, R}, 5);
  pictures.Add({T, G, B, Y, R, R}, 5);
  const auto bytes = WriteOptimizedAnimation(pictures, {});
  const Written written = Load(bytes);
  EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
  EXPECT_EQ(written.document->GlobalColorMap().Count(), 8);
  const auto& list = written.document->FrameList();
  ASSERT_EQ(TDocumentFrames(*written.document).Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list.FrameAt(i)->LocalColorMap().Count(), 0) << "frame " << i;
    ASSERT_NE(Control(*list.FrameAt(i)), nullptr);
    EXPECT_TRUE(Control(*list.FrameAt(i))->IsTransparentColor());
    EXPECT_EQ(Control(*list.FrameAt(i))->TransparentIndex(), 4);
  }
}

// How many unchanged pixels a frame draws and how many it leaves transparent.
std::pair<int, int> DrawnAndClear(const frame::TGIFSubImage& frame,
                                  const std::vector<uint32_t>& before,
                                  const std::vector<uint32_t>& after, size_t offset) {
  const auto* control = Control(frame);
  if (control == nullptr || !control->IsTransparentColor()) return {-1, -1};
  int drawn = 0, clear = 0;
  for (size_t p = 0; p < static_cast<size_t>(frame.Width()) * frame.Height(); ++p) {
    if (before[offset + p] != after[offset + p]) continue;
    (frame.Pixels()[p] == control->TransparentIndex() ? clear : drawn) += 1;
  }
  return {drawn, clear};
}

TEST(AnimationOptimizer, UnchangedPixelsThatContinueARunMayStayDrawn) {
  // The second picture changes pixels all along its changed rows. Its
  // shortest frame draws the unchanged pixels that continue a run of their
  // colour and leaves the others transparent: neither drawing them all nor
  // leaving them all transparent. Once with the global table, once with a
  // local one (the first picture fills the global table).
  constexpr uint32_t Y = OpaquePixel(255, 255, 0);
  {
    SCOPED_TRACE("global table");
    const std::vector<uint32_t> before = {R, G, R, B, B, R, R, G, G, R, R, R, B, B, G, B};
    const std::vector<uint32_t> after = {Y, G, R, B, B, R, R, G, G, R, B, B, B, B, B, Y};
    Pictures pictures(8, 2);
    pictures.Add(before, 5);
    pictures.Add(after, 5);
    const Written written = Load(WriteOptimizedAnimation(pictures, {}));
    EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
    const frame::TGIFSubImage& frame = *written.document->FrameList().FrameAt(1);
    ASSERT_EQ(frame.Width() * frame.Height(), 16);
    const auto [drawn, clear] = DrawnAndClear(frame, before, after, 0);
    EXPECT_GT(drawn, 0);
    EXPECT_GT(clear, 0);
  }
  {
    SCOPED_TRACE("local table");
    // 16 rows of 256 colours, then a row of three blues that changes.
    std::vector<uint32_t> before(16 * 17);
    for (size_t p = 0; p < 256; ++p)
      before[p] = p < 253 ? OpaquePixel(static_cast<uint8_t>(p), 0, 0)
                          : OpaquePixel(0, 0, static_cast<uint8_t>(p - 252));
    std::vector<uint32_t> after = before;
    const char* rowBefore = "2111121212223222";
    const char* rowAfter = "9131133132233129";  // 9: a new green
    for (size_t x = 0; x < 16; ++x) {
      const auto shade = [](char c) {
        return c == '9' ? OpaquePixel(0, 9, 0) : OpaquePixel(0, 0, static_cast<uint8_t>(c - '0'));
      };
      before[256 + x] = shade(rowBefore[x]);
      after[256 + x] = shade(rowAfter[x]);
    }
    Pictures pictures(16, 17);
    pictures.Add(before, 5);
    pictures.Add(after, 5);
    const Written written = Load(WriteOptimizedAnimation(pictures, {}));
    EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
    const frame::TGIFSubImage& frame = *written.document->FrameList().FrameAt(1);
    ASSERT_EQ((std::array<int, 3>{frame.Top(), frame.Width(), frame.Height()}),
              (std::array<int, 3>{16, 16, 1}));
    EXPECT_GT(frame.LocalColorMap().Count(), 0);
    const auto [drawn, clear] = DrawnAndClear(frame, before, after, 256);
    EXPECT_GT(drawn, 0);
    EXPECT_GT(clear, 0);
  }
}

TEST(AnimationOptimizer, DelaysAddUpWhenFramesMergeButNeverOverflow) {
  Pictures pictures(1, 1);
  for (int i = 0; i < 3; ++i) pictures.Add({R}, 30000);
  const Written written = Load(WriteOptimizedAnimation(pictures, {}));
  EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
  ASSERT_EQ(TDocumentFrames(*written.document).Count(), 2);
  EXPECT_EQ(Control(*written.document->FrameList().FrameAt(0))->Delay(), 60000);
}

TEST(AnimationOptimizer, AFileThatCannotShrinkIsLeftAlone) {
  // One black pixel on a 1 x 1 screen: nothing to take away.
  const auto gif = Join({Header(1, 1, "87a"), OnePixelImage(), Bytes({0x3B})});
  EXPECT_FALSE(OptimizeGIFBytes(gif).has_value());
  // The same with a comment and a second identical frame shrinks to one
  // frame; the comment stays (7 bytes).
  const auto padded = Join({Header(1, 1), Bytes({0x21, 0xFE, 3, 'a', 'b', 'c', 0}), OnePixelImage(),
                            OnePixelImage(), Bytes({0x3B})});
  const auto smaller = OptimizeGIFBytes(padded);
  ASSERT_TRUE(smaller.has_value());
  EXPECT_LE(smaller->size(), gif.size() + 7);
  const Written written = Load(*smaller);
  const auto comments = TDocumentFrames(*written.document).Comments();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].lines, std::vector<std::string>{"abc"});
}

TEST(AnimationOptimizer, CommentsStayBeforeThePicturesTheyPreceded) {
  Pictures pictures(1, 1);
  for (uint32_t color : {R, R, G}) pictures.Add({color}, 5);
  TAnimationSettings settings;
  // Before the first picture, before a picture merged into the one before
  // it, and after the last.
  settings.comments = {{0, {"first"}}, {1, {"merged", "two blocks"}}, {3, {"end"}}};
  const Written written = Load(WriteOptimizedAnimation(pictures, settings));
  EXPECT_EQ(Difference(written.timeline, Timeline(pictures)), "");
  const auto comments = TDocumentFrames(*written.document).Comments();
  ASSERT_EQ(comments.size(), 3u);
  // Frame 0 shows pictures 0 and 1, frame 1 picture 2.
  EXPECT_EQ(comments[0].before, 0);
  EXPECT_EQ(comments[0].lines, std::vector<std::string>{"first"});
  EXPECT_EQ(comments[1].before, 1);
  EXPECT_EQ(comments[1].lines, (std::vector<std::string>{"merged", "two blocks"}));
  EXPECT_EQ(comments[2].before, 2);
  EXPECT_EQ(comments[2].lines, std::vector<std::string>{"end"});
}

// --- Pictures of one palette ----------------------------------------------

// Pictures of indices into a few colours and what the indexed writer makes
// of them.
struct IndexedRun {
  std::vector<uint32_t> colors{R, G, B};
  int width = 3, height = 2;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint16_t> delays;

  // The pictures as a source of colours, for the timeline a viewer sees.
  Pictures AsColors() const {
    Pictures shown(width, height);
    for (size_t i = 0; i < pictures.size(); ++i) {
      std::vector<uint32_t> picture;
      for (uint8_t index : pictures[i]) picture.push_back(colors[index]);
      shown.Add(std::move(picture), delays[i]);
    }
    return shown;
  }
  std::vector<uint8_t> Write() const {
    platform::TMemoryStream stream;
    TAnimationSettings settings;
    settings.loops = 0;
    TIndexedAnimationWriter writer(stream, colors, width, height, settings);
    for (size_t i = 0; i < pictures.size(); ++i) writer.Add(pictures[i], delays[i]);
    const uint64_t written = writer.Finish();
    EXPECT_EQ(written, stream.Bytes().size());
    return stream.Bytes();
  }
};

TEST(IndexedAnimationWriter, FramesAreTheChangedRectanglesAndRepeatsMerge) {
  IndexedRun run;
  run.pictures = {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 2, 1}, {0, 2, 2, 1, 2, 1}};
  run.delays = {5, 5, 7, 9};
  const auto bytes = run.Write();
  const Written written = Load(bytes);
  Pictures colors = run.AsColors();
  EXPECT_EQ(Difference(written.timeline, Timeline(colors)), "");
  // Left, top, width, height, delay: the repeat adds its delay to the first
  // frame; the others cover what changed.
  const std::vector<std::array<int, 5>> frames = {
      {0, 0, 3, 2, 10}, {1, 1, 1, 1, 7}, {1, 0, 2, 1, 9}};
  const auto& list = written.document->FrameList();
  ASSERT_EQ(list.ItemCount(), static_cast<int>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const frame::TGIFSubImage& frame = *list.FrameAt(static_cast<int>(i));
    const auto* control = Control(frame);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Disposal(), 1);
    EXPECT_EQ((std::array<int, 5>{frame.Left(), frame.Top(), frame.Width(), frame.Height(),
                                  control->Delay()}),
              frames[i])
        << "frame " << i;
  }
  // Three colours and the transparent entry after them: a table of 4, and
  // the loop extension.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes[10], 0x80 | (1 << 4) | 1);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin("NETSCAPE2.0"),
                        std::end("NETSCAPE2.0") - 1),
            bytes.end());
}

TEST(IndexedAnimationWriter, UnchangedPixelsGoTransparentOnlyWhereThatShortensTheRows) {
  // 64 x 64 of stripes that change colour every pixel; the second picture
  // changes every other row. With the unchanged rows transparent the
  // changed rectangle reads as long runs of the transparent index; a frame
  // whose pixels all change is drawn whole.
  IndexedRun run;
  run.width = run.height = 64;
  std::vector<uint8_t> first(64 * 64), second, third(64 * 64);
  for (size_t p = 0; p < first.size(); ++p) first[p] = static_cast<uint8_t>(p % 3);
  second = first;
  for (size_t y = 0; y < 64; y += 2)
    for (size_t x = 0; x < 64; ++x) second[y * 64 + x] = static_cast<uint8_t>((x + 1) % 3);
  for (size_t p = 0; p < third.size(); ++p)
    third[p] = static_cast<uint8_t>(second[p] == 2 ? 0 : second[p] + 1);
  run.pictures = {first, second, third};
  run.delays = {1, 1, 1};
  const Written written = Load(run.Write());
  Pictures colors = run.AsColors();
  EXPECT_EQ(Difference(written.timeline, Timeline(colors)), "");
  const auto& list = written.document->FrameList();
  ASSERT_EQ(list.ItemCount(), 3);
  EXPECT_TRUE(Control(*list.FrameAt(1))->IsTransparentColor());
  EXPECT_EQ(Control(*list.FrameAt(1))->TransparentIndex(), 3);
  EXPECT_FALSE(Control(*list.FrameAt(2))->IsTransparentColor());
}

TEST(IndexedAnimationWriter, LossyFramesShowWhatTheWriterReportsAndKeepStillPixels) {
  // 320 x 240 of grain over a few of 200 levels (LZW of code size 8), the
  // right half moving from picture to picture, the left half still; each
  // changed pixel may be written as the next level.
  IndexedRun run;
  run.width = 320;
  run.height = 240;
  run.colors.clear();
  for (int level = 0; level < 200; ++level)
    run.colors.push_back(OpaquePixel(static_cast<uint8_t>(level), 0, 0));
  uint32_t seed = 7;
  auto grain = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(4 + (seed >> 16) % 4 + (seed >> 20) % 4);
  };
  const size_t pixels = 320 * 240;
  std::vector<uint8_t> picture(pixels);
  for (auto& p : picture) p = grain();
  platform::TMemoryStream stream;
  TAnimationSettings settings;
  TIndexedAnimationWriter writer(stream, run.colors, run.width, run.height, settings);
  size_t taken = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      for (size_t y = 0; y < 240; ++y)
        for (size_t x = 160; x < 320; ++x) picture[y * 320 + x] = grain();
    }
    std::vector<uint8_t> alternates(pixels), shown = picture;
    for (size_t p = 0; p < pixels; ++p) alternates[p] = static_cast<uint8_t>(picture[p] + 1);
    const std::vector<uint8_t> before = run.pictures.empty() ? picture : run.pictures.back();
    writer.Add(shown, alternates, 10);
    for (size_t p = 0; p < pixels; ++p) {
      const bool still = i > 0 && picture[p] == before[p];
      ASSERT_TRUE(shown[p] == picture[p] || (!still && shown[p] == alternates[p])) << p;
      taken += shown[p] != picture[p];
    }
    // What is shown is what the next picture is compared with.
    picture = shown;
    run.pictures.push_back(shown);
    run.delays.push_back(10);
  }
  writer.Finish();
  EXPECT_GT(taken, pixels / 20);
  const Written written = Load(stream.Bytes());
  Pictures colors = run.AsColors();
  EXPECT_EQ(Difference(written.timeline, Timeline(colors)), "");
  // The still left half is left out of the later frames.
  EXPECT_EQ(written.document->FrameList().FrameAt(1)->Left(), 160);
}

TEST(AnimationOptimizerCorpus, EveryRewriteShowsTheSamePictures) {
  const auto files = gifconv::testing::CorpusGifs(GIFCONV_CORPUS);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  size_t before = 0, after = 0;
  int rewritten = 0;
  for (const auto& path : files) {
    const auto bytes = platform::ReadWholeFile(path.string());
    TGIFImage input;
    if (!LoadBytes(input, bytes).empty()) continue;
    // Large screens of the fuzz files would take long to compose for nothing.
    if (int64_t{input.ScreenWidth()} * input.ScreenHeight() > 4'000'000) continue;
    std::optional<std::vector<uint8_t>> smaller;
    try {
      smaller = OptimizeGIFBytes(bytes);
    } catch (const platform::Exception&) {
      continue;  // the input's own limits
    }
    before += bytes.size();
    after += smaller ? smaller->size() : bytes.size();
    if (!smaller) continue;
    SCOPED_TRACE(path.string());
    ++rewritten;
    EXPECT_LT(smaller->size(), bytes.size());
    const Written written = Load(*smaller);
    EXPECT_EQ(Difference(written.timeline, ComposedTimeline(input)), "");
    // The comments' text stays (a sub-block that is all zero bytes reads
    // as an empty line, which the engine writes as no sub-block at all).
    const auto commentsBefore = TDocumentFrames(input).Comments();
    const auto commentsAfter = TDocumentFrames(*written.document).Comments();
    ASSERT_EQ(commentsAfter.size(), commentsBefore.size());
    for (size_t c = 0; c < commentsBefore.size(); ++c) {
      auto lines = commentsBefore[c].lines;
      std::erase(lines, std::string());
      EXPECT_EQ(commentsAfter[c].lines, lines) << "comment " << c;
    }
  }
  std::cout << rewritten << " files rewritten, " << before << " -> " << after << " bytes\n";
}

}  // namespace
}  // namespace gifengine::gif
