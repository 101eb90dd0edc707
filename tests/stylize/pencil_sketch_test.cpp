// Pencil sketch: repeatable strokes per seed, the stroke counts, the alpha of the drawing, the
// edge subtraction, the mask shapes, AYUV frames, instances on two threads, and the accelerated
// paths through recording doubles.
#include <limits>
#include <thread>

#include "allocation_probe.h"
#include "stylize_harness.h"

namespace {

using namespace stylizetest;
using qfxtest::I;
using qfxtest::P;

enum Param { kSize, kEdge, kEdgeInten, kMask, kMaskType, kDepth, kInverse };

TEST(PencilSketch, SameSeedSameDrawingOtherSeedOther) {
  const int w = 45, h = 31;
  const Bytes in = Picture(w, h, 31);
  for (int level : {1, 4}) {
    auto render = [&](int seed) {
      Instance p(qfx::kRowPencilSketch);
      p.ctx.simdLevel = level;
      p.ctx.randomSeed = seed;
      return p.Render(in, w, h);
    };
    const Bytes first = render(7);
    EXPECT_EQ(FirstDifference(render(7), first), -1) << level;
    EXPECT_NE(FirstDifference(render(8), first), -1) << level;
    EXPECT_NE(FirstDifference(first, in), -1) << level;
  }
}

// Each frame draws new strokes: the sequence runs on from frame to frame and restarts with
// Prepare.
TEST(PencilSketch, StrokesAdvanceFromFrameToFrame) {
  const int w = 32, h = 24;
  const Bytes in = Picture(w, h, 32);
  Instance p(qfx::kRowPencilSketch);
  const Bytes first = p.Render(in, w, h);
  Bytes second(in.size());
  ASSERT_EQ(p.Run(in.data(), second.data()), 0);
  EXPECT_NE(FirstDifference(first, second), -1);
  ASSERT_EQ(p.Release(), 0);
  EXPECT_EQ(FirstDifference(p.Render(in, w, h), first), -1);
}

// The drawing inside the rectangle is grey with alpha 0 (the blurred base has none and the
// strokes write none); outside it the picture stays.
TEST(PencilSketch, DrawingIsGreyWithAlphaZeroInsideTheRectangle) {
  const int w = 40, h = 30;
  const Bytes in = Picture(w, h, 33);
  for (int level : {1, 4}) {
    Instance p(qfx::kRowPencilSketch);
    p.ctx.simdLevel = level;
    p.Set(kMask, qfx::ParamRect{0.25f, 0.2f, 0.75f, 0.8f});  // columns 10..29, rows 6..23
    const Bytes out = p.Render(in, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* o = &out[(y * w + x) * 4];
        if (x >= 10 && x < 30 && y >= 6 && y < 24) {
          ASSERT_EQ(o[3], 0) << x << "," << y;
          ASSERT_TRUE(o[0] == o[1] && o[1] == o[2]) << x << "," << y;
        } else {
          ASSERT_EQ(std::memcmp(o, &in[(y * w + x) * 4], 4), 0) << x << "," << y;
        }
      }
  }
}

// Edge 1 (threshold 255): only the black-to-white step is an edge, not the faint one; there the
// drawing is darkened by EdgeInten, so 20 and 100 differ by 80 (down to 0) and nowhere else.
TEST(PencilSketch, StrongEdgesOnlyDarkenByEdgeInten) {
  const int w = 30, h = 12;
  Bytes in(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = x < 10 ? 0 : (x < 20 ? 255 : 245);
      uint8_t* p = &in[(y * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  auto render = [&](uint8_t inten) {
    Instance p(qfx::kRowPencilSketch);
    p.Set(kEdge, uint8_t{1});
    p.Set(kEdgeInten, inten);
    return p.Render(in, w, h);
  };
  const Bytes light = render(20), dark = render(100);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = (static_cast<size_t>(y) * w + x) * 4;
      const bool edge = (x == 9 || x == 10) && y >= 1 && y <= h - 2;
      if (!edge) {
        ASSERT_EQ(light[at], dark[at]) << x << "," << y;
      } else if (dark[at] > 0) {
        ASSERT_EQ(light[at], dark[at] + 80) << x << "," << y;
      } else {
        ASSERT_LE(light[at], 80) << x << "," << y;
      }
    }
}

TEST(PencilSketch, ShapesAndInverse) {
  const int w = 36, h = 20;
  const Bytes in = Picture(w, h, 34);
  struct Case {
    int32_t maskType, inverse;
    qfx::ParamRect mask;
    float depth;
    bool equalsInput;
  };
  const Case cases[] = {
      {2, 0, {0, 0, 1, 1}, 0.2f, true},        // computed but not pasted
      {0, 1, {0, 0, 1, 1}, 0.0f, true},        // the untouched picture pasted over everything
      {0, 0, {0.5f, 0, 0.5f, 1}, 0.2f, true},  // empty rectangle
      {0, 1, {0, 0, 1, 1}, 0.2f, false},       // the feathered edge shows the drawing
      {0, 0, {0, 0, 1, 1}, 0.0f, false},      {1, 1, {0.1f, 0.1f, 0.9f, 0.9f}, 0.0f, false},
  };
  for (const Case& c : cases) {
    Instance p(qfx::kRowPencilSketch);
    p.Set(kMaskType, c.maskType);
    p.Set(kInverse, c.inverse);
    p.Set(kMask, c.mask);
    p.Set(kDepth, c.depth);
    const Bytes out = p.Render(in, w, h);
    EXPECT_EQ(FirstDifference(out, in) == -1, c.equalsInput) << c.maskType << " " << c.inverse;
  }
  // Inverted with mask type 2: the whole frame is drawn and nothing pasted back.
  Instance inv(qfx::kRowPencilSketch), whole(qfx::kRowPencilSketch);
  inv.Set(kInverse, 1);
  inv.Set(kMaskType, 2);
  EXPECT_EQ(FirstDifference(inv.Render(in, w, h), whole.Render(in, w, h)), -1);
}

// In place with stereo frames too (the sketch ignores stereoView: the rest is left alone).
TEST(PencilSketch, AyuvAndInPlaceFrames) {
  const int w = 28, h = 18;
  const Bytes argb = Picture(w, h, 35);
  const Bytes yuv = ToAyuv(argb, w, h);
  const Bytes stereo = SideBySide(argb, Picture(w, h, 41), w, h);
  for (int inverse : {0, 1}) {
    auto configure = [inverse](Instance& i) {
      i.Set(kInverse, inverse);
      i.Set(kMask, qfx::ParamRect{0.2f, 0.1f, 0.9f, 0.8f});
      i.Set(kMaskType, 1);
      i.Set(kDepth, 0.3f);
    };
    Instance a(qfx::kRowPencilSketch), y(qfx::kRowPencilSketch);
    configure(a);
    configure(y);
    y.ctx.pixelFormat = QFX_PIXEL_AYUV;
    const Bytes viaArgb = ToAyuv(a.Render(ToArgb(yuv, w, h), w, h), w, h);
    EXPECT_EQ(FirstDifference(y.Render(yuv, w, h), viaArgb), -1) << inverse;
    // `a` drew one frame from argb converted; fresh instances for each in-place frame.
    for (int view : {0, 1, 2}) {
      Instance ref(qfx::kRowPencilSketch), p(qfx::kRowPencilSketch);
      for (Instance* i : {&ref, &p}) {
        configure(*i);
        i->ctx.stereoView = view;
      }
      const Bytes& frame = view == 0 ? argb : stereo;
      EXPECT_EQ(FirstDifference(p.RenderInPlace(frame, w, h), ref.RenderSeparate(frame, w, h)), -1)
          << "view " << view << " inverse " << inverse;
    }
  }
}

// Each instance keeps its own random state: two instances rendering at once on two threads draw
// what each draws alone.
TEST(PencilSketch, InstancesOnTwoThreadsDrawAsAlone) {
  const int w = 64, h = 40, frames = 4;
  const Bytes in = Picture(w, h, 36);
  for (int level : {1, 4}) {
    auto run = [&](Instance& p, int seed, std::vector<Bytes>* out) {
      p.ctx.simdLevel = level;
      p.ctx.randomSeed = seed;
      ASSERT_EQ(p.Prepare(w, h), 0);
      for (int f = 0; f < frames; ++f) {
        Bytes o(in.size());
        ASSERT_EQ(p.Run(in.data(), o.data()), 0);
        out->push_back(std::move(o));
      }
    };
    std::vector<Bytes> aloneA, aloneB, togetherA, togetherB;
    {
      Instance a(qfx::kRowPencilSketch), b(qfx::kRowPencilSketch);
      run(a, 1, &aloneA);
      run(b, 2, &aloneB);
    }
    {
      Instance a(qfx::kRowPencilSketch), b(qfx::kRowPencilSketch);
      std::thread ta([&] { run(a, 1, &togetherA); });
      std::thread tb([&] { run(b, 2, &togetherB); });
      ta.join();
      tb.join();
    }
    EXPECT_EQ(togetherA, aloneA) << level;
    EXPECT_EQ(togetherB, aloneB) << level;
  }
}

TEST(PencilSketch, RefusesWhatItCannotRender) {
  const int w = 16, h = 8;
  const Bytes in = Picture(w, h, 37);
  Bytes out(in.size(), 0x5A);
  const Bytes untouched = out;
  struct Case {
    const char* name;
    int32_t size;
    float depth;
  };
  for (const Case& c : {Case{"size 0", 0, 0}, Case{"size 11", 11, 0},
                        Case{"NaN depth", 5, std::numeric_limits<float>::quiet_NaN()}}) {
    Instance p(qfx::kRowPencilSketch);
    p.Set(kSize, c.size);
    p.Set(kDepth, c.depth);
    ASSERT_EQ(p.Prepare(w, h), 0);
    EXPECT_EQ(p.Run(in.data(), out.data()), E_FAIL) << c.name;
  }
  Instance unprepared(qfx::kRowPencilSketch);
  EXPECT_EQ(unprepared.Run(in.data(), out.data()), E_FAIL);
  Instance resized(qfx::kRowPencilSketch);
  ASSERT_EQ(resized.Prepare(w / 2, h), 0);
  resized.ctx.width = w;
  EXPECT_EQ(resized.Run(in.data(), out.data()), E_FAIL);
  EXPECT_EQ(out, untouched);
}

// ---- accelerated paths ----

struct SketchAccel : ::testing::Test {
  GpuLibrary gpu;
  qfxtest::CallLog hostLog;
  qfxtest::RecordingAcceleratorA hostA{hostLog};
  void Configure(Instance& p) {
    p.ctx.gpuModule = gpu.handle;
    p.ctx.accelDeviceA = static_cast<qfx::AcceleratorA*>(&hostA);
    p.Set(kSize, 3);
    p.Set(kEdge, uint8_t{60});
    p.Set(kEdgeInten, uint8_t{40});
    p.Set(kMask, qfx::ParamRect{0.25f, 0.25f, 0.75f, 1.0f});
  }
};

// A 4 x 4 frame: 16 / 4, 16 / 9 and 16 / 16 records, generated for the whole frame.
TEST_F(SketchAccel, AcceleratorAGetsTheRecordsOfTheWholeFrame) {
  int argA = 0, argB = 0;
  Instance p(qfx::kRowPencilSketch);
  Configure(p);
  p.ctx.accelMode = 512;
  p.ctx.accelArgA = &argA;
  p.ctx.accelArgB = &argB;
  p.ctx.accelOption = 2;
  p.ctx.accelOptionB = 7;
  p.ctx.accelOptionC = 1;
  const Bytes in = Picture(4, 4, 38);
  Bytes out(in.size(), 0);
  ASSERT_EQ(p.Prepare(4, 4), 0);
  ASSERT_EQ(p.Run(in.data(), out.data()), 0);
  ASSERT_EQ(hostLog.calls.size(), 1u);
  const qfx::PencilSketchAccelArgs& a = hostLog.sketchArgs;
  EXPECT_EQ(a.in, in.data());
  EXPECT_EQ(a.out, out.data());
  EXPECT_EQ(a.width, 4);
  EXPECT_EQ(a.strokeCounts[0], 4);
  EXPECT_EQ(a.strokeCounts[1], 1);
  EXPECT_EQ(a.strokeCounts[2], 1);
  EXPECT_EQ(a.strokes[1], a.strokes[0] + 4);
  EXPECT_EQ(a.strokes[2], a.strokes[0] + 5);
  EXPECT_EQ(a.size, 3);
  EXPECT_EQ(a.threshold, 196);
  EXPECT_EQ(a.edgeIntensity, 40);
  EXPECT_EQ(a.left, 0.25f);
  EXPECT_EQ(a.bottom, 1.0f);
  EXPECT_EQ(a.argA, &argA);
  EXPECT_EQ(a.argB, &argB);
  EXPECT_EQ(a.option, 2);
  EXPECT_EQ(a.optionB, 0);
  EXPECT_EQ(a.optionC, 1);
  // Offsets centred on the record: -3 .. 3 and -1 .. 1 for size 3.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(a.offsetsA[k], k - 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a.offsetsB[k], k - 1);
  EXPECT_EQ(out, Bytes(in.size(), 0));
}

TEST_F(SketchAccel, CudaAndBrookGetTheirArgumentsInOrder) {
  const int w = 40, h = 20;
  const Bytes in = Picture(w, h, 39);
  int device = 0, previous = 0;
  gpu.log->cudaOutDevice = &device;
  for (int mode : {2, 16}) {
    for (int inverse : {0, 1}) {
      Instance p(qfx::kRowPencilSketch);
      Configure(p);
      p.Set(kInverse, inverse);
      p.ctx.accelMode = mode;
      p.ctx.gpuChainMode = 2;
      p.ctx.gpuBuffer = &previous;
      Bytes out(in.size(), 0);
      ASSERT_EQ(p.Prepare(w, h), 0);
      ASSERT_EQ(p.Run(in.data(), out.data()), 0);
      ASSERT_EQ(gpu.log->calls.size(), 1u);
      const std::vector<qfxtest::Arg>& args = gpu.log->calls[0].args;
      const uint8_t* snapshot = *reinterpret_cast<uint8_t* const*>(p.block() + 16);
      const uint8_t* sketch = *reinterpret_cast<uint8_t* const*>(p.block() + 24);
      // Inverted: the whole frame into the output; else the rectangle into the sketch buffer.
      const int rw = inverse ? w : 20, rh = inverse ? h : 15;
      const void* target = inverse ? static_cast<const void*>(out.data()) : sketch;
      if (mode == 2) {
        // The area's fractions top, bottom, right, left truncated.
        EXPECT_EQ(args,
                  (std::vector<qfxtest::Arg>{I(rw), I(rh), P(in.data()), P(target), I(3), I(196),
                                             I(40), I(0), I(1), I(inverse ? 1 : 0), I(0), args[11],
                                             P(snapshot), P(&previous), args[14], I(0)}))
            << inverse;
        EXPECT_EQ(p.ctx.gpuBuffer, &device);
      } else {
        EXPECT_EQ(args, (std::vector<qfxtest::Arg>{P(in.data()), P(target), I(rw), I(rh), I(3),
                                                   I(196), I(40), args[7], P(snapshot)}))
            << inverse;
      }
      p.ctx.gpuBuffer = &previous;
      gpu.log->Clear();
    }
  }
}

// The wrappers' scratch, accelerator A's records and the edges are kept from frame to frame.
TEST_F(SketchAccel, ASteadyStreamAllocatesNothingAfterItsFirstFrame) {
  const int w = 96, h = 64;
  const Bytes in = Picture(w, h, 44);
  for (int mode : {2, 16, 512}) {
    Instance p(qfx::kRowPencilSketch);
    Configure(p);
    p.ctx.accelMode = mode;
    Bytes out(in.size(), 0);
    ASSERT_EQ(p.Prepare(w, h), 0);
    ASSERT_EQ(p.Run(in.data(), out.data()), 0);
    for (int k = 0; k < 2; ++k) {
      gpu.log->Clear();
      hostLog.Clear();
      AllocationProbe probe;
      ASSERT_EQ(p.Run(in.data(), out.data()), 0);
      // The recording doubles' own logs aside, nothing of size.
      EXPECT_LE(probe.Largest(), 1024u) << mode;
    }
    EXPECT_EQ(p.ctx.accelMode, mode);  // the path ran as asked, without a fallback
  }
}

TEST_F(SketchAccel, FailingCudaGivesExactlyTheProcessorOutput) {
  const int w = 40, h = 20;
  const Bytes in = Picture(w, h, 40);
  gpu.log->cudaResult = 3;
  for (bool inPlace : {false, true})
    for (int inverse : {0, 1}) {
      Instance cpu(qfx::kRowPencilSketch), cuda(qfx::kRowPencilSketch);
      Configure(cpu);
      Configure(cuda);
      cpu.Set(kInverse, inverse);
      cuda.Set(kInverse, inverse);
      cuda.ctx.accelMode = 4;
      const Bytes want = cpu.Render(in, w, h);
      const Bytes got = inPlace ? cuda.RenderInPlace(in, w, h) : cuda.Render(in, w, h);
      EXPECT_EQ(FirstDifference(got, want), -1) << "in place " << inPlace << " inverse " << inverse;
      EXPECT_EQ(cuda.ctx.accelMode, 1);
    }
}

// ---- whole-frame output, pinned ----

uint64_t Fnv1a(const Bytes& b, uint64_t h = 1469598103934665603ull) {
  for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
  return h;
}

// Two successive frames of odd-sized pictures over the parameter rows, for the portable, SSE2
// and SSSE3 levels and both pixel formats, against the hashes of the output as first released.
// Any rework of the steps behind the drawing must leave every byte where it was.
TEST(PencilSketch, WholeFrameOutputIsPinned) {
  struct Case {
    const char* name;
    int w, h;
    int32_t size;
    uint8_t edge, edgeInten;
    qfx::ParamRect mask;
    int32_t maskType;
    float depth;
    int32_t inverse;
    uint32_t format;
    uint64_t hashes[3];  // levels 1, 3, 4
  };
  const Case cases[] = {
      {"defaults",
       67,
       43,
       5,
       60,
       50,
       {0, 0, 1, 1},
       0,
       0.0f,
       0,
       QFX_PIXEL_ARGB,
       {0xb90a52dbe330b310, 0x93334b12740c2abe, 0x93334b12740c2abe}},
      {"longest strokes, box feather",
       71,
       39,
       10,
       200,
       100,
       {0.1f, 0.15f, 0.85f, 0.9f},
       0,
       0.3f,
       0,
       QFX_PIXEL_ARGB,
       {0x4cdd54e631375e15, 0x6741335a0d832f88, 0x6741335a0d832f88}},
      {"shortest strokes, ellipse",
       53,
       61,
       1,
       1,
       20,
       {0.05f, 0.2f, 0.95f, 0.7f},
       1,
       0.4f,
       0,
       QFX_PIXEL_ARGB,
       {0xb924c14b111f97c9, 0x18a185b4d51cc785, 0x18a185b4d51cc785}},
      {"inverse ellipse",
       65,
       35,
       7,
       230,
       80,
       {0.2f, 0.1f, 0.8f, 0.9f},
       1,
       0.25f,
       1,
       QFX_PIXEL_ARGB,
       {0x5820d40d65e0715d, 0xbf90f902c2771ffc, 0xbf90f902c2771ffc}},
      {"inverse box, no feather",
       49,
       33,
       3,
       120,
       60,
       {0.3f, 0.3f, 0.7f, 0.6f},
       0,
       0.0f,
       1,
       QFX_PIXEL_ARGB,
       {0xccfa77aee8ff32b5, 0xfad863f4eeeb11f9, 0xfad863f4eeeb11f9}},
      {"AYUV, box feather",
       67,
       43,
       4,
       90,
       70,
       {0.0f, 0.1f, 0.9f, 1.0f},
       0,
       0.2f,
       0,
       QFX_PIXEL_AYUV,
       {0x81a22146d2e7360c, 0x9d2032044cf549ff, 0x9d2032044cf549ff}},
      {"AYUV inverse ellipse",
       45,
       51,
       9,
       30,
       40,
       {0.15f, 0.05f, 0.75f, 0.95f},
       1,
       0.35f,
       1,
       QFX_PIXEL_AYUV,
       {0x5f3efb09464f1c24, 0xd392ffd5965c90c5, 0xd392ffd5965c90c5}},
      // More records than one block of the stroke drawing.
      {"large frame",
       1031,
       1025,
       6,
       80,
       50,
       {0, 0, 1, 1},
       1,
       0.2f,
       0,
       QFX_PIXEL_ARGB,
       {0xfdb32b9797eb813f, 0x95418e7fe002c3d, 0x95418e7fe002c3d}},
  };
  const int levels[3] = {1, 3, 4};
  for (const Case& c : cases) {
    const Bytes argb = Picture(c.w, c.h, 40);
    const Bytes in = c.format == QFX_PIXEL_AYUV ? ToAyuv(argb, c.w, c.h) : argb;
    for (int l = 0; l < 3; ++l) {
      Instance p(qfx::kRowPencilSketch);
      p.ctx.simdLevel = levels[l];
      p.ctx.pixelFormat = c.format;
      p.ctx.randomSeed = 11;
      p.Set(kSize, c.size);
      p.Set(kEdge, c.edge);
      p.Set(kEdgeInten, c.edgeInten);
      p.Set(kMask, c.mask);
      p.Set(kMaskType, c.maskType);
      p.Set(kDepth, c.depth);
      p.Set(kInverse, c.inverse);
      const Bytes first = p.Render(in, c.w, c.h);
      Bytes second(in.size());
      ASSERT_EQ(p.Run(in.data(), second.data()), 0);
      EXPECT_EQ(Fnv1a(second, Fnv1a(first)), c.hashes[l])
          << c.name << " at level " << levels[l] << std::hex << " got 0x"
          << Fnv1a(second, Fnv1a(first));
    }
  }
}

}  // namespace
