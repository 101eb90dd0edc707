// The alpha transition on 1920 x 1080 frames, inline and in strips on the pool, beside a plain
// copy of one frame; and the pool's own cost per job.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"
#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"
#include "platform/worker_pool.h"
#include "transitions/mask_transition.h"

// Measures a mask-driven blend of two noise frames through the effect host, next to two baselines:
// a copy of one frame and a round trip of two empty pool jobs. Fixture owns the host instance and
// the buffers, sets the parameters, prepares the instance and may then swap in a computed mask
// through the instance block. The transition benchmark runs one frame untimed to check the result,
// then times repeated calls of Frame on the same inputs.
extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

using QFXImageUtility::CImageARGB;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;

// A fixed seed gives the same pixels on every run. One 32-bit draw fills a whole pixel, so alpha
// is random too.
std::vector<uint8_t> RandomFrame(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); i += 4) {
    const uint32_t v = rng();
    std::memcpy(&frame[i], &v, 4);
  }
  return frame;
}

// A smooth radial mask like the module's: dark in the middle, bright at the corners.
std::unique_ptr<qfx::transitions::MaskPicture> RadialMask() {
  auto mask = std::make_unique<qfx::transitions::MaskPicture>();
  mask->Create(kWidth, kHeight);
  const float cx = kWidth * 0.5f, cy = kHeight * 0.55f;
  // The centre (960, 594) lies below the middle, so the top corners are furthest: reach is about
  // 1129, the distance to (0, 0).
  const float reach = std::sqrt(cx * cx + cy * cy);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / reach;
      // Runs from 5 at the centre to 246 at the top-left corner; a bottom corner, at d about 0.95,
      // gets 234. The clamp keeps rounding from pushing d past 1.
      const uint8_t v = static_cast<uint8_t>(5 + 241 * std::fmin(d, 1.0f));
      uint8_t* p = mask->GetPixelAddress(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return mask;
}

// One prepared alpha-transition instance with two input frames and an output.
class Fixture {
 public:
  // The comma expression runs InitModule before the effect row is bound to the instance.
  explicit Fixture(bool moduleMask)
      : fx_((InitModule(), qfx::g_effects[qfx::kRowAlphaTransition]), Geometry()),
        a_(RandomFrame(1)),
        b_(RandomFrame(2)),
        out_(kFrameBytes) {
    using qfx::dsp::Value;
    Value percentage, smoothness, color, border;
    percentage.number = 0.5;
    smoothness.number = 20;
    color.colour = 0x0019C878;
    border.on = true;
    fx_.Set(qfx::transitions::kPercentage, percentage);
    fx_.Set(qfx::transitions::kSmoothness, smoothness);
    fx_.Set(qfx::transitions::kColor, color);
    fx_.Set(qfx::transitions::kBorder, border);
    const DspResult prepared = fx_.CallPrepare();
    // A failed Prepare also ends up with the radial mask, even if the module's was asked for.
    if (prepared != 0 || !moduleMask) {
      // The old picture is freed before its pointer is overwritten; release() keeps the unique_ptr
      // from deleting the one the instance now points to.
      delete Head().mask;
      Head().mask = RadialMask().release();
    }
  }

  DspResult Frame(int32_t threads) {
    fx_.context().threadCount = threads;
    fx_.CallSetInput(0, a_.data());
    fx_.CallSetInput(1, b_.data());
    return fx_.CallProcess(out_.data());
  }

  // Share of pixels inside the soft band at the benchmark's parameters.
  double BandShare() {
    const CImageARGB& mask = *Head().mask;
    size_t band = 0;
    for (int y = 0; y < mask.GetHeight(); ++y)
      for (int x = 0; x < mask.GetWidth(); ++x) {
        const int m = mask.GetPixelAddress(x, y)[2];
        // The bounds are 20 either side of 127, matching smoothness 20 and percentage 0.5 in the
        // constructor; change them together. In the radial mask this is the ring with d from about
        // 0.43 to 0.59.
        band += (m > 107 && m < 147);
      }
    return static_cast<double>(band) / mask.GetPixelCount();
  }

 private:
  static void InitModule() {
    const DspModuleInfo* module = nullptr;
    QFX_DSP_InitModule(&module);
  }
  static qfx::dsp::Format Geometry() {
    qfx::dsp::Format f;
    f.width = kWidth;
    f.height = kHeight;
    f.simd_level = qfx::dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }
  qfx::transitions::MaskInstance& Head() {
    // Refers to the live block, so a mask stored here is the one later calls see.
    return *reinterpret_cast<qfx::transitions::MaskInstance*>(fx_.instance_block());
  }

  qfx::dsp::Instance fx_;
  std::vector<uint8_t> a_, b_, out_;
};

void BM_FrameCopy(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomFrame(3);
  std::vector<uint8_t> dst(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arguments: threadCount, and 1 for the module's BITMAP 140 mask (0: the synthetic radial mask).
void BM_AlphaTransition1080p(benchmark::State& state) {
  Fixture fixture(state.range(1) != 0);
  const int32_t threads = static_cast<int32_t>(state.range(0));
  if (fixture.Frame(threads) != 0) {
    state.SkipWithError("Process failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(fixture.Frame(threads));
  state.counters["band_share"] = fixture.BandShare();
  // Counts one frame per iteration although two are read, which keeps the rate comparable with
  // BM_FrameCopy.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes));
}
// Wall time is used because work done on pool threads is missing from the calling thread's CPU
// time.
BENCHMARK(BM_AlphaTransition1080p)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"threads", "module_mask"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

int32_t EmptyJob(void*) { return 0; }

// Submit and Wait of two empty jobs: the pool's overhead per frame of two strips.
void BM_PoolTwoJobRoundTrip(benchmark::State& state) {
  // Built outside the loop, so starting the threads is not timed.
  qfx::WorkerPool pool(2);
  for (auto _ : state) {
    int32_t ids[2], result = 0;
    // Both jobs are queued before the first Wait, so they can overlap as two strips would.
    pool.Submit(EmptyJob, nullptr, &ids[0], 0);
    pool.Submit(EmptyJob, nullptr, &ids[1], 0);
    pool.Wait(ids[0], -1, &result);
    pool.Wait(ids[1], -1, &result);
  }
}
BENCHMARK(BM_PoolTwoJobRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
