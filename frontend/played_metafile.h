// Metafiles played in a helper process. The converter is one static program
// so that it starts fast, and a static program cannot load Cairo at run time;
// so it reads and measures a metafile itself but has gifconv-metafile, a
// small dynamic program installed beside it, play the picture. A picture
// that crashes the rasteriser then costs one error instead of the whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/canvas.h"
#include "wmf/metafile.h"

namespace gifconv {

// The helper's file name; it is looked for beside the running program, then
// in ../libexec/gifconv/ from there.
inline constexpr char kMetafileHelper[] = "gifconv-metafile";

// Why playing a picture, or making its mask, failed in the helper: the
// exception's class name and message.
struct TPlayFailure {
  std::string className;
  std::string message;
};

// What the helper says of one picture besides its pixels.
struct TPlayedMask {
  std::optional<TPlayFailure> drawFailure;  // then nothing else follows
  std::optional<TPlayFailure> maskFailure;
  bool hasMask = false;
  // Rows of (width + 7) / 8 bytes, leftmost pixel in the top bit, 1 where
  // the picture leaves the background alone.
  std::vector<uint8_t> mask;
};

// Where an answer is read from: fills up to `count` bytes, returns how many
// (0 at the end).
using TAnswerSource = std::function<size_t(uint8_t* buffer, size_t count)>;
// Takes pixel row y (width * 3 bytes, blue green red) of the picture played
// over white, with its row of the mask (empty when there is none).
using TPixelRowSink =
    std::function<void(int y, std::span<const uint8_t> row, std::span<const uint8_t> mask)>;

// A metafile whose Draw and CreateMask come from the helper. Reading the file
// and its size are the engine's own, so a damaged file is refused with the
// same error and without starting anything.
class TPlayedMetafile : public gifengine::wmf::TMetafile {
 public:
  // The picture as it is played over white. A picture-sized rectangle on a
  // 24-bit canvas (the import's case) gets the pixels the picture paints;
  // any other target is drawn from the played bitmap, white included.
  void Draw(gifengine::picture::TCanvas& canvas,
            const gifengine::picture::TRect& rect) const override;
  std::unique_ptr<gifengine::picture::TBitmap> CreateMask() const override;

 private:
  // Plays the picture in the helper, handing its rows to `rows`, and keeps
  // the rest of the answer for CreateMask.
  const TPlayedMask& Play(const TPixelRowSink& rows) const;
  mutable std::optional<TPlayedMask> played_;
};

// Plays metafiles with the helper at `path` instead of the one beside the
// program: for a program that links the converter in (its tests).
void SetMetafileHelper(std::string path);

// The helper's side: reads a metafile from `input` to its end, plays it and
// writes the answer to `output`. Returns the process's exit status.
int ServeMetafile(int input, int output);

// The parent's side, exposed for tests: reads the answer for a picture of
// width x height, handing each pixel row to `rows` when it played. Raises
// EOutOfResources on an answer that does not hold together, and never reads
// more than such a picture's answer can hold.
TPlayedMask ReadPlayedPicture(const TAnswerSource& source, int width, int height,
                              const TPixelRowSink& rows);

}  // namespace gifconv
