// The bubble engine's drawing: the sprite renderer against DrawImage, the opacity, the aspect
// of the drawn rectangle, the miniature and the refractive content disc, and the bands a
// frame is drawn in on several threads.
#include "particles/particle_bubble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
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

namespace {

// A crowded scene on a w x h canvas: a pile of overlapping bubbles, bubbles cut by each border
// and a corner, one larger than the canvas, tiny ones, and seeded random ones.
std::vector<Particle> CrowdedScene(int w, int h, uint32_t seed) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  std::vector<Particle> scene;
  for (int k = 0; k < 9; ++k)
    scene.push_back(At(fw * 0.2f + 13.3f * k, fh * 0.25f + 11.7f * k, fh * (0.3f + 0.03f * k)));
  const Particle edges[] = {
      At(-31.5f, fh * 0.5f, 83), At(fw * 0.5f, -26.25f, 71), At(fw - 41.0f, fh * 0.3f, 95),
      At(fw * 0.3f, fh - 22.5f, 104), At(-20, -20, 61), At(fw - 30, fh - 25, 77),
      At(-50, -40, fw * 1.5f), At(10, 10, 0.5f), At(5, 7, 2.5f), At(fw * 0.6f, fh * 0.6f, 3.5f),
      // Cut where the drawn part of the disc and its refreshed part round apart by a column or
      // a row, so that the draw reads what an earlier bubble left in the disc.
      At(-53, fh * 0.4f, 100), At(fw * 0.45f, -53, 100), At(fw - 15, fh * 0.7f, 24),
      At(fw * 0.7f, fh - 15, 24),
  };
  scene.insert(scene.end(), std::begin(edges), std::end(edges));
  std::mt19937 rng(seed);
  for (int k = 0; k < 12; ++k) {
    const float x = static_cast<float>(rng() % (w + 100)) - 50.0f;
    const float y = static_cast<float>(rng() % (h + 100)) - 50.0f;
    scene.push_back(At(x + 0.37f, y + 0.61f, 20.0f + static_cast<float>(rng() % 150)));
  }
  return scene;
}

// The cuts above first, then bubbles spread over the canvas, a few overlapping: the refractive
// bands then need little of each other and are drawn apart.
std::vector<Particle> SpreadScene(int w, int h) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  std::vector<Particle> scene = {At(-21, fh * 0.4f, 40), At(fw * 0.45f, -21, 40),
                                 At(fw - 15, fh * 0.7f, 24), At(fw * 0.7f, fh - 15, 24)};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 5; ++col)
      scene.push_back(At(fw * col / 5.0f + 3.3f * row, fh * row / 4.0f + 2.7f * col, fh * 0.15f));
  return scene;
}

}  // namespace

TEST(BubbleBands, EveryThreadCountGivesTheOnePassBytes) {
  BubblePictures pictures;
  struct Case {
    bool refractive;
    int view;  // 1 and 2: a view of a stereo frame (no stereo library: no parallax)
    int w, h;
    int aspectX, aspectY;
    bool copyInput;
    int level;
    bool inPlace = false;  // the input is the canvas
  };
  const Case cases[] = {
      {false, 0, 333, 197, 0, 0, true, 4},  {true, 0, 333, 197, 0, 0, true, 4},
      {false, 0, 301, 211, 4, 3, false, 0}, {true, 0, 301, 211, 4, 3, false, 0},
      {true, 1, 257, 161, 16, 9, true, 3},  {true, 2, 257, 161, 16, 9, true, 4},
      {false, 2, 257, 161, 0, 0, true, 0},  {true, 0, 241, 149, 0, 0, true, 4},
      {true, 0, 333, 197, 0, 0, true, 4, true}, {false, 0, 333, 197, 0, 0, true, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.refractive ? "refractive" : "plain") << " view "
                                    << c.view << " " << c.w << "x" << c.h << " aspect "
                                    << c.aspectX << ":" << c.aspectY << " copy " << c.copyInput
                                    << " level " << c.level << " in place " << c.inPlace);
    const size_t bytes = static_cast<size_t>(c.w) * c.h * 4;
    const Bytes picture = RandomBytes(bytes, 31);
    std::vector<Bytes> one(2);
    int banded = 0;
    for (int threads : {1, 2, 3, 4, 8}) {
      // With copyInput the canvas starts as garbage and the engine copies the input over it.
      Bytes input = picture, canvasBytes = c.copyInput ? RandomBytes(bytes, 32) : picture;
      CImageARGB canvas(c.inPlace ? input.data() : canvasBytes.data(), c.w, c.h, c.w * 4);
      CImageARGB in(input.data(), c.w, c.h, c.w * 4);
      CParticleFxBubble engine;
      qfx::particles::BubbleSetup s = BubbleSetupFor(&canvas, c.w, c.h);
      s.input = &in;
      s.sprite = &pictures.sprite;
      s.mask = c.refractive ? &pictures.hardMask : &pictures.softMask;
      s.refractive = c.refractive ? 1 : 0;
      s.displayAspectX = c.aspectX;
      s.displayAspectY = c.aspectY;
      s.simdLevel = c.level;
      s.threadCount = threads;
      s.copyInput = c.copyInput;
      engine.Configure(s, c.view);
      // Two frames on one engine, the second starting from the first one's leftovers: a
      // crowded one (refractive bands may need so much of each other that one pass draws it)
      // and a spread one.
      for (uint32_t frame = 0; frame < 2; ++frame) {
        engine.Live() = frame == 0 ? CrowdedScene(c.w, c.h, 40) : SpreadScene(c.w, c.h);
        std::copy(picture.begin(), picture.end(), input.begin());
        engine.Draw();
        EXPECT_EQ(engine.InputCopied(), c.copyInput);
        if (c.inPlace) canvasBytes = input;
        if (threads == 1) {
          EXPECT_EQ(engine.BandsDrawn(), 1);
          EXPECT_NE(canvasBytes, picture);
          one[frame] = canvasBytes;
        } else {
          EXPECT_TRUE(canvasBytes == one[frame]) << threads << " threads, frame " << frame;
          banded += engine.BandsDrawn() > 1;
        }
        if (!c.copyInput) std::copy(picture.begin(), picture.end(), canvasBytes.begin());
      }
    }
    // The bands really ran.
    EXPECT_GT(banded, 0);
  }
}
