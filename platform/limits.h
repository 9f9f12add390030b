// The largest picture, in pixels, that any reader or bitmap may allocate. A
// few header bytes can claim gigabytes; like other image libraries we refuse
// such pictures with "Image exceeds maximum size" before allocating.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace gifengine::platform {

inline constexpr int64_t kDefaultPixelLimit = int64_t{1} << 28;
// The sum over all frames that one GIF document may load, refused with the
// same message: each frame may be legal and the file still tiny.
inline constexpr int64_t kDefaultDocumentPixelLimit = int64_t{1} << 30;
// Frames of one GIF document; none by default, as before there was a cap.
inline constexpr int64_t kDefaultFrameLimit = std::numeric_limits<int64_t>::max();

// The limits in force: those of the innermost TLimitScope of this thread,
// else the process-wide values, which fuzz targets lower so that each input
// stays cheap.
int64_t PixelLimit();
void SetPixelLimit(int64_t pixels);
int64_t DocumentPixelLimit();
void SetDocumentPixelLimit(int64_t pixels);
int64_t FrameLimit();
void SetFrameLimit(int64_t frames);

// Limits of one document or picture; an empty field keeps what is in force.
struct TLimitOverrides {
  std::optional<int64_t> Pixels;
  std::optional<int64_t> DocumentPixels;
  std::optional<int64_t> Frames;
};

// Puts overrides in force on the calling thread while it lives, so that a
// load reads its own document's limits wherever the check sits. Scopes nest.
class TLimitScope {
 public:
  explicit TLimitScope(const TLimitOverrides& overrides);
  ~TLimitScope();
  TLimitScope(const TLimitScope&) = delete;
  TLimitScope& operator=(const TLimitScope&) = delete;

 private:
  int64_t pixels_;
  int64_t documentPixels_;
  int64_t frames_;
  const TLimitScope* outer_;
  friend int64_t PixelLimit();
  friend int64_t DocumentPixelLimit();
  friend int64_t FrameLimit();
};

}  // namespace gifengine::platform
