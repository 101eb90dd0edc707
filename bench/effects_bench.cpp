// Every effect at 1920 x 1080 and 3840 x 2160 on 1, 2 and 4 threads through the host kit, beside
// the two floors of bench/floors.h (a memcpy of the frame and the three-table pass); at the end
// a table of each effect's times as ratios to its one-thread run and to the floors. Short by
// default; for figures on a shared machine run e.g.
//   taskset -c 2-5 effects_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (the table then takes the medians).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"

extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

struct Size {
  const char* name;
  int width, height;
};
constexpr Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};
constexpr int kThreads[] = {1, 2, 4};

size_t FrameBytes(const Size& s) { return static_cast<size_t>(s.width) * s.height * 4; }

// A picture-like opaque frame: gradients, blocks and some noise; `seed` makes a second input
// differ everywhere.
std::vector<uint8_t> MakeFrame(const Size& s, uint32_t seed) {
  std::vector<uint8_t> f(FrameBytes(s));
  std::mt19937 rng(seed);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * s.width + x) * 4];
      const int block = ((x / 64 + y / 48 + static_cast<int>(seed)) % 3) * 50;
      p[0] = static_cast<uint8_t>((255 * (s.height - y) / s.height + rng() % 17) / 2 + block);
      p[1] = static_cast<uint8_t>((40 + 215 * x / s.width) * 3 / 4 + rng() % 9);
      p[2] = static_cast<uint8_t>(255 * (x + y) / (s.width + s.height) / 2 + block);
      p[3] = 255;
    }
  return f;
}

// The two inputs of one size, made once.
const std::vector<uint8_t>& Input(const Size& s, int index) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> frames;
  auto key = std::make_pair(s.width, index);
  auto it = frames.find(key);
  if (it == frames.end()) it = frames.emplace(key, MakeFrame(s, 1 + index)).first;
  return it->second;
}

void Memcpy(benchmark::State& state, Size s) { qfx_bench::MemcpyFloor(state, Input(s, 0)); }

void ThreeTables(benchmark::State& state, Size s) {
  qfx_bench::ThreeTablesFloor(state, Input(s, 0));
}

bool IsParticles(int row) {
  return row == qfx::kRowRefractiveBubble || row == qfx::kRowWaterRipple ||
         row == qfx::kRowBubble || row == qfx::kRowFireworks;
}

// Parameters away from the do-nothing defaults where the defaults only copy.
void SetWorkingParameters(qfx::dsp::Instance& fx, int row) {
  qfx::dsp::Value v;
  if (row == qfx::kRowTemperature) {
    v.number = 0.5;
    fx.Set(0, v);
  } else if (row == qfx::kRowWhiteBalance) {
    v.colour = 0x00D0E0F0;
    fx.Set(0, v);
  } else if (row == qfx::kRowTestAlpha || row == qfx::kRowAlphaTransition) {
    v.number = 0.5;  // half way through
    fx.Set(0, v);
  } else if (IsParticles(row)) {
    // The densest particles, so that the drawing shows in the times.
    v.number = 1.0;
    for (size_t i = 0; i < fx.params().size(); ++i) {
      const std::string& name = fx.params()[i].name;
      if (name.size() >= 7 && name.compare(name.size() - 7, 7, "density") == 0)
        fx.Set(static_cast<int>(i), v);
    }
  }
}

// Process of effect `row` at the fastest SIMD level, one second into a ten-second effect (the
// particles from five seconds into an hour on, when the frame is full of them), as playback
// renders the frames after the first.
void RunEffect(benchmark::State& state, int row, Size s, int threads) {
  qfx::dsp::Format format;
  format.width = s.width;
  format.height = s.height;
  format.simd_level = qfx::dsp::kSimdSsse3;
  format.threads = threads;
  format.seed = 1;
  std::vector<uint8_t> output(FrameBytes(s));
  qfx::dsp::Time time;
  time.position = qfx::dsp::Time::Ticks(IsParticles(row) ? 5.0 : 1.0);
  time.duration = qfx::dsp::Time::Ticks(IsParticles(row) ? 3600.0 : 10.0);
  time.progress = 0.1f;
  try {
    qfx::dsp::Instance fx(qfx::g_effects[row], format);
    SetWorkingParameters(fx, row);
    fx.Prepare();
    std::vector<qfx::dsp::ConstFrame> inputs = {{Input(s, 0).data()}, {Input(s, 1).data()}};
    inputs.resize(static_cast<size_t>(qfx::g_effects[row].inputCount));
    // One frame untimed first: it pays what only the first frame after Prepare pays (the
    // particles' simulation up to the frame's time, pages of kept images, the pool's threads),
    // which would otherwise dominate the large frames, timed a few iterations a repetition.
    fx.Render(inputs, {output.data()}, time);
    // The particles step on a frame of 30 a second each time, as in playback; a repeated time
    // would time the drawing alone. The hour is long enough for any run.
    const int64_t step = IsParticles(row) ? qfx::dsp::Time::Ticks(1.0 / 30.0) : 0;
    for (auto _ : state) {
      time.position += step;
      fx.Render(inputs, {output.data()}, time);
      benchmark::DoNotOptimize(output.data());
      benchmark::ClobberMemory();
    }
  } catch (const qfx::dsp::Error& e) {
    state.SkipWithError(e.what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * output.size());
}

// Names are "<effect>/<size>/threads:<n>", "memcpy/<size>" and "threetables/<size>"; the table
// reads them back.
void RegisterAll() {
  for (const Size& s : kSizes) {
    benchmark::RegisterBenchmark((std::string("memcpy/") + s.name).c_str(), Memcpy, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("threetables/") + s.name).c_str(), ThreeTables, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (int row = 0; row < qfx::kEffectCount; ++row) {
    std::string effect = qfx::kEffectRowNames[row];
    if (effect.rfind("kRow", 0) == 0) effect = effect.substr(4);
    for (const Size& s : kSizes)
      for (int threads : kThreads)
        benchmark::RegisterBenchmark(
            (effect + "/" + s.name + "/threads:" + std::to_string(threads)).c_str(), RunEffect, row,
            s, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  }
}

// The console output, and a table at the end: per effect and size the milliseconds on one
// thread, the speed-up on 2 and 4 threads, each time over the memcpy of that size and the
// one-thread time over the three-table floor. With repetitions it takes the medians, otherwise
// the single runs.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string& name = run.run_name.function_name;
      // A median replaces the single runs of its repetitions.
      if (median || !medians_.count(name)) {
        double& ms = times_[name];
        ms = run.GetAdjustedRealTime();  // milliseconds: every benchmark here uses them
        if (median) medians_[name] = true;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-20s %-6s %10s %8s %8s %10s %10s %10s %10s\n", "effect", "size", "1t ms",
                "2t x", "4t x", "4t ms", "1t/memcpy", "4t/memcpy", "1t/3tables");
    for (int row = 0; row < qfx::kEffectCount; ++row) {
      std::string effect = qfx::kEffectRowNames[row];
      if (effect.rfind("kRow", 0) == 0) effect = effect.substr(4);
      for (const Size& s : kSizes) {
        const std::string base = effect + "/" + s.name + "/threads:";
        const double t1 = Get(base + "1"), t2 = Get(base + "2"), t4 = Get(base + "4");
        const double floor = Get(std::string("memcpy/") + s.name);
        const double tables = Get(std::string("threetables/") + s.name);
        if (t1 <= 0) continue;
        std::printf("%-20s %-6s %10.2f %8.2f %8.2f %10.2f %10.1f %10.1f %10.2f\n", effect.c_str(),
                    s.name, t1, t2 > 0 ? t1 / t2 : 0.0, t4 > 0 ? t1 / t4 : 0.0, t4,
                    floor > 0 ? t1 / floor : 0.0, floor > 0 && t4 > 0 ? t4 / floor : 0.0,
                    tables > 0 ? t1 / tables : 0.0);
      }
    }
    for (const Size& s : kSizes)
      std::printf("memcpy %s: %.3f ms, three tables %s: %.3f ms\n", s.name,
                  Get(std::string("memcpy/") + s.name), s.name,
                  Get(std::string("threetables/") + s.name));
  }

 private:
  double Get(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // The module's handle and resources (the transitions' mask pictures) come with its init.
  const DspModuleInfo* module = nullptr;
  if (QFX_DSP_InitModule(&module) != 0) {
    std::fprintf(stderr, "the module did not initialise\n");
    return 1;
  }
  RegisterAll();
  // Short runs unless the command line asks for a minimum time itself.
  std::vector<char*> args(argv, argv + argc);
  bool minTimeGiven = false;
  for (char* a : args) minTimeGiven |= std::strncmp(a, "--benchmark_min_time", 20) == 0;
  static char shortRuns[] = "--benchmark_min_time=0.05";
  if (!minTimeGiven) args.insert(args.begin() + 1, shortRuns);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
