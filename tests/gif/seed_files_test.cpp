// What each of the small third-party GIFs in tests/data/gif loads as: the
// screen, the number of frames (a run of extensions after the last image is
// one more frame), the warnings in order, or the error. Where giflib decodes
// a file cleanly, its screen and image count agree; Pillow agrees on the
// same files. The files giflib refuses are the damaged ones, and the
// leniency rules of gif/README.md decide what they give here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "giflib_oracle.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;
namespace fs = std::filesystem;

const fs::path kSeeds = fs::path(GIFCONV_TEST_DATA) / "gif";

std::vector<uint8_t> Seed(const std::string& name) {
  return gifengine::platform::ReadWholeFile((kSeeds / name).string());
}

constexpr const char* kPremature = "Premature end of data";
constexpr const char* kOutsideScreen = "Image exceeds Logical Screen size";
constexpr const char* kUnderrun = "Decoder bit buffer under-run";
constexpr const char* kUnknownBlock = "Unknown GIF block type";
constexpr const char* kBadTrailer = "Invalid Image trailer";

struct SeedCase {
  const char* file;
  int width, height;  // the logical screen
  int frames;
  const char* error;  // "" when the load goes through
  std::vector<std::string> warnings;
};

const std::vector<SeedCase>& SeedCases() {
  static const std::vector<SeedCase> cases = {
      {"image-gif_tests_crashtest_issue-117-out-of-range.gif",
       3,
       23850,
       0,
       "Circular decoder table entry",
       {}},
      {"image-gif_tests_crashtest_issue-96-small-codesize-2.gif",
       11390,
       12595,
       1,
       "",
       {kPremature}},
      {"image-gif_tests_crashtest_issue-96-small-codesize.gif",
       185,
       0,
       1,
       "",
       {kOutsideScreen, kUnderrun}},
      {"image-gif_tests_regression_issue-208-block-type-beta.gif", 8, 8, 1, "", {}},
      {"image-gif_tests_regression_issue-208-block-type.gif", 8, 8, 1, "", {}},
      {"image-gif_tests_regression_issue-209-extension-block-type.gif",
       1,
       1,
       0,
       "Unknown extension type",
       {}},
      {"image-gif_tests_samples_2x2.gif", 2, 2, 1, "", {}},
      {"image-gif_tests_samples_alpha_gif_a.gif", 256, 256, 1, "", {}},
      {"image-gif_tests_samples_anim-gr.gif", 100, 50, 2, "", {}},
      {"image-gif_tests_samples_beacon.gif", 6, 6, 2, "", {}},
      {"image-gif_tests_samples_beacon_icc.gif", 6, 6, 2, "", {}},
      {"image-gif_tests_samples_beacon_xmp.gif", 6, 6, 2, "", {}},
      {"image-gif_tests_samples_sample_1.gif", 10, 10, 1, "", {}},
      {"image-gif_tests_samples_set_hsts.gif", 1, 1, 1, "", {}},
      {"image-gif_tests_stall_issue-101-infinite-empty-loop.gif",
       6727,
       65351,
       0,
       "Image exceeds maximum size",
       {kOutsideScreen}},
      {"image-rs_images_gif_anim_any-disposal.gif", 32, 32, 5, "", {}},
      {"image-rs_images_gif_anim_border_touching_layers.gif", 100, 100, 2, "", {}},
      {"image-rs_images_gif_anim_interlaced.gif", 32, 32, 1, "", {}},
      {"image-rs_images_gif_anim_issue_1455_undersized.gif", 100, 100, 2, "", {}},
      {"image-rs_images_gif_anim_large-gif-anim-combine.gif", 1000, 1000, 2, "", {}},
      {"image-rs_images_gif_anim_large-gif-anim-full-frame-replace.gif", 1000, 1000, 2, "", {}},
      {"image-rs_images_gif_anim_mixed-disposal.gif", 32, 32, 5, "", {}},
      {"image-rs_images_gif_anim_oob.gif", 32, 32, 1, "", {}},
      {"image-rs_images_gif_simple_alpha_gif_a.gif", 256, 256, 1, "", {}},
      {"image-rs_images_gif_simple_issue_1455_oversized.gif", 10, 10, 1, "", {}},
      {"image-rs_images_gif_simple_sample_1.gif", 10, 10, 1, "", {}},
      {"image-rs_regression_gif_zero-loop-count.gif", 70, 70, 0, "", {kUnknownBlock, kBadTrailer}},
      {"pillow_different_transparency.gif", 100, 100, 2, "", {}},
      {"pillow_dispose_none.gif", 100, 100, 5, "", {}},
      {"pillow_dispose_prev_first_frame.gif", 100, 50, 2, "", {}},
      {"pillow_duplicate_frame.gif", 10, 10, 3, "", {}},
      {"pillow_duplicate_number_of_loops.gif", 1, 1, 2, "", {}},
      {"pillow_multiple_comments.gif", 100, 100, 6, "", {}},
      {"pillow_no_palette_after_rgb.gif", 1, 1, 3, "", {}},
      {"pillow_no_palette_with_background.gif", 1, 1, 2, "", {}},
      {"pillow_no_palette_with_transparency.gif", 2, 2, 2, "", {}},
      {"pillow_second_frame_comment.gif", 1, 1, 3, "", {}},
      {"pillow_star.gif", 159, 159, 4, "", {}},
      {"wuffs_animated-red-blue.gif", 64, 48, 4, "", {}},
      {"wuffs_artificial-gif_background-color.gif", 4, 1, 2, "", {}},
      {"wuffs_artificial-gif_empty-palette.gif", 1, 1, 2, "", {}},
      {"wuffs_artificial-gif_frame-out-of-bounds.gif", 2, 2, 4, "", {}},
      {"wuffs_artificial-gif_metadata-empty.gif", 2, 2, 1, "", {}},
      {"wuffs_artificial-gif_metadata-full.gif", 2, 2, 1, "", {}},
      {"wuffs_artificial-gif_multiple-graphic-controls.gif", 1, 1, 1, "", {}},
      {"wuffs_artificial-gif_multiple-loop-counts.gif", 2, 2, 5, "", {}},
      {"wuffs_artificial-gif_no-frames.gif", 1, 1, 0, "", {}},
      {"wuffs_artificial-gif_pixel-data-none.gif", 2, 2, 1, "", {}},
      {"wuffs_artificial-gif_pixel-data-not-enough.gif", 2, 2, 1, "", {}},
      {"wuffs_artificial-gif_pixel-data-too-much-bad-lzw.gif", 2, 2, 1, "", {}},
      {"wuffs_artificial-gif_pixel-data-too-much-good-lzw.gif", 2, 2, 1, "", {}},
      {"wuffs_artificial-gif_small-frame-interlaced.gif", 5, 5, 1, "", {}},
      {"wuffs_artificial-gif_transparent-index.gif", 4, 2, 2, "", {}},
      {"wuffs_artificial-gif_zero-width-frame.gif", 2, 2, 1, "", {kOutsideScreen}},
      {"wuffs_hippopotamus.interlaced.gif", 36, 28, 1, "", {}},
      {"wuffs_hippopotamus.interlaced.truncated.gif", 36, 28, 1, "", {kPremature}},
      {"wuffs_hippopotamus.masked-with-muybridge.gif", 36, 28, 1, "", {}},
      {"wuffs_hippopotamus.regular.gif", 36, 28, 1, "", {}},
      {"wuffs_muybridge.gif", 30, 20, 15, "", {}},
      {"wuffs_pjw-thumbnail.gif", 32, 32, 1, "", {}},
  };
  return cases;
}

TEST(SeedFiles, EachLoadsAsStated) {
  size_t onDisk = 0;
  for (const auto& entry : fs::directory_iterator(kSeeds))
    onDisk += entry.path().extension() == ".gif" ? 1 : 0;
  EXPECT_EQ(SeedCases().size(), onDisk) << "a seed without a row, or a row without its file";
  for (const SeedCase& c : SeedCases()) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Seed(c.file);
    TGIFImage document;
    WarningLog log(document);
    EXPECT_EQ(LoadBytes(document, bytes), c.error);
    EXPECT_EQ(document.ScreenWidth(), c.width);
    EXPECT_EQ(document.ScreenHeight(), c.height);
    EXPECT_EQ(document.FrameList().ItemCount(), c.frames);
    EXPECT_EQ(log.messages, c.warnings);

    // The independent decoder, where it takes the file.
    const auto oracle = DecodeWithGiflib(bytes);
    if (!oracle) continue;
    EXPECT_EQ(oracle->width, c.width);
    EXPECT_EQ(oracle->height, c.height);
    int images = 0;
    for (const auto& frame : document.FrameList()) images += frame->Pixels() != nullptr ? 1 : 0;
    // The one file giflib takes and this engine refuses has an extension
    // label that is not registered, which this engine does not skip.
    if (std::string(c.error) != "Unknown extension type") {
      EXPECT_EQ(static_cast<size_t>(images), oracle->frames.size());
    }
  }
}

// Frames larger than the screen or outside it are read as they stand: not
// clipped, and the screen does not grow.
TEST(SeedFiles, FramesOutsideTheScreenAreReadAsTheyStand) {
  struct Rect {
    int left, top, width, height;
    bool operator==(const Rect&) const = default;
  };
  const std::pair<const char*, std::vector<Rect>> cases[] = {
      {"wuffs_artificial-gif_frame-out-of-bounds.gif",
       {{1, 0, 3, 1}, {0, 1, 2, 2}, {0, 4, 1, 1}, {2, 0, 4, 3}}},
      {"image-rs_images_gif_anim_oob.gif", {{24, 24, 16, 16}}},
      {"image-rs_images_gif_simple_issue_1455_oversized.gif", {{0, 0, 16, 16}}},
  };
  for (const auto& [file, rects] : cases) {
    SCOPED_TRACE(file);
    TGIFImage document;
    ASSERT_EQ(LoadBytes(document, Seed(file)), "");
    std::vector<Rect> loaded;
    for (const auto& frame : document.FrameList()) {
      loaded.push_back({frame->Left(), frame->Top(), frame->Width(), frame->Height()});
      ASSERT_NE(frame->Pixels(), nullptr);
      EXPECT_EQ(frame->PixelBytes(), static_cast<size_t>(frame->Width() * frame->Height()));
    }
    EXPECT_EQ(loaded, rects);
    // The same file read by giflib gives the same pixels (frame by frame).
    const auto oracle = DecodeWithGiflib(Seed(file));
    ASSERT_TRUE(oracle.has_value());
    ASSERT_EQ(oracle->frames.size(), loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
      const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(static_cast<int>(i));
      EXPECT_EQ(std::vector<uint8_t>(frame.Pixels(), frame.Pixels() + frame.PixelBytes()),
                oracle->frames[i].pixels)
          << "frame " << i;
    }
  }
}

// Pixels past the colour table (or with no table at all) load as they are.
// Saving checks a frame's pixels against its own table, or, for a frame
// without one, against 2^(the document's bits per pixel): the widest table
// of the document.
TEST(SeedFiles, PixelsPastTheTableLoadAsTheyAre) {
  struct Case {
    const char* file;
    int frame;
    size_t colours;  // the table the frame uses: local, else global
    uint8_t pixel;   // its first pixel, which lies past that table
    bool saves;
  };
  const Case cases[] = {
      // An empty code stream: its first code, the end code (5), is a pixel.
      {"wuffs_artificial-gif_pixel-data-none.gif", 0, 4, 5, false},
      // The second frame has no local table and the file no global one; the
      // first frame's local table of 4 sets the document's 2 bits.
      {"wuffs_artificial-gif_empty-palette.gif", 1, 0, 0, true},
      {"pillow_no_palette_after_rgb.gif", 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TGIFImage document;
    ASSERT_EQ(LoadBytes(document, Seed(c.file)), "");
    const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(c.frame);
    const size_t colours = frame.LocalColorMap().Colors().empty()
                               ? document.GlobalColorMap().Colors().size()
                               : frame.LocalColorMap().Colors().size();
    EXPECT_EQ(colours, c.colours);
    ASSERT_NE(frame.Pixels(), nullptr);
    EXPECT_EQ(frame.Pixels()[0], c.pixel);
    std::vector<uint8_t> saved;
    try {
      saved = SaveBytes(document);
    } catch (const gifengine::platform::Exception& e) {
      EXPECT_FALSE(c.saves);
      EXPECT_STREQ(e.what(), "Color not in color table");
      continue;
    }
    ASSERT_TRUE(c.saves);
    TGIFImage back;
    ASSERT_EQ(LoadBytes(back, saved), "");
    EXPECT_EQ(back.FrameList().FrameAt(c.frame)->Pixels()[0], c.pixel);
  }
}

}  // namespace
}  // namespace gifengine::gif
