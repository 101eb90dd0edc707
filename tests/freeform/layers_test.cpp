// Border stroke widths and the worked rows, corner discs, the cut-out, the shadow silhouette
// and the colour key in both pixel formats.
#include "freeform/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "platform/worker_pool.h"

namespace {

using namespace qfx::freeform;
using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;
using qfx::PixelRect;

using Bytes = std::vector<uint8_t>;

struct Layer {
  int width, height;
  Bytes bytes;
  Layer(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4, 0) {}
  uint8_t* at(int x, int y) { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
  bool Set(int x, int y) { return at(x, y)[3] != 0; }
  // First and last covered row of a column, -1 when none.
  std::pair<int, int> ColumnRows(int x) {
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y)
      if (Set(x, y)) {
        if (first < 0) first = y;
        last = y;
      }
    return {first, last};
  }
  int Count() {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += Set(x, y);
    return n;
  }
};

const PointI kRect[4] = {{80, 60}, {240, 60}, {240, 180}, {80, 180}};

TEST(Layers, BorderWidthsAlongAnAxisAlignedEdge) {
  struct Case {
    int32_t width;
    int first, last;  // rows covered at column 160 around the top edge
  };
  const Case cases[] = {{0, -1, -1}, {1, 60, 60}, {2, 59, 61},
                        {4, 58, 62}, {5, 58, 62}, {6, 57, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Layer border(320, 240);
    const qfx::PixelRect touched =
        DrawQuadBorder(kRect, border.bytes.data(), nullptr, 320, 240, c.width, 0x00FF8040);
    if (c.width == 0) {
      EXPECT_EQ(border.Count(), 0);
      EXPECT_TRUE(touched.Empty());
      continue;
    }
    int first = -1, last = -1;
    for (int y = 0; y < 120; ++y)
      if (border.Set(160, y)) {
        if (first < 0) first = y;
        last = y;
      }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    // Colour bytes 2, 1, 0 then alpha 255.
    const uint8_t expected[4] = {0xFF, 0x80, 0x40, 0xFF};
    EXPECT_EQ(0, std::memcmp(border.at(160, 60), expected, 4));
    // Everything drawn lies inside the rectangle it reports.
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        if (border.Set(x, y)) {
          ASSERT_TRUE(x >= touched.left && x < touched.right && y >= touched.top &&
                      y < touched.bottom);
        }
  }
}

TEST(Layers, CornerDiscsFromWidthFour) {
  // All four corners on one point: every edge has length 0, so only the discs remain.
  const PointI point[4] = {{50, 40}, {50, 40}, {50, 40}, {50, 40}};
  struct Case {
    int32_t width;
    int pixels;
  };
  const Case cases[] = {{2, 0}, {3, 0}, {4, 5}, {6, 21}};
  for (const Case& c : cases) {
    Layer border(100, 80);
    DrawQuadBorder(point, border.bytes.data(), nullptr, 100, 80, c.width, 0xFF);
    EXPECT_EQ(border.Count(), c.pixels) << c.width;
  }
}

TEST(Layers, ZeroLengthEdgeKeepsTheRestOfTheStroke) {
  // A and B coincide: the stroke of the triangle B-C-D-(A) is still drawn along its edges.
  const PointI tri[4] = {{80, 60}, {80, 60}, {240, 180}, {80, 180}};
  Layer border(320, 240);
  DrawQuadBorder(tri, border.bytes.data(), nullptr, 320, 240, 5, 0xFF);
  // Along the diagonal B-C through (160, 120): 2 pixels across the edge, 2.5 rows tall.
  EXPECT_GE(border.ColumnRows(160).first, 117);
  EXPECT_LE(border.ColumnRows(160).first, 119);
  EXPECT_EQ(border.ColumnRows(160).second, 182);  // along C-D
  EXPECT_TRUE(border.Set(78, 100));               // along D-A
  EXPECT_FALSE(border.Set(160, 60));
}

TEST(Layers, PictureCutsTheInnerHalfOut) {
  Layer picture(320, 240), border(320, 240);
  for (int y = 60; y < 180; ++y)
    for (int x = 80; x < 240; ++x) picture.at(x, y)[3] = 255;
  DrawQuadBorder(kRect, border.bytes.data(), picture.bytes.data(), 320, 240, 5, 0xFF);
  const bool topEdge[6] = {border.Set(160, 57), border.Set(160, 58), border.Set(160, 59),
                           border.Set(160, 60), border.Set(160, 62), border.Set(160, 63)};
  const bool expected[6] = {false, true, true, false, false, false};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(topEdge[i], expected[i]) << i;
  // The picture's unwritten last column keeps the inner part of the right-hand stroke.
  EXPECT_TRUE(border.Set(240, 120));
  EXPECT_FALSE(border.Set(238, 120));
  EXPECT_TRUE(border.Set(242, 120));
  EXPECT_FALSE(border.Set(243, 120));
}

TEST(Layers, StampSilhouetteMovesAndDrops) {
  Layer source(20, 10);
  source.at(2, 3)[3] = 64;  // partly keyed pixels still stamp opaque
  source.at(19, 9)[3] = 255;
  struct Case {
    int dx, dy;
    int expected;  // pixels stamped
  };
  const Case cases[] = {{0, 0, 2}, {3, -2, 1}, {-2, -3, 2}, {20, 0, 0}, {-20, 0, 0}, {0, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    Layer target(20, 10);
    StampSilhouette(target.bytes.data(), source.bytes.data(), 20, 10, c.dx, c.dy, 0x00112233,
                    qfx::PixelRect{0, 0, 20, 10});
    EXPECT_EQ(target.Count(), c.expected);
    if (c.dx == 3) {
      const uint8_t expected[4] = {0x11, 0x22, 0x33, 255};
      EXPECT_EQ(0, std::memcmp(target.at(5, 1), expected, 4));
    }
  }
}

// Every pixel opaque in colour (r, g, b) except one key-coloured pixel at (3, 3).
Layer KeyFixture(uint8_t keyR, uint8_t keyG, uint8_t keyB) {
  Layer l(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = l.at(x, y);
      p[0] = 30, p[1] = 140, p[2] = 60, p[3] = 255;
    }
  uint8_t* k = l.at(3, 3);
  k[0] = keyB, k[1] = keyG, k[2] = keyR;
  return l;
}

TEST(Layers, ColourKeyTolerance) {
  struct Case {
    uint8_t r, g, b;
    int32_t tolerance;
    int alpha;
  };
  const Case cases[] = {
      {255, 0, 255, 0, 192},  // lone exact match: its three neighbours differ
      {255, 0, 254, 0, 255},  // tolerance 0 keys exact matches only
      {255, 0, 254, 1, 192},  // a difference equal to the tolerance still matches
      {253, 2, 255, 1, 255},
  };
  for (const Case& c : cases) {
    Layer l = KeyFixture(c.r, c.g, c.b);
    CImageARGB img(l.bytes.data(), 8, 8, 32);
    EXPECT_TRUE(KeyPictureLayer(img, 0x00FF00FF, c.tolerance, false, 1, CImageARGB()));
    EXPECT_EQ(l.at(3, 3)[3], c.alpha) << int(c.b) << " tol " << c.tolerance;
    EXPECT_EQ(l.at(5, 5)[3], 255);
  }
}

TEST(Layers, ColourKeyOfAnAyuvLayerComparesRgb) {
  for (int level : {1, 4}) {
    Layer l = KeyFixture(255, 0, 255);
    l.at(6, 6)[3] = 0;  // transparent pixels stay transparent
    CImageARGB argb(l.bytes.data(), 8, 8, 32);
    CImageAYUV ayuv(l.bytes.data(), 8, 8, 32);
    argb.ToAYUV(ayuv);
    const Bytes before = l.bytes;
    EXPECT_TRUE(KeyPictureLayer(argb, 0x00FF00FF, 2, true, level, CImageARGB(8, 8)));
    EXPECT_EQ(l.at(3, 3)[3], 192);
    EXPECT_EQ(l.at(2, 2)[3], 192);  // its lower-right neighbour matches
    EXPECT_EQ(l.at(6, 6)[3], 0);
    EXPECT_EQ(l.at(0, 0)[3], 255);
    // Colours went through RGB and back; unkeyed grey-green stays within a step.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.at(0, 0)[c], before[c], 1);
  }
}

// Banded keying gives the bytes of one call: random layers of odd sizes and padded pitches whose
// colours are drawn from a few near the key (so every count 0-4 occurs), some transparent, in
// both formats and with more bands than rows.
TEST(Layers, ColourKeyInBandsMatchesOneCall) {
  struct Shape {
    int width, height, padding;
  };
  const Shape shapes[] = {{1, 1, 0}, {3, 2, 4}, {17, 9, 8}, {64, 33, 0}, {101, 57, 12}};
  const uint8_t palette[][3] = {{255, 0, 255}, {250, 4, 251}, {10, 200, 30}, {255, 0, 240}};
  qfx::WorkerPool pool(8);
  uint32_t seed = 3;
  for (const Shape& sh : shapes)
    for (bool ayuv : {false, true})
      for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(::testing::Message()
                     << sh.width << "x" << sh.height << " pad " << sh.padding
                     << (ayuv ? " ayuv " : " argb ") << threads << " threads, seed " << seed);
        std::mt19937 rng(seed++);
        const int pitch = sh.width * 4 + sh.padding;
        Bytes one(static_cast<size_t>(pitch) * sh.height);
        for (size_t i = 0; i < one.size(); ++i) one[i] = static_cast<uint8_t>(rng());
        for (int y = 0; y < sh.height; ++y)
          for (int x = 0; x < sh.width; ++x) {
            uint8_t* p = &one[static_cast<size_t>(y) * pitch + x * 4];
            const uint8_t* c = palette[rng() % 4];
            p[0] = c[2], p[1] = c[1], p[2] = c[0];
            p[3] = rng() % 5 == 0 ? 0 : 255;
          }
        Bytes many = one;
        CImageARGB scratchOne(sh.width, sh.height), scratchMany(sh.width, sh.height);
        CImageARGB a(one.data(), sh.width, sh.height, pitch);
        CImageARGB b(many.data(), sh.width, sh.height, pitch);
        ASSERT_TRUE(KeyPictureLayer(a, 0x00FF00FF, 6, ayuv, 4, scratchOne));
        ASSERT_TRUE(KeyPictureLayer(b, 0x00FF00FF, 6, ayuv, 4, scratchMany, &pool, threads));
        EXPECT_EQ(one, many);
      }
}

// The silhouette blur gives AlphaBlurTo's bytes on stamped layers: windows clipped by every
// side, radii the blur limits by the smaller side, radius 0, rows asked for in uneven runs and
// bands that start afresh anywhere, layers with padding, sparse and dense silhouettes.
TEST(Layers, SilhouetteBlurMatchesTheAlphaBlur) {
  struct Case {
    int width, height, padding, radius, density;  // density: opaque in `density` of 8
    std::vector<int> cuts;                         // band boundaries inside the rows
  };
  const Case cases[] = {
      {1, 1, 0, 3, 8, {}},         {5, 3, 4, 1, 4, {1}},          {37, 23, 12, 4, 3, {5, 6, 17}},
      {64, 9, 0, 30, 2, {4}},      {300, 41, 8, 12, 5, {13, 30}}, {97, 61, 4, 0, 4, {20}},
      {2, 90, 4, 6, 6, {45}},      {203, 128, 0, 127, 1, {64}},
  };
  uint32_t seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " radius " << c.radius
                                      << ", seed " << seed);
    std::mt19937 rng(seed++);
    const uint32_t colour = rng() & 0x00FFFFFFu;
    // A random alpha source stamped onto a cleared layer, as the effect makes its shadow.
    Layer alpha(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        alpha.at(x, y)[3] = static_cast<int>(rng() % 8) < c.density ? 200 : 0;
    Layer stamped(c.width, c.height);
    StampSilhouette(stamped.bytes.data(), alpha.bytes.data(), c.width, c.height, 0, 0, colour,
                    {0, 0, c.width, c.height});
    const int pitch = c.width * 4 + c.padding;
    Bytes padded(static_cast<size_t>(pitch) * c.height, 0);
    for (int y = 0; y < c.height; ++y)
      std::memcpy(&padded[static_cast<size_t>(y) * pitch], stamped.at(0, y),
                  static_cast<size_t>(c.width) * 4);
    const CImageARGB layer(padded.data(), c.width, c.height, pitch);
    CImageARGB reference(c.width, c.height);
    layer.AlphaBlurTo(reference, c.radius);
    // The same silhouette as a mask, with padding of its own.
    const int maskPitch = c.width + c.padding / 2;
    Bytes mask(static_cast<size_t>(maskPitch) * c.height, 0);
    StampMask(mask.data(), maskPitch, {0, 0, c.width, c.height}, alpha.bytes.data(), nullptr,
              c.width, c.height, 0, 0, {0, 0, c.width, c.height});

    ASSERT_TRUE(SilhouetteBlur::Takes(c.width, c.height, c.radius));
    std::vector<int32_t> scratch(SilhouetteBlur::ScratchInts(c.width));
    std::vector<int> edges = {0};
    edges.insert(edges.end(), c.cuts.begin(), c.cuts.end());
    edges.push_back(c.height);
    Bytes out(static_cast<size_t>(c.width) * 4 * c.height, 0x5A);
    for (size_t band = 0; band + 1 < edges.size(); ++band) {
      SilhouetteBlur blur(mask.data(), maskPitch, c.width, c.height, c.radius, colour,
                          scratch.data());
      // Runs of 1, 2, 3, ... rows.
      for (int y = edges[band], run = 1; y < edges[band + 1]; y += run++) {
        const int end = std::min(edges[band + 1], y + run);
        CImageARGB rows(&out[static_cast<size_t>(y) * c.width * 4], c.width, end - y,
                        c.width * 4);
        blur.Rows(y, end, rows);
      }
    }
    for (int y = 0; y < c.height; ++y)
      ASSERT_EQ(0, std::memcmp(&out[static_cast<size_t>(y) * c.width * 4],
                               reference.GetPixelAddress(0, y), static_cast<size_t>(c.width) * 4))
          << "row " << y;
  }
  // Windows beyond a byte table's reach are left to the alpha blur.
  EXPECT_TRUE(SilhouetteBlur::Takes(3840, 2160, 127));
  EXPECT_FALSE(SilhouetteBlur::Takes(3840, 2160, 128));
  EXPECT_TRUE(SilhouetteBlur::Takes(200, 100, 1000));  // limited to 49: 99 x 99
  EXPECT_FALSE(SilhouetteBlur::Takes(0, 10, 1));
}

// The mask stamp marks exactly the pixels StampSilhouettes writes, for offsets that move the
// silhouette partly or wholly off the frame and masks covering part of the frame; bytes outside
// the area stay as they were.
TEST(Layers, StampMaskMarksWhatTheStampWrites) {
  constexpr int kW = 61, kH = 43;
  std::mt19937 rng(77);
  Layer first(kW, kH), second(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      first.at(x, y)[3] = rng() % 4 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
      second.at(x, y)[3] = rng() % 5 == 0 ? 255 : 0;
    }
  struct Case {
    int dx, dy;
    PixelRect area, scan;
    bool both;
  };
  const Case cases[] = {
      {0, 0, {0, 0, kW, kH}, {0, 0, kW, kH}, true},
      {5, -7, {3, 2, 50, 40}, {0, 0, kW, kH}, true},
      {-20, 11, {0, 10, kW, kH}, {2, 3, 40, 30}, false},
      {kW, 0, {0, 0, kW, kH}, {0, 0, kW, kH}, true},
      {-3, -kH - 5, {1, 1, 9, 9}, {0, 0, kW, kH}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.dx << "," << c.dy);
    Layer stamped(kW, kH);
    StampSilhouettes(stamped.bytes.data(), first.bytes.data(), c.both ? second.bytes.data() : nullptr,
                     kW, kH, c.dx, c.dy, 0x00102030, c.scan);
    const int aw = c.area.right - c.area.left, ah = c.area.bottom - c.area.top;
    const int pitch = aw + 3;
    Bytes mask(static_cast<size_t>(pitch) * ah, 7);
    for (int y = 0; y < ah; ++y)
      for (int x = 0; x < aw; ++x) mask[static_cast<size_t>(y) * pitch + x] = 0;
    StampMask(mask.data(), pitch, c.area, first.bytes.data(), c.both ? second.bytes.data() : nullptr,
              kW, kH, c.dx, c.dy, c.scan);
    for (int y = 0; y < ah; ++y)
      for (int x = 0; x < pitch; ++x) {
        const uint8_t want = x < aw ? stamped.Set(x + c.area.left, y + c.area.top) : 7;
        ASSERT_EQ(mask[static_cast<size_t>(y) * pitch + x], want) << x << "," << y;
      }
  }
}

// KeyRows is ColorKeyAlpha computed once per pixel: over any cut into bands of rows it gives the
// reference's bytes, padding included, for widths across its column chunks and for tolerances
// from exact to wide.
TEST(Layers, KeyRowsMatchesColorKeyAlpha) {
  struct Case {
    int width, height, padding, tolerance;
    std::vector<int> cuts;  // band boundaries inside the rows
  };
  const Case cases[] = {
      {1, 1, 0, 6, {}},          {2, 5, 4, 0, {1, 4}},      {37, 11, 12, 6, {5}},
      {1023, 3, 0, 6, {1, 2}},   {1024, 4, 8, 127, {}},     {1025, 6, 4, 6, {3}},
      {2051, 7, 12, 6, {1, 6}},
  };
  const uint8_t palette[][3] = {{255, 0, 255}, {250, 4, 251}, {10, 200, 30}, {255, 0, 240}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " tolerance "
                                      << c.tolerance << ", seed " << seed);
    std::mt19937 rng(seed++);
    const int pitch = c.width * 4 + c.padding;
    Bytes reference(static_cast<size_t>(pitch) * c.height);
    for (uint8_t& v : reference) v = static_cast<uint8_t>(rng());
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint8_t* p = &reference[static_cast<size_t>(y) * pitch + x * 4];
        if (rng() % 3 != 0) {
          const uint8_t* k = palette[rng() % 4];
          p[0] = k[2], p[1] = k[1], p[2] = k[0];
        }
        p[3] = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(rng() | 1);
      }
    Bytes banded = reference;
    CImageARGB a(reference.data(), c.width, c.height, pitch);
    a.ColorKeyAlpha(0x00FF00FF, c.tolerance);
    CImageARGB b(banded.data(), c.width, c.height, pitch);
    std::vector<int> edges = {0};
    edges.insert(edges.end(), c.cuts.begin(), c.cuts.end());
    edges.push_back(c.height);
    // Bottom band first: a band must not depend on the alpha its neighbour writes.
    for (size_t i = edges.size() - 1; i > 0; --i)
      KeyRows(b, 0x00FF00FF, c.tolerance, edges[i - 1], edges[i]);
    EXPECT_EQ(reference, banded);
  }
}

// Drawing the stroke band by band (bands past the frame's edges too) gives the whole stroke and
// its cut-out, the bands' rectangles lie in their rows and join into the whole one, and the
// touched blocks cover every stroke pixel.
TEST(Layers, BorderRowsInBandsMatchTheWholeStroke) {
  const PointI quads[][4] = {
      {{80, 60}, {240, 60}, {240, 180}, {80, 180}},
      {{-30, 20}, {300, 5}, {250, 260}, {40, 200}},
      {{160, 120}, {160, 120}, {200, 90}, {120, 30}},
  };
  for (const auto& q : quads) {
    for (int32_t width : {1, 6, 31}) {
      SCOPED_TRACE(::testing::Message() << q[0].x << "," << q[0].y << " width " << width);
      Layer picture(320, 240), whole(320, 240), banded(320, 240);
      for (int y = 70; y < 170; ++y)
        for (int x = 90; x < 230; ++x) picture.at(x, y)[3] = (x + y) % 3 == 0 ? 0 : 255;
      const PixelRect all = DrawQuadBorder(q, whole.bytes.data(), picture.bytes.data(), 320, 240,
                                           width, 0x00123456);
      const int edges[] = {-10, 0, 1, 57, 119, 120, 200, 260};
      // Blocks of 3 columns from column 7 (so columns past 7 + 192 fall in block 63).
      std::vector<uint64_t> words(240, 0);
      const TouchedBlocks blocks{words.data(), 0, 7, 3};
      PixelRect joined{};
      for (size_t i = 0; i + 1 < std::size(edges); ++i) {
        const PixelRect r =
            DrawQuadBorderRows(q, banded.bytes.data(), picture.bytes.data(), 320, 240, width,
                               0x00123456, edges[i], edges[i + 1], &blocks);
        if (r.Empty()) continue;
        EXPECT_GE(r.top, std::max(edges[i], 0));
        EXPECT_LE(r.bottom, edges[i + 1]);
        joined = joined.Empty() ? r
                                : PixelRect{std::min(joined.left, r.left), std::min(joined.top, r.top),
                                            std::max(joined.right, r.right),
                                            std::max(joined.bottom, r.bottom)};
      }
      EXPECT_EQ(joined.left, all.left);
      EXPECT_EQ(joined.top, all.top);
      EXPECT_EQ(joined.right, all.right);
      EXPECT_EQ(joined.bottom, all.bottom);
      EXPECT_EQ(whole.bytes, banded.bytes);
      // Every stroke pixel lies in a marked block; rows the stroke misses have none.
      for (int y = 0; y < 240; ++y) {
        if (y < all.top || y >= all.bottom) {
          EXPECT_EQ(words[y], 0u) << "row " << y;
        }
        for (int x = 0; x < 320; ++x) {
          if (!whole.Set(x, y)) continue;
          const int b = std::clamp((x - 7) / 3, 0, 63);
          ASSERT_TRUE((words[y] >> b) & 1) << x << "," << y;
        }
      }
    }
  }
}

// The one-pass stamp of two layers gives the two stamps in turn, for offsets in every direction,
// a scan smaller than the frame and either layer missing.
TEST(Layers, StampSilhouettesMatchesTwoStamps) {
  struct Case {
    int dx, dy;
    bool first, second;
  };
  const Case cases[] = {{0, 0, true, true},   {3, -2, true, true},  {-5, 4, true, true},
                        {31, 0, true, true},  {2, 1, false, true},  {-1, -1, true, false},
                        {0, 0, false, false}};
  std::mt19937 rng(5);
  Layer a(31, 17), b(31, 17);
  for (size_t i = 3; i < a.bytes.size(); i += 4) {
    a.bytes[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0;
    b.bytes[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0;
  }
  const qfx::PixelRect scan{2, 1, 29, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy << " " << c.first << c.second);
    const uint8_t* first = c.first ? a.bytes.data() : nullptr;
    const uint8_t* second = c.second ? b.bytes.data() : nullptr;
    Layer twice(31, 17), once(31, 17);
    StampSilhouette(twice.bytes.data(), first, 31, 17, c.dx, c.dy, 0x00445566, scan);
    StampSilhouette(twice.bytes.data(), second, 31, 17, c.dx, c.dy, 0x00445566, scan);
    StampSilhouettes(once.bytes.data(), first, second, 31, 17, c.dx, c.dy, 0x00445566, scan);
    EXPECT_EQ(twice.bytes, once.bytes);
    if (c.first && c.second && c.dx == 0) {
      EXPECT_GT(once.Count(), 40);
    }
  }
}

}  // namespace
