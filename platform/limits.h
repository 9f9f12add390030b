// The largest picture, in pixels, that any reader or bitmap may allocate. A
// few header bytes can claim gigabytes; like other image libraries we refuse
// such pictures with "Image exceeds maximum size" before allocating.
#pragma once

#include <cstdint>

namespace gifengine::platform {

inline constexpr int64_t kDefaultPixelLimit = int64_t{1} << 28;
// The sum over all frames that one GIF document may load, refused with the
// same message: each frame may be legal and the file still tiny.
inline constexpr int64_t kDefaultDocumentPixelLimit = int64_t{1} << 30;

// The limit in force; fuzz targets lower it so that each input stays cheap.
int64_t PixelLimit();
void SetPixelLimit(int64_t pixels);
int64_t DocumentPixelLimit();
void SetDocumentPixelLimit(int64_t pixels);

}  // namespace gifengine::platform
