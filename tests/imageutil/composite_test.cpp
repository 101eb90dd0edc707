// Worked values of the blends, fills, copies and sub-image views, and the documented
// differences of the vector paths (Composite's reciprocal, ScreenBlend's alpha, SampleBilinear's
// 15-bit weights) checked against models of exactly those differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"
#include "imageutil/simd_dispatch.h"

using namespace QFXImageUtility;

namespace {

// The levels handed to SetSimdLevel. The list reaches both sides of level 3, where the
// expectations below change for ScreenBlend's alpha and, on x86, for Composite and SampleBilinear,
// so dropping either half would leave one path unchecked.
constexpr int kLevels[] = {0, 1, 2, 3, 4, 5};

// A w x h ARGB image whose every pixel is `px` (B, G, R, A), with `pad` spare bytes per row.
struct Img {
  // Backing store for image, which only borrows it through Attach. It is declared first so that it
  // outlives image on destruction, and it must not be resized once attached.
  std::vector<uint8_t> bytes;
  CImageARGB image;
  // Fills the whole buffer with 0xEE and then writes the pixels through GetPixelAddress, so the
  // spare bytes at the end of each row keep 0xEE and act as a sentinel. With w = 3 and pad = 4 the
  // pitch is 16, and bytes 12 to 15 of a row are the sentinel.
  Img(int w, int h, std::array<uint8_t, 4> px, int pad = 0, int level = 1)
      : bytes(static_cast<size_t>(w * 4 + pad) * h, 0xEE) {
    image.Attach(bytes.data(), w, h, w * 4 + pad);
    image.SetSimdLevel(level);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::copy(px.begin(), px.end(), image.GetPixelAddress(x, y));
  }
  // Returns the four bytes in memory order, so index 3 is alpha.
  std::array<uint8_t, 4> At(int x, int y) const {
    const uint8_t* p = image.GetPixelAddress(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

using P = std::array<uint8_t, 4>;

// Runs each case at each level and at several widths on uniform images, so one expected pixel
// serves for the whole result and a mismatch at one width points at the handling of leftover
// pixels.
TEST(Blend, WorkedValuesAtEveryLevel) {
  struct Case {
    const char* name;
    int op;  // 0 AlphaBlend, 1 AddBlend, 2 Composite, 3 ScreenBlend
    P src, dst;
    uint8_t opacity;
    P want;
  };
  // The weight is e = ((opacity + 1) * source alpha) >> 8. White at full opacity has e = 255 and
  // gives 255 * 255 >> 8 = 254, not 255. Opacity 127 gives e = 128 * 255 >> 8 = 127 and then 255 *
  // 127 >> 8 = 126. AddBlend weights the source alike before adding: 200 * 255 >> 8 = 199, plus
  // 100, saturates at 255.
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
      // These widths give odd and even rows, rows shorter than four pixels, one of exactly four,
      // and rows that leave one pixel after groups of four.
      for (int w : {1, 2, 3, 4, 5, 9}) {
        // The paddings differ, so the two images have different pitches and a blend that used one
        // pitch for both would go wrong on the second row. Only the destination is given the
        // level, because the methods are called on it.
        Img src(w, 2, c.src, 8), dst(w, 2, c.dst, 4, level);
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
        P want = c.want;
        // The alpha in the screen row of the table is a placeholder that is replaced here. With
        // both alphas at 200 the expectation is 200 below level 3, and from level 3 it is 255 -
        // (55 * 55 >> 8) = 255 - 11 = 244.
        if (c.op == 3)  // alpha: kept below level 3, screened from 3
          want[3] = level >= 3
                        ? static_cast<uint8_t>(255 - (((255 - c.src[3]) * (255 - c.dst[3])) >> 8))
                        : c.dst[3];
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst.At(x, y), want) << c.name << " level " << level << " width " << w;
        // Vector code that stores a full group at the end of a row would overwrite these four
        // bytes, which the pixel comparison above cannot see.
        for (int y = 0; y < 2; ++y)  // padding untouched
          for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.bytes[y * (w * 4 + 4) + w * 4 + k], 0xEE);
      }
    }
  }
}

// The source is one column wider than the destination, so a blend that skipped the size check
// would write pixels from the wrong places. One snapshot covers the whole series of calls, since
// each of them must leave the bytes alone.
TEST(Blend, SizeMismatchAndNullLeaveDestination) {
  for (int level : kLevels) {
    Img src(3, 2, {1, 2, 3, 255}), dst(2, 2, {9, 9, 9, 9}, 0, level);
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
    // The empty image now takes the role of destination, at each level, so the test for a missing
    // buffer has to come before any path is chosen.
    empty.SetSimdLevel(level);
    empty.AlphaBlend(src.image, 255);  // no buffer: nothing, no crash
    empty.FillColor(1, 2, 3);
    empty.SetAlpha(4);
  }
}

// Composite's vector path: pairs that both need the division use nearest(n x rcp(Ar)); every
// other pixel is the scalar result. Checked on random pixels against that model.
TEST(Blend, CompositeVectorPathFollowsItsModel) {
#if QFX_IMAGEUTIL_X86
  // The fixed seed makes the pixels the same on each run, so a failing coordinate can be
  // reproduced.
  std::mt19937 rng(5);
  // The odd width leaves column 300 without a partner, which exercises the single pixel at the end
  // of a row.
  const int w = 301, h = 9;
  for (int opacity : {255, 200, 64}) {
    std::vector<uint8_t> s(w * 4 * h), d(w * 4 * h);
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    // Random alphas would rarely hit 0 or 255, so about one in eight is forced to each value. The
    // draws are independent, and where both hit the source alpha, 255 wins because it is written
    // last.
    for (size_t i = 3; i < s.size(); i += 4) {  // some shortcut pixels among the others
      if (rng() % 8 == 0) s[i] = 0;
      if (rng() % 8 == 0) s[i] = 255;
      if (rng() % 8 == 0) d[i] = 0;
    }
    // Both runs start from the same destination bytes. The original d is kept unmodified because
    // the model below needs the values from before the blend.
    std::vector<uint8_t> scalar = d, vec = d;
    CImageARGB src(s.data(), w, h, w * 4), a(scalar.data(), w, h, w * 4),
        b(vec.data(), w, h, w * 4);
    // Level 2 supplies the scalar reference and level 3 the vector result that is compared with
    // it.
    a.SetSimdLevel(2);
    b.SetSimdLevel(3);
    a.Composite(src, static_cast<uint8_t>(opacity));
    b.Composite(src, static_cast<uint8_t>(opacity));
    int estimated = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (y * w + x) * 4;
        // Tells whether a pixel misses the shortcuts: e = 0 leaves the destination, e = 255
        // replaces it, and a destination alpha of 0 copies the colours. With opacity 200 the
        // largest e is 201 * 255 >> 8 = 200, so the replacing shortcut arises only in the opacity
        // 255 round.
        auto needsDivision = [&](int px) {
          const size_t k = (y * w + px) * 4;
          const int e = ((opacity + 1) * s[k + 3]) >> 8;
          return e != 0 && e != 255 && d[k + 3] != 0;
        };
        // Flipping the lowest bit pairs columns 0 with 1, 2 with 3 and so on. Column 300 gets mate
        // 301, which is outside the row, so it falls to the scalar expectation.
        const int mate = x ^ 1;
        const bool model = mate < w && needsDivision(x) && needsDivision(mate);
        // One shortcut pixel in a pair sends both to the scalar result, so here the bytes must
        // match exactly, alpha included.
        if (!model) {
          for (int c = 0; c < 4; ++c) ASSERT_EQ(vec[i + c], scalar[i + c]) << x << "," << y;
          continue;
        }
        ++estimated;
        const int e = ((opacity + 1) * s[i + 3]) >> 8, ad = d[i + 3];
        // For e = 128 and a destination alpha of 128, ar = 256 - 16384 / 255 = 256 - 64 = 192 and
        // r = 128 * 128 = 16384. A source colour of 255 over 0 then has n = 255 * 128 = 32640, and
        // 32640 / 192 = 170.
        const int ar = e + ad - e * ad / 255, r = (256 - e) * ad;
        ASSERT_EQ(vec[i + 3], ar);
        // The factor comes from the library's own helper, because the estimate is not the exact 1
        // / ar and a computed quotient could round differently.
        const float rcp = simd::composite_reciprocal_sse2(ar);
        for (int c = 0; c < 3; ++c) {
          const int n = s[i + c] * e + ((d[i + c] * r) >> 8);
          const int want =
              std::min(255, static_cast<int>(std::nearbyint(static_cast<float>(n) * rcp)));
          // The comparison with the model is exact. The assertion after it bounds the cost of the
          // estimate: a channel may exceed the scalar value by one but may not fall below it.
          ASSERT_EQ(vec[i + c], want) << x << "," << y << " channel " << c;
          ASSERT_TRUE(vec[i + c] == scalar[i + c] || vec[i + c] == scalar[i + c] + 1);
        }
      }
    // Without this count the test could pass with each pixel taking a shortcut. It asks for more
    // than 677 of the 2709 pixels.
    EXPECT_GT(estimated, w * h / 4);  // the model's branch was exercised
  }
#else
  GTEST_SKIP() << "no vector path on this architecture";
#endif
}

// The three fills run one after another on the same image, so each check also shows what the fill
// left alone.
TEST(Fill, ColourAlphaAndValue) {
  for (int level : kLevels) {
    for (int w : {1, 3, 4, 7, 16}) {
      Img img(w, 3, {1, 2, 3, 4}, 4, level);
      // The arguments are red, green, blue while memory holds blue first, hence 30, 20, 10. Alpha
      // stays at the initial 4.
      img.image.FillColor(10, 20, 30);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.At(x, y), (P{30, 20, 10, 4}));
      img.image.SetAlpha(99);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.At(x, y), (P{30, 20, 10, 99}));
      // The value is stored as a little-endian 32-bit word, so its low byte 0x44 lands in blue and
      // its high byte 0x11 in alpha.
      img.image.FillValue(0x11223344u);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.At(x, y), (P{0x44, 0x33, 0x22, 0x11}));
      // Checked once at the end, which covers the padding for the three fills together.
      for (int y = 0; y < 3; ++y)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(img.bytes[y * (w * 4 + 4) + w * 4 + k], 0xEE);
    }
  }
}

// The source pitch is 24 and the destination pitch 16, so the marked pixels in row 1 are found
// only if each image steps by its own pitch.
TEST(Copy, CopyFromAndAlphaWalkEachPitch) {
  Img src(3, 2, {1, 2, 3, 4}, 12), dst(3, 2, {9, 9, 9, 9}, 4);
  src.image.GetPixelAddress(2, 1)[0] = 77;
  src.image.GetPixelAddress(1, 1)[3] = 55;
  // The alpha copy must run before CopyFrom. Afterwards the alphas would already be equal and the
  // check would prove nothing.
  dst.image.CopyAlphaFrom(src.image);
  EXPECT_EQ(dst.At(1, 1), (P{9, 9, 9, 55}));
  EXPECT_EQ(dst.At(0, 0), (P{9, 9, 9, 4}));
  dst.image.CopyFrom(src.image);
  EXPECT_EQ(dst.At(2, 1), (P{77, 2, 3, 4}));
  EXPECT_EQ(dst.At(1, 1), (P{1, 2, 3, 55}));
  for (int y = 0; y < 2; ++y)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.bytes[y * 16 + 12 + k], 0xEE);
}

TEST(SubImage, Clipping) {
  struct Case {
    int x, y, w, h;
    int result;
    int vx, vy, vw, vh;  // view origin and size in the image
  };
  // A refused rectangle still sets the view, to the whole 10 x 10 image, which is why those rows
  // expect 0, 0, 10, 10 with result 0. In the second row the right edge is -2 + 5 = 3 and the
  // bottom edge -1 + 4 = 3, so clipping at 0 leaves 3 x 3.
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
  Img img(10, 10, {0, 0, 0, 0}, 8);
  for (const Case& c : cases) {
    CImageARGB view;
    EXPECT_EQ(img.image.GetSubImage(view, c.x, c.y, c.w, c.h), c.result) << c.x << "," << c.y;
    // The view shares the parent's pixels and pitch, so it stays valid only as long as the
    // parent's buffer does.
    EXPECT_EQ(view.GetBuffer(), img.image.GetPixelAddress(c.vx, c.vy));
    EXPECT_EQ(view.GetWidth(), c.vw);
    EXPECT_EQ(view.GetHeight(), c.vh);
    EXPECT_EQ(view.GetPitch(), img.image.GetPitch());
    EXPECT_FALSE(view.OwnsBuffer());
  }
  // A parent without a buffer is the exception to the fallback above: the view keeps its own 4 x 4
  // buffer.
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
  CImageARGB borrowed(pixels, 4, 4, 16);
  EXPECT_EQ(borrowed.GetSubImage(borrowed, 1, 1, 2, 2), 1);  // a borrowed image may narrow
  // One row of 16 bytes plus one pixel of 4 bytes, for the origin 1, 1.
  EXPECT_EQ(borrowed.GetBuffer(), pixels + 16 + 4);
  EXPECT_EQ(borrowed.GetWidth(), 2);
}

// The 16-bit bilinear formula of one channel, and its 15-bit variant (weights f & ~1).
int Lerp(int p00, int p10, int p01, int p11, int fx, int fy) {
  // Interpolates along x in both rows first and drops the fraction before going along y, so the
  // order of steps affects the result. Between 0 and 255 with fx = 32768 this gives 255 * 32768 >>
  // 16 = 127.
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
    // Coordinates are 16.16 fixed point. The remainder keeps them inside the image while still
    // reaching the last column and row, where the neighbour is clamped to the pixel itself.
    const int32_t x = static_cast<int32_t>(rng() % (w << 16)),
                  y = static_cast<int32_t>(rng() % (h << 16));
    const int ix = x >> 16, iy = y >> 16;
    const int ix1 = ix + 1 == w ? ix : ix + 1, iy1 = iy + 1 == h ? iy : iy + 1;
    for (int level : kLevels) {
      img.SetSimdLevel(level);
      uint8_t out[4] = {1, 2, 3, 200};
      img.SampleBilinear(x, y, out);
      // Without the x86 paths the macro is 0, and levels from 3 up are then held to the portable
      // expectation.
      const bool vec = level >= 3 && QFX_IMAGEUTIL_X86;
      const int fx = vec ? (x & 0xFFFF) & ~1 : x & 0xFFFF;
      const int fy = vec ? (y & 0xFFFF) & ~1 : y & 0xFFFF;
      // The vector path also interpolates alpha, so four channels are compared there. The portable
      // path writes three and the preset 200 must survive.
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
  // The image is one row high, so the lower neighbour is the same row and only x matters. The
  // exact 127.5 is cut to 127.
  pair.SampleBilinear(1 << 15, 0, out);
  EXPECT_EQ(out[0], 127);
  // Outside the image nothing is written at any level.
  for (int level : kLevels) {
    img.SetSimdLevel(level);
    // Each pair is just past one edge. -1 is the smallest step to the left, and w << 16 is the
    // first x beyond the last column.
    for (auto xy : {std::pair<int32_t, int32_t>{-1, 0}, {0, -1}, {w << 16, 0}, {0, h << 16}}) {
      uint8_t o[4] = {5, 6, 7, 8};
      img.SampleBilinear(xy.first, xy.second, o);
      EXPECT_EQ(o[0], 5);
      EXPECT_EQ(o[3], 8);
    }
  }
}

TEST(Ayuv, BlendsAndScaleColor) {
  // The AYUV blends treat the bytes as the ARGB ones do.
  for (int level : kLevels) {
    // The second source pixel has alpha 0, so the blend leaves its partner at 40, 50, 60, 70, yet
    // CopyAlphaFrom still carries that 0 across.
    std::vector<uint8_t> a = {200, 100, 50, 128, 10, 20, 30, 0};
    std::vector<uint8_t> b = {0, 0, 0, 7, 40, 50, 60, 70};
    CImageAYUV src(a.data(), 2, 1, 8), dst(b.data(), 2, 1, 8);
    dst.SetSimdLevel(level);
    dst.AlphaBlend(src, 255);
    EXPECT_EQ(b, (std::vector<uint8_t>{100, 50, 25, 7, 40, 50, 60, 70}));
    dst.CopyAlphaFrom(src);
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
  // 256 stands for a factor of one. The alpha factor 128 gives 255 * 128 >> 8 = 127 and 200 * 128
  // >> 8 = 100.
  img.ScaleColor(256, 256, 256, 128);
  EXPECT_EQ(px[0], 240);  // red: (255, 1, 0) back to AYUV
  EXPECT_EQ(px[1], 90);
  EXPECT_EQ(px[2], 82);
  EXPECT_EQ(px[3], 127);
  EXPECT_EQ(px[4], 1);  // transparent pixel untouched
  EXPECT_EQ(px[7], 0);
  EXPECT_EQ(px[11], 100);
  // Runs on the result of the first call: alpha 100 * 1000 >> 8 = 390 is clamped to 255, and zero
  // colour factors give black, which is 128, 128, 16 in this byte order.
  img.ScaleColor(0, 0, 0, 1000);  // black, alpha clamped
  EXPECT_EQ(px[8], 128);
  EXPECT_EQ(px[9], 128);
  EXPECT_EQ(px[10], 16);
  EXPECT_EQ(px[11], 255);
}

}  // namespace
