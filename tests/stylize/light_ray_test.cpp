// Light rays: the sample count, the do-nothing copies of the stereo views, the rays written out
// from their formula, threading, AYUV frames and the accelerated paths through recording
// doubles.
#include <cmath>
#include <limits>

#include "stylize/light_ray_kernels.h"
#include "stylize_harness.h"

namespace {

using namespace qfx_test;
using qfx_test::F;
using qfx_test::I;
using qfx_test::P;

// Renders frames through the light-ray row and compares the bytes with a reference formula, with
// the input or with a second render made under other settings. A test sets parameters by the
// indexes below, adjusts the instance's context (level, threads, stereo view, pixel format,
// acceleration mode), then goes through a render helper or calls Prepare before Run. Prepare takes
// the size of one view even where the buffers hold two side by side. The accelerated tests replace
// the GPU library and both accelerators with doubles that log their calls, so they check arguments
// and fallbacks, and clear the shared logs between cases.
enum Param { kDegree, kPosition };

// The tables and rays of the plain routine followed by the level-1 screen blend, written out.
Bytes RaysReference(const Bytes& src, int w, int h, int n, float px, float py) {
  std::vector<int64_t> sx(50), sy(50);
  // Entry 0 is just below 1.0 in 16.16 fixed point, so sample 0 is not quite the pixel itself.
  // Four pixels right of the centre, (65535 * 4) >> 16 = 3 reads one pixel nearer; four to the
  // left, the shift rounds down to -4 and reads the pixel in place.
  sx[0] = sy[0] = 0xFFFF;
  for (int i = 1; i < 50; ++i) {
    const int64_t d = w + 2 * i;
    sx[i] = int64_t{w} * 65536 / d;
    // The enlarged height is truncated before the division, so the vertical scale can differ from
    // the horizontal one. For 64x21 and i = 4, d = 72 gives sx = 58254, while 72 * 21 / 64 = 23
    // gives sy = 59837. The divisor is never below h, so sy stays at or under 65536.
    sy[i] = int64_t{h} * 65536 / (d * h / w);
  }
  // A position of 1.0 puts the centre at w or h, one past the last pixel. Offsets are then all
  // negative and the right shift rounds them down to -1 or less, so every sample still lands
  // inside the frame.
  const int cx = static_cast<int>(w * px), cy = static_cast<int>(h * py);
  // The truncated weight can darken the mean slightly: with n = 5 it is 13107, and five samples of
  // 255 give 254. n must not be 0 here.
  const int64_t weight = 65536 / n;
  // Starting from a copy keeps alpha as it was, since the loop below writes three channels of each
  // pixel.
  Bytes out = src;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int j = 0; j < n; ++j) {
          const int64_t xj = cx + ((sx[j] * (x - cx)) >> 16), yj = cy + ((sy[j] * (y - cy)) >> 16);
          sum += src[(yj * w + xj) * 4 + c];
        }
        const int ray = static_cast<int>((weight * sum) >> 16);
        const int a = src[(static_cast<size_t>(y) * w + x) * 4 + c];
        // The shift by 8 divides by 256, not 255, so black screened with black gives 255 - (65025
        // >> 8) = 1 rather than 0.
        out[(static_cast<size_t>(y) * w + x) * 4 + c] =
            static_cast<uint8_t>(255 - (((255 - a) * (255 - ray)) >> 8));
      }
  return out;
}

TEST(LightRay, PlainRaysFollowTheirFormula) {
  struct Case {
    int w, h, degree;
    float px, py;
  };
  // The three cases give 5, 4 and 7 samples, with the centre in the middle, at the top left corner
  // and on the right edge.
  for (const Case& c :
       {Case{64, 21, 25, 0.5f, 0.5f}, Case{45, 30, 30, 0.0f, 0.0f}, Case{77, 13, 30, 1.0f, 0.3f}}) {
    const Bytes in = Picture(c.w, c.h, 11);
    Instance r(qfx::kRowLightRay);
    r.ctx.simdLevel = 1;
    r.Set(kDegree, static_cast<uint8_t>(c.degree));
    r.Set(kPosition, qfx::ParamPoint{c.px, c.py});
    const int n = std::min(30, c.w * c.degree / 320);
    // Keeps the cases on the multi-sample path, and stops before the reference could divide by
    // zero.
    ASSERT_GE(n, 2);
    EXPECT_EQ(FirstDifference(r.Render(in, c.w, c.h), RaysReference(in, c.w, c.h, n, c.px, c.py)),
              -1)
        << c.w << "x" << c.h;
  }
}

TEST(LightRay, OneSampleScreensThePictureWithItself) {
  const int w = 64, h = 9;  // 64 x 5 / 320 = 1 sample
  // Random bytes give alpha varied values too, which the per-level alpha check below relies on.
  const Bytes in = RandomBytes(static_cast<size_t>(w) * h * 4, 12);
  for (int level : {1, 4}) {
    Instance r(qfx::kRowLightRay);
    r.ctx.simdLevel = level;
    r.Set(kDegree, uint8_t{5});
    const Bytes out = r.Render(in, w, h);
    for (size_t i = 0; i < in.size(); ++i) {
      const bool alpha = i % 4 == 3;
      const int screened = 255 - (((255 - in[i]) * (255 - in[i])) >> 8);
      // Level 1 leaves alpha alone, while level 4 screens it like the colours. A byte of 100
      // becomes 255 - ((155 * 155) >> 8) = 162.
      ASSERT_EQ(out[i], alpha && level < 3 ? in[i] : screened) << i << " level " << level;
    }
  }
}

// Degree 0, or too narrow a frame for one sample: the input is copied, a stereo frame whole in
// its view-2 call and not at all in its view-1 call.
TEST(LightRay, NothingToDrawCopiesPerStereoRules) {
  struct Case {
    int w, degree, view;
    size_t copied;  // bytes of the output that become the input's
  };
  const int h = 6;
  const Case cases[] = {{40, 0, 0, 40u * h * 4},
                        {40, 7, 0, 40u * h * 4},  // 40 x 7 < 320
                        {40, 0, 1, 0},
                        {40, 0, 2, 2 * 40u * h * 4}};
  for (const Case& c : cases) {
    // A stereo frame holds both views side by side, so its rows are twice as wide as the width
    // given to Prepare.
    const size_t bytes = (c.view == 0 ? 1u : 2u) * c.w * h * 4;
    const Bytes in = RandomBytes(bytes, 13);
    Instance r(qfx::kRowLightRay);
    r.Set(kDegree, static_cast<uint8_t>(c.degree));
    r.ctx.stereoView = c.view;
    // The 0x77 fill makes bytes that Run never wrote distinguishable from copied ones, which is
    // how the view-1 case shows that nothing was touched.
    Bytes out(bytes, 0x77);
    ASSERT_EQ(r.Prepare(c.w, h), 0);
    ASSERT_EQ(r.Run(in.data(), out.data()), 0);
    Bytes want(bytes, 0x77);
    std::memcpy(want.data(), in.data(), c.copied);
    EXPECT_EQ(out, want) << c.w << " " << c.degree << " view " << c.view;
  }
}

// The stereo views are rendered in place in the double-width rows; the other view is left alone.
TEST(LightRay, StereoViewsRenderTheirHalf) {
  const int w = 48, h = 10;
  const Bytes left = Picture(w, h, 14), right = Picture(w, h, 15);
  Bytes frame(static_cast<size_t>(w) * h * 8);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&frame[y * w * 8], &left[y * w * 4], w * 4);
    std::memcpy(&frame[y * w * 8 + w * 4], &right[y * w * 4], w * 4);
  }
  Instance mono(qfx::kRowLightRay), stereo(qfx::kRowLightRay);
  mono.Set(kDegree, uint8_t{30});
  stereo.Set(kDegree, uint8_t{30});
  // The right picture rendered alone is the expected right half. A match shows that samples stay
  // inside their own view and that the centre is measured from that view's left edge.
  const Bytes wantRight = mono.Render(right, w, h);
  Bytes out(frame.size(), 0x33);
  stereo.ctx.stereoView = 2;
  ASSERT_EQ(stereo.Prepare(w, h), 0);
  ASSERT_EQ(stereo.Run(frame.data(), out.data()), 0);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(std::memcmp(&out[y * w * 8 + w * 4], &wantRight[y * w * 4], w * 4), 0) << y;
    // Checks the first byte of each left row, which must still hold the fill value.
    EXPECT_EQ(out[y * w * 8], 0x33);
  }
}

TEST(LightRay, ThreadCountsGiveIdenticalBytes) {
  const int w = 333, h = 47;
  const Bytes in = Picture(w, h, 16);
  for (int level : {1, 4}) {
    // Reset for each level, because levels 1 and 4 may differ in alpha. The one-thread run comes
    // first and becomes the reference for 2 and 4 threads; 47 rows do not divide evenly between
    // either.
    Bytes first;
    for (int threads : {1, 2, 4}) {
      Instance r(qfx::kRowLightRay);
      r.ctx.simdLevel = level;
      r.ctx.threadCount = threads;
      r.Set(kPosition, qfx::ParamPoint{0.3f, 0.8f});
      const Bytes out = r.Render(in, w, h);
      ASSERT_EQ(r.Run(in.data(), Bytes(in.size()).data()), 0);  // the pool's threads are reused
      if (first.empty()) first = out;
      EXPECT_EQ(FirstDifference(out, first), -1) << "level " << level << " threads " << threads;
    }
  }
}

TEST(LightRay, AyuvAndInPlaceFrames) {
  const int w = 50, h = 16;
  const Bytes argb = Picture(w, h, 17);
  const Bytes yuv = ToAyuv(argb, w, h);
  Instance a(qfx::kRowLightRay), y(qfx::kRowLightRay), p(qfx::kRowLightRay);
  for (Instance* i : {&a, &y, &p}) i->Set(kDegree, uint8_t{30});
  y.ctx.pixelFormat = QFX_PIXEL_AYUV;
  // Starts from the AYUV bytes converted to ARGB, not from the original picture, so that both
  // sides carry the same conversion rounding.
  const Bytes viaArgb = ToAyuv(a.Render(ToArgb(yuv, w, h), w, h), w, h);
  EXPECT_EQ(FirstDifference(y.Render(yuv, w, h), viaArgb), -1);
  Bytes frame = argb;
  ASSERT_EQ(p.Prepare(w, h), 0);
  // Source and destination are the same buffer, so the result matches only if no ray reads a pixel
  // that has already been overwritten.
  ASSERT_EQ(p.Run(frame.data(), frame.data()), 0);
  EXPECT_EQ(FirstDifference(frame, a.Render(argb, w, h)), -1);
}

// In place, each view (mono, left, right) gives exactly the bytes of the same render into a
// separate buffer, for both routines, both pixel formats and the pool's strips.
TEST(LightRay, InPlaceViewsGiveTheBytesOfSeparateBuffers) {
  const int w = 61, h = 9;  // n = 61 x 30 / 320 = 5: a sample past the alpha groups, a tail column
  const Bytes mono = Picture(w, h, 22);
  const Bytes stereo = SideBySide(mono, Picture(w, h, 23), w, h);
  for (int view : {0, 1, 2})
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV})
      for (int level : {1, 4})
        for (int threads : {1, 2}) {
          Instance separate(qfx::kRowLightRay), inPlace(qfx::kRowLightRay);
          for (Instance* i : {&separate, &inPlace}) {
            i->Set(kDegree, uint8_t{30});
            i->Set(kPosition, qfx::ParamPoint{0.4f, 0.6f});
            i->ctx.stereoView = view;
            i->ctx.pixelFormat = format;
            i->ctx.simdLevel = level;
            i->ctx.threadCount = threads;
          }
          const Bytes& frame = view == 0 ? mono : stereo;
          const Bytes want = separate.RenderSeparate(frame, w, h);
          // Guards against an empty pass: if the render changed nothing, in-place and separate
          // output would agree trivially.
          ASSERT_NE(want, frame);
          EXPECT_EQ(FirstDifference(inPlace.RenderInPlace(frame, w, h), want), -1)
              << "view " << view << " format " << format << " level " << level << " threads "
              << threads;
        }
}

TEST(LightRay, PositionOutsideTheFrameIsHeldAtItsEdge) {
  const int w = 40, h = 12;
  const Bytes in = Picture(w, h, 18);
  Instance far(qfx::kRowLightRay), edge(qfx::kRowLightRay), nan(qfx::kRowLightRay);
  far.Set(kDegree, uint8_t{30});
  edge.Set(kDegree, uint8_t{30});
  far.Set(kPosition, qfx::ParamPoint{-3.0f, 7.5f});
  edge.Set(kPosition, qfx::ParamPoint{0.0f, 1.0f});
  // -3.0 is held at 0.0 and 7.5 at 1.0, each axis on its own.
  EXPECT_EQ(FirstDifference(far.Render(in, w, h), edge.Render(in, w, h)), -1);
  nan.Set(kPosition, qfx::ParamPoint{std::numeric_limits<float>::quiet_NaN(), 0.5f});
  Bytes out(in.size());
  ASSERT_EQ(nan.Prepare(w, h), 0);
  // A NaN coordinate is not held at an edge. Prepare still succeeds, and the failure is reported
  // by Run.
  EXPECT_EQ(nan.Run(in.data(), out.data()), E_FAIL);
}

// ---- accelerated paths ----

struct RayAccel : ::testing::Test {
  GpuLibrary gpu;
  qfx_test::CallLog hostLog;
  qfx_test::RecordingAcceleratorA hostA{hostLog};
  qfx_test::RecordingAcceleratorB hostB{hostLog};
  void Configure(Instance& r) {
    r.ctx.gpuModule = gpu.handle;
    // The casts store the address of the interface part of each recorder, which may differ from
    // the address of the whole object.
    r.ctx.accelDeviceA = static_cast<qfx::AcceleratorA*>(&hostA);
    r.ctx.accelDeviceB = static_cast<qfx::AcceleratorB*>(&hostB);
    // The two coordinates differ and are exact in binary, so swapped or altered values show up in
    // an exact argument comparison.
    r.Set(kPosition, qfx::ParamPoint{0.25f, 0.75f});
  }
};

// The sample count the accelerators receive: w x Degree / 320, at most 30.
TEST_F(RayAccel, SampleCountScalesWithWidthAndIsCapped) {
  struct Case {
    int w, degree, n;
  };
  for (const Case& c :
       {Case{1920, 15, 30}, Case{320, 15, 15}, Case{640, 30, 30}, Case{100, 30, 9}}) {
    Instance r(qfx::kRowLightRay);
    Configure(r);
    r.Set(kDegree, static_cast<uint8_t>(c.degree));
    r.ctx.accelMode = 128;
    const Bytes in(static_cast<size_t>(c.w) * 2 * 4, 0);
    r.Render(in, c.w, 2);
    ASSERT_EQ(hostLog.calls.size(), 1u);
    EXPECT_EQ(hostLog.calls[0].args[4], I(c.n)) << c.w << " " << c.degree;
    hostLog.Clear();
  }
}

TEST_F(RayAccel, EachPathGetsItsArgumentsInOrder) {
  const int w = 64, h = 8;  // n = 64 x 15 / 320 = 3
  const Bytes in = Picture(w, h, 19);
  int32_t tx[50], ty[50];
  // Filled separately from the instance, so the tables found in its block after Run can be
  // compared with these by content.
  qfx::stylize::FillRayTables(w, h, tx, ty);
  int argA = 0, argB = 0, device = 0;
  gpu.log->cudaOutDevice = &device;
  struct Case {
    int mode, format;
  };
  for (const Case& c : {Case{2, QFX_PIXEL_ARGB}, Case{2, QFX_PIXEL_AYUV}, Case{8, QFX_PIXEL_AYUV},
                        Case{256, QFX_PIXEL_ARGB}, Case{512, QFX_PIXEL_ARGB}}) {
    Instance r(qfx::kRowLightRay);
    Configure(r);
    r.ctx.accelMode = c.mode;
    r.ctx.pixelFormat = c.format;
    r.ctx.gpuChainMode = 1;
    r.ctx.accelArgA = &argA;
    r.ctx.accelArgB = &argB;
    r.ctx.accelOptionB = 1;
    r.ctx.accelOptionC = -1;
    r.ctx.accelOption = 9;
    Bytes out(in.size(), 0);
    ASSERT_EQ(r.Prepare(w, h), 0);
    ASSERT_EQ(r.Run(in.data(), out.data()), 0);
    // The instance's block holds the 50 horizontal entries from byte 16 on, followed directly by
    // the 50 vertical ones. Moving either table breaks the pointers expected below.
    const auto* inst = reinterpret_cast<const int32_t*>(r.block() + 16);
    const int32_t* sx = inst;
    const int32_t* sy = inst + 50;
    ASSERT_EQ(std::memcmp(sx, tx, sizeof(tx)), 0);
    ASSERT_EQ(std::memcmp(sy, ty, sizeof(ty)), 0);
    const uint8_t isArgb = c.format == QFX_PIXEL_ARGB ? 1 : 0;
    // Modes 2 and 8 go through the GPU library, 256 and 512 through the host accelerators. This is
    // a reference, so the clear at the end of the loop empties the log itself.
    std::vector<qfx_test::Call>& calls = c.mode == 2 || c.mode == 8 ? gpu.log->calls : hostLog.calls;
    ASSERT_EQ(calls.size(), 1u) << c.mode;
    std::vector<qfx_test::Arg> want;
    switch (c.mode) {
      case 2:
        // Argument 11 is taken from the recorded call, so its value is not checked.
        want = {I(w),  I(h),      P(in.data()), P(out.data()),     I(3), F(0.25f), F(0.75f), P(sx),
                P(sy), I(isArgb), P(nullptr),   calls[0].args[11], I(0)};
        EXPECT_EQ(r.ctx.gpuBuffer, &device);
        break;
      case 8:
        want = {P(in.data()),     P(out.data()),    I(w),     I(h), I(3), I(50), I(16), I(6),
                calls[0].args[8], calls[0].args[9], I(isArgb)};
        EXPECT_NE(calls[0].args[8].p, sx);  // copies, not the instance's tables
        // The table pointers of this call are not compared by address, so the contents the double
        // saved are checked instead.
        EXPECT_EQ(gpu.log->tableX, std::vector<int32_t>(tx, tx + 50));
        EXPECT_EQ(gpu.log->tableY, std::vector<int32_t>(ty, ty + 50));
        break;
      case 256:
        want = {I(w),     I(h),     P(in.data()), P(out.data()), I(3),
                F(0.25f), F(0.75f), P(sx),        P(sy),         I(isArgb)};
        break;
      case 512:
        // The two caller pointers arrive in the order B, then A.
        want = {P(in.data()), P(out.data()), P(sx),    P(sy),    I(w), I(h), I(3), F(0.25f),
                F(0.75f),     I(isArgb),     P(&argB), P(&argA), I(1), I(0), I(0)};
        break;
    }
    EXPECT_EQ(calls[0].args, want) << c.mode;
    // The doubles write no pixels, so an output still zero shows that no processor render or copy
    // ran alongside the accelerated call.
    EXPECT_EQ(out, Bytes(in.size(), 0)) << c.mode;
    calls.clear();
  }
}

TEST_F(RayAccel, FailingCudaGivesExactlyTheProcessorOutput) {
  const int w = 70, h = 12;
  const Bytes mono = Picture(w, h, 20);
  const Bytes stereo = SideBySide(mono, Picture(w, h, 24), w, h);
  gpu.log->cudaResult = -1;
  struct Case {
    int view;
    bool inPlace;
  };
  for (const Case& c : {Case{0, false}, Case{0, true}, Case{2, false}, Case{1, true}}) {
    Instance cpu(qfx::kRowLightRay), cuda(qfx::kRowLightRay);
    Configure(cpu);
    Configure(cuda);
    cpu.ctx.stereoView = cuda.ctx.stereoView = c.view;
    cuda.ctx.accelMode = 4;
    const Bytes& in = c.view == 0 ? mono : stereo;
    // Goes through the same Configure for the same position, but keeps the default mode.
    const Bytes want = cpu.RenderSeparate(in, w, h);
    const Bytes got = c.inPlace ? cuda.RenderInPlace(in, w, h) : cuda.RenderSeparate(in, w, h);
    EXPECT_EQ(FirstDifference(got, want), -1) << "view " << c.view << " in place " << c.inPlace;
    // The failure also changes the instance's mode from 4 to 1, besides producing the fallback
    // picture.
    EXPECT_EQ(cuda.ctx.accelMode, 1);
    // Both instances share this log, so a count of 1 means the failing call was made once and the
    // processor instance made none.
    EXPECT_EQ(gpu.log->calls.size(), 1u);
    gpu.log->Clear();
  }
}

// With no samples only accelerator A is still called; the others leave the copy.
TEST_F(RayAccel, NoSamplesStillReachAcceleratorA) {
  const int w = 30, h = 4;
  const Bytes in = Picture(w, h, 21);
  for (int mode : {2, 256, 512}) {
    Instance r(qfx::kRowLightRay);
    Configure(r);
    r.Set(kDegree, uint8_t{0});
    r.ctx.accelMode = mode;
    Bytes out(in.size(), 0);
    ASSERT_EQ(r.Prepare(w, h), 0);
    ASSERT_EQ(r.Run(in.data(), out.data()), 0);
    EXPECT_EQ(hostLog.calls.size(), mode == 512 ? 1u : 0u) << mode;
    // In mode 512 the recorder is called and writes nothing, leaving zeros; in modes 2 and 256 the
    // output is the copied input.
    EXPECT_EQ(out, mode == 512 ? Bytes(in.size(), 0) : in) << mode;
    hostLog.Clear();
  }
  EXPECT_TRUE(gpu.log->calls.empty());
  // Accelerator A missing as well: the copy, not a division by a sample count of 0.
  Instance r(qfx::kRowLightRay);
  // This instance skips Configure, so it is given neither the GPU library nor the accelerator
  // doubles.
  r.Set(kDegree, uint8_t{0});
  r.ctx.accelMode = 1024;
  EXPECT_EQ(r.Render(in, w, h), in);
}

}  // namespace
