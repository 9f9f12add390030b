// The public face as a program sees it: only <gifengine/gifengine.h>, with
// the expectations worked out from a small document the engine builds.
#include <gifengine/gifengine.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "gif/gif_fixture.h"
#include "gif/gif_image.h"

namespace gifengine {
namespace {

using frame::TGIFAppExtNSLoop;
using frame::TGIFCommentExtension;
using frame::TGIFGraphicControlExtension;
using frame::TGIFSubImage;
using gif::TGIFImage;

// A 3 x 2 screen with four global colours (red, green, blue, white), then
//   frame 0: the whole screen in index 0, a graphic control (disposal
//            Background, delay 7, transparent index 3), the loop extension
//            (count `loops`, none when negative) and a comment "ab" "cd";
//   frame 1: 2 x 1 at (1, 1), indices 0 1 in its own table (black, white).
std::string SampleGif(int loops = 0) {
  TGIFImage image;
  image.SetScreenWidth(3);
  image.SetScreenHeight(2);
  // Red is the low byte of a TColor, so 0x0000FF is red and 0xFF0000 blue.
  for (picture::TColor c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu})
    image.GlobalColorMap().AppendColor(c);
  auto first = image.NewFrame();
  first->ChangeBounds(0, 0, 3, 2);
  auto control = std::make_unique<TGIFGraphicControlExtension>(first.get());
  control->SetDisposal(2);
  control->SetDelay(7);
  control->SetTransparentColor(true);
  control->SetTransparentIndex(3);
  first->ExtensionList().AppendItem(std::move(control));
  // Zero still writes the extension; only a negative count leaves it out, which lets the tests
  // tell "loops 0" from "no loop extension".
  if (loops >= 0) {
    auto loop = std::make_unique<TGIFAppExtNSLoop>(first.get());
    loop->SetLoops(static_cast<uint16_t>(loops));
    first->ExtensionList().AppendItem(std::move(loop));
  }
  auto comment = std::make_unique<TGIFCommentExtension>(first.get());
  comment->Lines = {"ab", "cd"};
  first->ExtensionList().AppendItem(std::move(comment));
  image.AppendFrame(std::move(first));
  auto second = image.NewFrame();
  second->ChangeBounds(1, 1, 2, 1);
  second->LocalColorMap().AppendColor(0x000000);
  second->LocalColorMap().AppendColor(0xFFFFFF);
  // Only the second pixel is written; the first is expected to be 0 already, which gives the
  // indices 0 1.
  second->Pixels()[1] = 1;
  image.AppendFrame(std::move(second));
  const std::vector<uint8_t> bytes = testing::SaveBytes(image);
  return {bytes.begin(), bytes.end()};
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

Document LoadString(const std::string& bytes, const LoadOptions& options = {}) {
  return Document::LoadMemory(bytes.data(), bytes.size(), options);
}

std::string Saved(const Document& document, Encoder encoder = Encoder::Lzw) {
  std::ostringstream out;
  document.Save(out, encoder);
  return out.str();
}

// The error class and message a call raises, "" when it raises none.
template <class Call>
std::string ErrorOf(Call&& call) {
  // Only Error is caught. An exception of another type escapes and fails the test, so each message
  // compared is known to come from the public error class.
  try {
    call();
  } catch (const Error& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
  return {};
}

TEST(Face, DocumentFramesExtensionsAndLoopCount) {
  const Document document = LoadString(SampleGif());
  EXPECT_EQ(document.ScreenWidth(), 3);
  EXPECT_EQ(document.ScreenHeight(), 2);
  ASSERT_EQ(document.GlobalPalette().size(), 4);
  // Entry 2 was appended as 0xFF0000, so this also checks that the channels are not swapped on the
  // way out.
  EXPECT_EQ(document.GlobalPalette()[2].blue, 255);
  ASSERT_EQ(document.FrameCount(), 2u);

  const Frame first = document.FrameAt(0);
  const auto control = first.GraphicControl();
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->disposal, Disposal::Background);
  EXPECT_EQ(control->delay, 7);
  EXPECT_EQ(control->transparent_index, std::optional<uint8_t>(3));
  EXPECT_FALSE(control->user_input);
  EXPECT_TRUE(first.LocalPalette().empty());
  // Without a table of its own, the frame resolves to the four global colours.
  EXPECT_EQ(first.Colors().size(), 4);

  const Frame second = document.FrameAt(1);
  // A graphic control belongs to the one frame it was added to: the control of frame 0 must not
  // show up on frame 1.
  EXPECT_FALSE(second.GraphicControl().has_value());
  const Rect bounds = second.Bounds();
  EXPECT_EQ((std::vector<int>{bounds.left, bounds.top, bounds.width, bounds.height}),
            (std::vector<int>{1, 1, 2, 1}));
  EXPECT_FALSE(second.Interlaced());
  ASSERT_EQ(second.LocalPalette().size(), 2);
  EXPECT_EQ(second.Colors()[1].red, 255);
  ASSERT_EQ(second.IndexCount(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(second.Indices(), second.Indices() + 2),
            (std::vector<uint8_t>{0, 1}));

  // Three outcomes are kept apart: a count of 0, a count of 5, and no extension at all, which
  // reads as nullopt.
  EXPECT_EQ(document.LoopCount(), std::optional<uint16_t>(0));
  EXPECT_EQ(LoadString(SampleGif(5)).LoopCount(), std::optional<uint16_t>(5));
  EXPECT_EQ(LoadString(SampleGif(-1)).LoopCount(), std::nullopt);

  ASSERT_EQ(document.CommentCount(), 1u);
  // Built from pointer and size, so the check does not depend on a terminating zero. The two lines
  // "ab" and "cd" come back joined.
  EXPECT_EQ(std::string(document.Comment(0).data, document.Comment(0).size), "abcd");
  // Index 2 is the first one past the end of two frames, so an off-by-one in the bounds check
  // would show here.
  EXPECT_EQ(ErrorOf([&] { document.FrameAt(2); }), "EListError: List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([&] { document.Comment(1); }), "EListError: List index out of bounds (1)");
}

TEST(Face, FileStreamAndMemoryLoadTheSameAndSaveRoundTrips) {
  const std::string bytes = SampleGif();
  const std::string path = TempPath("gifengine_face_sample.gif");
  { std::ofstream(path, std::ios::binary) << bytes; }
  std::istringstream in(bytes);
  // The sample was written by the engine itself, so saving it again with the default encoder must
  // give the very same bytes, whichever way it was loaded.
  EXPECT_EQ(Saved(Document::Load(path.c_str())), bytes);
  EXPECT_EQ(Saved(Document::Load(in)), bytes);
  EXPECT_EQ(Saved(LoadString(bytes)), bytes);

  // The run-length encoder writes other bytes for the same indices.
  const Document picture =
      Document::Load(GIFCONV_TEST_DATA "/gif/image-rs_images_gif_anim_interlaced.gif");
  const std::string lzw = Saved(picture), rle = Saved(picture, Encoder::Rle);
  EXPECT_NE(rle, lzw);
  // The encoded bytes differ, so the comparison is made on the decoded indices of the first frame.
  const Document back = LoadString(rle);
  const Frame a = picture.FrameAt(0), b = back.FrameAt(0);
  ASSERT_EQ(a.IndexCount(), b.IndexCount());
  EXPECT_EQ(std::memcmp(a.Indices(), b.Indices(), a.IndexCount()), 0);

  // A save to a file replaces the file only when complete.
  const std::string out = TempPath("gifengine_face_saved.gif");
  LoadString(bytes).Save(out.c_str());
  std::ifstream saved(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), bytes);
  // A document with no content cannot be saved; the check after it makes sure the failed save
  // leaves no file behind.
  EXPECT_EQ(ErrorOf([] { Document().Save(TempPath("gifengine_face_empty.gif").c_str()); }),
            "GIFException: Unsupported GIF version");
  EXPECT_FALSE(std::filesystem::exists(TempPath("gifengine_face_empty.gif")));
  std::filesystem::remove(path);
  std::filesystem::remove(out);
}

TEST(Face, ErrorsCarryTheEnginesClassAndMessage) {
  // Only the class prefix is compared, since the rest of the message is not fixed by this test.
  EXPECT_EQ(ErrorOf([] { Document::Load("/nonexistent/x.gif"); }).substr(0, 12), "EFOpenError:");
  // Seven bytes: the six of the signature and a single one of the screen descriptor, so the data
  // ends inside the header.
  EXPECT_EQ(ErrorOf([] { LoadString("GIF89a\x01"); }), "GIFException: Premature end of data");
  EXPECT_EQ(ErrorOf([] { LoadString("not a picture at all"); }).substr(0, 13), "GIFException:");
  EXPECT_EQ(ErrorOf([] { Document::ImportMemory("????", 4); }),
            "EInvalidGraphic: Unknown picture format");
  Document moved = LoadString(SampleGif());
  Document taker = std::move(moved);
  EXPECT_EQ(taker.FrameCount(), 2u);
  // Using a moved-from document is a defined error here, so the call must raise it and not crash.
  EXPECT_EQ(ErrorOf([&] { moved.FrameCount(); }),
            "EInvalidGraphicOperation: Document was moved from");
}

TEST(Face, LoadOptionsLimitOneDocumentAndLeaveTheProcessDefaults) {
  const std::string bytes = SampleGif();  // frames of 6 and 2 pixels
  // Kept so that the process-wide values can be put back below; other tests in this program load
  // with them.
  const LoadOptions defaults = DefaultLoadOptions();
  struct Case {
    LoadOptions options;
    std::string error;
  };
  // Each pair sits on both sides of one limit. The first fails at 5 and passes at 6, the pixels of
  // the larger frame; the second fails at 7 and passes at 8, both frames together (6 + 2); the
  // third fails at 1 frame and passes at 2.
  const Case cases[] = {
      {{5, {}, {}}, "GIFException: Image exceeds maximum size"}, {{6, {}, {}}, ""},
      {{{}, 7, {}}, "GIFException: Image exceeds maximum size"}, {{{}, 8, {}}, ""},
      {{{}, {}, 1}, "GIFException: Image has too many frames"},  {{{}, {}, 2}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { LoadString(bytes, c.options); }), c.error);
  }
  // The options passed with single documents above must not have leaked into the process-wide
  // ones.
  EXPECT_EQ(DefaultLoadOptions().max_picture_pixels, defaults.max_picture_pixels);
  EXPECT_EQ(DefaultLoadOptions().max_frames, defaults.max_frames);

  // The process-wide values are the defaults of every document without its own.
  LoadOptions lowered;
  lowered.max_frames = 1;
  SetDefaultLoadOptions(lowered);
  EXPECT_EQ(ErrorOf([&] { LoadString(bytes); }), "GIFException: Image has too many frames");
  LoadOptions own;
  // The process still allows one frame, so this load succeeds only if the document's own limit
  // wins.
  own.max_frames = 2;
  EXPECT_EQ(ErrorOf([&] { LoadString(bytes, own); }), "");
  SetDefaultLoadOptions(defaults);
  EXPECT_EQ(ErrorOf([&] { LoadString(bytes); }), "");

  // An import's picture is held to its limits too.
  ImportOptions small;
  // The picture is 127 pixels wide, so a single row already exceeds 100.
  small.limits.max_picture_pixels = 100;
  EXPECT_NE(ErrorOf([&] { Document::Import(GIFCONV_TEST_DATA "/bmp/pal4.bmp", small); }), "");
}

TEST(Face, CompositorRendersFramesAsAViewerShowsThem) {
  const Document document = LoadString(SampleGif());
  Compositor compositor(document);
  ASSERT_EQ(compositor.Width(), 3);
  ASSERT_EQ(compositor.Height(), 2);
  // Each row has 12 bytes of pixels and 4 of padding. The buffer starts out as 0x55 so that a
  // write into the padding can be seen.
  const size_t stride = 3 * 4 + 4;  // rows with padding
  std::vector<uint8_t> out(stride * 2, 0x55);
  compositor.Render(0, out.data(), stride);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  // Frame 0 is cleared to transparent, frame 1 lays black and white on row 1.
  compositor.Render(1, out.data(), stride, PixelFormat::Bgra);
  const std::vector<uint8_t> row0(out.begin(), out.begin() + 12);
  const std::vector<uint8_t> row1(out.begin() + stride, out.begin() + stride + 12);
  EXPECT_EQ(row0, std::vector<uint8_t>(12, 0));
  // Pixel 0 lies left of frame 1 and stays transparent (0 0 0 0); pixel 1 is opaque black, told
  // apart from it by alpha 255 alone; pixel 2 is opaque white.
  EXPECT_EQ(row1, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255}));
  EXPECT_EQ(out[12], 0x55);  // the padding is the caller's
  EXPECT_EQ(ErrorOf([&] { compositor.Render(2, out.data(), stride); }),
            "EListError: List index out of bounds (2)");
  // Three pixels need 12 bytes a row, so a stride of 8 is refused.
  EXPECT_EQ(ErrorOf([&] { compositor.Render(0, out.data(), 8); }).substr(0, 14), "EConvertError:");
}

TEST(Face, FirstFrameAsTheConverterWritesIt) {
  // The first frame covers the screen: its colours, opaque (the transparent
  // index keeps its colour here, as in the converter's BMP).
  const Document document = LoadString(SampleGif());
  std::vector<uint8_t> out(3 * 2 * 4);
  // The stride of 12 leaves no padding: two rows fill the 24 bytes exactly.
  document.RenderFirstFrame(out.data(), 12);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  const std::string bmp = TempPath("gifengine_face_first.bmp");
  document.SaveFirstFrameBmp(bmp.c_str());
  // The BMP is checked by reading it back through the import path; only its width is compared.
  EXPECT_EQ(Document::Import(bmp.c_str()).ScreenWidth(), 3);
  std::filesystem::remove(bmp);
}

TEST(Face, ImportsEachKindOfPictureWithItsPaletteAndDither) {
  struct Case {
    const char* file;
    int width;
  };
  for (const Case& c :
       {Case{GIFCONV_TEST_DATA "/bmp/pal4.bmp", 127},
        Case{GIFCONV_TEST_DATA "/jpeg/pjw-thumbnail.jpeg", 32},
        Case{GIFCONV_TEST_DATA "/ico/smile.ico", 32},
        Case{GIFCONV_TEST_DATA "/gif/image-rs_images_gif_anim_interlaced.gif", 32}}) {
    // Names the picture in a failure message, as the loop runs the same checks on every file.
    SCOPED_TRACE(c.file);
    const Document document = Document::Import(c.file);
    EXPECT_EQ(document.ScreenWidth(), c.width);
    EXPECT_EQ(document.FrameCount(), 1u);
  }
  // The interlaced flag of the source GIF survives the import.
  EXPECT_TRUE(Document::Import(GIFCONV_TEST_DATA "/gif/image-rs_images_gif_anim_interlaced.gif")
                  .FrameAt(0)
                  .Interlaced());

  ImportOptions options;
  options.palette = PaletteMethod::Optimized;
  options.colors = 13;  // rounded up to 16
  options.dither = Dither::FloydSteinberg;
  std::ifstream photo(GIFCONV_TEST_DATA "/jpeg/pjw-thumbnail.jpeg", std::ios::binary);
  const Document reduced = Document::Import(photo, options);
  const Frame frame = reduced.FrameAt(0);
  // Sixteen colours allow indices 0 to 15, so the largest index used must stay below 16.
  EXPECT_LT(*std::max_element(frame.Indices(), frame.Indices() + frame.IndexCount()), 16);
  // One below the smallest count allowed. The error must come from the options, as the same
  // picture was imported without one just above.
  options.colors = 1;
  EXPECT_EQ(
      ErrorOf([&] { Document::Import(GIFCONV_TEST_DATA "/jpeg/pjw-thumbnail.jpeg", options); }),
      "EConvertError: Colors must be 2 to 256");
}

TEST(Face, VersionMacrosMatchTheLibrary) {
  const Version version = RuntimeVersion();
  // The macros are fixed when this test is compiled, while the functions answer from the library
  // it is linked with; a mismatch means that header and library come from different builds.
  EXPECT_EQ(version.major_version, GIFENGINE_VERSION_MAJOR);
  EXPECT_EQ(version.minor_version, GIFENGINE_VERSION_MINOR);
  EXPECT_EQ(version.patch_version, GIFENGINE_VERSION_PATCH);
  EXPECT_STREQ(RuntimeVersionString(), GIFENGINE_VERSION_STRING);
}

}  // namespace
}  // namespace gifengine
