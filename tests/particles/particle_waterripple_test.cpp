// The water-ripple engine: ripple birth and growth, the water picture, the disc displacement
// (the table-driven form against the plain one), the fades and a change of frame size.
#include "particles/particle_waterripple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "particle_harness.h"
#include "platform/worker_pool.h"

namespace {

using qfx::particles::CParticleFxWaterripple;
using qfx::particles::Ripple;
using qfx::particles::RippleSetup;
using qfx_test::Bytes;
using qfx_test::Instance;
using qfx_test::Picture;
using qfx_test::RandomBytes;
using QFXImageUtility::CImageARGB;

const CImageARGB& Texture() {
  static const CImageARGB texture = [] {
    qfx_test::InitModuleOnce();
    CImageARGB t;
    t.LoadPNGResource(qfx::g_moduleInfo.moduleHandle, "PNG", 145);
    return t;
  }();
  return texture;
}

RippleSetup SetupFor(CImageARGB* canvas, float density = 1.0f, int simd = 4) {
  RippleSetup s{};
  s.canvas = canvas;
  s.input = canvas;
  s.overlay = &Texture();
  s.scale = static_cast<float>(canvas->GetWidth()) / 720.0f;
  s.density = density;
  s.simdLevel = simd;
  return s;
}

// The canvas with the texture at its size added, opaque: what the ripples displace.
void WaterPicture(const CImageARGB& canvas, int simd, CImageARGB* water) {
  CImageARGB overlay(canvas.GetWidth(), canvas.GetHeight());
  Texture().ResizeTo(overlay);
  water->Create(canvas.GetWidth(), canvas.GetHeight());
  water->CopyFrom(canvas);
  water->SetSimdLevel(simd);
  water->AddBlend(overlay, 255);
  water->SetAlpha(255);
}

const uint32_t& Pixel(const CImageARGB& image, int x, int y) {
  return *reinterpret_cast<const uint32_t*>(image.GetPixelAddress(x, y));
}

TEST(WaterRipple, FirstRippleAndItsUnmovedCentreAndRim) {
  ASSERT_NE(Texture().GetBuffer(), nullptr);
  for (int simd : {0, 4}) {
    SCOPED_TRACE(simd);
    Bytes bytes = Picture(720, 400);
    CImageARGB canvas(bytes.data(), 720, 400, 720 * 4), water;
    WaterPicture(canvas, simd, &water);
    CParticleFxWaterripple engine;
    engine.Configure(SetupFor(&canvas, 1.0f, simd));
    engine.SetDuration(0);
    engine.Advance(0);
    ASSERT_EQ(engine.Particles().size(), 1u);
    const Ripple r = engine.Particles()[0];
    EXPECT_EQ(r.radius, 100.0f);
    EXPECT_EQ(r.amplitude, 30.0f);
    EXPECT_EQ(r.wavelength, 16.0f);
    EXPECT_EQ(r.phase, 0.0f);
    engine.RenderParticles();
    const int cx = static_cast<int>(r.x), cy = static_cast<int>(r.y), R = 100;
    int moved = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 720; ++x) {
        const int64_t d2 = int64_t{x - cx} * (x - cx) + int64_t{y - cy} * (y - cy);
        if (x == cx && y == cy)
          EXPECT_EQ(Pixel(canvas, x, y), Pixel(water, x, y)) << "centre";
        else if (d2 >= int64_t{R} * R)
          ASSERT_EQ(Pixel(canvas, x, y), Pixel(water, x, y)) << x << "," << y;
        else
          moved += Pixel(canvas, x, y) != Pixel(water, x, y);
      }
    EXPECT_GT(moved, 1000);
  }
}

TEST(WaterRipple, GrowthAndDeath) {
  Bytes bytes = Picture(360, 200);
  CImageARGB canvas(bytes.data(), 360, 200, 360 * 4);
  CParticleFxWaterripple engine;
  engine.Configure(SetupFor(&canvas, 0.0f));
  EXPECT_EQ(engine.EmitPeriodMs(), 1500);
  engine.Configure(SetupFor(&canvas, 1.0f));
  EXPECT_EQ(engine.EmitPeriodMs(), 500);
  engine.Live() = {Ripple{10, 10, 8, 15, 50, 0}};
  engine.Update(33, 1000);  // at scale 0.5
  const Ripple& r = engine.Particles()[0];
  EXPECT_FLOAT_EQ(r.phase, -5.0f);
  EXPECT_FLOAT_EQ(r.amplitude, 12.0f);
  EXPECT_FLOAT_EQ(r.radius, 70.0f);
  EXPECT_FLOAT_EQ(r.wavelength, 10.0f);
  engine.Update(33, 4100);
  engine.Cull();
  EXPECT_TRUE(engine.Particles().empty());
}

TEST(WaterRipple, NoBirthDuringTheFadeOut) {
  Bytes bytes = Picture(64, 48);
  CImageARGB canvas(bytes.data(), 64, 48, 256);
  CParticleFxWaterripple engine;
  engine.Configure(SetupFor(&canvas));
  engine.SetDuration(10000);  // fades of 2000 ms
  struct Case {
    int32_t t;
    size_t born;
  };
  for (const Case& c : {Case{8000, 1}, Case{8001, 0}, Case{9999, 0}, Case{100, 1}}) {
    engine.Live().clear();
    engine.Emit(c.t);
    EXPECT_EQ(engine.Particles().size(), c.born) << c.t;
  }
  engine.SetDuration(0);  // no end: always
  engine.Live().clear();
  engine.Emit(1000000);
  EXPECT_EQ(engine.Particles().size(), 1u);
}

// The table-driven displacement gives the bytes of the plain one, ripple after ripple, on
// odd sizes, in corners, off the canvas and at both kinds of sampler.
TEST(WaterRipple, TableDisplacementMatchesThePlainForm) {
  struct Case {
    int w, h;
    Ripple r;
  };
  const Case cases[] = {
      {97, 61, {40.7f, 30.2f, 16, 30, 100, 0}},
      {97, 61, {0, 0, 20.5f, 12, 45.9f, -3.1f}},  // corner
      {97, 61, {96.9f, 60.9f, 9, 25, 80, -12}},   // opposite corner, amplitude past edges
      {33, 129, {-5, 64, 11, 4, 30, -1}},         // centre off the canvas
      {33, 129, {16, 64, 36, 0.001f, 300, -25}},  // nearly spent, larger than the canvas
      {201, 7, {100, 3, 5, 40, 1.5f, 0}},         // R = 1
      {201, 7, {100, 3, 5, 40, 0.9f, 0}},         // R = 0: nothing
      {64, 64, {300, 300, 16, 30, 100, 0}},       // disc wholly off the canvas
  };
  for (int simd : {0, 3, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << simd << " " << c.w << "x" << c.h << " " << c.r.x);
      Bytes a = RandomBytes(static_cast<size_t>(c.w) * c.h * 4, c.w + simd);
      for (size_t i = 3; i < a.size(); i += 4) a[i] = 255;
      Bytes b = a;
      CImageARGB plain(a.data(), c.w, c.h, c.w * 4), fast(b.data(), c.w, c.h, c.w * 4);
      plain.SetSimdLevel(simd);
      fast.SetSimdLevel(simd);
      CImageARGB s1(c.w, c.h), s2(c.w, c.h);
      CParticleFxWaterripple::DisplaceTables table;
      // Twice over: the second ripple displaces what the first left; the second time in
      // strips on a pool.
      qfx::WorkerPool pool(3);
      for (int k = 0; k < 2; ++k) {
        CParticleFxWaterripple::DisplaceReference(plain, s1, c.r);
        CParticleFxWaterripple::Displace(fast, s2, c.r, table, k == 0 ? nullptr : &pool, 4 * k);
        ASSERT_EQ(a, b);
      }
    }
  }
}

// Tall pictures in 1 to 8 strips with small, large and non-finite displacements (NaN samples
// read row 0, so no row may be written back while another strip still samples): the bytes stay
// the plain form's. (The discs cover the picture: with a non-finite amplitude the plain form
// also samples the window's corners outside the disc, which the table form leaves alone.)
TEST(WaterRipple, StripsKeepTheBytesForAnyDisplacement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Ripple ripples[] = {
      {60.3f, 150.6f, 7, 2.5f, 200, -4},  // a few rows
      {60.3f, 150.6f, 5, 0.4f, 90, -1},   // under a pixel
      {30, 20, 9, 40, 260, -2},           // more than a strip
      {60, 150, 7, -3.5f, 200, 1},        // negative amplitude
      {60, 150, 7, 1e6f, 200, 0},         // past every row
      {60, 150, 7, nan, 200, 0},          // NaN samples read row 0
      {60, 150, 7, inf, 200, 0},
      {60, 150, 0, 3, 200, 0},  // zero wavelength: NaN at the centre, sines of inf
      {60, 150, 7, 3, 200, inf},
      {0, 0, 1e-40f, 3, 400, 1},            // a sample at the centre, NaN around it
      {60, 150, 7, 6, 200, 0.5f},           // whole rows: samples reach the written-back bound
      {60.5f, 149.5f, 3, 12.75f, 150, -2},  // a strip no taller than the rows a sample spans
      {60, 150, 7, 2, 200, 1e31f},          // a huge phase: finite sines, rows held back
  };
  constexpr int kW = 121, kH = 300;
  qfx::WorkerPool pool(7);
  for (int simd : {0, 3, 4}) {
    for (const Ripple& r : ripples) {
      for (int strips : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(::testing::Message()
                     << "level " << simd << " amplitude " << r.amplitude << " wavelength "
                     << r.wavelength << " phase " << r.phase << " strips " << strips);
        Bytes a = RandomBytes(static_cast<size_t>(kW) * kH * 4, strips * 31 + simd);
        for (size_t i = 3; i < a.size(); i += 4) a[i] = 255;
        Bytes b = a;
        CImageARGB plain(a.data(), kW, kH, kW * 4), fast(b.data(), kW, kH, kW * 4);
        plain.SetSimdLevel(simd);
        fast.SetSimdLevel(simd);
        CImageARGB s1(kW, kH), s2(kW, kH);
        CParticleFxWaterripple::DisplaceTables table;
        CParticleFxWaterripple::DisplaceReference(plain, s1, r);
        CParticleFxWaterripple::Displace(fast, s2, r, table, strips > 1 ? &pool : nullptr, strips);
        ASSERT_EQ(a, b);
      }
    }
  }
}

// DisplaceAll over a frame's ripples gives the bytes of DisplaceReference ripple after
// ripple, on one strip and on several, with the picture made row by row in its first round
// (each row once); several strips run over a pool of several threads, over a pool of one (the
// strips it queues start once the others have done every step) and with no pool (every strip
// on the caller, one after another, the first doing all the work); and with padded pitches, a
// scratch picture full of noise and one set of working memory over every case: discs cut off by
// every edge (their strips get unequal rows), discs larger than the picture, non-finite
// displacements (every row waits for the last sample), and ripples that displace nothing.
TEST(WaterRipple, AllRipplesOfAFrameMatchThePlainFormOneAfterAnother) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int w, h;
    std::vector<Ripple> ripples;
  };
  const Case cases[] = {
      {97,
       61,
       {{40.7f, 30.2f, 16, 30, 100, 0},
        {0, 0, 20.5f, 12, 45.9f, -3.1f},
        {96.9f, 60.9f, 9, 25, 80, -12}}},
      // Along the top and bottom edges, partly and wholly off the picture.
      {121,
       300,
       {{60, 2, 7, 6, 200, 0.5f},
        {60, 299, 9, 3.5f, 150, -2},
        {-5, 150, 11, 4, 30, -1},
        {300, 300, 16, 30, 100, 0},
        {60, 150, 7, 2, 60, 1}}},
      {121, 300, {{60, 150, 7, nan, 200, 0}, {30, 20, 9, 40, 260, -2}}},
      {33, 129, {{16, 64, 36, 0.001f, 300, -25}}},
      {64, 17, {}},
      // R = 1, R = 0 and a negative amplitude among them.
      {255,
       64,
       {{100, 3, 5, 40, 1.5f, 0},
        {100, 3, 5, 40, 0.9f, 0},
        {128, 32, 12, 20, 90, 0},
        {10, 60, 7, -3.5f, 70, 1},
        {200, 10, 6, 8, 50, 2},
        {254, 63, 9, 12, 40, 0}}},
  };
  // Row j of `picture` copied into `water`, counted.
  struct Maker {
    const CImageARGB* picture;
    CImageARGB* water;
    std::vector<int>* made;
  };
  auto make = [](const void* p, int32_t j) {
    const Maker& m = *static_cast<const Maker*>(p);
    std::memcpy(m.water->GetPixelAddress(0, j), m.picture->GetPixelAddress(0, j),
                static_cast<size_t>(m.water->GetWidth()) * 4);
    ++(*m.made)[static_cast<size_t>(j)];
  };
  qfx::WorkerPool pool(7), onePool(1);
  CParticleFxWaterripple::DisplaceTables tables;
  for (int simd : {0, 3, 4}) {
    for (const Case& c : cases) {
      for (int strips : {1, 2, 3, 5, 8}) {
        for (qfx::WorkerPool* on : {&pool, &onePool, static_cast<qfx::WorkerPool*>(nullptr)}) {
          if (strips == 1 && on != nullptr) continue;
          SCOPED_TRACE(::testing::Message()
                       << "level " << simd << " " << c.w << "x" << c.h << " ripples "
                       << c.ripples.size() << " strips " << strips << " pool threads "
                       << (on != nullptr ? on->MaxThreads() : 0));
          const int pitch = c.w * 4 + 12, scratchPitch = c.w * 4 + 36;
          Bytes a = RandomBytes(static_cast<size_t>(c.w) * c.h * 4, c.w + c.h + simd);
          for (size_t i = 3; i < a.size(); i += 4) a[i] = 255;
          Bytes source = a;
          CImageARGB plain(a.data(), c.w, c.h, c.w * 4), s1(c.w, c.h);
          plain.SetSimdLevel(simd);
          for (const Ripple& r : c.ripples) CParticleFxWaterripple::DisplaceReference(plain, s1, r);

          const CImageARGB picture(source.data(), c.w, c.h, c.w * 4);
          Bytes b(static_cast<size_t>(pitch) * c.h, 0xA5);
          Bytes noise = RandomBytes(static_cast<size_t>(scratchPitch) * c.h, strips);
          CImageARGB fast(b.data(), c.w, c.h, pitch), scratch(noise.data(), c.w, c.h, scratchPitch);
          fast.SetSimdLevel(simd);
          std::vector<int> made(static_cast<size_t>(c.h), 0);
          const Maker maker{&picture, &fast, &made};
          CParticleFxWaterripple::DisplaceAll(fast, scratch, c.ripples, tables, on, strips, make,
                                              &maker);
          EXPECT_EQ(made, std::vector<int>(static_cast<size_t>(c.h), 1));
          for (int y = 0; y < c.h; ++y) {
            const uint8_t* row = &b[static_cast<size_t>(y) * pitch];
            ASSERT_EQ(0, std::memcmp(row, &a[static_cast<size_t>(y) * c.w * 4],
                                     static_cast<size_t>(c.w) * 4))
                << "row " << y;
            for (int k = c.w * 4; k < pitch; ++k) ASSERT_EQ(row[k], 0xA5) << "row " << y;
          }
        }
      }
    }
  }
}

// A frame as the plain form makes it: the engine brought to time t of a clip of `duration` ms
// on the frame's ARGB canvas, the water picture displaced ripple by ripple by
// DisplaceReference and mixed in at the fade level, back in the frame's format.
Bytes PlainFrame(const Bytes& input, int w, int h, int format, float density, int32_t t,
                 int32_t duration, int simd) {
  Bytes frame = input;
  Bytes argb = input;
  CImageARGB canvas(argb.data(), w, h, w * 4);
  if (format == QFX_PIXEL_AYUV) {
    QFXImageUtility::CImageAYUV yuv(frame.data(), w, h, w * 4);
    yuv.SetSimdLevel(simd);
    yuv.ToARGB(canvas);
  }
  CParticleFxWaterripple engine;
  engine.Configure(SetupFor(&canvas, density, simd));
  engine.SetDuration(duration);
  engine.Advance(t);
  CImageARGB water, scratch(w, h);
  WaterPicture(canvas, simd, &water);
  for (const Ripple& r : engine.Particles())
    CParticleFxWaterripple::DisplaceReference(water, scratch, r);
  const int fade = engine.FadeOut() != 255 ? engine.FadeOut() : engine.FadeIn();
  canvas.SetSimdLevel(simd);
  if (fade != 255)
    canvas.AlphaBlend(water, fade);
  else
    canvas.CopyFrom(water);
  if (format == QFX_PIXEL_AYUV) {
    QFXImageUtility::CImageAYUV yuv(frame.data(), w, h, w * 4);
    canvas.ToAYUV(yuv);
  } else {
    frame = argb;
  }
  return frame;
}

// Whole frames through the row equal the plain form at every SIMD level and thread count, in
// both pixel formats, frame after frame and after seeking back, in and out of the fades.
TEST(WaterRipple, FramesMatchThePlainFormAtEveryLevelAndThreadCount) {
  struct Case {
    int w, h, format;
    float density;
    int32_t duration;  // ms; 0: no end and no fades
  };
  const Case cases[] = {
      {161, 97, QFX_PIXEL_ARGB, 1.0f, 0},
      {97, 131, QFX_PIXEL_AYUV, 0.35f, 0},
      {255, 64, QFX_PIXEL_ARGB, 0.0f, 0},
      {130, 77, QFX_PIXEL_ARGB, 0.8f, 6000},  // fades of 1500 ms: in, none, out, in
      {77, 130, QFX_PIXEL_AYUV, 0.6f, 6000},
  };
  const int32_t times[] = {700, 2300, 4700, 1250};
  for (const Case& c : cases) {
    const Bytes input = RandomBytes(static_cast<size_t>(c.w) * c.h * 4, c.w);
    for (int simd : {0, 3, 4}) {
      for (int threads : {0, 1, 2, 5}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " format " << c.format
                                          << " level " << simd << " threads " << threads);
        Instance row(qfx::kRowWaterRipple, c.w, c.h, c.format);
        row.Set(0, c.density);
        row.ctx.simdLevel = simd;
        row.ctx.threadCount = threads;
        ASSERT_EQ(row.Prepare(), 0);
        for (int32_t t : times) {
          SCOPED_TRACE(t);
          const Bytes out = row.Render(input, t, c.duration);
          ASSERT_EQ(out, PlainFrame(input, c.w, c.h, c.format, c.density, t, c.duration, simd));
          ASSERT_NE(out, input);
        }
      }
    }
  }
}

TEST(WaterRipple, FadesMixTheWaterPicture) {
  const Bytes input = Picture(160, 120);
  // Between the fades the output is the water picture; half-way into the fade-in it is mixed
  // in with weight 128; after the end the input comes back unchanged.
  Instance plain(qfx::kRowWaterRipple, 160, 120), faded(qfx::kRowWaterRipple, 160, 120);
  ASSERT_EQ(plain.Prepare(), 0);
  ASSERT_EQ(faded.Prepare(), 0);
  Bytes water = plain.Render(input, 1000, 0);
  const Bytes half = faded.Render(input, 1000, 10000);  // fade of 2000 ms, level 128
  Bytes expected = input;
  CImageARGB e(expected.data(), 160, 120, 640), w(water.data(), 160, 120, 640);
  e.AlphaBlend(w, 128);
  EXPECT_EQ(half, expected);
  EXPECT_NE(half, water);
  EXPECT_EQ(faded.Render(input, 10001, 10000), input);
  EXPECT_EQ(faded.Render(input, 5000, 10000), plain.Render(input, 5000, 0));
}

TEST(WaterRipple, SeekingGivesTheSameFrame) {
  const Bytes input = Picture(200, 120);
  Instance a(qfx::kRowWaterRipple, 200, 120), fresh(qfx::kRowWaterRipple, 200, 120);
  ASSERT_EQ(a.Prepare(), 0);
  ASSERT_EQ(fresh.Prepare(), 0);
  const Bytes at = a.Render(input, 3400);
  for (int64_t t : {7000, 0, 3300, 12000}) a.Render(input, t);
  EXPECT_EQ(a.Render(input, 3400), at);
  EXPECT_EQ(fresh.Render(input, 3400), at);
}

TEST(WaterRipple, ASecondFrameSizeRendersAsAFreshInstanceWould) {
  // At time 0 the one ripple is born on the current canvas, so a frame of another size must
  // look exactly as it does in an instance that only ever saw that size.
  Instance a(qfx::kRowWaterRipple, 320, 240);
  ASSERT_EQ(a.Prepare(), 0);
  a.Render(Picture(320, 240), 0);
  for (int pass = 0; pass < 2; ++pass) {
    const int w = pass == 0 ? 200 : 320, h = pass == 0 ? 150 : 240;
    SCOPED_TRACE(w);
    a.ctx.width = w;
    a.ctx.height = h;
    Instance fresh(qfx::kRowWaterRipple, w, h);
    ASSERT_EQ(fresh.Prepare(), 0);
    const Bytes input = Picture(w, h, 3);
    const Bytes out = a.Render(input, 0);
    EXPECT_EQ(out, fresh.Render(input, 0));
    EXPECT_NE(out, input);
  }
}

}  // namespace
