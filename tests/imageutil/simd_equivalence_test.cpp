// Every vector path against its scalar path. Each row of Cases() runs one operation through the
// public API at every SIMD level on twin copies of random images (odd widths and heights,
// padded pitches, misaligned starts, canary bytes around every buffer) and compares the whole
// allocation of every image with the run at the reference level, inputs included. Where a
// vector path has a documented difference the row names it and the bytes it may touch. Each
// row also names the kernel families it goes through, and at every level the kernels that ran
// (PickRecord) must be that level's kernels of those families and no other of theirs, so a
// vector path that silently stops being called fails.
//
// Adding a kernel: add it to its family below and the family to the rows that use it. Rerun a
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
#include "imageutil/kernel_table.h"
#include "imageutil/resize_kernels.h"
#include "imageutil/simd_dispatch.h"
#include "tests/common/pixel_buffer.h"
#include "tests/common/strips.h"

using namespace QFXImageUtility;

namespace {

using qfx_test::PixelBuffer;

constexpr int kLevels[] = {0, 1, 2, 3, 4, 5};
constexpr int kCanary = 32;  // bytes before and after every image

using simd::AnyKernel;

// A family's kernels at levels 0 to 5, written out here rather than read from the library's
// tables, and the family's pick. `recorded`: the pick goes through PickKernel, so PickRecord
// sees which kernel ran; otherwise the row must run the picked pointer itself.
struct Family {
  const char* name;
  std::array<AnyKernel, 6> byLevel;
  std::function<AnyKernel(int)> pick;
  bool recorded = true;
};

// Level 0 the portable kernel, 1 and 2 the 64-bit one where there is one, 3 the SSE2 one, 4
// and 5 the SSSE3 one; a missing kernel takes the one below. Vector kernels are null in builds
// without them (QFX_X86_KERNEL), which leaves the portable kernel at every level.
template <class K>
Family MakeFamily(const char* name, K (*pick)(int), K c, K sse2, K ssse3 = nullptr,
                  K mmx = nullptr) {
  auto any = [](K k) { return reinterpret_cast<AnyKernel>(k); };
  const K low = mmx ? mmx : c, mid = sse2 ? sse2 : low, high = ssse3 ? ssse3 : mid;
  return Family{name,
                {any(c), any(low), any(low), any(mid), any(high), any(high)},
                [pick, any](int level) { return any(pick(level)); }};
}

#define X86 QFX_X86_KERNEL
const Family kToAyuv = MakeFamily<simd::RowKernel>(
    "ToAYUV", simd::PickToAyuv, simd::to_ayuv_c, X86(simd::to_ayuv_sse2), X86(simd::to_ayuv_ssse3));
const Family kToArgb = MakeFamily<simd::RowKernel>("ToARGB", simd::PickToArgb, simd::to_argb_c,
                                                   X86(simd::to_argb_sse2));
const Family kToGray = MakeFamily<simd::RowKernel>(
    "ToGray", simd::PickToGray, simd::to_gray_c, X86(simd::to_gray_sse2), X86(simd::to_gray_ssse3));
const Family kToGrayImage = MakeFamily<simd::RowKernel>(
    "ToGrayImage", simd::PickToGrayImage, simd::to_gray_image_c, X86(simd::to_gray_image_sse2));
const Family kGrayToArgb = MakeFamily<simd::RowKernel>(
    "GrayToArgb", simd::PickGrayToArgb, simd::gray_to_argb_c, X86(simd::gray_to_argb_sse2));
const Family kFill =
    MakeFamily<simd::FillKernel>("Fill", simd::PickFill, simd::fill_c, X86(simd::fill_sse2));
const Family kAlphaBlend = MakeFamily<simd::BlendKernel>(
    "AlphaBlend", simd::PickAlphaBlend, simd::alpha_blend_c, X86(simd::alpha_blend_sse2),
    simd::CpuHasAvx2() ? X86(simd::alpha_blend_avx2) : nullptr);
const Family kAddBlend =
    MakeFamily<simd::BlendKernel>("AddBlend", simd::PickAddBlend, simd::add_blend_c,
                                  X86(simd::add_blend_sse2), nullptr, X86(simd::add_blend_mmx));
const Family kAddBlendOpaque = MakeFamily<simd::BlendKernel>(
    "AddBlendOpaque", simd::PickAddBlendOpaque, simd::add_blend_opaque_c,
    X86(simd::add_blend_opaque_sse2), nullptr, X86(simd::add_blend_opaque_mmx));
const Family kComposite = MakeFamily<simd::BlendKernel>(
    "Composite", simd::PickComposite, simd::composite_c, X86(simd::composite_sse2));
const Family kScreenBlend = MakeFamily<simd::RowKernel>(
    "ScreenBlend", simd::PickScreenBlend, simd::screen_blend_c, X86(simd::screen_blend_sse2));
const Family kSampleBilinear =
    MakeFamily<simd::SampleKernel>("SampleBilinear", simd::PickSampleBilinear,
                                   simd::sample_bilinear_c, X86(simd::sample_bilinear_sse2));
const Family kSampleDisplacedRow = MakeFamily<simd::DisplaceRowKernel>(
    "SampleDisplacedRow", simd::PickSampleDisplacedRow, simd::sample_displaced_row_c,
    X86(simd::sample_displaced_row_sse2),
    simd::CpuHasAvx2() ? X86(simd::sample_displaced_row_avx2) : nullptr);
const Family kSampleMapBilinear =
    MakeFamily<simd::MapSampleKernel>("SampleMapBilinear", simd::PickSampleMapBilinear,
                                      simd::sample_map_bilinear_c,
                                      X86(simd::sample_map_bilinear_sse2),
                                      simd::CpuHasAvx2() ? X86(simd::sample_map_bilinear_avx2)
                                                         : nullptr);
const Family kBoxBlur = MakeFamily<filters::BlurKernel>(
    "BoxBlur", filters::PickBoxBlur, filters::box_blur_c, X86(filters::box_blur_sse2));
const Family kBoxGlow =
    MakeFamily<filters::GlowKernel>("BoxGlow", filters::PickBoxGlow, filters::box_glow_c,
                                    X86(filters::box_glow_sse2),
                                    simd::CpuHasAvx2() ? X86(filters::box_glow_avx2) : nullptr);
const Family kAlphaBlur = MakeFamily<filters::BlurKernel>(
    "AlphaBlur", filters::PickAlphaBlur, filters::alpha_blur_c, X86(filters::alpha_blur_sse2));
const Family kEdgeDetect = MakeFamily<filters::EdgeKernel>(
    "EdgeDetect", filters::PickEdgeDetect, filters::edge_detect_c, X86(filters::edge_detect_sse2));
const Family kContrast =
    MakeFamily<filters::ToneKernel>("AdjustContrast", filters::PickAdjustContrast,
                                    filters::adjust_contrast_c, X86(filters::adjust_contrast_sse2));
const Family kBrightness = MakeFamily<filters::ToneKernel>(
    "AdjustBrightness", filters::PickAdjustBrightness, filters::adjust_brightness_c,
    X86(filters::adjust_brightness_sse2));
const Family kSubtractGray = MakeFamily<filters::SubtractGrayKernel>(
    "SubtractGray", filters::PickSubtractGray, filters::subtract_gray_c,
    X86(filters::subtract_gray_sse2));
const Family kResizeBilinear = MakeFamily<resize::BilinearKernel>(
    "ResizeBilinear", resize::PickResizeBilinear, resize::resize_bilinear_c,
    X86(resize::resize_bilinear_sse2),
    simd::CpuHasAvx2() ? X86(resize::resize_bilinear_avx2) : nullptr);
const Family kResizeBox4Line = MakeFamily<resize::Box4LineKernel>(
    "ResizeBox4Line", resize::PickResizeBox4Line, resize::resize_box4_line_c,
    X86(resize::resize_box4_line_sse2));
const Family kResizeBox4Sum =
    MakeFamily<resize::Box4SumKernel>("ResizeBox4Sum", resize::PickResizeBox4Sum,
                                      resize::resize_box4_sum_c, X86(resize::resize_box4_sum_sse2));
const Family kResizeHLine = MakeFamily<resize::HLineKernel>(
    "ResizeHLine", resize::PickResizeHLine, resize::resize_h_line_c,
    X86(resize::resize_h_line_sse2), simd::CpuHasAvx2() ? X86(resize::resize_h_line_avx2) : nullptr);
const Family kResizeVLine = MakeFamily<resize::VLineKernel>(
    "ResizeVLine", resize::PickResizeVLine, resize::resize_v_line_c,
    X86(resize::resize_v_line_sse2), simd::CpuHasAvx2() ? X86(resize::resize_v_line_avx2) : nullptr);
const Family kTemperatureLut = MakeFamily<qfx::color::TemperatureKernel>(
    "TemperatureLut", qfx::color::PickTemperatureLut, qfx::color::temperature_lut_c,
    X86(qfx::color::temperature_lut_sse2));
#undef X86

// Every family above, for the pick test.
const Family* const kFamilies[] = {
    &kToAyuv,        &kToArgb,        &kToGray,         &kToGrayImage,
    &kGrayToArgb,    &kFill,          &kAlphaBlend,     &kAddBlend,
    &kComposite,     &kScreenBlend,   &kSampleBilinear, &kSampleDisplacedRow,
    &kBoxBlur,       &kBoxGlow,       &kAlphaBlur,      &kEdgeDetect,     &kContrast,
    &kBrightness,    &kSubtractGray,  &kResizeBilinear, &kResizeBox4Line,
    &kResizeBox4Sum, &kTemperatureLut, &kAddBlendOpaque, &kResizeHLine, &kResizeVLine,
    &kSampleMapBilinear};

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
  // Levels below this one are not run: their kernels have other arithmetic.
  int firstLevel = 0;
  // Makes the source pixels more interesting for the operation (e.g. alpha 0 / 255 runs).
  std::function<void(PixelBuffer& src, PixelBuffer& dst, std::mt19937& rng)> shape = nullptr;
  // The kernel families the operation must go through, on images at least `minSide` pixels
  // wide and high (smaller ones may leave it nothing to do).
  std::vector<const Family*> families = {};
  int minSide = 1;
};

// `c` going through `families` wherever width and height are at least `minSide`.
Case Runs(Case c, std::vector<const Family*> families, int minSide = 1) {
  c.families = std::move(families);
  c.minSide = minSide;
  return c;
}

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

// The level's glow kernel, the rounding one in place of the truncating one, over the top rows
// and then, resuming, the rest.
Case GlowRow(const char* name, int radius) {
  return Runs(Binary<CImageARGB, CImageARGB>(
                  name, 4, 4,
                  [radius](CImageARGB& s, CImageARGB& d) {
                    const int w = s.GetWidth(), h = s.GetHeight();
                    const int r = std::min(radius, (std::min(w, h) - 1) / 2);
                    std::vector<int32_t> scratch(filters::BoxBlurScratch(w, r) + 4);
                    int32_t* acc = scratch.data();
                    while (reinterpret_cast<uintptr_t>(acc) % 16 != 0) ++acc;
                    filters::GlowKernel k = filters::PickBoxGlow(s.GetSimdLevel());
                    if (k == filters::box_glow_c) k = filters::box_glow_round_c;
                    const int cut = h / 2;
                    k(d.GetBuffer(), d.GetPitch(), s.GetBuffer(), s.GetPitch(), w, 0, cut, h, r,
                      acc, false);
                    k(d.GetBuffer(), d.GetPitch(), s.GetBuffer(), s.GetPitch(), w, cut, h, h, r,
                      acc, cut > 0);
                  }),
              {&kBoxGlow});
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      Runs(Binary<CImageARGB, CImageAYUV>("ToAYUV", 4, 4,
                                     [](CImageARGB& s, CImageAYUV& d) { s.ToAYUV(d); }), {&kToAyuv}),
      Runs(Unary<CImageARGB>("ToAYUV in place", 4,
                        [](CImageARGB& d) {
                          CImageAYUV out(d.GetBuffer(), d.GetWidth(), d.GetHeight(), d.GetPitch());
                          d.ToAYUV(out);
                        }), {&kToAyuv}),
      Runs(Binary<CImageAYUV, CImageARGB>("ToARGB", 4, 4,
                                     [](CImageAYUV& s, CImageARGB& d) { s.ToARGB(d); }), {&kToArgb}),
      Runs(Unary<CImageAYUV>("ToARGB in place", 4,
                        [](CImageAYUV& d) {
                          CImageARGB out(d.GetBuffer(), d.GetWidth(), d.GetHeight(), d.GetPitch());
                          d.ToARGB(out);
                        }), {&kToArgb}),
      // Colour temperature's table kernel (color/); its SSE2 path fades bright pairs.
      Runs(Case{"TemperatureLut", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             qfx::color::PickTemperatureLut(level)(d.data(), d.pitch, s->data(), s->pitch,
                                                   d.width, 0, d.height, TemperatureTestLut());
           }}, {&kTemperatureLut}),
      Runs(Unary<CImageARGB>("TemperatureLut in place", 4,
                        [](CImageARGB& d) {
                          qfx::color::PickTemperatureLut(d.GetSimdLevel())(
                              d.GetBuffer(), d.GetPitch(), d.GetBuffer(), d.GetPitch(),
                              d.GetWidth(), 0, d.GetHeight(), TemperatureTestLut());
                        }), {&kTemperatureLut}),
      Runs(Unary<CImageARGB>("ToGray", 4, [](CImageARGB& d) { d.ToGray(); }), {&kToGray}),
      Runs(Binary<CImageARGB, CImageByte>("ToGrayImage", 4, 1,
                                     [](CImageARGB& s, CImageByte& d) { s.ToGrayImage(d); }), {&kToGrayImage}),
      Runs(Binary<CImageByte, CImageARGB>("CopyFromGray", 1, 4,
                                     [](CImageByte& s, CImageARGB& d) { d.CopyFromGray(s); }), {&kGrayToArgb}),
      Runs(Unary<CImageARGB>("FillColor", 4, [](CImageARGB& d) { d.FillColor(1, 2, 3); }), {&kFill}),
      Runs(Unary<CImageARGB>("SetAlpha", 4, [](CImageARGB& d) { d.SetAlpha(0x80); }), {&kFill}),
      Runs(Unary<CImageARGB>("FillValue", 4, [](CImageARGB& d) { d.FillValue(0xA1B2C3D4u); }), {&kFill}),
      Runs(Blend("AlphaBlend opacity 255", [](CImageARGB& s, CImageARGB& d) { d.AlphaBlend(s, 255); }), {&kAlphaBlend}),
      Runs(Blend("AlphaBlend opacity 77", [](CImageARGB& s, CImageARGB& d) { d.AlphaBlend(s, 77); }), {&kAlphaBlend}),
      Runs(Blend("AYUV AlphaBlend", [](CImageAYUV& s, CImageAYUV& d) { d.AlphaBlend(s, 200); }), {&kAlphaBlend}),
      Runs(Blend("AddBlend opacity 255", [](CImageARGB& s, CImageARGB& d) { d.AddBlend(s, 255); }), {&kAddBlend}),
      Runs(Blend("AddBlend opacity 77", [](CImageARGB& s, CImageARGB& d) { d.AddBlend(s, 77); }), {&kAddBlend}),
      Runs(Blend("AddBlendOpaque opacity 255", [](CImageARGB& s, CImageARGB& d) { d.AddBlendOpaque(s, 255); }), {&kAddBlendOpaque}),
      Runs(Blend("AddBlendOpaque opacity 77", [](CImageARGB& s, CImageARGB& d) { d.AddBlendOpaque(s, 77); }), {&kAddBlendOpaque}),
      Runs(Blend("Composite opacity 255", [](CImageARGB& s, CImageARGB& d) { d.Composite(s, 255); }), {&kComposite}),
      Runs(Blend("Composite opacity 150", [](CImageARGB& s, CImageARGB& d) { d.Composite(s, 150); }), {&kComposite}),
      Runs(Blend("AYUV Composite", [](CImageAYUV& s, CImageAYUV& d) { d.Composite(s, 255); }), {&kComposite}),
      // The vector path screens alpha as well; the portable one keeps it.
      Runs(Blend("ScreenBlend", [](CImageARGB& s, CImageARGB& d) { d.ScreenBlend(s); },
            {3, [](uint8_t, uint8_t got, int ch, uint8_t src, uint8_t before) {
               return ch == 3 && got == 255 - (((255 - src) * (255 - before)) >> 8);
             }}), {&kScreenBlend}),
      // ResizeTo takes the source image's level.
      Runs(Binary<CImageARGB, CImageARGB>("ResizeTo", 4, 4,
                                          [](CImageARGB& s, CImageARGB& d) { s.ResizeTo(d); }),
           {&kResizeBilinear}, 2),
      // Shrink the whole source into a corner of the destination, and enlarge a corner of the
      // source over the whole destination.
      Runs(Case{"ResizeBilinear down", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level).ResizeBilinear(s->data(), 0, 0, s->width, s->height,
                                                     s->pitch, d.data(), 1 % d.width, 0,
                                                     (d.width + 2) / 3, (d.height + 1) / 2, d.pitch);
           }}, {&kResizeBilinear}, 2),
      Runs(Case{"ResizeBilinear up", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level).ResizeBilinear(
                 s->data(), 0, 0, std::min(s->width, 2 + s->width / 3), s->height, s->pitch,
                 d.data(), 0, 0, d.width, d.height, d.pitch);
           }}, {&kResizeBilinear}, 2),
      // Rows of a resize in bands: enlarging goes through the two passes, shrinking through
      // the one-pass kernel; blended rows add the blend. The bands start and end anywhere.
      Runs(Case{"ResizeBilinearRows up", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler scaler(level);
             const int sw = std::max(2, s->width / 2), sh = std::max(2, s->height / 2);
             for (int y = 0; y < d.height; y += 1 + y % 7)
               scaler.ResizeBilinearRows(s->data(), sw, sh, s->pitch, d.data(), d.width, d.height,
                                         d.pitch, y, y + 1 + y % 7);
           }}, {&kResizeHLine, &kResizeVLine}, 5),
      Runs(Blend("ResizeBilinearRows up blended",
            [](CImageARGB& s, CImageARGB& d) {
              CImageScaler scaler(s.GetSimdLevel());
              const int sw = std::max(2, s.GetWidth() / 3), sh = std::max(2, s.GetHeight() / 3);
              const int half = d.GetHeight() / 2;
              for (auto [b, e] : {std::pair{half, d.GetHeight()}, std::pair{0, half}})
                scaler.ResizeBilinearRows(s.GetBuffer(), sw, sh, s.GetPitch(), d.GetBuffer(),
                                          d.GetWidth(), d.GetHeight(), d.GetPitch(), b, e,
                                          simd::PickAlphaBlend(d.GetSimdLevel()), 201);
            }), {&kResizeHLine, &kResizeVLine, &kAlphaBlend}, 7),
      Runs(Blend("ResizeBilinearRows down blended",
            [](CImageARGB& s, CImageARGB& d) {
              CImageScaler scaler(s.GetSimdLevel());
              const int dh = std::max(1, d.GetHeight() / 2);
              scaler.ResizeBilinearRows(s.GetBuffer(), s.GetWidth(), s.GetHeight(), s.GetPitch(),
                                        d.GetBuffer(), d.GetWidth(), dh, d.GetPitch(), dh / 3, dh,
                                        simd::PickAlphaBlend(d.GetSimdLevel()), 255);
            }), {&kResizeBilinear, &kAlphaBlend}, 6),
      Runs(Case{"ResizeBox4 down", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level).ResizeBox4(s->data(), 0, 0, s->width, s->height, s->pitch,
                                                 d.data(), 1 % d.width, 0, (d.width + 2) / 3,
                                                 (d.height + 1) / 2, d.pitch);
           }}, {&kResizeBox4Line, &kResizeBox4Sum}, 2),
      Runs(Case{"ResizeBox4 up", 4, 4,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageScaler(level).ResizeBox4(
                 s->data(), 0, 0, std::min(s->width, 2 + s->width / 3), s->height, s->pitch,
                 d.data(), 0, 0, d.width, d.height, d.pitch);
           }}, {&kResizeBox4Line, &kResizeBox4Sum}, 2),
      // Box blur: from level 3 the averages round to nearest, so a colour byte may exceed the
      // truncated one by 1 (filters_test checks both modes exactly against the definition).
      Runs([] {
        Case c = Binary<CImageARGB, CImageARGB>(
            "BlurTo r3", 4, 4, [](CImageARGB& s, CImageARGB& d) { s.BlurTo(d, 3); });
        c.difference = {3, [](uint8_t ref, uint8_t got, int ch, uint8_t, uint8_t) {
                          return ch < 3 && got == ref + 1;
                        }};
        return c;
      }(), {&kBoxBlur}),
      Runs([] {
        Case c = Unary<CImageARGB>("Blur r40", 4, [](CImageARGB& d) { d.Blur(40); });
        c.difference = {3, [](uint8_t ref, uint8_t got, int ch, uint8_t, uint8_t) {
                          return ch < 3 && got == ref + 1;
                        }};
        return c;
      }(), {&kBoxBlur}),
      // Samples at even 16.16 coordinates of an opaque source, where the vector sampler's
      // 15-bit weights give the portable sampler's bytes; it also writes the alpha, 255 here.
      [] {
        Case c = Binary<CImageARGB, CImageARGB>(
            "SampleBilinear", 4, 4, [](CImageARGB& s, CImageARGB& d) {
              const int64_t spanX = int64_t{s.GetWidth()} << 16, spanY = int64_t{s.GetHeight()} << 16;
              for (int y = 0; y < d.GetHeight(); ++y)
                for (int x = 0; x < d.GetWidth(); ++x) {
                  const int64_t k = int64_t{y} * d.GetWidth() + x;
                  const auto sx = static_cast<int32_t>((k * 0x9E3779B1LL) % spanX) & ~1;
                  const auto sy = static_cast<int32_t>((k * 0x85EBCA77LL + 12345) % spanY) & ~1;
                  s.SampleBilinear(sx, sy, d.GetPixelAddress(x, y));
                }
            });
        c.difference = {3, [](uint8_t, uint8_t got, int ch, uint8_t, uint8_t) {
                          return ch == 3 && got == 255;
                        }};
        c.shape = [](PixelBuffer& src, PixelBuffer&, std::mt19937&) {
          for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) src.at(x, y)[3] = 255;
        };
        return Runs(c, {&kSampleBilinear});
      }(),
      // Displacements in quarters and eighths give even 16.16 fractions, where the 15-bit
      // weights of the vector sampler equal the 16-bit ones, and opaque sources make its
      // sampled alpha the copied one: every level then gives the same bytes. Whole rows and
      // spans in the middle, with NaN, -0 and values far outside the image among them.
      Runs([] {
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
      }(), {&kSampleDisplacedRow}),
      // From level 3 on every level gives level 3's bytes for any displacement: odd 16.16
      // fractions, any alpha, samples on the last column and row (values past the image),
      // NaN and -0, whole rows and spans starting at any column.
      Runs([] {
        Case c = Binary<CImageARGB, CImageARGB>(
            "SampleDisplacedRow any fraction", 4, 4, [](CImageARGB& s, CImageARGB& d) {
              const int w = s.GetWidth();
              std::vector<float> disp(static_cast<size_t>(w));
              for (int y = 0; y < s.GetHeight(); ++y) {
                for (int k = 0; k < w; ++k) {
                  const uint32_t h = static_cast<uint32_t>(k * 2654435761u + y * 40503u);
                  float v = static_cast<float>(static_cast<int>(h >> 8) % 4001 - 2000) /
                            (y % 2 ? 97.0f : 1499.0f);
                  if (h % 29 == 5) v = std::numeric_limits<float>::quiet_NaN();
                  if (h % 31 == 3) v = 1e9f;
                  if (h % 37 == 7) v = -1e9f;
                  if (h % 41 == 1) v = -0.0f;
                  disp[static_cast<size_t>(k)] = v;
                }
                const int first = y % 3 == 1 ? (y * 5) % w : 0;
                const int end = y % 3 == 2 ? w - (y * 3) % (w - first) : w;
                s.SampleDisplacedRow(d, first, y, disp.data(), end - first);
              }
            });
        c.referenceLevel = 3;
        c.firstLevel = 3;
        return c;
      }(), {&kSampleDisplacedRow}),
      // Map samples into runs of each destination row, starting at varying columns: every
      // third row wholly inside the source (the vector path's groups of four), the others
      // mixing positions inside with blocks on the last column or row and far outside (left
      // unwritten), any fraction, any alpha.
      Runs(Binary<CImageARGB, CImageARGB>(
          "SampleMapBilinear", 4, 4, [](CImageARGB& s, CImageARGB& d) {
            const uint32_t w = static_cast<uint32_t>(s.GetWidth());
            const uint32_t h = static_cast<uint32_t>(s.GetHeight());
            std::vector<uint32_t> map(2 * static_cast<size_t>(d.GetWidth()));
            for (int y = 0; y < d.GetHeight(); ++y) {
              const int first = y % 4 == 1 ? (y * 5) % d.GetWidth() : 0;
              const int count = d.GetWidth() - first;
              for (int k = 0; k < count; ++k) {
                const uint32_t hash = static_cast<uint32_t>(k * 2654435761u + y * 40503u + 17);
                const uint32_t inX = w > 1 ? (hash >> 7) % ((w - 1) * 64) : 0;
                const uint32_t inY = h > 1 ? (hash >> 3) % ((h - 1) * 64) : 0;
                uint32_t x = inX, yy = inY;
                switch (y % 3 == 0 ? 7 : hash % 8) {
                  case 0: x = ((w - 1) << 6) | (hash & 63); break;   // on the last column
                  case 1: yy = ((h - 1) << 6) | (hash & 63); break;  // on the last row
                  case 2: x = 0xFFFFFFFFu; break;                      // far outside
                  case 3: yy = w * 64 + hash % 4096; break;            // below the source
                  default: break;
                }
                map[2 * static_cast<size_t>(k)] = x;
                map[2 * static_cast<size_t>(k) + 1] = yy;
              }
              s.SampleMapBilinear(d.GetPixelAddress(first, y), map.data(), count);
            }
          }), {&kSampleMapBilinear}),
      Runs(Blend("AlphaBlurTo r2", [](CImageARGB& s, CImageARGB& d) { s.AlphaBlurTo(d, 2); }), {&kAlphaBlur}),
      Runs([] {
        Case c = Unary<CImageARGB>("AlphaBlur r40", 4, [](CImageARGB& d) { d.AlphaBlur(40); });
        c.shape = [](PixelBuffer&, PixelBuffer& d, std::mt19937& rng) { MixAlpha(d, rng); };
        return c;
      }(), {&kAlphaBlur}),
      // The box blur's rounding kernels themselves, box_blur_round_c below level 3 and the
      // level's kernel from it, byte for byte (the images' portable path above truncates).
      Runs(Binary<CImageARGB, CImageARGB>(
          "Box blur rounding kernels r3", 4, 4,
          [](CImageARGB& s, CImageARGB& d) {
            const int w = s.GetWidth(), h = s.GetHeight();
            const int r = std::min(3, (std::min(w, h) - 1) / 2);
            std::vector<int32_t> scratch(filters::BoxBlurScratch(w, r) + 4);
            int32_t* acc = scratch.data();
            while (reinterpret_cast<uintptr_t>(acc) % 16 != 0) ++acc;
            // The level's kernel, with the rounding one in place of the truncating one.
            filters::BlurKernel k = filters::PickBoxBlur(s.GetSimdLevel());
            if (k == filters::box_blur_c) k = filters::box_blur_round_c;
            k(d.GetBuffer(), d.GetPitch(), s.GetBuffer(), s.GetPitch(), w, 0, h, h, r, acc);
          }), {&kBoxBlur}),
      // The glow's rounding kernels, box_glow_round_c below level 3 and the level's kernel from
      // it, byte for byte: narrow sums at radius 3 and 12, wide ones at 40 (with these heights),
      // the bottom rows in a second call carrying the sums of the first on.
      GlowRow("Box glow rounding kernels r3", 3),
      GlowRow("Box glow rounding kernels r12", 12),
      GlowRow("Box glow rounding kernels r40", 40),
      // Tone steps in sequence on one picture, none of which flattens it: contrast factors
      // that round either way and the top of the range, brightness up and down into both
      // saturations.
      Runs(Unary<CImageARGB>("AdjustContrast", 4,
                        [](CImageARGB& d) {
                          for (float f : {1.2f, 0.37f, 0.5f, 2.0f}) d.AdjustContrast(f);
                        }), {&kContrast}),
      Runs(Unary<CImageARGB>("AdjustBrightness", 4,
                        [](CImageARGB& d) {
                          for (int delta : {25, -40, 7}) d.AdjustBrightness(delta);
                        }), {&kBrightness}),
      Runs(Binary<CImageByte, CImageARGB>("SubtractGray", 1, 4,
                                     [](CImageByte& g, CImageARGB& d) { d.SubtractGray(g); }), {&kSubtractGray}),
      // EdgeDetect needs a packed source: the plane's bytes read with pitch = width.
      Runs(Case{"EdgeDetect", 1, 1,
           [](PixelBuffer* s, PixelBuffer& d, int level) {
             CImageByte src(s->data(), s->width, s->height, s->width);
             src.SetSimdLevel(level);
             CImageByte dst = d.View<CImageByte>(level);
             src.EdgeDetect(dst, 300, 0xA5);
           }}, {&kEdgeDetect}, 3),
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

// The operation ran the level's kernel of each of its families, and none of their other
// kernels.
void ExpectRan(const Case& c, int level, const simd::PickRecord& record, const std::string& where) {
  ASSERT_FALSE(c.families.empty()) << c.name << " names no kernel family";
  // The record first: the picks below would add to it.
  for (const Family* f : c.families) {
    if (!f->recorded) continue;
    const AnyKernel want = f->byLevel[static_cast<size_t>(level)];
    ASSERT_TRUE(record.Saw(want)) << where << ": the " << f->name
                                  << " kernel of the level did not run";
    for (AnyKernel other : f->byLevel) {
      if (other == want) continue;
      ASSERT_FALSE(record.Saw(other)) << where << ": another " << f->name << " kernel ran";
    }
  }
  for (const Family* f : c.families)
    ASSERT_EQ(f->pick(level), f->byLevel[static_cast<size_t>(level)])
        << where << ": " << f->name << " picks another kernel";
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
      if (level < c.firstLevel) continue;
      PixelBuffer s = src0, d = dst0;
      const std::string where = std::string(c.name) + " level " + std::to_string(level) +
                                " width " + std::to_string(g.width) + " height " +
                                std::to_string(g.height) + " pitch " + std::to_string(d.pitch) +
                                " seed " + std::to_string(seed);
      {
        simd::PickRecord record;
        c.run(c.srcBpp ? &s : nullptr, d, level);
        if (g.width >= c.minSide && g.height >= c.minSide) {
          ASSERT_NO_FATAL_FAILURE(ExpectRan(c, level, record, where));
        }
      }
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

// Below level 0 as level 0, above 5 as level 5.
TEST(SimdDispatch, LevelsSelectTheirKernels) {
  for (const Family* f : kFamilies) {
    for (int level : kLevels)
      EXPECT_EQ(f->pick(level), f->byLevel[static_cast<size_t>(level)])
          << f->name << " level " << level;
    EXPECT_EQ(f->pick(-7), f->byLevel[0]) << f->name;
    EXPECT_EQ(f->pick(100), f->byLevel[5]) << f->name;
  }
}

#if QFX_X86
// Every family has a vector kernel from level 3 on where the x86 kernels are built.
TEST(SimdDispatch, EveryFamilyHasAVectorKernel) {
  for (const Family* f : kFamilies) EXPECT_NE(f->byLevel[3], f->byLevel[0]) << f->name;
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
        {"AddBlendOpaque", PickAddBlendOpaque(level)},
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
