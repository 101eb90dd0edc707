// Worked values of the BT.601 conversions, in-place equality, and the refusals that leave
// images untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"

using namespace QFXImageUtility;

namespace {

// Runs the colour conversions, grey operations and channel copies on small pixel arrays and
// compares the stored bytes with hand-written values, with the single-colour functions or with a
// second run. Image objects are views over the test's own arrays, so results are read straight
// from those arrays, and two views over one array make a conversion in place. The level loops
// select a SIMD level on the calling object before the operation, and the expected bytes are the
// same at all six levels.
constexpr int kLevels[] = {0, 1, 2, 3, 4, 5};

// Four bytes in memory order, with no fixed meaning: B, G, R, A when viewed as CImageARGB and V,
// U, Y, A when viewed as CImageAYUV.
struct Px {
  uint8_t b0, b1, b2, b3;
};

// Converts one pixel (bytes 0-3 as stored) at every SIMD level and checks each gives `want`.
template <class Src, class Dst, class Op>
void ExpectPixel(Px in, Px want, Op op) {
  for (int level : kLevels) {
    uint8_t s[4] = {in.b0, in.b1, in.b2, in.b3};
    // The filler 7 occurs in none of the expected pixels, so a conversion that writes nothing
    // fails instead of passing by chance.
    uint8_t d[4] = {7, 7, 7, 7};
    Src src(s, 1, 1, 4);
    Dst dst(d, 1, 1, 4);
    // The level goes on the source because the conversion is called on it; the destination only
    // receives bytes.
    src.SetSimdLevel(level);
    op(src, dst);
    EXPECT_EQ(d[0], want.b0) << "level " << level;
    EXPECT_EQ(d[1], want.b1) << "level " << level;
    EXPECT_EQ(d[2], want.b2) << "level " << level;
    EXPECT_EQ(d[3], want.b3) << "level " << level;
  }
}

TEST(PixelConvert, ToAyuvWorkedValues) {
  struct Case {
    Px argb;  // B, G, R, A
    Px ayuv;  // V, U, Y, A
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, {128, 128, 235, 255}},  // white
      {{0, 0, 0, 17}, {128, 128, 16, 17}},           // black, alpha kept
      {{0, 0, 255, 0}, {240, 90, 82, 0}},            // pure red, alpha 0 converted alike
      {{255, 0, 0, 200}, {110, 240, 41, 200}},       // pure blue
  };
  for (const Case& c : cases)
    ExpectPixel<CImageARGB, CImageAYUV>(c.argb, c.ayuv,
                                        [](CImageARGB& s, CImageAYUV& d) { s.ToAYUV(d); });
}

TEST(PixelConvert, ToArgbWorkedValuesAndClamp) {
  struct Case {
    Px ayuv;
    Px argb;
  };
  // The third row is Y, U, V all 0, for which YUVToRGB gives R -223, G 136, B -277; clamping
  // leaves 0, 136, 0, stored as B, G, R.
  const Case cases[] = {
      {{128, 128, 235, 255}, {255, 255, 255, 255}},
      {{128, 128, 16, 9}, {0, 0, 0, 9}},
      {{0, 0, 0, 0}, {0, 136, 0, 0}},            // out of gamut, clamped
      {{255, 255, 255, 1}, {255, 125, 255, 1}},  // out of gamut, clamped
  };
  for (const Case& c : cases)
    ExpectPixel<CImageAYUV, CImageARGB>(c.ayuv, c.argb,
                                        [](CImageAYUV& s, CImageARGB& d) { s.ToARGB(d); });
}

// Both views share p, so each step overwrites its own input. Red becomes V 240, U 90, Y 82, which
// converts back to R 256, G 1, B 0; the clamp brings R to 255, but G stays one off.
TEST(PixelConvert, RedRoundTripIsNotExact) {
  for (int level : kLevels) {
    uint8_t p[4] = {0, 0, 255, 255};
    CImageARGB argb(p, 1, 1, 4);
    CImageAYUV ayuv(p, 1, 1, 4);
    argb.SetSimdLevel(level);
    ayuv.SetSimdLevel(level);
    argb.ToAYUV(ayuv);
    ayuv.ToARGB(argb);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[0], 0);
  }
}

TEST(PixelConvert, SingleColourFunctions) {
  int32_t y, u, v;
  RGBToYUV(255, 0, 0, &y, &u, &v);
  EXPECT_EQ(y, 82);
  EXPECT_EQ(u, 90);
  EXPECT_EQ(v, 240);
  RGBToYUV(255, 255, 255, &y, &u, &v);
  EXPECT_EQ(y, 235);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);

  // Outputs are signed 32-bit because unclamped results leave the byte range on both sides, as
  // -277 and 256 below show.
  int32_t r, g, b;
  YUVToRGB(235, 128, 128, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  YUVToRGB(0, 0, 0, &r, &g, &b);  // not clamped
  EXPECT_EQ(r, -223);
  EXPECT_EQ(g, 136);
  EXPECT_EQ(b, -277);
  YUVToRGB(82, 90, 240, &r, &g, &b);  // red's AYUV: 256 before any clamp
  EXPECT_EQ(r, 256);
  EXPECT_EQ(g, 1);
  EXPECT_EQ(b, 0);

  uint8_t l = 0;
  RGBToLuma(255, 255, 255, &l);
  EXPECT_EQ(l, 235);
  RGBToLuma(0, 0, 0, &l);
  EXPECT_EQ(l, 16);
  // No expectation follows these three calls: the test passes if they return without writing
  // through a null pointer.
  RGBToYUV(1, 2, 3, nullptr, nullptr, nullptr);  // null outputs are skipped
  YUVToRGB(1, 2, 3, nullptr, nullptr, nullptr);
  RGBToLuma(1, 2, 3, nullptr);
}

// The image conversions agree with the single-colour functions on every 8-bit value of a
// channel sweep (the clamp of ToARGB applied to YUVToRGB's unclamped result).
TEST(PixelConvert, ImageConversionsMatchSingleColourForms) {
  // A fixed seed gives the same 4096 pixels on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<uint8_t> px(4 * 4096);
  for (auto& b : px) b = static_cast<uint8_t>(rng());
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  for (int level : kLevels) {
    std::vector<uint8_t> out(px.size());
    CImageARGB argb(px.data(), 4096, 1, 4 * 4096);
    CImageAYUV ayuv(out.data(), 4096, 1, 4 * 4096);
    argb.SetSimdLevel(level);
    argb.ToAYUV(ayuv);
    for (int i = 0; i < 4096; ++i) {
      int32_t y, u, v;
      // The functions take R, G, B while memory holds B, G, R, hence offsets 2, 1, 0; the results
      // are likewise stored as V, U, Y.
      RGBToYUV(px[4 * i + 2], px[4 * i + 1], px[4 * i], &y, &u, &v);
      ASSERT_EQ(out[4 * i], v);
      ASSERT_EQ(out[4 * i + 1], u);
      ASSERT_EQ(out[4 * i + 2], y);
      ASSERT_EQ(out[4 * i + 3], px[4 * i + 3]);
    }
    // The same random bytes are now read as V, U, Y, A. Many such triples lie outside the RGB
    // gamut, so the clamp is exercised at both ends.
    CImageAYUV yuvIn(px.data(), 4096, 1, 4 * 4096);
    CImageARGB rgbOut(out.data(), 4096, 1, 4 * 4096);
    yuvIn.SetSimdLevel(level);
    yuvIn.ToARGB(rgbOut);
    for (int i = 0; i < 4096; ++i) {
      int32_t r, g, b;
      YUVToRGB(px[4 * i + 2], px[4 * i + 1], px[4 * i], &r, &g, &b);
      ASSERT_EQ(out[4 * i], clamp(b));
      ASSERT_EQ(out[4 * i + 1], clamp(g));
      ASSERT_EQ(out[4 * i + 2], clamp(r));
      ASSERT_EQ(out[4 * i + 3], px[4 * i + 3]);
    }
  }
}

TEST(PixelConvert, InPlaceEqualsOutOfPlace) {
  // 37 pixels are nine groups of four plus one left over, and the pitch of 160 bytes leaves 12
  // bytes of padding after the 148 pixel bytes.
  const int w = 37, h = 5, pitch = w * 4 + 12;
  std::mt19937 rng(11);
  std::vector<uint8_t> src(pitch * h);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  for (int level : kLevels) {
    for (int dir = 0; dir < 2; ++dir) {
      std::vector<uint8_t> inplace = src, outplace(pitch * h, 0);
      if (dir == 0) {
        // a and ai cover the same buffer, so a pixel must be read before its result is stored; s
        // and o do the same work on separate buffers as the reference.
        CImageARGB a(inplace.data(), w, h, pitch), s(src.data(), w, h, pitch);
        CImageAYUV ai(inplace.data(), w, h, pitch), o(outplace.data(), w, h, pitch);
        a.SetSimdLevel(level);
        s.SetSimdLevel(level);
        a.ToAYUV(ai);
        s.ToAYUV(o);
      } else {
        CImageAYUV a(inplace.data(), w, h, pitch), s(src.data(), w, h, pitch);
        CImageARGB ai(inplace.data(), w, h, pitch), o(outplace.data(), w, h, pitch);
        a.SetSimdLevel(level);
        s.SetSimdLevel(level);
        a.ToARGB(ai);
        s.ToARGB(o);
      }
      // Only the 148 pixel bytes of a row are compared. The padding starts out different, random
      // in one buffer and zero in the other.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x)
          ASSERT_EQ(inplace[y * pitch + x], outplace[y * pitch + x])
              << "level " << level << " dir " << dir << " at " << x << "," << y;
    }
  }
}

TEST(PixelConvert, LumaOperations) {
  // B, G, R, A pixels: white, black, red, grey 128.
  uint8_t px[16] = {255, 255, 255, 1, 0, 0, 0, 2, 0, 0, 255, 3, 128, 128, 128, 4};
  const uint8_t luma[4] = {235, 16, 82, 126};
  for (int level : kLevels) {
    uint8_t grey[4] = {};
    uint8_t copy[16];
    std::copy(px, px + 16, copy);
    CImageARGB img(copy, 4, 1, 16);
    CImageByte g(grey, 4, 1, 4);
    img.SetSimdLevel(level);
    // ToGrayImage must run first, because ToGray replaces the colours in copy that it reads.
    img.ToGrayImage(g);
    img.ToGray();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(grey[i], luma[i]) << "level " << level;
      EXPECT_EQ(copy[4 * i], luma[i]);
      EXPECT_EQ(copy[4 * i + 1], luma[i]);
      EXPECT_EQ(copy[4 * i + 2], luma[i]);
      EXPECT_EQ(copy[4 * i + 3], px[4 * i + 3]);  // alpha left
    }
  }
}

TEST(PixelConvert, GreyAndChannelCopies) {
  uint8_t bytes[3] = {10, 20, 30};
  uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  CImageByte g(bytes, 3, 1, 3);
  CImageARGB img(px, 3, 1, 12);
  // Each level works on a fresh copy, which also leaves px unchanged for the channel copies after
  // the loop.
  for (int level : kLevels) {
    uint8_t copy[12];
    std::copy(px, px + 12, copy);
    CImageARGB c(copy, 3, 1, 12);
    c.SetSimdLevel(level);
    c.CopyFromGray(g);
    const uint8_t want[12] = {10, 10, 10, 4, 20, 20, 20, 8, 30, 30, 30, 12};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(copy[i], want[i]) << "level " << level << " " << i;
  }
  // Channel numbers are byte offsets in the pixel: 3 replaces alpha, and 1 below reads green,
  // giving 2, 6, 10.
  img.CopyChannelFrom(g, 3);
  const uint8_t wantAlpha[12] = {1, 2, 3, 10, 5, 6, 7, 20, 9, 10, 11, 30};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], wantAlpha[i]);
  uint8_t out[3] = {};
  CImageByte o(out, 3, 1, 3);
  img.CopyChannelTo(o, 1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[2], 10);
  img.CopyChannelTo(o, 4);  // no such channel: nothing
  img.CopyChannelFrom(g, -1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(px[3], 10);
}

TEST(PixelConvert, RefusalsLeaveDestinationUntouched) {
  // Different fill values make a stray write in either direction visible, since converted or
  // copied bytes would have to match the old fill to go unnoticed.
  std::vector<uint8_t> a(4 * 6, 0x5A), b(4 * 6, 0xA5);
  const std::vector<uint8_t> before = b, sourceBefore = a;
  CImageARGB src(a.data(), 3, 2, 12);
  // wider also spans 24 bytes, but as 6x1 instead of 3x2: an equal byte count is not enough, width
  // and height must match.
  CImageAYUV wider(b.data(), 6, 1, 24), nullBuf(nullptr, 3, 2, 12), empty;
  CImageAYUV zeroWidth(b.data(), 0, 2, 12);
  CImageByte grey(b.data(), 6, 1, 6);
  for (int level : kLevels) {
    src.SetSimdLevel(level);
    src.ToAYUV(wider);
    src.ToAYUV(nullBuf);
    src.ToAYUV(empty);
    src.ToGrayImage(grey);
    CImageARGB shortPitch(a.data(), 3, 2, 8);  // rows would overlap
    // Same size as shortPitch and a valid pitch, so the 8-byte source pitch, less than the 12
    // bytes of three pixels, is the only reason to refuse.
    CImageAYUV same(b.data(), 3, 2, 12);
    shortPitch.SetSimdLevel(level);
    shortPitch.ToAYUV(same);
    shortPitch.ToGray();
    // nullSrc has the same size as wider, which leaves its null buffer as the only reason for
    // refusal.
    CImageARGB nullSrc(nullptr, 6, 1, 24), zero(a.data(), 0, 0, 0);
    CImageARGB dst(b.data(), 6, 1, 24);
    nullSrc.ToAYUV(wider);
    zero.ToAYUV(zeroWidth);
    zero.ToGray();
    // The opposite direction, with src as the destination; this is why a is compared as well as b.
    wider.ToARGB(src);
    EXPECT_EQ(b, before);
    EXPECT_EQ(a, sourceBefore);
  }
}

}  // namespace
