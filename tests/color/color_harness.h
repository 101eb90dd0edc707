// A small host for the colour-effect tests: one instance of a catalogue row driven through its
// callbacks, frames as byte vectors, and reference renderings written straight from the
// effects' rules (per pixel, whole images, no shared code with the module).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"
#include "tests/common/pixel_buffer.h"

namespace qfx_test {

using Bytes = std::vector<uint8_t>;
using qfx_test::FirstDifference;
using qfx_test::RandomBytes;

// One effect instance on the host kit; tests reach its context through `ctx` and drive the
// callbacks one by one, so each code is asserted as the module returns it. The parameter block
// starts zeroed: the colour tests write every value they rely on.
class Instance {
 public:
  explicit Instance(int row) : fx_(qfx::g_effects[row], Geometry()), ctx(fx_.context()) {
    std::memset(fx_.param_block(), 0, fx_.param_block_size());
  }
  // An instance of a row as a host table describes it (parameter sizes may differ). Reset is
  // skipped: it would copy each default at the table's size, not the cell's.
  explicit Instance(const DspEffectInfo* info)
      : table_(WithoutReset(*info)), fx_(table_, Geometry()), ctx(fx_.context()) {}
  ~Instance() { EXPECT_EQ(fx_.CallRelease(), 0); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Writes a 4-byte value at the offset of parameter row `index`.
  template <class T>
  void Set(int index, T value) {
    static_assert(sizeof(T) == 4);
    std::memcpy(fx_.param_block() + fx_.params()[static_cast<size_t>(index)].offset, &value, 4);
  }

  DspResult Prepare() { return fx_.CallPrepare(); }
  DspResult Release() { return fx_.CallRelease(); }
  // SetInput with `input`, then Process into `output`.
  DspResult Run(uint8_t* input, uint8_t* output) {
    DspResult r = fx_.CallSetInput(0, input);
    if (r != 0) return r;
    return fx_.CallProcess(output);
  }
  void Size(int w, int h) {
    ctx.width = w;
    ctx.height = h;
  }
  uint8_t* block() { return fx_.instance_block(); }
  const DspEffectInfo& info() const { return fx_.effect(); }

 private:
  static qfx::dsp::Format Geometry() {
    qfx::dsp::Format f;
    f.simd_level = qfx::dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }
  static DspResult NoReset(DspFrameContext*) { return 0; }
  static DspEffectInfo WithoutReset(DspEffectInfo info) {
    info.callbacks.Reset = &NoReset;
    return info;
  }

  DspEffectInfo table_{};
  qfx::dsp::Instance fx_;

 public:
  DspFrameContext& ctx;
};

// ---- reference arithmetic, written out from the rules ----

struct Argb {
  int b, g, r, a;
};

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// AYUV (V, U, Y, A) -> ARGB and back, studio-range BT.601 in 1/4096.
inline Argb FromAyuv(const uint8_t* p) {
  const int y = 4768 * (p[2] - 16), u = p[1] - 128, v = p[0] - 128;
  return {Clamp255((y + 8266 * u + 2048) >> 12), Clamp255((y - 1602 * u - 3330 * v + 2048) >> 12),
          Clamp255((y + 6537 * v + 2048) >> 12), p[3]};
}
inline void ToAyuv(const Argb& c, uint8_t* p) {
  p[2] = static_cast<uint8_t>((1053 * c.r + 2064 * c.g + 401 * c.b + 67584) >> 12);
  p[1] = static_cast<uint8_t>((-606 * c.r - 1192 * c.g + 1798 * c.b + 526336) >> 12);
  p[0] = static_cast<uint8_t>((1798 * c.r - 1507 * c.g - 291 * c.b + 526336) >> 12);
  p[3] = static_cast<uint8_t>(c.a);
}
inline int Luma(const Argb& c) { return (1053 * c.r + 2064 * c.g + 401 * c.b + 67584) >> 12; }

struct Tables {
  std::array<int, 256> b, g, r;
};

inline Tables TemperatureTables(float degree) {
  const double d = degree;
  double k[3];
  if (degree > 0) {
    k[0] = 1.3 * d + (1 - d);
    k[1] = 1.06 * d + (1 - d);
    k[2] = 0.78 * d + (1 - d);
  } else {
    const double n = -degree;
    k[0] = 0.32 * n + (1 - n);
    k[1] = 1.01 * n + (1 - n);
    k[2] = 1.24 * n + (1 - n);
  }
  Tables t;
  for (int i = 0; i < 256; ++i) {
    t.b[i] = std::min(255, static_cast<int>(i * k[0]));
    t.g[i] = std::min(255, static_cast<int>(i * k[1]));
    t.r[i] = std::min(255, static_cast<int>(i * k[2]));
  }
  return t;
}

inline Argb TemperaturePixel(const Tables& t, const Argb& c) {
  const int y = Luma(c);
  if (y < 200) return {t.b[c.b], t.g[c.g], t.r[c.r], c.a};
  auto fade = [&](int table, int v) { return (table * (255 - y) + v * (y - 200)) / 55; };
  return {fade(t.b[c.b], c.b), fade(t.g[c.g], c.g), fade(t.r[c.r], c.r), c.a};
}

inline Tables BalanceTables(uint32_t reference) {
  const int R = reference & 0xFF, G = (reference >> 8) & 0xFF, B = (reference >> 16) & 0xFF;
  const int grey = static_cast<int>(std::floor(((R * 0.3f + 0.5f) + G * 0.59f) + B * 0.11f));
  auto fill = [grey](std::array<int, 256>& t, int in) {
    for (int i = 0; i < 256; ++i) {
      if (grey > in)
        t[i] = i < in ? i * grey / in : (255 * (grey - in) + i * (255 - grey)) / (255 - in);
      else if (in != 0)
        t[i] = std::min(255, i * grey / in);
      else
        t[i] = i;
    }
  };
  Tables t;
  fill(t.r, R);
  fill(t.g, G);
  fill(t.b, B);
  return t;
}

inline Argb BalancePixel(const Tables& t, const Argb& c) {
  return {t.b[c.b], t.g[c.g], t.r[c.r], c.a};
}

// A frame as the host describes it.
struct Frame {
  int width, height;
  int view;   // stereoView
  int field;  // fieldMode
  bool ayuv;
  int stride() const { return view == 0 ? width : 2 * width; }
  size_t bytes() const { return static_cast<size_t>(stride()) * height * 4; }
  int offset() const { return view == 2 ? width : 0; }
};

// The comparison image of `src` (whole frame, both views when stereo): each view's centre half
// (width / 2 pixels from width / 4) twice, the right copy one pixel longer for odd widths.
inline Bytes ComparisonImage(const Bytes& src, const Frame& f) {
  Bytes out(src.size());
  const int views = f.view == 0 ? 1 : 2;
  for (int y = 0; y < f.height; ++y)
    for (int v = 0; v < views; ++v)
      for (int j = 0; j < f.width; ++j) {
        const int from = f.width / 4 + (j < f.width / 2 ? j : j - f.width / 2);
        const size_t d = (static_cast<size_t>(y) * f.stride() + v * f.width + j) * 4;
        const size_t s = (static_cast<size_t>(y) * f.stride() + v * f.width + from) * 4;
        std::memcpy(&out[d], &src[s], 4);
      }
  return out;
}

// Renders one Process call the long way: the view converted whole to ARGB, every pixel of the
// rendered rows through `pixel`, split-view columns passed through, the rows converted back.
// Rows outside `rows` and everything outside the view keep what `output` held.
template <class PixelFn>
void RenderReference(const Bytes& input, Bytes& output, const Frame& f, int compare, bool allRows,
                     PixelFn pixel) {
  const Bytes src = compare == 2 ? ComparisonImage(input, f) : input;
  const int first = (!allRows && f.field == 2) ? 1 : 0;
  const int step = (!allRows && (f.field == 1 || f.field == 2)) ? 2 : 1;
  for (int y = first; y < f.height; y += step)
    for (int j = 0; j < f.width; ++j) {
      const size_t at = (static_cast<size_t>(y) * f.stride() + f.offset() + j) * 4;
      const uint8_t* p = &src[at];
      const Argb c = f.ayuv ? FromAyuv(p) : Argb{p[0], p[1], p[2], p[3]};
      const Argb o = (compare != 0 && j < f.width / 2) ? c : pixel(c);
      if (f.ayuv) {
        ToAyuv(o, &output[at]);
      } else {
        output[at] = static_cast<uint8_t>(o.b);
        output[at + 1] = static_cast<uint8_t>(o.g);
        output[at + 2] = static_cast<uint8_t>(o.r);
        output[at + 3] = static_cast<uint8_t>(o.a);
      }
    }
}

}  // namespace qfx_test
