// Parameters that change from frame to frame: every frame shows the simulation stepped with
// its own values from time 0, checkpoint sets are kept per set of simulation inputs, and a
// value only the drawing reads (the depth) keeps the state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "particle_harness.h"
#include "particles/particle_fireworks.h"
#include "particles/particle_fx_base.h"

namespace {

using qfx_test::Bytes;
using qfx_test::Instance;
using qfx_test::Picture;
using qfx::particles::CParticleFxFireworks;
using qfx::particles::FireworksSetup;
using qfx::particles::ParticleHistory;
using qfx::particles::SimulationKey;
using QFXImageUtility::CImageARGB;

TEST(ParticleHistory, SelectSetsCheckpointsAsidePerKeyAndTakesThemBack) {
  ParticleHistory<int> h;
  auto key = [](int v) { return SimulationKey().Add(v); };
  h.Select(key(1));
  h.Live() = {1};
  for (int32_t k = 0; k < 3; ++k) h.Save(k, k, k);
  ASSERT_EQ(h.CheckpointCount(), 3u);

  uint64_t revision = h.Revision();
  h.Select(key(1));  // the current key: nothing happens
  EXPECT_EQ(h.Revision(), revision);
  EXPECT_EQ(h.CheckpointCount(), 3u);

  h.Select(key(2));
  EXPECT_GT(h.Revision(), revision);
  EXPECT_EQ(h.CheckpointCount(), 0u);
  EXPECT_EQ(h.SetsAside(), 1u);
  h.Live() = {2};
  h.Save(0, 0, 0);

  revision = h.Revision();
  h.Select(key(1));
  EXPECT_GT(h.Revision(), revision);
  ASSERT_EQ(h.CheckpointCount(), 3u);
  int32_t step = -1, emit = -1;
  EXPECT_EQ(h.Restore(2, &step, &emit), 2);
  EXPECT_EQ(h.Live(), std::vector<int>{1});
  EXPECT_EQ(step, 2);

  // Sets beyond the limit go, least recently used first; an empty set is not kept.
  for (int v = 3; v < 10; ++v) {
    h.Select(key(v));
    h.Save(0, v, v);
  }
  EXPECT_EQ(h.SetsAside(), qfx::particles::kSetAsideSets);
  h.Select(key(1));
  EXPECT_EQ(h.CheckpointCount(), 0u);  // dropped long ago
  h.Select(key(9));
  EXPECT_EQ(h.CheckpointCount(), 1u);  // the most recent one is still aside

  h.Discard();
  EXPECT_EQ(h.SetsAside(), 0u);
  EXPECT_EQ(h.CheckpointCount(), 0u);
}

// A fireworks engine over its own canvas, configured as the fireworks row does.
struct Fireworks {
  void Configure(float size, float density, float depth) {
    FireworksSetup s{};
    s.density = density;
    s.size = size;
    s.scale = 160.0f / 720.0f;
    s.spawnZ = depth;
    s.spawnWidth = s.viewWidth = 160.0f;
    s.spawnHeight = s.viewHeight = 96.0f;
    s.canvas = &canvas;
    s.simdLevel = 4;
    engine.Configure(s, 0);
  }
  Bytes pixels = Bytes(160 * 96 * 4, 0);
  CImageARGB canvas{pixels.data(), 160, 96, 160 * 4};
  CParticleFxFireworks engine;
};

// The same records, their depth (which only the drawing reads, as the emitter's) aside.
bool SameSparks(std::vector<qfx::particles::Spark> a, std::vector<qfx::particles::Spark> b) {
  for (auto* list : {&a, &b})
    for (auto& p : *list) p.z = 0.0f;
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

TEST(ParticleKeyframes, ABackAndForthValueReusesItsCheckpointsAndDepthKeepsTheState) {
  Fireworks f;
  f.Configure(0.5f, 0.8f, 0.0f);
  f.engine.Advance(9000);
  const auto atA = f.engine.Particles();
  ASSERT_FALSE(atA.empty());
  const size_t kept = f.engine.History().CheckpointCount();
  ASSERT_EQ(kept, 3u);

  f.Configure(0.9f, 0.8f, 0.0f);  // the size changes the drag the steps read
  EXPECT_EQ(f.engine.History().CheckpointCount(), 0u);
  f.engine.Advance(9000);
  EXPECT_FALSE(SameSparks(f.engine.Particles(), atA));

  f.Configure(0.5f, 0.8f, 0.0f);  // back: its checkpoints were set aside
  EXPECT_EQ(f.engine.History().CheckpointCount(), kept);
  f.engine.Advance(9000);
  EXPECT_TRUE(SameSparks(f.engine.Particles(), atA));

  // The depth is only drawn: nothing is set aside and playback steps on from the live state.
  const uint64_t revision = f.engine.History().Revision();
  f.Configure(0.5f, 0.8f, 0.75f);
  EXPECT_EQ(f.engine.History().Revision(), revision);
  EXPECT_EQ(f.engine.History().SetsAside(), 1u);
  f.engine.Advance(9033);
  Fireworks fresh;
  fresh.Configure(0.5f, 0.8f, 0.75f);
  fresh.engine.Advance(9033);
  EXPECT_TRUE(SameSparks(f.engine.Particles(), fresh.engine.Particles()));
}

// Each row with the positions of the parameters its steps read and of one only its drawing
// reads (-1: none).
struct Row {
  int row;
  std::vector<int> stepped;
  int drawn;
};
const Row kRows[] = {
    {qfx::kRowBubble, {0, 1, 2}, 3},            // minimum size, maximum size, density
    {qfx::kRowRefractiveBubble, {0, 1, 2}, 3},  // the same rows
    {qfx::kRowFireworks, {0, 1}, 2},            // size, density
    {qfx::kRowWaterRipple, {0}, -1},            // density
};

TEST(ParticleKeyframes, AnimatedFramesEqualFramesRenderedAloneWithTheirValues) {
  // A render with one simulation parameter moving every frame, in order and then out of order
  // (as a host seeking or rendering segments asks): each frame is what an instance asked for
  // that frame alone gives. Each parameter the steps read moves in turn; the depth moves with
  // it.
  const Bytes input = Picture(160, 96);
  for (const Row& r : kRows)
    for (const int stepped : r.stepped) {
      SCOPED_TRACE(testing::Message() << qfx::g_effects[r.row].id << " parameter " << stepped);
      Instance played(r.row, 160, 96);
      ASSERT_EQ(played.Prepare(), 0);
      struct Frame {
        int64_t t;
        float stepped, drawn;
      };
      std::vector<Frame> frames;
      for (int n = 0; n <= 12; ++n)
        frames.push_back({400 * n + 2000, 0.4f + 0.05f * n, n % 4 == 0 ? 0.5f : -0.25f * (n % 3)});
      // Then out of order: back and forth in time, and earlier values at later times.
      for (int n : {5, 11, 0, 8, 3, 12, 7}) frames.push_back(frames[static_cast<size_t>(n)]);
      frames.push_back({frames[12].t, frames[3].stepped, 0.5f});
      frames.push_back({frames[2].t, frames[10].stepped, -0.5f});
      for (const Frame& fr : frames) {
        SCOPED_TRACE(testing::Message() << fr.t << " ms at " << fr.stepped);
        auto set = [&](Instance& i) {
          i.Set(stepped, fr.stepped);
          if (r.drawn >= 0) i.Set(r.drawn, fr.drawn);
        };
        set(played);
        const Bytes out = played.Render(input, fr.t, 20000);
        Instance alone(r.row, 160, 96);
        set(alone);
        ASSERT_EQ(alone.Prepare(), 0);
        EXPECT_EQ(out, alone.Render(input, fr.t, 20000));
      }
    }
}

}  // namespace
