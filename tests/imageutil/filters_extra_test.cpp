// The further filters: worked values of each definition, the invariants they promise, the
// inputs they refuse, and the zoom blur's shared table cache under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "imageutil/image_utility.h"
#include "tests/common/pixel_buffer.h"

using namespace QFXImageUtility;

namespace {

using qfx_test::PixelBuffer;

// One ARGB pixel through an operation.
std::vector<int> One(uint8_t b, uint8_t g, uint8_t r, uint8_t a, void (*op)(CImageARGB&)) {
  // The pixel lives on the stack and the image views it with a 4-byte pitch, so the operation
  // writes straight into px. The result is returned as ints so that a failed comparison prints
  // numbers, not characters.
  uint8_t px[4] = {b, g, r, a};
  CImageARGB img(px, 1, 1, 4);
  op(img);
  return {px[0], px[1], px[2], px[3]};
}

}  // namespace

TEST(ColourMaps, WorkedValues) {
  using V = std::vector<int>;
  // Posterize rounds down to a multiple of the step: with step 64, 63 becomes 0 and 200 becomes 3
  // x 64 = 192. The highest value reached is 192, so 255 does not survive.
  EXPECT_EQ(One(0, 63, 200, 9, [](CImageARGB& i) { i.Posterize(64); }), (V{0, 0, 192, 9}));
  EXPECT_EQ(One(64, 255, 1, 9, [](CImageARGB& i) { i.Posterize(64); }), (V{64, 192, 0, 9}));
  // Steps of 1 or less and of 256 change nothing. The unary plus turns each lambda into a plain
  // function pointer, without which the braced list would hold three unrelated types.
  for (auto op : {+[](CImageARGB& i) { i.Posterize(1); }, +[](CImageARGB& i) { i.Posterize(0); },
                  +[](CImageARGB& i) { i.Posterize(256); }})
    EXPECT_EQ(One(63, 127, 201, 9, op), (V{63, 127, 201, 9}));

  EXPECT_EQ(One(0, 100, 255, 7, [](CImageARGB& i) { i.Invert(); }), (V{255, 155, 0, 7}));
  // Grey is the midpoint of the largest and smallest channel, (200 + 10) / 2 = 105; the middle
  // value 90 has no influence.
  EXPECT_EQ(One(10, 200, 90, 7, [](CImageARGB& i) { i.GrayMaxMin(); }), (V{105, 105, 105, 7}));

  // Inputs 50 to 200 are stretched over 0 to 255: 40 lies below the range and gives 0, 210 lies
  // above it and gives 255, and 125 gives 75 x 255 / 150 = 127.5, rounded to 128.
  EXPECT_EQ(One(40, 125, 210, 3, [](CImageARGB& i) { i.Levels(50, 200, 0, 255); }),
            (V{0, 128, 255, 3}));
  // A descending output range is accepted and inverts the picture, unlike the descending input
  // range refused below.
  EXPECT_EQ(One(0, 100, 255, 3, [](CImageARGB& i) { i.Levels(0, 255, 255, 0); }),
            (V{255, 155, 0, 3}));
  for (auto op : {+[](CImageARGB& i) { i.Levels(200, 50, 0, 255); },
                  +[](CImageARGB& i) { i.Levels(-1, 50, 0, 255); },
                  +[](CImageARGB& i) { i.Levels(0, 50, 0, 256); }})
    EXPECT_EQ(One(40, 125, 210, 3, op), (V{40, 125, 210, 3}));

  // Factors are in 256ths, in the memory order B, G, R, A: 128 halves green, 512 doubles red and 0
  // clears alpha.
  EXPECT_EQ(One(100, 100, 100, 50, [](CImageARGB& i) { i.MultiplyChannels(256, 128, 512, 0); }),
            (V{100, 50, 200, 0}));
  // Results are limited to 0 to 255 and fractions are dropped: 200 x 257 / 256 = 200.78 gives 200,
  // and 200 x 255 / 256 = 199.2 gives 199. The factor 1 << 30 has a product too large for 32 bits
  // and must still end at 255.
  EXPECT_EQ(
      One(200, 200, 200, 200, [](CImageARGB& i) { i.MultiplyChannels(-5, 1 << 30, 257, 255); }),
      (V{0, 255, 200, 199}));
}

TEST(AutoContrast, SCurveAboutTheMean) {
  // Mean of the colours is 100: it stays, 0 stays, values move away from it, monotone.
  PixelBuffer img(16, 1, 4, 0, 0);
  // The sixteen values add up to 1600, which puts the mean at exactly 100. Changing one of them
  // without balancing it moves the fixed point that the checks below rely on.
  const uint8_t values[16] = {0,   200, 100, 100, 100, 100, 100, 100,
                              100, 100, 90,  110, 60,  140, 85,  115};
  for (int x = 0; x < 16; ++x) {
    std::memset(img.at(x, 0), values[x], 3);
    img.at(x, 0)[3] = uint8_t(x);
  }
  img.Argb().AutoContrast(3.0f);
  EXPECT_EQ(img.at(0, 0)[0], 0);
  EXPECT_GT(img.at(1, 0)[1], 200);
  EXPECT_EQ(img.at(2, 0)[2], 100);
  EXPECT_LT(img.at(10, 0)[0], 90);
  EXPECT_GT(img.at(11, 0)[0], 110);
  // Inputs 60, 85 and 90 must keep their order after the curve, and so must 115 and 140 above the
  // mean.
  EXPECT_LT(img.at(12, 0)[0], img.at(14, 0)[0]);
  EXPECT_LT(img.at(14, 0)[0], img.at(10, 0)[0]);
  EXPECT_GT(img.at(13, 0)[0], img.at(15, 0)[0]);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(img.at(x, 0)[3], x);
  // A lone white pixel among black: the mean is low, 255 stays 255.
  uint8_t two[8] = {0, 0, 0, 1, 255, 255, 255, 1};
  CImageARGB pair(two, 2, 1, 8);
  pair.AutoContrast(2.0f);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[4], 255);

  // The reference is the already adjusted image; strengths that are zero, negative, NaN or
  // infinite must leave it as it is.
  const std::vector<uint8_t> before = img.bytes;
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()})
    img.Argb().AutoContrast(s);
  EXPECT_EQ(img.bytes, before);
}

TEST(MultiplyYUV, ZeroChromaGivesGreyAndUnitScalesRoundTrip) {
  // A width of 23 is no multiple of 4, 8 or 16, so code working in blocks of pixels also has a
  // remainder to handle.
  PixelBuffer img(23, 5, 4, 4, 17);
  const PixelBuffer before = img;
  img.Argb().MultiplyYUV(256, 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 23; ++x) {
      const uint8_t* p = img.at(x, y);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
      EXPECT_EQ(p[3], const_cast<PixelBuffer&>(before).at(x, y)[3]);
    }
  // Unit scales: the same as one conversion round trip.
  PixelBuffer again = before;
  // 256 is the unit scale. The conversion to YUV and back need not return the input exactly, so
  // the expectation is computed with the scalar conversions and not taken from the original
  // pixels.
  again.Argb().MultiplyYUV(256, 256, 256);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 23; ++x) {
      const uint8_t* p = const_cast<PixelBuffer&>(before).at(x, y);
      int32_t Y, U, V, r, g, b;
      RGBToYUV(p[2], p[1], p[0], &Y, &U, &V);
      YUVToRGB(Y, U, V, &r, &g, &b);
      const uint8_t* q = again.at(x, y);
      // YUVToRGB hands back plain integers that can leave the byte range, hence the clamp before
      // comparing.
      EXPECT_EQ(q[0], std::clamp(b, 0, 255));
      EXPECT_EQ(q[2], std::clamp(r, 0, 255));
    }
  // Column 23 is the first one past the row, so this compares the 4 padding bytes.
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(0, std::memcmp(again.at(23, y), const_cast<PixelBuffer&>(before).at(23, y), 4));
}

TEST(Emboss, DirectionsOnARampAndBorder) {
  struct Case {
    int direction, expect;
  };
  // Grey ramp 10 x: ahead minus behind along the direction, plus 128.
  const Case cases[] = {{0, 148}, {1, 148}, {2, 128}, {3, 108},
                        {4, 108}, {5, 108}, {6, 128}, {7, 148}};
  PixelBuffer g(9, 6, 1, 3, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) *g.at(x, y) = uint8_t(10 * x + 20);
  for (const Case& c : cases) {
    PixelBuffer out(9, 6, 1, 2, 1);
    CImageByte dst = out.Byte();
    g.Byte().EmbossTo(dst, c.direction);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) {
        // Border pixels lack a neighbour on some side and are set to the neutral 128 in every
        // direction.
        const bool border = x == 0 || y == 0 || x == 8 || y == 5;
        ASSERT_EQ(*out.at(x, y), border ? 128 : c.expect) << c.direction << " " << x << "," << y;
      }
  }
  // Out-of-range directions and size mismatches do nothing; in place works from a copy.
  PixelBuffer out(9, 6, 1, 0, 5);
  const std::vector<uint8_t> before = out.bytes;
  CImageByte dst = out.Byte();
  g.Byte().EmbossTo(dst, 8);
  g.Byte().EmbossTo(dst, -1);
  PixelBuffer small(8, 6, 1, 0, 6);
  CImageByte s = small.Byte();
  g.Byte().EmbossTo(s, 0);
  EXPECT_EQ(out.bytes, before);
  // At (4, 3) the neighbours are 70 and 50, giving 148. Without a copy the left one would already
  // have been overwritten with 148, and the result would be 70 - 148 + 128 = 50.
  PixelBuffer self = g;
  CImageByte selfImg = self.Byte();
  selfImg.EmbossTo(selfImg, 0);
  EXPECT_EQ(*self.at(4, 3), 148);

  // Colour: the luma ramp gives opposite offsets for opposite directions.
  PixelBuffer c(7, 4, 4, 0, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) std::memset(c.at(x, y), 30 * x, 3);
  PixelBuffer right(7, 4, 1, 0, 0), left(7, 4, 1, 0, 0);
  CImageByte r = right.Byte(), l = left.Byte();
  c.Argb().EmbossTo(r, 0);
  c.Argb().EmbossTo(l, 4);
  EXPECT_GT(*right.at(3, 1), 128);
  EXPECT_EQ(*right.at(3, 1) - 128, 128 - *left.at(3, 1));
  EXPECT_EQ(*right.at(0, 1), 128);
}

TEST(LayerBlends, WorkedValues) {
  struct Case {
    int a, b, multiply, add, overlay, hard, soft;
  };
  // Here a is the base and b the layer. The row 0, 200 separates two similar modes: overlay picks
  // its branch by the base and gives 0, hard light picks by the layer and gives 255 - 2 x 255 x 55
  // / 255 = 145. Multiplying 100 by 50 gives 19.6, rounded to 20.
  const Case cases[] = {{0, 77, 0, 77, 0, 0, 0},
                        {0, 200, 0, 200, 0, 145, 0},
                        {255, 255, 255, 255, 255, 255, 255},
                        {128, 128, 64, 255, 128, 128, 128},
                        {100, 50, 20, 150, 39, 39, 63},
                        {255, 0, 0, 255, 255, 0, 255}};
  using Op = void (CImageARGB::*)(const CImageARGB&);
  // The order must match the array of wanted values in the loop, as both are indexed by k.
  const Op ops[] = {&CImageARGB::MultiplyBlend, &CImageARGB::SaturatedAddBlend,
                    &CImageARGB::OverlayBlend, &CImageARGB::HardLightBlend,
                    &CImageARGB::SoftLightBlend};
  for (const Case& c : cases) {
    const int want[] = {c.multiply, c.add, c.overlay, c.hard, c.soft};
    for (int k = 0; k < 5; ++k) {
      // Base and layer get different alphas, so that the check for 33 shows the base's alpha is
      // kept and not blended.
      uint8_t base[4] = {uint8_t(c.a), uint8_t(c.a), uint8_t(c.a), 33};
      uint8_t layer[4] = {uint8_t(c.b), uint8_t(c.b), uint8_t(c.b), 99};
      CImageARGB dst(base, 1, 1, 4), src(layer, 1, 1, 4);
      (dst.*ops[k])(src);
      EXPECT_EQ(base[0], want[k]) << "blend " << k << " a " << c.a << " b " << c.b;
      EXPECT_EQ(base[2], want[k]);
      EXPECT_EQ(base[3], 33);
    }
  }
  // Widths of 4 and 3 do not match, so every blend must leave the base untouched.
  PixelBuffer a(4, 3, 4, 0, 1), b(3, 3, 4, 0, 2);
  const std::vector<uint8_t> before = a.bytes;
  CImageARGB dst = a.Argb();
  for (Op op : ops) (dst.*op)(b.Argb());
  EXPECT_EQ(a.bytes, before);
}

TEST(OneDimensionalBlurs, MatchWindowAverages) {
  for (bool horizontal : {true, false})
    for (int radius : {1, 2, 30}) {
      PixelBuffer img(11, 7, 4, 8, uint32_t(radius + horizontal));
      const PixelBuffer src = img;
      if (horizontal)
        img.Argb().BlurHorizontal(radius);
      else
        img.Argb().BlurVertical(radius);
      const int size = horizontal ? 11 : 7;
      // The expected radius is capped so that the window fits the blurred dimension: radius 30
      // becomes 5 over 11 columns and 3 over 7 rows.
      const int r = 2 * radius >= size ? (size - 1) / 2 : radius;
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
          for (int c = 0; c < 4; ++c) {
            const int i = horizontal ? x : y;
            int sum = 0, n = 0;
            // The window is cut at the image edge and the divisor n shrinks with it: with radius 2
            // the first pixel averages three values. Alpha is averaged like the colours, and the
            // division truncates.
            for (int j = std::max(0, i - r); j <= std::min(size - 1, i + r); ++j, ++n)
              sum += horizontal ? const_cast<PixelBuffer&>(src).at(j, y)[c]
                                : const_cast<PixelBuffer&>(src).at(x, j)[c];
            ASSERT_EQ(img.at(x, y)[c], sum / n) << horizontal << " r " << radius;
          }
      for (int y = 0; y < 7; ++y)
        EXPECT_EQ(0, std::memcmp(img.at(11, y), const_cast<PixelBuffer&>(src).at(11, y), 8));
    }
}

TEST(RadialZoomBlur, FixedPointsAndSharedCacheUnderThreads) {
  // Strength 0 or outside 0-1 changes nothing; the centre pixel samples only itself; a uniform
  // image stays uniform.
  PixelBuffer img(40, 30, 4, 4, 3);
  const std::vector<uint8_t> before = img.bytes;
  img.Argb().RadialZoomBlur(20, 15, 0.0f);
  img.Argb().RadialZoomBlur(20, 15, 1.5f);
  img.Argb().RadialZoomBlur(20, 15, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(img.bytes, before);
  PixelBuffer z = img;
  z.Argb().RadialZoomBlur(20, 15, 0.5f);
  EXPECT_EQ(0, std::memcmp(z.at(20, 15), img.at(20, 15), 4));
  // The corner must change, otherwise a blur that did nothing would pass the centre check.
  EXPECT_NE(0, std::memcmp(z.at(0, 0), img.at(0, 0), 4));
  PixelBuffer flat(9, 9, 4, 0, 0);
  std::fill(flat.bytes.begin(), flat.bytes.end(), 77);
  flat.Argb().RadialZoomBlur(-5, 40, 1.0f);
  for (uint8_t b : flat.bytes) ASSERT_EQ(b, 77);

  // Many geometries from several threads (more than the cache holds) give the bytes of a
  // lone run.
  struct Job {
    int cx, cy;
    float strength;
  };
  // The first and fifth jobs share a centre but differ in strength, so a table looked up by centre
  // alone would give wrong bytes. One centre lies outside the image.
  const Job jobs[] = {{20, 15, 0.5f},   {0, 0, 0.25f},  {39, 29, 1.0f},
                      {-10, 50, 0.75f}, {20, 15, 0.3f}, {5, 25, 0.9f}};
  std::vector<std::vector<uint8_t>> alone;
  for (const Job& j : jobs) {
    PixelBuffer p = img;
    p.Argb().RadialZoomBlur(j.cx, j.cy, j.strength);
    alone.push_back(p.bytes);
  }
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round)
        for (size_t k = 0; k < std::size(jobs); ++k) {
          // The start shifts with thread and round, so threads tend to ask for different
          // geometries at once: thread 1 in round 2 begins with job 3.
          const size_t j = (k + t + round) % std::size(jobs);
          PixelBuffer p = img;
          p.Argb().RadialZoomBlur(jobs[j].cx, jobs[j].cy, jobs[j].strength);
          mismatches[t] += p.bytes != alone[j];
        }
    });
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(GreyAdjustments, BrightnessContrastMean) {
  PixelBuffer g(4, 2, 1, 3, 0);
  const uint8_t v[8] = {0, 64, 128, 250, 192, 10, 20, 30};
  for (int i = 0; i < 8; ++i) *g.at(i % 4, i / 4) = v[i];
  // The sum is 694, and 694 / 8 truncates to 86. The 3 padding bytes per row must not enter it.
  EXPECT_EQ(g.Byte().Mean(), (0 + 64 + 128 + 250 + 192 + 10 + 20 + 30) / 8);
  g.Byte().AdjustBrightness(10);
  EXPECT_EQ(*g.at(3, 0), 255);
  EXPECT_EQ(*g.at(0, 0), 10);
  g.Byte().AdjustBrightness(-20);
  EXPECT_EQ(*g.at(0, 0), 0);
  // The adjustments accumulate: 64 + 10 - 20 = 54, while the first pixel went from 0 to 10 and
  // then stopped at 0.
  EXPECT_EQ(*g.at(1, 0), 54);
  PixelBuffer c(3, 1, 1, 0, 0);
  *c.at(0, 0) = 128, *c.at(1, 0) = 192, *c.at(2, 0) = 64;
  // Contrast scales the distance from 128: 192 would become 256 and is limited to 255, 64 becomes
  // 0.
  c.Byte().AdjustContrast(2.0f);
  EXPECT_EQ(*c.at(0, 0), 128);
  EXPECT_EQ(*c.at(1, 0), 255);
  EXPECT_EQ(*c.at(2, 0), 0);
  c.Byte().AdjustContrast(2.5f);
  EXPECT_EQ(*c.at(1, 0), 255);
  EXPECT_EQ(*c.at(2, 0), 0);
  // An image without pixels has a mean of 0 instead of a division by zero.
  CImageByte empty;
  EXPECT_EQ(empty.Mean(), 0);
}

TEST(GreyTextures, NoiseAndStreaks) {
  PixelBuffer base(31, 9, 1, 5, 8);
  PixelBuffer a = base, b = base, c = base;
  // The last argument seeds the noise: equal seeds must repeat the same bytes, another seed must
  // not.
  a.Byte().AddNoise(12, 99);
  b.Byte().AddNoise(12, 99);
  c.Byte().AddNoise(12, 100);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_NE(a.bytes, c.bytes);
  int changed = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 31; ++x) {
      const int d = *a.at(x, y) - *base.at(x, y);
      EXPECT_LE(std::abs(d), 12);
      changed += d != 0;
    }
    EXPECT_EQ(0, std::memcmp(a.at(31, y), base.at(31, y), 5));
  }
  // More than half of the 279 pixels must move, so noise that is nearly all zero fails although it
  // keeps within the limit of 12.
  EXPECT_GT(changed, 31 * 9 / 2);
  PixelBuffer none = base;
  none.Byte().AddNoise(0, 1);
  EXPECT_EQ(none.bytes, base.bytes);

  PixelBuffer s = base;
  s.Byte().AddDiagonalStreaks(3, 50);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 31; ++x) {
      // Every third diagonal is darkened by 50 with a floor at 0; for example (1, 2) lies on one
      // because 1 + 2 is divisible by 3.
      const int want = (x + y) % 3 == 0 ? std::max(0, *base.at(x, y) - 50) : *base.at(x, y);
      ASSERT_EQ(*s.at(x, y), want) << x << "," << y;
    }
  PixelBuffer t = base;
  // A spacing of 1 would cover every pixel and is ignored, as is a strength of 0.
  t.Byte().AddDiagonalStreaks(1, 50);
  t.Byte().AddDiagonalStreaks(4, 0);
  EXPECT_EQ(t.bytes, base.bytes);
}
