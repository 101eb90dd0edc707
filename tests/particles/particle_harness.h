// A small host for the particle tests: one instance of a catalogue row driven through its
// callbacks, frames as byte vectors, and a setup record for driving the bubble engine alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"
#include "module/catalogue.h"
#include "particles/particle_bubble.h"
#include "qfx/dsp_host.hpp"

extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace qfx_test {

using Bytes = std::vector<uint8_t>;
using QFXImageUtility::CImageARGB;

// 100-ns units of a time in milliseconds.
constexpr int64_t Ms(int64_t ms) { return ms * 10000; }

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng() >> 24);
  return b;
}

// A smooth picture with full alpha: bubbles are easy to see on it and every region differs.
inline Bytes Picture(int w, int h, uint32_t seed = 1) {
  Bytes b(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = static_cast<uint8_t>((x + y + seed * 40) & 0xFF);
      p[3] = 255;
    }
  return b;
}

// The module's resources are found through the module record, filled by the init export.
inline void InitModuleOnce() {
  static const bool done = [] {
    const DspModuleInfo* info = nullptr;
    return QFX_DSP_InitModule(&info) == 0 && info != nullptr;
  }();
  ASSERT_TRUE(done);
}

// One effect instance on the host kit; tests reach its context through `ctx` and drive the
// callbacks one by one, so each code is asserted as the module returns it.
class Instance {
 public:
  explicit Instance(int row, int w = 320, int h = 240, int format = QFX_PIXEL_ARGB)
      : Instance(&qfx::g_effects[row], w, h, format) {}
  Instance(const DspEffectInfo* info, int w, int h, int format)
      : fx_((InitModuleOnce(), *info), Geometry(w, h, format)), ctx(fx_.context()) {}
  ~Instance() { EXPECT_EQ(fx_.CallRelease(), 0); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void Set(int index, float value) {
    std::memcpy(fx_.param_block() + fx_.params()[static_cast<size_t>(index)].offset, &value, 4);
  }

  DspResult Prepare() { return fx_.CallPrepare(); }
  DspResult Release() { return fx_.CallRelease(); }
  // SetInput with `input`, then Process into `output` at `positionMs` of `durationMs`.
  DspResult Run(const uint8_t* input, uint8_t* output, int64_t positionMs, int64_t durationMs = 0) {
    DspResult r = fx_.CallSetInput(0, input);
    if (r != 0) return r;
    ctx.position = Ms(positionMs);
    ctx.duration = Ms(durationMs);
    return fx_.CallProcess(output);
  }
  // Input to a fresh output frame.
  Bytes Render(const Bytes& input, int64_t positionMs, int64_t durationMs = 0) {
    Bytes out(input.size(), 0);
    EXPECT_EQ(Run(input.data(), out.data(), positionMs, durationMs), 0);
    return out;
  }
  // Both views of a side-by-side frame (rows of 2 x width pixels).
  Bytes RenderStereo(const Bytes& input, int64_t positionMs) {
    Bytes out(input.size(), 0);
    for (int view = 1; view <= 2; ++view) {
      ctx.stereoView = view;
      EXPECT_EQ(Run(input.data(), out.data(), positionMs), 0);
    }
    ctx.stereoView = 0;
    return out;
  }
  uint8_t* block() { return fx_.instance_block(); }

 private:
  static qfx::dsp::Format Geometry(int w, int h, int format) {
    qfx::dsp::Format f;
    f.width = w;
    f.height = h;
    f.pixel_format = format;
    f.simd_level = qfx::dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }

  qfx::dsp::Instance fx_;

 public:
  DspFrameContext& ctx;
};

// The embedded pictures of the bubble rows.
struct BubblePictures {
  CImageARGB sprite, softMask, hardMask;
  BubblePictures() {
    InitModuleOnce();
    const void* module = qfx::g_moduleInfo.moduleHandle;
    sprite.LoadPNGResource(module, "PNG", 141);
    softMask.LoadPNGResource(module, "PNG", 142);
    hardMask.LoadPNGResource(module, "PNG", 143);
  }
};

// A bubble setup over a canvas of w x h at scale w / 720, spawning on the bottom line.
inline qfx::particles::BubbleSetup BubbleSetupFor(CImageARGB* canvas, int w, int h,
                                                  float density = 1.0f, float minSize = 0.2f,
                                                  float maxSize = 0.5f) {
  qfx::particles::BubbleSetup s{};
  s.density = density;
  s.minSize = minSize;
  s.maxSize = maxSize;
  s.scale = static_cast<float>(w) / 720.0f;
  s.spawnY = static_cast<float>(h - 1);
  s.spawnWidth = static_cast<float>(w);
  s.viewWidth = static_cast<float>(w);
  s.viewHeight = static_cast<float>(h);
  s.canvas = canvas;
  s.input = canvas;
  s.simdLevel = 4;
  return s;
}

}  // namespace qfx_test
