// Helpers of the LZW tests: a code packer for hand-made data, an
// independent code reader, a minimal GIF container for giflib, and a
// runner that records everything a decoder shows (pixels, warnings, error,
// stream position).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lzwtest {

using Bytes = std::vector<uint8_t>;

// One code at an explicit width.
struct Code {
  int value;
  int width;
};

// Packs codes least significant bit first; the last byte is padded with 0.
Bytes PackCodes(const std::vector<Code>& codes);

// Wraps data into sub-blocks of `blockSize` bytes (the last may be shorter),
// adding the terminator when asked.
Bytes SubBlocks(const Bytes& data, size_t blockSize = 255, bool terminator = true);

// Minimum code size byte, then the codes in sub-blocks, then the terminator.
Bytes ImageData(int minCodeSize, const std::vector<Code>& codes, size_t blockSize = 255);

// Reads the codes of image data (minimum code size byte and sub-blocks) the
// way a GIF decoder tracks code widths. Stops after the end code or when the
// data ends. Independent of the decoders under test.
std::vector<Code> ReadCodes(const Bytes& imageData);

// Gives each code value the width a GIF decoder reads it at (the stream
// starts as after a clear code).
std::vector<Code> WithDecoderWidths(int minCodeSize, const std::vector<int>& values);

// The data bytes of the sub-blocks of image data (after the code size byte).
Bytes JoinSubBlocks(const Bytes& imageData, size_t* consumed = nullptr);

// A complete GIF with one frame and a global table of 2^bits grey entries.
Bytes MakeGif(int width, int height, int bits, bool interlaced, const Bytes& imageData);

// Decodes the first frame of a GIF with giflib; rows are returned top to
// bottom (interlaced frames are put in place here). Empty on failure.
std::optional<Bytes> GiflibDecode(const Bytes& gif);

// What a decoder run shows.
struct DecodeResult {
  Bytes pixels;
  std::vector<std::string> warnings;
  std::string error;  // message of a GIFException, empty when none
  int64_t position = 0;
  bool operator==(const DecodeResult&) const = default;
};

// Unfilled: the fast decoder given a buffer of stray bytes and the fill
// value to lay down where the data does not reach.
enum class Decoder { Fast, Reference, Unfilled };

// Decodes `data` (starting with the code size byte) into a width x height
// buffer pre-filled with `fill` (with stray bytes for Unfilled).
DecodeResult RunDecoder(Decoder which, const Bytes& data, int width, int height, bool interlaced,
                        uint8_t fill = 0);

// Encodes with one of the encoders (0 LZW, 1 run-length).
Bytes Encode(const Bytes& pixels, int width, int height, int bits, bool interlaced, int encoder,
             int colorCount = -1);

// Test pictures.
Bytes PhotoLikeFrame(int width, int height, int bits, uint32_t seed);
Bytes RunsFrame(int width, int height, int bits, uint32_t seed);
Bytes NoiseFrame(int width, int height, int bits, uint32_t seed);

// Rows of the four-pass order for `height`.
std::vector<int> InterlacedRowOrder(int height);

// A small deterministic generator.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

}  // namespace lzwtest
