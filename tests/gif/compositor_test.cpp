// The compositor against hand-worked scenes (each disposal method,
// transparency, frames reaching past the screen, stepping back) and against
// ImageMagick's -coalesce on every animated GIF of the corpus.
#include "gif/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "platform/stream.h"
#include "support/corpus_files.h"

namespace gifengine::gif {
namespace {

using frame::TGIFGraphicControlExtension;
using frame::TGIFSubImage;

constexpr picture::TColor kRed = 0x0000FF;
constexpr picture::TColor kGreen = 0x00FF00;
constexpr picture::TColor kBlue = 0xFF0000;

// RGBA words as the compositor stores them.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const uint8_t bytes[4] = {r, g, b, a};
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}
const uint32_t kClear = 0;
const uint32_t R = Rgba(255, 0, 0, 255);
const uint32_t G = Rgba(0, 255, 0, 255);
const uint32_t B = Rgba(0, 0, 255, 255);
const uint32_t K = Rgba(0, 0, 0, 255);

// A 4 x 2 screen with the global colours red, green, blue.
struct Animation {
  Animation() {
    document.SetScreenWidth(4);
    document.SetScreenHeight(2);
    for (picture::TColor c : {kRed, kGreen, kBlue}) document.GlobalColorMap().AppendColor(c);
  }
  // A frame filled with one index; disposal < 0: no graphic control.
  TGIFSubImage& Add(int left, int top, int width, int height, uint8_t index, int disposal = -1,
                    int transparent = -1) {
    auto frame = document.NewFrame();
    // Set as a file would (ChangeBounds would grow the screen to hold it).
    frame->Descriptor.Left = static_cast<uint16_t>(left);
    frame->Descriptor.Top = static_cast<uint16_t>(top);
    frame->Descriptor.Width = static_cast<uint16_t>(width);
    frame->Descriptor.Height = static_cast<uint16_t>(height);
    frame->AllocatePixels();
    std::memset(frame->Pixels(), index, static_cast<size_t>(frame->PixelBytes()));
    if (disposal >= 0 || transparent >= 0) {
      auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
      control->SetDisposal(static_cast<uint8_t>(disposal < 0 ? 0 : disposal));
      if (transparent >= 0) {
        control->SetTransparentColor(true);
        control->SetTransparentIndex(static_cast<uint8_t>(transparent));
      }
      frame->ExtensionList().AppendItem(std::move(control));
    }
    TGIFSubImage& added = *frame;
    document.AppendFrame(std::move(frame));
    return added;
  }
  std::vector<uint32_t> Frame(TGIFCompositor& compositor, int index) {
    compositor.ComposeFrame(index);
    return {compositor.Canvas().begin(), compositor.Canvas().end()};
  }
  TGIFImage document;
};

TEST(Compositor, EachDisposalMethodAsAViewerShowsIt) {
  Animation a;
  a.Add(0, 0, 4, 2, 0, 1);  // red everywhere, kept
  a.Add(1, 0, 2, 1, 1, 2);  // green, then cleared to transparent
  a.Add(0, 1, 1, 1, 2, 3);  // blue, then what lay under it comes back
  a.Add(3, 1, 1, 1, 1);     // green, no graphic control
  TGIFCompositor c(a.document);
  EXPECT_EQ(a.Frame(c, 0), (std::vector<uint32_t>{R, R, R, R, R, R, R, R}));
  EXPECT_EQ(a.Frame(c, 1), (std::vector<uint32_t>{R, G, G, R, R, R, R, R}));
  EXPECT_EQ(a.Frame(c, 2), (std::vector<uint32_t>{R, kClear, kClear, R, B, R, R, R}));
  EXPECT_EQ(a.Frame(c, 3), (std::vector<uint32_t>{R, kClear, kClear, R, R, R, R, G}));
  // Back to an earlier frame: composed again from the first.
  EXPECT_EQ(a.Frame(c, 1), (std::vector<uint32_t>{R, G, G, R, R, R, R, R}));
  EXPECT_EQ(c.CurrentFrame(), 1);
}

TEST(Compositor, TransparentIndexShowsWhatLiesBelowAndUncoveredPixelsAreClear) {
  Animation a;
  TGIFSubImage& first = a.Add(0, 0, 2, 2, 0);
  first.Pixels()[1] = 1;  // red green / red red
  TGIFSubImage& second = a.Add(0, 0, 3, 1, 2, 1, 2);
  second.Pixels()[1] = 1;  // transparent, green, transparent
  // Indices past the colour table show as opaque black.
  a.Add(3, 1, 1, 1, 7);
  TGIFCompositor c(a.document);
  EXPECT_EQ(a.Frame(c, 0), (std::vector<uint32_t>{R, G, kClear, kClear, R, R, kClear, kClear}));
  EXPECT_EQ(a.Frame(c, 2), (std::vector<uint32_t>{R, G, kClear, kClear, R, R, kClear, K}));
}

TEST(Compositor, PreviousOnTheFirstFrameAndFramesPastTheScreen) {
  Animation a;
  a.Add(2, 1, 5, 3, 1, 3);  // reaches past the screen on two sides; restored to clear
  a.Add(3, 0, 9, 9, 2, 2);  // clipped, then cleared
  a.Add(9, 9, 1, 1, 0);     // wholly outside: draws nothing
  TGIFCompositor c(a.document);
  EXPECT_EQ(a.Frame(c, 0),
            (std::vector<uint32_t>{kClear, kClear, kClear, kClear, kClear, kClear, G, G}));
  EXPECT_EQ(a.Frame(c, 1),
            (std::vector<uint32_t>{kClear, kClear, kClear, B, kClear, kClear, kClear, B}));
  EXPECT_EQ(a.Frame(c, 2), std::vector<uint32_t>(8, kClear));
  EXPECT_THROW(c.ComposeFrame(3), platform::Exception);
}

TEST(Compositor, RefusesAScreenPastTheDocumentsPictureLimit) {
  // A screen of 65535 x 65535 costs 16 GiB of canvas: held to the limit
  // every picture is held to, the document's own when it has one.
  Animation a;
  a.Add(0, 0, 1, 1, 0);
  a.document.LoadLimits.Pixels = 7;
  try {
    TGIFCompositor c(a.document);
    ADD_FAILURE() << "a screen of 8 pixels passed a limit of 7";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Image exceeds maximum size");
  }
  a.document.LoadLimits.Pixels = 8;
  EXPECT_EQ(TGIFCompositor(a.document).Canvas().size(), 8u);
}

TEST(Compositor, CopiesRowsWithStrideInEitherByteOrder) {
  Animation a;
  a.Add(0, 0, 1, 1, 0);
  TGIFCompositor c(a.document);
  c.ComposeFrame(0);
  std::vector<uint8_t> out(2 * 20, 0xAA);
  c.CopyTo(out.data(), 20, TPixelOrder::Bgra);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(out[16], 0xAA);  // past the row: untouched
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.begin() + 24),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  c.CopyTo(out.data(), 20, TPixelOrder::Rgba);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
}

// --- ImageMagick's coalesce on the corpus ---

struct PamFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The frames of a stream of RGB_ALPHA PAM images, or false when it is not one.
bool ParsePam(const std::string& bytes, std::vector<PamFrame>& frames) {
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("ENDHDR\n", at);
    if (end == std::string::npos || bytes.compare(at, 3, "P7\n") != 0) return false;
    PamFrame frame;
    int depth = 0, maxval = 0;
    const std::string head = bytes.substr(at, end - at);
    if (std::sscanf(head.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d", &frame.width,
                    &frame.height, &depth, &maxval) != 4 ||
        depth != 4 || maxval != 255)
      return false;
    at = end + 7;
    const size_t size = static_cast<size_t>(frame.width) * frame.height * 4;
    if (bytes.size() - at < size) return false;
    frame.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    frames.push_back(std::move(frame));
  }
  return true;
}

// Runs a command and returns its standard output; status gets its exit code.
std::string Capture(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  status = pclose(pipe);
  return out;
}

std::string Quoted(const std::string& path) {
  std::string out = "'";
  for (char ch : path) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// ImageMagick's own binary: a stand-in elsewhere on PATH may not read GIFs.
std::string ConvertProgram() {
  for (const char* path : {"/usr/bin/convert", "/usr/local/bin/convert"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

// The differences between our frame and ImageMagick's: alpha everywhere,
// colour where the pixel is not fully transparent (ImageMagick copies the
// first frame onto its canvas instead of laying it over, so under a
// transparent pixel it keeps whatever colour was there; no viewer shows it).
//
// One documented quirk of ImageMagick is counted apart: when it clears a
// frame's area (disposal Background) on a canvas whose frames had no
// transparent colour, it first makes the whole canvas opaque, so pixels no
// frame has covered yet turn from transparent to the colour its first
// canvas was filled with (the GIF's background colour, or black). A viewer
// keeps them transparent, and so do we; gdk-pixbuf's reference frames
// (below) agree.
struct Differences {
  int real = 0;
  int quirk = 0;
};

Differences Compare(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs,
                    const std::vector<uint8_t>& theirFirst) {
  Differences found;
  for (size_t i = 0; i + 3 < ours.size(); i += 4) {
    const bool alphaDiffers = ours[i + 3] != theirs[i + 3];
    if (!alphaDiffers && (ours[i + 3] == 0 || std::memcmp(&ours[i], &theirs[i], 3) == 0)) continue;
    const bool uncoveredMadeOpaque = ours[i + 3] == 0 && theirs[i + 3] == 255 &&
                                     theirFirst[i + 3] == 0 &&
                                     std::memcmp(&theirs[i], &theirFirst[i], 3) == 0;
    if (uncoveredMadeOpaque) {
      ++found.quirk;
    } else {
      if (found.real == 0) {
        ADD_FAILURE() << "pixel " << i / 4 << ": ours " << int{ours[i]} << "," << int{ours[i + 1]}
                      << "," << int{ours[i + 2]} << "," << int{ours[i + 3]} << " theirs "
                      << int{theirs[i]} << "," << int{theirs[i + 1]} << "," << int{theirs[i + 2]}
                      << "," << int{theirs[i + 3]};
      }
      ++found.real;
    }
  }
  return found;
}

struct Tally {
  int files = 0, frames = 0, quirkFrames = 0, quirkPixels = 0;
};

// Every frame of one document against ImageMagick's.
void CompareWithImageMagick(const TGIFImage& document, const std::vector<PamFrame>& theirs,
                            Tally& tally) {
  TGIFCompositor compositor(document);
  const int count = TGIFCompositor::ShownFrameCount(document);
  ASSERT_EQ(static_cast<int>(theirs.size()), count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(theirs[i].width, compositor.Width());
    ASSERT_EQ(theirs[i].height, compositor.Height());
    compositor.ComposeFrame(i);
    std::vector<uint8_t> ours(theirs[i].rgba.size());
    compositor.CopyTo(ours.data(), static_cast<size_t>(compositor.Width()) * 4, TPixelOrder::Rgba);
    const Differences found = Compare(ours, theirs[i].rgba, theirs[0].rgba);
    EXPECT_EQ(found.real, 0);
    if (found.quirk > 0) ++tally.quirkFrames;
    tally.quirkPixels += found.quirk;
    ++tally.frames;
  }
  ++tally.files;
}

TEST(CompositorCorpus, EveryAnimatedGifMatchesImageMagickCoalesce) {
  const std::filesystem::path corpus = std::filesystem::path(GIFCONV_CORPUS) / "gif";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const std::string convert = ConvertProgram();
  int probe = 0;
  if (convert.empty() || (Capture(convert + " -version 2>/dev/null", probe), probe != 0))
    GTEST_SKIP() << "ImageMagick's convert is not installed";

  Tally tally;
  int notOurs = 0, notTheirs = 0;
  for (const auto& path : gifconv::testing::ListFiles(corpus, {".gif"})) {
    TGIFImage document;
    try {
      document.LoadFromNamedFile(path.string());
    } catch (const platform::Exception&) {
      ++notOurs;
      continue;
    }
    if (TGIFCompositor::ShownFrameCount(document) < 2) continue;
    int status = 0;
    const std::string pam = Capture(
        convert + " " + Quoted(path.string()) + " -coalesce -alpha on -depth 8 pam:- 2>/dev/null",
        status);
    std::vector<PamFrame> theirs;
    if (status != 0 || !ParsePam(pam, theirs) || theirs.empty()) {
      ++notTheirs;
      continue;
    }
    SCOPED_TRACE(path.string());
    CompareWithImageMagick(document, theirs, tally);
  }
  std::printf(
      "compared %d animated GIFs, %d frames with ImageMagick; its uncovered-pixel quirk in %d "
      "frames (%d pixels); %d GIFs not loaded by the engine, %d animated ones refused by "
      "ImageMagick\n",
      tally.files, tally.frames, tally.quirkFrames, tally.quirkPixels, notOurs, notTheirs);
  EXPECT_GT(tally.files, 0);
}

// gdk-pixbuf's GIF test suite gives, for each case, the frames a viewer
// shows as raw RGBA files (name.conf lists them). Its TESTS file lists the
// cases; those it disables ("#name", broken files whose reading it leaves
// open) are left out here too.
TEST(CompositorCorpus, MatchesTheReferenceFramesOfGdkPixbufsSuite) {
  const std::filesystem::path suite =
      std::filesystem::path(GIFCONV_CORPUS) / "gif" / "gdk-pixbuf-gif-test-suite";
  if (!std::filesystem::is_directory(suite)) GTEST_SKIP() << "no suite at " << suite;
  int cases = 0, frames = 0;
  std::ifstream list(suite / "TESTS");
  std::string name;
  while (std::getline(list, name)) {
    if (name.empty() || name[0] == '#') continue;
    const std::filesystem::path confPath = suite / (name + ".conf");
    std::ifstream conf(confPath);
    std::string line, input;
    std::vector<std::string> pixels;
    while (std::getline(conf, line)) {
      if (line.rfind("input = ", 0) == 0) input = line.substr(8);
      if (line.rfind("pixels = ", 0) == 0) pixels.push_back(line.substr(9));
    }
    TGIFImage document;
    try {
      document.LoadFromNamedFile((suite / input).string());
    } catch (const platform::Exception&) {
      continue;  // a case the engine refuses (the hostile-input tests cover those)
    }
    if (pixels.empty() ||
        TGIFCompositor::ShownFrameCount(document) != static_cast<int>(pixels.size()))
      continue;  // cases that expect fewer frames than the file has (broken ones)
    SCOPED_TRACE(confPath.string());
    TGIFCompositor compositor(document);
    for (size_t i = 0; i < pixels.size(); ++i) {
      std::ifstream file(suite / pixels[i], std::ios::binary);
      std::vector<uint8_t> expected((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
      ASSERT_EQ(expected.size(), static_cast<size_t>(compositor.Width()) * compositor.Height() * 4);
      compositor.ComposeFrame(static_cast<int>(i));
      std::vector<uint8_t> ours(expected.size());
      compositor.CopyTo(ours.data(), static_cast<size_t>(compositor.Width()) * 4,
                        TPixelOrder::Rgba);
      EXPECT_EQ(Compare(ours, expected, std::vector<uint8_t>(expected.size(), 1)).real, 0)
          << "frame " << i;
      ++frames;
    }
    ++cases;
  }
  std::printf("compared %d cases, %d frames with gdk-pixbuf's references\n", cases, frames);
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace gifengine::gif
