// The fixed-step engine: the generator, the emitter, emission times, fades, checkpoints and
// the order independence of the particle state.
#include "particles/particle_fx_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "particle_harness.h"
#include "particles/particle_bubble.h"

namespace {

using particletest::BubbleSetupFor;
using qfx::particles::CParticleFxBubble;
using qfx::particles::Particle;
using qfx::particles::ParticleCore;
using qfx::particles::ParticleEmitter;
using qfx::particles::ParticleRandom;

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

}  // namespace
