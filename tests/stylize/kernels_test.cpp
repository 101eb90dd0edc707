// The stylize kernels: each vector kernel against its scalar twin on random images of odd sizes
// and padded pitches with canary bytes around them, the twin against the plain routine it
// differs from in documented ways, the stroke generators' sequences and the stroke passes. The
// kernel tests run, at every SIMD level, the kernel the level picks, and first assert that it is
// that level's kernel, so a vector kernel that stops being picked fails. The seed is fixed;
// rerun with another or the one a failure prints: QFX_SEED=<seed> stylize_test
// --gtest_filter='Kernels*'.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fxkit/records.h"
#include "imageutil/kernel_table.h"
#include "stylize/effect_area.h"
#include "stylize/light_ray_kernels.h"
#include "stylize/strokes.h"
#include "stylize_harness.h"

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
// below level 3, from it the lanes arithmetic (its SSE2 kernel where built, from level 4 its
// AVX2 kernel on processors with AVX2).
#if QFX_X86
constexpr RayRoutine kRayVector = &light_ray_sse2;
const RayRoutine kRayHigh =
    QFXImageUtility::simd::CpuHasAvx2() ? &light_ray_avx2 : &light_ray_sse2;
constexpr StrokeGenerator kStrokeVector = &strokes_lanes_sse2;
const StrokeGenerator kStrokeHigh =
    QFXImageUtility::simd::CpuHasAvx2() ? &strokes_lanes_avx2 : &strokes_lanes_sse2;
#else
constexpr RayRoutine kRayVector = &light_ray_lanes_c;
const RayRoutine kRayHigh = &light_ray_lanes_c;
constexpr StrokeGenerator kStrokeVector = &strokes_lanes_c;
const StrokeGenerator kStrokeHigh = &strokes_lanes_c;
#endif
RayRoutine RayOfLevel(int level) {
  return level >= 4 ? kRayHigh : level == 3 ? kRayVector : &light_ray_c;
}
RayRoutine RayReference(int level) { return level >= 3 ? &light_ray_lanes_c : &light_ray_c; }
StrokeGenerator StrokeOfLevel(int level) {
  return level >= 4 ? kStrokeHigh : level == 3 ? kStrokeVector : &strokes_rand_c;
}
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
  for (const Size s : {Size{1, 1}, Size{3, 2}, Size{5, 7}, Size{8, 3}, Size{9, 4}, Size{17, 9},
                       Size{64, 5}, Size{65, 11}, Size{131, 33}, Size{300, 3}, Size{519, 5},
                       Size{1031, 3}}) {
    // A random centre, then the corners: a centre on the far edge makes spans near it start
    // before their first position.
    for (int n : {1, 2, 3, 4, 5, 8, 29, 30, 50})
    for (int centre = 0; centre < 3; ++centre) {
      int32_t sx[50], sy[50];
      FillRayTables(s.w, s.h, sx, sy);
      int cx = static_cast<int>(rng() % (s.w + 1)), cy = static_cast<int>(rng() % (s.h + 1));
      if (centre == 1) cx = cy = 0;
      if (centre == 2) cx = s.w, cy = s.h;
      const int padding = static_cast<int>(rng() % 3);
      Frame src = RandomFrame(rng, s.w, s.h, padding);
      const Frame got = RandomFrame(rng, s.w, s.h, padding);
      const int first = static_cast<int>(rng() % s.h), end = first + 1 + rng() % (s.h - first);
      const int32_t weight = 65536 / n;
      for (int level : kLevels) {
        RayRoutine routine;
        {
          QFXImageUtility::simd::PickRecord record;
          routine = PickRayRoutine(level);
          ASSERT_TRUE(record.Saw(reinterpret_cast<QFXImageUtility::simd::AnyKernel>(
              RayOfLevel(level))))
              << "level " << level;
        }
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
  std::vector<RoutineCall> routines = {&light_ray_c, &light_ray_lanes_c, &light_ray_sse2};
  // Built with -mavx2: run only where the processor has it.
  if (QFXImageUtility::simd::CpuHasAvx2()) routines.push_back(&light_ray_avx2);
  for (RoutineCall f : routines) {
    EXPECT_EQ(f(65536, 1, 4, 4, 0, 4, 2, 2, nullptr, px, sx, sy, 4), E_FAIL);
    EXPECT_EQ(f(65536, 1, 4, 4, 0, 4, 2, 2, px, px, nullptr, sy, 4), E_FAIL);
    EXPECT_EQ(f(0, 0, 4, 4, 0, 4, 2, 2, px, px, sx, sy, 4), E_FAIL);
    EXPECT_EQ(f(1000, 51, 4, 4, 0, 4, 2, 2, px, px, sx, sy, 4), E_FAIL);
  }
  EXPECT_EQ(PickRayRoutine(2), &light_ray_c);
  EXPECT_EQ(PickRayRoutine(3), &light_ray_sse2);
  EXPECT_EQ(PickRayRoutine(4), kRayHigh);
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
    std::vector<StrokeRecord> want(n);
    StrokeRandom a = SeedStrokes(rw);
    strokes_lanes_c(&a, want.data(), n / 2, n / 2, 0, rw, rw + 1);
    for (int level : {3, 4}) {
      std::vector<StrokeRecord> got(n);
      StrokeRandom b = SeedStrokes(rw);
      const StrokeGenerator vector = PickStrokeGenerator(level);
      ASSERT_EQ(vector, StrokeOfLevel(level));
      vector(&b, got.data(), n / 2, n / 2, 0, rw, rw + 1);
      ASSERT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(StrokeRecord)), 0)
          << rw << " level " << level;
    }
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
  for (StrokeGenerator g : {&strokes_rand_c, &strokes_lanes_c, kStrokeVector, kStrokeHigh}) {
    EXPECT_EQ(g(&plain, nullptr, 1, 0, 0, 5, 5), E_FAIL);
    EXPECT_EQ(g(&plain, rec, 1, 0, 0, 0, 5), E_FAIL);
    EXPECT_EQ(g(nullptr, rec, 1, 0, 0, 5, 5), E_FAIL);
  }
  EXPECT_EQ(PickStrokeGenerator(1), &strokes_rand_c);
  EXPECT_EQ(PickStrokeGenerator(3), kStrokeVector);
  EXPECT_EQ(PickStrokeGenerator(4), kStrokeHigh);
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

// The effect renders with the routine its level picks at Prepare and with no other, and the
// levels that share the lanes arithmetic (and one screen blend) give the same frame.
TEST(Kernels, LightRayEffectRunsTheRoutineOfItsLevel) {
  using QFXImageUtility::simd::AnyKernel;
  const int w = 333, h = 47;
  const qfx_test::Bytes in = qfx_test::Picture(w, h, 26);
  const RayRoutine all[] = {&light_ray_c, &light_ray_lanes_c, kRayVector, kRayHigh};
  qfx_test::Bytes vectorFrame;
  for (int level : kLevels) {
    qfx_test::Bytes out;
    {
      QFXImageUtility::simd::PickRecord record;
      qfx_test::Instance r(qfx::kRowLightRay);
      r.ctx.simdLevel = level;
      r.Set(1, qfx::ParamPoint{0.7f, 0.4f});
      out = r.Render(in, w, h);
      const RayRoutine want = RayOfLevel(level);
      ASSERT_TRUE(record.Saw(reinterpret_cast<AnyKernel>(want))) << "level " << level;
      for (RayRoutine other : all) {
        if (other != want) {
          ASSERT_FALSE(record.Saw(reinterpret_cast<AnyKernel>(other))) << "level " << level;
        }
      }
    }
    if (level < 3) continue;
    if (vectorFrame.empty()) vectorFrame = out;
    EXPECT_EQ(qfx_test::FirstDifference(out, vectorFrame), -1) << "level " << level;
  }
}

// A packed source frame against an inaccessible page, at the start or at the end of its
// pages, so that a read outside it faults.
class GuardedFrame {
 public:
  GuardedFrame(size_t bytes, bool atEnd) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    dataPages_ = (bytes + page_ - 1) / page_;
    size_ = (dataPages_ + 2) * page_;
    void* m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + page_, dataPages_ * page_, PROT_READ | PROT_WRITE) != 0) return;
    pixels_ = base_ + page_ + (atEnd ? dataPages_ * page_ - bytes : 0);
  }
  ~GuardedFrame() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;
  uint8_t* pixels() const { return pixels_; }

 private:
  size_t page_ = 0, dataPages_ = 0, size_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* pixels_ = nullptr;
};

// Every level's routine reads only the frame's own pixels, with the centre in each corner (a
// span near a centre on the far edge must not run past the last row).
TEST(Kernels, LightRayRoutinesReadOnlyInsideTheFrame) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{8, 2}, Size{9, 4}, Size{17, 3}, Size{65, 5}, Size{1031, 3}}) {
    const size_t bytes = static_cast<size_t>(s.w) * s.h * 4;
    int32_t sx[50], sy[50];
    FillRayTables(s.w, s.h, sx, sy);
    for (bool atEnd : {false, true}) {
      GuardedFrame src(bytes, atEnd);
      ASSERT_NE(src.pixels(), nullptr);
      for (size_t i = 0; i < bytes; ++i) src.pixels()[i] = static_cast<uint8_t>(rng());
      for (int n : {5, 30}) {
        for (const int corner : {0, 1, 2, 3}) {
          const int cx = corner & 1 ? s.w : 0, cy = corner & 2 ? s.h : 0;
          std::vector<uint8_t> want(bytes), got(bytes);
          for (int level : kLevels) {
            const RayRoutine routine = PickRayRoutine(level);
            ASSERT_EQ(RayReference(level)(65536 / n, n, s.w, s.h, 0, s.h, cx, cy, src.pixels(),
                                          want.data(), sx, sy, s.w),
                      0);
            ASSERT_EQ(routine(65536 / n, n, s.w, s.h, 0, s.h, cx, cy, src.pixels(), got.data(),
                              sx, sy, s.w),
                      0);
            ASSERT_EQ(got, want) << "level " << level << " " << s.w << "x" << s.h << " n " << n
                                 << " centre " << cx << "," << cy;
          }
        }
      }
    }
  }
}

}  // namespace

// ---- stroke finish ----

// The finish kernel each level picks against strokes_finish_c on random images of odd widths and
// padded pitches with canaries: greys and planes across both limits, blue bytes on both sides of
// the minimum, whole allocations compared (inputs included).
TEST(Kernels, StrokeFinishLevelsRunTheirKernelsAndMatchTheScalarTwin) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
#if QFX_X86
  constexpr StrokeFinishKernel kFinishVector = &strokes_finish_sse2;
#else
  constexpr StrokeFinishKernel kFinishVector = &strokes_finish_c;
#endif
  struct Case {
    int w, h, padding;
  };
  std::vector<Case> cases;
  for (int w = 1; w <= 65; ++w) cases.push_back({w, 3, w % 5});
  for (Case c : {Case{613, 7, 3}, Case{1921, 2, 0}, Case{4097, 1, 9}}) cases.push_back(c);
  for (const Case& c : cases) {
    Frame target = RandomFrame(rng, c.w, c.h, c.padding + 1);
    const int planePitch = c.w + c.padding;
    const size_t plane = static_cast<size_t>(planePitch) * c.h;
    std::vector<uint8_t> planes(kCanary * 2 + 3 * plane);
    for (auto& v : planes) v = static_cast<uint8_t>(rng() % 4 == 0 ? 255 : rng());
    const uint8_t* longs = planes.data() + kCanary;
    const uint8_t* shorts = longs + plane;
    uint8_t* greys = planes.data() + kCanary + 2 * plane;
    // Greys near the limits half the time.
    for (size_t i = 0; i < plane; ++i)
      if (rng() % 2) greys[i] = static_cast<uint8_t>(165 + rng() % 90);
    const int lead = static_cast<int>(rng() % 2);  // a pixel in: the rows start unaligned
    if (lead >= c.w) continue;
    Frame want = target;
    strokes_finish_c(want.pixels() + 4 * lead, want.pitch * 4, greys + lead, longs + lead,
                     shorts + lead, planePitch, c.w - lead, 0, c.h);
    for (int level : kLevels) {
      StrokeFinishKernel finish;
      {
        QFXImageUtility::simd::PickRecord record;
        finish = PickStrokeFinish(level);
        ASSERT_TRUE(record.Saw(reinterpret_cast<QFXImageUtility::simd::AnyKernel>(
            level >= 3 ? kFinishVector : &strokes_finish_c)))
            << "level " << level;
      }
      Frame got = target;
      const std::vector<uint8_t> planesBefore = planes;
      finish(got.pixels() + 4 * lead, got.pitch * 4, greys + lead, longs + lead, shorts + lead,
             planePitch, c.w - lead, 0, c.h);
      ASSERT_EQ(got.bytes, want.bytes) << "level " << level << " width " << c.w;
      ASSERT_EQ(planes, planesBefore);  // the greys, the planes and their canaries
    }
    ASSERT_NE(want.bytes, target.bytes) << "width " << c.w;  // something was drawn
  }
}

// The grey load each level picks against strokes_greys_c on random images of odd widths and
// padded pitches with canaries around both sides; whole allocations compared.
TEST(Kernels, StrokeGreysLevelsRunTheirKernelsAndMatchTheScalarTwin) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(::testing::Message() << "QFX_SEED=" << seed);
  std::mt19937 rng(seed);
#if QFX_X86
  constexpr StrokeGreysKernel kGreysVector = &strokes_greys_sse2;
#else
  constexpr StrokeGreysKernel kGreysVector = &strokes_greys_c;
#endif
  struct Case {
    int w, h, padding;
  };
  std::vector<Case> cases;
  for (int w = 1; w <= 65; ++w) cases.push_back({w, 3, w % 5});
  for (Case c : {Case{613, 7, 3}, Case{1921, 2, 0}, Case{4097, 1, 9}}) cases.push_back(c);
  for (const Case& c : cases) {
    Frame src = RandomFrame(rng, c.w, c.h, c.padding);
    const int lead = static_cast<int>(rng() % 2);  // a pixel in: the rows start unaligned
    if (lead >= c.w) continue;
    const int planePitch = c.w + c.padding + 1;
    std::vector<uint8_t> plane(kCanary * 2 + static_cast<size_t>(planePitch) * c.h);
    for (auto& v : plane) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> want = plane;
    strokes_greys_c(want.data() + kCanary + lead, planePitch, src.pixels() + 4 * lead,
                    src.pitch * 4, c.w - lead, 0, c.h);
    for (int level : kLevels) {
      StrokeGreysKernel greys;
      {
        QFXImageUtility::simd::PickRecord record;
        greys = PickStrokeGreys(level);
        ASSERT_TRUE(record.Saw(reinterpret_cast<QFXImageUtility::simd::AnyKernel>(
            level >= 3 ? kGreysVector : &strokes_greys_c)))
            << "level " << level;
      }
      std::vector<uint8_t> got = plane;
      const Frame srcBefore = src;
      greys(got.data() + kCanary + lead, planePitch, src.pixels() + 4 * lead, src.pitch * 4,
            c.w - lead, 0, c.h);
      ASSERT_EQ(got, want) << "level " << level << " width " << c.w;
      ASSERT_EQ(src.bytes, srcBefore.bytes);
    }
    // The worked value: byte 0 of every pixel, nothing else.
    for (int y = 0; y < c.h; ++y)
      for (int x = lead; x < c.w; ++x)
        ASSERT_EQ(want[kCanary + static_cast<size_t>(y) * planePitch + x],
                  src.pixels()[4 * (static_cast<size_t>(y) * src.pitch + x)]);
  }
}

// A worked pixel of each kind: grey within both limits takes the smaller plane, within the long
// limit only the long plane, above both nothing; a minimum not below the blue byte leaves it.
TEST(Kernels, StrokeFinishAppliesTheLimitsOfItsOwnPixel) {
  struct Case {
    uint8_t grey, longMin, shortMin, blue;
    uint32_t want;  // the pixel, little-endian B G R A
  };
  const uint32_t old = 0x7F0000C8u;  // blue 200
  const Case cases[] = {
      {170, 90, 60, 200, 0x003C3C3Cu},   // both limits: 60
      {171, 90, 60, 200, 0x005A5A5Au},   // the long limit only: 90
      {250, 255, 60, 200, old},          // long plane empty, short not allowed
      {251, 10, 10, 200, old},           // above both
      {100, 200, 255, 200, old},         // equal to blue: not drawn
      {100, 199, 255, 200, 0x00C7C7C7u},  // one below
  };
  for (const Case& c : cases) {
    for (int level : {0, 3}) {
      // 17 identical pixels: sixteen in a vector, one in the tail.
      std::vector<uint32_t> dst(17, (old & ~0xFFu) | c.blue);
      std::vector<uint8_t> greys(17, c.grey), longs(17, c.longMin), shorts(17, c.shortMin);
      PickStrokeFinish(level)(reinterpret_cast<uint8_t*>(dst.data()), 0, greys.data(), longs.data(),
                              shorts.data(), 0, 17, 0, 1);
      for (uint32_t p : dst) ASSERT_EQ(p, c.want) << int{c.grey} << " level " << level;
    }
  }
}
