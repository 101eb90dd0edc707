// CRasterizer: the vertex-ordering table, flat and shared-edge cases, discs and the float forms.
#include "freeform/rasterizer.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

using qfx::freeform::CRasterizer;
using qfx::freeform::PointF;
using qfx::freeform::PointI;

using Pixel = std::pair<int32_t, int32_t>;  // (x, y)

// Every pixel handed over, in order.
struct Recorder {
  std::vector<Pixel> pixels;
  CRasterizer raster{[](void* c, int32_t x, int32_t y) {
                       static_cast<Recorder*>(c)->pixels.push_back({x, y});
                     },
                     this};
};

// Pixels of each row as [first, last] when the row is one run left to right.
std::vector<std::pair<int32_t, int32_t>> Runs(const std::vector<Pixel>& pixels, int32_t top) {
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (const Pixel& p : pixels) {
    const size_t row = static_cast<size_t>(p.second - top);
    if (runs.size() <= row) runs.resize(row + 1, {p.first, p.first - 1});
    EXPECT_EQ(p.first, runs[row].second + 1) << "row " << p.second << " not left to right";
    runs[row].second = p.first;
  }
  return runs;
}

TEST(Rasterizer, EveryVertexOrderGivesTheSameRowsTopDown) {
  // y values 0, 2, 4 in the six orders reach the six rows of the ordering table.
  const PointI a{0, 0}, b{4, 2}, c{0, 4};
  const PointI orders[6][3] = {{a, b, c}, {a, c, b}, {c, a, b}, {b, a, c}, {c, b, a}, {b, c, a}};
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {0, 0}, {0, 2}, {0, 4}, {0, 2}, {0, 0}};
  for (const auto& o : orders) {
    SCOPED_TRACE(testing::Message() << "y order " << o[0].y << o[1].y << o[2].y);
    Recorder r;
    r.raster.FillTriangle(&o[0], &o[1], &o[2]);
    EXPECT_EQ(Runs(r.pixels, 0), expected);
  }
}

TEST(Rasterizer, FlatTriangleCoversTopToMiddleOnly) {
  struct Case {
    PointI v[3];
    int32_t first, last;
  };
  const Case cases[] = {
      // y0 >= y1 and y2 >= y0: top V1, middle V0.
      {{{5, 3}, {1, 3}, {9, 3}}, 1, 5},
      {{{1, 3}, {9, 3}, {5, 3}}, 1, 9},
      {{{9, 3}, {5, 3}, {1, 3}}, 5, 9},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.raster.FillTriangle(&c.v[0], &c.v[1], &c.v[2]);
    ASSERT_EQ(Runs(r.pixels, 3).size(), 1u);
    EXPECT_EQ(Runs(r.pixels, 3)[0], std::make_pair(c.first, c.last));
  }
}

TEST(Rasterizer, QuadHandsItsDiagonalOverTwice) {
  Recorder r;
  r.raster.FillQuad({0, 0}, {4, 0}, {4, 4}, {0, 4});
  std::map<Pixel, int> count;
  for (const Pixel& p : r.pixels) ++count[p];
  EXPECT_EQ(count.size(), 25u);
  for (const auto& [p, n] : count) EXPECT_EQ(n, p.first == p.second ? 2 : 1) << p.first << p.second;
}

TEST(Rasterizer, MissingPointDrawsNothing) {
  Recorder r;
  const PointI p{1, 1};
  r.raster.FillTriangle(&p, nullptr, &p);
  const PointF f{1, 1};
  r.raster.FillTriangleF(&f, &f, nullptr);
  r.raster.FillQuadF(f, nullptr, f, nullptr);
  EXPECT_TRUE(r.pixels.empty());
}

TEST(Rasterizer, FloatCornersTruncateTowardZero) {
  Recorder r;
  const PointF a{-0.9f, 2.9f}, b{3.7f, 2.2f}, c{1.5f, 2.99f};
  r.raster.FillTriangleF(&a, &b, &c);  // (0, 2), (3, 2), (1, 2): one row from V1 to V0
  EXPECT_EQ(Runs(r.pixels, 2), (std::vector<std::pair<int32_t, int32_t>>{{0, 3}}));

  Recorder q;
  const PointF p1{4.5f, 0.0f};
  q.raster.FillQuadF({0.0f, 0.0f}, &p1, {4.0f, 4.0f}, nullptr);  // first triangle only
  EXPECT_EQ(Runs(q.pixels, 0),
            (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

TEST(Rasterizer, DiscsFollowTheMidpointRule) {
  // Half-widths of the rows dy = -r .. r.
  struct Case {
    int32_t radius;
    std::vector<int32_t> halfWidths;
  };
  const Case cases[] = {
      {0, {}},
      {-3, {}},
      {1, {0, 1, 0}},
      {3, {1, 2, 3, 3, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    Recorder r;
    r.raster.FillDisc(10, 20, c.radius);
    std::map<int32_t, std::pair<int32_t, int32_t>> rows;  // y -> (min x, max x)
    for (const Pixel& p : r.pixels) {
      auto [it, fresh] = rows.insert({p.second, {p.first, p.first}});
      it->second.first = std::min(it->second.first, p.first);
      it->second.second = std::max(it->second.second, p.first);
    }
    ASSERT_EQ(rows.size(), c.halfWidths.size());
    for (size_t i = 0; i < c.halfWidths.size(); ++i) {
      const int32_t y = 20 - c.radius + static_cast<int32_t>(i);
      EXPECT_EQ(rows[y], std::make_pair(10 - c.halfWidths[i], 10 + c.halfWidths[i])) << y;
    }
  }
  // Radius 1 in the order of the rule: column by column, lower row first, then the centre row.
  Recorder r;
  r.raster.FillDisc(10, 20, 1);
  EXPECT_EQ(r.pixels,
            (std::vector<Pixel>{
                {10, 21}, {10, 19}, {9, 20}, {9, 20}, {10, 20}, {10, 20}, {11, 20}, {11, 20}}));
}

TEST(Rasterizer, SpanRoutineSeesThePixelsOfThePixelRoutine) {
  std::vector<Pixel> spans;
  CRasterizer raster(
      [](void* c, int32_t y, int32_t x0, int32_t x1) {
        for (int32_t x = x0; x <= x1; ++x) static_cast<std::vector<Pixel>*>(c)->push_back({x, y});
      },
      &spans);
  Recorder pixels;
  const PointI q[4] = {{3, -2}, {17, 5}, {11, 19}, {-4, 9}};
  raster.FillQuad(q[0], q[1], q[2], q[3]);
  raster.FillDisc(5, 5, 4);
  pixels.raster.FillQuad(q[0], q[1], q[2], q[3]);
  pixels.raster.FillDisc(5, 5, 4);
  std::map<Pixel, int> a, b;
  for (const Pixel& p : spans) ++a[p];
  for (const Pixel& p : pixels.pixels) ++b[p];
  EXPECT_EQ(a, b);
}

TEST(Rasterizer, FarVerticesDoNotOverflow) {
  // The edge products exceed 32 bits; the span must still lie between the vertices.
  std::vector<std::pair<int32_t, int32_t>> rows;
  CRasterizer raster(
      [](void* c, int32_t y, int32_t x0, int32_t x1) {
        if (y == 1) static_cast<std::vector<std::pair<int32_t, int32_t>>*>(c)->push_back({x0, x1});
      },
      &rows);
  const PointI a{-2000000000, 0}, b{2000000000, 0}, c{0, 2};
  raster.FillTriangle(&a, &b, &c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::make_pair(-1000000000, 1000000000));
}

}  // namespace
