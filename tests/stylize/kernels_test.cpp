// The stylize kernels: each vector kernel against its scalar twin on random images of odd sizes
// and padded pitches with canary bytes around them, the twin against the plain routine it
// differs from in documented ways, the stroke generators' sequences and the stroke passes. The
// kernel tests run, at every SIMD level, the kernel the level picks, and first assert that it is
// that level's kernel, so a vector kernel that stops being picked fails. The seed is fixed;
// rerun with another or the one a failure prints: QFX_SEED=<seed> stylize_test
// --gtest_filter='Kernels*'.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fxkit/records.h"
#include "stylize/effect_area.h"
#include "stylize/light_ray_kernels.h"
#include "stylize/strokes.h"

namespace {

using namespace qfx::stylize;
using qfx::E_FAIL;
using qfx::StrokeRecord;

uint32_t Seed() {
  const char* env = std::getenv("QFX_SEED");
  return env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : 20261215u;
}

constexpr int kLevels[] = {0, 1, 2, 3, 4, 5};

// The routines of levels 0 to 5, and what each must equal byte for byte: the plain routines
// below level 3, from it the lanes arithmetic (its SSE2 kernel where built).
#if QFX_X86
constexpr RayRoutine kRayVector = &light_ray_sse2;
constexpr StrokeGenerator kStrokeVector = &strokes_lanes_sse2;
#else
constexpr RayRoutine kRayVector = &light_ray_lanes_c;
constexpr StrokeGenerator kStrokeVector = &strokes_lanes_c;
#endif
RayRoutine RayOfLevel(int level) { return level >= 3 ? kRayVector : &light_ray_c; }
RayRoutine RayReference(int level) { return level >= 3 ? &light_ray_lanes_c : &light_ray_c; }
StrokeGenerator StrokeOfLevel(int level) { return level >= 3 ? kStrokeVector : &strokes_rand_c; }
StrokeGenerator StrokeReference(int level) {
  return level >= 3 ? &strokes_lanes_c : &strokes_rand_c;
}

constexpr int kCanary = 32;

// A frame of `height` rows of `pitch` pixels between canaries; the view starts `lead` pixels in.
struct Frame {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  uint8_t* pixels() { return bytes.data() + kCanary; }
};
Frame RandomFrame(std::mt19937& rng, int w, int h, int padding) {
  Frame f{w, h, w + padding, {}};
  f.bytes.resize(kCanary * 2 + static_cast<size_t>(f.pitch) * h * 4);
  for (auto& b : f.bytes) b = static_cast<uint8_t>(rng());
  return f;
}

using RoutineCall = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, const uint8_t*, uint8_t*, const int32_t*, const int32_t*,
                                int32_t);

TEST(Kernels, LightRayLevelsRunTheirKernelsAndMatchTheirScalarTwins) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1, 1}, Size{3, 2}, Size{5, 7}, Size{17, 9}, Size{64, 5}, Size{65, 11},
                       Size{131, 33}, Size{300, 3}}) {
    for (int n : {1, 2, 3, 4, 5, 8, 29, 30, 50}) {
      int32_t sx[50], sy[50];
      FillRayTables(s.w, s.h, sx, sy);
      const int cx = static_cast<int>(rng() % (s.w + 1)), cy = static_cast<int>(rng() % (s.h + 1));
      const int padding = static_cast<int>(rng() % 3);
      Frame src = RandomFrame(rng, s.w, s.h, padding);
      const Frame got = RandomFrame(rng, s.w, s.h, padding);
      const int first = static_cast<int>(rng() % s.h), end = first + 1 + rng() % (s.h - first);
      const int32_t weight = 65536 / n;
      for (int level : kLevels) {
        const RayRoutine routine = PickRayRoutine(level);
        ASSERT_EQ(routine, RayOfLevel(level)) << "level " << level;
        Frame want = got;
        Frame out = got;
        ASSERT_EQ(RayReference(level)(weight, n, s.w, s.h, first, end, cx, cy, src.pixels(),
                                      want.pixels(), sx, sy, src.pitch),
                  0);
        ASSERT_EQ(routine(weight, n, s.w, s.h, first, end, cx, cy, src.pixels(), out.pixels(), sx,
                          sy, src.pitch),
                  0);
        ASSERT_EQ(out.bytes, want.bytes)
            << "level " << level << " " << s.w << "x" << s.h << " n " << n << " centre " << cx
            << "," << cy << " rows " << first << ".." << end;
      }
    }
  }
}

// The vector arithmetic differs from the plain routine only as documented: positions from the
// tables without their lowest bit, alpha from the groups of four samples, all bytes written.
TEST(Kernels, LightRayLanesDifferFromPlainOnlyAsDocumented) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
  const int w = 57, h = 23;
  int32_t sx[50], sy[50], halfX[50], halfY[50];
  FillRayTables(w, h, sx, sy);
  for (int i = 0; i < 50; ++i) {
    halfX[i] = sx[i] & ~1;
    halfY[i] = sy[i] & ~1;
  }
  for (int n : {2, 5, 30}) {
    const int cx = static_cast<int>(rng() % (w + 1)), cy = static_cast<int>(rng() % (h + 1));
    Frame src = RandomFrame(rng, w, h, 0);
    Frame lanes = RandomFrame(rng, w, h, 0), plain = lanes;
    light_ray_lanes_c(65536 / n, n, w, h, 0, h, cx, cy, src.pixels(), lanes.pixels(), sx, sy, w);
    light_ray_c(65536 / n, n, w, h, 0, h, cx, cy, src.pixels(), plain.pixels(), halfX, halfY, w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = (static_cast<size_t>(y) * w + x) * 4;
        ASSERT_EQ(std::memcmp(lanes.pixels() + at, plain.pixels() + at, 3), 0) << x << "," << y;
        int alpha = 0;
        for (int j = 0; j < (n & ~3); ++j) {
          const int xj = cx + static_cast<int>((int64_t{halfX[j]} * (x - cx)) >> 16);
          const int yj = cy + static_cast<int>((int64_t{halfY[j]} * (y - cy)) >> 16);
          alpha += src.pixels()[(static_cast<size_t>(yj) * w + xj) * 4 + 3];
        }
        ASSERT_EQ(lanes.pixels()[at + 3], (65536 / n * alpha) >> 16) << x << "," << y;
      }
  }
  // The plain routine leaves the destination alpha alone.
  Frame src = RandomFrame(rng, w, h, 0), dst = RandomFrame(rng, w, h, 0);
  const Frame before = dst;
  light_ray_c(65536 / 7, 7, w, h, 0, h, 3, 4, src.pixels(), dst.pixels(), sx, sy, w);
  for (size_t i = 3; i < static_cast<size_t>(w) * h * 4; i += 4)
    ASSERT_EQ(dst.pixels()[i], before.bytes[kCanary + i]);
}

TEST(Kernels, LightRayRoutinesRefuseBadCalls) {
  int32_t sx[50], sy[50];
  FillRayTables(4, 4, sx, sy);
  uint8_t px[64] = {};
  for (RoutineCall f : {&light_ray_c, &light_ray_lanes_c, &light_ray_sse2}) {
    EXPECT_EQ(f(65536, 1, 4, 4, 0, 4, 2, 2, nullptr, px, sx, sy, 4), E_FAIL);
    EXPECT_EQ(f(65536, 1, 4, 4, 0, 4, 2, 2, px, px, nullptr, sy, 4), E_FAIL);
    EXPECT_EQ(f(0, 0, 4, 4, 0, 4, 2, 2, px, px, sx, sy, 4), E_FAIL);
    EXPECT_EQ(f(1000, 51, 4, 4, 0, 4, 2, 2, px, px, sx, sy, 4), E_FAIL);
  }
  EXPECT_EQ(PickRayRoutine(2), &light_ray_c);
  EXPECT_EQ(PickRayRoutine(3), &light_ray_sse2);
}

TEST(Kernels, RayTablesFollowTheirFormula) {
  int32_t sx[50], sy[50];
  FillRayTables(1920, 1080, sx, sy);
  EXPECT_EQ(sx[0], 0xFFFF);
  EXPECT_EQ(sy[0], 0xFFFF);
  EXPECT_EQ(sx[1], 1920 * 65536 / 1922);
  EXPECT_EQ(sy[1], 1080 * 65536 / (1922 * 1080 / 1920));
  EXPECT_EQ(sx[49], 1920 * 65536 / 2018);
  EXPECT_EQ(sy[49], 1080 * 65536 / (2018 * 1080 / 1920));
}

// ---- stroke generators ----

TEST(Kernels, StrokeLevelsRunTheirGeneratorsAndMatchTheirScalarTwins) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
  struct Case {
    int rw, rh;
  };
  for (const Case c : {Case{1, 1}, Case{2, 3}, Case{7, 5}, Case{20, 30}, Case{1919, 1079},
                       Case{32767, 32768}, Case{32769, 65536}, Case{1 << 24, 3}}) {
    const StrokeRandom start = SeedStrokes(static_cast<int32_t>(rng()));
    const int n1 = static_cast<int>(rng() % 3000), n2 = static_cast<int>(rng() % 900),
              n3 = static_cast<int>(rng() % 500);
    for (int level : kLevels) {
      const StrokeGenerator generator = PickStrokeGenerator(level);
      ASSERT_EQ(generator, StrokeOfLevel(level)) << "level " << level;
      std::vector<StrokeRecord> want(n1 + n2 + n3 + 1, StrokeRecord{-7, -7, -7, -7}), got = want;
      StrokeRandom a = start, b = start;
      ASSERT_EQ(StrokeReference(level)(&a, want.data(), n1, n2, n3, c.rw, c.rh), 0);
      ASSERT_EQ(generator(&b, got.data(), n1, n2, n3, c.rw, c.rh), 0);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << "level " << level;
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::memcmp(&want[i], &got[i], sizeof(StrokeRecord)), 0)
            << "level " << level << " " << c.rw << "x" << c.rh << " record " << i;
    }
  }
}

// Every draw (0 .. 32767) against divisors up to and beyond the draws: the single-precision
// remainders of the vector generator are exact.
TEST(Kernels, StrokeLanesRemaindersAreExactForEveryDraw) {
  for (int rw : {1, 3, 19, 20, 29, 30, 255, 1000, 4097, 16383, 32767, 32768, 100000}) {
    // Enough records to cycle every lane through many draws.
    const int n = 40000;
    std::vector<StrokeRecord> want(n), got(n);
    StrokeRandom a = SeedStrokes(rw), b = a;
    strokes_lanes_c(&a, want.data(), n / 2, n / 2, 0, rw, rw + 1);
    const StrokeGenerator vector = PickStrokeGenerator(3);
    ASSERT_EQ(vector, kStrokeVector);
    vector(&b, got.data(), n / 2, n / 2, 0, rw, rw + 1);
    ASSERT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(StrokeRecord)), 0) << rw;
  }
}

TEST(Kernels, StrokeGeneratorsFollowTheirSequences) {
  const int32_t seed = 12345;
  StrokeRandom r = SeedStrokes(seed);
  EXPECT_EQ(r.plain, 12345u);
  EXPECT_EQ(r.lanes[0], 12346u);
  EXPECT_EQ(r.lanes[1], 12345u);
  EXPECT_EQ(r.lanes[2], 12346u);
  EXPECT_EQ(r.lanes[3], 12345u);
  StrokeRecord rec[3];
  StrokeRandom plain = r, lanes = r;
  ASSERT_EQ(strokes_rand_c(&plain, rec, 1, 1, 1, 50, 40), 0);
  uint32_t s = 12345;
  auto draw = [&s] {
    s = s * 214013u + 2531011u;
    return static_cast<int>((s >> 16) & 0x7FFF);
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rec[i].x, draw() % 50);
    EXPECT_EQ(rec[i].y, draw() % 40);
    EXPECT_EQ(rec[i].noise, draw() % (i == 0 ? 20 : 30));
    EXPECT_EQ(rec[i].sign, draw() % 2);
  }
  EXPECT_EQ(plain.plain, s);
  ASSERT_EQ(strokes_lanes_c(&lanes, rec, 1, 1, 0, 50, 40), 0);
  const uint32_t m[4] = {214013u, 17405u, 214013u, 69069u},
                 a[4] = {2531011u, 10395331u, 13737667u, 1u};
  uint32_t l[4] = {12346u, 12345u, 12346u, 12345u};
  for (int i = 0; i < 2; ++i) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      l[k] = l[k] * m[k] + a[k];
      v[k] = static_cast<int>((l[k] >> 16) & 0x7FFF);
    }
    EXPECT_EQ(rec[i].x, v[0] % 50);
    EXPECT_EQ(rec[i].y, v[1] % 40);
    EXPECT_EQ(rec[i].noise, v[2] % (i == 0 ? 20 : 30));
    EXPECT_EQ(rec[i].sign, v[3] % 2);
  }
  for (StrokeGenerator g : {&strokes_rand_c, &strokes_lanes_c, &strokes_lanes_sse2}) {
    EXPECT_EQ(g(&plain, nullptr, 1, 0, 0, 5, 5), E_FAIL);
    EXPECT_EQ(g(&plain, rec, 1, 0, 0, 0, 5), E_FAIL);
    EXPECT_EQ(g(nullptr, rec, 1, 0, 0, 5, 5), E_FAIL);
  }
  EXPECT_EQ(PickStrokeGenerator(1), &strokes_rand_c);
  EXPECT_EQ(PickStrokeGenerator(4), &strokes_lanes_sse2);
}

// ---- stroke passes ----

TEST(Kernels, StrokePassesDrawTheirDiagonalsUnderTheirLimits) {
  const int w = 9, h = 9;
  struct Case {
    const char* name;
    StrokePass pass;
    StrokeRecord record;
    int snapshotGrey;  // everywhere
    int targetBlue;    // everywhere
    std::vector<std::pair<int, int>> drawn;
    int k;
  };
  // Size 3: offsetsA -3 .. 3 (seven pixels), offsetsB -1 .. 1. Rectangle columns 1..7, rows
  // 1..7; records are relative to it.
  const Case cases[] = {
      {"long",
       kPassLong,
       {3, 3, 10, 0},
       200,
       255,
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}},
       190},
      {"long, clipped", kPassLong, {0, 1, 5, 1}, 200, 255, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, 205},
      {"long, v above 250", kPassLong, {3, 3, 19, 0}, 251, 255, {}, 0},
      {"long, target not brighter", kPassLong, {3, 3, 0, 0}, 200, 200, {}, 0},
      {"short", kPassShort, {3, 3, 0, 1}, 170, 255, {{3, 5}, {4, 4}, {5, 3}}, 170},
      {"short, k above 170", kPassShort, {3, 3, 1, 1}, 170, 255, {}, 0},
      {"short, snapshot above 170", kPassShort, {3, 3, 29, 0}, 171, 255, {}, 0},
      {"dot", kPassDot, {2, 5, 0, 0}, 120, 255, {{3, 6}}, 120},
      {"dot, k above 120", kPassDot, {2, 5, 1, 1}, 120, 255, {}, 0},
      {"dot, clamped to 0", kPassDot, {2, 5, 29, 0}, 20, 255, {{3, 6}}, 0},
  };
  // The same offsets listed backwards cover the same pixels, one at a time rather than as a
  // clipped run.
  const int32_t offsetsA[7] = {-3, -2, -1, 0, 1, 2, 3}, offsetsB[3] = {-1, 0, 1};
  const int32_t backwardsA[7] = {3, 2, 1, 0, -1, -2, -3}, backwardsB[3] = {1, 0, -1};
  struct Tables {
    const char* name;
    const int32_t* a;
    const int32_t* b;
  };
  for (const Tables& tables :
       {Tables{"in order", offsetsA, offsetsB}, Tables{"backwards", backwardsA, backwardsB}}) {
    for (const Case& c : cases) {
      std::vector<uint8_t> snap(w * h * 4, static_cast<uint8_t>(c.snapshotGrey));
      std::vector<uint8_t> target(w * h * 4, static_cast<uint8_t>(c.targetBlue));
      QFXImageUtility::CImageARGB s(snap.data(), w, h, w * 4), t(target.data(), w, h, w * 4);
      const StrokeCanvas canvas{&t, &s, 1, 1, 8, 8, tables.a, tables.b, 3};
      DrawStrokes(canvas, &c.record, 1, c.pass);
      std::vector<uint8_t> want(w * h * 4, static_cast<uint8_t>(c.targetBlue));
      for (auto [x, y] : c.drawn) {
        uint8_t* p = &want[(y * w + x) * 4];
        p[0] = p[1] = p[2] = static_cast<uint8_t>(c.k);
        p[3] = 0;
      }
      EXPECT_EQ(target, want) << c.name << ", offsets " << tables.name;
    }
  }
}

// ---- feathered paste ----

// The paste is the image library's feathered blend (a box without a band takes the row copy);
// other shapes and empty rectangles leave the target alone.
TEST(Kernels, FeatherPasteIsTheLibrarysFeatherBlend) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
  struct Case {
    int32_t shape;
    float depth;
    qfx::PixelRect rect;
  };
  const Case cases[] = {{0, 0.0f, {3, 2, 20, 13}}, {0, -0.5f, {0, 0, 23, 15}},
                        {0, 0.3f, {3, 2, 20, 13}}, {1, 0.0f, {1, 1, 22, 14}},
                        {1, 0.4f, {3, 2, 20, 13}}, {2, 0.2f, {3, 2, 20, 13}},
                        {0, 0.2f, {5, 5, 5, 9}}};
  const int w = 23, h = 15;
  for (const Case& c : cases) {
    Frame target = RandomFrame(rng, w, h, 0);
    Frame source = RandomFrame(rng, c.rect.Width() > 0 ? c.rect.Width() : 1,
                               c.rect.Height() > 0 ? c.rect.Height() : 1, 0);
    Frame want = target;
    QFXImageUtility::CImageARGB t(target.pixels(), w, h, w * 4), r(want.pixels(), w, h, w * 4);
    QFXImageUtility::CImageARGB s(source.pixels(), source.width, source.height, source.pitch * 4);
    FeatherPaste(t, s, c.rect, c.shape, c.depth);
    if (!c.rect.Empty())
      r.FeatherBlend(s, c.rect.left, c.rect.top, c.rect.Width(), c.rect.Height(), c.shape, c.depth);
    EXPECT_EQ(target.bytes, want.bytes) << c.shape << " " << c.depth;
  }
}

}  // namespace
