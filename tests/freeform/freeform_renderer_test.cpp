// CFreeformPiP: the source map against the source rectangle (also at widths where 16-bit
// coordinates would wrap), clamping, collapsed and self-intersecting quadrilaterals, the
// rebuild rules and the five sampling modes.
#include "freeform/freeform_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using qfx::freeform::CFreeformPiP;
using qfx::freeform::CRasterizer;
using qfx::freeform::MapEntry;
using qfx::freeform::PointI;

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUnwritten = 0xA5;

// A source whose channels change slowly, so a 1/64-pixel error moves a value by at most 1.
Bytes Gradient(int w, int h) {
  Bytes b(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x / 8);
      p[1] = static_cast<uint8_t>(y / 8);
      p[2] = static_cast<uint8_t>((x + y) / 16);
      p[3] = 7;
    }
  return b;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng() >> 24);
  return b;
}

// Renders `source` (sw x sh) into a target of tw x th filled with kUnwritten, followed by a
// guard row that must stay untouched.
struct Target {
  int width, height;
  Bytes bytes;
  Target(int w, int h)
      : width(w), height(h), bytes(static_cast<size_t>(w) * (h + 1) * 4, kUnwritten) {}
  const uint8_t* at(int x, int y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
  bool Written(int x, int y) const {
    const uint8_t* p = at(x, y);
    return !(p[0] == kUnwritten && p[1] == kUnwritten && p[2] == kUnwritten && p[3] == kUnwritten);
  }
  bool GuardIntact() const {
    for (size_t i = static_cast<size_t>(width) * height * 4; i < bytes.size(); ++i)
      if (bytes[i] != kUnwritten) return false;
    return true;
  }
};

void SetCorners(CFreeformPiP& r, int sw, int sh, const PointI (&target)[4]) {
  const int32_t source[8] = {0, 0, sw, 0, sw, sh, 0, sh};
  int32_t t[8];
  for (int i = 0; i < 4; ++i) t[2 * i] = target[i].x, t[2 * i + 1] = target[i].y;
  ASSERT_EQ(r.SetSourceCorners(source, 4), 1);
  ASSERT_EQ(r.SetTargetCorners(t, 4), 1);
}

// Target corners on the source rectangle: each pixel's sample lies within 1/64 pixel of the
// pixel itself; pixels whose sample reaches the last column or row are not drawn.
void CheckIdentity(int w, int h) {
  SCOPED_TRACE(testing::Message() << w << " x " << h);
  const Bytes src = Gradient(w, h);
  Target dst(w, h);
  CFreeformPiP r;
  r.SetFrameSize(w, h, w, h);
  SetCorners(r, w, h, {{0, 0}, {w, 0}, {w, h}, {0, h}});
  ASSERT_EQ(r.Render(src.data(), dst.bytes.data()), 1);
  EXPECT_TRUE(dst.GuardIntact());
  int mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      MapEntry e;
      ASSERT_TRUE(r.MapEntryAt(x, y, 0, &e)) << x << "," << y;
      if (std::abs(static_cast<int64_t>(e.u) - 64 * int64_t{x}) > 1 ||
          std::abs(static_cast<int64_t>(e.v) - 64 * int64_t{y}) > 1)
        ++mismatches;
      const bool drawn =
          (e.u >> 6) + 1 < static_cast<uint32_t>(w) && (e.v >> 6) + 1 < static_cast<uint32_t>(h);
      ASSERT_EQ(dst.Written(x, y), drawn) << x << "," << y;
      if (!drawn) continue;
      const uint8_t* p = dst.at(x, y);
      const uint8_t* s = &src[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - s[c]) > 1) ++mismatches;
      if (p[3] != 255) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
  // The last column and row fall on the source's border and stay unwritten.
  for (int y = 0; y < h; ++y) EXPECT_FALSE(dst.Written(w - 1, y)) << y;
  for (int x = 0; x < w; ++x) EXPECT_FALSE(dst.Written(x, h - 1)) << x;
  EXPECT_TRUE(dst.Written(w - 2, h - 2));
}

TEST(FreeformRenderer, SourceRectangleReproducesTheSource) {
  CheckIdentity(64, 48);
  CheckIdentity(37, 21);
}

TEST(FreeformRenderer, BilinearSamplesFollowTheFixedPointFormula) {
  // Every covered pixel of a perspective quadrilateral over a random source, against the 2 x 2
  // formula with its arithmetic shifts, from the pixel's own map entry.
  for (const std::pair<int, int>& size : {std::pair{61, 47}, std::pair{1300, 9}}) {
    // Named copies, not a structured binding: the lambda below captures them.
    const int w = size.first, h = size.second;
    SCOPED_TRACE(w);
    const Bytes src = RandomBytes(static_cast<size_t>(w) * h * 4, 21);
    Target dst(w, h);
    CFreeformPiP r;
    r.SetFrameSize(w, h, w, h);
    SetCorners(r, w, h, {{w / 10, 1}, {w - 2, h / 5}, {w * 4 / 5, h - 1}, {1, h * 2 / 3}});
    r.Render(src.data(), dst.bytes.data());
    int covered = 0, wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        MapEntry e;
        if (!r.MapEntryAt(x, y, 0, &e)) {
          ASSERT_FALSE(dst.Written(x, y));
          continue;
        }
        const uint32_t sx = e.u >> 6, sy = e.v >> 6;
        if (sx + 1 >= uint32_t(w) || sy + 1 >= uint32_t(h)) {
          ASSERT_FALSE(dst.Written(x, y));
          continue;
        }
        ++covered;
        const int fx = e.u & 63, fy = e.v & 63;
        auto c = [&](uint32_t px, uint32_t py, int ch) {
          return int(src[(size_t(py) * w + px) * 4 + ch]);
        };
        for (int ch = 0; ch < 3; ++ch) {
          const int top = c(sx, sy, ch) * 64 + (c(sx + 1, sy, ch) - c(sx, sy, ch)) * fx;
          const int bottom =
              c(sx, sy + 1, ch) * 64 + (c(sx + 1, sy + 1, ch) - c(sx, sy + 1, ch)) * fx;
          wrong += dst.at(x, y)[ch] != ((top + (((bottom - top) * fy) >> 6)) >> 6);
        }
        wrong += dst.at(x, y)[3] != 255;
      }
    EXPECT_GT(covered, w * h / 3);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(FreeformRenderer, WideFramesMapWithoutWrapping) {
  // 16-bit map coordinates would wrap from 1024 pixels on.
  CheckIdentity(1920, 12);
  CheckIdentity(8192, 3);
  CheckIdentity(5, 1100);
}

TEST(FreeformRenderer, CornersOnAndBeyondTheEdgeAreClamped) {
  const int w = 40, h = 30;
  const Bytes src = RandomBytes(static_cast<size_t>(w) * h * 4, 3);
  struct Case {
    const char* what;
    PointI corners[4];
  };
  const Case cases[] = {
      {"on the edge", {{0, 0}, {w, 0}, {w, h}, {0, h}}},
      {"beyond the edge", {{-25, -9}, {w + 31, -40}, {w + 7, h + 50}, {-3, h + 2}}},
      {"far away", {{-3000000, -5}, {5000000, 0}, {40, 9000000}, {0, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target dst(w, h);
    CFreeformPiP r;
    r.SetFrameSize(w, h, w, h);
    SetCorners(r, w, h, c.corners);
    ASSERT_EQ(r.Render(src.data(), dst.bytes.data()), 1);
    EXPECT_TRUE(dst.GuardIntact());
    MapEntry e;
    EXPECT_TRUE(r.MapEntryAt(w - 1, h - 1, 0, &e));
    EXPECT_FALSE(r.MapEntryAt(w, 0, 0, &e));
  }
}

TEST(FreeformRenderer, OffFrameRowsLandOnTheBorderRow) {
  // Rows below the target are clamped onto its last row, columns beyond it onto the last
  // column: a sliver below the frame covers exactly its clamped span there.
  const int w = 30, h = 10;
  CFreeformPiP r;
  r.SetFrameSize(w, h, w, h);
  SetCorners(r, w, h, {{5, 14}, {20, 14}, {20, 15}, {5, 15}});
  const Bytes src = RandomBytes(static_cast<size_t>(w) * h * 4, 9);
  Target dst(w, h);
  r.Render(src.data(), dst.bytes.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      MapEntry e;
      EXPECT_EQ(r.MapEntryAt(x, y, 0, &e), y == h - 1 && x >= 5 && x <= 20) << x << "," << y;
    }
}

TEST(FreeformRenderer, CollapsedQuadDrawsOnePixelFromTheSourceOrigin) {
  const int w = 16, h = 12;
  const Bytes src = RandomBytes(static_cast<size_t>(w) * h * 4, 5);
  Target dst(w, h);
  CFreeformPiP r;
  r.SetFrameSize(w, h, w, h);
  SetCorners(r, w, h, {{5, 7}, {5, 7}, {5, 7}, {5, 7}});
  r.Render(src.data(), dst.bytes.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(dst.Written(x, y), x == 5 && y == 7);
  EXPECT_EQ(0, std::memcmp(dst.at(5, 7), src.data(), 3));
  EXPECT_EQ(dst.at(5, 7)[3], 255);
}

TEST(FreeformRenderer, BowTieFillsBothTrianglesWithClampedSamples) {
  const int w = 50, h = 40;
  const PointI q[4] = {{2, 3}, {45, 36}, {44, 2}, {4, 37}};
  CFreeformPiP r;
  r.SetFrameSize(w, h, w, h);
  SetCorners(r, w, h, q);
  const Bytes src = RandomBytes(static_cast<size_t>(w) * h * 4, 8);
  Target dst(w, h);
  r.Render(src.data(), dst.bytes.data());
  std::set<std::pair<int, int>> expected;
  CRasterizer raster(
      [](void* c, int32_t x, int32_t y) {
        static_cast<std::set<std::pair<int, int>>*>(c)->insert({x, y});
      },
      &expected);
  raster.FillQuad(q[0], q[1], q[2], q[3]);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      MapEntry e;
      const bool covered = r.MapEntryAt(x, y, 0, &e);
      EXPECT_EQ(covered, expected.count({x, y}) == 1) << x << "," << y;
      if (covered) {
        EXPECT_LE(e.u, static_cast<uint32_t>(0.999f * w * 64));
        EXPECT_LE(e.v, static_cast<uint32_t>(0.999f * h * 64));
      }
    }
}

TEST(FreeformRenderer, RebuildsExactlyWhenItsInputsChange) {
  const int w = 32, h = 24;
  const Bytes src = RandomBytes(static_cast<size_t>(w) * h * 4, 2);
  Target dst(w, h);
  CFreeformPiP r;
  EXPECT_TRUE(r.RebuildRequested());
  r.SetFrameSize(w, h, w, h);
  const PointI q[4] = {{3, 2}, {28, 4}, {30, 20}, {1, 22}};
  SetCorners(r, w, h, q);
  r.Render(src.data(), dst.bytes.data());
  EXPECT_EQ(r.BuildCount(), 1);
  EXPECT_FALSE(r.RebuildRequested());

  // The source corners then the same target corners, as the effect sets them every frame.
  SetCorners(r, w, h, q);
  EXPECT_FALSE(r.RebuildRequested());
  r.Render(src.data(), dst.bytes.data());
  EXPECT_EQ(r.BuildCount(), 1);

  // One pixel of one corner.
  const PointI moved[4] = {{3, 2}, {29, 4}, {30, 20}, {1, 22}};
  SetCorners(r, w, h, moved);
  EXPECT_TRUE(r.RebuildRequested());
  r.Render(src.data(), dst.bytes.data());
  EXPECT_EQ(r.BuildCount(), 2);

  // Source corners after the target corners force a rebuild.
  const int32_t t[8] = {3, 2, 29, 4, 30, 20, 1, 22};
  const int32_t s[8] = {0, 0, w, 0, w, h, 0, h};
  r.SetTargetCorners(t, 4);
  r.SetSourceCorners(s, 4);
  r.Render(src.data(), dst.bytes.data());
  EXPECT_EQ(r.BuildCount(), 3);

  // A changed source rectangle is mapped even when the target corners that follow are the
  // same, and so is a new sampling mode.
  const int32_t half[8] = {0, 0, w / 2, 0, w / 2, h / 2, 0, h / 2};
  r.SetSourceCorners(half, 4);
  r.SetTargetCorners(t, 4);
  r.Render(src.data(), dst.bytes.data());
  EXPECT_EQ(r.BuildCount(), 4);
  MapEntry e;
  ASSERT_TRUE(r.MapEntryAt(29, 4, 0, &e));
  EXPECT_LT(e.u, static_cast<uint32_t>(64 * w / 2));
  r.SetSamplingMode(CFreeformPiP::SampleTent9);
  r.SetTargetCorners(t, 4);
  r.Render(src.data(), dst.bytes.data());
  EXPECT_EQ(r.BuildCount(), 5);
  EXPECT_TRUE(r.MapEntryAt(29, 4, 8, &e));
}

TEST(FreeformRenderer, NewFrameSizeRebuildsTheMap) {
  CFreeformPiP r;
  const PointI q[4] = {{0, 0}, {40, 0}, {40, 30}, {0, 30}};
  const Bytes small = Gradient(40, 30);
  Target first(40, 30);
  r.SetFrameSize(40, 30, 40, 30);
  SetCorners(r, 40, 30, q);
  r.Render(small.data(), first.bytes.data());

  // A larger frame with the same corner numbers: the map covers the new target and samples
  // the new source; nothing is read or written past either.
  const Bytes large = Gradient(1500, 60);
  Target second(1500, 60);
  r.SetFrameSize(1500, 60, 1500, 60);
  SetCorners(r, 40, 30, q);
  r.Render(large.data(), second.bytes.data());
  EXPECT_EQ(r.BuildCount(), 2);
  EXPECT_TRUE(second.GuardIntact());
  EXPECT_TRUE(second.Written(10, 10));
  EXPECT_FALSE(second.Written(45, 10));

  // Back to the small size with identity corners: every interior pixel is drawn again.
  Target third(40, 30);
  r.SetFrameSize(40, 30, 40, 30);
  r.Render(small.data(), third.bytes.data());
  EXPECT_EQ(r.BuildCount(), 3);
  EXPECT_EQ(first.bytes, third.bytes);
}

TEST(FreeformRenderer, RefusesWithoutSizeOrWithBadArguments) {
  const Bytes src(16 * 16 * 4, 1);
  Target dst(16, 16);
  CFreeformPiP r;
  EXPECT_EQ(r.Render(src.data(), dst.bytes.data()), 0);
  r.SetFrameSize(16, 16, 0, 16);
  EXPECT_EQ(r.Render(src.data(), dst.bytes.data()), 0);
  r.SetFrameSize(16, 16, 16, 16);
  EXPECT_EQ(r.Render(nullptr, dst.bytes.data()), 0);
  r.SetSamplingMode(9);
  EXPECT_EQ(r.Render(src.data(), dst.bytes.data()), 0);
  for (size_t i = 0; i < dst.bytes.size(); ++i) ASSERT_EQ(dst.bytes[i], kUnwritten);

  const int32_t corners[10] = {};
  EXPECT_EQ(r.SetSourceCorners(nullptr, 4), 0);
  EXPECT_EQ(r.SetSourceCorners(corners, 5), 0);
  EXPECT_EQ(r.SetTargetCorners(nullptr, 4), 0);
  EXPECT_EQ(r.SetTargetCorners(corners, 5), 0);
  EXPECT_EQ(r.SetTargetCorners(corners, -1), 0);
}

// A source whose bytes name their own position: byte 0 = x, byte 1 = y, byte 2 = 99.
Bytes Coded(int w, int h) {
  Bytes b(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 99, p[3] = 3;
    }
  return b;
}

TEST(FreeformRenderer, SamplingModes) {
  const int w = 24, h = 20;
  const PointI identity[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  const Bytes coded = Coded(w, h);
  const Bytes flat(static_cast<size_t>(w) * h * 4, 120);

  // Nearest: the source pixel of the sample, alpha untouched.
  {
    CFreeformPiP r;
    r.SetSamplingMode(CFreeformPiP::SampleNearest);
    r.SetFrameSize(w, h, w, h);
    SetCorners(r, w, h, identity);
    Target dst(w, h);
    r.Render(coded.data(), dst.bytes.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        MapEntry e;
        ASSERT_TRUE(r.MapEntryAt(x, y, 0, &e));
        const uint8_t* p = dst.at(x, y);
        EXPECT_EQ(p[0], e.u >> 6);
        EXPECT_EQ(p[1], e.v >> 6);
        EXPECT_EQ(p[2], 99);
        EXPECT_EQ(p[3], kUnwritten);
      }
  }
  // The nine-sample modes and the filtered mode keep a flat source flat inside the picture and
  // never write alpha; the samples sit a third of a pixel apart.
  struct Mode {
    int32_t mode;
    int32_t filter;
    int tolerance;
  };
  const Mode modes[] = {{CFreeformPiP::SampleTent9, 0, 0},
                        {CFreeformPiP::SampleBilinearTent9, 0, 0},
                        {CFreeformPiP::SampleFiltered, qfx::freeform::kFilterLanczos3, 1},
                        {CFreeformPiP::SampleFiltered, qfx::freeform::kFilterMitchell, 1},
                        {CFreeformPiP::SampleFiltered, qfx::freeform::kFilterTriangle, 1}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << m.mode << " filter " << m.filter);
    CFreeformPiP r;
    r.SetSamplingMode(m.mode);
    r.SetFilterKind(m.filter);
    r.SetFrameSize(w, h, w, h);
    SetCorners(r, w, h, {{2, 1}, {w - 3, 2}, {w - 2, h - 2}, {1, h - 3}});
    Target dst(w, h);
    r.Render(flat.data(), dst.bytes.data());
    for (int y = 5; y < h - 5; ++y)
      for (int x = 5; x < w - 5; ++x) {
        const uint8_t* p = dst.at(x, y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 120, m.tolerance) << x << "," << y;
        EXPECT_EQ(p[3], kUnwritten);
      }
    if (m.mode != CFreeformPiP::SampleFiltered) {
      MapEntry a, b, centre;
      ASSERT_TRUE(r.MapEntryAt(10, 10, 0, &a));
      ASSERT_TRUE(r.MapEntryAt(10, 10, 4, &centre));
      ASSERT_TRUE(r.MapEntryAt(10, 10, 8, &b));
      EXPECT_EQ(centre.u, r.MapSample(10.0f, 10.0f).u);
      EXPECT_LT(a.u, centre.u);
      EXPECT_GT(b.v, centre.v);
    } else {
      const float *cols, *rows;
      ASSERT_TRUE(r.ContributorsAt(10, 10, &cols, &rows));
      EXPECT_GT(cols[1], 1.0f);
      EXPECT_GT(rows[1], 1.0f);
    }
  }
  // Filtered on the source rectangle with the triangle kernel: a whole-pixel centre gives the
  // weights 0, 1, 0 and the pixel itself.
  {
    CFreeformPiP r;
    r.SetSamplingMode(CFreeformPiP::SampleFiltered);
    r.SetFilterKind(qfx::freeform::kFilterTriangle);
    r.SetFrameSize(16, 16, 16, 16);
    SetCorners(r, 16, 16, {{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    const Bytes codedSquare = Coded(16, 16);
    Target dst(16, 16);
    r.Render(codedSquare.data(), dst.bytes.data());
    const float *cols, *rows;
    ASSERT_TRUE(r.ContributorsAt(8, 4, &cols, &rows));
    EXPECT_EQ(cols[0], 7.0f);
    EXPECT_EQ(cols[1], 3.0f);
    EXPECT_NEAR(cols[3], 1.0f, 1e-6f);
    EXPECT_NEAR(dst.at(8, 4)[0], 8, 1);
    EXPECT_NEAR(dst.at(8, 4)[1], 4, 1);
  }
}

TEST(FreeformRenderer, WachspressMappingOfTheSourceRectangle) {
  // On a rectangle the Wachspress weights reproduce the pixel, sampled at its centre.
  const int w = 20, h = 16;
  CFreeformPiP r;
  r.SetMappingKind(CFreeformPiP::MapWachspress);
  r.SetSamplingMode(CFreeformPiP::SampleNearest);
  r.SetFrameSize(w, h, w, h);
  SetCorners(r, w, h, {{0, 0}, {w, 0}, {w, h}, {0, h}});
  const Bytes coded = Coded(w, h);
  Target dst(w, h);
  r.Render(coded.data(), dst.bytes.data());
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const MapEntry e = r.MapSample(static_cast<float>(x), static_cast<float>(y));
      EXPECT_NEAR(static_cast<double>(e.u), 64.0 * x + 32, 2.0);
      EXPECT_NEAR(static_cast<double>(e.v), 64.0 * y + 32, 2.0);
      EXPECT_EQ(dst.at(x, y)[0], x);
    }
  // Outside the quadrilateral some weight is negative: the sample lies beyond every source.
  const MapEntry outside = r.MapSample(-5.0f, 3.0f);
  EXPECT_GE(outside.u >> 6, static_cast<uint32_t>(1) << 24);
}

}  // namespace

namespace {

// A source wider than the 32-bit map reaches keeps its map in 64-bit coordinates: the picture's
// far right end, one row of 2^24 + 64 pixels, lands pixel for pixel in a 64 x 1 target, and a
// target pixel left of the mapped source stays unwritten. Positions are single precision, so
// at this distance they come in steps of two pixels.
TEST(FreeformRenderer, SourcesBeyondTheNarrowMapStillDraw) {
  constexpr int32_t w = qfx::freeform::CFreeformPiP::kNarrowSide + 64;
  Bytes source(static_cast<size_t>(w) * 4);
  for (int32_t x = w - 64; x < w; ++x) source[static_cast<size_t>(x) * 4] = uint8_t(x - (w - 64));
  CFreeformPiP r;
  r.SetFrameSize(w, 1, 65, 1);
  r.SetSamplingMode(CFreeformPiP::SampleNearest);
  const int32_t src[8] = {w - 64, 0, w, 0, w, 1, w - 64, 1};
  const int32_t dst[8] = {1, 0, 65, 0, 65, 1, 1, 1};
  ASSERT_EQ(r.SetSourceCorners(src, 4), 1);
  ASSERT_EQ(r.SetTargetCorners(dst, 4), 1);
  Bytes target(65 * 4, 0xEE);
  ASSERT_EQ(r.Render(source.data(), target.data()), 1);
  EXPECT_EQ(target[0], 0xEE);  // column 0 lies outside the quadrilateral
  int wrong = 0;
  for (int x = 1; x < 65; ++x) {
    MapEntry e;
    ASSERT_TRUE(r.MapEntryAt(x, 0, 0, &e)) << x;
    const int64_t sx = static_cast<int64_t>(e.u >> 6);
    const uint8_t expected = sx < w ? source[static_cast<size_t>(sx) * 4] : 0xEE;  // past the end
    wrong += std::abs(sx - (w - 64 + (x - 1))) > 2 || target[x * 4] != expected;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
