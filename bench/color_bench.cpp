// Process of colour temperature and white balance on 1920x1080 frames, beside the two
// yardsticks of bench/floors.h measured in the same run: a cache-warm memcpy of the frame and
// the three-table floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/floors.h"
#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

// A picture-like frame: smooth gradients with some noise, about a tenth of it bright enough
// for the highlight fade.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(kBytes);
    std::mt19937 rng(1);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &f[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
        const int noise = static_cast<int>(rng() % 17) - 8;
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        p[0] = clamp(255 * (kHeight - y) / kHeight + noise);
        p[1] = clamp(40 + 215 * x / kWidth - noise);
        p[2] = clamp(255 * (x + y) / (kWidth + kHeight) + noise);
        p[3] = 255;
      }
    return f;
  }();
  return frame;
}

void Memcpy(benchmark::State& state) { qfx_bench::MemcpyFloor(state, Frame()); }
BENCHMARK(Memcpy);

void ThreeTables(benchmark::State& state) { qfx_bench::ThreeTablesFloor(state, Frame()); }
BENCHMARK(ThreeTables);

// Process of `row` with its first parameter set to `first` (bits of a float or a colour) and
// CompareImage 0; args: pixel format (1 AYUV, 2 ARGB) and SIMD level.
void RunEffect(benchmark::State& state, int row, uint32_t first) {
  qfx::dsp::Format format;
  format.width = kWidth;
  format.height = kHeight;
  format.pixel_format = static_cast<int32_t>(state.range(0));
  format.simd_level = static_cast<int32_t>(state.range(1));
  format.threads = 1;
  std::vector<uint8_t> src = Frame(), dst(kBytes);
  try {
    qfx::dsp::Instance fx(qfx::g_effects[row], format);
    std::memcpy(fx.param_block() + fx.params()[0].offset, &first, 4);
    fx.Set(1, qfx::dsp::Value{});  // CompareImage off
    fx.Prepare();
    for (auto _ : state) {
      fx.Render({{src.data()}}, {dst.data()}, {});
      benchmark::ClobberMemory();
    }
  } catch (const qfx::dsp::Error& e) {
    state.SkipWithError(e.what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void Temperature(benchmark::State& state) {
  const float degree = 0.6f;
  uint32_t bits;
  std::memcpy(&bits, &degree, 4);
  RunEffect(state, qfx::kRowTemperature, bits);
}
BENCHMARK(Temperature)->ArgNames({"format", "simd"})->ArgsProduct({{2, 1}, {1, 4}});

void WhiteBalance(benchmark::State& state) {
  RunEffect(state, qfx::kRowWhiteBalance, 0x00326496u);  // (R, G, B) = (150, 100, 50)
}
BENCHMARK(WhiteBalance)->ArgNames({"format", "simd"})->ArgsProduct({{2, 1}, {1, 4}});

}  // namespace
