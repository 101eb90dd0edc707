// Image filters against brute-force definitions and their worked values: box blurs (both
// rounding modes, the radius limit), the alpha-aware blur, contrast, brightness, grey
// subtraction, key-colour alpha, gradient layouts and edge detection.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "imageutil/filter_kernels.h"
#include "imageutil/image_utility.h"
#include "imageutil/kernel_table.h"
#include "tests/common/pixel_buffer.h"
#include "tests/common/strips.h"

using namespace QFXImageUtility;

namespace {

using qfx_test::PixelBuffer;
using qfx_test::SameBytes;

// The largest radius whose window still fits the shorter side. For a 3 x 3 image and radius 5, 10
// >= 3 gives (3 - 1) / 2 = 1; for a 1 x 1 or 2-pixel-wide image it gives 0, so each pixel is
// averaged with itself alone.
int Limit(int r, int w, int h) { return 2 * r >= std::min(w, h) ? (std::min(w, h) - 1) / 2 : r; }

// Window average straight from the definition.
void BruteBlur(const PixelBuffer& src, PixelBuffer* dst, int radius, bool round) {
  const int r = Limit(radius, src.width, src.height);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      int sum[3] = {0, 0, 0}, area = 0;
      for (int v = std::max(0, y - r); v <= std::min(src.height - 1, y + r); ++v)
        for (int u = std::max(0, x - r); u <= std::min(src.width - 1, x + r); ++u, ++area)
          for (int c = 0; c < 3; ++c) sum[c] += src.at(u, v)[c];
      for (int c = 0; c < 3; ++c)
        dst->at(x, y)[c] = uint8_t(round ? int(float(sum[c]) / float(area) + 0.5f) : sum[c] / area);
      dst->at(x, y)[3] = 0;
    }
}

void BruteAlphaBlur(const PixelBuffer& src, PixelBuffer* dst, int radius) {
  const int r = Limit(radius, src.width, src.height);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      int sum[4] = {0, 0, 0, 0}, n = 0, area = 0;
      for (int v = std::max(0, y - r); v <= std::min(src.height - 1, y + r); ++v)
        for (int u = std::max(0, x - r); u <= std::min(src.width - 1, x + r); ++u, ++area) {
          const uint8_t* p = src.at(u, v);
          if (p[3] == 0) continue;
          ++n;
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      uint8_t* o = dst->at(x, y);
      if (n == 0) {
        std::memset(o, 0, 4);
        continue;
      }
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(sum[c] / n);
      o[3] = uint8_t(sum[3] / area);
    }
}

struct Geometry {
  int w, h, padding;
};
// Sizes 1 x 1 and 2 x 11 force the limited radius down to 0, and radius 40 is limited on every
// size here. The paddings give both packed rows and rows with spare bytes.
const Geometry kGeometries[] = {{1, 1, 0},  {3, 3, 4},  {7, 5, 0}, {17, 4, 12},
                                {33, 9, 4}, {2, 11, 8}, {64, 3, 0}};
const int kRadii[] = {1, 2, 3, 5, 40};
const int kLevels[] = {0, 1, 2, 3, 4};

}  // namespace

TEST(Blur, MatchesWindowAverageInBothRoundingModes) {
  uint32_t seed = 1;
  for (const Geometry& g : kGeometries)
    for (int radius : kRadii)
      for (int level : kLevels) {
        PixelBuffer src(g.w, g.h, 4, g.padding, seed);
        PixelBuffer dst(g.w, g.h, 4, (g.padding + 4) % 16, seed + 1);
        const PixelBuffer srcBefore = src;
        PixelBuffer want = dst;
        BruteBlur(src, &want, radius, /*round=*/level >= 3);
        CImageARGB s = src.Argb(level), d = dst.Argb(0);
        s.BlurTo(d, radius);
        SCOPED_TRACE(testing::Message()
                     << g.w << "x" << g.h << " r " << radius << " level " << level);
        EXPECT_TRUE(SameBytes(dst, want)) << "BlurTo";
        EXPECT_TRUE(SameBytes(src, srcBefore)) << "BlurTo source";

        // In place: the same bytes in the pixels, the pitch bytes untouched.
        CImageARGB inPlace = src.Argb(level);
        inPlace.Blur(radius);
        PixelBuffer wantInPlace = srcBefore;
        BruteBlur(srcBefore, &wantInPlace, radius, level >= 3);
        EXPECT_TRUE(SameBytes(src, wantInPlace)) << "Blur";
        ++seed;
      }
}

TEST(Blur, RoundingExceedsTruncationByAtMostOne) {
  PixelBuffer src(40, 30, 4, 0, 9);
  PixelBuffer a(40, 30, 4, 0, 0), b(40, 30, 4, 0, 0);
  CImageARGB da = a.Argb(0), db = b.Argb(0);
  src.Argb(0).BlurTo(da, 4);
  src.Argb(3).BlurTo(db, 4);
  int raised = 0;
  for (size_t i = 0; i < a.bytes.size(); ++i) {
    ASSERT_TRUE(b.bytes[i] == a.bytes[i] || b.bytes[i] == a.bytes[i] + 1) << i;
    raised += b.bytes[i] != a.bytes[i];
  }
  EXPECT_GT(raised, 0);  // about half of the averages round up
}

TEST(Blur, RadiusLimitedOnSmallImages) {
  // 3 x 3 with radius 5 averages each pixel over its clipped window of radius 1.
  PixelBuffer src(3, 3, 4, 0, 21);
  PixelBuffer r5 = src, r1 = src;
  r5.Argb(0).Blur(5);
  r1.Argb(0).Blur(1);
  EXPECT_EQ(r5.bytes, r1.bytes);
  PixelBuffer want = src;
  BruteBlur(src, &want, 1, false);
  EXPECT_EQ(r5.bytes, want.bytes);
  // Centre: the whole image; corner: its 2 x 2 block.
  int centre = 0, corner = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) centre += src.at(x, y)[1];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) corner += src.at(x, y)[1];
  EXPECT_EQ(r5.at(1, 1)[1], centre / 9);
  EXPECT_EQ(r5.at(0, 0)[1], corner / 4);
  EXPECT_EQ(r5.at(2, 2)[3], 0);
}

TEST(Blur, RefusalsAndRadiusZero) {
  PixelBuffer src(6, 5, 4, 0, 31);
  const PixelBuffer before = src;
  src.Argb(0).Blur(0);
  src.Argb(3).Blur(-3);
  EXPECT_EQ(src.bytes, before.bytes);

  PixelBuffer dst(6, 5, 4, 8, 32);
  CImageARGB d = dst.Argb(0);
  src.Argb(0).BlurTo(d, 0);  // radius 0 copies the rows, leaves the pitch bytes
  for (int y = 0; y < 5; ++y) EXPECT_EQ(0, std::memcmp(dst.at(0, y), src.at(0, y), 24));
  PixelBuffer other(5, 5, 4, 0, 33);
  const PixelBuffer otherBefore = other;
  CImageARGB o = other.Argb(0);
  src.Argb(3).BlurTo(o, 2);  // sizes differ
  src.Argb(3).AlphaBlurTo(o, 2);
  EXPECT_EQ(other.bytes, otherBefore.bytes);
  CImageARGB empty;
  empty.Blur(3);
  empty.AlphaBlur(3);
  src.Argb(0).BlurTo(empty, 3);
}

TEST(AlphaBlur, MatchesDefinitionAtEveryLevel) {
  uint32_t seed = 500;
  for (const Geometry& g : kGeometries)
    for (int radius : kRadii)
      for (int level : kLevels) {
        PixelBuffer src(g.w, g.h, 4, g.padding, seed++);
        std::mt19937 rng(seed);
        for (int y = 0; y < g.h; ++y)  // many transparent pixels, some of them in runs
          for (int x = 0; x < g.w; ++x)
            if (rng() % 3 == 0 || (x / 4 + y) % 5 == 0) src.at(x, y)[3] = 0;
        const PixelBuffer srcBefore = src;
        PixelBuffer dst(g.w, g.h, 4, g.padding / 2, seed++);
        PixelBuffer want = dst;
        BruteAlphaBlur(src, &want, radius);
        CImageARGB d = dst.Argb(level);
        src.Argb(0).AlphaBlurTo(d, radius);  // the destination's level picks the path
        SCOPED_TRACE(testing::Message()
                     << g.w << "x" << g.h << " r " << radius << " level " << level);
        EXPECT_TRUE(SameBytes(dst, want)) << "AlphaBlurTo";
        src.Argb(level).AlphaBlur(radius);
        PixelBuffer wantInPlace = srcBefore;
        BruteAlphaBlur(srcBefore, &wantInPlace, radius);
        EXPECT_TRUE(SameBytes(src, wantInPlace)) << "AlphaBlur";
      }
}

TEST(AlphaBlur, TransparentStaysZeroAndLonePixelKeepsColour) {
  for (int level : {0, 3}) {
    PixelBuffer clear(9, 7, 4, 0, 1);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) clear.at(x, y)[3] = 0;
    clear.Argb(level).AlphaBlur(2);
    for (uint8_t b : clear.bytes) ASSERT_EQ(b, 0);

    PixelBuffer lone(9, 7, 4, 0, 0);
    std::fill(lone.bytes.begin(), lone.bytes.end(), 0);
    std::memcpy(lone.at(4, 3), "\x30\x60\x90\xC8", 4);  // alpha 200
    lone.Argb(level).AlphaBlur(1);
    // Every pixel whose window holds it: its colour, alpha 200 / 9 = 22.
    for (int y = 2; y <= 4; ++y)
      for (int x = 3; x <= 5; ++x) EXPECT_EQ(0, std::memcmp(lone.at(x, y), "\x30\x60\x90\x16", 4));
    EXPECT_EQ(0, std::memcmp(lone.at(2, 3), "\0\0\0\0", 4));
  }
}

// Contrast scales the distance from 128, then rounds and saturates: at factor 2, 192 becomes 128 +
// 128 = 256 and is held at 255; at 0.5, 255 becomes 191.5 and rounds to 192. Factors 2.5, -0.1 and
// NaN leave the pixel unchanged. Alpha is the fourth value and is kept in every case.
TEST(AdjustContrast, WorkedValuesAndRange) {
  struct Case {
    float factor;
    uint8_t in[4];
    uint8_t out[4];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {2.0f, {128, 192, 64, 77}, {128, 255, 0, 77}},   {1.0f, {3, 128, 250, 9}, {3, 128, 250, 9}},
      {0.0f, {0, 255, 17, 200}, {128, 128, 128, 200}}, {0.5f, {0, 255, 100, 1}, {64, 192, 114, 1}},
      {2.5f, {0, 255, 17, 5}, {0, 255, 17, 5}},        {-0.1f, {0, 255, 17, 5}, {0, 255, 17, 5}},
      {nan, {0, 255, 17, 5}, {0, 255, 17, 5}},
  };
  for (const Case& c : cases) {
    uint8_t px[8];
    std::memcpy(px, c.in, 4);
    std::memcpy(px + 4, c.in, 4);
    CImageARGB img(px, 1, 2, 4);
    img.AdjustContrast(c.factor);
    EXPECT_EQ(0, std::memcmp(px, c.out, 4)) << c.factor << ": " << int(px[0]) << " " << int(px[1])
                                            << " " << int(px[2]) << " " << int(px[3]);
  }
}

// Each colour byte is limited to 0..255 after the shift: 250 + 25 gives 255 and 0 - 30 gives 0.
// The INT_MAX case needs care in the filter, since adding 100 to it in int would overflow.
TEST(AdjustBrightness, SaturatesAndKeepsAlpha) {
  struct Case {
    int delta;
    uint8_t out[4];
  };
  const Case cases[] = {{25, {25, 125, 255, 40}}, {-30, {0, 70, 220, 40}},
                        {0, {0, 100, 250, 40}},   {INT_MAX, {255, 255, 255, 40}},
                        {INT_MIN, {0, 0, 0, 40}}, {300, {255, 255, 255, 40}}};
  for (const Case& c : cases) {
    uint8_t px[4] = {0, 100, 250, 40};
    CImageARGB img(px, 1, 1, 4);
    img.AdjustBrightness(c.delta);
    EXPECT_EQ(0, std::memcmp(px, c.out, 4)) << c.delta;
  }
}

TEST(SubtractGray, PerPixelFloorAtZero) {
  PixelBuffer img(5, 3, 4, 4, 7);
  PixelBuffer gray(5, 3, 1, 3, 8);
  const PixelBuffer before = img;
  CImageARGB a = img.Argb(0);
  a.SubtractGray(gray.Byte(0));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(img.at(x, y)[c], std::max(0, before.at(x, y)[c] - gray.at(x, y)[0]));
      EXPECT_EQ(img.at(x, y)[3], before.at(x, y)[3]);
    }
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(img.at(5, y), before.at(5, y), 4));
  PixelBuffer small(4, 3, 1, 0, 9);
  const PixelBuffer after = img;
  a.SubtractGray(small.Byte(0));
  EXPECT_EQ(img.bytes, after.bytes);
}

TEST(ColorKeyAlpha, AntialiasedSteps) {
  const uint32_t key = 0x00102030;  // R 0x30, G 0x20, B 0x10
  const uint8_t keyPx[4] = {0x10, 0x20, 0x30, 255};
  const uint8_t otherPx[4] = {0x10, 0x20, 0x90, 255};
  auto make = [&](const char* layout, int w, int h) {
    PixelBuffer p(w, h, 4, 8, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(p.at(x, y), layout[y * w + x] == 'k' ? keyPx : otherPx, 4);
    return p;
  };
  // A key pixel whose three neighbours differ: 3 x 64.
  PixelBuffer a = make(
      "ko"
      "oo",
      2, 2);
  a.Argb(0).ColorKeyAlpha(key, 0);
  EXPECT_EQ(a.at(0, 0)[3], 192);
  EXPECT_EQ(a.at(1, 1)[3], 255);  // stands in for its own neighbours: 4 x 64, limited to 255
  EXPECT_EQ(a.at(1, 0)[3], 255);

  // A matching 2 x 2 block: 0 at its top-left; the right column sees its own column.
  PixelBuffer b = make(
      "kko"
      "kko"
      "ooo",
      3, 3);
  b.Argb(0).ColorKeyAlpha(key, 0);
  EXPECT_EQ(b.at(0, 0)[3], 0);
  EXPECT_EQ(b.at(1, 0)[3], 128);
  EXPECT_EQ(b.at(0, 1)[3], 128);
  EXPECT_EQ(b.at(1, 1)[3], 192);

  // Tolerance: a difference equal to it still matches; transparent pixels stay 0; the pitch
  // bytes are untouched.
  PixelBuffer c = make(
      "kk"
      "kk",
      2, 2);
  c.at(1, 1)[2] = 0x30 + 12;
  c.at(0, 1)[3] = 0;
  const PixelBuffer cBefore = c;
  c.Argb(0).ColorKeyAlpha(key, 12);
  EXPECT_EQ(c.at(0, 0)[3], 0);
  EXPECT_EQ(c.at(0, 1)[3], 0);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(c.at(2, y), cBefore.at(2, y), 8));
  c.at(0, 0)[3] = 255;
  c.Argb(0).ColorKeyAlpha(key, 11);
  EXPECT_EQ(c.at(0, 0)[3], 64);
}

TEST(GradientFill, LayoutCornersAndTransparentPixels) {
  const uint32_t c1 = 0x00204060, c2 = 0x00A0C0E0;  // 0x00BBGGRR
  const uint32_t m = 0x006080A0;
  struct Case {
    int layout;
    uint32_t tl, tr, bl, br;
  };
  const Case cases[] = {{0, c2, c2, c1, c1}, {1, c1, c1, c2, c2}, {2, c2, c1, c2, c1},
                        {3, c1, c2, c1, c2}, {4, c2, m, m, c1},   {5, m, c2, c1, m},
                        {6, m, c1, c2, m},   {7, c1, m, m, c2},   {9, c2, c2, c1, c1},
                        {-1, c2, c2, c1, c1}};
  const int W = 7, H = 5;
  for (const Case& c : cases) {
    PixelBuffer p(W, H, 4, 4, 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) p.at(x, y)[3] = uint8_t(1 + x + y);
    p.at(3, 2)[3] = 0;
    const PixelBuffer before = p;
    p.Argb(0).GradientFill(0, 0, W - 1, H - 1, c.layout, c1, c2);
    auto bgr = [](uint32_t c) {
      return std::vector<uint8_t>{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    };
    auto px = [&](int x, int y) { return std::vector<uint8_t>(p.at(x, y), p.at(x, y) + 3); };
    EXPECT_EQ(px(0, 0), bgr(c.tl)) << c.layout;
    EXPECT_EQ(px(W - 1, 0), bgr(c.tr)) << c.layout;
    EXPECT_EQ(px(0, H - 1), bgr(c.bl)) << c.layout;
    EXPECT_EQ(px(W - 1, H - 1), bgr(c.br)) << c.layout;
    EXPECT_EQ(0, std::memcmp(p.at(3, 2), before.at(3, 2), 4)) << c.layout;
    for (int y = 0; y < H; ++y) {
      EXPECT_EQ(p.at(0, y)[3], before.at(0, y)[3]);
      EXPECT_EQ(0, std::memcmp(p.at(W, y), before.at(W, y), 4));
    }
  }
  // Layout 3 over the image: column 0 is exactly c1 on every row.
  PixelBuffer q(6, 6, 4, 0, 4);
  for (int y = 0; y < 6; ++y) q.at(0, y)[3] = 255;
  q.Argb(0).GradientFill(0, 0, 6, 6, 3, c1, c2);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(0, std::memcmp(q.at(0, y), "\x20\x40\x60", 3)) << y;
  // Empty heights and widths do nothing.
  const PixelBuffer qBefore = q;
  q.Argb(0).GradientFill(0, 3, 6, 3, 1, c1, c2);
  q.Argb(0).GradientFill(2, 0, 2, 6, 1, c1, c2);
  EXPECT_EQ(q.bytes, qBefore.bytes);
}

TEST(EdgeDetect, StrictThresholdAndZeroBorder) {
  // A vertical step of 10: gx = 30 at the two columns beside it, gy = 0, so 900 > 100 t.
  for (int level : {0, 3}) {
    for (int w : {6, 12, 27}) {
      PixelBuffer g(w, 5, 1, 0, 0);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < w; ++x) g.at(x, y)[0] = x < w / 2 ? 50 : 60;
      for (int t : {8, 9}) {
        PixelBuffer e(w, 5, 1, 0, 77);  // dirty destination
        CImageByte dst = e.Byte(0);
        g.Byte(level).EdgeDetect(dst, t, 200);
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < w; ++x) {
            const bool edge = y >= 1 && y <= 3 && (x == w / 2 - 1 || x == w / 2) && t == 8;
            ASSERT_EQ(e.at(x, y)[0], edge ? 200 : 0)
                << "level " << level << " w " << w << " t " << t << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST(EdgeDetect, MatchesDefinitionAndRefusesBadInput) {
  uint32_t seed = 900;
  for (int level : {0, 3, 4})
    for (int w : {3, 9, 10, 11, 17, 40}) {
      PixelBuffer g(w, 6, 1, 0, seed++);
      PixelBuffer e(w, 6, 1, 3, seed++);  // the destination may have its own pitch
      PixelBuffer want = e;
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t v = 0;
          if (x >= 1 && x <= w - 2 && y >= 1 && y <= 4) {
            auto P = [&](int dx, int dy) { return int(g.at(x + dx, y + dy)[0]); };
            const int gx = P(1, -1) + P(1, 0) + P(1, 1) - P(-1, -1) - P(-1, 0) - P(-1, 1);
            const int gy = P(-1, 1) + P(0, 1) + P(1, 1) - P(-1, -1) - P(0, -1) - P(1, -1);
            if (gx * gx + gy * gy > 100 * 50) v = 9;
          }
          want.at(x, y)[0] = v;
        }
      CImageByte dst = e.Byte(0);
      g.Byte(level).EdgeDetect(dst, 50, 9);
      EXPECT_TRUE(SameBytes(e, want)) << "EdgeDetect";
    }
  // Refused: padded source, threshold 0 or below, sizes differ, a huge threshold marks nothing.
  PixelBuffer padded(8, 4, 1, 2, 1), dst(8, 4, 1, 0, 2), other(7, 4, 1, 0, 3);
  const PixelBuffer dstBefore = dst, otherBefore = other;
  CImageByte d = dst.Byte(0), o = other.Byte(0);
  padded.Byte(3).EdgeDetect(d, 1, 255);
  PixelBuffer packed(8, 4, 1, 0, 4);
  packed.Byte(3).EdgeDetect(d, 0, 255);
  packed.Byte(3).EdgeDetect(d, -5, 255);
  packed.Byte(3).EdgeDetect(o, 1, 255);
  EXPECT_EQ(dst.bytes, dstBefore.bytes);
  EXPECT_EQ(other.bytes, otherBefore.bytes);
  packed.Byte(3).EdgeDetect(d, INT_MAX, 255);
  for (uint8_t b : dst.bytes) EXPECT_EQ(b, 0);
}

// At radius 1450 the sum is at most 255 x 8415801 = 2146029255, below 2^31 - 1; radius 1451 has
// 2903^2 pixels and reaches 2148989295. With 2900 columns the window holds no more than 2900 x
// 2903 pixels, which fits again.
TEST(Blur, WindowSumsBeyond32BitsTakeWideSums) {
  // 255 x 2901^2 still fits in int32; one more pixel per side does not, unless the image clips
  // the window.
  EXPECT_TRUE(filters::SumsFit32(1450, 5000, 5000));
  EXPECT_FALSE(filters::SumsFit32(1451, 5000, 5000));
  EXPECT_TRUE(filters::SumsFit32(1451, 2900, 5000));
  EXPECT_TRUE(filters::SumsFit32(100000, 1920, 1080));
}

// Each glow kernel is its blur kernel followed by the screen with the picture (B, G, R only for
// the truncating one, every byte for the others, whose blurred alpha is 0), on images tall
// enough for narrow and wide windows, over the whole frame and in row ranges of which every
// one after the first resumes from the sums the one above left.
TEST(FilterKernels, GlowIsTheBlurThenTheScreen) {
  struct Kernel {
    const char* name;
    filters::GlowKernel glow;
    filters::BlurKernel blur;
    int channels;
  };
  std::vector<Kernel> kernels = {
    {"c", filters::box_glow_c, filters::box_blur_c, 3},
    {"round c", filters::box_glow_round_c, filters::box_blur_round_c, 4},
#if QFX_X86
    {"sse2", filters::box_glow_sse2, filters::box_blur_sse2, 4},
#endif
  };
#if QFX_X86
  if (simd::CpuHasAvx2())
    kernels.push_back({"avx2", filters::box_glow_avx2, filters::box_blur_sse2, 4});
#endif
  struct Shape {
    int w, h, padding;
  };
  const Shape shapes[] = {{1, 1, 0}, {8, 3, 4}, {45, 31, 12}, {77, 40, 0}, {130, 19, 36}};
  const std::vector<std::vector<int>> cuts = {{}, {1}, {7, 8, 20}, {13, 14, 15, 16}};
  uint32_t seed = 1200;
  for (const Shape& sh : shapes)
    for (int radius : {1, 3, 7, 8, 15, 60}) {
      const int r = Limit(radius, sh.w, sh.h);
      const PixelBuffer src(sh.w, sh.h, 4, sh.padding, seed++);
      const PixelBuffer dst(sh.w, sh.h, 4, sh.padding + 8, seed++);
      std::vector<int32_t> scratch(filters::BoxBlurScratch(sh.w, r) + 4);
      int32_t* acc = scratch.data();
      while (reinterpret_cast<uintptr_t>(acc) % 16 != 0) ++acc;
      for (const Kernel& k : kernels) {
        PixelBuffer want = dst;
        k.blur(want.data(), want.pitch, src.data(), src.pitch, sh.w, 0, sh.h, sh.h, r, acc);
        for (int y = 0; y < sh.h; ++y)
          for (int x = 0; x < sh.w; ++x)
            for (int c = 0; c < k.channels; ++c) {
              uint8_t& g = want.at(x, y)[c];
              g = uint8_t(255 - (((255 - src.at(x, y)[c]) * (255 - g)) >> 8));
            }
        for (const std::vector<int>& cut : cuts) {
          PixelBuffer got = dst;
          int begin = 0;
          std::vector<int> ends = cut;
          ends.push_back(sh.h);
          for (int end : ends) {
            end = std::min(end, sh.h);
            if (end <= begin) continue;
            k.glow(got.data(), got.pitch, src.data(), src.pitch, sh.w, begin, end, sh.h, r, acc,
                   begin > 0);
            begin = end;
          }
          EXPECT_TRUE(SameBytes(got, want)) << k.name << " " << sh.w << "x" << sh.h << " r " << r
                                            << ", " << cut.size() << " cuts";
        }
      }
    }
}

TEST(FilterKernels, RowStripsGiveTheWholeFrameBytes) {
  // Kernels take a row range; strips started anywhere must rebuild their window sums exactly.
  const int w = 37, h = 29;
  PixelBuffer src(w, h, 4, 12, 77);
  for (int y = 0; y < h; y += 3) src.at(y % w, y)[3] = 0;
  using Kernel =
      void (*)(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int, int, int32_t*);
  struct Row {
    const char* name;
    Kernel kernel;
  };
  std::vector<Row> rows = {
    {"box truncating", filters::box_blur_c},
    {"box rounding", filters::box_blur_round_c},
    {"alpha", filters::alpha_blur_c},
#if QFX_X86
    {"box sse2", filters::box_blur_sse2},
    {"alpha sse2", filters::alpha_blur_sse2},
#endif
  };
  for (const Row& row : rows)
    for (int r : {1, 4, 14}) {
      // 16-byte aligned start inside; room for either blur.
      std::vector<int32_t> scratch(
          std::max(filters::BoxBlurScratch(w, r), filters::AlphaBlurScratch(w, h, r)) + 4);
      int32_t* acc16 = scratch.data();
      while (reinterpret_cast<uintptr_t>(acc16) % 16 != 0) ++acc16;
      qfx_test::ExpectStripsMatchWhole(
          PixelBuffer(w, h, 4, 4, 1), {{5, 6, 17, 28}},
          [&](PixelBuffer& d, int y0, int y1) {
            row.kernel(d.data(), d.pitch, src.data(), src.pitch, w, y0, y1, h, r, acc16);
          },
          std::string(row.name) + " r " + std::to_string(r));
    }
}

// ---- the blurs' exact division ----

namespace {

// The window areas a blur of radius r divides by: widths and heights from r + 1 to 2r + 1
// (every `step`-th of them, and 2r + 1).
void AddAreas(int r, std::set<uint32_t>* areas, int step = 1) {
  std::vector<uint32_t> sides;
  for (int s = r + 1; s < 2 * r + 1; s += step) sides.push_back(uint32_t(s));
  sides.push_back(uint32_t(2 * r + 1));
  for (uint32_t c : sides)
    for (uint32_t v : sides) areas->insert(c * v);
}

// `got(n)` against floor((n + bias) / d) for every n in 0 .. maxN. With `each`, every numerator
// is computed; otherwise, `got` being nondecreasing like the quotient, it is compared at both
// ends of each run of numerators sharing a quotient, which covers every numerator between.
template <class Got>
::testing::AssertionResult QuotientsHold(uint32_t d, uint32_t bias, uint32_t maxN, Got got,
                                         bool each) {
  auto failure = [&](uint32_t n, uint32_t want) {
    return ::testing::AssertionFailure() << "divisor " << d << " bias " << bias << ": numerator "
                                         << n << " gives " << got(n) << ", floor " << want;
  };
  if (each) {
    uint32_t q = bias / d, rem = bias % d;  // of n + bias, kept by counting
    for (uint32_t n = 0; n <= maxN; ++n) {
      if (got(n) != q) return failure(n, q);
      if (++rem == d) rem = 0, ++q;
    }
    return ::testing::AssertionSuccess();
  }
  for (uint64_t k = bias / d;; ++k) {
    const uint64_t lo = std::max<int64_t>(0, int64_t(k * d) - int64_t(bias));
    if (lo > maxN) break;
    const uint64_t hi = std::min<uint64_t>(maxN, k * d + d - 1 - bias);
    if (got(uint32_t(lo)) != k) return failure(uint32_t(lo), uint32_t(k));
    if (got(uint32_t(hi)) != k) return failure(uint32_t(hi), uint32_t(k));
  }
  return ::testing::AssertionSuccess();
}

// Every divider a blur makes for area d: the area's (truncating and rounding, 32-bit and, where
// there is one, 16-bit), the count's, and the single-precision rounding they stand in for.
void ExpectExactDividers(uint32_t d, bool each) {
  const uint32_t maxSum = 255 * d;
  for (bool round : {false, true}) {
    if (round && d > filters::kMaxRoundedDividerArea) continue;  // the float formula's areas
    filters::AreaDivider a;
    filters::MakeAreaDividers(&a, int(d), 1, 1, round);  // d columns of one row
    SCOPED_TRACE(testing::Message() << "area " << d << (round ? " rounding" : " truncating"));
    ASSERT_EQ(a.bias, round ? d / 2 : 0);
    EXPECT_TRUE(QuotientsHold(
        d, a.bias, maxSum,
        [&](uint32_t n) {
          return filters::Divide(n + a.bias, {a.mul, a.shift});
        },
        each));
    if (a.mul16 != 0) {
      ASSERT_LE(maxSum + a.bias, 0xFFFFu);
      ASSERT_GE(a.shift16, 16);
      ASSERT_LE(a.shift16, 31);
      EXPECT_TRUE(QuotientsHold(
          d, a.bias, maxSum, [&](uint32_t n) { return ((n + a.bias) * a.mul16) >> a.shift16; },
          each));
    }
    if (round) {
      EXPECT_TRUE(QuotientsHold(
          d, a.bias, maxSum, [&](uint32_t n) { return uint32_t(float(n) / float(d) + 0.5f); },
          each))
          << "the single-precision rounding";
    }
  }
  const filters::Divider c = filters::CountDivider(int(d));
  EXPECT_TRUE(QuotientsHold(
      d, 0, maxSum, [&](uint32_t n) { return filters::Divide(n, c); }, each))
      << "count " << d;
}

}  // namespace

TEST(BlurDividers, QuotientsOfEveryWindowSum) {
  // The radii the effects blur with: dreamy glow 1 .. 40, pencil sketch 4, picture-in-picture up
  // to 52 at 1080p and 105 at 4K; 127 is the largest radius whose rounded averages take the
  // dividers. Beyond, a spread of widths and heights of larger windows (truncating averages and
  // counts only divide by those).
  std::set<uint32_t> areas;
  for (int r = 0; r <= 40; ++r) AddAreas(r, &areas);
  for (int r : {52, 105, 127}) AddAreas(r, &areas);
  for (int r : {128, 255, 539, 1450}) AddAreas(r, &areas, r / 7);
  for (uint32_t d : areas) ExpectExactDividers(d, false);
  // Numerator by numerator for the effects' default windows and the interiors of larger ones.
  std::set<uint32_t> each;
  AddAreas(4, &each);
  AddAreas(5, &each);
  for (int r : {10, 20, 40, 52, 105, 127}) each.insert(uint32_t((2 * r + 1) * (2 * r + 1)));
  for (uint32_t d : each) ExpectExactDividers(d, true);

  // The default windows of dreamy glow and pencil sketch run the 16-bit path throughout.
  std::set<uint32_t> small;
  AddAreas(5, &small);
  for (uint32_t d : small) {
    filters::AreaDivider a;
    filters::MakeAreaDividers(&a, int(d), 1, 1, true);
    EXPECT_NE(a.mul16, 0) << "area " << d;
  }
}

TEST(Blur, AreasBeyond16BitsKeepTheSinglePrecisionRounding) {
  // From 2^16 pixels on, sum / area + 0.5f can round a quotient just below one half upwards:
  // 8487296 / 66049 = 128.49999..., which the float formula makes 129. A 257 x 257 image with
  // radius 128 gives its centre that window; the rounding paths must keep 129.
  const int n = 257;
  PixelBuffer src(n, n, 4, 0, 1);
  int raised = 33024;  // 128 x 66049 + 33024 = 8487296
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) src.at(x, y)[0] = uint8_t(128 + (raised-- > 0));
  for (int level : {0, 3}) {
    PixelBuffer dst(n, n, 4, 0, 2);
    CImageARGB d = dst.Argb(0);
    src.Argb(level).BlurTo(d, 128);
    EXPECT_EQ(dst.at(128, 128)[0], level >= 3 ? 129 : 128) << "level " << level;
  }
  PixelBuffer dst(n, n, 4, 0, 3);
  std::vector<int32_t> scratch(filters::BoxBlurScratch(n, 128) + 4);
  int32_t* acc = scratch.data();
  while (reinterpret_cast<uintptr_t>(acc) % 16 != 0) ++acc;
  filters::box_blur_round_c(dst.data(), dst.pitch, src.data(), src.pitch, n, 0, n, n, 128, acc);
  EXPECT_EQ(dst.at(128, 128)[0], 129) << "box_blur_round_c";
}

namespace {

// Window sums from a summed-area table and plain division: the blurs' definitions for any
// radius at the cost of a few additions per pixel.
class WindowSums {
 public:
  WindowSums(const PixelBuffer& src, bool visibleOnly) : w_(src.width), h_(src.height) {
    table_.assign(size_t(w_ + 1) * (h_ + 1) * 5, 0);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        const uint8_t* p = src.at(x, y);
        const bool counted = !visibleOnly || p[3] != 0;
        for (int c = 0; c < 5; ++c) {
          const int64_t v = !counted ? 0 : c < 4 ? p[c] : 1;
          At(x + 1, y + 1, c) = v + At(x, y + 1, c) + At(x + 1, y, c) - At(x, y, c);
        }
      }
  }
  // Channel c (4: the pixel count) over columns x0 .. x1 and rows y0 .. y1.
  int64_t Sum(int x0, int y0, int x1, int y1, int c) {
    return At(x1 + 1, y1 + 1, c) - At(x0, y1 + 1, c) - At(x1 + 1, y0, c) + At(x0, y0, c);
  }

 private:
  int64_t& At(int x, int y, int c) { return table_[(size_t(y) * (w_ + 1) + x) * 5 + c]; }
  int w_, h_;
  std::vector<int64_t> table_;
};

void ReferenceBlur(const PixelBuffer& src, PixelBuffer* dst, int r, bool round, bool alpha) {
  WindowSums sums(src, alpha);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const int x0 = std::max(0, x - r), x1 = std::min(src.width - 1, x + r);
      const int y0 = std::max(0, y - r), y1 = std::min(src.height - 1, y + r);
      const int64_t area = int64_t(x1 - x0 + 1) * (y1 - y0 + 1);
      uint8_t* o = dst->at(x, y);
      if (!alpha) {
        for (int c = 0; c < 3; ++c) {
          const int64_t s = sums.Sum(x0, y0, x1, y1, c);
          o[c] = uint8_t(round ? int(float(s) / float(area) + 0.5f) : s / area);
        }
        o[3] = 0;
        continue;
      }
      const int64_t n = sums.Sum(x0, y0, x1, y1, 4);
      for (int c = 0; c < 4; ++c)
        o[c] = n == 0 ? 0 : uint8_t(sums.Sum(x0, y0, x1, y1, c) / (c < 3 ? n : area));
    }
}

}  // namespace

TEST(FilterKernels, BlursMatchPlainDivisionForEveryWindowSize) {
  // One image per path: the vector box blur's 16-bit sums (radius up to 7; at 7 the 14 x 14
  // window has no 16-bit divider) and 32-bit ones, the portable rounding through dividers up to
  // radius 127 and the float formula beyond 2^16 pixels, and the alpha blur with its table of
  // count dividers and, beyond 2^16 pixels, without.
  struct Case {
    int w, h, r, padding;
  };
  const Case kCases[] = {{37, 29, 4, 4},   {41, 33, 5, 0},     {45, 31, 7, 12},   {61, 47, 8, 8},
                         {203, 97, 40, 4}, {263, 259, 127, 8}, {263, 259, 128, 0}};
  using Kernel = std::function<void(PixelBuffer&, const PixelBuffer&, int, int32_t*)>;
  struct Path {
    const char* name;
    bool round, alpha;
    Kernel run;
  };
  auto box_c = [](bool round) {
    const filters::BlurKernel kernel = round ? filters::box_blur_round_c : filters::box_blur_c;
    return [kernel](PixelBuffer& d, const PixelBuffer& s, int r, int32_t* acc) {
      kernel(d.data(), d.pitch, s.data(), s.pitch, s.width, 0, s.height, s.height, r, acc);
    };
  };
  std::vector<Path> paths = {
    {"box_blur_c truncating", false, false, box_c(false)},
    {"box_blur_round_c", true, false, box_c(true)},
    {"alpha_blur_c", false, true,
     [](PixelBuffer& d, const PixelBuffer& s, int r, int32_t* acc) {
       filters::alpha_blur_c(d.data(), d.pitch, s.data(), s.pitch, s.width, 0, s.height, s.height,
                             r, acc);
     }},
#if QFX_X86
    {"box_blur_sse2", true, false,
     [](PixelBuffer& d, const PixelBuffer& s, int r, int32_t* acc) {
       filters::box_blur_sse2(d.data(), d.pitch, s.data(), s.pitch, s.width, 0, s.height, s.height,
                              r, acc);
     }},
    {"alpha_blur_sse2", false, true,
     [](PixelBuffer& d, const PixelBuffer& s, int r, int32_t* acc) {
       filters::alpha_blur_sse2(d.data(), d.pitch, s.data(), s.pitch, s.width, 0, s.height,
                                s.height, r, acc);
     }},
#endif
  };
  uint32_t seed = 900;
  for (const Case& c : kCases) {
    PixelBuffer src(c.w, c.h, 4, c.padding, seed++);
    std::mt19937 rng(seed);
    for (int y = 0; y < c.h; ++y)  // transparent pixels alone and in blocks
      for (int x = 0; x < c.w; ++x)
        if (rng() % 3 == 0 || (x / 16 + y / 8) % 4 == 0) src.at(x, y)[3] = 0;
    std::vector<int32_t> scratch(
        std::max(filters::BoxBlurScratch(c.w, c.r), filters::AlphaBlurScratch(c.w, c.h, c.r)) + 4);
    int32_t* acc = scratch.data();
    while (reinterpret_cast<uintptr_t>(acc) % 16 != 0) ++acc;
    for (const Path& p : paths) {
      const PixelBuffer dst(c.w, c.h, 4, c.padding + 4, seed);
      PixelBuffer got = dst, want = dst;
      p.run(got, src, c.r, acc);
      ReferenceBlur(src, &want, c.r, p.round, p.alpha);
      EXPECT_TRUE(SameBytes(got, want)) << p.name << " " << c.w << "x" << c.h << " r " << c.r;
    }
  }
}
