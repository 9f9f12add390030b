// LZW decoding and encoding of one large frame, ours beside giflib's, in
// megapixels per second. Two frames: a photo-like one (smooth shading with
// dither noise, 256 colours) and a flat-colour one (large single-colour
// areas), both 4000 x 3000.
//
// Buffers are allocated and touched once outside the timed loops: fresh
// memory costs more than the decoding itself on small machines.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "platform/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kPixels = kWidth * kHeight;

Bytes MakePhotoLike() {
  Bytes pixels(kPixels);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      double v = 0.5 + 0.25 * std::sin(x * 0.0031 + y * 0.0017) +
                 0.15 * std::sin(x * 0.011 - y * 0.007) + 0.08 * std::sin((x + 2 * y) * 0.023);
      int level = static_cast<int>(v * 255) + static_cast<int>((state >> 40) % 3) - 1;
      pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(std::clamp(level, 0, 255));
    }
  }
  return pixels;
}

Bytes MakeFlat() {
  // A 5 x 4 grid of single-colour blocks.
  Bytes pixels(kPixels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      pixels[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint8_t>(17 * (x / 800) + 53 * (y / 750));
    }
  }
  return pixels;
}

const Bytes& Frame(int which) {
  static const Bytes photo = MakePhotoLike();
  static const Bytes flat = MakeFlat();
  return which == 0 ? photo : flat;
}

Bytes EncodeOurs(const Bytes& pixels, uint8_t encoder) {
  platform::TMemoryStream stream;
  gifengine::EncodeImageData(stream, 8, kWidth, kHeight, false, pixels, 256, encoder, nullptr);
  return stream.Bytes();
}

// The frame's image data encoded once with our LZW encoder, and the same
// data wrapped as a GIF file for giflib.
const Bytes& ImageData(int which) {
  static const Bytes photo = EncodeOurs(Frame(0), 0);
  static const Bytes flat = EncodeOurs(Frame(1), 0);
  return which == 0 ? photo : flat;
}

Bytes WrapAsGif(const Bytes& imageData) {
  Bytes gif = {'G',          'I',  'F', '8', '9', 'a', kWidth & 0xFF, kWidth >> 8, kHeight & 0xFF,
               kHeight >> 8, 0xF7, 0,   0};
  for (int i = 0; i < 256; ++i) gif.insert(gif.end(), 3, static_cast<uint8_t>(i));
  const uint8_t descriptor[10] = {
      0x2C, 0, 0, 0, 0, kWidth & 0xFF, kWidth >> 8, kHeight & 0xFF, kHeight >> 8, 0};
  gif.insert(gif.end(), descriptor, descriptor + 10);
  gif.insert(gif.end(), imageData.begin(), imageData.end());
  gif.push_back(0x3B);
  return gif;
}

const Bytes& GifFile(int which) {
  static const Bytes photo = WrapAsGif(ImageData(0));
  static const Bytes flat = WrapAsGif(ImageData(1));
  return which == 0 ? photo : flat;
}

void SetRate(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPixels / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 0 ? "photo-like" : "flat");
}

void CheckSame(const Bytes& decoded, int which) {
  if (decoded != Frame(which)) throw std::runtime_error("decoded frame differs");
}

void BM_DecodeOurs(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Bytes& data = ImageData(which);
  Bytes pixels(kPixels, 1);
  for (auto _ : state) {
    // The frame fills its buffer before decoding: counted here too.
    std::memset(pixels.data(), 0, pixels.size());
    platform::TSpanStream stream(data);
    gifengine::DecodeImageData(stream, kWidth, kHeight, false, pixels, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  CheckSame(pixels, which);
  SetRate(state);
}

struct MemoryReader {
  const Bytes* bytes;
  size_t at;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(count), reader->bytes->size() - reader->at);
  std::memcpy(out, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

void BM_DecodeGiflib(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Bytes& file = GifFile(which);
  Bytes pixels(kPixels, 1);
  for (auto _ : state) {
    MemoryReader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    GifRecordType type;
    if (gif == nullptr || DGifGetRecordType(gif, &type) != GIF_OK ||
        type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) {
      state.SkipWithError("giflib could not open the frame");
      break;
    }
    for (int y = 0; y < kHeight; ++y)
      DGifGetLine(gif, pixels.data() + static_cast<size_t>(y) * kWidth, kWidth);
    DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(pixels.data());
  }
  CheckSame(pixels, which);
  SetRate(state);
}

void BM_EncodeOurs(benchmark::State& state, uint8_t encoder) {
  const int which = static_cast<int>(state.range(0));
  const Bytes& pixels = Frame(which);
  platform::TMemoryStream stream;
  stream.Bytes().reserve(kPixels * 2);
  stream.Bytes().resize(kPixels * 2);  // touched once
  for (auto _ : state) {
    stream.Clear();
    gifengine::EncodeImageData(stream, 8, kWidth, kHeight, false, pixels, 256, encoder, nullptr);
    benchmark::DoNotOptimize(stream.Bytes().data());
  }
  state.counters["bytes"] = static_cast<double>(stream.Bytes().size());
  SetRate(state);
}

void BM_EncodeLzwOurs(benchmark::State& state) {
  BM_EncodeOurs(state, 0);
}
void BM_EncodeRleOurs(benchmark::State& state) {
  BM_EncodeOurs(state, 1);
}

int WriteToMemory(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

void BM_EncodeGiflib(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Bytes pixels = Frame(which);  // EGifPutLine takes a non-const line
  Bytes out;
  out.resize(kPixels * 2);  // touched once
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                 static_cast<GifByteType>(i)};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  for (auto _ : state) {
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToMemory, &error);
    if (gif == nullptr || EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) != GIF_OK) {
      state.SkipWithError("giflib could not start the frame");
      break;
    }
    for (int y = 0; y < kHeight; ++y)
      EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * kWidth, kWidth);
    EGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(out.data());
  }
  GifFreeMapObject(map);
  state.counters["bytes"] = static_cast<double>(out.size());
  SetRate(state);
}

}  // namespace

BENCHMARK(BM_DecodeOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGiflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLzwOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGiflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRleOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
