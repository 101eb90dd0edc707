// Process of the pencil sketch on 1920x1080 and 3840x2160 ARGB frames with its default
// parameters, at SIMD levels 1 and 4 and on 1, 2 and 4 threads, beside a memcpy of the frame.
// Each iteration renders the next frame of a 25 fps timeline, as a render does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "module/catalogue.h"

namespace {

// A picture-like frame: gradients, blocks and some noise, opaque.
std::vector<uint8_t> MakeFrame(int w, int h) {
  std::vector<uint8_t> f(size_t{4} * w * h);
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      const int block = ((x / 64 + y / 48) % 3) * 50;
      p[0] = static_cast<uint8_t>((255 * (h - y) / h + rng() % 17) / 2 + block);
      p[1] = static_cast<uint8_t>((40 + 215 * x / w) * 3 / 4 + rng() % 9);
      p[2] = static_cast<uint8_t>(255 * (x + y) / (w + h) / 2 + block);
      p[3] = 255;
    }
  return f;
}

// args: width, height.
void Memcpy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = MakeFrame(w, h);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(Memcpy)
    ->ArgNames({"w", "h"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// args: width, height, SIMD level, thread count.
void PencilSketch(benchmark::State& state) {
  const DspEffectInfo& e = qfx::g_effects[qfx::kRowPencilSketch];
  std::vector<uint8_t> instance(e.instanceDataSize, 0);
  size_t paramBytes = 0;
  for (int i = 0; i < e.paramCount; ++i)
    paramBytes += static_cast<size_t>(e.paramTable[i].paramSize);
  std::vector<uint8_t> params(paramBytes, 0);
  DspFrameContext ctx{};
  ctx.effectInfo = &e;
  ctx.instanceData = instance.data();
  ctx.params = params.data();
  ctx.width = static_cast<int32_t>(state.range(0));
  ctx.height = static_cast<int32_t>(state.range(1));
  ctx.pixelFormat = QFX_PIXEL_ARGB;
  ctx.accelMode = 1;
  ctx.simdLevel = static_cast<int32_t>(state.range(2));
  ctx.threadCount = static_cast<int32_t>(state.range(3));
  ctx.randomSeed = 1;
  if (e.callbacks.Reset(&ctx) != 0 || e.callbacks.Prepare(&ctx) != 0) {
    state.SkipWithError("Reset or Prepare failed");
    return;
  }
  const std::vector<uint8_t> input = MakeFrame(ctx.width, ctx.height);
  std::vector<uint8_t> output(input.size());
  constexpr int64_t kFrameTicks = 400000;  // 1/25 s in 100 ns
  int64_t frame = 0;
  for (auto _ : state) {
    ctx.position = frame++ % 250 * kFrameTicks;
    ctx.frameBuffer = const_cast<uint8_t*>(input.data());
    e.callbacks.SetInput(0, &ctx);
    ctx.frameBuffer = output.data();
    if (e.callbacks.Process(&ctx) != 0) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  e.callbacks.Release(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(PencilSketch)
    ->ArgNames({"w", "h", "simd", "threads"})
    ->ArgsProduct({{1920}, {1080}, {1, 4}, {1, 2, 4}})
    ->ArgsProduct({{3840}, {2160}, {4}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
