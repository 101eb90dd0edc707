// The bubble engine's drawing: the sprite renderer against DrawImage, the opacity, the aspect
// of the drawn rectangle, the miniature and the refractive content disc.
#include "particles/particle_bubble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "particle_harness.h"

namespace {

using qfx_test::BubblePictures;
using qfx_test::BubbleSetupFor;
using qfx_test::Bytes;
using qfx_test::RandomBytes;
using qfx::particles::CParticleFxBubble;
using qfx::particles::Particle;
using qfx::particles::SpriteRenderer;
using QFXImageUtility::BlendAlpha;
using QFXImageUtility::CImageARGB;

Particle At(float x, float y, float size, float z = 0.0f) {
  Particle p{};
  p.x = x;
  p.y = y;
  p.z = z;
  p.size = size;
  p.alpha = 255;
  return p;
}

bool Same(const CImageARGB& a, const CImageARGB& b) {
  if (!a.IsSameSize(b)) return false;
  for (int y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(a.GetPixelAddress(0, y), b.GetPixelAddress(0, y),
                    static_cast<size_t>(a.GetWidth()) * 4) != 0)
      return false;
  return true;
}

TEST(SpriteRenderer, DrawsWhatDrawImageDraws) {
  BubblePictures pictures;
  ASSERT_NE(pictures.sprite.GetBuffer(), nullptr);
  struct Case {
    float x, y, size;
  };
  const Case cases[] = {
      {10.5f, 20.25f, 57.9f}, {10.5f, 20.25f, 57.9f},  // the same size again: kept copy
      {0, 0, 2.5f},           {40, 30, 1.5f},          // tiny: nothing
      {-12.7f, 40, 60},       {250, -20.5f, 80},       // clipped
      {280, 180, 40},         {-300, 0, 50},           // clipped, outside
      {100, 50, 199.9f},      {0, 0, 300},
  };
  for (int level : {0, 4}) {
    SCOPED_TRACE(level);
    Bytes a = RandomBytes(300 * 200 * 4, 5), b = a;
    CImageARGB canvas(a.data(), 300, 200, 1200), twin(b.data(), 300, 200, 1200);
    twin.SetSimdLevel(level);
    SpriteRenderer renderer;
    renderer.SetImageIsStatic(true);
    renderer.SetImage(&pictures.sprite);
    renderer.SetTarget(&canvas, 0, 0, 0);
    renderer.SetSimdLevel(level);
    for (const Case& c : cases) {
      renderer.DrawParticle(At(c.x, c.y, c.size));
      twin.DrawImage(pictures.sprite, BlendAlpha, c.x, c.y, c.size, c.size, 254);
      ASSERT_EQ(a, b) << c.x << "," << c.y << " size " << c.size;
    }
    EXPECT_GT(renderer.CachedSizes(), 0u);
    renderer.TrimCache();  // every copy was used since the last trim
    EXPECT_GT(renderer.CachedSizes(), 0u);
    renderer.TrimCache();  // none since
    EXPECT_EQ(renderer.CachedSizes(), 0u);
  }
}

TEST(SpriteRenderer, OpacityIsFadeTimesAlphaOver256) {
  CImageARGB white(50, 50);
  white.FillValue(0xFFFFFFFFu);
  Bytes a(100 * 100 * 4, 0), b = a, c = a;
  CImageARGB canvas(a.data(), 100, 100, 400), at254(b.data(), 100, 100, 400),
      at255(c.data(), 100, 100, 400);
  SpriteRenderer renderer;
  renderer.SetImage(&white);
  renderer.SetTarget(&canvas, 0, 0, 0);
  renderer.DrawParticle(At(10, 10, 50));  // opacity 255, alpha 255: 254
  at254.DrawImage(white, BlendAlpha, 10, 10, 50, 50, 254);
  at255.DrawImage(white, BlendAlpha, 10, 10, 50, 50, 255);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);

  Bytes d(100 * 100 * 4, 0), e = d;
  CImageARGB faded(d.data(), 100, 100, 400), expected(e.data(), 100, 100, 400);
  renderer.SetTarget(&faded, 0, 0, 0);
  renderer.SetOpacity(128);
  Particle p = At(10, 10, 50);
  p.alpha = 200;
  renderer.DrawParticle(p);
  expected.DrawImage(white, BlendAlpha, 10, 10, 50, 50, (128 * 200) >> 8);
  EXPECT_EQ(d, e);
}

TEST(SpriteRenderer, RectangleAspectFollowsTheDisplay) {
  struct Case {
    int w, h, ax, ay;
    float aspect;
  };
  for (const Case& c :
       {Case{320, 240, 0, 0, 1.0f}, Case{320, 240, 4, 3, 1.0f}, Case{320, 240, 0, 5, 1.0f},
        Case{360, 288, 16, 9, 288.0f * 16 / 9 / 360}, Case{720, 576, 4, 3, 576.0f * 4 / 3 / 720}}) {
    CImageARGB canvas(c.w, c.h);
    SpriteRenderer renderer;
    renderer.SetTarget(&canvas, c.ax, c.ay, 1);
    EXPECT_FLOAT_EQ(renderer.Aspect(), c.aspect) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
  }
  // A taller rectangle: DrawImage of size x size * aspect.
  BubblePictures pictures;
  Bytes a(360 * 288 * 4, 0), b = a;
  CImageARGB canvas(a.data(), 360, 288, 1440), twin(b.data(), 360, 288, 1440);
  twin.SetSimdLevel(4);
  SpriteRenderer renderer;
  renderer.SetImage(&pictures.sprite);
  renderer.SetTarget(&canvas, 16, 9, 0);
  renderer.SetSimdLevel(4);
  renderer.DrawParticle(At(20, 30, 90));
  twin.DrawImage(pictures.sprite, BlendAlpha, 20, 30, 90, 90 * renderer.Aspect(), 254);
  EXPECT_EQ(a, b);
}

TEST(BubbleEngine, MiniatureOfTheWholeInputUnderTheMask) {
  BubblePictures pictures;
  Bytes in = qfx_test::Picture(320, 240), out = in;
  CImageARGB input(in.data(), 320, 240, 1280), canvas(out.data(), 320, 240, 1280);
  qfx::particles::BubbleSetup s = BubbleSetupFor(&canvas, 320, 240);
  s.input = &input;
  s.sprite = &pictures.sprite;
  s.mask = &pictures.softMask;
  CParticleFxBubble engine;
  engine.Configure(s, 0);
  engine.Live() = {At(50, 60, 100)};
  engine.Draw();
  CImageARGB expected(200, 200);
  input.ResizeTo(expected);
  expected.CopyAlphaFrom(pictures.softMask);
  EXPECT_TRUE(Same(*engine.Scratch(), expected));
  // Sprite first, then the miniature over it, only inside the bubble's square.
  Bytes twinBytes = in;
  CImageARGB twin(twinBytes.data(), 320, 240, 1280);
  twin.SetSimdLevel(4);
  twin.DrawImage(pictures.sprite, BlendAlpha, 50, 60, 100, 100, 254);
  twin.DrawImage(expected, BlendAlpha, 50, 60, 100, 100, 254);
  EXPECT_EQ(out, twinBytes);
}

TEST(BubbleEngine, RefractiveBubbleHalfOutsideTheLeftEdge) {
  BubblePictures pictures;
  const Particle inside = At(60, 40, 50), half = At(-25, 60, 50);
  auto draw = [&](std::vector<Particle> scene, Bytes* canvasBytes) {
    *canvasBytes = qfx_test::Picture(200, 150);
    CImageARGB canvas(canvasBytes->data(), 200, 150, 800);
    qfx::particles::BubbleSetup s = BubbleSetupFor(&canvas, 200, 150);
    s.refractive = 1;
    s.sprite = &pictures.sprite;
    s.mask = &pictures.hardMask;
    auto engine = std::make_unique<CParticleFxBubble>();
    engine->Configure(s, 0);
    engine->Live() = scene;
    engine->Draw();
    return engine;
  };
  Bytes first, both;
  auto a = draw({inside}, &first);
  auto b = draw({inside, half}, &both);
  const CImageARGB& sa = *a->Scratch();
  const CImageARGB& sb = *b->Scratch();
  // The hidden half of the second bubble maps to scratch columns 0 .. 99 (25 of 50 pixels):
  // they keep the first bubble's content; columns 100 .. 199 show the visible part.
  bool keptLeft = true, refreshedRight = false;
  for (int y = 0; y < 200; ++y) {
    keptLeft &= std::memcmp(sa.GetPixelAddress(0, y), sb.GetPixelAddress(0, y), 400) == 0;
    refreshedRight |= std::memcmp(sa.GetPixelAddress(100, y), sb.GetPixelAddress(100, y), 400) != 0;
  }
  EXPECT_TRUE(keptLeft);
  EXPECT_TRUE(refreshedRight);
  // On the canvas the half bubble changes only its visible part: columns 0 .. 24, rows 60 .. 109.
  const Bytes picture = qfx_test::Picture(200, 150);
  bool changedInside = false;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 60; ++x) {
      const size_t i = (static_cast<size_t>(y) * 200 + x) * 4;
      const bool changed = std::memcmp(&both[i], &picture[i], 4) != 0;
      if (x < 25 && y >= 60 && y < 110) {
        changedInside |= changed;
      } else {
        ASSERT_FALSE(changed) << x << "," << y;
      }
    }
  EXPECT_TRUE(changedInside);
}

}  // namespace
