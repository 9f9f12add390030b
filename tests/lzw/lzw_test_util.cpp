/*
 * Builds and takes apart GIF image data for the codec tests. Codes are packed into bytes and cut
 * into sub-blocks on the way out, then joined and split into codes again on the way back.
 * ReadCodes and WithDecoderWidths both track the decoder's table size to know each code's width,
 * so their width rules must stay in step. Thin wrappers run the library's encoders and decoders,
 * while MakeGif wraps image data in a complete file that giflib can check. The frame makers draw
 * their pixels from a seeded generator.
 */
#include "lzw_test_util.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "frame/gif_item.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_decoder_reference.h"
#include "lzw/lzw_encoder.h"
#include "platform/stream.h"

namespace lzwtest {

// Codes are packed lowest bit first. For example 4, 0, 1, 5 at 3 bits each add up to 4 + (1 << 6)
// + (5 << 9) = 0x0A44, written as 0x44, 0x0A.
Bytes PackCodes(const std::vector<Code>& codes) {
  Bytes out;
  uint64_t bucket = 0;
  int bits = 0;
  for (const Code& code : codes) {
    // The mask keeps a value too large for its width from spilling into the codes after it.
    bucket |= static_cast<uint64_t>(code.value & ((1 << code.width) - 1)) << bits;
    bits += code.width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(bucket));
      bucket >>= 8;
      bits -= 8;
    }
  }
  // The last partial byte goes out with its unused high bits zero.
  if (bits > 0) out.push_back(static_cast<uint8_t>(bucket));
  return out;
}

// blockSize must be 1 to 255: zero would never advance, and a larger length does not fit its byte.
// Empty data yields the terminator alone, or nothing without one.
Bytes SubBlocks(const Bytes& data, size_t blockSize, bool terminator) {
  Bytes out;
  for (size_t start = 0; start < data.size(); start += blockSize) {
    size_t n = std::min(blockSize, data.size() - start);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(start),
               data.begin() + static_cast<ptrdiff_t>(start + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

Bytes ImageData(int minCodeSize, const std::vector<Code>& codes, size_t blockSize) {
  Bytes out{static_cast<uint8_t>(minCodeSize)};
  Bytes blocks = SubBlocks(PackCodes(codes), blockSize);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// Starts at 1 to step over the code size byte. consumed ends up just past the terminator, or at
// the end of the data when there is none.
Bytes JoinSubBlocks(const Bytes& imageData, size_t* consumed) {
  Bytes data;
  size_t at = 1;
  while (at < imageData.size()) {
    size_t n = imageData[at++];
    if (n == 0) break;
    // A block cut short gives what is left of it; at never exceeds the size here, so the
    // subtraction cannot wrap.
    n = std::min(n, imageData.size() - at);
    data.insert(data.end(), imageData.begin() + static_cast<ptrdiff_t>(at),
                imageData.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  }
  if (consumed != nullptr) *consumed = at;
  return data;
}

// Stops after the end code, or when fewer bits remain than the current width, so padding bits are
// not taken for a code.
std::vector<Code> ReadCodes(const Bytes& imageData) {
  std::vector<Code> codes;
  if (imageData.empty()) return codes;
  const int n = imageData[0];
  const int clear = 1 << n;
  const int end = clear + 1;
  Bytes data = JoinSubBlocks(imageData);
  const size_t totalBits = data.size() * 8;
  size_t bit = 0;
  int width = n + 1;
  int nextFree = clear + 2;
  int widthLimit = 2 * clear;
  bool firstAfterClear = true;
  while (bit + static_cast<size_t>(width) <= totalBits) {
    int value = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      value |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    }
    codes.push_back({value, width});
    if (value == clear) {
      width = n + 1;
      nextFree = clear + 2;
      widthLimit = 2 * clear;
      firstAfterClear = true;
      continue;
    }
    if (value == end) break;
    // The first code after a clear has no previous string to extend, so it defines no table entry.
    if (firstAfterClear) {
      firstAfterClear = false;
      continue;
    }
    if (nextFree < 4096) {
      ++nextFree;
      // At code size 8, codes 2 to 255 of the stream define 258 to 511; nextFree is then 512, and
      // code 256 is read with 10 bits. Doubling stops at 4096, which holds the width at 12.
      if (nextFree >= widthLimit && widthLimit < 4096) {
        widthLimit *= 2;
        ++width;
      }
    }
  }
  return codes;
}

// Unlike ReadCodes, this goes on after an end code, so tests can build streams with end codes in
// the middle.
std::vector<Code> WithDecoderWidths(int minCodeSize, const std::vector<int>& values) {
  const int clear = 1 << minCodeSize;
  std::vector<Code> codes;
  int width = minCodeSize + 1;
  int nextFree = clear + 2;
  int widthLimit = 2 * clear;
  bool firstAfterClear = true;
  for (int value : values) {
    codes.push_back({value, width});
    if (value == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      widthLimit = 2 * clear;
      firstAfterClear = true;
    } else if (firstAfterClear) {
      // Even an end code uses up the first place after a clear.
      firstAfterClear = false;
    } else if (value != clear + 1 && nextFree < 4096) {
      ++nextFree;
      if (nextFree >= widthLimit && widthLimit < 4096) {
        widthLimit *= 2;
        ++width;
      }
    }
  }
  return codes;
}

// imageData must bring its own code size byte and terminator. The grey colour table has at least
// two entries, because the header's size field cannot express fewer.
Bytes MakeGif(int width, int height, int bits, bool interlaced, const Bytes& imageData) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  auto word = [&gif](int v) {
    gif.push_back(static_cast<uint8_t>(v & 0xFF));
    gif.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  int tableBits = std::max(bits, 1);
  word(width);
  word(height);
  gif.push_back(static_cast<uint8_t>(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));
  gif.push_back(0);
  gif.push_back(0);
  for (int i = 0; i < (1 << tableBits); ++i) {
    for (int c = 0; c < 3; ++c) gif.push_back(static_cast<uint8_t>(i));
  }
  gif.push_back(0x2C);
  word(0);
  word(0);
  word(width);
  word(height);
  gif.push_back(interlaced ? 0x40 : 0x00);
  gif.insert(gif.end(), imageData.begin(), imageData.end());
  gif.push_back(0x3B);
  return gif;
}

namespace {

// Borrows the bytes, which must outlive the giflib handle.
struct MemoryReader {
  const Bytes* bytes;
  size_t at;
};

// Near the end it returns fewer bytes than asked for, and then 0, which giflib treats as a read
// failure.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(count), reader->bytes->size() - reader->at);
  std::memcpy(out, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

}  // namespace

// Returns the first image only. A failed open, a file without an image or a single bad row gives
// nullopt, never a partial frame.
std::optional<Bytes> GiflibDecode(const Bytes& gifBytes) {
  MemoryReader reader{&gifBytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr) return std::nullopt;
  std::optional<Bytes> result;
  GifRecordType type;
  while (!result && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) break;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
    int width = gif->Image.Width;
    int height = gif->Image.Height;
    Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<int> order;
    // giflib delivers interlaced rows in file order, so each must be sent to its place in the
    // frame.
    if (gif->Image.Interlace) {
      order = InterlacedRowOrder(height);
    } else {
      for (int y = 0; y < height; ++y) order.push_back(y);
    }
    bool ok = true;
    for (int row : order) {
      if (DGifGetLine(gif, pixels.data() + static_cast<size_t>(row) * width, width) != GIF_OK) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    result = std::move(pixels);
  }
  DGifCloseFile(gif, &error);
  return result;
}

// A GIFException becomes part of the result, beside the pixels and position reached by then; other
// exceptions pass through.
DecodeResult RunDecoder(Decoder which, const Bytes& data, int width, int height, bool interlaced,
                        uint8_t fill) {
  DecodeResult result;
  result.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
  // Stray bytes that vary by position expose pixels the decoder leaves unwritten, since it is told
  // the fill value but not given a filled buffer.
  if (which == Decoder::Unfilled) {
    for (size_t i = 0; i < result.pixels.size(); ++i)
      result.pixels[i] = static_cast<uint8_t>(i * 131 + 17) ^ 0x5A;
  }
  gifengine::platform::TSpanStream stream(data);
  auto warn = [&result](const std::string& message) { result.warnings.push_back(message); };
  try {
    if (which == Decoder::Unfilled) {
      gifengine::lzw::DecodeImageDataUnfilled(stream, width, height, interlaced, result.pixels,
                                              warn, fill);
    } else if (which == Decoder::Fast) {
      gifengine::lzw::DecodeImageData(stream, width, height, interlaced, result.pixels, warn);
    } else {
      gifengine::lzw::DecodeImageDataReference(stream, width, height, interlaced, result.pixels,
                                               warn);
    }
  } catch (const gifengine::platform::GIFException& e) {
    result.error = e.what();
  }
  result.position = stream.Position();
  return result;
}

// A negative colorCount stands for the full palette, such as 16 at 4 bits.
Bytes Encode(const Bytes& pixels, int width, int height, int bits, bool interlaced, int encoder,
             int colorCount) {
  gifengine::platform::TMemoryStream stream;
  if (colorCount < 0) colorCount = 1 << bits;
  gifengine::lzw::EncodeImageData(stream, bits, width, height, interlaced, pixels, colorCount,
                                  static_cast<uint8_t>(encoder), nullptr);
  return stream.Bytes();
}

// The waves keep v between 0.02 and 0.98, but the noise of -1 to 1 can leave the range, hence the
// clamp.
Bytes PhotoLikeFrame(int width, int height, int bits, uint32_t seed) {
  Rng rng(seed);
  const int levels = 1 << bits;
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v = 0.5 + 0.25 * std::sin(x * 0.013 + y * 0.007) +
                 0.15 * std::sin(x * 0.041 - y * 0.029) + 0.08 * std::sin((x + 2 * y) * 0.11);
      int level = static_cast<int>(v * (levels - 1)) + static_cast<int>(rng.Below(3)) - 1;
      pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp(level, 0, levels - 1));
    }
  }
  return pixels;
}

Bytes RunsFrame(int width, int height, int bits, uint32_t seed) {
  Rng rng(seed);
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  size_t at = 0;
  while (at < pixels.size()) {
    uint32_t kind = rng.Below(10);
    // Half the runs are 1 to 4 pixels, four in ten up to 60 and the rest up to 5000. Runs cross
    // row ends, and the last is cut to fit.
    size_t run = kind < 5 ? 1 + rng.Below(4) : kind < 9 ? 1 + rng.Below(60) : 1 + rng.Below(5000);
    auto value = static_cast<uint8_t>(rng.Below(1u << bits));
    for (size_t i = 0; i < run && at < pixels.size(); ++i) pixels[at++] = value;
  }
  return pixels;
}

Bytes NoiseFrame(int width, int height, int bits, uint32_t seed) {
  Rng rng(seed);
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto& p : pixels) p = static_cast<uint8_t>(rng.Below(1u << bits));
  return pixels;
}

// Entry k is the frame row stored k-th in the file. Height 5 gives 0, 4, 2, 1, 3; passes that
// start below the frame add nothing.
std::vector<int> InterlacedRowOrder(int height) {
  std::vector<int> rows;
  const int start[4] = {0, 4, 2, 1};
  const int step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
  }
  return rows;
}

}  // namespace lzwtest
