// LZW decoding and encoding of one large frame, ours beside the peers
// (giflib, and Wuffs when its source is at hand), in megapixels per second.
// The frames, all 4000 x 3000:
//   photo      smooth shading with dither noise over 256 levels, as an
//              error-diffused photo (the 8.7 MB GIF of the speed notes);
//   flat       a logo of a few flat colours drawn at 400 x 300 and scaled up
//              ten times, as pictures from drawing programs are;
//   interlaced the photo stored in the four-pass row order;
//   cube       a colour photo mapped onto the 6 x 6 x 6 cube without
//              dithering (what gifconv x.bmp makes of a photo);
//   thumb      the photo's top left 256 x 256 pixels alone (encoding only),
//              where a frame's fixed costs show.
// Every decoder's indices are checked against the frame that was encoded.
//
// Buffers are allocated and touched once outside the timed loops: fresh
// memory costs more than the decoding itself on small machines.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"
#include "platform/stream.h"

#ifdef GIFCONV_HAVE_WUFFS
#include "wuffs_peer.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kPixels = kWidth * kHeight;

enum Kind { kPhoto, kFlat, kInterlaced, kCube, kScreen, kThumb };
const char* const kKindNames[] = {"photo", "flat", "interlaced", "cube", "screen", "thumb"};
constexpr int kThumbSize = 256;

bool IsInterlaced(int kind) {
  return kind == kInterlaced;
}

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

Bytes MakeFlatLogo() {
  // Drawn small: a background, two discs, a ring, a band of stripes and a
  // diagonal bar, then every pixel made a 10 x 10 block.
  constexpr int kScale = 10;
  constexpr int w = kWidth / kScale, h = kHeight / kScale;
  Bytes small(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t c = 1;
      auto inDisc = [&](int cx, int cy, int r) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
      };
      if (inDisc(110, 120, 80)) c = 4;
      if (inDisc(110, 120, 50)) c = 7;
      if (inDisc(290, 170, 70) && !inDisc(290, 170, 45)) c = 9;
      if (y > 240 && y < 280 && (x / 12) % 2 == 0) c = 12;
      if (std::abs((x - y) - 60) < 8 && y < 230) c = 15;
      small[static_cast<size_t>(y) * w + x] = c;
    }
  }
  Bytes pixels(kPixels);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[static_cast<size_t>(y) * kWidth + x] =
          small[static_cast<size_t>(y / kScale) * w + x / kScale];
  return pixels;
}

Bytes MakeCubeMapped() {
  Bytes pixels(kPixels);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      int grain = static_cast<int>((state >> 40) % 9) - 4;
      auto channel = [&](double v) {
        return std::clamp(static_cast<int>(v * 255) + grain, 0, 255);
      };
      int r = channel(0.5 + 0.3 * std::sin(x * 0.0021 + y * 0.0013));
      int g = channel(0.5 + 0.3 * std::sin(x * 0.0017 - y * 0.0025 + 1.0));
      int b = channel(0.5 + 0.25 * std::sin((x + y) * 0.0011 + 2.0));
      // The nearest of the cube's levels 0, 51, ..., 255 per channel.
      pixels[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint8_t>((r + 25) / 51 * 36 + (g + 25) / 51 * 6 + (b + 25) / 51);
    }
  }
  return pixels;
}

// Flat content as it comes: a screenshot of a desktop. A plain background,
// overlapping windows with shaded title bars, lines of text whose glyph
// edges are antialiased (a grey ramp between ink and paper), buttons with
// borders, and small many-coloured icons. Deterministic.
Bytes MakeScreenshot() {
  Bytes pixels(kPixels, 20);  // the desktop
  uint64_t state = 0x51A7E5C0FFEEull;
  auto next = [&](uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  auto at = [&](int x, int y) -> uint8_t& {
    return pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
  };
  auto rect = [&](int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) at(x, y) = c;
  };
  // Ink 0, paper 255: a glyph's edge pixels take the grey levels between.
  auto text = [&](int x0, int y0, int x1, int size) {
    for (int x = x0; x < x1 - size;) {
      const int glyph = size / 2 + static_cast<int>(next(static_cast<uint64_t>(size / 2 + 1)));
      if (next(7) == 0) {  // a space between words
        x += glyph;
        continue;
      }
      const uint64_t shape = next(1u << 20);
      for (int gy = 0; gy < size && y0 + gy < kHeight; ++gy) {
        for (int gx = 0; gx < glyph - 1 && x + gx < kWidth; ++gx) {
          const bool stem = (shape >> ((gx * 3 + gy / 3) % 20) & 1) != 0;
          const bool bar = gy == size / 2 || gy == 1 || gy == size - 2;
          if (!(stem && (gx % 3 == 0 || bar))) continue;
          at(x + gx, y0 + gy) = 0;
          // Antialiased neighbours.
          if (x + gx + 1 < kWidth && at(x + gx + 1, y0 + gy) == 255)
            at(x + gx + 1, y0 + gy) = static_cast<uint8_t>(96 + next(4) * 32);
        }
      }
      x += glyph;
    }
  };
  for (int w = 0; w < 14; ++w) {
    const int x0 = static_cast<int>(next(kWidth - 800));
    const int y0 = static_cast<int>(next(kHeight - 600));
    const int x1 = x0 + 600 + static_cast<int>(next(1400));
    const int y1 = y0 + 400 + static_cast<int>(next(1200));
    rect(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 40);  // border
    rect(x0, y0, x1, y1, 255);
    // Title bar: a vertical shade through a few palette steps.
    for (int y = y0; y < y0 + 36 && y < kHeight; ++y)
      rect(x0, y, x1, y + 1, static_cast<uint8_t>(200 + (y - y0) / 3));
    text(x0 + 12, y0 + 10, x1 - 120, 16);
    for (int b = 0; b < 3; ++b) rect(x1 - 30 - b * 32, y0 + 8, x1 - 8 - b * 32, y0 + 28, 180);
    // Text lines, then a row of buttons.
    int y = y0 + 56;
    for (; y < y1 - 80; y += 22) {
      if (next(9) == 0) continue;  // a blank line
      text(x0 + 20, y, x1 - 20 - static_cast<int>(next(300)), 14);
    }
    for (int b = 0; b < 3; ++b) {
      const int bx = x1 - 130 * (b + 1);
      rect(bx, y1 - 50, bx + 110, y1 - 18, 60);
      rect(bx + 1, y1 - 49, bx + 109, y1 - 19, 230);
      text(bx + 20, y1 - 42, bx + 95, 14);
    }
  }
  // Icons on the desktop: 48 x 48, many colours each.
  for (int i = 0; i < 40; ++i) {
    const int x0 = 40 + (i % 4) * 90, y0 = 40 + (i / 4) * 110;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x)
        at(x0 + x, y0 + y) = static_cast<uint8_t>(64 + (i * 7 + (x / 6) * 3 + (y / 6) * 5) % 96);
    text(x0, y0 + 56, x0 + 80, 12);
  }
  return pixels;
}

const Bytes& Frame(int kind);

Bytes MakeThumb() {
  Bytes pixels;
  const Bytes& photo = Frame(kPhoto);
  for (int y = 0; y < kThumbSize; ++y) {
    const auto row = photo.begin() + static_cast<ptrdiff_t>(y) * kWidth;
    pixels.insert(pixels.end(), row, row + kThumbSize);
  }
  return pixels;
}

const Bytes& Frame(int kind) {
  static const Bytes photo = MakePhotoLike();
  static const Bytes flat = MakeFlatLogo();
  static const Bytes cube = MakeCubeMapped();
  if (kind == kScreen) {
    static const Bytes screen = MakeScreenshot();
    return screen;
  }
  if (kind == kThumb) {
    static const Bytes thumb = MakeThumb();
    return thumb;
  }
  return kind == kFlat ? flat : kind == kCube ? cube : photo;
}

int FrameWidth(int kind) {
  return kind == kThumb ? kThumbSize : kWidth;
}
int FrameHeight(int kind) {
  return kind == kThumb ? kThumbSize : kHeight;
}

Bytes EncodeOurs(int kind, uint8_t encoder) {
  gifengine::platform::TMemoryStream stream;
  gifengine::lzw::EncodeImageData(stream, 8, kWidth, kHeight, IsInterlaced(kind), Frame(kind), 256,
                                  encoder, nullptr);
  return stream.Bytes();
}

// The frame's image data encoded once with our LZW encoder, and the same
// data wrapped as a GIF file for the peers.
const Bytes& ImageData(int kind) {
  static const Bytes data[] = {EncodeOurs(kPhoto, 0), EncodeOurs(kFlat, 0),
                               EncodeOurs(kInterlaced, 0), EncodeOurs(kCube, 0),
                               EncodeOurs(kScreen, 0)};
  return data[kind];
}

Bytes WrapAsGif(int kind) {
  const Bytes& imageData = ImageData(kind);
  Bytes gif = {'G',          'I',  'F', '8', '9', 'a', kWidth & 0xFF, kWidth >> 8, kHeight & 0xFF,
               kHeight >> 8, 0xF7, 0,   0};
  for (int i = 0; i < 256; ++i) gif.insert(gif.end(), 3, static_cast<uint8_t>(i));
  const uint8_t flags = IsInterlaced(kind) ? 0x40 : 0;
  const uint8_t descriptor[10] = {
      0x2C, 0, 0, 0, 0, kWidth & 0xFF, kWidth >> 8, kHeight & 0xFF, kHeight >> 8, flags};
  gif.insert(gif.end(), descriptor, descriptor + 10);
  gif.insert(gif.end(), imageData.begin(), imageData.end());
  gif.push_back(0x3B);
  return gif;
}

const Bytes& GifFile(int kind) {
  static const Bytes files[] = {WrapAsGif(kPhoto), WrapAsGif(kFlat), WrapAsGif(kInterlaced),
                                WrapAsGif(kCube), WrapAsGif(kScreen)};
  return files[kind];
}

void SetRate(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const double pixels = static_cast<double>(FrameWidth(kind)) * FrameHeight(kind);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * pixels / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(kKindNames[state.range(0)]);
}

void CheckSame(benchmark::State& state, const uint8_t* decoded, int kind) {
  if (std::memcmp(decoded, Frame(kind).data(), kPixels) != 0)
    state.SkipWithError("decoded indices differ from the frame");
}

void BM_DecodeOurs(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const Bytes& data = ImageData(kind);
  Bytes pixels(kPixels, 1);
  for (auto _ : state) {
    // The frame fills its buffer before decoding: counted here too.
    std::memset(pixels.data(), 0, pixels.size());
    gifengine::platform::TSpanStream stream(data);
    gifengine::lzw::DecodeImageData(stream, kWidth, kHeight, IsInterlaced(kind), pixels, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  CheckSame(state, pixels.data(), kind);
  SetRate(state);
}

// The public path: a whole GIF file through TGIFImage::LoadFromStream, the
// frame's buffer allocated by each load as a program loading file after file
// gets it (the last frame's buffer, once released, serves the next).
// Measured beside the bare decoder above, whose buffer stays warm.
void BM_LoadOurs(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const Bytes& file = GifFile(kind);
  bool same = true;
  for (auto _ : state) {
    gifengine::gif::TGIFImage document;
    gifengine::platform::TSpanStream stream(file);
    document.LoadFromStream(stream);
    const uint8_t* pixels = document.FrameList().FrameAt(0)->Pixels();
    benchmark::DoNotOptimize(pixels);
    if (state.iterations() == 0) same = std::memcmp(pixels, Frame(kind).data(), kPixels) == 0;
  }
  if (!same) state.SkipWithError("decoded indices differ from the frame");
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
  const int kind = static_cast<int>(state.range(0));
  const Bytes& file = GifFile(kind);
  Bytes pixels(kPixels, 1);
  // Lines arrive in file order; an interlaced frame's go to their rows.
  std::vector<int> rows;
  for (int pass = 0; pass < 4; ++pass) {
    static constexpr int kFirst[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int y = IsInterlaced(kind) ? kFirst[pass] : 0; y < kHeight;
         y += IsInterlaced(kind) ? kStep[pass] : 1)
      rows.push_back(y);
    if (!IsInterlaced(kind)) break;
  }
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
    for (int y : rows) DGifGetLine(gif, pixels.data() + static_cast<size_t>(y) * kWidth, kWidth);
    DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(pixels.data());
  }
  CheckSame(state, pixels.data(), kind);
  SetRate(state);
}

void BM_DecodeWuffs(benchmark::State& state) {
#ifdef GIFCONV_HAVE_WUFFS
  const int kind = static_cast<int>(state.range(0));
  const Bytes& file = GifFile(kind);
  Bytes buffer(kWuffsPeerPaletteBytes + kPixels, 1);
  for (auto _ : state) {
    const char* error =
        wuffs_peer_decode_indices(file.data(), file.size(), buffer.data(), buffer.size());
    if (error != nullptr) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  CheckSame(state, buffer.data() + kWuffsPeerPaletteBytes, kind);
  SetRate(state);
#else
  state.SkipWithError("Wuffs not built in (no ../shared/peers/wuffs): peer skipped");
  for (auto _ : state) {
  }
#endif
}

void BM_EncodeOurs(benchmark::State& state, uint8_t encoder) {
  const int kind = static_cast<int>(state.range(0));
  const Bytes& pixels = Frame(kind);
  gifengine::platform::TMemoryStream stream;
  stream.Bytes().reserve(kPixels * 2);
  stream.Bytes().resize(kPixels * 2);  // touched once
  for (auto _ : state) {
    stream.Clear();
    gifengine::lzw::EncodeImageData(stream, 8, FrameWidth(kind), FrameHeight(kind), false, pixels,
                                    256, encoder, nullptr);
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
  const int kind = static_cast<int>(state.range(0));
  Bytes pixels = Frame(kind);  // EGifPutLine takes a non-const line
  const int width = FrameWidth(kind), height = FrameHeight(kind);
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
    if (gif == nullptr || EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) {
      state.SkipWithError("giflib could not start the frame");
      break;
    }
    for (int y = 0; y < height; ++y)
      EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * width, width);
    EGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(out.data());
  }
  GifFreeMapObject(map);
  state.counters["bytes"] = static_cast<double>(out.size());
  SetRate(state);
}

}  // namespace

// Decoding: photo, flat, interlaced photo. Encoding: photo, flat, cube,
// thumb.
// The screenshot is flat content as it comes, beside the synthetic flat
// logo.
BENCHMARK(BM_DecodeOurs)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kInterlaced)
    ->Arg(kScreen)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOurs)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kInterlaced)
    ->Arg(kScreen)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWuffs)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kInterlaced)
    ->Arg(kScreen)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGiflib)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kInterlaced)
    ->Arg(kScreen)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLzwOurs)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kCube)
    ->Arg(kScreen)
    ->Arg(kThumb)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGiflib)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kCube)
    ->Arg(kScreen)
    ->Arg(kThumb)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRleOurs)
    ->Arg(kPhoto)
    ->Arg(kFlat)
    ->Arg(kCube)
    ->Arg(kScreen)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
