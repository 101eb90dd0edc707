// Process of the three stylize filters on 1920x1080 ARGB frames with their default parameters
// at SIMD levels 1 and 4 (dreamy also on 2 and 4 threads, light rays at level 3 and on 1 and 2
// threads), beside a cache-warm memcpy of the frame measured in the same run; the light-ray
// routines alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imageutil/kernel_table.h"
#include "module/catalogue.h"
#include "stylize/light_ray_kernels.h"
#include "qfx/dsp_host.hpp"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

// A picture-like frame: gradients, blocks and some noise, opaque.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(kBytes);
    std::mt19937 rng(1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
        const int block = ((x / 64 + y / 48) % 3) * 50;
        p[0] = static_cast<uint8_t>((255 * (kHeight - y) / kHeight + rng() % 17) / 2 + block);
        p[1] = static_cast<uint8_t>((40 + 215 * x / kWidth) * 3 / 4 + rng() % 9);
        p[2] = static_cast<uint8_t>(255 * (x + y) / (kWidth + kHeight) / 2 + block);
        p[3] = 255;
      }
    return f;
  }();
  return frame;
}

void Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = Frame();
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// Process of `row` with its defaults; args: SIMD level, thread count.
void RunEffect(benchmark::State& state, int row) {
  qfx::dsp::Format format;
  format.width = kWidth;
  format.height = kHeight;
  format.simd_level = static_cast<int32_t>(state.range(0));
  format.threads = static_cast<int32_t>(state.range(1));
  format.seed = 1;
  const std::vector<uint8_t>& input = Frame();
  std::vector<uint8_t> output(kBytes);
  try {
    qfx::dsp::Instance fx(qfx::g_effects[row], format);
    fx.Prepare();
    for (auto _ : state) {
      fx.Render({{input.data()}}, {output.data()}, {});
      benchmark::DoNotOptimize(output.data());
      benchmark::ClobberMemory();
    }
  } catch (const qfx::dsp::Error& e) {
    state.SkipWithError(e.what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void Dreamy(benchmark::State& state) { RunEffect(state, qfx::kRowDreamy); }
void LightRay(benchmark::State& state) { RunEffect(state, qfx::kRowLightRay); }
void PencilSketch(benchmark::State& state) { RunEffect(state, qfx::kRowPencilSketch); }

BENCHMARK(Dreamy)
    ->ArgNames({"simd", "threads"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Args({4, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LightRay)
    ->ArgNames({"simd", "threads"})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(PencilSketch)
    ->ArgNames({"simd", "threads"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

// The light-ray routines alone over the whole frame with the effect's default sample count (30
// at this width) and centre; arg: 0 plain, 1 lanes in C, 2 SSE2, 3 AVX2.
void LightRayRoutine(benchmark::State& state) {
  using namespace qfx::stylize;
  const RayRoutine routines[] = {&light_ray_c, &light_ray_lanes_c, &light_ray_sse2,
                                 &light_ray_avx2};
  if (state.range(0) == 3 && !QFXImageUtility::simd::CpuHasAvx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const RayRoutine routine = routines[state.range(0)];
  int32_t sx[kRayTableLength], sy[kRayTableLength];
  FillRayTables(kWidth, kHeight, sx, sy);
  const int32_t n = 30;
  const std::vector<uint8_t>& input = Frame();
  std::vector<uint8_t> output(kBytes);
  for (auto _ : state) {
    routine(65536 / n, n, kWidth, kHeight, 0, kHeight, kWidth / 2, kHeight / 2, input.data(),
            output.data(), sx, sy, kWidth);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(LightRayRoutine)->ArgName("kernel")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
