// Process of the four particle rows on 1920x1080 frames (bubbles at density 0.5 and 1,
// fireworks and water ripple at density 1, the ripple also at its default 0.5), around 5 s and
// 60 s, frame after frame (playback at 25 frames a second) and at random times (seeking), the
// ripple also on more threads, beside a memcpy of the frame; the ripple displacement alone,
// plain and table-driven; and, for bubbles and fireworks, the first frame at two hours with the
// checkpoints it leaves, and seeks near there; and whole renders at 640x360 through the host kit
// with a simulation parameter held or moving linearly over the render.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"
#include "particles/particle_bubble.h"
#include "particles/particle_fireworks.h"
#include "particles/particle_waterripple.h"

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

// One prepared instance of a particle row at 1920x1080 ARGB, SIMD level 4, with its density
// row (the one named "...-density") set.
class ParticleRow {
 public:
  ParticleRow(int row, float density)
      : fx_((InitModule(), qfx::g_effects[row]), Geometry()), output_(kBytes, 0) {
    bool found = false;
    for (const qfx::dsp::Param& p : fx_.params())
      if (p.name.size() >= 7 && p.name.compare(p.name.size() - 7, 7, "density") == 0) {
        std::memcpy(fx_.param_block() + p.offset, &density, 4);
        found = true;
      }
    ok_ = found && fx_.CallPrepare() == 0;
  }
  bool ok() const { return ok_; }
  // As the host gives it: 0 leaves it unset.
  void SetThreads(int32_t count) { fx_.context().threadCount = count; }
  void Render(int64_t ms) {
    fx_.CallSetInput(0, Frame().data());
    fx_.context().position = ms * 10000;
    ok_ &= fx_.CallProcess(output_.data()) == 0;
  }
  // The live particles of the row's engine (the third pointer of every particle block).
  template <class Engine>
  size_t Live() {
    return (*reinterpret_cast<Engine* const*>(fx_.instance_block() + 16))->Particles().size();
  }

 private:
  static void InitModule() {
    const DspModuleInfo* info = nullptr;
    QFX_DSP_InitModule(&info);
  }
  static qfx::dsp::Format Geometry() {
    qfx::dsp::Format f;
    f.width = kWidth;
    f.height = kHeight;
    f.simd_level = qfx::dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }

  qfx::dsp::Instance fx_;
  std::vector<uint8_t> output_;
  bool ok_ = false;
};

// args: row, density x 100, position in s, 0 playback / 1 random.
void ProcessBubbles(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  const float density = static_cast<float>(state.range(1)) / 100.0f;
  const int64_t at = state.range(2) * 1000;
  const bool random = state.range(3) != 0;
  ParticleRow bubbles(row, density);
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
    live += bubbles.Live<qfx::particles::CParticleFxBubble>();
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

// args: row, position in s, 0 playback / 1 random; the density; the host's thread count.
template <class Engine>
void ProcessAtDensity(benchmark::State& state, int row, float density, int32_t threads) {
  const int64_t at = state.range(0) * 1000;
  const bool random = state.range(1) != 0;
  ParticleRow effect(row, density);
  effect.SetThreads(threads);
  effect.Render(at + 3300);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> offset(-3300, 3300);
  int64_t frame = 0;
  size_t live = 0;
  for (auto _ : state) {
    const int64_t t = random ? at + offset(rng) : at + (frame++ % 125) * kFrameMs;
    effect.Render(t);
    live += effect.Live<Engine>();
  }
  if (!effect.ok()) state.SkipWithError("Process failed");
  state.counters["particles"] = static_cast<double>(live) / static_cast<double>(state.iterations());
  state.counters["peak_rss_MB"] = PeakRssMb();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

template <class Engine>
void ProcessAtDensityOne(benchmark::State& state, int row, int32_t threads = 0) {
  ProcessAtDensity<Engine>(state, row, 1.0f, threads);
}

void ProcessFireworks(benchmark::State& state) {
  ProcessAtDensityOne<qfx::particles::CParticleFxFireworks>(state, qfx::kRowFireworks);
}
BENCHMARK(ProcessFireworks)
    ->ArgNames({"at_s", "random"})
    ->ArgsProduct({{5, 60}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// arg2: the host's thread count (0 as a host that leaves it unset).
void ProcessWaterRipple(benchmark::State& state) {
  ProcessAtDensityOne<qfx::particles::CParticleFxWaterripple>(state, qfx::kRowWaterRipple,
                                                              static_cast<int32_t>(state.range(2)));
}
BENCHMARK(ProcessWaterRipple)
    ->ArgNames({"at_s", "random", "threads"})
    ->ArgsProduct({{5, 60}, {0, 1}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One ripple of radius arg0 in the middle of a 1920x1080 water picture; arg1: 0 the plain
// per-pixel form, 1 the table-driven one.
void RippleDisplace(benchmark::State& state) {
  using qfx::particles::CParticleFxWaterripple;
  const float radius = static_cast<float>(state.range(0));
  std::vector<uint8_t> pixels = Frame();
  QFXImageUtility::CImageARGB water(pixels.data(), kWidth, kHeight, kWidth * 4);
  QFXImageUtility::CImageARGB scratch(kWidth, kHeight);
  water.SetSimdLevel(4);
  CParticleFxWaterripple::DisplaceTables table;
  const qfx::particles::Ripple r{kWidth / 2.0f, kHeight / 2.0f, 40.0f, 60.0f, radius, -10.0f};
  for (auto _ : state) {
    if (state.range(1) == 0)
      CParticleFxWaterripple::DisplaceReference(water, scratch, r);
    else
      CParticleFxWaterripple::Displace(water, scratch, r, table);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(RippleDisplace)
    ->ArgNames({"radius", "table"})
    ->ArgsProduct({{267, 800}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The engine alone brought to the end of a two-hour timeline: the first seek there, the
// checkpoints it leaves and their memory.
template <class Engine, class Setup>
void TimelineTo(benchmark::State& state, const Setup& setup, int32_t ms) {
  size_t checkpoints = 0, bytes = 0, live = 0;
  for (auto _ : state) {
    Engine engine;
    engine.Configure(setup, 0);
    engine.Advance(ms);
    checkpoints = engine.History().CheckpointCount();
    bytes = engine.History().CheckpointBytes();
    live = engine.Particles().size();
  }
  state.counters["checkpoints"] = static_cast<double>(checkpoints);
  state.counters["checkpoint_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["particles"] = static_cast<double>(live);
}

// Seeks at random within the last ten minutes of a two-hour timeline already reached: what a
// seek costs where the checkpoints lie furthest apart.
template <class Engine, class Setup>
void SeeksNear(benchmark::State& state, const Setup& setup, int32_t ms) {
  Engine engine;
  engine.Configure(setup, 0);
  engine.Advance(ms);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> at(ms - 600000, ms);
  for (auto _ : state) engine.Advance(at(rng));
  state.counters["checkpoints"] = static_cast<double>(engine.History().CheckpointCount());
}

// Density 1 on a 1920x1080 canvas; fireworks at size 0.5, the row's default.
qfx::particles::BubbleSetup BubblesAt1080p() {
  qfx::particles::BubbleSetup s{};
  s.density = 1.0f;
  s.minSize = 0.2f;
  s.maxSize = 0.5f;
  s.scale = kWidth / 720.0f;
  s.spawnY = kHeight - 1;
  s.spawnWidth = kWidth;
  s.viewWidth = kWidth;
  s.viewHeight = kHeight;
  return s;
}
qfx::particles::FireworksSetup FireworksAt1080p() {
  qfx::particles::FireworksSetup s{};
  s.density = 1.0f;
  s.size = 0.5f;
  s.scale = kWidth / 720.0f;
  s.spawnWidth = kWidth;
  s.spawnHeight = kHeight;
  s.viewWidth = kWidth;
  s.viewHeight = kHeight;
  return s;
}

constexpr int32_t kTwoHoursMs = 2 * 3600 * 1000;

// arg: 0 bubbles, 1 fireworks.
void TwoHourTimeline(benchmark::State& state) {
  using namespace qfx::particles;
  if (state.range(0) == 0)
    TimelineTo<CParticleFxBubble>(state, BubblesAt1080p(), kTwoHoursMs);
  else
    TimelineTo<CParticleFxFireworks>(state, FireworksAt1080p(), kTwoHoursMs);
}
BENCHMARK(TwoHourTimeline)
    ->ArgNames({"fireworks"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void TwoHourSeeks(benchmark::State& state) {
  using namespace qfx::particles;
  if (state.range(0) == 0)
    SeeksNear<CParticleFxBubble>(state, BubblesAt1080p(), kTwoHoursMs);
  else
    SeeksNear<CParticleFxFireworks>(state, FireworksAt1080p(), kTwoHoursMs);
}
BENCHMARK(TwoHourSeeks)->ArgNames({"fireworks"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Fireworks at 60 s, playback, with the host's thread count arg0 (the dot passes in strips).
void ProcessFireworksThreads(benchmark::State& state) {
  ProcessAtDensityOne<qfx::particles::CParticleFxFireworks>(state, qfx::kRowFireworks,
                                                            static_cast<int32_t>(state.range(2)));
}
BENCHMARK(ProcessFireworksThreads)
    ->ArgNames({"at_s", "random", "threads"})
    ->ArgsProduct({{60}, {0}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Water ripple at the row's default density (0.5, a ripple born every second), the setting
// its 1080p target is stated for; args as ProcessWaterRipple, the host's thread count 1, 2, 4.
void ProcessWaterRippleDefault(benchmark::State& state) {
  ProcessAtDensity<qfx::particles::CParticleFxWaterripple>(
      state, qfx::kRowWaterRipple, 0.5f, static_cast<int32_t>(state.range(2)));
}
BENCHMARK(ProcessWaterRippleDefault)
    ->ArgNames({"at_s", "random", "threads"})
    ->ArgsProduct({{5, 60}, {0, 1}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The displaced-row sampler alone at SIMD level arg0 (3 SSE2; 4 AVX2 where the processor has
// it): every row of a 1920x1080 picture with displacements of a ripple's range and fractions.
void SampleDisplacedRows(benchmark::State& state) {
  std::vector<uint8_t> pixels = Frame();
  QFXImageUtility::CImageARGB water(pixels.data(), kWidth, kHeight, kWidth * 4);
  QFXImageUtility::CImageARGB scratch(kWidth, kHeight);
  water.SetSimdLevel(static_cast<int>(state.range(0)));
  std::vector<float> disp(static_cast<size_t>(kWidth));
  for (int k = 0; k < kWidth; ++k) disp[static_cast<size_t>(k)] = 60.0f * std::sin(k * 0.037f);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) water.SampleDisplacedRow(scratch, 0, y, disp.data(), kWidth);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(SampleDisplacedRows)->ArgName("level")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// A whole render through the host kit, frame after frame at 30 frames a second, 640x360, one
// thread: args row, seconds, and 0 with every parameter at its default or 1 with the row's
// simulation parameter (one its steps read) moving linearly from 0.3 to 0.7 over the render,
// as keyframes 0.3@0,0.7@END give it. Every moving frame is a simulation of its own from 0, so
// the ratio of the two is what animating such a parameter costs.
void KeyframedRender(benchmark::State& state) {
  const int row = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  const bool animated = state.range(2) != 0;
  // The first parameter each row's steps read: fireworks and bubbles their size, the ripple
  // its density.
  const int param = row == qfx::kRowBubble ? 1 : 0;
  constexpr int kW = 640, kH = 360, kFps = 30;
  const int frames = seconds * kFps;
  std::vector<uint8_t> input(size_t{kW} * kH * 4), output(input.size());
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  qfx::dsp::Format format;
  format.width = kW;
  format.height = kH;
  format.simd_level = qfx::dsp::kSimdSsse3;
  format.threads = 1;
  const DspModuleInfo* info = nullptr;
  QFX_DSP_InitModule(&info);
  for (auto _ : state) {
    qfx::dsp::Instance fx(qfx::g_effects[row], format);
    qfx::dsp::Value value;
    for (int n = 0; n < frames; ++n) {
      if (animated) {
        value.number = 0.3 + 0.4 * n / (frames - 1);
        fx.Set(param, value);
      }
      qfx::dsp::Time time;
      time.position = int64_t{n} * 10000000 / kFps;
      time.duration = int64_t{seconds} * 10000000;
      fx.Render({{input.data(), kW * 4}}, {output.data(), kW * 4}, time);
    }
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(KeyframedRender)
    ->ArgNames({"row", "s", "animated"})
    ->ArgsProduct({{qfx::kRowFireworks, qfx::kRowBubble, qfx::kRowWaterRipple}, {60, 120}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The fireworks steps as first written, for comparison with the engine's own (its bursts still
// go to the columns, so each costs it a copy of the list besides).
class ReferenceFireworks : public qfx::particles::CParticleFxFireworks {
 public:
  void Update(int32_t t, int32_t dt) override { UpdateReference(t, dt); }
  void Cull() override { CullReference(); }
};

// The fireworks engine alone stepped from 0 to arg0 seconds on a 640x360 canvas, a fresh
// engine each time at a size of its own: what each frame of a render with the size moving
// costs besides its drawing. arg1: 0 the reference steps, 1 the engine's.
template <class Engine>
void FastForward(benchmark::State& state) {
  const int32_t ms = static_cast<int32_t>(state.range(0)) * 1000;
  qfx::particles::FireworksSetup s{};
  s.density = 0.5f;
  s.scale = 640.0f / 720.0f;
  s.spawnWidth = s.viewWidth = 640.0f;
  s.spawnHeight = s.viewHeight = 360.0f;
  int n = 0;
  size_t live = 0;
  for (auto _ : state) {
    s.size = 0.3f + 0.001f * static_cast<float>(n++ % 400);
    Engine engine;
    engine.Configure(s, 0);
    engine.Advance(ms);
    live += engine.Particles().size();
  }
  state.counters["particles"] = static_cast<double>(live) / static_cast<double>(state.iterations());
  state.counters["steps"] = static_cast<double>(ms / 33 + 1);
}
void FireworksFastForward(benchmark::State& state) {
  if (state.range(1) == 0)
    FastForward<ReferenceFireworks>(state);
  else
    FastForward<qfx::particles::CParticleFxFireworks>(state);
}
BENCHMARK(FireworksFastForward)
    ->ArgNames({"s", "engine"})
    ->ArgsProduct({{60}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
