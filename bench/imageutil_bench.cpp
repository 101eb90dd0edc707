// Conversions, blends and map samples of the image library on 1920x1080 frames at each SIMD
// level, beside a cache-warm memcpy of the same frame into a second buffer as the yardstick. The
// argument of each run is the SIMD level (0 and 1 portable, except AddBlend's 64-bit kernel at
// 1; 3 SSE2; 4 SSSE3 where a family has one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"

using namespace QFXImageUtility;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

// A picture-like frame; opaque, or with `varyAlpha` an alpha that varies across the frame
// with fully transparent and fully opaque areas, as a sprite layer has.
std::vector<uint8_t> MakeFrame(uint32_t seed, bool varyAlpha) {
  std::vector<uint8_t> f(kBytes);
  std::mt19937 rng(seed);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
      const int noise = static_cast<int>(rng() % 17) - 8;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(255 * (kHeight - y) / kHeight + noise);
      p[1] = clamp(40 + 215 * x / kWidth - noise);
      p[2] = clamp(255 * (x + y) / (kWidth + kHeight) + noise);
      const int ramp = (x * 3 + y) % 512 - 128;  // runs of 0, a slope, runs of 255
      p[3] = varyAlpha ? clamp(ramp) : 255;
    }
  return f;
}

const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> f = MakeFrame(1, false);
  return f;
}
const std::vector<uint8_t>& Layer() {
  static const std::vector<uint8_t> f = MakeFrame(2, true);
  return f;
}

void SetRate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = Picture();
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

void ToAYUV(benchmark::State& state) {
  std::vector<uint8_t> in = Picture(), out(kBytes);
  CImageARGB src(in.data(), kWidth, kHeight, kWidth * 4);
  CImageAYUV dst(out.data(), kWidth, kHeight, kWidth * 4);
  src.SetSimdLevel(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    src.ToAYUV(dst);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void ToARGB(benchmark::State& state) {
  std::vector<uint8_t> in(kBytes), out(kBytes);
  {
    std::vector<uint8_t> pic = Picture();
    CImageARGB argb(pic.data(), kWidth, kHeight, kWidth * 4);
    CImageAYUV ayuv(in.data(), kWidth, kHeight, kWidth * 4);
    argb.ToAYUV(ayuv);
  }
  CImageAYUV src(in.data(), kWidth, kHeight, kWidth * 4);
  CImageARGB dst(out.data(), kWidth, kHeight, kWidth * 4);
  src.SetSimdLevel(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    src.ToARGB(dst);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// Blends the sprite-like layer over the picture; the destination keeps its last state between
// iterations, which the blends keep in range.
template <class Op>
void RunBlend(benchmark::State& state, Op op) {
  std::vector<uint8_t> layer = Layer(), pic = Picture();
  CImageARGB src(layer.data(), kWidth, kHeight, kWidth * 4);
  CImageARGB dst(pic.data(), kWidth, kHeight, kWidth * 4);
  dst.SetSimdLevel(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    op(dst, src);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void AlphaBlend(benchmark::State& state) {
  RunBlend(state, [](CImageARGB& d, const CImageARGB& s) { d.AlphaBlend(s, 200); });
}
void AddBlend(benchmark::State& state) {
  RunBlend(state, [](CImageARGB& d, const CImageARGB& s) { d.AddBlend(s, 200); });
}
void ScreenBlend(benchmark::State& state) {
  RunBlend(state, [](CImageARGB& d, const CImageARGB& s) { d.ScreenBlend(s); });
}
void Composite(benchmark::State& state) {
  RunBlend(state, [](CImageARGB& d, const CImageARGB& s) { d.Composite(s, 200); });
}

// Map samples of the picture into a frame, as the free-form effect draws a half-size inset
// with a slight skew: each output row samples two source rows, fractions of every kind.
void SampleMapBilinear(benchmark::State& state) {
  const std::vector<uint8_t>& in = Picture();
  std::vector<uint8_t> out(kBytes);
  CImageARGB src(const_cast<uint8_t*>(in.data()), kWidth, kHeight, kWidth * 4);
  src.SetSimdLevel(static_cast<int32_t>(state.range(0)));
  constexpr int kRows = kHeight / 2, kCols = kWidth / 2;
  std::vector<uint32_t> map(2 * static_cast<size_t>(kRows) * kCols);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      uint32_t* m = &map[2 * (static_cast<size_t>(y) * kCols + x)];
      m[0] = static_cast<uint32_t>(x * 126 + y);  // every block inside the picture
      m[1] = static_cast<uint32_t>(y * 126 + x);
    }
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y)
      src.SampleMapBilinear(&out[(static_cast<size_t>(y) * kWidth + kCols / 2) * 4],
                            &map[2 * static_cast<size_t>(y) * kCols], kCols);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kCols);
}

BENCHMARK(SampleMapBilinear)->Arg(0)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(ToAYUV)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(ToARGB)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(AlphaBlend)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddBlend)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreenBlend)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(Composite)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
