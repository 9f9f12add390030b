// Import of a 4000 x 3000 24-bit photo into a GIF document and saving it,
// with the default settings (the 216-colour cube, nearest colour), which is
// what the converter does for a BMP or JPEG photo. The pieces are timed on
// their own as well: the reduction to the cube, and the import without the
// save. Figures in megapixels per second.
//
// The picture is made once, outside the timed loops, as a loaded BMP file
// would be (a device-independent bitmap whose pixels nobody else writes).
// The output stream is reused, so its growth is not timed after the first
// iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "color/color_reduction.h"
#include "frame/gif_frame.h"
#include "gif/gif_image.h"
#include "picture/bitmap.h"
#include "platform/stream.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// Smooth shading in three channels with a little sensor-like noise.
std::unique_ptr<gifengine::picture::TBitmap> MakePhoto() {
  const size_t stride = static_cast<size_t>(gifengine::picture::DIBRowBytes(kWidth, 24));
  auto pixels = std::make_unique<uint8_t[]>(stride * kHeight);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = pixels.get() + stride * static_cast<size_t>(y);
    for (int x = 0; x < kWidth; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const int noise = static_cast<int>((state >> 40) % 7) - 3;
      const double r = 0.5 + 0.3 * std::sin(x * 0.0021 + y * 0.0013) + 0.1 * std::sin(x * 0.017);
      const double g = 0.5 + 0.3 * std::sin(x * 0.0011 - y * 0.0027) + 0.1 * std::sin(y * 0.013);
      const double b = 0.5 + 0.35 * std::sin((x + y) * 0.0016) + 0.1 * std::sin((x - y) * 0.009);
      row[3 * x] = static_cast<uint8_t>(std::clamp(static_cast<int>(b * 255) + noise, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(static_cast<int>(g * 255) + noise, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(static_cast<int>(r * 255) + noise, 0, 255));
    }
  }
  gifengine::picture::TDIBDescription description;
  description.Width = kWidth;
  description.Height = kHeight;
  description.BottomUp = false;
  description.Layout = gifengine::picture::LayoutOfFormat(gifengine::picture::pf24bit);
  auto bitmap = std::make_unique<gifengine::picture::TBitmap>();
  bitmap->AdoptDIB(description, std::move(pixels), stride * kHeight);
  return bitmap;
}

const gifengine::picture::TBitmap& Photo() {
  static const std::unique_ptr<gifengine::picture::TBitmap> photo = MakePhoto();
  return *photo;
}

void SetRate(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(kPixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// What the converter does: import, then save.
void BM_CopyFromAndSave(benchmark::State& state) {
  const gifengine::picture::TBitmap& photo = Photo();
  gifengine::platform::TMemoryStream out;
  for (auto _ : state) {
    out.Clear();
    gifengine::gif::TGIFImage document;
    document.CopyFrom(&photo);
    document.SaveToStream(out);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.counters["GIF bytes"] = static_cast<double>(out.Bytes().size());
  SetRate(state);
}
BENCHMARK(BM_CopyFromAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFrom(benchmark::State& state) {
  const gifengine::picture::TBitmap& photo = Photo();
  for (auto _ : state) {
    gifengine::gif::TGIFImage document;
    document.CopyFrom(&photo);
    benchmark::DoNotOptimize(document.ScreenWidth());
  }
  SetRate(state);
}
BENCHMARK(BM_CopyFrom)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReduceToCube(benchmark::State& state) {
  const gifengine::picture::TBitmap& photo = Photo();
  for (auto _ : state) {
    gifengine::picture::TBitmap source;
    source.Assign(&photo);  // shares the pixels
    auto reduced = gifengine::color::ReduceToPalette(source, gifengine::color::pcCube216,
                                                     gifengine::color::dkNearest, 8);
    benchmark::DoNotOptimize(reduced.get());
  }
  SetRate(state);
}
BENCHMARK(BM_ReduceToCube)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
