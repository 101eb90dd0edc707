// Pencil sketch: repeatable strokes per seed, the stroke counts, the alpha of the drawing, the
// edge subtraction, the mask shapes, AYUV frames, instances on two threads, and the accelerated
// paths through recording doubles.
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "allocation_probe.h"
#include "fxkit/rect.h"
#include "stylize/strokes.h"
#include "stylize_harness.h"

namespace {

using namespace qfx_test;
using qfx_test::I;
using qfx_test::P;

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

// ---- frames as functions of their time ----

constexpr int64_t kFrameTicks = 400000;  // 1/25 s in 100 ns

// Renders the frame at `position` on an already prepared instance: stereoView 0, or the left
// then the right view of a side-by-side frame, as a stereo host asks for them.
Bytes FrameAt(Instance& p, const Bytes& in, int64_t position, bool stereo) {
  Bytes out(in.size(), 0xEE);
  p.ctx.position = position;
  for (int view = stereo ? 1 : 0; view <= (stereo ? 2 : 0); ++view) {
    p.ctx.stereoView = view;
    EXPECT_EQ(p.Run(in.data(), out.data()), 0);
  }
  return out;
}

// A timeline rendered in order on one instance is the reference; every other way of asking
// for its frames gives the same bytes: a fresh instance per frame, the timeline backwards, in
// three segments on their own instances, and scrubbing back and forth with repeats on one used
// instance. Neighbouring frames draw different strokes.
TEST(PencilSketch, FramesDependOnlyOnTheirPosition) {
  const int w = 41, h = 29, frames = 10;
  for (bool stereo : {false, true}) {
    const Bytes view = Picture(w, h, 45);
    const Bytes in = stereo ? SideBySide(view, Picture(w, h, 46), w, h) : view;
    const int frameWidth = stereo ? 2 * w : w;
    for (int level : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " stereo " << stereo);
      auto prepared = [&](Instance& p) {
        p.ctx.simdLevel = level;
        p.ctx.randomSeed = 99;
        p.Set(kMask, qfx::ParamRect{0.1f, 0.0f, 0.95f, 0.9f});
        EXPECT_EQ(p.Prepare(frameWidth, h), 0);
      };
      std::vector<Bytes> timeline;
      {
        Instance p(qfx::kRowPencilSketch);
        prepared(p);
        for (int f = 0; f < frames; ++f) timeline.push_back(FrameAt(p, in, f * kFrameTicks, stereo));
      }
      for (int f = 1; f < frames; ++f)
        EXPECT_NE(FirstDifference(timeline[f], timeline[f - 1]), -1) << "frame " << f;
      for (int f = 0; f < frames; ++f) {
        Instance fresh(qfx::kRowPencilSketch);
        prepared(fresh);
        EXPECT_EQ(FirstDifference(FrameAt(fresh, in, f * kFrameTicks, stereo), timeline[f]), -1)
            << "fresh instance, frame " << f;
      }
      {
        Instance p(qfx::kRowPencilSketch);
        prepared(p);
        for (int f = frames - 1; f >= 0; --f)
          EXPECT_EQ(FirstDifference(FrameAt(p, in, f * kFrameTicks, stereo), timeline[f]), -1)
              << "backwards, frame " << f;
      }
      for (int segment : {0, 4, 7}) {
        Instance p(qfx::kRowPencilSketch);
        prepared(p);
        const int end = segment == 0 ? 4 : (segment == 4 ? 7 : frames);
        for (int f = segment; f < end; ++f)
          EXPECT_EQ(FirstDifference(FrameAt(p, in, f * kFrameTicks, stereo), timeline[f]), -1)
              << "segment from " << segment << ", frame " << f;
      }
      {
        Instance p(qfx::kRowPencilSketch);
        prepared(p);
        for (int f : {5, 5, 2, 9, 0, 3, 3, 8, 1, 0, 6, 4, 7, 2})
          EXPECT_EQ(FirstDifference(FrameAt(p, in, f * kFrameTicks, stereo), timeline[f]), -1)
              << "scrubbing, frame " << f;
        // A second Prepare changes nothing either.
        prepared(p);
        EXPECT_EQ(FirstDifference(FrameAt(p, in, 6 * kFrameTicks, stereo), timeline[6]), -1);
      }
    }
  }
}

// With threadCount above 1 every step (the strokes generated in parts, the base, the drawing) runs
// in strips: 1, 2, 4 and 8 threads give
// the same bytes, for odd sizes, sub-rectangles, both stroke ends of Size, the inverse and both
// generator levels.
TEST(PencilSketch, ThreadCountsGiveIdenticalBytes) {
  struct Case {
    int w, h;
    int32_t size;
    qfx::ParamRect mask;
    int32_t inverse;
  };
  const Case cases[] = {
      {301, 263, 5, {0, 0, 1, 1}, 0},
      {257, 301, 10, {0.13f, 0.07f, 0.91f, 0.97f}, 0},
      {199, 311, 1, {0.2f, 0.3f, 0.8f, 0.7f}, 1},
      {64, 40, 7, {0, 0, 1, 1}, 0},  // too few rows for more than one strip
  };
  for (const Case& c : cases) {
    const Bytes in = Picture(c.w, c.h, 47);
    for (int level : {1, 4}) {
      Bytes reference;
      for (int threads : {1, 2, 4, 8}) {
        Instance p(qfx::kRowPencilSketch);
        p.ctx.simdLevel = level;
        p.ctx.threadCount = threads;
        p.ctx.position = 3 * kFrameTicks;
        p.Set(kSize, c.size);
        p.Set(kMask, c.mask);
        p.Set(kInverse, c.inverse);
        const Bytes out = p.Render(in, c.w, c.h);
        if (threads == 1) {
          reference = out;
          EXPECT_NE(FirstDifference(out, in), -1);
        } else {
          EXPECT_EQ(FirstDifference(out, reference), -1)
              << c.w << "x" << c.h << " level " << level << " threads " << threads;
        }
      }
    }
  }
}

// ---- the stroke state and the binned drawing ----

TEST(PencilStrokes, StateOfAFrameStartsAtTheSeedAndSkipsAsGenerating) {
  for (int32_t seed : {0, 1, 12345, -7, INT32_MAX}) {
    const qfx::stylize::StrokeRandom seeded = qfx::stylize::SeedStrokes(seed);
    const qfx::stylize::StrokeRandom at0 = qfx::stylize::StrokesAt(seed, 0);
    EXPECT_EQ(std::memcmp(&at0, &seeded, sizeof(at0)), 0) << seed;
    // Positions one tick, one frame and an hour apart start elsewhere, in every word.
    for (int64_t position : {int64_t{1}, kFrameTicks, int64_t{36000000000}, int64_t{-kFrameTicks}}) {
      const qfx::stylize::StrokeRandom at = qfx::stylize::StrokesAt(seed, position);
      for (int k = 0; k < 4; ++k) EXPECT_NE(at.lanes[k], seeded.lanes[k]) << position;
      EXPECT_NE(at.plain, seeded.plain) << position;
    }
    // Skipping n records lands where generating them does, for both generators.
    for (int32_t n : {0, 1, 3, 1000, 77777}) {
      std::vector<qfx::StrokeRecord> records(static_cast<size_t>(n) + 1);
      for (auto generate : {&qfx::stylize::strokes_rand_c, &qfx::stylize::strokes_lanes_c}) {
        qfx::stylize::StrokeRandom generated = qfx::stylize::StrokesAt(seed, kFrameTicks);
        qfx::stylize::StrokeRandom skipped = generated;
        ASSERT_EQ(generate(&generated, records.data(), n / 2, n / 3, n - n / 2 - n / 3, 97, 61), 0);
        qfx::stylize::SkipStrokes(&skipped, static_cast<uint64_t>(n));
        if (generate == &qfx::stylize::strokes_rand_c) {
          EXPECT_EQ(skipped.plain, generated.plain) << n;
        } else {
          EXPECT_EQ(std::memcmp(skipped.lanes, generated.lanes, sizeof(skipped.lanes)), 0) << n;
        }
      }
    }
  }
}

// The records sorted into bins and drawn in row ranges of any split equal the records drawn as
// they come: strips of one row, uneven strips, the whole rectangle at once; consecutive and
// scattered offset tables; bins so small that most records overflow them; a rectangle narrower
// than the strokes are long. Drawn and put back row range by row range, or with each row put
// back as soon as it is final (reported once, in order, covering the range).
TEST(PencilStrokes, BinnedDrawingInAnySplitEqualsDrawingTheRecords) {
  using QFXImageUtility::CImageARGB;
  struct Geometry {
    int w, h;
    qfx::PixelRect rect;
  };
  const Geometry geometries[] = {
      {613, 71, {5, 3, 610, 69}},  // three tiles of columns
      {23, 57, {7, 2, 16, 55}},    // nine columns, below the longest stroke
  };
  for (const Geometry& g : geometries) {
    const int w = g.w, h = g.h;
    const qfx::PixelRect rect = g.rect;
    const int rw = rect.Width(), rh = rect.Height();
    struct Tables {
      const char* name;
      int32_t size;
      int32_t a[14], b[10];
    };
    const Tables tables[] = {
        {"consecutive, size 10",
         10,
         {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6},
         {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}},
        {"consecutive, size 1", 1, {-2, -1, 0, 1, 2}, {0}},
        {"scattered", 4, {3, -6, 0, 9, -1, 2, 5, -3}, {-4, 1, 6, -2}},
    };
    std::mt19937 rng(5);
    for (const Tables& t : tables) {
      for (bool crowded : {false, true}) {
        SCOPED_TRACE(testing::Message() << t.name << (crowded ? ", crowded bins" : ""));
        Bytes snapBytes = RandomBytes(size_t{4} * w * h, 3),
              targetBytes = RandomBytes(size_t{4} * w * h, 4);
        // Greys across the limits, so every test of the passes goes both ways.
        for (size_t i = 0; i < snapBytes.size(); i += 4)
          snapBytes[i] = static_cast<uint8_t>(100 + rng() % 156);
        CImageARGB snap(snapBytes.data(), w, h, w * 4);
        std::vector<qfx::StrokeRecord> records[3];
        int64_t counts[3];
        for (int pass = 0; pass < 3; ++pass) {
          counts[pass] = crowded ? 100 : 8000 / (pass + 1);
          // Crowded: ten times the records the bins were sized for, all in a few rows.
          const size_t n = static_cast<size_t>(crowded ? 10 * counts[pass] : counts[pass]);
          for (size_t i = 0; i < n; ++i)
            records[pass].push_back(qfx::StrokeRecord{
                static_cast<int32_t>(rng() % rw),
                static_cast<int32_t>(crowded ? rng() % 5 + 30 : rng() % rh),
                static_cast<int32_t>(rng() % 30), static_cast<int32_t>(rng() % 2)});
        }
        Bytes want = targetBytes;
        {
          CImageARGB target(want.data(), w, h, w * 4);
          const qfx::stylize::StrokeCanvas canvas{
              &target, &snap, rect.left, rect.top, rect.right, rect.bottom, t.a, t.b, t.size};
          for (int pass = 0; pass < 3; ++pass)
            qfx::stylize::DrawStrokes(canvas, records[pass].data(),
                                      static_cast<int32_t>(records[pass].size()),
                                      static_cast<qfx::stylize::StrokePass>(pass));
        }
        ASSERT_NE(want, targetBytes);
        qfx::stylize::StrokeBins bins;
        bins.Start(rw, rh, counts);
        for (int pass = 0; pass < 3; ++pass)
          bins.Add(records[pass].data(), static_cast<int32_t>(records[pass].size()),
                   static_cast<qfx::stylize::StrokePass>(pass));
        EXPECT_EQ(bins.Overflowed() > 0, crowded);
        for (int strips : {1, 2, 7, rh}) {
          for (bool together : {false, true}) {
            Bytes got = targetBytes;
            CImageARGB target(got.data(), w, h, w * 4);
            const qfx::stylize::StrokeCanvas canvas{
                &target, &snap, rect.left, rect.top, rect.right, rect.bottom, t.a, t.b, t.size};
            std::vector<uint8_t> scratch;
            qfx::stylize::StrokePlanes planes(canvas, &scratch);
            // Loaded in one order, drawn in the opposite one: the strips do not depend on each
            // other.
            for (int i = 0; i < strips; ++i) planes.Load(i * rh / strips, (i + 1) * rh / strips);
            for (int i = strips - 1; i >= 0; --i) {
              const int begin = i * rh / strips, end = (i + 1) * rh / strips;
              if (!together) {
                planes.Draw(bins, begin, end);
                planes.Finish(begin, end);
                continue;
              }
              int reached = begin;
              planes.DrawAndFinish(&bins, 1, begin, end, [&](int32_t y0, int32_t y1) {
                EXPECT_EQ(y0, reached);
                EXPECT_LT(y0, y1);
                reached = y1;
              });
              EXPECT_EQ(reached, end);
            }
            EXPECT_EQ(FirstDifference(got, want), -1)
                << g.w << "x" << g.h << ", " << strips << " strips"
                << (together ? ", together" : "");
          }
        }
      }
    }
  }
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
  struct Case {
    int32_t inverse, maskType;
    float depth;
  };
  // A feathered ellipse pastes the drawing; a box without feather is drawn into the result.
  const Case cases[] = {{0, 1, 0.3f}, {1, 1, 0.3f}, {0, 0, 0.0f}, {1, 0, 0.0f}};
  for (const Case& c : cases) {
    const int inverse = c.inverse;
    auto configure = [&c](Instance& i) {
      i.Set(kInverse, c.inverse);
      i.Set(kMask, qfx::ParamRect{0.2f, 0.1f, 0.9f, 0.8f});
      i.Set(kMaskType, c.maskType);
      i.Set(kDepth, c.depth);
    };
    Instance a(qfx::kRowPencilSketch), y(qfx::kRowPencilSketch);
    configure(a);
    configure(y);
    y.ctx.pixelFormat = QFX_PIXEL_AYUV;
    const Bytes viaArgb = ToAyuv(a.Render(ToArgb(yuv, w, h), w, h), w, h);
    EXPECT_EQ(FirstDifference(y.Render(yuv, w, h), viaArgb), -1)
        << "inverse " << inverse << " mask type " << c.maskType;
    // `a` drew one frame from argb converted; fresh instances for each in-place frame.
    for (int view : {0, 1, 2}) {
      Instance ref(qfx::kRowPencilSketch), p(qfx::kRowPencilSketch);
      for (Instance* i : {&ref, &p}) {
        configure(*i);
        i->ctx.stereoView = view;
      }
      const Bytes& frame = view == 0 ? argb : stereo;
      EXPECT_EQ(FirstDifference(p.RenderInPlace(frame, w, h), ref.RenderSeparate(frame, w, h)), -1)
          << "view " << view << " inverse " << inverse << " mask type " << c.maskType;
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

// Prepare makes what a frame of its size needs on the threads the host asked for, so the first
// processor frame after it asks for nothing frame-sized either, whatever the shape of its paste.
TEST(PencilSketch, TheFirstFrameAfterPrepareAllocatesNothingOfSize) {
  const int w = 211, h = 157;
  const Bytes in = Picture(w, h, 48);
  struct Case {
    int threads;
    qfx::ParamRect mask;
    int32_t maskType, inverse;
  };
  const Case cases[] = {
      {1, {0, 0, 1, 1}, 0, 0},
      {4, {0, 0, 1, 1}, 0, 0},
      {1, {0.1f, 0.2f, 0.7f, 0.9f}, 1, 0},
      {4, {0.1f, 0.2f, 0.7f, 0.9f}, 0, 1},
  };
  for (const Case& c : cases) {
    Instance p(qfx::kRowPencilSketch);
    p.ctx.simdLevel = 4;
    p.ctx.threadCount = c.threads;
    p.Set(kMask, c.mask);
    p.Set(kMaskType, c.maskType);
    p.Set(kInverse, c.inverse);
    ASSERT_EQ(p.Prepare(w, h), 0);
    Bytes out(in.size(), 0);
    AllocationProbe probe;
    ASSERT_EQ(p.Run(in.data(), out.data()), 0);
    EXPECT_LE(probe.Largest(), size_t{4} * w) << c.threads << " threads, mask type " << c.maskType;
    EXPECT_NE(FirstDifference(out, in), -1);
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
  qfx_test::CallLog hostLog;
  qfx_test::RecordingAcceleratorA hostA{hostLog};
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
      const std::vector<qfx_test::Arg>& args = gpu.log->calls[0].args;
      const uint8_t* snapshot = *reinterpret_cast<uint8_t* const*>(p.block() + 16);
      const uint8_t* sketch = *reinterpret_cast<uint8_t* const*>(p.block() + 24);
      // Inverted: the whole frame into the output; else the rectangle into the sketch buffer.
      const int rw = inverse ? w : 20, rh = inverse ? h : 15;
      const void* target = inverse ? static_cast<const void*>(out.data()) : sketch;
      if (mode == 2) {
        // The area's fractions top, bottom, right, left truncated.
        EXPECT_EQ(args,
                  (std::vector<qfx_test::Arg>{I(rw), I(rh), P(in.data()), P(target), I(3), I(196),
                                             I(40), I(0), I(1), I(inverse ? 1 : 0), I(0), args[11],
                                             P(snapshot), P(&previous), args[14], I(0)}))
            << inverse;
        EXPECT_EQ(p.ctx.gpuBuffer, &device);
      } else {
        EXPECT_EQ(args, (std::vector<qfx_test::Arg>{P(in.data()), P(target), I(rw), I(rh), I(3),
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

// Odd-sized pictures over the parameter rows, for the portable, SSE2 and SSSE3 levels and both
// pixel formats: the first frame after Prepare (position 0) against the hashes of the output as
// first released, the same frame asked again, and the frame one second later against the
// hashes of the per-frame stroke state. Any rework of the steps behind the drawing must leave
// every byte where it was.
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
    uint64_t firstFrame[3];  // levels 1, 3, 4
    uint64_t oneSecond[3];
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
       {0x61afa69b9d32ca03, 0x98a8f2189848c76c, 0x98a8f2189848c76c},
       {0x5c0b9a1fb64da033, 0x13b0f6bbd3ee0a50, 0x13b0f6bbd3ee0a50}},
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
       {0x77825c750e25cd90, 0x10aab1e7520b249a, 0x10aab1e7520b249a},
       {0xb2fa44ca451a5f05, 0xc838ed9c05b2a39c, 0xc838ed9c05b2a39c}},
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
       {0xdbe487e5c90fbe3e, 0x4e414c247eb1ddf8, 0x4e414c247eb1ddf8},
       {0x87b5749b406653eb, 0xabeaa526918567bb, 0xabeaa526918567bb}},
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
       {0xf13e65253093398d, 0xa20d61d797f70233, 0xa20d61d797f70233},
       {0xa336bb4b16b9b597, 0x62a87762e25edaac, 0x62a87762e25edaac}},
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
       {0xa765e63b808a990c, 0x09dfb1a06b31d8ba, 0x09dfb1a06b31d8ba},
       {0xa86f4143b8dba9c5, 0x109ac23b79ec0f4d, 0x109ac23b79ec0f4d}},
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
       {0x3188e9a474f42f8f, 0x457dffeda9a29fd8, 0x457dffeda9a29fd8},
       {0x9fd13cd3020f2b0b, 0xdb0488e11ceedf00, 0xdb0488e11ceedf00}},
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
       {0x0f97faca7b726e4c, 0x8b1689cb15d394d8, 0x8b1689cb15d394d8},
       {0x88df9e7fc51ed47b, 0xcf9082f3193d13f6, 0xcf9082f3193d13f6}},
      // A paste that copies, inside the frame: drawn straight into the result around which the
      // picture is copied.
      {"box without feather inside the frame",
       59,
       47,
       5,
       60,
       50,
       {0.15f, 0.2f, 0.8f, 0.85f},
       0,
       0.0f,
       0,
       QFX_PIXEL_ARGB,
       {0x402dcc848d4a558c, 0x0fe95366efb723f3, 0x0fe95366efb723f3},
       {0x7d2bdbe92c132505, 0x70651a204294d147, 0x70651a204294d147}},
      {"AYUV, box without feather",
       61,
       37,
       8,
       140,
       90,
       {0.3f, 0.0f, 1.0f, 0.55f},
       0,
       0.0f,
       0,
       QFX_PIXEL_AYUV,
       {0xcc2e780587c383e4, 0xb139dc330b2ccab0, 0xb139dc330b2ccab0},
       {0xc473528cdea16b12, 0x525c72edffca1d4a, 0x525c72edffca1d4a}},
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
       {0xd680e85915360459, 0x233ecdb8f0d75648, 0x233ecdb8f0d75648},
       {0x6e8c41ddf5f5d4eb, 0x40cf80f714c148b7, 0x40cf80f714c148b7}},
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
      EXPECT_EQ(Fnv1a(first), c.firstFrame[l])
          << c.name << " at level " << levels[l] << std::hex << " got 0x" << Fnv1a(first);
      Bytes again(in.size());
      ASSERT_EQ(p.Run(in.data(), again.data()), 0);
      EXPECT_EQ(FirstDifference(again, first), -1) << c.name << " at level " << levels[l];
      p.ctx.position = 25 * kFrameTicks;
      Bytes later(in.size());
      ASSERT_EQ(p.Run(in.data(), later.data()), 0);
      EXPECT_EQ(Fnv1a(later), c.oneSecond[l])
          << c.name << " at level " << levels[l] << std::hex << " got 0x" << Fnv1a(later);
    }
  }
}

}  // namespace
