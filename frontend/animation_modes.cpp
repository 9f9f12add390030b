#include "frontend/animation_modes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codec/jpeg_image.h"
#include "color/frame_mapping.h"
#include "color/palette_fitting.h"
#include "frame/bitmap_import.h"
#include "frontend/enumeration.h"
#include "frontend/picture_registry.h"
#include "gif/animation_optimizer.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "picture/system_palettes.h"
#include "platform/filesystem.h"
#include "platform/stream.h"

namespace gifconv {

namespace {

constexpr int64_t kFileListLimit = 1024;

struct Inputs {
  std::vector<std::string> files;
  bool force = false;
};

// Lists the pattern's files; false (after the error line) when there is none.
bool ListInputs(const std::vector<std::string>& args, gifengine::platform::TextSink& out,
                Inputs& inputs) {
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "-F")) {
    out.WriteLine("*** ERROR: Expected one input name, optionally followed by -F");
    return false;
  }
  int64_t count = 0;
  ScanDirectory(gifengine::platform::ExtractFileName(args[1]),
                gifengine::platform::ExtractFileDir(args[1]), kFileListLimit, false, inputs.files,
                count);
  if (inputs.files.empty()) {
    out.WriteLine("*** ERROR: Input File " + args[1] + " doesnot exist!");
    return false;
  }
  inputs.force = args.size() == 3;
  return true;
}

void WriteAlreadyExists(gifengine::platform::TextSink& out, const std::string& name) {
  out.WriteLine("Output file " + name + " already exists.  Use \"-F\"  to force overwriting.");
}

// Written beside the target and put in its place only when complete.
void WriteFile(const std::string& name, std::span<const uint8_t> bytes) {
  gifengine::platform::TSafeFileStream stream(name);
  stream.Write(bytes.data(), bytes.size());
  stream.Commit();
}

// The picture, or null after the line a file that cannot be loaded gets.
std::unique_ptr<TPicture> LoadOrReport(const std::string& input,
                                       gifengine::platform::TextSink& out) {
  try {
    return LoadPicture(input);
  } catch (const std::exception&) {
    out.WriteLine("*** >>> Error loading file \"" + input + "\"!");
    return nullptr;
  }
}

// Pictures kept in memory, handed to the optimiser in order, all of one
// size and one delay.
template <typename Frame>
class KeptFrames : public gifengine::gif::TAnimationSource {
 public:
  KeptFrames(int width, int height, uint16_t delay)
      : width_(width), height_(height), delay_(delay) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Count() const override { return static_cast<int>(frames_.size()); }
  uint16_t Delay(int) const override { return delay_; }
  std::vector<Frame>& Frames() { return frames_; }

 protected:
  int width_, height_;
  uint16_t delay_;
  std::vector<Frame> frames_;
};

// Each picture as its colours.
class StoredFrames final : public KeptFrames<std::vector<uint32_t>> {
 public:
  using KeptFrames::KeptFrames;
  void Compose(int index, std::span<uint32_t> canvas) override {
    const auto& frame = frames_[static_cast<size_t>(index)];
    std::copy(frame.begin(), frame.end(), canvas.begin());
  }
};

// The indices a picture has under the one shared palette.
struct IndexedFrame {
  std::vector<uint8_t> indices;
  int drawnWidth = 0, drawnHeight = 0;  // the picture's part of the screen
};

// The frames of --animate with one shared palette: each picture's indices,
// the colours composed from them only when the writer asks.
class IndexedFrames final : public KeptFrames<IndexedFrame> {
 public:
  using KeptFrames::KeptFrames;
  using Frame = IndexedFrame;
  void Compose(int index, std::span<uint32_t> canvas) override {
    const Frame& frame = frames_[static_cast<size_t>(index)];
    const size_t width = static_cast<size_t>(width_);
    for (int y = 0; y < height_; ++y) {
      uint32_t* out = canvas.data() + width * static_cast<size_t>(y);
      if (y >= frame.drawnHeight) {
        std::fill_n(out, width, 0u);
        continue;
      }
      const uint8_t* in = frame.indices.data() + width * static_cast<size_t>(y);
      const size_t drawn = static_cast<size_t>(frame.drawnWidth);
      for (size_t x = 0; x < drawn; ++x) out[x] = colors_[in[x]];
      std::fill(out + drawn, out + width, 0u);
    }
  }
  void SetPalette(const gifengine::picture::HPALETTE& palette) {
    colors_.fill(gifengine::gif::OpaquePixel(0, 0, 0));
    count_ = std::min<size_t>(palette->Entries.size(), colors_.size());
    const size_t count = count_;
    for (size_t i = 0; i < count; ++i) {
      const auto& e = palette->Entries[i];
      colors_[i] = gifengine::gif::OpaquePixel(e.Red, e.Green, e.Blue);
    }
  }
  std::span<const uint32_t> Colors() const { return std::span(colors_).first(count_); }
  // Every picture covers the screen: nothing is ever transparent.
  bool Covered() const {
    return std::all_of(frames_.begin(), frames_.end(), [this](const Frame& frame) {
      return frame.drawnWidth == width_ && frame.drawnHeight == height_;
    });
  }

 private:
  std::array<uint32_t, 256> colors_{};
  size_t count_ = 0;
};

// Pictures that take the shared palette: those a conversion would reduce
// (more than 8 bits per pixel) and that have no transparent colour. Any
// other picture keeps what a conversion to GIF gives it (--frame-palettes).
bool TakesSharedPalette(const gifengine::picture::TGraphic& graphic) {
  const auto indexed = [](gifengine::picture::TPixelFormat format) {
    return format == gifengine::picture::pf1bit || format == gifengine::picture::pf4bit ||
           format == gifengine::picture::pf8bit;
  };
  if (graphic.Transparent) return false;
  if (const auto* bitmap = dynamic_cast<const gifengine::picture::TBitmap*>(&graphic))
    return !indexed(bitmap->PixelFormat());
  if (const auto* jpeg = dynamic_cast<const gifengine::codec::TJPEGImage*>(&graphic))
    return !indexed(jpeg->Bitmap().PixelFormat());
  return false;
}

// The shared palette's entries: as many as the optimised palette of the
// choice would have, but at most 255, leaving an index free for the
// transparent pixels that let the writer skip what did not change.
gifengine::picture::HPALETTE SharedPalette(const CommandOptions& options,
                                           std::span<const std::span<const uint8_t>> frames,
                                           int width, int height) {
  // Rounds of k-means: the histogram of a whole sequence is larger than a
  // picture's, and the fit is made once for every frame.
  constexpr int kRounds = 8;
  // Sampled rows: a long sequence is counted on every n-th row, keeping the
  // count near this many pixels.
  constexpr int64_t kSampledPixels = 8'000'000;
  const int64_t total = static_cast<int64_t>(frames.size()) * static_cast<int64_t>(width) * height;
  const int step = static_cast<int>(std::clamp<int64_t>(total / kSampledPixels + 1, 1, height));
  if (options.palette == gifengine::color::pcOptimizedSystem) {
    std::vector<gifengine::picture::TPaletteEntry> entries(255);
    const auto system = gifengine::picture::DefaultPaletteEntries();
    std::copy_n(system.begin(), 10, entries.begin());
    std::copy_n(system.begin() + 10, 10, entries.begin() + 245);
    return gifengine::color::FitPaletteToFrames(
        frames, width, height, step, gifengine::picture::CreatePalette(std::move(entries)), 10, 235,
        kRounds);
  }
  const int colors = std::min(1 << std::clamp(options.reductionBits, 0, 8), 255);
  // In the luma-weighted space (see color/frame_mapping.h) the cells keep
  // every luma value: the grain of a photo is steps of one or two in luma,
  // and 4-wide cells would merge them into one entry.
  constexpr std::array<int, 3> kCellBits{8, 5, 5};
  return gifengine::color::FitPaletteToFrames(
      frames, width, height, step,
      gifengine::picture::CreatePalette(
          std::vector<gifengine::picture::TPaletteEntry>(static_cast<size_t>(colors))),
      0, colors, kRounds, kCellBits);
}

// Squared distance in the luma-weighted space within which a moving
// photo's pixel keeps what the frame before shows (see TFrameMapper): about
// KEEP_PLACEHOLDER.
const int kGrainKeepDistance = getenv("KEEP") ? atoi(getenv("KEEP")) : 0;  // TUNING

bool SharesPalette(const CommandOptions& options) {
  return !options.framePalettes && (options.palette == gifengine::color::pcOptimized ||
                                    options.palette == gifengine::color::pcOptimizedSystem);
}

// The picture's pixels on the screen (width x height, 24 bits, black past
// the picture), row by row in the luma-weighted space when `weighted`.
std::vector<uint8_t> ReadSource(const gifengine::picture::TBitmap& bitmap, int width, int height,
                                const IndexedFrame& frame, bool weighted) {
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  const size_t drawnBytes = 3 * static_cast<size_t>(frame.drawnWidth);
  std::vector<uint8_t> source;
  source.reserve(rowBytes * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const size_t start = source.size();
    if (y < frame.drawnHeight) {
      const auto row = bitmap.ScanLine(y).first(drawnBytes);
      source.insert(source.end(), row.begin(), row.end());
    }
    source.resize(start + rowBytes, 0);
    // Converted while the row is at hand in the cache.
    if (weighted) gifengine::color::ToLumaWeighted(std::span(source).subspan(start, rowBytes));
  }
  return source;
}

// --animate with one palette for every frame: the pictures are drawn at 24
// bits, the palette is fitted to all of them, and each frame is mapped once,
// its still pixels keeping the indices of the frame before. Nothing when a
// picture does not take the shared palette (the caller then maps each
// picture on its own); an error line was written when `failed` is set.
std::unique_ptr<IndexedFrames> MapToSharedPalette(const Inputs& inputs,
                                                  const CommandOptions& options,
                                                  gifengine::platform::TextSink& out,
                                                  bool& failed) {
  std::unique_ptr<IndexedFrames> frames;
  std::vector<std::vector<uint8_t>> sources;
  int width = 0, height = 0;
  // The optimised palette is fitted and looked up where brightness weighs
  // most; the system colours of optimized-system stay in RGB.
  const bool weighted = options.palette == gifengine::color::pcOptimized;
  for (const std::string& input : inputs.files) {
    const std::unique_ptr<TPicture> picture = LoadOrReport(input, out);
    if (!picture) {
      failed = true;
      return nullptr;
    }
    const gifengine::picture::TGraphic& graphic = *picture->Graphic();
    if (!TakesSharedPalette(graphic)) return nullptr;
    if (!frames) {
      width = graphic.Width();
      height = graphic.Height();
      frames = std::make_unique<IndexedFrames>(width, height, options.delay);
    }
    // A 24-bit bitmap is read as it is (drawing it would copy the same
    // pixels); any other picture is drawn at 24 bits first.
    const auto* direct = dynamic_cast<const gifengine::picture::TBitmap*>(&graphic);
    if (direct != nullptr && direct->PixelFormat() != gifengine::picture::pf24bit) direct = nullptr;
    gifengine::picture::TBitmap drawn;
    if (direct == nullptr) gifengine::frame::DrawGraphicOnBitmap(drawn, graphic);
    const gifengine::picture::TBitmap& bitmap = direct != nullptr ? *direct : drawn;
    IndexedFrames::Frame frame;
    frame.drawnWidth = std::min(width, bitmap.Width());
    frame.drawnHeight = std::min(height, bitmap.Height());
    sources.push_back(ReadSource(bitmap, width, height, frame, weighted));
    frames->Frames().push_back(std::move(frame));
  }
  if (!frames || width <= 0 || height <= 0) return nullptr;

  const std::vector<std::span<const uint8_t>> views(sources.begin(), sources.end());
  const gifengine::picture::HPALETTE palette = SharedPalette(options, views, width, height);
  frames->SetPalette(weighted ? gifengine::color::FromLumaWeighted(palette) : palette);
  gifengine::color::TFrameMapper mapper(palette, options.dither, weighted ? kGrainKeepDistance : 0);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t f = 0; f < sources.size(); ++f) {
    auto& frame = frames->Frames()[f];
    frame.indices.assign(pixels, 0);
    gifengine::color::TFrameToMap map{sources[f], frame.indices, {}, {}};
    if (f > 0) {
      map.previousPixels = sources[f - 1];
      map.previousIndices = frames->Frames()[f - 1].indices;
    }
    mapper.Map(map, width, height);
    // The frame before is no longer needed.
    if (f > 0) std::vector<uint8_t>().swap(sources[f - 1]);
  }
  return frames;
}

int WriteAnimation(gifengine::gif::TAnimationSource& frames, const Inputs& inputs,
                   const CommandOptions& options, gifengine::platform::TextSink& out) {
  gifengine::gif::TAnimationSettings settings;
  settings.loops = options.loops;
  const std::vector<uint8_t> bytes = gifengine::gif::WriteOptimizedAnimation(frames, settings);
  WriteFile(options.output, bytes);
  out.WriteLine(std::to_string(inputs.files.size()) + " pictures ==> " + options.output + " (" +
                std::to_string(bytes.size()) + " bytes)");
  return 0;
}

// Frames of one palette that all cover the screen go to the writer of
// indexed frames: they need none of the general search.
int WriteShared(IndexedFrames& frames, const Inputs& inputs, const CommandOptions& options,
                gifengine::platform::TextSink& out) {
  gifengine::gif::TAnimationSettings settings;
  settings.loops = options.loops;
  std::vector<std::span<const uint8_t>> indices;
  for (const IndexedFrame& frame : frames.Frames()) indices.emplace_back(frame.indices);
  const std::vector<uint8_t> bytes = gifengine::gif::WriteIndexedAnimation(
      frames.Colors(), frames.Width(), frames.Height(), indices, options.delay, settings);
  WriteFile(options.output, bytes);
  out.WriteLine(std::to_string(inputs.files.size()) + " pictures ==> " + options.output + " (" +
                std::to_string(bytes.size()) + " bytes)");
  return 0;
}

}  // namespace

int RunOptimize(const std::vector<std::string>& args, const CommandOptions&,
                gifengine::platform::TextSink& out) {
  Inputs inputs;
  if (!ListInputs(args, out, inputs)) return 1;
  for (const std::string& input : inputs.files) {
    // Without -F the output goes to the current directory under the input's
    // name; with it the input itself is replaced.
    const std::string output = inputs.force ? input : gifengine::platform::ExtractFileName(input);
    std::vector<uint8_t> bytes;
    std::optional<std::vector<uint8_t>> smaller;
    try {
      bytes = gifengine::platform::ReadWholeFile(input);
      smaller = gifengine::gif::OptimizeGIFBytes(bytes);
    } catch (const std::exception&) {
      out.WriteLine("*** >>> Error loading file \"" + input + "\"!");
      continue;
    }
    if (!inputs.force && gifengine::platform::FileExists(output)) {
      WriteAlreadyExists(out, output);
      continue;
    }
    const std::string sizes = std::to_string(bytes.size()) + " -> " +
                              std::to_string(smaller ? smaller->size() : bytes.size()) + " bytes";
    if (smaller) {
      WriteFile(output, *smaller);
    } else if (!inputs.force) {
      // Never larger than the input: its own bytes are the output.
      WriteFile(output, bytes);
    }
    out.WriteLine(input + " ==> " + output + " (" + sizes + (smaller ? ")" : ", unchanged)"));
  }
  return 0;
}

int RunAnimate(const std::vector<std::string>& args, const CommandOptions& options,
               gifengine::platform::TextSink& out) {
  Inputs inputs;
  if (!ListInputs(args, out, inputs)) return 1;
  if (!inputs.force && gifengine::platform::FileExists(options.output)) {
    WriteAlreadyExists(out, options.output);
    return 0;
  }
  if (SharesPalette(options)) {
    bool failed = false;
    std::unique_ptr<IndexedFrames> shared = MapToSharedPalette(inputs, options, out, failed);
    if (failed) return 0;
    if (shared && shared->Covered()) return WriteShared(*shared, inputs, options, out);
    if (shared) return WriteAnimation(*shared, inputs, options, out);
  }
  std::unique_ptr<StoredFrames> frames;
  std::vector<uint32_t> source, previousSource;
  for (const std::string& input : inputs.files) {
    const std::unique_ptr<TPicture> picture = LoadOrReport(input, out);
    if (!picture) return 0;
    const gifengine::picture::TGraphic& graphic = *picture->Graphic();
    if (!frames)
      frames = std::make_unique<StoredFrames>(graphic.Width(), graphic.Height(), options.delay);
    const int width = frames->Width(), height = frames->Height();
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);

    // Each picture takes its colours as a conversion to GIF would.
    gifengine::gif::TGIFImage document;
    document.ReductionChoice = options.palette;
    document.QuantizeBits = options.reductionBits;
    document.DitherChoice = options.dither;
    document.ColorFit = options.colorFit;
    document.CopyFrom(&graphic);
    document.SetScreenWidth(width);
    document.SetScreenHeight(height);
    gifengine::gif::TDocumentFrames composed(document);
    std::vector<uint32_t> canvas(pixels, 0u);
    if (composed.Count() > 0) composed.Compose(0, canvas);

    // Where the picture did not change, its pixels stay exactly those of the
    // previous frame, so that dithering does not crawl over still areas and
    // the optimiser can leave them out.
    gifengine::picture::TBitmap bitmap;
    gifengine::frame::DrawGraphicOnBitmap(bitmap, graphic);
    source.assign(pixels, 0u);
    const int drawnWidth = std::min(width, bitmap.Width());
    for (int y = 0; y < std::min(height, bitmap.Height()); ++y) {
      const auto row = std::as_const(bitmap).ScanLine(y);
      for (int x = 0; x < drawnWidth; ++x) {
        const size_t at = static_cast<size_t>(x) * 3;
        source[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
            gifengine::gif::OpaquePixel(row[at + 2], row[at + 1], row[at]);
      }
    }
    if (!frames->Frames().empty()) {
      const std::vector<uint32_t>& before = frames->Frames().back();
      std::vector<uint32_t> still = canvas;
      for (size_t p = 0; p < pixels; ++p) {
        if (source[p] == previousSource[p] && source[p] != 0) still[p] = before[p];
      }
      // The pixels drawn anew need a transparent index beside their colours
      // to leave the still ones out; a picture whose new pixels take all 256
      // colours is drawn whole instead.
      std::unordered_set<uint32_t> drawn;
      for (size_t p = 0; p < pixels && drawn.size() < 256; ++p) {
        if (still[p] != before[p]) drawn.insert(still[p]);
      }
      if (drawn.size() < 256) canvas = std::move(still);
    }
    frames->Frames().push_back(std::move(canvas));
    std::swap(source, previousSource);
  }
  return WriteAnimation(*frames, inputs, options, out);
}

}  // namespace gifconv
