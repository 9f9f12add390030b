#include "frontend/animation_modes.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/bitmap_import.h"
#include "frontend/enumeration.h"
#include "frontend/picture_registry.h"
#include "gif/animation_optimizer.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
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

// Pictures kept in memory, handed to the optimiser in order.
class StoredFrames final : public gifengine::gif::TAnimationSource {
 public:
  StoredFrames(int width, int height, uint16_t delay)
      : width_(width), height_(height), delay_(delay) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Count() const override { return static_cast<int>(frames_.size()); }
  void Compose(int index, std::span<uint32_t> canvas) override {
    const auto& frame = frames_[static_cast<size_t>(index)];
    std::copy(frame.begin(), frame.end(), canvas.begin());
  }
  uint16_t Delay(int) const override { return delay_; }
  std::vector<std::vector<uint32_t>>& Frames() { return frames_; }

 private:
  int width_, height_;
  uint16_t delay_;
  std::vector<std::vector<uint32_t>> frames_;
};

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
  std::unique_ptr<StoredFrames> frames;
  std::vector<uint32_t> source, previousSource;
  for (const std::string& input : inputs.files) {
    std::unique_ptr<TPicture> picture;
    try {
      picture = LoadPicture(input);
    } catch (const std::exception&) {
      out.WriteLine("*** >>> Error loading file \"" + input + "\"!");
      return 0;
    }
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
  gifengine::gif::TAnimationSettings settings;
  settings.loops = options.loops;
  const std::vector<uint8_t> bytes = gifengine::gif::WriteOptimizedAnimation(*frames, settings);
  WriteFile(options.output, bytes);
  out.WriteLine(std::to_string(inputs.files.size()) + " pictures ==> " + options.output + " (" +
                std::to_string(bytes.size()) + " bytes)");
  return 0;
}

}  // namespace gifconv
