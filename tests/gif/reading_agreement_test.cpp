// Blocks that run on past what this engine reads of them: each case is a
// file of a few bytes, what it loads as, and giflib reading the same frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "giflib_oracle.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;

// A 1 x 1 frame of index 1 at minimum code size 2: clear (4), 1, end (5).
std::vector<uint8_t> WhitePixelImage() {
  return Bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
}

const std::vector<uint8_t> kControl = Bytes({0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00});

TEST(ReadingAgreement, RunOnBlocksAreSteppedOverAsGiflibDoes) {
  const struct {
    const char* name;
    std::vector<uint8_t> gif;
    std::vector<std::vector<uint8_t>> frames;  // the indices of each frame
  } cases[] = {
      // The sub-block after the control block's four bytes was read as the
      // image descriptor: a wrong frame where the file has a white pixel.
      {"control block with one more sub-block",
       Join({Header(1, 1), kControl, Bytes({0x03, 'a', 'b', 'c', 0x00}), WhitePixelImage(),
             Bytes({';'})}),
       {{1}}},
      {"control block with sub-blocks that look like blocks",
       Join({Header(1, 1), kControl, Bytes({0x02, 0x2C, 0x3B, 0x01, 0x21, 0x00}), WhitePixelImage(),
             OnePixelImage(), Bytes({';'})}),
       {{1}, {0}}},
      // Codes 4, 1, 1, 5 in one-byte sub-blocks and one sub-block more: the
      // one pixel is decoded and one code after it; the rest used to stay in
      // the stream, where its first byte ended the file as an unknown block.
      {"image data past the last pixel",
       Join({Header(1, 1), Bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}),
             Bytes({0x02, 0x01, 0x4C, 0x01, 0x0A, 0x01, 0x00, 0x00}), OnePixelImage(),
             Bytes({';'})}),
       {{1}, {0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage document;
    WarningLog warnings(document);
    ASSERT_EQ(LoadBytes(document, c.gif), "");
    EXPECT_TRUE(warnings.messages.empty());
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& frame : document.FrameList())
      frames.emplace_back(frame->Pixels(), frame->Pixels() + frame->PixelBytes());
    EXPECT_EQ(frames, c.frames);

    auto oracle = DecodeWithGiflib(c.gif);
    ASSERT_TRUE(oracle.has_value());
    std::vector<std::vector<uint8_t>> theirs;
    for (const OracleFrame& frame : oracle->frames) theirs.push_back(frame.pixels);
    EXPECT_EQ(theirs, c.frames);

    // What was stepped over is not written back, and the rest reads back.
    TGIFImage again;
    ASSERT_EQ(LoadBytes(again, SaveBytes(document)), "");
    EXPECT_EQ(again.FrameList().ItemCount(), static_cast<int>(c.frames.size()));
    EXPECT_EQ(SaveBytes(again), SaveBytes(document));
  }
}

}  // namespace
}  // namespace gifengine::gif
