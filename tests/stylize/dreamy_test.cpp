// Dreamy glow: the glow is the screen blend of the picture with its box blur, pasted through the
// feathered area; the inverse switch and the mask shapes; AYUV frames; the accelerated paths
// through recording doubles.
#include <cmath>
#include <cstring>
#include <limits>

#include "allocation_probe.h"
#include "stylize/effect_area.h"
#include "stylize_harness.h"

namespace {

using namespace qfx_test;
using QFXImageUtility::CImageARGB;
using qfx_test::F;
using qfx_test::I;
using qfx_test::P;

enum Param { kDegree, kMask, kMaskType, kDepth, kInverse };

// Box blur of B, G, R over the clipped (2r + 1)^2 window, truncating, alpha 0; then the screen
// blend with the picture (B, G, R; alpha kept): the level-1 glow, written out.
Bytes GlowReference(const Bytes& src, int w, int h, int r) {
  Bytes out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum[3] = {0, 0, 0}, area = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx, ++area)
          for (int c = 0; c < 3; ++c) sum[c] += src[(static_cast<size_t>(yy) * w + xx) * 4 + c];
      const size_t at = (static_cast<size_t>(y) * w + x) * 4;
      for (int c = 0; c < 3; ++c)
        out[at + c] =
            static_cast<uint8_t>(255 - (((255 - src[at + c]) * (255 - sum[c] / area)) >> 8));
      out[at + 3] = 0;
    }
  return out;
}

// The same through the image library at a SIMD level.
Bytes GlowByLibrary(const Bytes& src, int w, int h, int r, int level) {
  Bytes out(src.size());
  CImageARGB a(const_cast<uint8_t*>(src.data()), w, h, w * 4), o(out.data(), w, h, w * 4);
  a.SetSimdLevel(level);
  o.SetSimdLevel(level);
  a.BlurTo(o, r);
  o.ScreenBlend(a);
  return out;
}

TEST(Dreamy, DefaultsGiveTheScreenOfThePictureWithItsFivePixelBlur) {
  const int w = 37, h = 23;
  const Bytes in = Picture(w, h, 1);
  {
    Instance d(qfx::kRowDreamy);
    d.ctx.simdLevel = 1;
    EXPECT_EQ(FirstDifference(d.Render(in, w, h), GlowReference(in, w, h, 5)), -1);
  }
  for (int level : {3, 4}) {
    Instance d(qfx::kRowDreamy);
    d.ctx.simdLevel = level;
    EXPECT_EQ(FirstDifference(d.Render(in, w, h), GlowByLibrary(in, w, h, 5, level)), -1) << level;
  }
}

TEST(Dreamy, AreaInverseAndShapes) {
  const int w = 41, h = 29;
  const Bytes in = Picture(w, h, 2);
  const Bytes glow = GlowByLibrary(in, w, h, 5, 4);
  struct Case {
    const char* name;
    qfx::ParamRect mask;
    int32_t maskType;
    int32_t inverse;
    const Bytes* expected;
  };
  const Case cases[] = {
      {"inverse, whole frame", {0, 0, 1, 1}, 0, 1, &in},
      {"zero width", {0.5f, 0, 0.5f, 1}, 0, 0, &in},
      {"zero width, inverse", {0.5f, 0, 0.5f, 1}, 0, 1, &glow},
      {"mask type 2", {0, 0, 1, 1}, 2, 0, &in},
      {"mask type 2, inverse", {0, 0, 1, 1}, 2, 1, &glow},
  };
  for (const Case& c : cases) {
    Instance d(qfx::kRowDreamy);
    d.Set(kMask, c.mask);
    d.Set(kMaskType, c.maskType);
    d.Set(kInverse, c.inverse);
    EXPECT_EQ(FirstDifference(d.Render(in, w, h), *c.expected), -1) << c.name;
  }
}

// A box with Depth 0 inside part of the frame: outside it the picture, inside it the glow of the
// rectangle's own pixels (the blur window is clipped at the rectangle).
TEST(Dreamy, SubRectangleGlowsOnItsOwnPixels) {
  const int w = 40, h = 20;
  const Bytes in = Picture(w, h, 3);
  Instance d(qfx::kRowDreamy);
  d.Set(kMask, qfx::ParamRect{0.25f, 0.1f, 0.8f, 0.9f});  // columns 10..31, rows 2..17
  d.Set(kDegree, uint8_t{3});
  const Bytes out = d.Render(in, w, h);
  const int left = 10, top = 2, rw = 22, rh = 16;
  Bytes area(static_cast<size_t>(rw) * rh * 4);
  for (int y = 0; y < rh; ++y)
    std::memcpy(&area[static_cast<size_t>(y) * rw * 4], &in[((top + y) * w + left) * 4], rw * 4);
  const Bytes glow = GlowByLibrary(area, rw, rh, 3, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= left && x < left + rw && y >= top && y < top + rh;
      const uint8_t* want =
          inside ? &glow[((y - top) * rw + (x - left)) * 4] : &in[(y * w + x) * 4];
      ASSERT_EQ(std::memcmp(&out[(y * w + x) * 4], want, 4), 0) << x << "," << y;
    }
}

TEST(Dreamy, AyuvFramesGoThroughArgb) {
  const int w = 33, h = 17;
  const Bytes argb = Picture(w, h, 4);
  const Bytes yuv = ToAyuv(argb, w, h);
  for (int inverse : {0, 1}) {
    Instance a(qfx::kRowDreamy), y(qfx::kRowDreamy);
    for (Instance* i : {&a, &y}) {
      i->Set(kMask, qfx::ParamRect{0.1f, 0.2f, 0.7f, 0.9f});
      i->Set(kMaskType, 1);
      i->Set(kDepth, 0.3f);
      i->Set(kInverse, inverse);
    }
    y.ctx.pixelFormat = QFX_PIXEL_AYUV;
    const Bytes viaArgb = ToAyuv(a.Render(ToArgb(yuv, w, h), w, h), w, h);
    EXPECT_EQ(FirstDifference(y.Render(yuv, w, h), viaArgb), -1) << inverse;
  }
}

// Stereo frames too (the glow ignores stereoView: the rest of the frame is left alone).
TEST(Dreamy, InPlaceFramesGiveTheSameOutput) {
  const int w = 30, h = 18;
  const Bytes in = Picture(w, h, 5);
  const Bytes stereo = SideBySide(in, Picture(w, h, 8), w, h);
  for (int view : {0, 1, 2})
    for (int inverse : {0, 1}) {
      Instance a(qfx::kRowDreamy), b(qfx::kRowDreamy);
      for (Instance* i : {&a, &b}) {
        i->Set(kMask, qfx::ParamRect{0.2f, 0.2f, 0.6f, 0.7f});
        i->Set(kInverse, inverse);
        i->ctx.stereoView = view;
      }
      const Bytes& frame = view == 0 ? in : stereo;
      const Bytes separate = a.RenderSeparate(frame, w, h);
      EXPECT_EQ(FirstDifference(b.RenderInPlace(frame, w, h), separate), -1)
          << "view " << view << " inverse " << inverse;
    }
}

TEST(Dreamy, RefusesWhatItCannotRender) {
  const int w = 16, h = 8;
  const Bytes in = Picture(w, h, 6);
  Bytes out(in.size(), 0x5A);
  const Bytes untouched = out;
  {
    Instance d(qfx::kRowDreamy);  // never prepared
    EXPECT_EQ(d.Run(in.data(), out.data()), E_FAIL);
  }
  {
    Instance d(qfx::kRowDreamy);  // prepared for a smaller frame
    ASSERT_EQ(d.Prepare(8, 8), 0);
    d.ctx.width = w;
    EXPECT_EQ(d.Run(in.data(), out.data()), E_FAIL);
  }
  {
    Instance d(qfx::kRowDreamy);
    d.Set(kMask, qfx::ParamRect{0, std::numeric_limits<float>::quiet_NaN(), 1, 1});
    ASSERT_EQ(d.Prepare(w, h), 0);
    EXPECT_EQ(d.Run(in.data(), out.data()), E_FAIL);
  }
  {
    Instance d(qfx::kRowDreamy);
    EXPECT_EQ(d.Prepare(0, h), E_FAIL);
    EXPECT_EQ(d.Prepare(1 << 20, 1 << 12), E_FAIL);
  }
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(qfx::g_effects[qfx::kRowDreamy].callbacks.Process(nullptr), E_FAIL);
}

// ---- accelerated paths ----

struct AccelFixture : ::testing::Test {
  static constexpr int w = 40, h = 20;
  GpuLibrary gpu;
  qfx_test::CallLog hostLog;
  qfx_test::RecordingAcceleratorA hostA{hostLog};
  Bytes in = Picture(w, h, 7);
  Bytes out = Bytes(in.size(), 0);
  void Configure(Instance& d) {
    d.ctx.gpuModule = gpu.handle;
    d.ctx.accelDeviceA = static_cast<qfx::AcceleratorA*>(&hostA);
    d.Set(kMask, qfx::ParamRect{0.25f, 0.1f, 0.8f, 0.9f});
    d.Set(kMaskType, 1);
    d.Set(kDepth, 0.25f);
    d.Set(kDegree, uint8_t{7});
  }
};

TEST_F(AccelFixture, CudaGetsItsArgumentsInOrderAndChainsDevices) {
  int device = 0, previous = 0;
  gpu.log->cudaOutDevice = &device;
  Instance d(qfx::kRowDreamy);
  Configure(d);
  d.ctx.accelMode = 4;
  d.ctx.gpuChainMode = 3;
  d.ctx.gpuBuffer = &previous;
  ASSERT_EQ(d.Prepare(w, h), 0);
  EXPECT_EQ(gpu.live(), 2);
  ASSERT_EQ(d.Run(in.data(), out.data()), 0);
  ASSERT_EQ(gpu.log->calls.size(), 1u);
  const qfx_test::Call& call = gpu.log->calls[0];
  EXPECT_EQ(call.op, "cuda.Dreamy");
  std::vector<qfx_test::Arg> want = {
      I(w),  I(h), P(in.data()), P(out.data()), I(7), I(2),         I(18),         I(32),
      I(10), I(1), I(1),         F(0.25f),      I(0), P(&previous), call.args[14], I(1)};
  EXPECT_EQ(call.args, want);
  EXPECT_NE(call.args[14].p, nullptr);
  EXPECT_EQ(d.ctx.gpuBuffer, &device);
  EXPECT_EQ(d.ctx.accelMode, 4);
  EXPECT_EQ(out, in);  // not inverted: the copy, the rest is the wrapper's
  ASSERT_EQ(d.Release(), 0);
  EXPECT_EQ(gpu.live(), 0);
}

// In place as well: the CUDA path's whole-frame glow must not become the processor's source.
TEST_F(AccelFixture, FailingCudaGivesExactlyTheProcessorOutput) {
  for (bool inPlace : {false, true})
    for (int inverse : {0, 1})
      for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
        Instance cpu(qfx::kRowDreamy), cuda(qfx::kRowDreamy);
        Configure(cpu);
        Configure(cuda);
        for (Instance* i : {&cpu, &cuda}) {
          i->Set(kInverse, inverse);
          i->ctx.pixelFormat = format;
        }
        gpu.log->cudaResult = 1;
        cuda.ctx.accelMode = 2;
        const Bytes want = cpu.Render(in, w, h);
        const Bytes got = inPlace ? cuda.RenderInPlace(in, w, h) : cuda.Render(in, w, h);
        EXPECT_EQ(FirstDifference(got, want), -1)
            << "in place " << inPlace << " inverse " << inverse << " format " << format;
        EXPECT_EQ(cuda.ctx.accelMode, 1);
        ASSERT_EQ(gpu.log->calls.size(), 1u);
        EXPECT_EQ(gpu.log->calls[0].args[9], I(format == QFX_PIXEL_AYUV ? 0 : 1));
        gpu.log->Clear();
      }
}

TEST_F(AccelFixture, BrookAndAcceleratorAGetTheirArgumentsInOrder) {
  int argA = 0, argB = 0;
  {
    Instance d(qfx::kRowDreamy);
    Configure(d);
    d.Set(kInverse, 1);
    d.ctx.accelMode = 16;
    ASSERT_EQ(d.Prepare(w, h), 0);
    ASSERT_EQ(d.Run(in.data(), out.data()), 0);
    ASSERT_EQ(gpu.log->calls.size(), 1u);
    EXPECT_EQ(gpu.log->calls[0].op, "brook.Dreamy");
    EXPECT_EQ(gpu.log->calls[0].args,
              (std::vector<qfx_test::Arg>{P(in.data()), P(out.data()), I(w), I(h), I(7), I(2), I(18),
                                         I(32), I(10), I(1), I(1), F(0.25f), I(1)}));
  }
  {
    Instance d(qfx::kRowDreamy);
    Configure(d);
    d.ctx.accelMode = 1024;
    d.ctx.accelArgA = &argA;
    d.ctx.accelArgB = &argB;
    d.ctx.accelOptionB = 2;
    d.ctx.accelOptionC = 3;  // outside 0..2: folded to 0
    d.ctx.accelOption = 3;
    d.ctx.pixelFormat = QFX_PIXEL_AYUV;
    ASSERT_EQ(d.Prepare(w, h), 0);
    ASSERT_EQ(d.Run(in.data(), out.data()), 0);
    ASSERT_EQ(hostLog.calls.size(), 1u);
    EXPECT_EQ(hostLog.calls[0].op, "hostA.Dreamy");
    EXPECT_EQ(hostLog.calls[0].args,
              (std::vector<qfx_test::Arg>{P(in.data()), P(out.data()), I(w), I(h), I(7), I(1),
                                         F(0.25f), I(0), I(10), I(32), I(2), I(18), I(0), P(&argB),
                                         P(&argA), I(2), I(0), I(3)}));
  }
  EXPECT_EQ(out, Bytes(in.size(), 0));  // neither path writes the output itself
}

TEST_F(AccelFixture, MissingServicesRenderOnTheProcessor) {
  Instance cpu(qfx::kRowDreamy);
  Configure(cpu);
  const Bytes want = cpu.Render(in, w, h);
  for (int mode : {2, 8, 512}) {
    Instance d(qfx::kRowDreamy);
    Configure(d);
    d.ctx.gpuModule = nullptr;
    d.ctx.accelDeviceA = nullptr;
    d.ctx.accelMode = mode;
    EXPECT_EQ(FirstDifference(d.Render(in, w, h), want), -1) << mode;
  }
  EXPECT_TRUE(gpu.log->calls.empty());
  EXPECT_TRUE(hostLog.calls.empty());
}

}  // namespace

// ---- bands and steps ----

// The glow as whole-image library calls make it, on frames of `h` rows whose input starts at row
// `inRow` and output at row `outRow` of one buffer of `bufferRows` rows (equal rows: in place;
// rows closer than h: overlapping at a shift): the result copied from the source (row by row, top
// to bottom), the rectangle's blur screened, then the paste; inverted, the whole blur screened
// and the source pasted from an untouched copy.
struct Layout {
  int inRow, outRow, bufferRows;
};
struct GlowSettings {
  qfx::ParamRect mask;
  int32_t maskType;
  float depth;
  int32_t inverse;
  uint8_t degree;
};
Bytes GlowByWholeCalls(const Bytes& buffer, int w, int h, const Layout& l, const GlowSettings& g,
                       int level) {
  Bytes out = buffer;
  Bytes untouched(buffer.begin() + static_cast<ptrdiff_t>(l.inRow) * w * 4,
                  buffer.begin() + static_cast<ptrdiff_t>(l.inRow + h) * w * 4);
  const int pitch = w * 4;
  CImageARGB a(out.data() + static_cast<size_t>(l.inRow) * pitch, w, h, pitch);
  CImageARGB r(out.data() + static_cast<size_t>(l.outRow) * pitch, w, h, pitch);
  CImageARGB copy(untouched.data(), w, h, pitch);
  for (CImageARGB* i : {&a, &r, &copy}) i->SetSimdLevel(level);
  const qfx::PixelRect q = qfx::stylize::MaskToPixels(g.mask, w, h);
  auto paste = [&](const CImageARGB& picture) {
    if (q.Empty() || (g.maskType != 0 && g.maskType != 1)) return;
    if (g.maskType == 0 && !(g.depth > 0.0f)) {
      CImageARGB area;
      r.GetSubImage(area, q.left, q.top, q.Width(), q.Height());
      area.CopyFrom(picture);
    } else {
      r.FeatherBlend(picture, q.left, q.top, q.Width(), q.Height(), g.maskType, g.depth);
    }
  };
  CImageARGB pictureArea;
  if (g.inverse) {
    copy.BlurTo(r, g.degree);
    r.ScreenBlend(copy);
    if (!q.Empty()) qfx::stylize::ViewAt(pictureArea, copy, q, level);
    paste(pictureArea);
    return out;
  }
  r.CopyFrom(a);
  CImageARGB glow(w, h), glowArea;
  glow.SetSimdLevel(level);
  if (!q.Empty()) {
    qfx::stylize::ViewAt(pictureArea, a, q, level);
    qfx::stylize::ViewAt(glowArea, glow, q, level);
    pictureArea.BlurTo(glowArea, g.degree);
    glowArea.ScreenBlend(pictureArea);
  }
  paste(glowArea);
  return out;
}

// Frames taller than a band's step, cut into bands of every thread count, at every SIMD level,
// out of place, in place and with input and output overlapping at a shift either way: the bytes
// of the whole-image calls.
TEST(Dreamy, BandsAndStepsGiveTheWholeImageBytes) {
  const int w = 53, h = 101;
  const GlowSettings settings[] = {
      {{0, 0, 1, 1}, 0, 0.0f, 0, 5},           {{0.1f, 0.3f, 0.9f, 0.95f}, 0, 0.0f, 0, 4},
      {{0.2f, 0.05f, 0.7f, 0.8f}, 0, 0.35f, 0, 6}, {{0.15f, 0.2f, 0.85f, 0.9f}, 1, 0.5f, 0, 3},
      {{0.1f, 0.3f, 0.9f, 0.95f}, 2, 0.2f, 0, 5},  {{0.2f, 0.05f, 0.7f, 0.8f}, 0, 0.35f, 1, 6},
      {{0.15f, 0.2f, 0.85f, 0.9f}, 1, 0.5f, 1, 2}, {{0.3f, 0.4f, 0.6f, 0.45f}, 0, 0.0f, 1, 40},
      {{0.5f, 0, 0.5f, 1}, 0, 0.0f, 0, 5},
  };
  const Layout layouts[] = {{0, h, 2 * h}, {0, 0, h}, {0, 7, h + 7}, {9, 0, h + 9}};
  for (const Layout& l : layouts) {
    const Bytes buffer = RandomBytes(static_cast<size_t>(l.bufferRows) * w * 4, 11);
    for (const GlowSettings& g : settings)
      for (int level : {1, 3, 4}) {
        const Bytes want = GlowByWholeCalls(buffer, w, h, l, g, level);
        for (int threads : {1, 2, 3, 8}) {
          Instance d(qfx::kRowDreamy);
          d.Set(kMask, g.mask);
          d.Set(kMaskType, g.maskType);
          d.Set(kDepth, g.depth);
          d.Set(kInverse, g.inverse);
          d.Set(kDegree, g.degree);
          d.ctx.simdLevel = level;
          d.ctx.threadCount = threads;
          Bytes got = buffer;
          ASSERT_EQ(d.Prepare(w, h), 0);
          ASSERT_EQ(d.Run(got.data() + static_cast<size_t>(l.inRow) * w * 4,
                          got.data() + static_cast<size_t>(l.outRow) * w * 4),
                    0);
          EXPECT_EQ(FirstDifference(got, want), -1)
              << "rows " << l.inRow << "->" << l.outRow << " mask type " << g.maskType
              << " depth " << g.depth << " inverse " << g.inverse << " level " << level
              << " threads " << threads;
        }
      }
  }
}

// One instance rendering a stream through the same two buffers, new pixels every frame and the
// thread count changing, so that a band may start where a band of the frame before ended: each
// frame is its own whole-image glow, nothing carried over from the frame before.
TEST(Dreamy, AStreamThroughTheSameBuffersGivesEachFramesOwnBytes) {
  const int w = 61, h = 101;
  const GlowSettings settings[] = {{{0, 0, 1, 1}, 0, 0.0f, 0, 5},
                                   {{0.1f, 0.2f, 0.9f, 0.95f}, 1, 0.4f, 0, 7},
                                   {{0.2f, 0.1f, 0.8f, 0.9f}, 0, 0.3f, 1, 9}};
  const Layout l{0, h, 2 * h};
  for (const GlowSettings& g : settings)
    for (int level : {1, 4}) {
      Instance d(qfx::kRowDreamy);
      d.Set(kMask, g.mask);
      d.Set(kMaskType, g.maskType);
      d.Set(kDepth, g.depth);
      d.Set(kInverse, g.inverse);
      d.Set(kDegree, g.degree);
      d.ctx.simdLevel = level;
      ASSERT_EQ(d.Prepare(w, h), 0);
      Bytes buffer(static_cast<size_t>(l.bufferRows) * w * 4);
      uint32_t seed = 40;
      for (int threads : {8, 4, 1, 3, 2, 4}) {
        const Bytes frame = RandomBytes(buffer.size(), seed++);
        std::memcpy(buffer.data(), frame.data(), frame.size());
        d.ctx.threadCount = threads;
        ASSERT_EQ(d.Run(buffer.data(), buffer.data() + static_cast<size_t>(h) * w * 4), 0);
        EXPECT_EQ(FirstDifference(buffer, GlowByWholeCalls(frame, w, h, l, g, level)), -1)
            << "mask type " << g.maskType << " inverse " << g.inverse << " level " << level
            << " threads " << threads;
      }
    }
}

// The bands' blur scratch is kept from frame to frame: at a steady size and thread count a
// frame asks for nothing of size.
TEST(Dreamy, ASteadyStreamAllocatesNothingAfterItsFirstFrame) {
  const int w = 120, h = 90;
  const Bytes in = Picture(w, h, 12);
  for (int threads : {1, 2, 4})
    for (int inverse : {0, 1}) {
      Instance d(qfx::kRowDreamy);
      d.Set(kInverse, inverse);
      d.Set(kDepth, 0.3f);
      d.ctx.simdLevel = 4;
      d.ctx.threadCount = threads;
      Bytes out(in.size(), 0);
      ASSERT_EQ(d.Prepare(w, h), 0);
      ASSERT_EQ(d.Run(in.data(), out.data()), 0);
      for (int k = 0; k < 2; ++k) {
        AllocationProbe probe;
        ASSERT_EQ(d.Run(in.data(), out.data()), 0);
        EXPECT_LE(probe.Largest(), 256u) << threads << " threads, inverse " << inverse;
      }
    }
}
