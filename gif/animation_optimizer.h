// Smaller animations: an animation is taken as the sequence of pictures a
// viewer shows (screen-sized, 8-bit RGBA, transparent where nothing is drawn)
// and written again with as few bytes as the writer finds: each frame cropped
// to the rectangle that changed, unchanged pixels made transparent where that
// shortens the LZW data, a global colour table shared by the frames whose
// colours fit in it (the others carry their own), the smallest code size, identical
// pictures merged (their delays added) and each frame's disposal picked to
// keep the next one small. The pictures shown stay the same pixel for pixel.
//
// Comments are carried over, each before the frame showing the picture it
// preceded; application data other than the loop count, the user-input flag
// and interlacing are not: they change nothing that is shown.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gif/compositor.h"
#include "gif/gif_image.h"
#include "platform/stream.h"

namespace gifengine::gif {

// A composed pixel as the compositor lays it out: the bytes red, green, blue,
// alpha in memory order; 0 is a transparent pixel (nothing drawn there),
// every other word is opaque.
inline constexpr uint32_t OpaquePixel(uint8_t red, uint8_t green, uint8_t blue) {
  if constexpr (std::endian::native == std::endian::little) {
    return red | (static_cast<uint32_t>(green) << 8) | (static_cast<uint32_t>(blue) << 16) |
           0xFF000000u;
  } else {
    return (static_cast<uint32_t>(red) << 24) | (static_cast<uint32_t>(green) << 16) |
           (static_cast<uint32_t>(blue) << 8) | 0xFFu;
  }
}

// The pictures of an animation, asked for in order from the first: Compose
// is called with 0, 1, ..., Count() - 1, and again from 0 for a second pass.
class TAnimationSource {
 public:
  virtual ~TAnimationSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int Count() const = 0;
  // Fills Width() x Height() words, rows top first.
  virtual void Compose(int index, std::span<uint32_t> canvas) = 0;
  // Hundredths of a second the picture stays.
  virtual uint16_t Delay(int index) const = 0;
};

// A comment block and the picture it comes before (the count of pictures
// for one after the last).
struct TAnimationComment {
  int before = 0;
  std::vector<std::string> lines;  // one sub-block each
};

// The pictures of a loaded document as the compositor lays them out.
class TDocumentFrames final : public TAnimationSource {
 public:
  // The document must outlive this object and stay unchanged.
  explicit TDocumentFrames(const TGIFImage& document);
  int Width() const override { return compositor_.Width(); }
  int Height() const override { return compositor_.Height(); }
  int Count() const override { return count_; }
  void Compose(int index, std::span<uint32_t> canvas) override;
  uint16_t Delay(int index) const override;
  // The loop count of the document's loop extension; none without one.
  std::optional<uint16_t> Loops() const;
  // The document's comment blocks, in file order.
  std::vector<TAnimationComment> Comments() const;

 private:
  const TGIFImage& document_;
  TGIFCompositor compositor_;
  int count_ = 0;
};

struct TAnimationSettings {
  // Written as a loop extension when given (0 loops for ever).
  std::optional<uint16_t> loops;
  // In picture order.
  std::vector<TAnimationComment> comments;
};

// The smallest GIF the writer finds that shows the source's pictures. Throws
// GIFException "Too many colors in one frame" when a frame's changed area
// holds more than 256 colours, and "Animation cannot be written" when a
// picture takes back pixels that no disposal can clear.
std::vector<uint8_t> WriteOptimizedAnimation(TAnimationSource& source,
                                             const TAnimationSettings& settings);

// Pictures that are all drawn from one palette of at most 255 colours
// (OpaquePixel words), written as they come without the search above: the
// palette is the global table with a transparent entry after it; each frame
// is the rectangle of indices that differ from the picture before, its
// unchanged pixels transparent where an estimate (fewer changes of value
// along the rows) finds that shorter, encoded once, with a full LZW table
// kept while it pays (TLZWEncoder::KeepFullTable); a picture equal to the
// one before adds its delay to that frame. Disposals keep what is drawn.
// The pictures shown are the given indices, pixel for pixel. Memory stays
// that of two pictures, however many there are.
class TIndexedAnimationWriter {
 public:
  // The file goes to `target` as the frames come (GIF89a). Only the loop
  // count of the settings is used.
  TIndexedAnimationWriter(platform::TStream& target, std::span<const uint32_t> colors, int width,
                          int height, const TAnimationSettings& settings);
  ~TIndexedAnimationWriter();
  // The next picture: width x height indices below the colour count.
  void Add(std::span<const uint8_t> indices, uint16_t delay);
  // The same, lossy: a pixel that differs from the picture shown before may
  // be written as its alternate (width x height; see
  // TLZWEncoder::Alternates) where that makes the LZW data shorter.
  // `indices` then become the picture shown. Pixels equal to the ones
  // shown before stay as they are.
  void Add(std::span<uint8_t> indices, std::span<const uint8_t> alternates, uint16_t delay);
  // Writes the last frame and the trailer; returns the bytes written in all.
  uint64_t Finish();

 private:
  void Write(std::span<const uint8_t> indices, std::span<uint8_t> shown,
             std::span<const uint8_t> alternates, uint16_t delay);
  struct State;
  std::unique_ptr<State> state_;
};

// GIF bytes rewritten smaller with the same pictures, or nothing when the
// rewrite would not be smaller (or the animation cannot be written again).
// Errors of reading the input are thrown as the document throws them.
std::optional<std::vector<uint8_t>> OptimizeGIFBytes(std::span<const uint8_t> input);

}  // namespace gifengine::gif
