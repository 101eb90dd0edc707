// Per-frame cost of each OBS filter at 1080p, conversions included, as OBS calls filter_video:
// the frame converted to BGRA, rendered, and converted back. A 30 fps stream leaves 33 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "obs/filter.h"
#include "obs/frame_convert.h"
#include "obs/strip_pool.h"
#include "obs/settings.h"
#include "qfx/dsp_host.hpp"

namespace {

namespace dsp = qfx::dsp;

// The module loads on the first call and stays loaded until exit, so the Effect references taken
// from it remain valid for every benchmark. That first call comes from the registration below,
// before main.
const dsp::Module& Loaded() {
  static const dsp::Module module([] {
    dsp::ModuleSearch s;
    s.folders = {QFX_BUILD_DIR};
    s.language = "ENU";
    return s;
  }());
  return module;
}

// frame.data points into bytes. Moving a Planes keeps those pointers good, because the vectors
// hand over their buffers; a copy would still point at the original's.
struct Planes {
  obs_source_frame frame{};
  std::vector<uint8_t> bytes[3];
};

// Random planes from a fixed seed, so each run sees the same bytes. Any format but NV12 is laid
// out as one packed plane of 4 bytes a pixel.
Planes Make(video_format format, uint32_t w, uint32_t h) {
  Planes p;
  p.frame.format = format;
  p.frame.width = w;
  p.frame.height = h;
  std::mt19937 rng(1);
  auto plane = [&](int i, uint32_t row, uint32_t rows) {
    p.bytes[i].resize(static_cast<size_t>(row) * rows);
    for (uint8_t& b : p.bytes[i]) b = static_cast<uint8_t>(rng());
    p.frame.data[i] = p.bytes[i].data();
    p.frame.linesize[i] = row;
  };
  if (format == VIDEO_FORMAT_NV12) {
    plane(0, w, h);
    // Interleaved chroma at half height: 1920 bytes by 540 rows for a 1080p frame.
    plane(1, w, h / 2);
  } else {
    plane(0, w * 4, h);
  }
  video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
                                         p.frame.color_matrix, p.frame.color_range_min,
                                         p.frame.color_range_max);
  return p;
}

void FilterFrame(benchmark::State& state, std::string alias, video_format format) {
  const dsp::Effect& e = Loaded().Find(alias);
  obs_data_t* settings = obs_data_create();
  qfx::obs::SetDefaults(e, settings);
  qfx::obs::Filter filter(e, e.name, settings);
  Planes p = Make(format, 1920, 1080);
  uint64_t t = 0;
  for (auto _ : state) {
    p.frame.timestamp = t;
    // Nanoseconds per frame at 30000/1001 fps: 1001/30 ms, rounded.
    t += 33'366'667;
    benchmark::DoNotOptimize(filter.Video(&p.frame));
  }
  obs_data_release(settings);
}

// The conversions alone, to BGRA and back: the scalar kernels on one thread against the level
// and pool the filter uses, each with scratch kept between frames as the filter keeps it.
void Convert(benchmark::State& state, video_format format, bool fast) {
  Planes p = Make(format, 1920, 1080);
  std::vector<uint8_t> bgra(1920 * 1080 * 4);
  qfx::obs::StripPool pool(fast ? qfx::obs::StripPool::DefaultThreads() : 0);
  qfx::obs::ConvertScratch scratch;
  const qfx::obs::ConvertOptions o{fast ? dsp::BestSimdLevel() : 0, &pool, &scratch};
  const auto c = qfx::obs::CoefficientsOf(p.frame);
  for (auto _ : state) {
    // The round trip writes back into p.frame, so later iterations start from the previous result.
    qfx::obs::FrameToBgra(p.frame, c, bgra.data(), 1920 * 4, o);
    qfx::obs::BgraToFrame(bgra.data(), 1920 * 4, c, p.frame, o);
    benchmark::DoNotOptimize(bgra.data());
  }
}

// Initialising this constant registers the runs before main; its value carries nothing. Wall-clock
// time is used because the main thread's CPU time would miss work done on pool threads.
const int kRegistered = [] {
  for (video_format f : {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_NV12})
    for (bool fast : {false, true})
      benchmark::RegisterBenchmark((std::string("ObsConvert1080p/") + get_video_format_name(f) +
                                    (fast ? "/best-level-strips" : "/scalar-one-thread")).c_str(),
                                   Convert, f, fast)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  for (const dsp::Effect& e : Loaded().effects()) {
    // A filter is handed one frame at a time, so effects needing a second picture are left out.
    if (e.inputs != 1 || e.transition) continue;
    for (video_format f : {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_NV12})
      benchmark::RegisterBenchmark(("ObsFilter1080p/" + e.alias + "/" + get_video_format_name(f)).c_str(),
                                   FilterFrame, e.alias, f)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  return 0;
}();

}  // namespace
