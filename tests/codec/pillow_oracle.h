// Pillow as an independent decoder: pictures decoded by /usr/bin/python3 with
// PIL, converted to RGBA, for cross-checking our readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gifconv_test {

struct RgbaImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // red, green, blue, alpha; rows top first
  const uint8_t* At(int x, int y) const {
    return Pixels.data() + 4 * (static_cast<size_t>(y) * static_cast<size_t>(Width) + x);
  }
};

// One entry per file: the decoded picture, or nothing where Pillow refused
// it. Returns nothing at all when Pillow cannot be run.
std::optional<std::vector<std::optional<RgbaImage>>> PillowDecode(
    const std::vector<std::string>& files);

// The files of a directory (not recursive) with one of the extensions
// (lower case, with the dot), sorted; empty when it does not exist.
std::vector<std::string> FilesIn(const std::string& directory,
                                 const std::vector<std::string>& extensions);
// The same, through every subdirectory.
std::vector<std::string> FilesUnder(const std::string& directory,
                                    const std::vector<std::string>& extensions);

}  // namespace gifconv_test
