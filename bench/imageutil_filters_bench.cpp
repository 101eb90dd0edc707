// Resize and filter timings on 1920 x 1080 frames at each SIMD level, beside a memcpy of the
// same frame (4 bytes per pixel) as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"

using namespace QFXImageUtility;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Fills the raw buffer, pitch times height bytes, so padding at the ends of rows gets noise as
// well. Each byte keeps the low 8 bits of one generator draw, and the fixed seed gives a benchmark
// the same picture on every run.
void FillRandom(CImageBase& image, uint32_t seed, bool randomAlpha = true) {
  std::mt19937 rng(seed);
  uint8_t* p = image.GetBuffer();
  const size_t bytes = size_t(image.GetPitch()) * image.GetHeight();
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(rng());
  // This pass walks the buffer as one run without looking at rows, so it hits the alpha bytes only
  // while the pitch is a multiple of 4.
  if (!randomAlpha && image.GetBytesPerPixel() == 4)
    for (size_t i = 3; i < bytes; i += 4) p[i] = 255;
}

void Memcpy(benchmark::State& state) {
  // Both buffers are written here, a with ones and b with zeros, so first-touch page costs fall
  // outside the timed loop. b takes its size from a, so a must be declared first.
  std::vector<uint8_t> a(size_t(kWidth) * kHeight * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

// Args: destination width, height, SIMD level of the source (below 3 the portable kernels).
void ResizeTo(benchmark::State& state) {
  CImageARGB src(kWidth, kHeight);
  FillRandom(src, 1);
  CImageARGB dst(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  src.SetSimdLevel(static_cast<int32_t>(state.range(2)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.ResizeTo(dst));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ResizeTo)
    ->ArgsProduct({{960}, {540}, {0, 1, 3, 4}})
    ->Args({200, 200, 1})
    ->Args({200, 200, 3})
    ->Args({200, 200, 4})
    ->Unit(benchmark::kMicrosecond);

// The portable kernels against the SSE2 ones through the scaler itself. Args: dst w, h, level.
void ScalerBilinear(benchmark::State& state) {
  CImageARGB src(kWidth, kHeight);
  FillRandom(src, 2);
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  CImageARGB dst(w, h);
  CImageScaler scaler(static_cast<int32_t>(state.range(2)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(scaler.ResizeBilinear(src.GetBuffer(), 0, 0, kWidth, kHeight,
                                                   src.GetPitch(), dst.GetBuffer(), 0, 0, w, h,
                                                   dst.GetPitch()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ScalerBilinear)
    ->ArgsProduct({{960}, {540}, {0, 3}})
    ->Args({200, 200, 0})
    ->Args({200, 200, 3})
    ->Unit(benchmark::kMicrosecond);

void ScalerBox4(benchmark::State& state) {
  CImageARGB src(kWidth, kHeight);
  FillRandom(src, 3);
  CImageARGB dst(960, 540);
  CImageScaler scaler(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(scaler.ResizeBox4(src.GetBuffer(), 0, 0, kWidth, kHeight,
                                               src.GetPitch(), dst.GetBuffer(), 0, 0, 960, 540,
                                               dst.GetPitch()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ScalerBox4)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// Args: radius, SIMD level. In place, so each run also copies the frame into its temporary.
void Blur(benchmark::State& state) {
  CImageARGB img(kWidth, kHeight);
  FillRandom(img, 4);
  img.SetSimdLevel(static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    // Each iteration blurs the result of the one before, so only the first sees the raw noise.
    img.Blur(static_cast<int32_t>(state.range(0)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Blur)->ArgsProduct({{1, 5, 40}, {1, 3, 4}})->Unit(benchmark::kMicrosecond);

void BlurTo(benchmark::State& state) {
  CImageARGB src(kWidth, kHeight), dst(kWidth, kHeight);
  FillRandom(src, 5);
  src.SetSimdLevel(static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    src.BlurTo(dst, static_cast<int32_t>(state.range(0)));
    benchmark::ClobberMemory();
  }
}
// Radii 1 and 5 take the vector path's 16-bit sums, 40 its 32-bit sums, and 150 (a window of
// more than 2^16 pixels) its single-precision rounding.
BENCHMARK(BlurTo)->ArgsProduct({{1, 5, 40, 150}, {1, 3}})->Unit(benchmark::kMicrosecond);

// A third of the pixels transparent, as around a drawn layer.
void AlphaBlur(benchmark::State& state) {
  CImageARGB img(kWidth, kHeight);
  FillRandom(img, 6);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; x += 3) img.GetPixelAddress(x, y)[3] = 0;
  img.SetSimdLevel(static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    img.AlphaBlur(static_cast<int32_t>(state.range(0)));
    benchmark::ClobberMemory();
  }
}
// Radius 150: windows of more than 2^16 pixels, divided without the table of count dividers.
BENCHMARK(AlphaBlur)->ArgsProduct({{5, 40, 150}, {1, 3, 4}})->Unit(benchmark::kMicrosecond);

void EdgeDetect(benchmark::State& state) {
  // Both images hold one byte per pixel, so FillRandom's alpha pass could not apply here.
  CImageByte grey(kWidth, kHeight), edges(kWidth, kHeight);
  FillRandom(grey, 7);
  grey.SetSimdLevel(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    grey.EdgeDetect(edges, 300, 255);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(EdgeDetect)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
