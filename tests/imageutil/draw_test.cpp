// DrawImage (placement, clipping, the small-part refusal, modes, bands of rows and what they
// read), DrawImageTransformed (box geometry at angle 0, modes, refusals) and FeatherBlend.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "imageutil/image_utility.h"
#include "tests/common/pixel_buffer.h"

using namespace QFXImageUtility;

namespace {

using P = qfx_test::Bgra;
using qfx_test::SolidImage;

// Alpha is 0 here, so a blend that keeps the destination alpha can be told from one that writes
// it.
constexpr P kBlack = {0, 0, 0, 0};

TEST(DrawImage, InsideTheImageFillsExactlyTheRectangle) {
  for (int level : {1, 3, 4}) {
    SolidImage src(5, 3, {10, 20, 30, 255}, 4), dst(20, 16, kBlack, 4);
    dst.image.SetSimdLevel(level);
    dst.image.DrawImage(src.image, BlendAlpha, 2.9f, 3.5f, 8.7f, 6.2f, 255);  // truncated
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool in = x >= 2 && x < 10 && y >= 3 && y < 9;
        EXPECT_EQ(dst.Pixel(x, y), (in ? P{9, 19, 29, 0} : kBlack)) << x << "," << y;
      }
  }
}

TEST(DrawImage, ClippedAtTheLeftDrawsTheMatchingFraction) {
  // Source columns 0-3 are blue, 4-7 are red; drawn at x = -4 with width 8 only red shows.
  SolidImage src(8, 8, {255, 0, 0, 255}, 4), dst(10, 10, kBlack, 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 8; ++x) src.SetPixel(x, y, {0, 0, 200, 255});
  dst.image.DrawImage(src.image, BlendAlpha, -4.0f, 1.0f, 8.0f, 8.0f, 255);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool in = x < 4 && y >= 1 && y < 9;
      EXPECT_EQ(dst.Pixel(x, y), (in ? P{0, 0, 199, 0} : kBlack)) << x << "," << y;
    }
}

TEST(DrawImage, ClippedAtTheBottomDrawsTheTopOfTheSource) {
  // Source rows 0-3 are blue, 4-7 red; drawn at y = 6 with height 8 only four rows show, and
  // they take the source's top half.
  SolidImage src(8, 8, {200, 0, 0, 255}, 4), dst(10, 10, kBlack, 4);
  for (int y = 4; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.SetPixel(x, y, {0, 0, 255, 255});
  dst.image.DrawImage(src.image, BlendAlpha, 1.0f, 6.0f, 8.0f, 8.0f, 255);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool in = x >= 1 && x < 9 && y >= 6;
      EXPECT_EQ(dst.Pixel(x, y), (in ? P{199, 0, 0, 0} : kBlack)) << x << "," << y;
    }
}

TEST(DrawImage, VisiblePartOfTwoPixelsOrLessDrawsNothing) {
  struct Case {
    float x, y, w, h;
  };
  const Case cases[] = {
      {-6, 0, 8, 8},   // two columns visible
      {0, -7, 8, 8},   // one row visible
      {9, 0, 8, 8},    // one column at the right
      {-20, 0, 8, 8},  // wholly outside
      {0, 0, 0, 8},    // empty
      {std::numeric_limits<float>::quiet_NaN(), 0, 8, 8},
      {0, 0, 1e30f, 8},
  };
  SolidImage src(8, 8, {1, 2, 3, 255}, 4);
  for (const Case& c : cases) {
    SolidImage dst(10, 10, kBlack, 4);
    const auto before = dst.bytes;
    dst.image.DrawImage(src.image, BlendAlpha, c.x, c.y, c.w, c.h, 255);
    EXPECT_EQ(dst.bytes, before) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(DrawImage, ModesAndTheRedMarker) {
  struct Case {
    int32_t mode;
    P dst;
    P want;
  };
  const Case cases[] = {
      {BlendAdd, {100, 100, 100, 7}, {109, 119, 129, 7}},
      {BlendComposite, {0, 0, 0, 0}, {10, 20, 30, 255}},
      {BlendCompositeOpaque, {0, 0, 0, 0}, {10, 20, 30, 255}},
      {3, {5, 5, 5, 5}, {0, 0, 255, 255}},  // unknown mode: opaque red
      {-1, {5, 5, 5, 5}, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SolidImage src(4, 4, {10, 20, 30, 255}, 4), dst(12, 12, c.dst, 4);
    dst.image.DrawImage(src.image, c.mode, 2, 2, 6, 6, 255);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool in = x >= 2 && x < 8 && y >= 2 && y < 8;
        EXPECT_EQ(dst.Pixel(x, y), in ? c.want : c.dst)
            << "mode " << c.mode << " " << x << "," << y;
      }
  }
  // A composite onto a half-transparent destination then made opaque.
  SolidImage src(4, 4, {10, 20, 30, 128}, 4), dst(8, 8, {0, 0, 0, 100}, 4);
  dst.image.DrawImage(src.image, BlendCompositeOpaque, 0, 0, 8, 8, 255);
  EXPECT_EQ(dst.Pixel(3, 3)[3], 255);
}

TEST(DrawImage, SourceTooSmallToResizeDrawsNothing) {
  SolidImage src(1, 4, {10, 20, 30, 255}, 4), dst(8, 8, kBlack, 4);
  const auto before = dst.bytes;
  dst.image.DrawImage(src.image, BlendAlpha, 0, 0, 4, 4, 255);
  EXPECT_EQ(dst.bytes, before);
}

TEST(DrawImageTransformed, AngleZeroDrawsTheBoxCentred) {
  for (int32_t mode : {BlendAlpha, BlendAdd, BlendComposite, BlendCompositeOpaque}) {
    SolidImage src(4, 4, {10, 20, 30, 255}, 4), dst(20, 20, kBlack, 4);
    DrawImageTransformed(dst.image, src.image, mode, 10.5f, 10.0f, 8.0f, 6.0f, 1.0f, 0.0f, 255);
    // W = 8, H = 6: left = (int)(10.5 - 4) = 6, top = 10 - 3 = 7.
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool in = x >= 6 && x < 14 && y >= 7 && y < 13;
        if (!in) {
          EXPECT_EQ(dst.Pixel(x, y), kBlack) << "mode " << mode << " " << x << "," << y;
          continue;
        }
        EXPECT_NE(dst.Pixel(x, y), kBlack) << "mode " << mode << " " << x << "," << y;
      }
    // Interior pixels take the full weight 255.
    const P want = mode == BlendComposite         ? P{10, 20, 30, 255}
                   : mode == BlendCompositeOpaque ? P{9, 19, 29, 255}
                                                  : P{9, 19, 29, 0};
    EXPECT_EQ(dst.Pixel(8, 9), want) << "mode " << mode;
  }
}

TEST(DrawImageTransformed, VerticalScaleStretchesOnlyTheHeight) {
  SolidImage src(4, 4, {10, 20, 30, 255}, 4), dst(20, 24, kBlack, 4);
  DrawImageTransformed(dst.image, src.image, BlendAlpha, 10.0f, 12.0f, 8.0f, 6.0f, 2.0f, 0.0f, 255);
  // W = 8, H = 12: columns 6-13, rows 6-17.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 6 && x < 14 && y >= 6 && y < 18;
      EXPECT_EQ(dst.Pixel(x, y) != kBlack, in) << x << "," << y;
    }
}

TEST(DrawImageTransformed, QuarterTurnPutsTheRightHalfOnTop) {
  // Left half red, right half blue; turned by +90 degrees the 8 x 4 picture becomes a 4 x 8
  // box (columns 8-11, rows 6-13) whose top shows the right half and bottom the left half.
  SolidImage src(4, 4, {0, 0, 255, 255}, 4), dst(20, 20, kBlack, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 2; x < 4; ++x) src.SetPixel(x, y, {255, 0, 0, 255});
  DrawImageTransformed(dst.image, src.image, BlendAlpha, 10.0f, 10.0f, 8.0f, 4.0f, 1.0f,
                       static_cast<float>(M_PI / 2), 255);
  EXPECT_EQ(dst.Pixel(9, 6), kBlack);  // maps to source column 4: outside
  EXPECT_EQ(dst.Pixel(9, 8), (P{254, 0, 0, 0}));
  EXPECT_EQ(dst.Pixel(9, 13), (P{0, 0, 254, 0}));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (x < 8 || x >= 12 || y < 6 || y >= 14) {
        EXPECT_EQ(dst.Pixel(x, y), kBlack) << x << "," << y;
      }
}

TEST(DrawImageTransformed, PixelsMappingOutsideTheSourceAreUntouched) {
  // Turned by 45 degrees the 8 x 6 rectangle has a 9 x 9 box; the box corners map outside the
  // source and stay untouched.
  SolidImage src(4, 4, {10, 20, 30, 255}, 4), dst(20, 20, {1, 1, 1, 1}, 4);
  DrawImageTransformed(dst.image, src.image, BlendAlpha, 10.0f, 10.0f, 8.0f, 6.0f, 1.0f,
                       static_cast<float>(M_PI / 4), 255);
  int drawn = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (dst.Pixel(x, y) != P{1, 1, 1, 1}) ++drawn;
  EXPECT_GT(drawn, 30);
  EXPECT_LT(drawn, 9 * 9 + 1);  // the rotated 8 x 6 rectangle, less than its 9 x 9 box
  EXPECT_EQ(dst.Pixel(0, 0), (P{1, 1, 1, 1}));
  EXPECT_EQ(dst.Pixel(5, 5), (P{1, 1, 1, 1}));  // box corner, outside the rotated source
}

TEST(DrawImageTransformed, RefusalsDrawNothing) {
  struct Case {
    int32_t mode;
    float w, h, k, angle;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {2, 8, 6, 1, 0},           // mode without a transformed form
      {BlendAlpha, 8, 6, 0, 0},  // H = 0
      {BlendAlpha, 8, 6, -1, 0},
      {BlendAlpha, nan, 6, 1, 0},
      {BlendAlpha, 8, 6, 1, nan},
      {BlendAlpha, 1e20f, 6, 1, 0},
      {BlendAlpha, 0, 0, 1, 0},
  };
  SolidImage src(4, 4, {10, 20, 30, 255}, 4);
  for (const Case& c : cases) {
    SolidImage dst(16, 16, kBlack, 4);
    const auto before = dst.bytes;
    DrawImageTransformed(dst.image, src.image, c.mode, 8, 8, c.w, c.h, c.k, c.angle, 255);
    EXPECT_EQ(dst.bytes, before) << c.mode << " " << c.w << " " << c.k;
  }
  SolidImage dst(16, 16, kBlack, 4);
  CImageARGB empty;
  DrawImageTransformed(dst.image, empty, BlendAlpha, 8, 8, 4, 4, 1, 0, 255);
  DrawImageTransformed(empty, src.image, BlendAlpha, 8, 8, 4, 4, 1, 0, 255);
  // Far outside the destination: nothing, and quickly.
  DrawImageTransformed(dst.image, src.image, BlendAlpha, -1e9f, 8, 1e8f, 4, 1, 0, 255);
  EXPECT_EQ(dst.Pixel(0, 8), kBlack);
}

TEST(DrawImageTransformed, AyuvDrawsAlike) {
  std::vector<uint8_t> s(4 * 4 * 4, 0), d(16 * 16 * 4, 0);
  for (size_t i = 0; i < s.size(); i += 4) s[i] = 40, s[i + 1] = 50, s[i + 2] = 60, s[i + 3] = 255;
  CImageAYUV src(s.data(), 4, 4, 16), dst(d.data(), 16, 16, 64);
  // The box runs from 8 - 4 = 4 to 11 in both directions, so pixel 6, 6 lies inside the rim and
  // takes the full weight: 40 becomes 39, 50 becomes 49 and 60 becomes 59. The same routine serves
  // both image types because it treats the bytes alike.
  DrawImageTransformed(dst, src, BlendAlpha, 8, 8, 8, 8, 1, 0, 255);
  const uint8_t* p = dst.GetPixelAddress(6, 6);
  EXPECT_EQ(p[0], 39);
  EXPECT_EQ(p[1], 49);
  EXPECT_EQ(p[2], 59);
  EXPECT_EQ(p[3], 0);
}

TEST(FeatherBlend, ZeroFeatherCopiesTheSource) {
  for (int shape : {0, 1}) {
    SolidImage src(5, 4, {1, 2, 3, 4}, 4), dst(9, 8, {100, 100, 100, 100}, 4);
    dst.image.FeatherBlend(src.image, 2, 3, 5, 4, shape, 0.0f);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool in = x >= 2 && x < 7 && y >= 3 && y < 7;
        P want = in ? P{1, 2, 3, 4} : P{100, 100, 100, 100};
        if (shape == 1 && in) {
          // Inside the ellipse copied, beyond it untouched.
          const float dx = float(x - 2 - 2), dy = float(y - 3 - 2);
          if (dx * dx / 6 + dy * dy / 4 > 1) want = {100, 100, 100, 100};
        }
        EXPECT_EQ(dst.Pixel(x, y), want) << "shape " << shape << " " << x << "," << y;
      }
  }
}

TEST(FeatherBlend, RectangleEdgeFadesAndCentreCopies) {
  SolidImage src(9, 9, {200, 200, 200, 10}, 4), dst(9, 9, {0, 0, 0, 99}, 4);
  dst.image.FeatherBlend(src.image, 0, 0, 9, 9, 0, 1.0f);
  // band = 4: d = 0 gives t = 0, d = 2 gives t = 128, d >= 4 copies.
  EXPECT_EQ(dst.Pixel(0, 4), (P{0, 0, 0, 99}));
  EXPECT_EQ(dst.Pixel(2, 4), (P{100, 100, 100, 99}));
  EXPECT_EQ(dst.Pixel(4, 4), (P{200, 200, 200, 10}));
}

TEST(FeatherBlend, RefusalsLeaveTheImage) {
  SolidImage src(4, 4, {1, 2, 3, 4}, 4);
  struct Case {
    int x, y, w, h, shape;
  };
  const Case cases[] = {{-1, 0, 4, 4, 0}, {5, 0, 4, 4, 0}, {0, 0, 3, 4, 0}, {0, 0, 4, 4, 2}};
  for (const Case& c : cases) {
    SolidImage dst(8, 8, {9, 9, 9, 9}, 4);
    const auto before = dst.bytes;
    dst.image.FeatherBlend(src.image, c.x, c.y, c.w, c.h, c.shape, 0.5f);
    EXPECT_EQ(dst.bytes, before) << c.x << "," << c.y << " shape " << c.shape;
  }
}

}  // namespace

namespace {

// A picture with varied alpha (runs of 0 among them) so that every blend has work.
qfx_test::PixelBuffer VariedPicture(int w, int h, uint32_t seed) {
  qfx_test::PixelBuffer p(w, h, 4, 4, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x + 2 * y) % 5 == 0) p.at(x, y)[3] = 0;
  return p;
}

}  // namespace

TEST(DrawImageRows, BandsGiveDrawImageBytesAndReadOnlyTheReportedPixels) {
  struct Case {
    float x, y, w, h;
    int32_t mode;
  };
  // Inside, cut by each border, larger than the image, too small after the cut, every mode
  // and the marker.
  const Case cases[] = {
      {3.7f, 2.2f, 25.9f, 21.3f, BlendAlpha}, {-9.5f, 4.0f, 30.0f, 20.0f, BlendAlpha},
      {5.0f, -7.9f, 20.0f, 31.0f, BlendAdd},  {20.0f, 15.0f, 30.0f, 25.0f, BlendComposite},
      {-6.0f, -5.0f, 50.0f, 40.0f, BlendCompositeOpaque}, {30.0f, 3.0f, 10.0f, 10.0f, BlendAlpha},
      {2.0f, 3.0f, 9.0f, 7.0f, 5},  // the marker
  };
  for (const Case& c : cases)
    for (int level : {0, 4}) {
      SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " mode "
                                      << c.mode << " level " << level);
      qfx_test::PixelBuffer src = VariedPicture(17, 13, 21);
      const qfx_test::PixelBuffer background = VariedPicture(32, 27, 22);
      qfx_test::PixelBuffer whole = background, bands = background;
      CImageARGB source = src.Argb(level);
      whole.Argb(level).DrawImage(source, c.mode, c.x, c.y, c.w, c.h, 201);
      const int cuts[] = {-4, 0, 5, 6, 19, 27, 40};
      for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
        CImageARGB dst = bands.Argb(level);
        dst.DrawImageRows(source, c.mode, c.x, c.y, c.w, c.h, 201, cuts[k], cuts[k + 1]);
      }
      EXPECT_EQ(bands.bytes, whole.bytes);

      // Source pixels outside what a band reads may change without changing the band.
      for (auto [b, e] : {std::pair{0, 27}, std::pair{5, 6}, std::pair{11, 20}}) {
        int32_t read[4];
        const CImageARGB dst = bands.Argb(level);
        if (!dst.DrawImageRowsReads(source, c.x, c.y, c.w, c.h, b, e, read)) continue;
        ASSERT_LE(0, read[0]);
        ASSERT_LE(0, read[1]);
        ASSERT_LE(read[2], 17);
        ASSERT_LE(read[3], 13);
        qfx_test::PixelBuffer poisoned = src;
        for (int y = 0; y < 13; ++y)
          for (int x = 0; x < 17; ++x)
            if (x < read[0] || x >= read[2] || y < read[1] || y >= read[3])
              for (int ch = 0; ch < 4; ++ch) poisoned.at(x, y)[ch] ^= 0x5A;
        qfx_test::PixelBuffer clean = background, dirty = background;
        CImageARGB poisonedSource = poisoned.Argb(level);
        clean.Argb(level).DrawImageRows(source, c.mode, c.x, c.y, c.w, c.h, 201, b, e);
        dirty.Argb(level).DrawImageRows(poisonedSource, c.mode, c.x, c.y, c.w, c.h, 201, b, e);
        EXPECT_EQ(clean.bytes, dirty.bytes) << "rows " << b << ".." << e;
      }
    }
}
