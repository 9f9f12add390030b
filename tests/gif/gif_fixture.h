// Helpers for tests that build GIF bytes by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/stream.h"

namespace gifengine::testing {

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "GIF89a", a width x height screen with a two-colour global table
// (black, white).
inline std::vector<uint8_t> Header(int width, int height, const char* version = "89a") {
  return Join({Bytes({'G', 'I', 'F', version[0], version[1], version[2], width & 0xFF, width >> 8,
                      height & 0xFF, height >> 8, 0x80, 0, 0}),
               Bytes({0, 0, 0, 255, 255, 255})});
}

// An image descriptor at (0, 0) followed by the data of a 1 x 1 frame of
// index 0 at minimum code size 2: clear (4), 0, end (5) in 3-bit codes.
inline std::vector<uint8_t> OnePixelImage(int packed = 0) {
  return Bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, packed, 2, 2, 0x44, 0x01, 0});
}

// Collects the warnings a document reports.
struct WarningLog {
  explicit WarningLog(gif::TGIFImage& document) {
    document.WarningHandler = [this](gifengine::picture::TPersistent*, uint8_t,
                                     const std::string& message) { messages.push_back(message); };
  }
  std::vector<std::string> messages;
};

// Loads bytes into the document and returns the error message, or "" when
// the load went through.
inline std::string LoadBytes(gif::TGIFImage& document, const std::vector<uint8_t>& bytes) {
  gifengine::platform::TMemoryStream stream(bytes);
  try {
    document.LoadFromStream(stream);
  } catch (const gifengine::platform::Exception& e) {
    return e.what();
  }
  return {};
}

inline std::vector<uint8_t> SaveBytes(gif::TGIFImage& document) {
  gifengine::platform::TMemoryStream stream;
  document.SaveToStream(stream);
  return stream.Bytes();
}

}  // namespace gifengine::testing
