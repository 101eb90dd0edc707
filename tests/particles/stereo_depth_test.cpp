// The stereo paths with our stereo library present: the library itself, the renderer's
// parallax in each view and both views of a frame.
#include "particles/stereo_depth.h"

#include <gtest/gtest.h>

#include <cstring>

#include "particle_harness.h"
#include "particles/particle_bubble.h"

namespace {

using qfx_test::BubblePictures;
using qfx_test::Bytes;
using qfx_test::Instance;
using qfx_test::Picture;
using qfx::particles::Particle;
using qfx::particles::SpriteRenderer;
using qfx::particles::StereoDepth;
using QFXImageUtility::BlendAlpha;
using QFXImageUtility::CImageARGB;

TEST(StereoLibrary, ParallaxIsTwoPercentOfTheCanvasPerDepth) {
  StereoDepth stereo;
  ASSERT_TRUE(stereo.Available()) << "Dimorph.dll is expected in the build folder";
  EXPECT_EQ(stereo.Parallax(1.0f), 0.0f);  // no display described yet
  const int32_t display[6] = {20, 16, 9, 400, 300, 1600};
  stereo.SetDisplay(display);
  struct Case {
    float depth, parallax;
  };
  for (const Case& c : {Case{1, 8}, Case{-0.5f, -4}, Case{0, 0}, Case{3, 8}})
    EXPECT_FLOAT_EQ(stereo.Parallax(c.depth), c.parallax) << c.depth;
  const int32_t unknown[6] = {21, 16, 9, 400, 300, 1600};
  stereo.SetDisplay(unknown);
  EXPECT_EQ(stereo.Parallax(1.0f), 0.0f);
}

TEST(StereoLibrary, ViewsDrawShiftedInOppositeDirections) {
  BubblePictures pictures;
  const Particle p = [] {
    Particle q{};
    q.x = 150.5f;
    q.y = 40.0f;
    q.z = 1.0f;
    q.size = 60.0f;
    q.alpha = 255;
    return q;
  }();
  struct Case {
    int view;
    float shift;
  };
  // A 400-pixel canvas: 8 pixels at depth 1, left in view 1, right in view 2.
  for (const Case& c : {Case{0, 0}, Case{1, -8}, Case{2, 8}}) {
    Bytes a(400 * 200 * 4, 0), b = a;
    CImageARGB canvas(a.data(), 400, 200, 1600), twin(b.data(), 400, 200, 1600);
    twin.SetSimdLevel(4);
    SpriteRenderer renderer;
    renderer.SetImage(&pictures.sprite);
    renderer.SetSimdLevel(4);
    renderer.SetTarget(&canvas, 0, 0, c.view);
    EXPECT_FLOAT_EQ(renderer.GetParallax(p), c.view == 0 ? 0.0f : 8.0f);
    renderer.DrawParticle(p);
    twin.DrawImage(pictures.sprite, BlendAlpha, p.x + c.shift, p.y, p.size, p.size, 254);
    EXPECT_EQ(a, b) << c.view;
  }
}

TEST(StereoLibrary, FrameViewsDifferByDepth) {
  const Bytes view = Picture(160, 120);
  Bytes both(view.size() * 2);
  for (int y = 0; y < 120; ++y)
    for (int half = 0; half < 2; ++half)
      std::memcpy(&both[(static_cast<size_t>(y) * 320 + half * 160) * 4], &view[y * 160 * 4],
                  160 * 4);
  auto halvesEqual = [](const Bytes& out) {
    for (int y = 0; y < 120; ++y)
      if (std::memcmp(&out[y * 320 * 4], &out[(y * 320 + 160) * 4], 160 * 4) != 0) return false;
    return true;
  };
  struct Row {
    int row, density, depth;  // parameter positions of the row's density and 3D depth
  };
  for (const Row& r : {Row{qfx::kRowBubble, 2, 3}, Row{qfx::kRowRefractiveBubble, 2, 3},
                       Row{qfx::kRowFireworks, 1, 2}}) {
    SCOPED_TRACE(qfx::g_effects[r.row].id);
    for (float depth : {1.0f, 0.0f}) {
      Instance inst(r.row, 160, 120);
      inst.Set(r.density, 1.0f);
      inst.Set(r.depth, depth);
      ASSERT_EQ(inst.Prepare(), 0);
      const Bytes out = inst.RenderStereo(both, 9000);
      EXPECT_NE(out, both);
      EXPECT_EQ(halvesEqual(out), depth == 0.0f) << depth;
      EXPECT_EQ(inst.RenderStereo(both, 9000), out);
    }
  }
}

TEST(StereoLibrary, ClippedRefractiveBubbleDoesNotDependOnEarlierFrames) {
  // In view 1 at depth 1 (8 pixels on a 400-pixel canvas) the disc of a bubble at x = 5.3 is
  // refreshed from column trunc(5 - 8) = -3 but drawn from trunc(5.3 - 8) = -2: a few columns
  // of the disc that the refresh leaves alone are drawn.
  BubblePictures pictures;
  auto render = [&](const std::vector<Particle>& earlier) {
    qfx::particles::CParticleFxBubble engine;
    Bytes before = Picture(400, 200, 9);
    CImageARGB earlierCanvas(before.data(), 400, 200, 1600);
    qfx::particles::BubbleSetup s = qfx_test::BubbleSetupFor(&earlierCanvas, 400, 200);
    s.refractive = 1;
    s.spawnZ = 1.0f;  // bubbles are drawn at the emitter's depth
    s.sprite = &pictures.sprite;
    s.mask = &pictures.hardMask;
    engine.Configure(s, 1);
    engine.Live() = earlier;
    engine.Draw();
    Bytes frame = Picture(400, 200);
    CImageARGB canvas(frame.data(), 400, 200, 1600);
    s.canvas = &canvas;
    engine.Configure(s, 1);
    Particle p{};
    p.x = 5.3f;
    p.y = 60.0f;
    p.z = 1.0f;
    p.size = 50.0f;
    p.alpha = 255;
    engine.Live() = {p};
    engine.Draw();
    return frame;
  };
  Particle other{};
  other.x = 200.0f;
  other.y = 20.0f;
  other.z = 1.0f;
  other.size = 120.0f;
  other.alpha = 255;
  EXPECT_EQ(render({other}), render({}));
}

// The depth is only drawn: a depth moving every frame keeps the simulation and draws each
// frame as an instance asked for that frame alone does.
TEST(StereoLibrary, DepthMovingEveryFrameDrawsEachFrameAtItsDepth) {
  const Bytes view = Picture(160, 120);
  Bytes both(view.size() * 2);
  for (int y = 0; y < 120; ++y)
    for (int half = 0; half < 2; ++half)
      std::memcpy(&both[(static_cast<size_t>(y) * 320 + half * 160) * 4], &view[y * 160 * 4],
                  160 * 4);
  struct Row {
    int row, drawn;  // the row and the position of its 3D depth
  };
  for (const Row& r : {Row{qfx::kRowBubble, 3}, Row{qfx::kRowRefractiveBubble, 3},
                       Row{qfx::kRowFireworks, 2}}) {
    SCOPED_TRACE(qfx::g_effects[r.row].id);
    Instance played(r.row, 160, 120);
    ASSERT_EQ(played.Prepare(), 0);
    for (int n = 0; n < 6; ++n) {
      const float depth = -1.0f + 0.4f * n;
      const int64_t t = 6000 + 40 * n;
      played.Set(r.drawn, depth);
      const Bytes out = played.RenderStereo(both, t);
      Instance alone(r.row, 160, 120);
      alone.Set(r.drawn, depth);
      ASSERT_EQ(alone.Prepare(), 0);
      EXPECT_EQ(out, alone.RenderStereo(both, t)) << n;
      EXPECT_NE(out, both) << n;
    }
  }
}

}  // namespace
