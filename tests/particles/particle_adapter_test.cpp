// The particle rows through their callbacks: seeking in any order, parameter changes, the end
// of the effect, clocks, the display canvas and its bounds, stereo views without the stereo
// library, refused input; and the adapter's generic paths (format conversion, the preview) on
// a marking engine.
#include "particles/particle_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "particle_harness.h"
#include "particles/stereo_depth.h"

namespace {

using qfx_test::Bytes;
using qfx_test::Instance;
using qfx_test::Ms;
using qfx_test::Picture;
using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;
using namespace qfx::particles;

constexpr int kRows[] = {qfx::kRowBubble, qfx::kRowRefractiveBubble};
enum { kMinSize, kMaxSize, kDensity, kDepth };

// Rules with the flags of the three kinds of row, for the shared paths on a marking engine.
constexpr float kUnitCells[4][6] = {{0, 1}, {0, 1}, {0, 1}, {-1, 1}};
constexpr ParticleRowRules BubbleRules() {
  ParticleRowRules r;
  r.orientedCanvas = true;
  return WithRanges(r, kUnitCells);
}
constexpr ParticleRowRules FireworksRules() {
  ParticleRowRules r;
  r.convertsAyuv = true;
  r.previewPath = true;
  return r;
}
constexpr ParticleRowRules RippleRules() {
  ParticleRowRules r;
  r.stereo = qfx::StereoUse::kWholeFrame;
  r.convertsAyuv = true;
  r.paramCount = 1;
  r.high[0] = 1.0f;
  return r;
}
constexpr ParticleRowRules kBubbleRules = BubbleRules();
constexpr ParticleRowRules kFireworksRules = FireworksRules();
constexpr ParticleRowRules kRippleRules = RippleRules();

static_assert(kBubbleRules.paramCount == 4 && kBubbleRules.low[3] == -1 &&
              kBubbleRules.high[2] == 1);

TEST(ParticleRows, SeekingInAnyOrderGivesIdenticalFrames) {
  struct Size {
    int w, h;
  };
  for (int row : kRows)
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV})
      for (const Size& s : {Size{320, 240}, Size{1280, 720}}) {
        SCOPED_TRACE(testing::Message()
                     << qfx::g_effects[row].id << " format " << format << " " << s.w << "x" << s.h);
        const Bytes input = Picture(s.w, s.h);
        Instance a(row, s.w, s.h, format);
        a.Set(kDensity, 1.0f);
        ASSERT_EQ(a.Prepare(), 0);
        const Bytes first = a.Render(input, 7000, 20000);
        EXPECT_NE(first, input);
        for (int64_t t : {2000, 13400, 0, 7033}) a.Render(input, t, 20000);
        EXPECT_EQ(a.Render(input, 7000, 20000), first);
        Instance b(row, s.w, s.h, format);
        b.Set(kDensity, 1.0f);
        ASSERT_EQ(b.Prepare(), 0);
        EXPECT_EQ(b.Render(input, 7000, 20000), first);
      }
}

TEST(ParticleRows, ChangedParameterGivesWhatItWouldHaveGivenFromTheStart) {
  struct Case {
    int param;
    float value;
  };
  const Bytes input = Picture(320, 240);
  for (int row : kRows)
    for (const Case& c :
         {Case{kDensity, 1.0f}, Case{kMinSize, 0.0f}, Case{kMaxSize, 0.9f}, Case{kDepth, -1.0f}}) {
      SCOPED_TRACE(testing::Message() << qfx::g_effects[row].id << " param " << c.param);
      Instance changed(row), fresh(row);
      ASSERT_EQ(changed.Prepare(), 0);
      ASSERT_EQ(fresh.Prepare(), 0);
      const Bytes before = changed.Render(input, 9000);
      changed.Set(c.param, c.value);
      fresh.Set(c.param, c.value);
      const Bytes after = changed.Render(input, 9000);
      if (c.param != kDepth) {  // depth shows only in stereo views
        EXPECT_NE(after, before);
      }
      EXPECT_EQ(after, fresh.Render(input, 9000));
    }
}

// Particles are born and culled on the canvas, so what an instance simulated for one frame size
// is no use for another: a frame of a new size, then of the first size again, must look as it
// does in instances that only ever saw that size, early on and after several checkpoints.
TEST(ParticleRows, AFrameOfAnotherSizeRendersAsAFreshInstanceWould) {
  struct Size {
    int w, h;
  };
  for (int row :
       {qfx::kRowBubble, qfx::kRowRefractiveBubble, qfx::kRowFireworks, qfx::kRowWaterRipple})
    for (int64_t t : {0, 1000, 12000})
      for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
        SCOPED_TRACE(testing::Message()
                     << qfx::g_effects[row].id << " at " << t << " ms, format " << format);
        Instance a(row, 320, 240, format);
        ASSERT_EQ(a.Prepare(), 0);
        a.Render(Picture(320, 240), t);
        for (const Size& s : {Size{200, 150}, Size{320, 240}}) {
          SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
          a.ctx.width = s.w;
          a.ctx.height = s.h;
          Instance fresh(row, s.w, s.h, format);
          ASSERT_EQ(fresh.Prepare(), 0);
          const Bytes input = Picture(s.w, s.h, 3);
          EXPECT_TRUE(a.Render(input, t) == fresh.Render(input, t));
        }
      }
}

// No ripple is born in the fade-out, so the duration is an input of the water ripple's steps:
// a render at 10.5 s with no end, then with an end at 11 s (fade-out from 9 s), must look as
// in an instance that only ever had that end, although a checkpoint at 9.9 s was kept.
TEST(ParticleRows, AnotherDurationRendersAsAFreshInstanceWould) {
  const Bytes input = Picture(320, 240);
  for (int row : {qfx::kRowBubble, qfx::kRowFireworks, qfx::kRowWaterRipple}) {
    SCOPED_TRACE(qfx::g_effects[row].id);
    Instance a(row), fresh(row);
    ASSERT_EQ(a.Prepare(), 0);
    ASSERT_EQ(fresh.Prepare(), 0);
    a.Render(input, 10500, 0);
    EXPECT_TRUE(a.Render(input, 10500, 11000) == fresh.Render(input, 10500, 11000));
  }
}

TEST(ParticleRows, NothingDrawnAfterTheEnd) {
  for (int row : kRows)
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
      Instance inst(row, 320, 240, format);
      ASSERT_EQ(inst.Prepare(), 0);
      const Bytes input = Picture(320, 240);
      EXPECT_NE(inst.Render(input, 5000, 6000), input);
      EXPECT_EQ(inst.Render(input, 6001, 6000), input);
      EXPECT_EQ(inst.Render(input, 6000, 6000), input);  // fade-out level 0
    }
}

TEST(ParticleRows, ProgressClockAndMilliseconds) {
  const Bytes input = Picture(320, 240);
  Instance inst(qfx::kRowBubble);
  inst.Set(kDensity, 1.0f);
  ASSERT_EQ(inst.Prepare(), 0);
  const Bytes at13s = inst.Render(input, 13000);
  inst.ctx.useProgressTime = 1;
  inst.ctx.progress = 0.2f;  // trunc(15000 x 0.2) + 10000
  EXPECT_EQ(inst.Render(input, 0), at13s);
  inst.ctx.useProgressTime = 0;

  // A position between whole milliseconds counts as the lower one.
  Bytes out(input.size());
  ASSERT_EQ(inst.Run(input.data(), out.data(), 0), 0);
  inst.ctx.position = Ms(13000) + 9999;
  ASSERT_EQ(inst.ctx.frameBuffer, out.data());
  ASSERT_EQ(qfx::g_effects[qfx::kRowBubble].callbacks.Process(&inst.ctx), 0);
  EXPECT_EQ(out, at13s);

  struct Case {
    int64_t time;
    int32_t ms;
  };
  for (const Case& c : {Case{19999, 1}, Case{-19999, -1}, Case{Ms(7200000), 7200000},
                        Case{std::numeric_limits<int64_t>::max(), 2147483647},
                        Case{std::numeric_limits<int64_t>::min(), -2147483647 - 1}})
    EXPECT_EQ(HostMilliseconds(c.time), c.ms) << c.time;
}

TEST(ParticleRows, DisplayAspectAndCanvas) {
  const Bytes input = Picture(320, 240);
  auto render = [&](int row, int ax, int ay) {
    Instance inst(row);
    inst.Set(kDensity, 1.0f);
    inst.ctx.displayAspectX = ax;
    inst.ctx.displayAspectY = ay;
    EXPECT_EQ(inst.Prepare(), 0);
    return inst.Render(input, 12000);
  };
  for (int row : kRows) {
    const Bytes square = render(row, 0, 0);
    EXPECT_EQ(render(row, 4, 3), square);  // the frame's own shape: no canvas
    EXPECT_EQ(render(row, 8, 6), square);
    const Bytes wide = render(row, 16, 9);  // drawn on a 426 x 240 canvas and scaled back
    EXPECT_NE(wide, square);
    EXPECT_EQ(render(row, 16, 9), wide);
  }
}

TEST(ParticleCanvas, GeometryAndBounds) {
  struct Case {
    const ParticleRowRules* rules;
    int w, h, ax, ay, view;
    bool allowed;
    int cw, ch;
    bool resample;
  };
  const Case cases[] = {
      {&kBubbleRules, 320, 240, 0, 0, 0, true, 320, 240, false},
      {&kBubbleRules, 320, 240, 16, 9, 0, true, 426, 240, true},
      {&kBubbleRules, 240, 320, 16, 9, 0, true, 240, 135, true},    // portrait: width kept
      {&kBubbleRules, 720, 576, 16, 9, 1, true, 1024, 576, false},  // stereo: no canvas
      {&kFireworksRules, 720, 576, 16, 9, 1, true, 1024, 576, true},
      {&kFireworksRules, 240, 320, 16, 9, 0, true, 568, 320, true},
      {&kRippleRules, 320, 240, 0, 0, 0, true, 320, 240, false},
      {&kBubbleRules, 320, 240, 0, 240, 0, true, 320, 240, false},    // 0 stands for the width
      {&kBubbleRules, 1920, 1080, 0, 9, 0, false, 0, 0, false},       // 230400 wide
      {&kBubbleRules, 1920, 1080, 1, 10000, 0, false, 0, 0, false},   // nothing wide
      {&kBubbleRules, 1920, 1080, 64, 9, 0, true, 7680, 1080, true},  // 4 times: allowed
      {&kBubbleRules, 1920, 1080, 65, 9, 0, false, 0, 0, false},
      {&kBubbleRules, 8000, 6000, 3, 1, 0, false, 0, 0, false},  // over 16384
      {&kBubbleRules, 320, 240, -4, 3, 0, false, 0, 0, false},
      {&kBubbleRules, 0, 240, 4, 3, 0, false, 0, 0, false},
      {&kFireworksRules, 1, 240, 4, 3, 0, false, 0, 0, false},  // cannot be resampled
  };
  for (const Case& c : cases) {
    CanvasGeometry g{};
    const bool allowed = CanvasFor(*c.rules, c.w, c.h, c.ax, c.ay, c.view, &g);
    ASSERT_EQ(allowed, c.allowed) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
    if (!allowed) continue;
    EXPECT_EQ(g.width, c.cw);
    EXPECT_EQ(g.height, c.ch);
    EXPECT_EQ(g.resample, c.resample);
  }
}

TEST(ParticleRows, AbsurdAspectIsRefused) {
  const Bytes input = Picture(192, 108);
  auto fresh = [&](int row) {
    Instance inst(row, 192, 108);
    EXPECT_EQ(inst.Prepare(), 0);
    return inst.Render(input, 5000);
  };
  for (int row : kRows) {
    Instance inst(row, 192, 108);
    inst.ctx.displayAspectY = 9;  // 192:9 on a frame 108 high: 2304 wide
    EXPECT_EQ(inst.Prepare(), qfx::E_FAIL);
    // Process after the failed Prepare fails alike rather than report an undrawn frame as
    // drawn, even once the aspect would be usable again.
    Bytes out(input.size(), 0x5A);
    EXPECT_EQ(inst.Run(input.data(), out.data(), 5000), qfx::E_FAIL);
    inst.ctx.displayAspectY = 0;
    EXPECT_EQ(inst.Run(input.data(), out.data(), 5000), qfx::E_FAIL);
    EXPECT_EQ(out, Bytes(input.size(), 0x5A));
    // A Prepare that succeeds clears it; an aspect that turns absurd after it: refused,
    // output untouched.
    ASSERT_EQ(inst.Prepare(), 0);
    EXPECT_EQ(inst.Render(input, 5000), fresh(row));
    inst.ctx.displayAspectY = 9;
    EXPECT_EQ(inst.Run(input.data(), out.data(), 5000), qfx::E_FAIL);
    EXPECT_EQ(out, Bytes(input.size(), 0x5A));
  }
}

// The kit's frame-size rule is the only bound on the frame itself: a frame far wider than the
// working bound renders in every row when no canvas is derived from the display aspect.
TEST(ParticleRows, AWideFrameWithSquarePixelsRenders) {
  const Bytes input = Picture(20000, 4);
  for (int row : {qfx::kRowBubble, qfx::kRowRefractiveBubble, qfx::kRowFireworks,
                  qfx::kRowWaterRipple})
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
      SCOPED_TRACE(testing::Message() << qfx::g_effects[row].id << " format " << format);
      Instance inst(row, 20000, 4, format);
      ASSERT_EQ(inst.Prepare(), 0);
      Bytes out(input.size(), 0x5A);
      EXPECT_EQ(inst.Run(input.data(), out.data(), 3000), 0);
      EXPECT_NE(out, Bytes(input.size(), 0x5A));
    }
}

TEST(ParticleRows, RefusedInputLeavesTheOutputAlone) {
  const Bytes input = Picture(64, 48);
  struct Case {
    const char* what;
    void (*spoil)(Instance&);
  };
  const Case cases[] = {
      {"NaN density",
       [](Instance& i) { i.Set(kDensity, std::numeric_limits<float>::quiet_NaN()); }},
      {"infinite depth", [](Instance& i) { i.Set(kDepth, INFINITY); }},
      {"NaN progress",
       [](Instance& i) {
         i.ctx.useProgressTime = 1;
         i.ctx.progress = std::numeric_limits<float>::quiet_NaN();
       }},
      {"view 3", [](Instance& i) { i.ctx.stereoView = 3; }},
      {"no width", [](Instance& i) { i.ctx.width = 0; }},
      {"negative height", [](Instance& i) { i.ctx.height = -48; }},
  };
  for (int row : kRows)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Instance inst(row, 64, 48);
      ASSERT_EQ(inst.Prepare(), 0);
      c.spoil(inst);
      Bytes out(input.size(), 0x5A);
      EXPECT_EQ(inst.Run(input.data(), out.data(), 5000), qfx::E_FAIL);
      EXPECT_EQ(out, Bytes(input.size(), 0x5A));
    }
  // A time beyond a day of timeline would step from 0 for minutes and keep gigabytes of
  // checkpoints: refused without a duration or within it, drawn as nothing past a duration.
  for (int row : kRows) {
    Instance inst(row, 64, 48);
    ASSERT_EQ(inst.Prepare(), 0);
    const int64_t beyond = int64_t{kMaxTimelineMs} + 1;
    Bytes out(input.size(), 0x5A);
    EXPECT_EQ(inst.Run(input.data(), out.data(), beyond), qfx::E_FAIL);
    EXPECT_EQ(inst.Run(input.data(), out.data(), beyond, 2 * beyond), qfx::E_FAIL);
    EXPECT_EQ(out, Bytes(input.size(), 0x5A));
    EXPECT_EQ(inst.Run(input.data(), out.data(), beyond, 60000), 0);
    EXPECT_EQ(out, input) << "past the duration: the picture alone";
  }
  // A null input.
  Instance inst(qfx::kRowBubble, 64, 48);
  ASSERT_EQ(inst.Prepare(), 0);
  Bytes out(input.size(), 0x5A);
  EXPECT_EQ(inst.Run(nullptr, out.data(), 5000), qfx::E_FAIL);
  EXPECT_EQ(out, Bytes(input.size(), 0x5A));
}

TEST(ParticleRows, OutOfRangeValuesAreHeldToTheirRows) {
  const Bytes input = Picture(320, 240);
  Instance over(qfx::kRowBubble), one(qfx::kRowBubble);
  over.Set(kDensity, 5.0f);  // a period of -10500 ms would never stop emitting
  over.Set(kMaxSize, -3.0f);
  one.Set(kDensity, 1.0f);
  one.Set(kMaxSize, 0.0f);
  ASSERT_EQ(over.Prepare(), 0);
  ASSERT_EQ(one.Prepare(), 0);
  EXPECT_EQ(over.Render(input, 8000), one.Render(input, 8000));
}

TEST(ParticleRows, UnpreparedOrWithoutPicturesDrawsNothing) {
  const Bytes input = Picture(64, 48);
  for (int row : kRows) {
    Instance unprepared(row, 64, 48);
    Bytes out(input.size(), 0x5A);
    EXPECT_EQ(unprepared.Run(input.data(), out.data(), 5000), 0);
    EXPECT_EQ(out, Bytes(input.size(), 0x5A));

    // A module record without a handle: the pictures cannot be found.
    DspModuleInfo module = qfx::g_moduleInfo;
    module.moduleHandle = nullptr;
    DspEffectInfo info = qfx::g_effects[row];
    info.module = &module;
    Instance noPictures(&info, 64, 48, QFX_PIXEL_ARGB);
    EXPECT_EQ(noPictures.Prepare(), 0);
    EXPECT_EQ(noPictures.ctx.prepareFlagB, 1);
    EXPECT_EQ(noPictures.Run(input.data(), out.data(), 5000), 0);
    EXPECT_EQ(out, Bytes(input.size(), 0x5A));
  }
}

TEST(ParticleRows, StereoViewsWithoutTheStereoLibraryMatch) {
  ASSERT_FALSE(StereoDepth().Available()) << "this program must not find the stereo library";
  const Bytes view = Picture(160, 120);
  Bytes both(view.size() * 2);
  for (int y = 0; y < 120; ++y)
    for (int half = 0; half < 2; ++half)
      std::memcpy(&both[(static_cast<size_t>(y) * 320 + half * 160) * 4], &view[y * 160 * 4],
                  160 * 4);
  for (int row : kRows) {
    Instance inst(row, 160, 120);
    inst.Set(kDensity, 1.0f);
    inst.Set(kDepth, 1.0f);
    ASSERT_EQ(inst.Prepare(), 0);
    const Bytes out = inst.RenderStereo(both, 9000);
    EXPECT_NE(out, both);
    for (int y = 0; y < 120; ++y)
      ASSERT_EQ(std::memcmp(&out[y * 320 * 4], &out[(y * 320 + 160) * 4], 160 * 4), 0) << y;
  }
}

TEST(ParticleRows, InstancesOnThreadsRenderAsAlone) {
  const Bytes input = Picture(320, 240);
  Instance alone(qfx::kRowRefractiveBubble);
  alone.Set(kDensity, 1.0f);
  ASSERT_EQ(alone.Prepare(), 0);
  const Bytes expected = alone.Render(input, 15000);
  Bytes results[3];
  std::vector<std::thread> threads;
  for (Bytes& result : results)
    threads.emplace_back([&] {
      Instance inst(qfx::kRowRefractiveBubble);
      inst.Set(kDensity, 1.0f);
      inst.Prepare();
      for (int64_t t = 0; t < 15000; t += 1700) inst.Render(input, t);
      result = inst.Render(input, 15000);
    });
  for (std::thread& t : threads) t.join();
  for (const Bytes& r : results) EXPECT_EQ(r, expected);
}

// ---- the generic paths on an engine that marks the canvas ----

class MarkEngine final : public CParticleFxBase {
 public:
  void Emit(int32_t) override {}
  void Update(int32_t, int32_t) override {}
  void Cull() override {}
  // An opaque red 8 x 8 square at (2, 2).
  void Draw() override {
    CImageARGB square;
    if (canvas != nullptr && canvas->GetSubImage(square, 2, 2, 8, 8)) square.FillValue(0xFFFF0000u);
  }
  void ClearParticles() override {}
  void SaveCheckpoint(int32_t) override {}
  int32_t RestoreCheckpoint(int32_t) override { return -1; }
  void DiscardCheckpoints() override { ++discards; }
  CImageARGB* canvas = nullptr;
  ParticleFrame frame{};
  int discards = 0;
};

class MarkRow final : public ParticleRow {
 public:
  explicit MarkRow(MarkEngine& engine) : m_engine(engine) {}
  CParticleFxBase* Engine() const override { return &m_engine; }
  FrameImages& Images() const override { return m_images; }
  bool HasPictures() const override { return true; }
  void Configure(const ParticleFrame& f) const override {
    m_engine.canvas = f.canvas;
    m_engine.frame = f;
  }

  mutable FrameImages m_images;

 private:
  MarkEngine& m_engine;
};

struct Generic {
  Generic(int w, int h) {
    ctx.width = w;
    ctx.height = h;
    ctx.simdLevel = 4;
    ctx.pixelFormat = QFX_PIXEL_ARGB;
  }
  DspResult Run(const ParticleRowRules& rules, const Bytes& in, Bytes* out) {
    ctx.frameBuffer = out->data();
    uint8_t* slot = nullptr;
    const MarkRow row(engine);
    const DspResult r = ProcessParticleFrame(ctx, rules, in.data(), &slot, previous, row);
    EXPECT_EQ(slot, out->data());
    return r;
  }
  DspFrameContext ctx{};
  MarkEngine engine;
  float previous[4] = {};
};

// The picture with the red square drawn on it in ARGB.
void MarkArgb(CImageARGB& picture) {
  CImageARGB square;
  picture.GetSubImage(square, 2, 2, 8, 8);
  square.FillValue(0xFFFF0000u);
}

TEST(ParticleAdapter, AyuvFramesAreDrawnInArgbAndConvertedBack) {
  const Bytes input = Picture(64, 48, 3);
  Bytes expected = input;
  CImageAYUV yuv(expected.data(), 64, 48, 256);
  CImageARGB argb(64, 48);
  yuv.SetSimdLevel(4);
  argb.SetSimdLevel(4);
  yuv.ToARGB(argb);
  MarkArgb(argb);
  argb.ToAYUV(yuv);
  // Water ripple ignores the stereo view; fireworks would follow it.
  for (int view : {0, 2}) {
    Generic g(64, 48);
    g.ctx.pixelFormat = QFX_PIXEL_AYUV;
    g.ctx.stereoView = view;
    Bytes out(input.size(), 0);
    ASSERT_EQ(g.Run(kRippleRules, input, &out), 0);
    EXPECT_EQ(out, expected) << view;
  }
  // The bubble rules draw on the host's bytes whatever the format.
  Generic g(64, 48);
  g.ctx.pixelFormat = QFX_PIXEL_AYUV;
  Bytes out(input.size(), 0), direct = input;
  CImageARGB directImage(direct.data(), 64, 48, 256);
  MarkArgb(directImage);
  ASSERT_EQ(g.Run(kBubbleRules, input, &out), 0);
  EXPECT_EQ(out, direct);
}

TEST(ParticleAdapter, FireworksPreviewOnASmallFrame) {
  const Bytes input = Picture(90, 60);
  Generic g(90, 60);
  g.ctx.useProgressTime = 1;
  g.ctx.progress = 0.5f;
  g.ctx.pixelFormat = QFX_PIXEL_AYUV;  // the preview converts nothing
  g.ctx.displayAspectX = 16;           // and makes no display canvas
  g.ctx.displayAspectY = 9;
  Bytes out(input.size(), 0);
  ASSERT_EQ(g.Run(kFireworksRules, input, &out), 0);
  EXPECT_EQ(g.engine.frame.width, 320);
  EXPECT_EQ(g.engine.frame.height, 240);
  EXPECT_FLOAT_EQ(g.engine.frame.scale, 320.0f / 720.0f);
  EXPECT_EQ(g.engine.LastStepMs(), 5500 / 33 * 33);  // clock trunc(7000 x 0.5) + 2000
  Bytes expected = input;
  CImageARGB view(expected.data(), 90, 60, 360), big(320, 240);
  view.ResizeTo(big);
  MarkArgb(big);
  big.ResizeTo(view);
  EXPECT_EQ(out, expected);

  // A frame of 100 x 100 or more is its own canvas.
  Generic large(100, 100);
  large.ctx.useProgressTime = 1;
  const Bytes in2 = Picture(100, 100);
  Bytes out2(in2.size(), 0), expected2 = in2;
  ASSERT_EQ(large.Run(kFireworksRules, in2, &out2), 0);
  CImageARGB e2(expected2.data(), 100, 100, 400);
  MarkArgb(e2);
  EXPECT_EQ(out2, expected2);
  EXPECT_EQ(large.engine.LastStepMs(), 2000 / 33 * 33);
}

TEST(ParticleAdapter, ParameterChangesAreStoredAndDiscardNothing) {
  // The engines key their checkpoints by the values their steps read; the adapter only keeps
  // the frame's values, whatever they were before (an unordered one included).
  Generic g(32, 32);
  const Bytes input = Picture(32, 32);
  Bytes out(input.size());
  float block[1] = {0.5f};
  const DspEffectInfo& ripple = qfx::g_effects[qfx::kRowWaterRipple];
  g.ctx.effectInfo = &ripple;
  g.ctx.params = block;
  for (float previous : {0.5f, 0.25f, std::numeric_limits<float>::quiet_NaN()}) {
    g.previous[0] = previous;
    ASSERT_EQ(g.Run(kRippleRules, input, &out), 0);
    EXPECT_EQ(g.previous[0], 0.5f);
  }
  EXPECT_EQ(g.engine.discards, 0);
}

}  // namespace
