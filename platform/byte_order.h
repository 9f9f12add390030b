// Numbers of file headers and chunks. GIF, BMP, ICO and WMF store them least
// significant byte first; PNG and JPEG most significant byte first. Every
// reader and writer of the engine takes its helpers from here.
#pragma once

#include <cstdint>

namespace gifengine::platform {

inline uint32_t Get16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
inline uint32_t Get32(const uint8_t* p) {
  return Get16(p) | Get16(p + 2) << 16;
}

inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Big-endian (network order) fields.
inline uint32_t GetBE16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]);
}
inline uint32_t GetBE32(const uint8_t* p) {
  return GetBE16(p) << 16 | GetBE16(p + 2);
}

}  // namespace gifengine::platform
