// The whole engine against the third-party GIF corpus: every file loads
// without crashing; where giflib decodes a file cleanly our frames match its
// frames; and what we write reads back the same, in our engine and in
// giflib, with both encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "fuzz/giflib_comparison.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "giflib_oracle.h"
#include "support/corpus_files.h"

namespace gifengine::gif {
namespace {

using namespace gifengine::testing;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  return gifengine::platform::ReadWholeFile(path.string());
}

std::vector<uint8_t> Triplets(const frame::TGIFColorMap& map) {
  std::vector<uint8_t> out;
  for (const frame::TGIFColor& c : map.Colors()) {
    out.push_back(c.Red);
    out.push_back(c.Green);
    out.push_back(c.Blue);
  }
  return out;
}

// Frames that came from an image descriptor (not a trailing run of
// extensions).
std::vector<frame::TGIFSubImage*> ImageFrames(const TGIFImage& document) {
  std::vector<frame::TGIFSubImage*> frames;
  for (const auto& frame : document.FrameList()) {
    if (!(frame->Width() == 0 && frame->Height() == 0 && frame->Pixels() == nullptr))
      frames.push_back(frame.get());
  }
  return frames;
}

std::vector<uint8_t> PixelsOf(const frame::TGIFSubImage& frame) {
  if (frame.Pixels() == nullptr) return {};
  return {frame.Pixels(), frame.Pixels() + frame.PixelBytes()};
}

// Compares our frames with giflib's; returns a description of the first
// difference.
std::string CompareWithOracle(const TGIFImage& document, const OracleGif& oracle) {
  auto frames = ImageFrames(document);
  if (frames.size() != oracle.frames.size())
    return "frame count " + std::to_string(frames.size()) + " vs " +
           std::to_string(oracle.frames.size());
  if (Triplets(document.GlobalColorMap()) != oracle.globalColors) return "global colours";
  for (size_t i = 0; i < frames.size(); ++i) {
    const frame::TGIFSubImage& ours = *frames[i];
    const OracleFrame& theirs = oracle.frames[i];
    std::string at = " of frame " + std::to_string(i);
    if (ours.Left() != theirs.left || ours.Top() != theirs.top) return "position" + at;
    if (ours.Width() != theirs.width || ours.Height() != theirs.height) return "size" + at;
    if (ours.IsInterlaced() != theirs.interlaced) return "interlace" + at;
    if (Triplets(ours.LocalColorMap()) != theirs.localColors) return "local colours" + at;
    if (PixelsOf(ours) != theirs.pixels) return "pixels" + at;
  }
  return {};
}

bool HasZeroSizedImage(const OracleGif& oracle) {
  return std::any_of(oracle.frames.begin(), oracle.frames.end(),
                     [](const OracleFrame& f) { return f.width == 0 || f.height == 0; });
}

bool HasEmptyTextExtension(const TGIFImage& document) {
  for (const auto& frame : document.FrameList()) {
    for (const auto& extension : frame->ExtensionList()) {
      const auto* comment = dynamic_cast<const frame::TGIFCommentExtension*>(extension.get());
      const auto* text = dynamic_cast<const frame::TGIFTextExtension*>(extension.get());
      const std::vector<std::string>* lines = comment ? &comment->Lines
                                              : text  ? &text->Lines
                                                      : nullptr;
      if (lines &&
          std::all_of(lines->begin(), lines->end(), [](const std::string& l) { return l.empty(); }))
        return true;
    }
  }
  return false;
}

// Block size and terminator bytes are written back as read; giflib trusts
// them.
bool HasOddBlockSize(const TGIFImage& document) {
  for (const auto& frame : document.FrameList()) {
    for (const auto& extension : frame->ExtensionList()) {
      const auto* control =
          dynamic_cast<const frame::TGIFGraphicControlExtension*>(extension.get());
      const auto* text = dynamic_cast<const frame::TGIFTextExtension*>(extension.get());
      if ((control &&
           (control->ControlBlock.BlockSize != 4 || control->ControlBlock.Terminator != 0)) ||
          (text && text->TextBlock.BlockSize != 12))
        return true;
    }
  }
  return false;
}

TEST(Corpus, EveryFileLoadsAndMatchesGiflibWhereItDecodesCleanly) {
  auto files = gifconv::testing::CorpusGifs(GIFCONV_CORPUS);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  int compared = 0;
  for (const auto& path : files) {
    auto bytes = ReadFile(path);
    TGIFImage document;
    std::string error = LoadBytes(document, bytes);
    auto oracle = DecodeWithGiflib(bytes);
    if (!oracle || HasZeroSizedImage(*oracle)) continue;
    // giflib skips extension labels it does not know; this engine refuses
    // them, as its readers of older files always have.
    if (error == "Unknown extension type") continue;
    EXPECT_EQ(error, "") << path;
    if (!error.empty()) continue;
    EXPECT_EQ(CompareWithOracle(document, *oracle), "") << path;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

// The fuzz target's comparison with giflib over the corpus (the table is
// tests/tools/giflib_table): where giflib reads a file cleanly, the images
// and the first one's indices agree, or differ for a documented reason.
TEST(Corpus, FirstImagesAgreeWithGiflibOrDifferForADocumentedReason) {
  auto files = gifconv::testing::CorpusGifs(GIFCONV_CORPUS);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  int agree = 0;
  for (const auto& path : files) {
    auto bytes = ReadFile(path);
    const fuzz::Comparison result = fuzz::CompareWithGiflib(bytes.data(), bytes.size());
    EXPECT_NE(result.verdict, fuzz::Verdict::Differs) << path << ": " << result.detail;
    if (result.verdict == fuzz::Verdict::Agree) ++agree;
  }
  EXPECT_GT(agree, 150);
}

TEST(Corpus, SavedDocumentsReadBackTheSameInBothEnginesWithBothEncoders) {
  auto files = gifconv::testing::CorpusGifs(GIFCONV_CORPUS);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << GIFCONV_CORPUS;
  int roundTrips = 0;
  for (const auto& path : files) {
    TGIFImage document;
    if (!LoadBytes(document, ReadFile(path)).empty() || document.IsEmpty()) continue;
    for (const lzw::TEncoderChoice encoder : {lzw::ecLZW, lzw::ecRunLength}) {
      SCOPED_TRACE(path.string() + (encoder ? " (run-length)" : " (LZW)"));
      document.EncoderChoice = encoder;
      std::vector<uint8_t> first;
      try {
        first = SaveBytes(document);
      } catch (const gifengine::platform::Exception& e) {
        // Pixels past the colour table load but cannot be written.
        EXPECT_STREQ(e.what(), "Color not in color table");
        continue;
      }
      TGIFImage back;
      back.EncoderChoice = encoder;
      ASSERT_EQ(LoadBytes(back, first), "");
      // A frame without pixels and without extensions writes no bytes.
      std::vector<frame::TGIFSubImage*> written;
      for (const auto& frame : document.FrameList()) {
        if (!frame->IsEmpty() || frame->ExtensionList().ItemCount() > 0)
          written.push_back(frame.get());
      }
      ASSERT_EQ(static_cast<size_t>(back.FrameList().ItemCount()), written.size());
      EXPECT_EQ(Triplets(back.GlobalColorMap()), Triplets(document.GlobalColorMap()));
      for (int i = 0; i < back.FrameList().ItemCount(); ++i) {
        frame::TGIFSubImage* a = written[static_cast<size_t>(i)];
        frame::TGIFSubImage* b = back.FrameList().FrameAt(i);

        EXPECT_EQ(Triplets(a->LocalColorMap()), Triplets(b->LocalColorMap())) << "frame " << i;
        EXPECT_EQ(a->ExtensionList().ItemCount(), b->ExtensionList().ItemCount()) << "frame " << i;
        if (!a->IsEmpty()) {
          EXPECT_EQ(a->FrameRect(), b->FrameRect()) << "frame " << i;
          EXPECT_EQ(PixelsOf(*a), PixelsOf(*b)) << "frame " << i;
        }
      }
      if (back.IsEmpty()) continue;  // nothing of it was written
      EXPECT_EQ(SaveBytes(back), first) << "saving twice differs";

      // giflib cannot read an extension without sub-blocks, which is what a
      // comment made only of NUL text becomes.
      if (HasEmptyTextExtension(document) || HasOddBlockSize(document)) continue;
      if (ImageFrames(back).empty()) continue;  // giflib refuses files without images
      auto oracle = DecodeWithGiflib(first);
      ASSERT_TRUE(oracle.has_value()) << "giflib refuses what we wrote";
      if (!HasZeroSizedImage(*oracle)) {
        EXPECT_EQ(CompareWithOracle(back, *oracle), "");
      }
    }
    ++roundTrips;
  }
  EXPECT_GT(roundTrips, 100);
}

}  // namespace
}  // namespace gifengine::gif
