// A small host for the stylize tests: one instance of a catalogue row driven through its
// callbacks, random frames as byte vectors, and the fake GPU wrapper library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"
#include "module/catalogue.h"
#include "fxkit/params.h"
#include "qfx/dsp_host.hpp"
#include "tests/module/recording_services.h"

namespace qfx_test {

using Bytes = std::vector<uint8_t>;
using qfx::E_FAIL;

// One instance of a catalogue row on the host kit; tests reach its context through `ctx` and
// drive the callbacks one by one, so each code is asserted as the module returns it.
class Instance {
 public:
  explicit Instance(int row) : fx_(qfx::g_effects[row], Geometry()), ctx(fx_.context()) {}
  ~Instance() { EXPECT_EQ(fx_.CallRelease(), 0); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Writes a value of the row's own size at the offset of parameter row `index`.
  template <class T>
  void Set(int index, T value) {
    const qfx::dsp::Param& row = fx_.params()[static_cast<size_t>(index)];
    ASSERT_EQ(row.size, sizeof(T));
    std::memcpy(fx_.param_block() + row.offset, &value, sizeof(T));
  }

  DspResult Prepare(int w, int h) {
    ctx.width = w;
    ctx.height = h;
    return fx_.CallPrepare();
  }
  DspResult Release() { return fx_.CallRelease(); }
  DspResult Run(const uint8_t* input, uint8_t* output) {
    DspResult r = fx_.CallSetInput(0, input);
    if (r != 0) return r;
    return fx_.CallProcess(output);
  }
  // Prepare at w x h, then one frame of `input`; returns the output.
  Bytes Render(const Bytes& input, int w, int h) {
    Bytes out(input.size(), 0xEE);
    EXPECT_EQ(Prepare(w, h), 0);
    EXPECT_EQ(Run(input.data(), out.data()), 0);
    return out;
  }
  // Prepare at w x h, then one frame of `input` into an output that starts as a copy of it, so
  // the bytes an effect leaves alone (the other view of a stereo frame) stay the input's.
  Bytes RenderOver(const Bytes& input, int w, int h) {
    Bytes out = input;
    EXPECT_EQ(Prepare(w, h), 0);
    EXPECT_EQ(Run(input.data(), out.data()), 0);
    return out;
  }
  // What an in-place render must equal: Render for a mono frame, RenderOver for a stereo one.
  Bytes RenderSeparate(const Bytes& input, int w, int h) {
    return ctx.stereoView == 0 ? Render(input, w, h) : RenderOver(input, w, h);
  }
  // Prepare at w x h, then one frame of a copy of `input` serving as both input and output.
  Bytes RenderInPlace(const Bytes& input, int w, int h) {
    Bytes frame = input;
    EXPECT_EQ(Prepare(w, h), 0);
    EXPECT_EQ(Run(frame.data(), frame.data()), 0);
    return frame;
  }
  uint8_t* block() { return fx_.instance_block(); }

 private:
  static qfx::dsp::Format Geometry() {
    qfx::dsp::Format f;
    f.simd_level = qfx::dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }

  qfx::dsp::Instance fx_;

 public:
  DspFrameContext& ctx;
};

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng() >> 24);
  return b;
}

// A picture with some structure (gradients and blocks) under random noise, opaque.
inline Bytes Picture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 4];
      const int block = ((x / 7 + y / 5) % 3) * 60;
      p[0] = static_cast<uint8_t>((x * 255 / w + block + rng() % 16) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / h + rng() % 32) & 0xFF);
      p[2] = static_cast<uint8_t>((block * 2 + rng() % 8) & 0xFF);
      p[3] = 255;
    }
  return b;
}

// A side-by-side stereo frame: rows of 2 x w pixels, the left view's first.
inline Bytes SideBySide(const Bytes& left, const Bytes& right, int w, int h) {
  const size_t row = static_cast<size_t>(w) * 4;
  Bytes frame(2 * row * h);
  for (size_t y = 0; y < static_cast<size_t>(h); ++y) {
    std::memcpy(&frame[2 * row * y], &left[row * y], row);
    std::memcpy(&frame[2 * row * y + row], &right[row * y], row);
  }
  return frame;
}

// The picture through the image library's conversions (AYUV frames are checked against the
// ARGB path between them).
inline Bytes ToAyuv(const Bytes& argb, int w, int h) {
  Bytes out(argb.size());
  QFXImageUtility::CImageARGB a(const_cast<uint8_t*>(argb.data()), w, h, w * 4);
  QFXImageUtility::CImageAYUV y(out.data(), w, h, w * 4);
  a.ToAYUV(y);
  return out;
}
inline Bytes ToArgb(const Bytes& ayuv, int w, int h) {
  Bytes out(ayuv.size());
  QFXImageUtility::CImageAYUV y(const_cast<uint8_t*>(ayuv.data()), w, h, w * 4);
  QFXImageUtility::CImageARGB a(out.data(), w, h, w * 4);
  y.ToARGB(a);
  return out;
}

inline long FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// The fake GPU wrapper library, opened for one test.
class GpuLibrary {
 public:
  GpuLibrary() {
    handle = dlopen(QFX_FAKE_GPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    log = reinterpret_cast<qfx_test::FakeGpuLogFn>(dlsym(handle, "FakeGpuLog"))();
    live = reinterpret_cast<qfx_test::FakeLiveWrappersFn>(dlsym(handle, "FakeLiveWrappers"));
    *log = qfx_test::CallLog{};
  }
  ~GpuLibrary() {
    if (handle) dlclose(handle);
  }
  void* handle = nullptr;
  qfx_test::CallLog* log = nullptr;
  qfx_test::FakeLiveWrappersFn live = nullptr;
};

}  // namespace qfx_test
