// The fireworks engine: bursts and their colours, drag, embers, the two additive passes with
// their border rule, seeking through the catalogue row and its preview path.
#include "particles/particle_fireworks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "particle_harness.h"

namespace {

using qfx_test::Bytes;
using qfx_test::Instance;
using qfx_test::Picture;
using qfx::particles::CParticleFxFireworks;
using qfx::particles::FireworksSetup;
using qfx::particles::ParticleRandom;
using qfx::particles::Spark;
using QFXImageUtility::CImageARGB;

FireworksSetup SetupFor(CImageARGB* canvas, float density = 1.0f, float size = 0.5f) {
  FireworksSetup s{};
  s.density = density;
  s.size = size;
  s.scale = static_cast<float>(canvas->GetWidth()) / 720.0f;
  s.spawnWidth = static_cast<float>(canvas->GetWidth());
  s.spawnHeight = static_cast<float>(canvas->GetHeight());
  s.viewWidth = s.spawnWidth;
  s.viewHeight = s.spawnHeight;
  s.canvas = canvas;
  s.simdLevel = 4;
  return s;
}

// The engine with its generator seeded by the test, and the draw it would make next.
class SeededFireworks : public CParticleFxFireworks {
 public:
  void Seed(uint32_t seed) { m_random.Seed(seed); }
  int32_t NextDraw() {
    ParticleRandom copy = m_random;
    return copy.Next();
  }
};

// The same engine stepping as first written, one record after another.
class ReferenceFireworks final : public SeededFireworks {
 public:
  void Update(int32_t t, int32_t dt) override { UpdateReference(t, dt); }
  void Cull() override { CullReference(); }
};

Spark SparkAt(float x, float y, float size, int kind = 1) {
  Spark p{};
  p.x = x;
  p.y = y;
  p.size = size;
  p.alpha = 255;
  p.kind = kind;
  p.drag = 1.0f;
  p.lifeTotal = p.lifeLeft = 2.0f;
  p.brightness = 1.0f;
  p.red = 255;
  return p;
}

bool SameSparks(const std::vector<Spark>& a, const std::vector<Spark>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Spark)) == 0);
}

// The rectangle of pixels whose byte `channel` differs between two images (empty: w = 0).
struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int w() const { return x1 - x0 + 1; }
  int h() const { return y1 - y0 + 1; }
};
Box Changed(const CImageARGB& a, const CImageARGB& b, int channel) {
  Box box;
  bool any = false;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (a.GetPixelAddress(x, y)[channel] != b.GetPixelAddress(x, y)[channel]) {
        if (!any) box = Box{x, y, x, y};
        any = true;
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
      }
  return box;
}

TEST(Fireworks, DotIsASoftDiscAroundPixelEight) {
  CParticleFxFireworks engine;
  const CImageARGB& dot = engine.Dot();
  ASSERT_EQ(dot.GetWidth(), 16);
  EXPECT_EQ(dot.GetPixelAddress(8, 8)[3], 255);
  EXPECT_EQ(dot.GetPixelAddress(0, 8)[3], 0);     // q = 0 at distance 8
  EXPECT_EQ(dot.GetPixelAddress(12, 8)[3], 143);  // q = 0.75: trunc(255 x 0.5625)
  EXPECT_EQ(dot.GetPixelAddress(3, 5)[0], 255);
}

TEST(Fireworks, BurstAndDragFromTheParameters) {
  CImageARGB canvas(720, 480);
  CParticleFxFireworks engine;
  struct Case {
    float size, scale, dragBase;
  };
  for (const Case& c : {Case{1.0f, 1.0f, 0.25f}, Case{0.0f, 1.0f, 0.85f}, Case{1.0f, 0.5f, 0.5f},
                        Case{0.0f, 2.0f, 0.425f}}) {
    FireworksSetup s = SetupFor(&canvas, 1.0f, c.size);
    s.scale = c.scale;
    engine.Configure(s, 0);
    EXPECT_FLOAT_EQ(engine.DragBase(), c.dragBase) << c.size << " " << c.scale;
  }
  for (float density : {0.0f, 1.0f}) {
    engine.Configure(SetupFor(&canvas, density), 0);
    EXPECT_EQ(engine.EmitPeriodMs(), density == 0.0f ? 2300 : 300);
  }
  engine.Advance(0);
  ASSERT_EQ(engine.Particles().size(), 50u);  // one burst at time 0, nothing moved yet
  for (const Spark& p : engine.Particles()) {
    EXPECT_EQ(p.kind, 1);
    EXPECT_GE(p.size, 10.0f);
    EXPECT_LE(p.size, 13.0f);
    EXPECT_GE(p.lifeTotal, 1.4f);
    EXPECT_LE(p.lifeTotal, 2.4f);
    EXPECT_EQ(p.alpha, 255);
  }
}

TEST(Fireworks, UpdateWithoutTimeChangesNothing) {
  CImageARGB canvas(360, 240);
  CParticleFxFireworks engine;
  engine.Configure(SetupFor(&canvas), 0);
  engine.Advance(700);  // sparks and embers
  ASSERT_GT(engine.Particles().size(), 50u);
  const std::vector<Spark> before = engine.Particles();
  engine.Update(700, 0);
  EXPECT_TRUE(SameSparks(engine.Particles(), before));
}

TEST(Fireworks, BurstColourByChannelRoles) {
  // A seed whose draws after the centre's seven give k = 3, m = 200, l = 20.
  uint32_t seed = 0;
  for (uint32_t s = 1; s < 2000000 && seed == 0; ++s) {
    ParticleRandom r;
    r.Seed(s);
    for (int i = 0; i < 7; ++i) r.Next();
    if (r.Next() % 6 == 3 && r.Next() % 255 == 200 && r.Next() % 50 == 20) seed = s;
  }
  ASSERT_NE(seed, 0u);
  CImageARGB canvas(720, 480);
  SeededFireworks engine;
  engine.Configure(SetupFor(&canvas), 0);
  engine.Seed(seed);
  engine.Emit(0);
  ASSERT_EQ(engine.Particles().size(), 50u);
  // Each spark's channels are ((rand() % 150) + 100) x (red 20, green 255, blue 200) >> 8,
  // the last three of its twelve draws.
  ParticleRandom mirror;
  mirror.Seed(seed);
  for (int i = 0; i < 7 + 3 + 1; ++i) mirror.Next();
  for (const Spark& p : engine.Particles()) {
    for (int i = 0; i < 9; ++i) mirror.Next();
    EXPECT_EQ(p.red, ((mirror.Next() % 150) + 100) * 20 >> 8);
    EXPECT_EQ(p.green, ((mirror.Next() % 150) + 100) * 255 >> 8);
    EXPECT_EQ(p.blue, ((mirror.Next() % 150) + 100) * 200 >> 8);
  }
}

TEST(Fireworks, EmbersShrinkOnlyAboveFive) {
  CImageARGB canvas(720, 480);
  CParticleFxFireworks engine;
  engine.Configure(SetupFor(&canvas), 0);
  engine.Live() = {SparkAt(100, 100, 5.0f, 0), SparkAt(200, 100, 5.1f, 0)};
  engine.Update(33, 33);
  ASSERT_EQ(engine.Particles().size(), 2u);
  EXPECT_EQ(engine.Particles()[0].size, 5.0f);
  EXPECT_GE(engine.Particles()[1].size, 5.1f - 0.2f - 1e-5f);
  EXPECT_LE(engine.Particles()[1].size, 5.1f - 0.1f + 1e-5f);
}

TEST(Fireworks, SparksLeaveEmbersAlongTheirPath) {
  CImageARGB canvas(720, 480);
  CParticleFxFireworks engine;
  engine.Configure(SetupFor(&canvas), 0);
  Spark p = SparkAt(100, 100, 10);
  p.vx = 300.0f;  // about 9.9 px this step, drag 1
  engine.Live() = {p};
  engine.Update(33, 33);
  const std::vector<Spark>& live = engine.Particles();
  const Spark& s = live[0];
  // Embers at the spark's position minus 0, 3.5, 7 ... along the path, until the remainder
  // is spent; they are updated in the same pass.
  const int embers = static_cast<int>(live.size()) - 1;
  EXPECT_EQ(embers, static_cast<int>((s.x - s.prevX) / 3.5f) + 1);
  EXPECT_LE(s.trailDistance, 0.0f);
  EXPECT_GT(s.trailDistance, -3.5f);
  for (int i = 1; i < static_cast<int>(live.size()); ++i) {
    EXPECT_EQ(live[i].kind, 0);
    EXPECT_EQ(live[i].drag, 8.0f);
    EXPECT_LT(live[i].x, s.x + 3.0f);  // dropped behind the spark, then moved one step
    EXPECT_GT(live[i].x, s.prevX);
    EXPECT_GE(live[i].lifeTotal, 1.5f);
    EXPECT_LE(live[i].lifeTotal, 2.0f);
  }
}

// Both engines configured alike over a canvas of w x h.
struct StepPair {
  StepPair(int w, int h, float scale, float density, float size) : canvas(w, h) {
    FireworksSetup s = SetupFor(&canvas, density, size);
    s.scale = scale;
    fast.Configure(s, 0);
    reference.Configure(s, 0);
  }
  CImageARGB canvas;
  SeededFireworks fast;
  ReferenceFireworks reference;
};

TEST(FireworksSteps, PlaybackAndSeeksGiveTheReferenceRecords) {
  // Whole timelines at canvas sizes and settings that vary the counts the steps see: each
  // frame's records, byte for byte, whether reached frame after frame or by a seek.
  struct Case {
    int w, h;
    float scale, density, size;
  };
  const Case cases[] = {
      {640, 360, 640.0f / 720.0f, 0.5f, 0.5f},
      {97, 61, 97.0f / 720.0f, 1.0f, 0.0f},
      {333, 187, 333.0f / 720.0f, 0.0f, 1.0f},
      {1920, 1080, 1920.0f / 720.0f, 1.0f, 0.3f},
      {160, 96, 0.0f, 1.0f, 0.5f},  // no spacing: sparks leave no embers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " density " << c.density);
    StepPair pair(c.w, c.h, c.scale, c.density, c.size);
    size_t most = 0;
    for (int32_t t = 0; t <= 12000; t += 40) {
      pair.fast.Advance(t);
      pair.reference.Advance(t);
      ASSERT_TRUE(SameSparks(pair.fast.Particles(), pair.reference.Particles())) << t;
      most = std::max(most, pair.fast.Particles().size());
    }
    EXPECT_GT(most, 50u);
    for (int32_t t : {20000, 3300, 11999, 0, 15000}) {
      pair.fast.Advance(t);
      pair.reference.Advance(t);
      ASSERT_TRUE(SameSparks(pair.fast.Particles(), pair.reference.Particles())) << t;
    }
  }
}

TEST(FireworksSteps, UpdateAndCullOfAnyListGiveTheReferenceRecordsAndDraws) {
  // Lists of 0 .. 70 records (every remainder of the four-wide loops) with fields drawn
  // around the thresholds the steps test (a size of 5, alpha 100, the viewport's edges) and
  // values no step makes (NaN, infinities, a life of 0, -0, kinds besides 0 and 1), stepped a
  // few times; the records and the next draw match the reference after every call. A speed
  // or trail stays finite: an infinite one leaves embers without end in either form.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {nan, 0.0f, -0.0f, 5.0f, std::nextafter(5.0f, 6.0f), inf, -inf};
  constexpr size_t kFinite = 5;  // the specials before the infinities
  for (uint32_t seed = 1; seed <= 71; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto pickOf = [&](float lo, float hi, size_t kinds) {
      return rng() % 16 == 0 ? specials[rng() % kinds] : lo + (hi - lo) * unit(rng);
    };
    auto pick = [&](float lo, float hi) { return pickOf(lo, hi, std::size(specials)); };
    std::vector<Spark> list(seed - 1);
    for (Spark& p : list) {
      p = Spark{};
      p.x = pick(-20.0f, 180.0f);
      p.y = pick(-20.0f, 120.0f);
      p.z = pick(-1.0f, 1.0f);
      p.vx = pickOf(-400.0f, 400.0f, kFinite);
      p.vy = pickOf(-400.0f, 400.0f, kFinite);
      p.size = pick(3.0f, 12.0f);
      p.alpha = static_cast<int32_t>(rng() % 300) - 20;
      p.kind = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 3) + 1 : 0;
      p.drag = rng() % 2 == 0 ? 8.0f : pick(0.0f, 3.0f);
      p.lifeTotal = pick(0.0f, 2.5f);
      p.lifeLeft = pick(-0.5f, 2.5f);
      p.brightness = pick(-0.1f, 1.0f);
      p.prevX = pick(-20.0f, 180.0f);
      p.prevY = pick(-20.0f, 120.0f);
      p.red = static_cast<uint8_t>(rng());
      p.green = static_cast<uint8_t>(rng());
      p.blue = static_cast<uint8_t>(rng());
      p.trailDistance = pickOf(-4.0f, 40.0f, kFinite);
    }
    StepPair pair(160, 96, 160.0f / 720.0f, 1.0f, 0.5f);
    for (CParticleFxFireworks* e : {static_cast<CParticleFxFireworks*>(&pair.fast),
                                    static_cast<CParticleFxFireworks*>(&pair.reference)})
      e->Live() = list;
    pair.fast.Seed(seed * 7919u);
    pair.reference.Seed(seed * 7919u);
    for (int step = 0; step < 6; ++step) {
      const int32_t dt = step == 2 ? 0 : 33 + step;
      pair.fast.Update(33 * step, dt);
      pair.reference.Update(33 * step, dt);
      ASSERT_TRUE(SameSparks(pair.fast.Particles(), pair.reference.Particles())) << step;
      ASSERT_EQ(pair.fast.NextDraw(), pair.reference.NextDraw()) << step;
      pair.fast.Cull();
      pair.reference.Cull();
      ASSERT_TRUE(SameSparks(pair.fast.Particles(), pair.reference.Particles())) << step;
    }
  }
}

TEST(Fireworks, DotAndCoreSizesAndTheBorderRule) {
  struct Case {
    float x, y;
    bool dot, core;  // drawn
  };
  // Size 9.9: a 9 x 9 dot from trunc(x - 4.95), a 4 x 4 core from trunc(x - 2.475).
  const Case cases[] = {
      {50, 40, true, true},    {3, 40, false, true},  // dot from -1: skipped; core from 0
      {97, 40, false, true},                          // dot to 101 of 100: skipped; core to 98
      {50, 1, false, false},                          // core from -1 too
      {50, 57.4f, true, true},                        // both end on the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Bytes bytes(100 * 61 * 4, 0);
    for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
    const Bytes before = bytes;
    CImageARGB canvas(bytes.data(), 100, 61, 400);
    CImageARGB original(const_cast<uint8_t*>(before.data()), 100, 61, 400);
    CParticleFxFireworks engine;
    engine.Configure(SetupFor(&canvas), 0);
    engine.Live() = {SparkAt(c.x, c.y, 9.9f)};
    engine.RenderParticles();
    // The spark is pure red: green shows the white core alone, red the dot and the core.
    const Box core = Changed(canvas, original, 1);
    const Box red = Changed(canvas, original, 2);
    if (c.core) {
      EXPECT_GE(core.x0, static_cast<int>(c.x - 2.475f));
      EXPECT_GE(core.y0, static_cast<int>(c.y - 2.475f));
      EXPECT_LE(core.w(), 4);
      EXPECT_LE(core.h(), 4);
      EXPECT_GT(core.w(), 0);
    } else {
      EXPECT_EQ(core.w(), 0);
    }
    if (c.dot) {
      EXPECT_GE(red.x0, static_cast<int>(c.x - 4.95f));
      EXPECT_LE(red.x1, static_cast<int>(c.x - 4.95f) + 8);
      EXPECT_LE(red.w(), 9);
      EXPECT_GT(red.w(), 4);  // more than the core
    } else {
      EXPECT_EQ(red.x0, core.x0);
      EXPECT_EQ(red.w(), core.w());
    }
  }
}

// Catalogue row parameters: Size, Density, 3DDepth.
TEST(Fireworks, SeekingGivesTheSameFrame) {
  const Bytes input = Picture(320, 180);
  Instance a(qfx::kRowFireworks, 320, 180), fresh(qfx::kRowFireworks, 320, 180);
  for (Instance* i : {&a, &fresh}) {
    i->Set(1, 1.0f);
    ASSERT_EQ(i->Prepare(), 0);
  }
  const Bytes at = a.Render(input, 4100, 20000);
  EXPECT_NE(at, input);
  for (int64_t t : {9000, 0, 4133, 12000, 4066}) a.Render(input, t, 20000);
  EXPECT_EQ(a.Render(input, 4100, 20000), at);
  EXPECT_EQ(fresh.Render(input, 4100, 20000), at);
}

TEST(Fireworks, PreviewDrawsOnA320By240CanvasForSmallFrames) {
  const Bytes input = Picture(90, 60);
  Instance row(qfx::kRowFireworks, 90, 60);
  ASSERT_EQ(row.Prepare(), 0);
  row.ctx.useProgressTime = 1;
  row.ctx.progress = 0.5f;
  const Bytes out = row.Render(input, 0);

  // The engine driven by hand: the input scaled up, fireworks at 2000 + 3500 ms, scaled down.
  Bytes in = input, expected(input.size());
  CImageARGB inView(in.data(), 90, 60, 360), outView(expected.data(), 90, 60, 360);
  CImageARGB big(320, 240), bigOut(320, 240);
  inView.ResizeTo(big);
  bigOut.CopyFrom(big);
  CParticleFxFireworks engine;
  FireworksSetup s = SetupFor(&bigOut, 0.5f, 0.5f);  // the row's defaults
  s.simdLevel = row.ctx.simdLevel;
  engine.Configure(s, 0);
  engine.Advance(5500);
  engine.RenderParticles();
  bigOut.ResizeTo(outView);
  EXPECT_EQ(out, expected);
  EXPECT_NE(out, input);
}

TEST(Fireworks, PreviewRefusesAFrameOnePixelWideOrHigh) {
  // The preview scales such a frame neither up nor back: refused, output as the host gave it.
  // Two pixels are drawn.
  struct Case {
    int w, h;
    DspResult result;
  };
  for (const Case& c :
       {Case{1, 60, qfx::E_FAIL}, Case{60, 1, qfx::E_FAIL}, Case{2, 60, 0}, Case{60, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Bytes input = Picture(c.w, c.h);
    Instance row(qfx::kRowFireworks, c.w, c.h);
    ASSERT_EQ(row.Prepare(), 0);
    row.ctx.useProgressTime = 1;
    row.ctx.progress = 0.5f;
    const Bytes untouched(input.size(), 0x5A);
    Bytes out = untouched;
    EXPECT_EQ(row.Run(input.data(), out.data(), 0), c.result);
    if (c.result == 0)
      EXPECT_NE(out, untouched);
    else
      EXPECT_EQ(out, untouched);
  }
}

}  // namespace
