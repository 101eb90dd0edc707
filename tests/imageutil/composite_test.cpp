// Worked values of the blends, fills, copies and sub-image views, Composite's division against
// its definition, and the documented differences of the vector paths (ScreenBlend's alpha,
// SampleBilinear's 15-bit weights) checked against models of exactly those differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"
#include "imageutil/simd_dispatch.h"
#include "tests/common/pixel_buffer.h"

using namespace QFXImageUtility;

namespace {

using P = qfx_test::Bgra;
using qfx_test::SolidImage;

// Each level is forced through SetSimdLevel or the SolidImage constructor, so one run covers the
// scalar and vector paths. Results agree at all levels except for ScreenBlend's alpha and
// SampleBilinear's weights and alpha, which change from level 3.
constexpr int kLevels[] = {0, 1, 2, 3, 4, 5};

TEST(Blend, WorkedValuesAtEveryLevel) {
  struct Case {
    const char* name;
    int op;  // 0 AlphaBlend, 1 AddBlend, 2 Composite, 3 ScreenBlend
    P src, dst;
    uint8_t opacity;
    P want;
  };
  // Weights come from e = ((opacity + 1) * alpha) >> 8, and products are cut by >> 8 rather than
  // divided by 255. White over black is therefore 255 * 255 >> 8 = 254, and opacity 127 gives e =
  // 127 and then 126. The add case yields 100 + (100 * 255 >> 8) = 199. The alpha in the screen
  // row is a placeholder that is replaced below.
  const Case cases[] = {
      {"white over black gives 254",
       0,
       {255, 255, 255, 255},
       {0, 0, 0, 255},
       255,
       {254, 254, 254, 255}},
      {"alpha blend keeps destination alpha",
       0,
       {200, 100, 50, 128},
       {0, 0, 0, 7},
       255,
       {100, 50, 25, 7}},
      {"opacity scales the weight", 0, {255, 255, 255, 255}, {0, 0, 0, 0}, 127, {126, 126, 126, 0}},
      {"transparent source leaves destination",
       0,
       {255, 255, 255, 0},
       {9, 8, 7, 6},
       255,
       {9, 8, 7, 6}},
      {"add saturates, alpha kept",
       1,
       {200, 100, 255, 255},
       {100, 100, 10, 33},
       255,
       {255, 199, 255, 33}},
      {"add with half weight", 1, {200, 100, 50, 128}, {1, 2, 3, 4}, 255, {101, 52, 28, 4}},
      {"composite onto transparent copies colours, alpha e",
       2,
       {10, 20, 30, 200},
       {99, 99, 99, 0},
       255,
       {10, 20, 30, 200}},
      {"composite opacity gives e", 2, {10, 20, 30, 200}, {99, 99, 99, 0}, 127, {10, 20, 30, 100}},
      {"composite onto opaque keeps 255",
       2,
       {255, 0, 0, 128},
       {0, 0, 0, 255},
       255,
       {128, 0, 0, 255}},
      {"composite of a transparent source leaves it",
       2,
       {1, 2, 3, 0},
       {4, 5, 6, 7},
       255,
       {4, 5, 6, 7}},
      {"composite opaque source replaces", 2, {1, 2, 3, 255}, {4, 5, 6, 7}, 255, {1, 2, 3, 255}},
      {"screen", 3, {0, 255, 128, 200}, {0, 100, 128, 200}, 255, {1, 255, 192, 0}},
  };
  for (const Case& c : cases) {
    for (int level : kLevels) {
      // Widths below, at and just above a group of four pixels, so that vector code has to hand
      // over to its scalar tail at different places.
      for (int w : {1, 2, 3, 4, 5, 9}) {
        // Source and destination get different padding, 8 and 4 bytes. Stepping both images by one
        // pitch would go wrong on the second row. The level is set on the destination, since that
        // is the object the blend is called on.
        SolidImage src(w, 2, c.src, 8), dst(w, 2, c.dst, 4, level);
        switch (c.op) {
          case 0:
            dst.image.AlphaBlend(src.image, c.opacity);
            break;
          case 1:
            dst.image.AddBlend(src.image, c.opacity);
            break;
          case 2:
            dst.image.Composite(src.image, c.opacity);
            break;
          case 3:
            dst.image.ScreenBlend(src.image);
            break;
        }
        // For the alphas 200 and 200 this is 200 below level 3, and from level 3 it is 255 - (55 *
        // 55 >> 8) = 244.
        P want = c.want;
        if (c.op == 3)  // alpha: kept below level 3, screened from 3
          want[3] = level >= 3
                        ? static_cast<uint8_t>(255 - (((255 - c.src[3]) * (255 - c.dst[3])) >> 8))
                        : c.dst[3];
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst.Pixel(x, y), want) << c.name << " level " << level << " width " << w;
        // A destination row is w * 4 + 4 bytes long and its last four hold the fill value 0xEE. A
        // vector store running past the last pixel would show up here.
        for (int y = 0; y < 2; ++y)  // padding untouched
          for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.bytes[y * (w * 4 + 4) + w * 4 + k], 0xEE);
      }
    }
  }
}

// The source is one pixel wider than the destination, and the second operand has no buffer at all.
// Each call must return without writing, so one comparison after all of them is enough.
TEST(Blend, SizeMismatchAndNullLeaveDestination) {
  for (int level : kLevels) {
    SolidImage src(3, 2, {1, 2, 3, 255}, 0), dst(2, 2, {9, 9, 9, 9}, 0, level);
    CImageARGB empty;
    const auto before = dst.bytes;
    dst.image.AlphaBlend(src.image, 255);
    dst.image.AddBlend(src.image, 255);
    dst.image.Composite(src.image, 255);
    dst.image.ScreenBlend(src.image);
    dst.image.CopyFrom(src.image);
    dst.image.CopyAlphaFrom(src.image);
    dst.image.AlphaBlend(empty, 255);
    dst.image.Composite(empty, 255);
    EXPECT_EQ(dst.bytes, before);
    // Now the image without a buffer is the receiver, at each level, since each path has to check
    // its own pointer before writing.
    empty.SetSimdLevel(level);
    empty.AlphaBlend(src.image, 255);  // no buffer: nothing, no crash
    empty.FillColor(1, 2, 3);
    empty.SetAlpha(4);
  }
}

// Composite by its definition in integers.
P CompositeDefinition(P s, P d, int opacity) {
  // The weight e uses opacity + 1 so that full opacity multiplies by 256 and leaves the source
  // alpha as it is: alpha 200 gives e = 200 at opacity 255 and 100 at opacity 127.
  const int e = ((opacity + 1) * s[3]) >> 8, ad = d[3];
  // Returning here also keeps the division below from meeting ar = 0, which happens when both
  // alphas are zero.
  if (e == 0) return d;
  // A shortcut, not a different rule: with ad = 0 the general formula reduces to s * e / e, and
  // with e = 255 the destination adds less than one step, so the source colour comes out either
  // way.
  if (e == 255 || ad == 0) return {s[0], s[1], s[2], static_cast<uint8_t>(e)};
  // ar is the combined alpha, with its own truncating division. r is the destination's weight
  // scaled by 256, which the >> 8 below removes. The two roundings are separate, so merging them
  // would change results.
  const int ar = e + ad - e * ad / 255, r = (256 - e) * ad;
  P out{0, 0, 0, static_cast<uint8_t>(ar)};
  // The sum is divided once and truncated. An implementation that divides each term by itself, or
  // rounds to nearest, differs by one in places.
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<uint8_t>(std::min(255, (s[c] * e + ((d[c] * r) >> 8)) / ar));
  return out;
}

// Worked values of Composite's division, chosen where a rounded quotient or a reciprocal
// estimate would give one more: the quotients are listed per case. Each case fills a row of
// nine pixels, two of which land on a transparent destination (the copy shortcut), so the
// vector path sees quads that divide in every lane, quads that mix and a scalar tail.
TEST(Blend, CompositeWorkedDivisionsAtEveryLevel) {
  struct Case {
    P src, dst;
    uint8_t opacity;
    P want;
  };
  // First row traced: e = 78 * 218 >> 8 = 66, ar = 66 + 245 - 63 = 248, r = 190 * 245 = 46550. The
  // first channel is (8 * 66 + (207 * 46550 >> 8)) / 248 = 38168 / 248 = 153.90, so 153 is wanted
  // where rounding would give 154.
  const Case cases[] = {
      // 153.90, 222.996, 194.0
      {{8, 196, 200, 218}, {207, 233, 192, 245}, 77, {153, 222, 194, 248}},
      // 142.0, 141.70, 227.0075
      {{155, 153, 251, 176}, {119, 122, 184, 69}, 128, {142, 141, 227, 134}},
      // 75.82, 137.77, 100.9
      {{7, 206, 46, 47}, {153, 64, 163, 52}, 255, {75, 137, 100, 90}},
      // 253.992, 64.64, 166.92 onto an opaque destination
      {{253, 5, 181, 192}, {254, 149, 146, 255}, 200, {253, 64, 166, 255}},
      // 36.97, 148.38, 190.993
      {{78, 220, 175, 153}, {19, 117, 198, 128}, 77, {36, 148, 190, 151}},
      // 212.58, 116.02, 177.89 with the smallest weight, e = 1
      {{100, 94, 116, 134}, {216, 117, 180, 44}, 1, {212, 116, 177, 45}},
  };
  constexpr int kWidth = 9;
  // One transparent pixel falls in the first four and one in the second four, which leaves x = 8
  // as the remainder. Lanes that copy and lanes that divide have to be kept apart within a group.
  auto shortcut = [](int x) { return x == 1 || x == 6; };
  for (const Case& c : cases) {
    // Checks the table before the code under test, so a mistyped row stops here instead of looking
    // like a fault in Composite.
    ASSERT_EQ(CompositeDefinition(c.src, c.dst, c.opacity), c.want);  // the table itself
    // Over a transparent destination the colours are copied and the alpha becomes e, which is 66
    // for the first row.
    const P copied = {c.src[0], c.src[1], c.src[2],
                      static_cast<uint8_t>(((c.opacity + 1) * c.src[3]) >> 8)};
    for (int level : kLevels) {
      SolidImage src(kWidth, 1, c.src, 0), dst(kWidth, 1, c.dst, 4, level);
      for (int x = 0; x < kWidth; ++x)
        if (shortcut(x)) dst.image.GetPixelAddress(x, 0)[3] = 0;
      dst.image.Composite(src.image, c.opacity);
      for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(dst.Pixel(x, 0), shortcut(x) ? copied : c.want)
            << "level " << level << " x " << x;
    }
  }
}

// Every pair of alphas, hence every divisor, against the definition; colours from a seeded
// generator with runs of 0 and 255.
TEST(Blend, CompositeEqualsDefinitionForEveryAlphaPair) {
  constexpr int kSide = 256;
  // The fixed seed makes a failure repeatable. Each byte of s and of d is forced to 0 or 255 in a
  // quarter of the draws, as the extremes are where saturation and truncation matter.
  std::mt19937 rng(11);
  std::vector<uint8_t> s(kSide * kSide * 4), d(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned pick = rng() % 8;
    s[i] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(rng());
    d[i] = pick == 2 ? 0 : pick == 3 ? 255 : static_cast<uint8_t>(rng());
  }
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // The random alphas are replaced: the row number is the source alpha and the column number
      // the destination alpha, so the 256 by 256 image holds each pair once. This has to follow
      // the random fill, which would overwrite it.
      s[(y * kSide + x) * 4 + 3] = static_cast<uint8_t>(y);
      d[(y * kSide + x) * 4 + 3] = static_cast<uint8_t>(x);
    }
  const CImageARGB src(s.data(), kSide, kSide, kSide * 4);
  // Opacity 255 leaves e equal to the source alpha. Opacity 1 gives e = 2 * alpha >> 8, which is 0
  // up to alpha 127 and 1 from 128, so it tests the step between leaving a pixel and blending it
  // with the least weight.
  for (int opacity : {255, 200, 1}) {
    std::vector<uint8_t> want(d.size());
    for (size_t i = 0; i < d.size(); i += 4) {
      const P p = CompositeDefinition({s[i], s[i + 1], s[i + 2], s[i + 3]},
                                      {d[i], d[i + 1], d[i + 2], d[i + 3]}, opacity);
      std::copy(p.begin(), p.end(), want.begin() + static_cast<ptrdiff_t>(i));
    }
    for (int level : kLevels) {
      // Composite writes in place, so each level starts from a fresh copy of d.
      std::vector<uint8_t> out = d;
      CImageARGB dst(out.data(), kSide, kSide, kSide * 4);
      dst.SetSimdLevel(level);
      dst.Composite(src, static_cast<uint8_t>(opacity));
      ASSERT_EQ(out, want) << "opacity " << opacity << " level " << level;
    }
  }
}

TEST(Fill, ColourAlphaAndValue) {
  for (int level : kLevels) {
    for (int w : {1, 3, 4, 7, 16}) {
      SolidImage img(w, 3, {1, 2, 3, 4}, 4, level);
      // The arguments are red, green, blue while memory holds blue, green, red, alpha, hence 30,
      // 20, 10. The alpha of 4 must survive, just as SetAlpha afterwards must keep the colours.
      img.image.FillColor(10, 20, 30);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.Pixel(x, y), (P{30, 20, 10, 4}));
      img.image.SetAlpha(99);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.Pixel(x, y), (P{30, 20, 10, 99}));
      // The 32-bit value is stored with its low byte first, so 0x11223344 puts 0x44 in blue and
      // 0x11 in alpha.
      img.image.FillValue(0x11223344u);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.Pixel(x, y), (P{0x44, 0x33, 0x22, 0x11}));
      for (int y = 0; y < 3; ++y)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(img.bytes[y * (w * 4 + 4) + w * 4 + k], 0xEE);
    }
  }
}

TEST(Copy, CopyFromAndAlphaWalkEachPitch) {
  SolidImage src(3, 2, {1, 2, 3, 4}, 12), dst(3, 2, {9, 9, 9, 9}, 4);
  // The marks are in the second row on purpose: the source pitch is 24 bytes and the destination
  // pitch 16, so using either one for both images would miss them.
  src.image.GetPixelAddress(2, 1)[0] = 77;
  src.image.GetPixelAddress(1, 1)[3] = 55;
  // The alpha copy has to be checked before CopyFrom, which overwrites all four channels and would
  // hide a mistake here.
  dst.image.CopyAlphaFrom(src.image);
  EXPECT_EQ(dst.Pixel(1, 1), (P{9, 9, 9, 55}));
  EXPECT_EQ(dst.Pixel(0, 0), (P{9, 9, 9, 4}));
  dst.image.CopyFrom(src.image);
  EXPECT_EQ(dst.Pixel(2, 1), (P{77, 2, 3, 4}));
  EXPECT_EQ(dst.Pixel(1, 1), (P{1, 2, 3, 55}));
  for (int y = 0; y < 2; ++y)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.bytes[y * 16 + 12 + k], 0xEE);
}

TEST(SubImage, Clipping) {
  struct Case {
    int x, y, w, h;
    int result;
    int vx, vy, vw, vh;  // view origin and size in the image
  };
  // With result 0 the view is still set, to the whole image, which is why those rows list 0, 0,
  // 10, 10. A clipped case: x = -2 with width 5 ends at 3, leaving columns 0 to 2. In the last row
  // x + width would pass the 32-bit maximum of 2147483647, so the clip has to avoid that sum.
  const Case cases[] = {
      {2, 3, 4, 5, 1, 2, 3, 4, 5},     // inside
      {-2, -1, 5, 4, 1, 0, 0, 3, 3},   // clipped at the top left
      {8, 7, 10, 10, 1, 8, 7, 2, 3},   // clipped at the bottom right
      {-5, 0, 5, 3, 0, 0, 0, 10, 10},  // touching the left edge from outside: no overlap
      {10, 0, 3, 3, 0, 0, 0, 10, 10},  // right of the image
      {0, 0, 0, 4, 0, 0, 0, 10, 10},   // empty rectangle
      {3, 3, -2, 4, 0, 0, 0, 10, 10},  // negative width
      {-100, -100, 1000, 1000, 1, 0, 0, 10, 10},
      {2147483000, 0, 2000, 5, 0, 0, 0, 10, 10},  // no overflow of x + width
  };
  SolidImage img(10, 10, {0, 0, 0, 0}, 8);
  for (const Case& c : cases) {
    CImageARGB view;
    EXPECT_EQ(img.image.GetSubImage(view, c.x, c.y, c.w, c.h), c.result) << c.x << "," << c.y;
    // The view shares the image's pixels: it has the address of its first pixel and the parent's
    // pitch, and it does not own the buffer. The image must therefore outlive it.
    EXPECT_EQ(view.GetBuffer(), img.image.GetPixelAddress(c.vx, c.vy));
    EXPECT_EQ(view.GetWidth(), c.vw);
    EXPECT_EQ(view.GetHeight(), c.vh);
    EXPECT_EQ(view.GetPitch(), img.image.GetPitch());
    EXPECT_FALSE(view.OwnsBuffer());
  }
  // An image without a buffer has nothing to show, so the call reports 0 and leaves the target as
  // it was, including the buffer it owns.
  CImageARGB empty, view(4, 4);
  EXPECT_EQ(empty.GetSubImage(view, 0, 0, 1, 1), 0);
  EXPECT_TRUE(view.OwnsBuffer());                         // untouched
  EXPECT_EQ(img.image.GetSubImage(view, 1, 1, 2, 2), 1);  // owned buffer released, no leak
  EXPECT_FALSE(view.OwnsBuffer());
  CImageARGB owner(4, 4);
  uint8_t* const pixels = owner.GetBuffer();
  EXPECT_EQ(owner.GetSubImage(owner, 1, 1, 2, 2), 0);  // would free its own pixels: refused
  EXPECT_EQ(owner.GetBuffer(), pixels);
  EXPECT_TRUE(owner.OwnsBuffer());
  // Borrows the pixels of owner, so narrowing it in place frees nothing. The new start is one row
  // of 16 bytes plus one pixel of 4 bytes further on.
  CImageARGB borrowed(pixels, 4, 4, 16);
  EXPECT_EQ(borrowed.GetSubImage(borrowed, 1, 1, 2, 2), 1);  // a borrowed image may narrow
  EXPECT_EQ(borrowed.GetBuffer(), pixels + 16 + 4);
  EXPECT_EQ(borrowed.GetWidth(), 2);
}

// The 16-bit bilinear formula of one channel, and its 15-bit variant (weights f & ~1).
int Lerp(int p00, int p10, int p01, int p11, int fx, int fy) {
  // Both rows are cut to whole numbers before the vertical step, so the order, horizontal first,
  // affects the result. Fractions stay below 65536, hence the right or lower neighbour is
  // approached but never fully reached. Halfway from 0 to 255 is 255 * 32768 >> 16 = 127.
  const int top = ((p00 << 16) + (p10 - p00) * fx) >> 16;
  const int bottom = ((p01 << 16) + (p11 - p01) * fx) >> 16;
  return ((top << 16) + (bottom - top) * fy) >> 16;
}

TEST(Sample, BilinearScalarAndVector) {
  std::mt19937 rng(3);
  const int w = 7, h = 5, pitch = w * 4 + 8;
  std::vector<uint8_t> buf(pitch * h);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  CImageARGB img(buf.data(), w, h, pitch);
  auto at = [&](int x, int y, int c) { return int(buf[y * pitch + 4 * x + c]); };
  for (int trial = 0; trial < 3000; ++trial) {
    // Coordinates are 16.16 fixed point: the high half selects the pixel and the low half is the
    // fraction. The remainder keeps each one inside the image.
    const int32_t x = static_cast<int32_t>(rng() % (w << 16)),
                  y = static_cast<int32_t>(rng() % (h << 16));
    const int ix = x >> 16, iy = y >> 16;
    // In the last column or row the neighbour is the pixel itself, so nothing is read from the
    // padding or beyond the buffer.
    const int ix1 = ix + 1 == w ? ix : ix + 1, iy1 = iy + 1 == h ? iy : iy + 1;
    for (int level : kLevels) {
      img.SetSimdLevel(level);
      // Starts with known bytes so that the alpha of 200 shows whether a path wrote the fourth
      // channel.
      uint8_t out[4] = {1, 2, 3, 200};
      img.SampleBilinear(x, y, out);
      // The vector path has two differences: it drops the lowest bit of each fraction, and it also
      // interpolates alpha. Both the weights and the number of channels compared follow from this
      // flag.
      const bool vec = level >= 3 && QFX_X86;
      const int fx = vec ? (x & 0xFFFF) & ~1 : x & 0xFFFF;
      const int fy = vec ? (y & 0xFFFF) & ~1 : y & 0xFFFF;
      for (int c = 0; c < (vec ? 4 : 3); ++c)
        ASSERT_EQ(out[c],
                  Lerp(at(ix, iy, c), at(ix1, iy, c), at(ix, iy1, c), at(ix1, iy1, c), fx, fy))
            << "level " << level << " channel " << c;
      if (!vec) {
        ASSERT_EQ(out[3], 200);  // alpha kept by the portable path
      }
    }
  }
  // Worked value: halfway between 0 and 255 horizontally.
  uint8_t two[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  CImageARGB pair(two, 2, 1, 8);
  uint8_t out[4] = {};
  // The fraction 32768 has its lowest bit clear, so both formulas give 127 and the level need not
  // be set here.
  pair.SampleBilinear(1 << 15, 0, out);
  EXPECT_EQ(out[0], 127);
  // Outside the image nothing is written at any level.
  for (int level : kLevels) {
    img.SetSimdLevel(level);
    // The nearest coordinates outside on each side: -1 is just before pixel 0, and w << 16 is the
    // first position after the last column.
    for (auto xy : {std::pair<int32_t, int32_t>{-1, 0}, {0, -1}, {w << 16, 0}, {0, h << 16}}) {
      uint8_t o[4] = {5, 6, 7, 8};
      img.SampleBilinear(xy.first, xy.second, o);
      EXPECT_EQ(o[0], 5);
      EXPECT_EQ(o[3], 8);
    }
  }
}

// A displaced row is, pixel for pixel, the pixel copied and then SampleBilinear at the same
// level at the held 16.16 coordinates, on odd sizes and padded pitches with arbitrary
// fractions, NaN and values far outside; nothing outside the span is written.
TEST(Sample, DisplacedRowIsSampleBilinearPerPixel) {
  struct Size {
    int w, h, srcPadding, dstPadding;
  };
  // The last has a pitch past 15 bits, as a frame wider than 8191 pixels would.
  const Size sizes[] = {{1, 1, 0, 4},   {2, 3, 12, 0},   {7, 5, 4, 8},
                        {33, 9, 8, 20}, {101, 4, 0, 12}, {13, 4, 32760, 4}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const Size& z : sizes) {
    qfx_test::PixelBuffer src(z.w, z.h, 4, z.srcPadding, rng, 3, 16);
    const qfx_test::PixelBuffer dst0(z.w, z.h, 4, z.dstPadding, rng, 16, 16);
    std::vector<float> disp(static_cast<size_t>(z.w));
    for (int level : kLevels) {
      SCOPED_TRACE(::testing::Message() << z.w << "x" << z.h << " level " << level);
      // Both buffers start from the same bytes, so anything written outside the span, padding
      // included, makes the final comparison fail.
      qfx_test::PixelBuffer got = dst0, want = dst0;
      CImageARGB image = src.View<CImageARGB>(level), out = got.View<CImageARGB>(level);
      for (int y = 0; y < z.h; ++y) {
        const int first = static_cast<int>(rng() % static_cast<unsigned>(z.w));
        // At least one pixel and at most the rest of the row, so the span is valid and the call
        // may not refuse it.
        const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(z.w - first));
        for (int k = 0; k < count; ++k) {
          // About one value in ten each is NaN, a huge displacement or exactly zero. The others
          // reach slightly past the image width, so clamping at both edges is common.
          const unsigned kind = rng() % 10;
          disp[static_cast<size_t>(k)] = kind == 0   ? std::numeric_limits<float>::quiet_NaN()
                                         : kind == 1 ? unit(rng) * 1e6f
                                         : kind == 2 ? 0.0f
                                                     : unit(rng) * static_cast<float>(z.w + 2);
        }
        image.SampleDisplacedRow(out, first, y, disp.data(), count);
        // Clamps to 0..side - 1 before the conversion to fixed point. NaN fails both comparisons
        // and becomes 0. For a side of 7, a value of 1e6 is held at 6, which is 393216, so the
        // result stays inside the image and SampleBilinear does not skip the pixel.
        auto held = [](float v, int side) {
          const float last = static_cast<float>(side - 1);
          const float c = v > last ? last : (v >= 0.0f ? v : 0.0f);
          return static_cast<int32_t>(c * 65536.0f);
        };
        for (int k = 0; k < count; ++k) {
          const int x = first + k;
          const float d = disp[static_cast<size_t>(k)];
          uint8_t* pixel = want.at(x, y);
          // The copy has to come first: below level 3 SampleBilinear leaves alpha alone, so the
          // alpha then comes from the undisplaced source pixel.
          std::copy(src.at(x, y), src.at(x, y) + 4, pixel);
          // The same displacement is added to x and to y; each sum is then held against its own
          // side.
          image.SampleBilinear(held(static_cast<float>(x) + d, z.w),
                               held(static_cast<float>(y) + d, z.h), pixel);
        }
      }
      ASSERT_EQ(got.bytes, want.bytes);
    }
  }
}

TEST(Sample, DisplacedRowRefusesWhatItCannotDo) {
  // The second image matches the first in size but not in pitch, and the third is one pixel
  // narrower. Ten displacements cover the longest count used, so a refusal comes from the tested
  // condition and not from a short array.
  qfx_test::PixelBuffer a(9, 4, 4, 4, 1), b(9, 4, 4, 0, 2), narrow(8, 4, 4, 0, 3);
  const std::vector<float> disp(10, 0.5f);
  struct Case {
    const char* what;
    qfx_test::PixelBuffer* dst;
    int x, y, count;
    bool nullDisp;
  };
  // Each row breaks one condition and keeps the others valid. The row-end case is off by one: 7 +
  // 3 = 10 in a row of 9.
  const Case cases[] = {
      {"x before the row", &b, -1, 0, 3, false},
      {"past the row end", &b, 7, 0, 3, false},
      {"row above", &b, 0, -1, 3, false},
      {"row below", &b, 0, 4, 3, false},
      {"no pixels", &b, 0, 0, 0, false},
      {"no displacements", &b, 0, 0, 3, true},
      {"destination of another size", &narrow, 0, 0, 3, false},
      {"the image itself", &a, 0, 1, 3, false},
  };
  for (int level : kLevels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " level " << level);
      // Both copies are taken before the call. In the case where the image is its own destination
      // they hold the same data, and the source must still come out unchanged.
      const qfx_test::PixelBuffer before = *c.dst, source = a;
      CImageARGB image = a.View<CImageARGB>(level), out = c.dst->View<CImageARGB>(level);
      image.SampleDisplacedRow(out, c.x, c.y, c.nullDisp ? nullptr : disp.data(), c.count);
      EXPECT_EQ(c.dst->bytes, before.bytes);
      EXPECT_EQ(a.bytes, source.bytes);
    }
  }
}

TEST(Ayuv, BlendsAndScaleColor) {
  // The AYUV blends treat the bytes as the ARGB ones do.
  for (int level : kLevels) {
    // Two pixels: the first has source alpha 128 and is halved onto zero, the second has source
    // alpha 0 and must leave its destination as it is.
    std::vector<uint8_t> a = {200, 100, 50, 128, 10, 20, 30, 0};
    std::vector<uint8_t> b = {0, 0, 0, 7, 40, 50, 60, 70};
    CImageAYUV src(a.data(), 2, 1, 8), dst(b.data(), 2, 1, 8);
    dst.SetSimdLevel(level);
    dst.AlphaBlend(src, 255);
    EXPECT_EQ(b, (std::vector<uint8_t>{100, 50, 25, 7, 40, 50, 60, 70}));
    dst.CopyAlphaFrom(src);
    // Copying alpha ignores the weights of a blend: the second pixel takes the source's 0 although
    // AlphaBlend had skipped it.
    EXPECT_EQ(b[3], 128);
    EXPECT_EQ(b[7], 0);
    std::vector<uint8_t> t = {99, 99, 99, 0, 1, 1, 1, 1};
    CImageAYUV transparent(t.data(), 2, 1, 8);
    transparent.SetSimdLevel(level);
    transparent.Composite(src, 255);
    EXPECT_EQ(t, (std::vector<uint8_t>{200, 100, 50, 128, 1, 1, 1, 1}));
  }
  // Colour scaling: identity factors give the round trip, alpha 0 is left, alpha scales.
  std::vector<uint8_t> px = {240, 90, 82, 255, 1, 2, 3, 0, 128, 128, 235, 200};
  CImageAYUV img(px.data(), 3, 1, 12);
  // The factors are in units of 1/256, so 256 keeps a colour and 128 halves alpha: 255 becomes 127
  // and 200 becomes 100. The colour passes through RGB and back, and the bytes must return
  // exactly.
  img.ScaleColor(256, 256, 256, 128);
  EXPECT_EQ(px[0], 240);  // red: (255, 1, 0) back to AYUV
  EXPECT_EQ(px[1], 90);
  EXPECT_EQ(px[2], 82);
  EXPECT_EQ(px[3], 127);
  EXPECT_EQ(px[4], 1);  // transparent pixel untouched
  EXPECT_EQ(px[7], 0);
  EXPECT_EQ(px[11], 100);
  // Works on the result of the previous call: alpha 100 * 1000 >> 8 = 390 is limited to 255. Zero
  // factors give black, which is 128 in both chroma bytes and 16 in luma, not three zeros.
  img.ScaleColor(0, 0, 0, 1000);  // black, alpha clamped
  EXPECT_EQ(px[8], 128);
  EXPECT_EQ(px[9], 128);
  EXPECT_EQ(px[10], 16);
  EXPECT_EQ(px[11], 255);
}

}  // namespace
