// The free-form effect on 1920x1080 frames with its default parameters (key, shadow and border
// on): Process for a steady quadrilateral and for one that moves every frame, the renderer's
// map building and per-frame sampling on their own, beside a memcpy of the frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "freeform/freeform_renderer.h"
#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

// Smooth gradients with some noise; `seed` tells the background from the picture.
std::vector<uint8_t> Frame(uint32_t seed) {
  std::vector<uint8_t> f(kBytes);
  std::mt19937 rng(seed);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
      const int noise = static_cast<int>(rng() % 17) - 8;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(255 * (kHeight - y) / kHeight + noise);
      p[1] = clamp(40 + 215 * x / kWidth - noise);
      p[2] = clamp(255 * (x + y) / (kWidth + kHeight) + noise + static_cast<int>(seed) * 40);
      p[3] = 255;
    }
  return f;
}

void Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> src = Frame(1);
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// Process with the row's defaults. range(0): 0 steady corners, 1 corner A moving by a pixel
// every frame; range(1): pixel format (2 ARGB, 1 AYUV).
void Process(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  qfx::dsp::Format format;
  format.width = kWidth;
  format.height = kHeight;
  format.pixel_format = static_cast<int32_t>(state.range(1));
  format.simd_level = qfx::dsp::kSimdSsse3;
  format.threads = 1;
  std::vector<uint8_t> background = Frame(1), picture = Frame(2), output(kBytes);
  try {
    qfx::dsp::Instance fx(qfx::g_effects[qfx::kRowFreeform], format);
    const size_t cornerA = fx.params()[0].offset;
    fx.Prepare();
    int frame = 0;
    for (auto _ : state) {
      if (moving) {
        const float ax = 0.25f + static_cast<float>(frame++ % 2) / kWidth;
        std::memcpy(fx.param_block() + cornerA, &ax, 4);
      }
      fx.Render({{background.data()}, {picture.data()}}, {output.data()}, {});
      benchmark::ClobberMemory();
    }
  } catch (const qfx::dsp::Error& e) {
    state.SkipWithError(e.what());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Process)
    ->ArgNames({"moving", "format"})
    ->Args({0, QFX_PIXEL_ARGB})
    ->Args({1, QFX_PIXEL_ARGB})
    ->Args({0, QFX_PIXEL_AYUV})
    ->Unit(benchmark::kMillisecond);

// The renderer alone on the default quadrilateral (half the frame): range(0) 0 samples from a
// built map, 1 builds the map every frame (corners alternate by a pixel).
void Renderer(benchmark::State& state) {
  const bool rebuild = state.range(0) != 0;
  const std::vector<uint8_t> picture = Frame(2);
  std::vector<uint8_t> layer(kBytes, 0);
  qfx::freeform::CFreeformPiP renderer;
  renderer.SetFrameSize(kWidth, kHeight, kWidth, kHeight);
  const int32_t source[8] = {0, 0, kWidth, 0, kWidth, kHeight, 0, kHeight};
  int32_t target[8] = {480, 270, 1440, 270, 1440, 810, 480, 810};
  int frame = 0;
  for (auto _ : state) {
    if (rebuild) target[0] = 480 + (frame++ % 2);
    renderer.SetSourceCorners(source, 4);
    renderer.SetTargetCorners(target, 4);
    renderer.Render(picture.data(), layer.data());
    benchmark::ClobberMemory();
  }
  state.counters["builds"] = renderer.BuildCount();
}
BENCHMARK(Renderer)->ArgName("rebuild")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
