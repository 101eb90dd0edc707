// Process of the bubble and refractive-bubble rows on 1920x1080 frames at density 0.5 and 1,
// around 5 s and 60 s, frame after frame (playback at 25 frames a second) and at random times
// (seeking), beside a memcpy of the frame; and the checkpoints of a two-hour timeline.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "module/catalogue.h"
#include "particles/particle_bubble.h"

extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;
constexpr int64_t kFrameMs = 40;

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(kBytes);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
        p[0] = static_cast<uint8_t>(255 * (kHeight - y) / kHeight);
        p[1] = static_cast<uint8_t>(40 + 215 * x / kWidth);
        p[2] = static_cast<uint8_t>(255 * (x + y) / (kWidth + kHeight));
        p[3] = 255;
      }
    return f;
  }();
  return frame;
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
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
BENCHMARK(Memcpy);

// One prepared instance of a bubble row at 1920x1080 ARGB, SIMD level 4.
class Bubbles {
 public:
  Bubbles(int row, float density) : e_(qfx::g_effects[row]) {
    const DspModuleInfo* info = nullptr;
    QFX_DSP_InitModule(&info);
    instance_.assign(e_.instanceDataSize, 0);
    params_.assign(16, 0);
    ctx_.effectInfo = &e_;
    ctx_.instanceData = instance_.data();
    ctx_.params = params_.data();
    ctx_.pixelFormat = QFX_PIXEL_ARGB;
    ctx_.simdLevel = 4;
    ctx_.width = kWidth;
    ctx_.height = kHeight;
    e_.callbacks.Reset(&ctx_);
    std::memcpy(params_.data() + 8, &density, 4);
    ok_ = e_.callbacks.Prepare(&ctx_) == 0;
    output_.assign(kBytes, 0);
  }
  ~Bubbles() { e_.callbacks.Release(&ctx_); }
  bool ok() const { return ok_; }
  void Render(int64_t ms) {
    ctx_.frameBuffer = const_cast<uint8_t*>(Frame().data());
    e_.callbacks.SetInput(0, &ctx_);
    ctx_.frameBuffer = output_.data();
    ctx_.position = ms * 10000;
    ok_ &= e_.callbacks.Process(&ctx_) == 0;
  }
  size_t LiveBubbles() const {
    auto* engine =
        *reinterpret_cast<qfx::particles::CParticleFxBubble* const*>(instance_.data() + 16);
    return engine->Particles().size();
  }

 private:
  const DspEffectInfo& e_;
  std::vector<uint8_t> instance_, params_, output_;
  DspFrameContext ctx_{};
  bool ok_ = false;
};

// args: row, density x 100, position in s, 0 playback / 1 random.
void ProcessBubbles(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  const float density = static_cast<float>(state.range(1)) / 100.0f;
  const int64_t at = state.range(2) * 1000;
  const bool random = state.range(3) != 0;
  Bubbles bubbles(row, density);
  // Random times within 3.3 s either side of the position, after one pass over that window so
  // its checkpoints exist, as after a host's first playback.
  bubbles.Render(at + 3300);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> offset(-3300, 3300);
  int64_t frame = 0;
  size_t live = 0;
  for (auto _ : state) {
    const int64_t t = random ? at + offset(rng) : at + (frame++ % 125) * kFrameMs;
    bubbles.Render(t);
    live += bubbles.LiveBubbles();
  }
  if (!bubbles.ok()) state.SkipWithError("Process failed");
  state.counters["bubbles"] = static_cast<double>(live) / static_cast<double>(state.iterations());
  state.counters["peak_rss_MB"] = PeakRssMb();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(ProcessBubbles)
    ->ArgNames({"row", "density", "at_s", "random"})
    ->ArgsProduct({{qfx::kRowBubble, qfx::kRowRefractiveBubble}, {50, 100}, {5, 60}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The engine alone brought to the end of a two-hour timeline at density 1 on a 1920x1080
// canvas: the first seek there, the checkpoints it leaves and their memory.
void TwoHourTimeline(benchmark::State& state) {
  size_t checkpoints = 0, bytes = 0, live = 0;
  for (auto _ : state) {
    qfx::particles::CParticleFxBubble engine;
    qfx::particles::BubbleSetup s{};
    s.density = 1.0f;
    s.minSize = 0.2f;
    s.maxSize = 0.5f;
    s.scale = kWidth / 720.0f;
    s.spawnY = kHeight - 1;
    s.spawnWidth = kWidth;
    s.viewWidth = kWidth;
    s.viewHeight = kHeight;
    engine.Configure(s, 0);
    engine.Advance(2 * 3600 * 1000);
    checkpoints = engine.History().CheckpointCount();
    bytes = engine.History().CheckpointBytes();
    live = engine.Particles().size();
  }
  state.counters["checkpoints"] = static_cast<double>(checkpoints);
  state.counters["checkpoint_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["bubbles"] = static_cast<double>(live);
}
BENCHMARK(TwoHourTimeline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
