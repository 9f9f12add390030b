#include "frontend/animation_modes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <tuple>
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
    const size_t count = std::min<size_t>(palette->Entries.size(), colors_.size());
    for (size_t i = 0; i < count; ++i) {
      const auto& e = palette->Entries[i];
      colors_[i] = gifengine::gif::OpaquePixel(e.Red, e.Green, e.Blue);
    }
  }

 private:
  std::array<uint32_t, 256> colors_{};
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
// Every `step`-th row of each frame is counted (see SampleStep).
gifengine::picture::HPALETTE SharedPalette(const CommandOptions& options,
                                           std::span<const std::span<const uint8_t>> frames,
                                           int width, int height, int step) {
  // Rounds of k-means: the histogram of a whole sequence is larger than a
  // picture's, and the fit is made once for every frame.
  constexpr int kRounds = 8;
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
  const gifengine::picture::HPALETTE fitted = gifengine::color::FitPaletteToFrames(
      frames, width, height, step,
      gifengine::picture::CreatePalette(
          std::vector<gifengine::picture::TPaletteEntry>(static_cast<size_t>(colors))),
      0, colors, kRounds, kCellBits);
  // In order of luma: the few entries a patch of grain takes are then
  // neighbouring indices, whose strings the LZW encoder finds in
  // neighbouring memory (and a lossy alternate is one index away).
  std::vector<gifengine::picture::TPaletteEntry> entries = fitted->Entries;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Red, a.Green, a.Blue) < std::tie(b.Red, b.Green, b.Blue);
  });
  return gifengine::picture::CreatePalette(std::move(entries));
}

// The rows counted for the shared palette: every n-th row of each frame,
// keeping the count near kSampledPixels. A grain-like photo's histogram
// takes its shape from far fewer pixels than a sequence holds.
int SampleStep(size_t frames, int width, int height) {
  constexpr int64_t kSampledPixels = 1'000'000;
  const int64_t total = static_cast<int64_t>(frames) * static_cast<int64_t>(width) * height;
  return static_cast<int>(std::clamp<int64_t>(total / kSampledPixels + 1, 1, std::max(height, 1)));
}

bool SharesPalette(const CommandOptions& options) {
  return !options.framePalettes && (options.palette == gifengine::color::pcOptimized ||
                                    options.palette == gifengine::color::pcOptimizedSystem);
}

// A picture loaded for the shared palette and the 24-bit bitmap its pixels
// are read from: its own (drawing it would copy the same pixels), or else a
// drawing of it.
struct SharedPicture {
  std::unique_ptr<TPicture> picture;
  gifengine::picture::TBitmap drawn;
  const gifengine::picture::TBitmap* bitmap = nullptr;
};

enum class Loaded { kTaken, kFailed, kNotShared };

// kFailed after the line a file that cannot be loaded gets; kNotShared for
// a picture that keeps the colours a conversion gives it.
Loaded LoadShared(const std::string& input, gifengine::platform::TextSink& out,
                  SharedPicture& loaded) {
  loaded.bitmap = nullptr;
  loaded.picture = LoadOrReport(input, out);
  if (!loaded.picture) return Loaded::kFailed;
  const gifengine::picture::TGraphic& graphic = *loaded.picture->Graphic();
  if (!TakesSharedPalette(graphic)) return Loaded::kNotShared;
  const auto* direct = dynamic_cast<const gifengine::picture::TBitmap*>(&graphic);
  if (direct != nullptr && direct->PixelFormat() != gifengine::picture::pf24bit) direct = nullptr;
  if (direct == nullptr) gifengine::frame::DrawGraphicOnBitmap(loaded.drawn, graphic);
  loaded.bitmap = direct != nullptr ? direct : &loaded.drawn;
  return Loaded::kTaken;
}

// Appends row y of the picture on a screen `width` wide (24 bits, black
// past the picture), in the luma-weighted space when `weighted`: converted
// while the row is at hand in the cache.
void AppendRow(const gifengine::picture::TBitmap& bitmap, int y, int width, bool weighted,
               std::vector<uint8_t>& rows) {
  const size_t start = rows.size();
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  if (y < bitmap.Height()) {
    const auto row =
        bitmap.ScanLine(y).first(3 * static_cast<size_t>(std::min(width, bitmap.Width())));
    rows.insert(rows.end(), row.begin(), row.end());
  }
  rows.resize(start + rowBytes, 0);
  if (weighted) gifengine::color::ToLumaWeighted(std::span(rows).subspan(start, rowBytes));
}

// The picture's pixels on a width x height screen (see AppendRow).
void ReadSource(const gifengine::picture::TBitmap& bitmap, int width, int height, bool weighted,
                std::vector<uint8_t>& source) {
  source.clear();
  source.reserve(3 * static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) AppendRow(bitmap, y, width, weighted, source);
}

// --animate with one palette for every frame when every picture has the
// first one's size, in two passes over the files: the first counts sampled
// rows of each picture for the palette, the second reads each picture
// again, maps it (its still pixels keeping the indices of the frame before)
// and hands it to the writer, so only two pictures are held at a time.
// Nothing when a picture does not take the shared palette or has another
// size (the caller then goes on); after an error line, 0.
std::optional<int> StreamSharedPalette(const Inputs& inputs, const CommandOptions& options,
                                       gifengine::platform::TextSink& out) {
  // The optimised palette is fitted and looked up where brightness weighs
  // most; the system colours of optimized-system stay in RGB.
  const bool weighted = options.palette == gifengine::color::pcOptimized;
  SharedPicture loaded;
  int width = 0, height = 0, step = 1;
  std::vector<uint8_t> samples;
  for (size_t f = 0; f < inputs.files.size(); ++f) {
    const Loaded state = LoadShared(inputs.files[f], out, loaded);
    if (state == Loaded::kFailed) return 0;
    if (state == Loaded::kNotShared) return std::nullopt;
    if (f == 0) {
      width = loaded.bitmap->Width();
      height = loaded.bitmap->Height();
      if (width <= 0 || height <= 0) return std::nullopt;
      step = SampleStep(inputs.files.size(), width, height);
      samples.reserve(inputs.files.size() * static_cast<size_t>((height + step - 1) / step) * 3 *
                      static_cast<size_t>(width));
    }
    if (loaded.bitmap->Width() != width || loaded.bitmap->Height() != height) return std::nullopt;
    // The sampled rows start one lower from frame to frame.
    for (int y = static_cast<int>(f % static_cast<size_t>(step)); y < height; y += step)
      AppendRow(*loaded.bitmap, y, width, weighted, samples);
  }
  // Counted as one tall picture: the histogram does not depend on the order.
  const std::span<const uint8_t> sampled(samples);
  const int sampledRows = static_cast<int>(samples.size() / (3 * static_cast<size_t>(width)));
  const gifengine::picture::HPALETTE palette =
      SharedPalette(options, std::span(&sampled, 1), width, sampledRows, 1);
  std::vector<uint8_t>().swap(samples);
  const gifengine::picture::HPALETTE shown =
      weighted ? gifengine::color::FromLumaWeighted(palette) : palette;
  std::vector<uint32_t> colors;
  for (const auto& e : shown->Entries)
    colors.push_back(gifengine::gif::OpaquePixel(e.Red, e.Green, e.Blue));

  gifengine::gif::TAnimationSettings settings;
  settings.loops = options.loops;
  // Written beside the target as the frames come, put in its place only
  // when complete.
  gifengine::platform::TSafeFileStream file(options.output);
  gifengine::gif::TIndexedAnimationWriter writer(file, colors, width, height, settings);
  // Without a dither the pictures stay in RGB and only their new colours
  // are turned into the palette's space (see TFrameMapper::TFromRGB).
  const bool fromRGB = weighted && options.dither == gifengine::color::dkNearest;
  // Lossy LZW (TLZWEncoder::Alternates): a pixel may be written as the
  // entry one luma step past its nearest, within this squared distance in
  // the luma-weighted space, where that continues a string. On the moving
  // photo of bench/animation_bench.sh: 9 % fewer bytes for 0.002 of mean
  // SSIM; larger distances find hardly any more strings.
  constexpr int kAlternateDistance = 8;
  const auto mapper =
      fromRGB ? std::make_unique<gifengine::color::TFrameMapper>(
                    palette, gifengine::color::TFrameMapper::TFromRGB{kAlternateDistance})
              : std::make_unique<gifengine::color::TFrameMapper>(palette, options.dither);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> source, previousSource;
  std::vector<uint8_t> indices(pixels), previousIndices(pixels), alternates;
  if (fromRGB) alternates.resize(pixels);
  // Without a dither each row is mapped straight from the picture (and
  // compared with the one before, still loaded), without a copy.
  loaded.picture.reset();
  std::array<SharedPicture, 2> pictures;
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  for (size_t f = 0; f < inputs.files.size(); ++f) {
    SharedPicture& current = pictures[f % 2];
    const SharedPicture& previous = pictures[(f + 1) % 2];
    const Loaded state = LoadShared(inputs.files[f], out, current);
    if (state == Loaded::kFailed) return 0;
    if (state != Loaded::kTaken || current.bitmap->Width() != width ||
        current.bitmap->Height() != height) {
      // Changed since the first pass.
      out.WriteLine("*** >>> Error loading file \"" + inputs.files[f] + "\"!");
      return 0;
    }
    if (fromRGB) {
      const size_t w = static_cast<size_t>(width);
      for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * w;
        gifengine::color::TFrameToMap row{
            current.bitmap->ScanLine(y).first(rowBytes), std::span(indices).subspan(at, w), {}, {}};
        if (f > 0) {
          row.previousPixels = previous.bitmap->ScanLine(y).first(rowBytes);
          row.previousIndices = std::span(previousIndices).subspan(at, w);
        }
        mapper->MapWithAlternates(row, std::span(alternates).subspan(at, w), width, 1);
      }
      writer.Add(indices, alternates, options.delay);
    } else {
      ReadSource(*current.bitmap, width, height, weighted, source);
      gifengine::color::TFrameToMap map{source, indices, {}, {}};
      if (f > 0) {
        map.previousPixels = previousSource;
        map.previousIndices = previousIndices;
      }
      mapper->Map(map, width, height);
      writer.Add(indices, options.delay);
      std::swap(source, previousSource);
    }
    std::swap(indices, previousIndices);
  }
  const uint64_t bytes = writer.Finish();
  file.Commit();
  out.WriteLine(std::to_string(inputs.files.size()) + " pictures ==> " + options.output + " (" +
                std::to_string(bytes) + " bytes)");
  return 0;
}

// --animate with one palette for pictures of different sizes: all of them
// are read at 24 bits, the palette is fitted to all of them, and each
// frame is mapped once, its still pixels keeping the indices of the frame
// before; the general writer then handles what the pictures leave
// uncovered. Nothing when a picture does not take the shared palette (the
// caller then maps each picture on its own); an error line was written
// when `failed` is set.
std::unique_ptr<IndexedFrames> MapToSharedPalette(const Inputs& inputs,
                                                  const CommandOptions& options,
                                                  gifengine::platform::TextSink& out,
                                                  bool& failed) {
  std::unique_ptr<IndexedFrames> frames;
  std::vector<std::vector<uint8_t>> sources;
  int width = 0, height = 0;
  const bool weighted = options.palette == gifengine::color::pcOptimized;
  SharedPicture loaded;
  for (const std::string& input : inputs.files) {
    const Loaded state = LoadShared(input, out, loaded);
    if (state == Loaded::kFailed) {
      failed = true;
      return nullptr;
    }
    if (state == Loaded::kNotShared) return nullptr;
    if (!frames) {
      width = loaded.picture->Graphic()->Width();
      height = loaded.picture->Graphic()->Height();
      frames = std::make_unique<IndexedFrames>(width, height, options.delay);
    }
    IndexedFrames::Frame frame;
    frame.drawnWidth = std::min(width, loaded.bitmap->Width());
    frame.drawnHeight = std::min(height, loaded.bitmap->Height());
    sources.emplace_back();
    ReadSource(*loaded.bitmap, width, height, weighted, sources.back());
    frames->Frames().push_back(std::move(frame));
  }
  if (!frames || width <= 0 || height <= 0) return nullptr;

  const std::vector<std::span<const uint8_t>> views(sources.begin(), sources.end());
  const gifengine::picture::HPALETTE palette =
      SharedPalette(options, views, width, height, SampleStep(sources.size(), width, height));
  frames->SetPalette(weighted ? gifengine::color::FromLumaWeighted(palette) : palette);
  gifengine::color::TFrameMapper mapper(palette, options.dither);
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
    if (const std::optional<int> streamed = StreamSharedPalette(inputs, options, out))
      return *streamed;
    bool failed = false;
    std::unique_ptr<IndexedFrames> shared = MapToSharedPalette(inputs, options, out, failed);
    if (failed) return 0;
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
