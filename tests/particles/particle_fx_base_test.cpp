// The fixed-step engine: the generator, the emitter, emission times, fades, checkpoints and
// their thinning, the order independence of the particle state and playback stepping on from
// the live state in every engine.
#include "particles/particle_fx_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "particle_harness.h"
#include "particles/particle_bubble.h"
#include "particles/particle_fireworks.h"
#include "particles/particle_waterripple.h"

namespace {

using qfx_test::BubbleSetupFor;
using qfx_test::Bytes;
using qfx_test::Picture;
using qfx::particles::CParticleFxBubble;
using qfx::particles::CParticleFxFireworks;
using qfx::particles::CParticleFxWaterripple;
using qfx::particles::Particle;
using qfx::particles::ParticleCore;
using qfx::particles::ParticleEmitter;
using qfx::particles::ParticleHistory;
using qfx::particles::ParticleRandom;
using QFXImageUtility::CImageARGB;

bool SameParticles(const std::vector<Particle>& a, const std::vector<Particle>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Particle)) == 0);
}

// A bubble engine over a 720 x 480 viewport (scale 1), not drawn.
struct Engine {
  explicit Engine(float density = 1.0f, float minSize = 0.2f, float maxSize = 0.5f) {
    engine.Configure(BubbleSetupFor(nullptr, 720, 480, density, minSize, maxSize), 0);
  }
  const std::vector<Particle>& At(int32_t t, int32_t duration = 0) {
    engine.SetDuration(duration);
    engine.Advance(t);
    return engine.Particles();
  }
  CParticleFxBubble engine;
};

TEST(ParticleRandom, ValuesInRangeAndStatePerObject) {
  ParticleRandom a, b, alone;
  a.Seed(7);
  b.Seed(99);
  alone.Seed(7);
  for (int i = 0; i < 10000; ++i) {
    const int32_t v = a.Next();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    b.Next();  // another generator drawing in between changes nothing
    ASSERT_EQ(v, alone.Next());
  }
  ParticleRandom u;
  u.Seed(3);
  for (int i = 0; i < 1000; ++i) {
    const float r = u.Unit();
    ASSERT_GE(r, 0.0f);
    ASSERT_LE(r, 1.0f);
  }
}

TEST(ParticleEmitter, SpawnIntegrateAndInside) {
  ParticleEmitter e;
  e.spawnX = 10.7f;
  e.spawnY = 5.0f;
  e.spawnZ = 0.25f;
  e.spawnWidth = 100.0f;
  e.spawnHeight = 0.0f;
  e.sizeBase = 20.0f;
  e.sizeRange = 10.0f;
  e.vyBase = -1.0f;
  ParticleRandom r, check;
  r.Seed(11);
  check.Seed(11);
  ParticleCore p{};
  e.Spawn(p, r);
  // Seven draws in order: x over trunc(10.7) .. trunc(110.7), y on its line, then vx .. size.
  const float rx = check.Unit();
  EXPECT_EQ(p.x, static_cast<float>(10 + static_cast<int>(100.0f * rx)));
  check.Unit();
  EXPECT_EQ(p.y, 5.0f);
  EXPECT_EQ(p.z, 0.25f);
  for (int i = 0; i < 4; ++i) check.Unit();
  EXPECT_EQ(p.size, 20.0f + check.Unit() * 10.0f);
  EXPECT_EQ(p.alpha, 255);
  EXPECT_EQ(r.Next(), check.Next());  // exactly seven draws

  ParticleCore q{};
  q.vx = 1.0f;
  q.ax = 0.5f;
  ParticleEmitter::Integrate(q, 0);
  EXPECT_EQ(q.x, 0.0f);
  ParticleEmitter::Integrate(q, 2);  // v = 1 + 0.5 x 2, then x = 2 x 2
  EXPECT_EQ(q.vx, 2.0f);
  EXPECT_EQ(q.x, 4.0f);

  e.viewWidth = 100.0f;
  e.viewHeight = 50.0f;
  struct Case {
    float x, y, size;
    bool inside;
  };
  for (const Case& c :
       {Case{-9.5f, 0, 10.9f, true}, Case{-10.0f, 0, 10.9f, false}, Case{99.9f, 10, 5, true},
        Case{100.0f, 10, 5, false}, Case{10, -4.0f, 4.5f, false}, Case{10, 49.5f, 1, true}}) {
    ParticleCore c1{};
    c1.x = c.x;
    c1.y = c.y;
    c1.size = c.size;
    EXPECT_EQ(e.IsInside(c1), c.inside) << c.x << "," << c.y << " size " << c.size;
  }
}

TEST(ParticleEngine, TimeZeroEmitsOnceWithoutMotionAndTime32IsTheSame) {
  Engine e;
  const std::vector<Particle> at0 = e.At(0);
  ASSERT_EQ(at0.size(), 1u);
  // The step at 0 reseeds from table entry 0 (the first draw after seeding with 1) and the
  // bubble is spawned from that sequence, unmoved.
  ParticleRandom table, step;
  table.Seed(1);
  step.Seed(static_cast<uint32_t>(table.Next()));
  Particle expected{};
  e.engine.Emitter().Spawn(expected, step);
  expected.swayLimit = (step.Unit() + 3.0f) * 0.01f;
  EXPECT_TRUE(SameParticles(at0, {expected}));
  EXPECT_EQ(at0[0].y, 479.0f);
  EXPECT_TRUE(SameParticles(e.At(32), at0));
  EXPECT_FALSE(SameParticles(e.At(33), at0));  // the second step moves it
}

TEST(ParticleEngine, EmissionsFallOnTheFirstStepAfterTheirTime) {
  // Density 1: one every 300 ms, at 0, 330, 627, 924, 1221 ms.
  struct Case {
    int32_t t;
    size_t count;
  };
  Engine e;
  for (const Case& c : {Case{0, 1}, Case{329, 1}, Case{330, 2}, Case{626, 2}, Case{627, 3},
                        Case{923, 3}, Case{924, 4}, Case{1221, 5}}) {
    EXPECT_EQ(e.At(c.t).size(), c.count) << c.t;
  }
  Engine sparse(0.0f);  // density 0: every 3000 ms, at 0 and 3003
  EXPECT_EQ(sparse.At(3002).size(), 1u);
  EXPECT_EQ(sparse.At(3003).size(), 2u);
}

TEST(ParticleEngine, SizesFollowMinAndMax) {
  struct Case {
    float minSize, maxSize, low, high;
  };
  // Scale 1: smallest (min x 250 + 20), largest max(smallest, max x 250 + 20).
  for (const Case& c :
       {Case{0, 0, 20, 20}, Case{0.5f, 0.2f, 145, 145}, Case{0.2f, 0.5f, 70, 145}}) {
    Engine e(1.0f, c.minSize, c.maxSize);
    const std::vector<Particle>& ps = e.At(20000);
    ASSERT_GT(ps.size(), 10u);
    for (const Particle& p : ps) {
      EXPECT_GE(p.size, c.low);
      EXPECT_LE(p.size, c.high);
    }
  }
}

TEST(ParticleEngine, BubblesRiseSwayAndLeaveThroughTheTop) {
  Engine e;
  const std::vector<Particle> ps = e.At(60000);
  ASSERT_FALSE(ps.empty());
  for (const Particle& p : ps) {
    EXPECT_LT(p.vy, -0.0249f);  // steady rise
    EXPECT_GE(p.vy, -0.0551f);
    EXPECT_LE(std::fabs(p.vx), p.swayLimit + 0.0011f);  // turns back within a step's change
    EXPECT_GT(p.y + static_cast<float>(static_cast<int>(p.size)), 0.0f);
  }
  // A bubble rising at least 25 px/s crosses 480 + 145 pixels within 25 s, so at most 84 are
  // alive at once however long the effect runs.
  EXPECT_LE(ps.size(), 84u);
}

TEST(ParticleEngine, AnyOrderOfTimesGivesTheSameState) {
  const int32_t p = 12345;
  Engine fresh;
  const std::vector<Particle> reference = fresh.At(p);
  Engine e;
  for (int32_t t : {40000, 0, 3300, 3299, 99999, 6600, p, 700, p + 33, 12000}) e.At(t);
  EXPECT_TRUE(SameParticles(e.At(p), reference));
  // Backwards from far ahead, and after the checkpoints are discarded.
  e.At(200000);
  EXPECT_TRUE(SameParticles(e.At(p), reference));
  e.engine.DiscardCheckpoints();
  EXPECT_EQ(e.engine.History().CheckpointCount(), 0u);
  EXPECT_TRUE(SameParticles(e.At(p), reference));
}

TEST(ParticleEngine, OneCheckpointPer3300Ms) {
  Engine e;
  e.At(3299);
  EXPECT_EQ(e.engine.History().CheckpointCount(), 1u);
  e.At(3300);
  EXPECT_EQ(e.engine.History().CheckpointCount(), 2u);
  e.At(33000);
  EXPECT_EQ(e.engine.History().CheckpointCount(), 11u);
  e.At(1000);  // going back keeps them
  EXPECT_EQ(e.engine.History().CheckpointCount(), 11u);
}

TEST(ParticleHistory, ThinsToItsLimitKeepingEvenlySpacedBlocks) {
  // Blocks 0 .. blocks - 1 saved in order under `limit`: kept every `spacing` blocks from 0 to
  // `last`, and a restore loads the last kept block at or before the one asked for.
  struct Case {
    int32_t limit, blocks, spacing, last;
  };
  for (const Case& c : {Case{4, 4, 1, 3}, Case{4, 5, 2, 4}, Case{4, 9, 4, 8}, Case{5, 11, 4, 8},
                        Case{2, 9, 8, 8}, Case{256, 2182, 16, 2176}}) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.blocks << " blocks");
    ParticleHistory<ParticleCore> h;
    for (int32_t k = 0; k < c.blocks; ++k) {
      ParticleCore p{};
      p.x = static_cast<float>(k);
      h.Live() = {p};
      h.Save(k, 3300 * k, 7 * k, c.limit);
    }
    EXPECT_EQ(h.Spacing(), c.spacing);
    EXPECT_EQ(h.CheckpointCount(), static_cast<size_t>(c.last / c.spacing + 1));
    EXPECT_LE(h.CheckpointCount(), static_cast<size_t>(c.limit));
    for (int32_t k = 0; k < c.blocks + 3; ++k) {
      const int32_t kept = std::min(c.last, k - k % c.spacing);
      int32_t step = -1, emit = -1;
      ASSERT_EQ(h.KeptAtOrBefore(k), kept) << k;
      ASSERT_EQ(h.Restore(k, &step, &emit), kept) << k;
      EXPECT_EQ(step, 3300 * kept);
      EXPECT_EQ(emit, 7 * kept);
      ASSERT_EQ(h.Live().size(), 1u);
      EXPECT_EQ(h.Live()[0].x, static_cast<float>(kept));
    }
    h.Discard();
    int32_t step = -1, emit = -1;
    EXPECT_EQ(h.Restore(0, &step, &emit), -1);
    EXPECT_EQ(h.CheckpointCount(), 0u);
    EXPECT_EQ(h.Spacing(), 1);
  }
  // A lower limit thins at the next save, even of a block already kept.
  ParticleHistory<ParticleCore> h;
  for (int32_t k = 0; k < 10; ++k) h.Save(k, k, k);
  h.Save(3, 3, 3, 4);
  EXPECT_EQ(h.CheckpointCount(), 3u);  // blocks 0, 4, 8
  EXPECT_EQ(h.Spacing(), 4);
}

TEST(ParticleEngine, CheckpointsFarOutStayWithinTheLimitAndSeekExactly) {
  // 15 min reach block 272: under 256 kept, every other one from 0 to 272.
  Engine far;
  far.At(900000);
  EXPECT_EQ(far.engine.History().Spacing(), 2);
  EXPECT_EQ(far.engine.History().CheckpointCount(), 137u);
  for (int32_t t : {12345, 899000, 3300 * 255 + 20}) {
    Engine fresh;
    const std::vector<Particle> reference = fresh.At(t);
    EXPECT_TRUE(SameParticles(far.At(t), reference)) << t;
  }
}

TEST(ParticleEngine, FadeLevels) {
  struct Case {
    int32_t duration, t;
    int fadeIn, fadeOut;
  };
  for (const Case& c : {
           Case{10000, 9000, 255, 128},  // the last 2 s fade out
           Case{10000, 1000, 128, 255},  // the first 2 s fade in
           Case{10000, 5000, 255, 255}, Case{10000, 10000, 255, 0},
           Case{10000, 10001, 255, 0},  // beyond the end: nothing drawn
           Case{4000, 3500, 255, 128},  // a quarter of 4 s: 1 s fades
           Case{4000, 250, 64, 255},
           Case{0, 1000000, 255, 255},  // no duration: no fades and no end
           Case{3, 1, 255, 255},        // a fade of 0 ms
           Case{10000, -1, 255, 0},     // before the start
       }) {
    Engine e;
    e.At(c.t, c.duration);
    EXPECT_EQ(e.engine.FadeIn(), c.fadeIn) << c.duration << " " << c.t;
    EXPECT_EQ(e.engine.FadeOut(), c.fadeOut) << c.duration << " " << c.t;
  }
  // The levels come from the current call alone: a fade seen earlier does not stay when the
  // duration goes away.
  Engine e;
  e.At(9000, 10000);
  e.At(9000, 0);
  EXPECT_EQ(e.engine.FadeOut(), 255);
}

TEST(ParticleEngine, InstancesOnThreadsDoNotDisturbEachOther) {
  Engine serial;
  const std::vector<Particle> reference = serial.At(30000);
  std::vector<Particle> results[4];
  std::vector<std::thread> threads;
  for (auto& result : results)
    threads.emplace_back([&result] {
      Engine e;
      for (int32_t t = 0; t <= 30000; t += 997) e.At(t);
      result = e.At(30000);
    });
  for (std::thread& t : threads) t.join();
  for (const auto& result : results) EXPECT_TRUE(SameParticles(result, reference));
}

// ---- stepping on from the live state, in every engine ----

// The particles of two engines hold the same bytes.
template <class Record>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

// A picture to draw on.
struct Canvas {
  Canvas(int w, int h) : bytes(Picture(w, h)), image(bytes.data(), w, h, w * 4) {}
  Bytes bytes;
  CImageARGB image;
};

// Each engine configured as its row does over `canvas` at density `density`.
void Setup(CParticleFxBubble& e, CImageARGB* canvas, float density) {
  static const qfx_test::BubblePictures pictures;
  qfx::particles::BubbleSetup s =
      BubbleSetupFor(canvas, canvas->GetWidth(), canvas->GetHeight(), density);
  s.sprite = &pictures.sprite;
  s.mask = &pictures.softMask;
  e.Configure(s, 0);
}
void Setup(CParticleFxFireworks& e, CImageARGB* canvas, float density) {
  qfx::particles::FireworksSetup s{};
  s.density = density;
  s.size = 0.5f;
  s.scale = static_cast<float>(canvas->GetWidth()) / 720.0f;
  s.spawnWidth = s.viewWidth = static_cast<float>(canvas->GetWidth());
  s.spawnHeight = s.viewHeight = static_cast<float>(canvas->GetHeight());
  s.canvas = canvas;
  s.simdLevel = 4;
  e.Configure(s, 0);
}
void Setup(CParticleFxWaterripple& e, CImageARGB* canvas, float density) {
  qfx::particles::RippleSetup s{};
  s.canvas = canvas;
  s.input = canvas;
  s.scale = static_cast<float>(canvas->GetWidth()) / 720.0f;
  s.density = density;
  s.simdLevel = 4;
  e.Configure(s);
}

// The engine counting the checkpoints it restores.
template <class E>
class Counted final : public E {
 public:
  int32_t RestoreCheckpoint(int32_t k) override {
    ++restores;
    return E::RestoreCheckpoint(k);
  }
  int restores = 0;
};

// An engine over a small canvas with a duration of a minute, drawn after Advance as a row
// draws it (drawing must leave the live state alone).
template <class E>
struct Rig {
  explicit Rig(int32_t limit = qfx::particles::kDefaultCheckpointLimit) {
    engine.SetCheckpointLimit(limit);
    Setup(engine, &canvas.image, 1.0f);
  }
  const auto& At(int32_t t, bool draw = true) {
    engine.SetDuration(kDurationMs);
    engine.Advance(t);
    if (draw) engine.RenderParticles();
    return engine.Particles();
  }
  static constexpr int32_t kDurationMs = 60000;
  Canvas canvas{160, 96};
  Canvas other{120, 72};
  Counted<E> engine;
};

template <class E>
class LiveState : public testing::Test {};
using Engines = testing::Types<CParticleFxBubble, CParticleFxFireworks, CParticleFxWaterripple>;
TYPED_TEST_SUITE(LiveState, Engines);

TYPED_TEST(LiveState, PlaybackSeeksAndAFreshEngineAgreeAcrossThinning) {
  // With room for 2 checkpoints, 16 s of playback (blocks 0 .. 4) thins them twice, to blocks
  // 0 and 4; frame after frame steps on from the live state and restores nothing.
  Rig<TypeParam> played(2);
  std::vector<std::pair<int32_t, std::decay_t<decltype(played.At(0))>>> samples;
  for (int32_t t = 0; t <= 16000; t += 40) {
    // Drawn now and then: a drawing that touched the state would make the next frame restore.
    const auto& particles = played.At(t, t % 400 == 0);
    if (t % 3200 == 0) samples.emplace_back(t, particles);
  }
  EXPECT_EQ(played.engine.restores, 1);  // the first frame, which found none
  EXPECT_EQ(played.engine.History().Spacing(), 4);
  EXPECT_EQ(played.engine.History().CheckpointCount(), 2u);
  for (const auto& [t, particles] : samples) {
    ASSERT_FALSE(particles.empty()) << t;
    Rig<TypeParam> fresh;
    EXPECT_TRUE(SameRecords(particles, fresh.At(t))) << t;
  }
  // Seeks in any order through the thinned checkpoints.
  for (int32_t t : {9000, 3300, 15999, 0, 13199, 13200, 6000}) {
    Rig<TypeParam> fresh;
    EXPECT_TRUE(SameRecords(played.At(t), fresh.At(t))) << t;
  }
  // A jump far ahead of the live state starts from the checkpoint nearer to it.
  played.At(1000);
  const int restores = played.engine.restores;
  played.At(15000);
  EXPECT_EQ(played.engine.restores, restores + 1);
}

TYPED_TEST(LiveState, AnythingThatMayChangeTheStateMakesTheNextFrameRestore) {
  using R = Rig<TypeParam>;
  struct Case {
    const char* what;
    void (*change)(R&);
    bool restores;
    bool sameInputs;  // false: the change gave the steps other inputs
  };
  const Case cases[] = {
      {"nothing", [](R&) {}, false, true},
      {"checkpoints discarded", [](R& r) { r.engine.DiscardCheckpoints(); }, true, true},
      {"an earlier time", [](R& r) { r.At(4000); }, true, true},
      {"a time before the start", [](R& r) { r.At(-1); }, true, true},
      {"a time past the duration", [](R& r) { r.At(R::kDurationMs + 1); }, true, true},
      {"a duration changed and back", [](R& r) { r.engine.SetDuration(5030); }, true, true},
      {"the list edited", [](R& r) { r.engine.Live().clear(); }, true, true},
      {"a step outside Advance", [](R& r) { r.engine.Update(5000, 33); }, true, true},
      {"another density", [](R& r) { Setup(r.engine, &r.canvas.image, 0.5f); }, true, false},
      {"another canvas size", [](R& r) { Setup(r.engine, &r.other.image, 1.0f); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    R r;
    r.At(5000);
    const int before = r.engine.restores;
    c.change(r);
    r.At(5040);
    EXPECT_EQ(r.engine.restores > before, c.restores);
    if (c.sameInputs) {
      R fresh;
      EXPECT_TRUE(SameRecords(r.engine.Particles(), fresh.At(5040)));
    } else {
      // As an engine that had the other inputs from the start.
      R fresh;
      c.change(fresh);
      EXPECT_TRUE(SameRecords(r.engine.Particles(), fresh.At(5040)));
    }
  }
}

}  // namespace
