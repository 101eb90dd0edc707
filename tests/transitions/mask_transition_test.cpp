// The mask transitions: threshold and band arithmetic against a per-pixel reference, the ends
// of the wipe, the border tint in both pixel formats, strips on the pool, non-square pixels and
// every failure path.
#include "transitions/mask_transition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "module/catalogue.h"
#include "tests/transitions/transition_host.h"

// Tests the mask transitions at two levels against one independent per-pixel rule, ReferenceMix.
// The kernel tests call MixBandFor, BuildMixTable and mask_mix_c in that order, each step feeding
// the next. The effect tests drive a catalogue row through TransitionHost: a mask is injected or
// loaded by Prepare, SetParams sets the mix, and Render fills host.out from host.a and host.b.
// Output buffers start from a known fill where a test must prove that bytes were left alone. The
// parameterised suites run the same checks on both mask effects and call QFX_DSP_InitModule before
// each test.
extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace qfx {
namespace {

using QFXImageUtility::CImageARGB;
using qfx_test::MixParams;
using qfx_test::RandomBytes;
using qfx_test::RandomMask;
using qfx_test::TransitionHost;
using transitions::MixBand;
using transitions::MixTable;

// The per-pixel rule written out directly, two divisions per band pixel, for comparison with
// the table-driven kernel. tint holds the border colour in pixel byte order.
void ReferenceMix(const uint8_t* a, const uint8_t* b, const uint8_t* mask, uint8_t* out,
                  size_t pixels, float percentage, int32_t s, const uint8_t tint[3], bool border) {
  // The threshold runs from -s at percentage 0 to 255 + s at percentage 1, so the whole band
  // clears the mask range at both ends. The cast truncates towards zero: 0.5 with s = 20 gives 0.5
  // * 295 - 20 = 127.5, hence 127.
  const int32_t t =
      static_cast<int32_t>(percentage * static_cast<float>(2 * s + 255) - static_cast<float>(s));
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* pa = a + 4 * i;
    const uint8_t* pb = b + 4 * i;
    uint8_t* d = out + 4 * i;
    // Only byte 2 of a mask pixel is read; the other three bytes have no influence on the mix.
    const int32_t m = mask[4 * i + 2];
    const uint8_t* pick = nullptr;
    int k = 0;
    // A is tested first, so with s = 0, where both conditions hold at m == t, the pixel shows A.
    // With s = 0 one of the two tests always matches, which keeps the divisions by s below from
    // being reached.
    if (m >= t + s) {
      pick = pa;
    } else if (m <= t - s) {
      pick = pb;
    } else {
      // Weight of B, falling as the mask value rises. For t = 127 and s = 20, m = 108 gives 39 /
      // 40 * 256 = 249 and m = 146 gives 1 / 40 * 256 = 6.
      k = static_cast<int>(static_cast<float>(t + s - m) / static_cast<float>(2 * s) * 256.0f);
      // Inside a wide band the weight can still round to an end, and such a pixel is copied whole,
      // alpha and all, with no border tint. With s = 1000, one step inside the A edge gives 1 /
      // 2000 * 256 = 0.128, so k is 0 and A is shown.
      if (k == 0) pick = pa;
      if (k == 255) pick = pb;
    }
    if (pick != nullptr) {
      std::memcpy(d, pick, 4);
      continue;
    }
    // Distance from the threshold on a 0 to 256 scale. It is 0 at m = t, where the border colour
    // replaces the blend completely, and 243 at 19 steps out with s = 20, where the blend
    // dominates.
    const int n =
        static_cast<int>(static_cast<float>(std::abs(t - m)) / static_cast<float>(s) * 256.0f);
    for (int c = 0; c < 3; ++c) {
      // The weights add up to 255 but the shift divides by 256, so blending two equal bytes can
      // lose one step: 200 with 200 gives 51000 >> 8 = 199. The kernel has to reproduce this
      // exactly.
      int x = (k * pb[c] + (255 - k) * pa[c]) >> 8;
      if (border) x = (tint[c] * (256 - n) + n * x) >> 8;
      d[c] = static_cast<uint8_t>(x);
    }
    // Alpha is not blended or tinted: a band pixel takes the larger of the two input alphas.
    d[3] = std::max(pa[3], pb[3]);
  }
}

// BT.601 studio range for one colour, written out for the test.
void TintBytes(uint32_t color, bool ayuv, uint8_t out[3]) {
  // Red sits in the low byte of the colour, so 0x0019C878 means r = 0x78, g = 0xC8, b = 0x19.
  const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  if (!ayuv) {
    out[0] = b, out[1] = g, out[2] = r;
    return;
  }
  // Coefficients are scaled by 4096. The constants hold the channel offset plus one half for
  // rounding: 67584 is 16.5 * 4096 and 526336 is 128.5 * 4096. Pure red gives (1053 * 255 + 67584)
  // >> 12 = 82 for Y.
  out[2] = static_cast<uint8_t>((1053 * r + 2064 * g + 401 * b + 67584) >> 12);   // Y
  out[1] = static_cast<uint8_t>((1798 * b - 606 * r - 1192 * g + 526336) >> 12);  // U
  out[0] = static_cast<uint8_t>((1798 * r - 1507 * g - 291 * b + 526336) >> 12);  // V
}

// Computes the expected frame for a host whose working size equals its frame size. The buffers are
// walked as one unbroken run of pixels, so the mask must have the frame's dimensions and no row
// padding. Call it while host.a still holds the original picture, not after an in-place render.
std::vector<uint8_t> Reference(const TransitionHost& host, const CImageARGB& mask,
                               const MixParams& p, bool ayuv) {
  uint8_t tint[3];
  TintBytes(p.color, ayuv, tint);
  std::vector<uint8_t> expected(host.a.size());
  ReferenceMix(host.a.data(), host.b.data(), mask.GetBuffer(), expected.data(), host.a.size() / 4,
               p.percentage, p.smoothness, tint, p.border != 0);
  return expected;
}

TEST(MixBand, WorkedExample) {
  MixBand band{};
  // Half way with smoothness 20 puts the threshold at 127 and the band between 107 and 147, the
  // numbers used through the rest of this test.
  ASSERT_TRUE(transitions::MixBandFor(0.5f, 20, &band));
  EXPECT_EQ(band.threshold, 127);
  EXPECT_EQ(band.smoothness, 20);
  const uint8_t tint[3] = {0x19, 0xC8, 0x78};
  MixTable table;
  transitions::BuildMixTable(band, true, tint, &table);
  // Band (107, 147): its ends already show B and A.
  EXPECT_EQ(table.kind[107], MixTable::kShowB);
  // The edges are exclusive for the blend: 107 satisfies m <= t - s and 147 satisfies m >= t + s,
  // so blending covers 108 to 146.
  EXPECT_EQ(table.kind[147], MixTable::kShowA);
  EXPECT_EQ(table.kind[108], MixTable::kBlend);
  EXPECT_EQ(table.kind[146], MixTable::kBlend);
  EXPECT_EQ(table.kind[127], MixTable::kBlend);
  // At the threshold half of the band lies above: 20 / 40 * 256 = 128. The tint entry is the
  // weight of the blend, not of the border, so 0 means pure border colour.
  EXPECT_EQ(table.weightB[127], 128);
  EXPECT_EQ(table.tint[127], 0);

  // m = 127: (128 b + 127 a) >> 8, and with the border exactly the border colour.
  const uint8_t a[4] = {10, 20, 30, 40}, b[4] = {200, 100, 50, 250}, mask[4] = {0, 0, 127, 0};
  uint8_t out[4];
  transitions::BuildMixTable(band, false, tint, &table);
  // One pixel, rows 0 up to but not including 1. The arguments are output, A, B and mask, each
  // followed by its stride, then width, row range and table.
  transitions::mask_mix_c(out, 4, a, 4, b, 4, mask, 4, 1, 0, 1, table);
  EXPECT_EQ(out[0], (128 * 200 + 127 * 10) >> 8);
  EXPECT_EQ(out[1], (128 * 100 + 127 * 20) >> 8);
  EXPECT_EQ(out[2], (128 * 50 + 127 * 30) >> 8);
  // Alpha is the larger of 40 and 250, with or without a border.
  EXPECT_EQ(out[3], 250);
  transitions::BuildMixTable(band, true, tint, &table);
  transitions::mask_mix_c(out, 4, a, 4, b, 4, mask, 4, 1, 0, 1, table);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], tint[c]) << c;
  EXPECT_EQ(out[3], 250);
}

TEST(MixBand, EndsAndBadValues) {
  struct Case {
    float percentage;
    int32_t smoothness;
    int32_t threshold;
  };
  // Expected thresholds follow percentage * (2 * s + 255) - s, truncated: 0.3 with s = 20 gives
  // 88.5 - 20 = 68.5, so 68. A huge but finite percentage is accepted and clamped to plus or minus
  // 1 << 24 rather than refused.
  const Case cases[] = {
      {0.0f, 20, -20},          {1.0f, 20, 275}, {0.0f, 0, 0},    {1.0f, 0, 255},
      {0.3f, 20, 68},           {0.5f, 1, 127},  {1.0f, 40, 295}, {1e30f, 20, 1 << 24},
      {-1e30f, 20, -(1 << 24)},  // clamped, still all B / all A
  };
  for (const Case& c : cases) {
    MixBand band{};
    ASSERT_TRUE(transitions::MixBandFor(c.percentage, c.smoothness, &band));
    EXPECT_EQ(band.threshold, c.threshold) << c.percentage << " " << c.smoothness;
  }
  MixBand band{};
  // Clamping has no sensible answer for NaN, and infinity is refused as well; the caller gets
  // false instead of a band.
  EXPECT_FALSE(transitions::MixBandFor(std::numeric_limits<float>::quiet_NaN(), 20, &band));
  EXPECT_FALSE(transitions::MixBandFor(std::numeric_limits<float>::infinity(), 20, &band));
  // Smoothness is capped at 1 << 20. Unclamped, 2 * s + 255 would overflow a 32-bit integer for
  // the largest value.
  ASSERT_TRUE(transitions::MixBandFor(0.5f, std::numeric_limits<int32_t>::max(), &band));
  EXPECT_EQ(band.smoothness, 1 << 20);
}

TEST(BorderColor, ArgbAndAyuvByteOrder) {
  uint8_t bytes[3];
  // BorderColorBytes returns the colour in the byte order of the pixels in memory, so the kernel
  // can mix tint byte c with colour byte c without knowing the format.
  transitions::BorderColorBytes(0x0019C878u, false, bytes);
  EXPECT_EQ(bytes[0], 0x19);                                // B
  EXPECT_EQ(bytes[1], 0xC8);                                // G
  EXPECT_EQ(bytes[2], 0x78);                                // R
  transitions::BorderColorBytes(0x000000FFu, true, bytes);  // pure red
  EXPECT_EQ(bytes[0], 240);                                 // V
  EXPECT_EQ(bytes[1], 90);                                  // U
  EXPECT_EQ(bytes[2], 82);                                  // Y
}

// Mask values for the kernel tests: noise (runs of one or two pixels) or triangle waves of a
// different slope per row (long runs of A, B and band ending at every offset).
void FillMask(std::vector<uint8_t>& mask, int width, int height, int stride, bool smooth,
              uint32_t seed) {
  // The whole buffer starts as noise, padding included. The smooth variant then replaces byte 2
  // only, so a kernel that read another mask byte would still fail the comparison.
  mask = RandomBytes(stride * height, seed);
  if (!smooth) return;
  for (int y = 0; y < height; ++y) {
    // The wave has a period of 510 and stays within 0 to 255: a phase of 0 gives 255, 255 gives 0
    // and 509 gives 254. Slopes 1 to 7 vary the run lengths, and the y * 37 shift makes runs start
    // at different columns in each row.
    const int slope = 1 + y % 7;
    for (int x = 0; x < width; ++x)
      mask[y * stride + 4 * x + 2] =
          static_cast<uint8_t>(std::abs((x * slope + y * 37) % 510 - 255));
  }
}

// The table-driven kernel against the per-pixel reference, on odd widths and padded strides.
TEST(MaskMixKernel, MatchesThePerPixelRule) {
  // The rows cover both ends of the wipe, zero and very narrow bands, and the border on and off.
  // With percentage 0.5 and smoothness 200 the band is (-73, 327), so every possible mask value is
  // blended.
  const MixParams params[] = {
      {0.0f, 20, 0x0019C878, 1}, {1.0f, 20, 0x0019C878, 1}, {0.5f, 20, 0x000000FF, 1},
      {0.5f, 20, 0x000000FF, 0}, {0.37f, 0, 0xFFFFFF, 1},   {0.61f, 1, 0x123456, 1},
      {0.25f, 40, 0xABCDEF, 1},  {0.8f, 3, 0x00FF00, 0},    {0.5f, 200, 0x7F7F7F, 1},
      {1.0f, 0, 0x0019C878, 1},  {0.0f, 0, 0x0019C878, 1},  {0.999f, 2, 0x0019C878, 0},
  };
  uint32_t seed = 10;
  for (const MixParams& p : params) {
    for (bool smooth : {false, true}) {
      // Small and odd widths exercise short rows and leftovers at the end of a row, while 64 and
      // 301 leave room for long runs.
      for (int width : {1, 2, 3, 4, 5, 7, 9, 33, 64, 301}) {
        SCOPED_TRACE(::testing::Message()
                     << p.percentage << "/" << p.smoothness << "/" << int(p.border) << " width "
                     << width << (smooth ? " smooth" : " noise"));
        const int height = 9;
        const int stride = width * 4 + 12;  // padding that must stay untouched
        std::vector<uint8_t> a = RandomBytes(stride * height, ++seed);
        std::vector<uint8_t> b = RandomBytes(stride * height, ++seed);
        std::vector<uint8_t> mask;
        FillMask(mask, width, height, stride, smooth, ++seed);
        // The 0xA5 fill lets the loop below detect any write into the row padding.
        std::vector<uint8_t> out(stride * height, 0xA5);
        uint8_t tint[3];
        TintBytes(p.color, false, tint);
        MixBand band{};
        ASSERT_TRUE(transitions::MixBandFor(p.percentage, p.smoothness, &band));
        MixTable table;
        transitions::BuildMixTable(band, p.border != 0, tint, &table);
        transitions::mask_mix_c(out.data(), stride, a.data(), stride, b.data(), stride, mask.data(),
                                stride, width, 0, height, table);
        std::vector<uint8_t> expected(width * 4);
        // The reference knows nothing of strides, so it is run one row at a time and compared on
        // the visible width only.
        for (int y = 0; y < height; ++y) {
          ReferenceMix(&a[y * stride], &b[y * stride], &mask[y * stride], expected.data(), width,
                       p.percentage, p.smoothness, tint, p.border != 0);
          ASSERT_EQ(0, std::memcmp(&out[y * stride], expected.data(), width * 4)) << "row " << y;
          for (int i = width * 4; i < stride; ++i) ASSERT_EQ(out[y * stride + i], 0xA5);
        }
      }
    }
  }
}

// The kernel extends A and B runs by comparing against two thresholds; that needs the kinds
// to be ordered B, band, A as the mask value rises, for every threshold and smoothness.
TEST(MixTable, KindsAreOrderedByMaskValue) {
  const uint8_t tint[3] = {0, 0, 0};
  // Negative smoothness is included: MixBandFor must still return a usable band for it. The large
  // values give bands wider than the whole mask range, where one or more of the three kinds may
  // not occur.
  for (int32_t s : {-3, 0, 1, 2, 7, 20, 40, 255, 1000}) {
    for (int i = 0; i <= 200; ++i) {
      MixBand band{};
      ASSERT_TRUE(transitions::MixBandFor(i / 200.0f, s, &band));
      MixTable table;
      transitions::BuildMixTable(band, true, tint, &table);
      for (int m = 0; m < 256; ++m) {
        // lowestNotB is the first mask value that no longer shows B and lowestA the first that
        // shows A. For t = 127 and s = 20 these are 108 and 147, leaving 108 to 146 as the band.
        const uint8_t expected = m < table.lowestNotB ? MixTable::kShowB
                                 : m >= table.lowestA ? MixTable::kShowA
                                                      : MixTable::kBlend;
        ASSERT_EQ(table.kind[m], expected) << "S " << s << " T " << band.threshold << " m " << m;
      }
    }
  }
}

// The parameter is a catalogue row, so each test below runs once per effect and may not rely on
// anything that only one of them has. The assertion in SetUp is fatal, so the test body is skipped
// when the module fails to initialise.
class TransitionEffects : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const DspModuleInfo* info = nullptr;
    ASSERT_EQ(QFX_DSP_InitModule(&info), 0);
  }
};

// At percentage 0 the upper band edge t + s is 0, so every mask value shows A; at percentage 1 the
// lower edge t - s is 255, so every value shows B. This holds for any positive smoothness: with
// 1000, t is -1000 and then 1255.
TEST_P(TransitionEffects, PercentageZeroGivesAAndOneGivesB) {
  for (int32_t format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
    for (int32_t smoothness : {0, 1, 20, 40, 1000}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " smoothness " << smoothness);
      TransitionHost host(GetParam(), 37, 11, format);
      host.AttachPool();
      auto mask = RandomMask(37, 11, 5);
      // The pointer is taken before ownership moves to the host. It is read again below, so the
      // host must keep this same picture for the rest of the iteration.
      const uint8_t* m = mask->GetBuffer();
      mask->GetBuffer()[2] = 0;  // both ends of the mask range occur
      mask->GetBuffer()[6] = 255;
      host.InjectMask(std::move(mask));
      // Eleven rows do not divide evenly by three, so uneven strips are covered too.
      host.ctx.threadCount = 3;
      host.SetParams({0.0f, smoothness, 0x0019C878, 1});
      ASSERT_EQ(host.Render(), 0);
      EXPECT_EQ(host.out, host.a);
      host.SetParams({1.0f, smoothness, 0x0019C878, 1});
      ASSERT_EQ(host.Render(), 0);
      if (smoothness > 0) {
        EXPECT_EQ(host.out, host.b);
      } else {
        // With no band, m >= T shows A first: at T = 255 the mask value 255 still shows A.
        for (size_t i = 0; i < host.out.size(); i += 4) {
          const std::vector<uint8_t>& expected = m[i + 2] == 255 ? host.a : host.b;
          ASSERT_EQ(std::memcmp(&host.out[i], &expected[i], 4), 0) << "pixel " << i / 4;
        }
      }
    }
  }
}

TEST_P(TransitionEffects, MatchesTheReferenceInBothFormats) {
  for (int32_t format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
    for (const MixParams& p : {MixParams{0.5f, 20, 0x0019C878, 1}, MixParams{0.3f, 20, 0xFF, 0},
                               MixParams{0.72f, 33, 0x00A0B0C0, 1}}) {
      TransitionHost host(GetParam(), 45, 13, format);
      host.AttachPool();
      auto mask = RandomMask(45, 13, 6);
      // The reference stays usable after the move because the host owns the same picture; it must
      // not be used once the mask has been released or replaced.
      const CImageARGB& maskRef = *mask;
      host.InjectMask(std::move(mask));
      host.SetParams(p);
      ASSERT_EQ(host.Render(), 0);
      // Both formats share one mixing rule; only the tint bytes differ, which is why the format
      // matters to Reference for the border alone.
      EXPECT_EQ(host.out, Reference(host, maskRef, p, format == QFX_PIXEL_AYUV))
          << "format " << format << " percentage " << p.percentage;
    }
  }
}

TEST_P(TransitionEffects, AyuvBorderTintsWithTheYuvOfColor) {
  // Every mask value at the threshold: each pixel is the border colour at full weight.
  TransitionHost host(GetParam(), 16, 4, QFX_PIXEL_AYUV);
  host.AttachPool();
  auto mask = RandomMask(16, 4, 7);
  for (int i = 0; i < 16 * 4; ++i) mask->GetBuffer()[4 * i + 2] = 127;
  host.InjectMask(std::move(mask));
  host.SetParams({0.5f, 20, 0x000000FF, 1});
  ASSERT_EQ(host.Render(), 0);
  for (int i = 0; i < 16 * 4; ++i) {
    EXPECT_EQ(host.out[4 * i + 0], 240);  // V of red
    EXPECT_EQ(host.out[4 * i + 1], 90);   // U
    EXPECT_EQ(host.out[4 * i + 2], 82);   // Y
    EXPECT_EQ(host.out[4 * i + 3], std::max(host.a[4 * i + 3], host.b[4 * i + 3]));
  }
}

// With no band there is nothing to blend or tint, so the border flag set here must have no visible
// effect. The thresholds are 25, 127 and 196, and a random mask has values on both sides of each.
TEST_P(TransitionEffects, SmoothnessZeroShowsOnlyAOrB) {
  for (float percentage : {0.1f, 0.5f, 0.77f}) {
    TransitionHost host(GetParam(), 40, 9);
    host.AttachPool();
    host.InjectMask(RandomMask(40, 9, 8));
    host.SetParams({percentage, 0, 0x0019C878, 1});
    ASSERT_EQ(host.Render(), 0);
    int fromA = 0, fromB = 0;
    for (size_t i = 0; i < host.out.size(); i += 4) {
      const bool isA = std::memcmp(&host.out[i], &host.a[i], 4) == 0;
      const bool isB = std::memcmp(&host.out[i], &host.b[i], 4) == 0;
      ASSERT_TRUE(isA || isB) << "pixel " << i / 4;
      fromA += isA;
      fromB += isB;
    }
    EXPECT_GT(fromA, 0);
    EXPECT_GT(fromB, 0);
  }
}

TEST_P(TransitionEffects, BorderOffKeepsTheLargerAlphaInTheBand) {
  TransitionHost host(GetParam(), 21, 6);
  host.AttachPool();
  auto mask = RandomMask(21, 6, 9);
  // Mask values 110 .. 144 all lie inside the band (107, 147).
  for (int i = 0; i < 21 * 6; ++i) mask->GetBuffer()[4 * i + 2] = 110 + i % 35;
  host.InjectMask(std::move(mask));
  host.SetParams({0.5f, 20, 0x0019C878, 0});
  ASSERT_EQ(host.Render(), 0);
  for (size_t i = 0; i < host.out.size(); i += 4) {
    ASSERT_EQ(host.out[i + 3], std::max(host.a[i + 3], host.b[i + 3])) << i / 4;
    // Colour bytes are blends: between the two inputs (the >> 8 may take one step off).
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(host.out[i + c], std::max(host.a[i + c], host.b[i + c]));
      // Adding one on the output side allows for the lost rounding step, as when two bytes of 200
      // blend to 199.
      EXPECT_GE(host.out[i + c] + 1, std::min(host.a[i + c], host.b[i + c]));
    }
  }
}

TEST_P(TransitionEffects, InPlaceOutputMatchesSeparateOutput) {
  TransitionHost host(GetParam(), 31, 7);
  host.AttachPool();
  host.InjectMask(RandomMask(31, 7, 10));
  host.SetParams({0.45f, 25, 0x00336699, 1});
  ASSERT_EQ(host.Render(), 0);
  // The result is copied because the next call overwrites host.a, which after that no longer holds
  // the input picture.
  const std::vector<uint8_t> separate = host.out;
  ASSERT_EQ(host.Render(host.a.data()), 0);  // A and the output share one buffer
  EXPECT_EQ(host.a, separate);
}

TEST_P(TransitionEffects, SixteenByNineOn720x480WorksAt853Columns) {
  TransitionHost host(GetParam(), 720, 480);
  host.ctx.displayAspectX = 16;
  host.ctx.displayAspectY = 9;
  host.ctx.threadCount = 2;
  transitions::WorkingSize size{};
  ASSERT_TRUE(transitions::WorkingSizeFor(host.ctx, &size));
  // 480 * 16 / 9 = 853.3, truncated to 853 columns. The height stays that of the frame.
  EXPECT_EQ(size.width, 853);
  EXPECT_EQ(size.height, 480);
  EXPECT_FALSE(size.square);
  host.AttachPool();
  // The mask must match the working size, not the 720-column frame, because mixing happens between
  // the two resizes.
  auto mask = RandomMask(853, 480, 11);
  const CImageARGB& maskRef = *mask;
  host.InjectMask(std::move(mask));
  const MixParams p{0.4f, 20, 0x0019C878, 1};
  host.SetParams(p);
  ASSERT_EQ(host.Render(), 0);

  // The same road by hand: both inputs to 853 x 480, mix, back to 720 x 480.
  CImageARGB frameA(host.a.data(), 720, 480, 720 * 4), frameB(host.b.data(), 720, 480, 720 * 4);
  CImageARGB workA(853, 480), workB(853, 480), workOut(853, 480);
  ASSERT_EQ(frameA.ResizeTo(workA), 0);
  ASSERT_EQ(frameB.ResizeTo(workB), 0);
  uint8_t tint[3];
  TintBytes(p.color, false, tint);
  // The working pictures are passed as one run of 853 * 480 pixels, which relies on their rows
  // being packed.
  ReferenceMix(workA.GetBuffer(), workB.GetBuffer(), maskRef.GetBuffer(), workOut.GetBuffer(),
               853 * 480, p.percentage, p.smoothness, tint, true);
  std::vector<uint8_t> expected(720 * 480 * 4);
  CImageARGB expectedImage(expected.data(), 720, 480, 720 * 4);
  ASSERT_EQ(workOut.ResizeTo(expectedImage), 0);
  EXPECT_EQ(host.out, expected);
}

TEST_P(TransitionEffects, MissingMaskMeansNothingIsDrawn) {
  TransitionHost host(GetParam(), 8, 8);
  // Prepare with a resource that does not exist: E_FAIL, no mask, but the flag is raised.
  EXPECT_EQ(transitions::PrepareMask(host.ctx, host.Head(), 4242), E_FAIL);
  EXPECT_EQ(host.ctx.prepareFlagA, 1);
  EXPECT_EQ(host.Head().mask, nullptr);
  host.SetParams({0.5f, 20, 0x0019C878, 1});
  EXPECT_EQ(host.Render(), 0);
  EXPECT_EQ(host.out, std::vector<uint8_t>(host.out.size(), 0xEE));
}

TEST_P(TransitionEffects, BadInputIsRefusedAndTouchesNothing) {
  const std::vector<uint8_t> untouched(8 * 8 * 4, 0xEE);
  {  // No inputs announced.
    TransitionHost host(GetParam(), 8, 8);
    host.AttachPool();
    host.InjectMask(RandomMask(8, 8, 12));
    host.SetParams({0.5f, 20, 0, 1});
    // Mask, parameters and output are all in place, and Process is called directly instead of
    // through Render, so the missing inputs are the only reason left for the failure.
    host.ctx.frameBuffer = host.out.data();
    EXPECT_EQ(g_effects[GetParam()].callbacks.Process(&host.ctx), E_FAIL);
    EXPECT_EQ(host.out, untouched);
  }
  struct Case {
    const char* what;
    float percentage;
    int32_t width;  // frame width at Process (the mask is 8 x 8)
    int32_t aspectX;
  };
  const Case cases[] = {
      {"NaN percentage", std::numeric_limits<float>::quiet_NaN(), 8, 0},
      {"infinite percentage", -std::numeric_limits<float>::infinity(), 8, 0},
      {"frame narrower than the mask", 0.5f, 7, 0},
      {"negative aspect", 0.5f, 8, -4},
  };
  // Prepare is not called here, so these refusals come from the render path itself, which has to
  // check percentage, size and aspect on each frame before it writes a byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransitionHost host(GetParam(), 8, 8);
    host.AttachPool();
    host.InjectMask(RandomMask(8, 8, 13));
    host.SetParams({c.percentage, 20, 0, 1});
    host.ctx.width = c.width;
    host.ctx.displayAspectX = c.aspectX;
    EXPECT_EQ(host.Render(), E_FAIL);
    EXPECT_EQ(host.out, untouched);
  }
  // Without an instance block both calls must return E_FAIL instead of following the null pointer.
  TransitionHost host(GetParam(), 8, 8);
  host.ctx.instanceData = nullptr;
  EXPECT_EQ(host.Prepare(), E_FAIL);
  EXPECT_EQ(host.Render(), E_FAIL);
}

TEST_P(TransitionEffects, StereoViewsMixTheirOwnHalf) {
  // A side-by-side frame: rows of two 13-pixel views. Each view call must give, in its half,
  // the bytes a mono call gives for that view's picture, and leave the other half alone.
  constexpr int32_t kW = 13, kH = 9;
  const MixParams p{0.45f, 25, 0x00406080, 1};
  TransitionHost stereo(GetParam(), kW, kH);
  stereo.AttachPool();
  auto mask = RandomMask(kW, kH, 21);
  // The host takes ownership of the injected mask, so its pixels are copied first. Each mono host
  // later gets its own copy of these bytes.
  std::unique_ptr<CImageARGB> monoMask = std::make_unique<CImageARGB>();
  monoMask->Create(kW, kH);
  std::memcpy(monoMask->GetBuffer(), mask->GetBuffer(), TransitionHost::Bytes(kW, kH));
  stereo.InjectMask(std::move(mask));
  stereo.SetParams(p);
  // The host was built for one view. The buffers are replaced by frames twice as wide, while
  // ctx.width and the mask keep the width of a single view.
  stereo.a = RandomBytes(TransitionHost::Bytes(2 * kW, kH), 31);
  stereo.b = RandomBytes(TransitionHost::Bytes(2 * kW, kH), 32);
  stereo.out.assign(TransitionHost::Bytes(2 * kW, kH), 0xEE);

  // The expected half of each view, from a mono instance over that view's pixels.
  auto half = [&](const std::vector<uint8_t>& frame, int view) {
    std::vector<uint8_t> v(TransitionHost::Bytes(kW, kH));
    for (int32_t y = 0; y < kH; ++y)
      std::memcpy(&v[static_cast<size_t>(y) * kW * 4],
                  &frame[(static_cast<size_t>(y) * 2 * kW + view * kW) * 4], kW * 4);
    return v;
  };
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::fill(stereo.out.begin(), stereo.out.end(), 0xEE);
    stereo.ctx.threadCount = threads;
    stereo.ctx.stereoView = 1;
    ASSERT_EQ(stereo.Render(), 0);
    // After the left view alone, the right half must still hold the fill.
    EXPECT_EQ(half(stereo.out, 1), std::vector<uint8_t>(TransitionHost::Bytes(kW, kH), 0xEE));
    stereo.ctx.stereoView = 2;
    // The output is not refilled between the two views, so the comparison below also proves that
    // the second call left the first half intact.
    ASSERT_EQ(stereo.Render(), 0);
    for (int view = 0; view < 2; ++view) {
      TransitionHost mono(GetParam(), kW, kH);
      mono.AttachPool();
      auto copy = std::make_unique<transitions::MaskPicture>();
      copy->Create(kW, kH);
      std::memcpy(copy->GetBuffer(), monoMask->GetBuffer(), TransitionHost::Bytes(kW, kH));
      mono.InjectMask(std::move(copy));
      mono.SetParams(p);
      mono.a = half(stereo.a, view);
      mono.b = half(stereo.b, view);
      ASSERT_EQ(mono.Render(), 0);
      EXPECT_EQ(half(stereo.out, view), mono.out) << "view " << view + 1;
    }
  }
  // Rendering in place, view by view, gives the same picture: the second call does not mix
  // what the first one mixed.
  const std::vector<uint8_t> expected = stereo.out;
  std::vector<uint8_t> inPlace = stereo.a;
  for (int view : {1, 2}) {
    // The callbacks take both inputs and the output through the same ctx.frameBuffer field, so it
    // must be set again before each call: output and A share inPlace, B comes from stereo.b.
    // Working on a copy keeps stereo.a unchanged.
    stereo.ctx.stereoView = view;
    stereo.ctx.frameBuffer = inPlace.data();
    ASSERT_EQ(g_effects[GetParam()].callbacks.SetInput(0, &stereo.ctx), 0);
    stereo.ctx.frameBuffer = stereo.b.data();
    ASSERT_EQ(g_effects[GetParam()].callbacks.SetInput(1, &stereo.ctx), 0);
    stereo.ctx.frameBuffer = inPlace.data();
    ASSERT_EQ(g_effects[GetParam()].callbacks.Process(&stereo.ctx), 0);
  }
  EXPECT_EQ(inPlace, expected);
  // Only 0 for mono and 1 and 2 for the views are used as valid values here; 3 must be refused
  // before anything is written.
  stereo.ctx.stereoView = 3;
  std::fill(stereo.out.begin(), stereo.out.end(), 0xEE);
  EXPECT_EQ(stereo.Render(), E_FAIL);
  EXPECT_EQ(stereo.out, std::vector<uint8_t>(stereo.out.size(), 0xEE));
}

// Release must leave null pointers behind, since a second Release and a later Unprepare run on the
// same block and have to succeed without freeing anything twice.
TEST_P(TransitionEffects, ReleaseClearsTheBlockAndCanRepeat) {
  TransitionHost host(GetParam(), 8, 8);
  host.AttachPool();
  host.InjectMask(RandomMask(8, 8, 14));
  host.SetParams({0.5f, 20, 0, 1});
  ASSERT_EQ(host.Render(), 0);
  EXPECT_EQ(host.Release(), 0);
  EXPECT_EQ(host.Head().inputA, nullptr);
  EXPECT_EQ(host.Head().inputB, nullptr);
  EXPECT_EQ(host.Head().output, nullptr);
  EXPECT_EQ(host.Head().mask, nullptr);
  // Only the alpha transition's block has a pool slot, so the slot is not looked at for the other
  // row.
  if (GetParam() == kRowAlphaTransition) {
    EXPECT_EQ(host.PoolSlot(), nullptr);
  }
  EXPECT_EQ(host.Release(), 0);
  EXPECT_EQ(g_effects[GetParam()].callbacks.Unprepare(&host.ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, TransitionEffects,
                         ::testing::Values(kRowTestAlpha, kRowAlphaTransition),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == kRowTestAlpha ? "TestAlpha" : "AlphaTransition";
                         });

// The return code of Prepare is not checked, as this test is about the pool slot alone.
TEST(AlphaTransition, PrepareCreatesThePoolAndKeepsIt) {
  TransitionHost host(kRowAlphaTransition, 8, 8);
  host.Prepare();
  void* pool = host.PoolSlot();
  ASSERT_NE(pool, nullptr);
  host.Prepare();
  EXPECT_EQ(host.PoolSlot(), pool);  // a second Prepare does not leak a second pool
}

TEST(AlphaTransition, StripCountsGiveIdenticalBytes) {
  TransitionHost host(kRowAlphaTransition, 101, 37);
  host.AttachPool();
  host.InjectMask(RandomMask(101, 37, 15));
  host.SetParams({0.55f, 30, 0x00FF8040, 1});
  host.ctx.threadCount = 1;
  ASSERT_EQ(host.Render(), 0);
  const std::vector<uint8_t> single = host.out;
  // The counts include one equal to the 37 rows and one far above it, so a request for more strips
  // than rows must also work.
  for (int32_t threads : {2, 3, 4, 16, 37, 1000}) {
    // Clearing the output makes a strip that was never drawn visible, instead of letting it pass
    // with the previous frame's bytes.
    std::fill(host.out.begin(), host.out.end(), 0);
    host.ctx.threadCount = threads;
    ASSERT_EQ(host.Render(), 0);
    EXPECT_EQ(host.out, single) << threads << " strips";
  }
}

TEST(AlphaTransition, ManyFramesOnThePool) {
  // Frames in a row on one instance, the pool's threads reused, under ThreadSanitizer too.
  TransitionHost host(kRowAlphaTransition, 64, 48);
  host.AttachPool();
  auto mask = RandomMask(64, 48, 16);
  const CImageARGB& maskRef = *mask;
  host.InjectMask(std::move(mask));
  host.ctx.threadCount = 4;
  // The 41 frames run from percentage 0 to exactly 1, with the border on in odd frames. A table or
  // tint left over from the frame before would show as a mismatch.
  for (int frame = 0; frame <= 40; ++frame) {
    const MixParams p{frame / 40.0f, 20, 0x0019C878, static_cast<uint8_t>(frame & 1)};
    host.SetParams(p);
    ASSERT_EQ(host.Render(), 0);
    ASSERT_EQ(host.out, Reference(host, maskRef, p, false)) << "frame " << frame;
  }
}

// Both effects are read through the same 32-byte MaskInstance at the start of their block, and the
// alpha transition has 8 bytes after it. Changing the struct means changing the catalogue sizes
// with it.
TEST(InstanceBlocks, SizesMatchTheCatalogue) {
  EXPECT_EQ(g_effects[kRowTestAlpha].instanceDataSize, 32u);
  EXPECT_EQ(g_effects[kRowAlphaTransition].instanceDataSize, 40u);
  EXPECT_EQ(sizeof(transitions::MaskInstance), 32u);
}

TEST(WorkingSize, FromTheDisplayAspect) {
  struct Case {
    int32_t w, h, ax, ay;
    bool ok, square;
    int32_t width;
  };
  // The width is h * ax / ay, truncated, and a zero aspect term is replaced by the frame's own
  // size: 4:0 on 720 x 480 becomes 4:480, so 4 columns. 720 x 576 at 4:3 gives 768. The last row
  // passes because 16384 is within 4 * 4100 = 16400 and exactly at the side limit.
  const Case cases[] = {
      {720, 480, 0, 0, true, true, 720},
      {720, 480, 720, 480, true, true, 720},
      {720, 480, 3, 2, true, true, 720},
      {720, 480, 16, 9, true, false, 853},
      {720, 576, 4, 3, true, false, 768},
      {720, 480, 4, 0, true, false, 4},
      {1920, 1080, 16, 9, true, true, 1920},
      {0, 480, 0, 0, false, false, 0},
      {720, -1, 0, 0, false, false, 0},
      {720, 480, -16, 9, false, false, 0},
      {720, 480, 1, 1000, false, false, 0},  // zero columns
      // Working pictures out of proportion to the frame are refused.
      {1920, 1080, 0, 9, false, false, 0},  // 1920:9, 230400 wide
      {1920, 1080, 0, 1, false, false, 0},
      {720, 480, 6, 1, true, false, 2880},      // exactly 4 times the width
      {720, 480, 6010, 1000, false, false, 0},  // just beyond
      {4000, 4000, 17, 4, false, false, 0},     // 17000: over 16384 on a side
      {4100, 4100, 16384, 4100, true, false, 16384},
  };
  for (const Case& c : cases) {
    DspFrameContext ctx{};
    ctx.width = c.w;
    ctx.height = c.h;
    ctx.displayAspectX = c.ax;
    ctx.displayAspectY = c.ay;
    transitions::WorkingSize size{};
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.ax << ":" << c.ay);
    ASSERT_EQ(transitions::WorkingSizeFor(ctx, &size), c.ok);
    // Refused cases end here; the contents of size are not checked after a false return.
    if (!c.ok) continue;
    EXPECT_EQ(size.square, c.square);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.h);
  }
}

}  // namespace
}  // namespace qfx

namespace qfx {
namespace {

// With the module's own pictures: BITMAP 113 for the test effect, 140 for the alpha transition.
class ModuleMasks : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const DspModuleInfo* info = nullptr;
    ASSERT_EQ(QFX_DSP_InitModule(&info), 0);
  }
  int32_t ResourceId() const { return GetParam() == kRowTestAlpha ? 113 : 140; }
};

TEST_P(ModuleMasks, PrepareScalesThePictureToTheWorkingSize) {
  struct Case {
    int32_t w, h, ax, ay, maskWidth;
  };
  // One case with non-square pixels, where the mask is wider than the frame, and one with odd
  // dimensions and no aspect given, where the mask takes the frame's size.
  for (const Case& c : {Case{720, 480, 16, 9, 853}, Case{321, 239, 0, 0, 321}}) {
    TransitionHost host(GetParam(), c.w, c.h);
    host.ctx.displayAspectX = c.ax;
    host.ctx.displayAspectY = c.ay;
    ASSERT_EQ(host.Prepare(), 0);
    EXPECT_EQ(host.ctx.prepareFlagA, 1);
    const CImageARGB* mask = host.Head().mask;
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->GetWidth(), c.maskWidth);
    ASSERT_EQ(mask->GetHeight(), c.h);

    // The expected mask is made from the same resource by a single resize to the working size, and
    // must match byte for byte.
    CImageARGB picture;
    picture.LoadBitmapResource(g_moduleInfo.moduleHandle, ResourceId());
    ASSERT_NE(picture.GetBuffer(), nullptr);
    CImageARGB expected(c.maskWidth, c.h);
    ASSERT_EQ(picture.ResizeTo(expected), 0);
    EXPECT_EQ(0, std::memcmp(mask->GetBuffer(), expected.GetBuffer(),
                             static_cast<size_t>(c.maskWidth) * c.h * 4));

    // A second Prepare keeps the mask it has.
    ASSERT_EQ(host.Prepare(), 0);
    // The same pointer means the mask was neither reloaded nor rescaled. A test or host that
    // changes the size must not count on a second Prepare alone to replace the mask.
    EXPECT_EQ(host.Head().mask, mask);
  }
}

TEST_P(ModuleMasks, AnAspectOutOfProportionIsRefusedAndDrawsNothing) {
  // 1920:9 on a 1920 x 1080 frame would ask for a 230400 x 1080 mask.
  TransitionHost host(GetParam(), 1920, 1080);
  host.ctx.displayAspectX = 0;
  host.ctx.displayAspectY = 9;
  EXPECT_EQ(host.Prepare(), E_FAIL);
  EXPECT_EQ(host.Head().mask, nullptr);
  host.SetParams({0.5f, 20, 0, 1});
  // The aspect is still bad here, yet the result is 0: a missing mask ends the render quietly
  // before the aspect is judged. With a mask present the same kind of aspect gives E_FAIL.
  EXPECT_EQ(host.Render(), 0);
  EXPECT_EQ(host.out, std::vector<uint8_t>(host.out.size(), 0xEE));
}

TEST_P(ModuleMasks, PictureIsAGreyRamp) {
  CImageARGB picture;
  picture.LoadBitmapResource(g_moduleInfo.moduleHandle, ResourceId());
  ASSERT_NE(picture.GetBuffer(), nullptr);
  // The starting values lie outside the byte range, so the first pixel replaces both. The strict
  // comparison keeps the first darkest pixel in row order.
  int darkest = 256, brightest = -1, darkX = 0, darkY = 0;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    for (int x = 0; x < picture.GetWidth(); ++x) {
      const uint8_t* p = picture.GetPixelAddress(x, y);
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
      if (p[2] < darkest) darkest = p[2], darkX = x, darkY = y;
      brightest = std::max<int>(brightest, p[2]);
    }
  }
  // The wipe runs through most of the grey range.
  EXPECT_GT(brightest - darkest, 200);
  if (GetParam() != kRowTestAlpha) return;
  // 113: 640 x 480, darkest a little below the centre, brightest in the bottom corners.
  const int w = picture.GetWidth(), h = picture.GetHeight();
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // For 640 x 480 these bounds place the darkest pixel right of column 160 and left of column 480,
  // in rows 240 to 419.
  EXPECT_GT(darkX, w / 4);
  EXPECT_LT(darkX, w - w / 4);
  EXPECT_GE(darkY, h / 2);
  EXPECT_LT(darkY, h - h / 8);
  EXPECT_GT(picture.GetPixelAddress(0, h - 1)[2], darkest + 200);
  EXPECT_GT(picture.GetPixelAddress(w - 1, h - 1)[2], darkest + 200);
}

// No pool is attached and no mask injected: Prepare has to supply everything Render needs, for
// both effects.
TEST_P(ModuleMasks, AFrameThroughTheWholeProtocol) {
  TransitionHost host(GetParam(), 320, 180, QFX_PIXEL_AYUV);
  host.ctx.threadCount = 2;
  ASSERT_EQ(host.Prepare(), 0);
  // The reference points at the mask Prepare made and stays valid because nothing below prepares
  // again or releases before its last use.
  const CImageARGB& mask = *host.Head().mask;
  const MixParams p{0.5f, 20, 0x0019C878, 1};
  host.SetParams(p);
  ASSERT_EQ(host.Render(), 0);
  EXPECT_EQ(host.out, Reference(host, mask, p, true));
  int fromA = 0, fromB = 0;
  for (size_t i = 0; i < host.out.size(); i += 4) {
    fromA += std::memcmp(&host.out[i], &host.a[i], 4) == 0;
    fromB += std::memcmp(&host.out[i], &host.b[i], 4) == 0;
  }
  // Half way through, both pictures show.
  EXPECT_GT(fromA, 320 * 180 / 20);
  EXPECT_GT(fromB, 320 * 180 / 20);
  host.SetParams({0.0f, 20, 0x0019C878, 1});
  ASSERT_EQ(host.Render(), 0);
  EXPECT_EQ(host.out, host.a);
  host.SetParams({1.0f, 20, 0x0019C878, 1});
  ASSERT_EQ(host.Render(), 0);
  EXPECT_EQ(host.out, host.b);
}

// The name function gives the test instances readable suffixes in place of bare index numbers.
INSTANTIATE_TEST_SUITE_P(Rows, ModuleMasks, ::testing::Values(kRowTestAlpha, kRowAlphaTransition),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == kRowTestAlpha ? "TestAlpha" : "AlphaTransition";
                         });

}  // namespace
}  // namespace qfx
