// Unpacking rows of 1- and 4-bit pixels to one byte a pixel, as the import
// of a monochrome or 16-colour bitmap does per row: the shared inline helper
// (picture/bit_packing.h) against the loops it replaced, written out here as
// they stood. Figures in pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "picture/bit_packing.h"

namespace {

constexpr int kWidth = 4000;

std::vector<uint8_t> PackedRow() {
  std::vector<uint8_t> row(kWidth / 2 + 8);
  uint32_t state = 0x9E3779B9u;
  for (uint8_t& b : row) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return row;
}

// Times `unpack(in, out)` over one row of kWidth pixels.
template <class Unpack>
void TimeRows(benchmark::State& state, Unpack unpack) {
  const std::vector<uint8_t> in = PackedRow();
  std::vector<uint8_t> out(kWidth);
  for (auto _ : state) {
    unpack(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}

void FormerLoop1(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < kWidth; ++x) out[x] = (in[x / 8] >> (7 - x % 8)) & 1;
  });
}

void SharedUnpack1(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint8_t* out) {
    gifengine::picture::UnpackRow<1>(in, out, kWidth);
  });
}

void FormerLoop4(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t byte = in[x / 2];
      out[x] = (x % 2 == 0) ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
    }
  });
}

void SharedUnpack4(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint8_t* out) {
    gifengine::picture::UnpackRow<4>(in, out, kWidth);
  });
}

BENCHMARK(FormerLoop1);
BENCHMARK(SharedUnpack1);
BENCHMARK(FormerLoop4);
BENCHMARK(SharedUnpack4);

}  // namespace

BENCHMARK_MAIN();
