// Every vector path against its scalar path. Each row of kCases runs one operation through the
// public API at every SIMD level on twin copies of random images (odd widths and heights,
// padded pitches, misaligned starts, canary bytes around every buffer) and compares the whole
// allocation of every image with the run at the reference level, inputs included. Where a
// vector path has a documented difference the row names it and the bytes it may touch.
//
// Adding a kernel: add one row to kCases (and, for a new family, one row to kDispatch). Rerun a
// failure with the seed it prints: QFX_SEED=<seed> imageutil_test --gtest_filter='*SimdEquiv*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "color/color_lut.h"
#include "imageutil/filter_kernels.h"
#include "imageutil/image_utility.h"
#include "imageutil/simd_dispatch.h"
#include "tests/common/pixel_buffer.h"
#include "tests/common/strips.h"

using namespace QFXImageUtility;

namespace {

using qfx_test::PixelBuffer;

constexpr int kLevels[] = {0, 1, 2, 3, 4, 5};
constexpr int kCanary = 32;  // bytes before and after every image

// Random rows of `pitch` bytes starting `kCanary` bytes and a few more into the allocation (to
// break 16-byte alignment), with `kCanary` bytes after the last row.
PixelBuffer MakePlane(std::mt19937& rng, int width, int height, int bpp, int padding) {
  const int lead = kCanary + static_cast<int>(rng() % 16);
  return PixelBuffer(width, height, bpp, padding, rng, lead, kCanary);
}

// A documented difference: from `fromLevel` on, a destination pixel byte may differ from the
// reference where `accept` allows it (src is the source pixel byte at the same place, or 0
// without a source; before is the destination byte before the operation).
struct Difference {
  int fromLevel = 99;
  std::function<bool(uint8_t ref, uint8_t got, int channel, uint8_t src, uint8_t before)> accept;
};

struct Case {
  const char* name;
  int srcBpp;  // 0: the operation reads only its destination
  int dstBpp;
  std::function<void(PixelBuffer* src, PixelBuffer& dst, int level)> run;
  Difference difference = {};
  int referenceLevel = 0;
  // Makes the source pixels more interesting for the operation (e.g. alpha 0 / 255 runs).
  std::function<void(PixelBuffer& src, PixelBuffer& dst, std::mt19937& rng)> shape = nullptr;
};

template <class S, class D, class Op>
Case Binary(const char* name, int srcBpp, int dstBpp, Op op) {
  return Case{name, srcBpp, dstBpp, [op](PixelBuffer* s, PixelBuffer& d, int level) {
                S src = s->View<S>(level);
                D dst = d.View<D>(level);
                op(src, dst);
              }};
}

template <class D, class Op>
Case Unary(const char* name, int bpp, Op op) {
  return Case{name, 0, bpp, [op](PixelBuffer*, PixelBuffer& d, int level) {
                D dst = d.View<D>(level);
                op(dst);
              }};
}

template <class F>
struct FirstArg : FirstArg<decltype(&F::operator())> {};
template <class C, class R, class A, class... Rest>
struct FirstArg<R (C::*)(A, Rest...) const> {
  using type = A;
};

// Alpha bytes drawn mostly from 0 and 255 so the shortcut branches of the blends are taken in
// runs as well as alone.
void MixAlpha(PixelBuffer& p, std::mt19937& rng) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t& a = p.data()[y * p.pitch + 4 * x + 3];
      const unsigned r = rng() % 4;
      a = r == 0 ? 0 : r == 1 ? 255 : a;
    }
}

// A blend of two same-size images of class Image, with alpha runs of 0 and 255 in both.
template <class Op>
Case Blend(const char* name, Op op, Difference difference = {}) {
  using Image = std::remove_reference_t<typename FirstArg<Op>::type>;
  Case c = Binary<Image, Image>(name, 4, 4, op);
  c.difference = std::move(difference);
  c.shape = [](PixelBuffer& s, PixelBuffer& d, std::mt19937& rng) {
    MixAlpha(s, rng);
    MixAlpha(d, rng);
  };
  return c;
}

// Colour temperature's kernel tables for D = 0.6, packed as the effect packs them.
const qfx::color::TemperatureLut& TemperatureTestLut() {
  static const qfx::color::TemperatureLut lut = [] {
    int32_t b[256], g[256], r[256];
    for (int i = 0; i < 256; ++i) {
      b[i] = std::min(255, i * 118 / 100);
      g[i] = std::min(255, i * 1036 / 1000);
      r[i] = i * 868 / 1000;
    }
    qfx::color::TemperatureLut packed;
    qfx::color::PackTemperatureLut(b, g, r, &packed);
    return packed;
  }();
  return lut;
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      Binary<CImageARGB, CImageAYUV>("ToAYUV", 4, 4,
                                     [](CImageARGB& s, CImageAYUV& d) { s.ToAYUV(d); }),
      Unary<CImageARGB>("ToAYUV in place", 4,
                        [](CImageARGB& d) {
                          CImageAYUV out(d.GetBuffer(), d.GetWidth(), d.GetHeight(), d.GetPitch());
                          d.ToAYUV(out);
                        }),
      Binary<CImageAYUV, CImageARGB>("ToARGB", 4, 4,
                                     [](CImageAYUV& s, CImageARGB& d) { s.ToARGB(d); }),
      Unary<CImageAYUV>("ToARGB in place", 4,
                        [](CImageAYUV& d) {
                          CImageARGB out(d.GetBuffer(), d.GetWidth(), d.GetHeight(), d.GetPitch());
                          d.ToARGB(out);
                        }),
      // Colour temperature's table kernel (color/); its SSE2 path fades bright pairs.
      Case{"TemperatureLut", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             qfx::color::PickTemperatureLut(level)(d.data(), d.pitch, s->data(), s->pitch,
                                                   d.width, 0, d.height, TemperatureTestLut());
           }},
      Unary<CImageARGB>("TemperatureLut in place", 4,
                        [](CImageARGB& d) {
                          qfx::color::PickTemperatureLut(d.GetSimdLevel())(
                              d.GetBuffer(), d.GetPitch(), d.GetBuffer(), d.GetPitch(),
                              d.GetWidth(), 0, d.GetHeight(), TemperatureTestLut());
                        }),
      Unary<CImageARGB>("ToGray", 4, [](CImageARGB& d) { d.ToGray(); }),
      Binary<CImageARGB, CImageByte>("ToGrayImage", 4, 1,
                                     [](CImageARGB& s, CImageByte& d) { s.ToGrayImage(d); }),
      Binary<CImageByte, CImageARGB>("CopyFromGray", 1, 4,
                                     [](CImageByte& s, CImageARGB& d) { d.CopyFromGray(s); }),
      Unary<CImageARGB>("FillColor", 4, [](CImageARGB& d) { d.FillColor(1, 2, 3); }),
      Unary<CImageARGB>("SetAlpha", 4, [](CImageARGB& d) { d.SetAlpha(0x80); }),
      Unary<CImageARGB>("FillValue", 4, [](CImageARGB& d) { d.FillValue(0xA1B2C3D4u); }),
      Blend("AlphaBlend opacity 255", [](CImageARGB& s, CImageARGB& d) { d.AlphaBlend(s, 255); }),
      Blend("AlphaBlend opacity 77", [](CImageARGB& s, CImageARGB& d) { d.AlphaBlend(s, 77); }),
      Blend("AYUV AlphaBlend", [](CImageAYUV& s, CImageAYUV& d) { d.AlphaBlend(s, 200); }),
      Blend("AddBlend opacity 255", [](CImageARGB& s, CImageARGB& d) { d.AddBlend(s, 255); }),
      Blend("AddBlend opacity 77", [](CImageARGB& s, CImageARGB& d) { d.AddBlend(s, 77); }),
      Blend("Composite opacity 255", [](CImageARGB& s, CImageARGB& d) { d.Composite(s, 255); }),
      Blend("Composite opacity 150", [](CImageARGB& s, CImageARGB& d) { d.Composite(s, 150); }),
      Blend("AYUV Composite", [](CImageAYUV& s, CImageAYUV& d) { d.Composite(s, 255); }),
      // The vector path screens alpha as well; the portable one keeps it.
      Blend("ScreenBlend", [](CImageARGB& s, CImageARGB& d) { d.ScreenBlend(s); },
            {3, [](uint8_t, uint8_t got, int ch, uint8_t src, uint8_t before) {
               return ch == 3 && got == 255 - (((255 - src) * (255 - before)) >> 8);
             }}),
      // The scaler ignores the images' level; level 3 and above stand for its SSE2 kernels here.
      // Shrink the whole source into a corner of the destination, and enlarge a corner of the
      // source over the whole destination.
      Case{"ResizeBilinear down", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level >= 3).ResizeBilinear(s->data(), 0, 0, s->width, s->height,
                                                     s->pitch, d.data(), 1 % d.width, 0,
                                                     (d.width + 2) / 3, (d.height + 1) / 2, d.pitch);
           }},
      Case{"ResizeBilinear up", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level >= 3).ResizeBilinear(
                 s->data(), 0, 0, std::min(s->width, 2 + s->width / 3), s->height, s->pitch,
                 d.data(), 0, 0, d.width, d.height, d.pitch);
           }},
      Case{"ResizeBox4 down", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level >= 3).ResizeBox4(s->data(), 0, 0, s->width, s->height, s->pitch,
                                                 d.data(), 1 % d.width, 0, (d.width + 2) / 3,
                                                 (d.height + 1) / 2, d.pitch);
           }},
      Case{"ResizeBox4 up", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level >= 3).ResizeBox4(
                 s->data(), 0, 0, std::min(s->width, 2 + s->width / 3), s->height, s->pitch,
                 d.data(), 0, 0, d.width, d.height, d.pitch);
           }},
      // Box blur: from level 3 the averages round to nearest, so a colour byte may exceed the
      // truncated one by 1 (filters_test checks both modes exactly against the definition).
      [] {
        Case c = Binary<CImageARGB, CImageARGB>(
            "BlurTo r3", 4, 4, [](CImageARGB& s, CImageARGB& d) { s.BlurTo(d, 3); });
        c.difference = {3, [](uint8_t ref, uint8_t got, int ch, uint8_t, uint8_t) {
                          return ch < 3 && got == ref + 1;
                        }};
        return c;
      }(),
      [] {
        Case c = Unary<CImageARGB>("Blur r40", 4, [](CImageARGB& d) { d.Blur(40); });
        c.difference = {3, [](uint8_t ref, uint8_t got, int ch, uint8_t, uint8_t) {
                          return ch < 3 && got == ref + 1;
                        }};
        return c;
      }(),
      // Displacements in quarters and eighths give even 16.16 fractions, where the 15-bit
      // weights of the vector sampler equal the 16-bit ones, and opaque sources make its
      // sampled alpha the copied one: every level then gives the same bytes. Whole rows and
      // spans in the middle, with NaN, -0 and values far outside the image among them.
      [] {
        Case c = Binary<CImageARGB, CImageARGB>(
            "SampleDisplacedRow", 4, 4, [](CImageARGB& s, CImageARGB& d) {
              const int w = s.GetWidth();
              std::vector<float> disp(static_cast<size_t>(w));
              for (int y = 0; y < s.GetHeight(); ++y) {
                for (int k = 0; k < w; ++k) {
                  float v = static_cast<float>((k * 7 + y * 3) % 41 - 20) * (y % 2 ? 0.25f : 0.125f);
                  if (k % 13 == 5) v = std::numeric_limits<float>::quiet_NaN();
                  if (k % 17 == 3) v = 1e9f;
                  if (k % 19 == 7) v = -1e9f;
                  if (k % 23 == 1) v = -0.0f;
                  disp[static_cast<size_t>(k)] = v;
                }
                const int first = y % 2 ? w / 3 : 0, end = y % 2 ? w - w / 4 : w;
                s.SampleDisplacedRow(d, first, y, disp.data(), end - first);
              }
            });
        c.shape = [](PixelBuffer& src, PixelBuffer&, std::mt19937&) {
          for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) src.at(x, y)[3] = 255;
        };
        return c;
      }(),
      Blend("AlphaBlurTo r2", [](CImageARGB& s, CImageARGB& d) { s.AlphaBlurTo(d, 2); }),
      [] {
        Case c = Unary<CImageARGB>("AlphaBlur r40", 4, [](CImageARGB& d) { d.AlphaBlur(40); });
        c.shape = [](PixelBuffer&, PixelBuffer& d, std::mt19937& rng) { MixAlpha(d, rng); };
        return c;
      }(),
      // The box blur's rounding kernels themselves, portable below level 3 and SSE2 from it,
      // byte for byte (the images' portable path above truncates).
      Binary<CImageARGB, CImageARGB>(
          "Box blur rounding kernels r3", 4, 4,
          [](CImageARGB& s, CImageARGB& d) {
            const int w = s.GetWidth(), h = s.GetHeight();
            const int r = std::min(3, (std::min(w, h) - 1) / 2);
            std::vector<int32_t> scratch(filters::BoxBlurScratch(w, r) + 4);
            int32_t* acc = scratch.data();
            while (reinterpret_cast<uintptr_t>(acc) % 16 != 0) ++acc;
#if QFX_IMAGEUTIL_X86
            if (s.GetSimdLevel() >= 3) {
              filters::box_blur_sse2(d.GetBuffer(), d.GetPitch(), s.GetBuffer(), s.GetPitch(), w,
                                     0, h, h, r, acc);
              return;
            }
#endif
            filters::box_blur_c(d.GetBuffer(), d.GetPitch(), s.GetBuffer(), s.GetPitch(), w, 0, h,
                                h, r, true, acc);
          }),
      // Tone steps in sequence on one picture, none of which flattens it: contrast factors
      // that round either way and the top of the range, brightness up and down into both
      // saturations.
      Unary<CImageARGB>("AdjustContrast", 4,
                        [](CImageARGB& d) {
                          for (float f : {1.2f, 0.37f, 0.5f, 2.0f}) d.AdjustContrast(f);
                        }),
      Unary<CImageARGB>("AdjustBrightness", 4,
                        [](CImageARGB& d) {
                          for (int delta : {25, -40, 7}) d.AdjustBrightness(delta);
                        }),
      Binary<CImageByte, CImageARGB>("SubtractGray", 1, 4,
                                     [](CImageByte& g, CImageARGB& d) { d.SubtractGray(g); }),
      // EdgeDetect needs a packed source: the plane's bytes read with pitch = width.
      Case{"EdgeDetect", 1, 1,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageByte src(s->data(), s->width, s->height, s->width);
             src.SetSimdLevel(level);
             CImageByte dst = d.View<CImageByte>(level);
             src.EdgeDetect(dst, 300, 0xA5);
           }},
  };
  return cases;
}

uint32_t Seed() {
  const char* env = std::getenv("QFX_SEED");
  return env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : 20261215u;
}

struct Geometry {
  int width, height, padding;
};

std::vector<Geometry> Geometries() {
  std::vector<Geometry> g;
  for (int w = 1; w <= 65; ++w) g.push_back({w, 1 + (w % 3) * 2, (w * 7) % 13});
  for (int w : {100, 127, 333, 1001}) g.push_back({w, 7, 4 + w % 9});
  return g;
}

void RunCase(const Case& c, uint32_t seed) {
  const std::vector<Geometry> geometries = Geometries();
  for (size_t gi = 0; gi < geometries.size(); ++gi) {
    const Geometry& g = geometries[gi];
    std::mt19937 rng(seed + static_cast<uint32_t>(gi) * 7919u);
    PixelBuffer src0 =
        c.srcBpp ? MakePlane(rng, g.width, g.height, c.srcBpp, g.padding) : PixelBuffer{};
    PixelBuffer dst0 = MakePlane(rng, g.width, g.height, c.dstBpp, (g.padding * 3) % 11);
    if (c.shape) c.shape(src0, dst0, rng);

    PixelBuffer refSrc = src0, refDst = dst0;
    c.run(c.srcBpp ? &refSrc : nullptr, refDst, c.referenceLevel);
    ASSERT_EQ(refSrc.bytes, src0.bytes) << c.name << ": the reference path wrote its source";
    for (size_t i = 0; i < refDst.bytes.size(); ++i) {
      int x, y, ch;
      if (!refDst.PixelByte(i, &x, &y, &ch)) {
        ASSERT_EQ(refDst.bytes[i], dst0.bytes[i])
            << c.name << ": the reference path wrote byte " << i << " outside the pixels (width "
            << g.width << ", pitch " << refDst.pitch << ")";
      }
    }

    for (int level : kLevels) {
      PixelBuffer s = src0, d = dst0;
      c.run(c.srcBpp ? &s : nullptr, d, level);
      const std::string where = std::string(c.name) + " level " + std::to_string(level) +
                                " width " + std::to_string(g.width) + " height " +
                                std::to_string(g.height) + " pitch " + std::to_string(d.pitch) +
                                " seed " + std::to_string(seed);
      ASSERT_EQ(s.bytes, src0.bytes) << where << ": source changed";
      for (size_t i = 0; i < d.bytes.size(); ++i) {
        if (d.bytes[i] == refDst.bytes[i]) continue;
        int x, y, ch;
        const bool inPixel = d.PixelByte(i, &x, &y, &ch);
        bool allowed = false;
        if (inPixel && level >= c.difference.fromLevel && c.difference.accept) {
          const uint8_t srcByte =
              c.srcBpp ? src0.data()[y * src0.pitch + x * src0.bpp + ch % src0.bpp] : 0;
          allowed = c.difference.accept(refDst.bytes[i], d.bytes[i], ch, srcByte, dst0.bytes[i]);
        }
        if (!allowed) {
          FAIL() << where << ": byte " << i
                 << (inPixel ? " (pixel " + std::to_string(x) + "," + std::to_string(y) +
                                   " channel " + std::to_string(ch) + ")"
                             : " (outside the pixels)")
                 << " is " << int(d.bytes[i]) << ", reference " << int(refDst.bytes[i]);
        }
      }
    }
  }
}

class SimdEquivalence : public ::testing::TestWithParam<size_t> {};

TEST_P(SimdEquivalence, EveryLevelMatchesReference) {
  const std::vector<Case> cases = Cases();
  RunCase(cases[GetParam()], Seed());
}

INSTANTIATE_TEST_SUITE_P(Kernels, SimdEquivalence, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string n = Cases()[info.param].name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---- which kernel each level selects ----

#if QFX_IMAGEUTIL_X86
// `byLevel` lists the kernel expected at levels 0 to 5; below 0 gives level 0's and above 5
// level 5's.
template <class K>
void ExpectPicks(const char* family, K (*pick)(int), std::array<K, 6> byLevel) {
  for (int level = 0; level < 6; ++level)
    EXPECT_EQ(pick(level), byLevel[level]) << family << " level " << level;
  EXPECT_EQ(pick(-7), byLevel[0]) << family;
  EXPECT_EQ(pick(100), byLevel[5]) << family;
}

TEST(SimdDispatch, LevelsSelectTheirKernels) {
  using namespace simd;
  ExpectPicks<RowKernel>(
      "ToAYUV", PickToAyuv,
      {to_ayuv_c, to_ayuv_c, to_ayuv_c, to_ayuv_sse2, to_ayuv_ssse3, to_ayuv_ssse3});
  ExpectPicks<RowKernel>(
      "ToARGB", PickToArgb,
      {to_argb_c, to_argb_c, to_argb_c, to_argb_sse2, to_argb_sse2, to_argb_sse2});
  ExpectPicks<RowKernel>(
      "ToGray", PickToGray,
      {to_gray_c, to_gray_c, to_gray_c, to_gray_sse2, to_gray_ssse3, to_gray_ssse3});
  ExpectPicks<RowKernel>("ToGrayImage", PickToGrayImage,
                         {to_gray_image_c, to_gray_image_c, to_gray_image_c, to_gray_image_sse2,
                          to_gray_image_sse2, to_gray_image_sse2});
  ExpectPicks<RowKernel>("CopyFromGray", PickGrayToArgb,
                         {gray_to_argb_c, gray_to_argb_c, gray_to_argb_c, gray_to_argb_sse2,
                          gray_to_argb_sse2, gray_to_argb_sse2});
  ExpectPicks<FillKernel>("FillColor, SetAlpha, FillValue", PickFill,
                          {fill_c, fill_c, fill_c, fill_sse2, fill_sse2, fill_sse2});
  ExpectPicks<BlendKernel>("AlphaBlend", PickAlphaBlend,
                           {alpha_blend_c, alpha_blend_c, alpha_blend_c, alpha_blend_sse2,
                            alpha_blend_sse2, alpha_blend_sse2});
  ExpectPicks<BlendKernel>(
      "AddBlend", PickAddBlend,
      {add_blend_c, add_blend_mmx, add_blend_mmx, add_blend_sse2, add_blend_sse2, add_blend_sse2});
  ExpectPicks<BlendKernel>(
      "Composite", PickComposite,
      {composite_c, composite_c, composite_c, composite_sse2, composite_sse2, composite_sse2});
  ExpectPicks<RowKernel>("ScreenBlend", PickScreenBlend,
                         {screen_blend_c, screen_blend_c, screen_blend_c, screen_blend_sse2,
                          screen_blend_sse2, screen_blend_sse2});
  ExpectPicks<SampleKernel>("SampleBilinear", PickSampleBilinear,
                            {sample_bilinear_c, sample_bilinear_c, sample_bilinear_c,
                             sample_bilinear_sse2, sample_bilinear_sse2, sample_bilinear_sse2});
  ExpectPicks<DisplaceRowKernel>(
      "SampleDisplacedRow", PickSampleDisplacedRow,
      {sample_displaced_row_c, sample_displaced_row_c, sample_displaced_row_c,
       sample_displaced_row_sse2, sample_displaced_row_sse2, sample_displaced_row_sse2});
}
#endif

// ---- row ranges: a frame done in strips equals the frame done whole ----

// Cuts that leave uneven strips of the 23-row frame below.
const std::vector<std::vector<int>> kStripCuts = {{1}, {7}, {16}};

TEST(SimdStrips, RowRangesComposeToTheWholeFrame) {
  constexpr int kW = 37, kH = 23, kPadding = 12;
  std::mt19937 rng(Seed());
  const PixelBuffer src(kW, kH, 4, kPadding, rng), dst(kW, kH, 4, kPadding, rng);
  const uint8_t* s = src.data();
  const int sp = src.pitch;
  for (int level : kLevels) {
    using namespace simd;
    const std::string at = " level " + std::to_string(level);
    const std::pair<const char*, RowKernel> rows[] = {
        {"ToAYUV", PickToAyuv(level)},           {"ToARGB", PickToArgb(level)},
        {"ToGray", PickToGray(level)},           {"ToGrayImage", PickToGrayImage(level)},
        {"ScreenBlend", PickScreenBlend(level)},
    };
    for (const auto& row : rows) {
      const RowKernel k = row.second;
      qfx_test::ExpectStripsMatchWhole(
          dst, kStripCuts,
          [&](PixelBuffer& d, int y0, int y1) { k(d.data(), d.pitch, s, sp, kW, y0, y1); },
          row.first + at);
    }
    const std::pair<const char*, BlendKernel> blends[] = {
        {"AlphaBlend", PickAlphaBlend(level)},
        {"AddBlend", PickAddBlend(level)},
        {"Composite", PickComposite(level)},
    };
    for (const auto& blend : blends) {
      const BlendKernel k = blend.second;
      qfx_test::ExpectStripsMatchWhole(
          dst, kStripCuts,
          [&](PixelBuffer& d, int y0, int y1) { k(d.data(), d.pitch, s, sp, kW, y0, y1, 150); },
          blend.first + at);
    }
    qfx_test::ExpectStripsMatchWhole(
        dst, kStripCuts,
        [&](PixelBuffer& d, int y0, int y1) {
          PickGrayToArgb(level)(d.data(), d.pitch, s, sp, kW, y0, y1);
        },
        "CopyFromGray" + at);
    qfx_test::ExpectStripsMatchWhole(
        dst, kStripCuts,
        [&](PixelBuffer& d, int y0, int y1) {
          PickFill(level)(d.data(), d.pitch, kW, y0, y1, 0x12345678u, 0x00FFFF00u);
        },
        "Fill" + at);
  }
}

}  // namespace
