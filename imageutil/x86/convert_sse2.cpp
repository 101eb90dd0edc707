// SSE2 conversion kernels; each must match its _c kernel in imageutil/pixel_convert.cpp byte
// for byte (to_ayuv_c, to_argb_c, to_gray_c, to_gray_image_c, gray_to_argb_c). Pixels are read
// whole before they are written, so source and destination may be the same rows.
#include <emmintrin.h>

#include <cstring>

#include "imageutil/simd_dispatch.h"
#include "imageutil/x86/sse2_util.h"

namespace QFXImageUtility::simd {
namespace {

// Constants are built inside the kernels (no vector code runs at load time).
inline __m128i LowBytesOfWords() { return _mm_set1_epi32(0x00FF00FF); }
inline __m128i AlphaMask() { return _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)); }

// Luma of four ARGB pixels as dwords from (B, R) and (G, 128) word pairs; the offset
// 67584 = 528 x 128 comes in through pmaddwd.
inline __m128i Luma4(__m128i br, __m128i g128) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(br, CoefPair(401, 1053)),
                                      _mm_madd_epi16(g128, CoefPair(2064, 528))),
                        12);
}

// Words (byte 0, byte 2) and (byte 1, 128) of four pixels: (B, R) and (G, 128) of ARGB, (V, Y)
// and (U, 128) of AYUV.
inline __m128i SpreadBR(__m128i px) { return _mm_and_si128(px, LowBytesOfWords()); }
inline __m128i SpreadG128(__m128i px) {
  return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 8), _mm_set1_epi32(0xFF)),
                      _mm_set1_epi32(128 << 16));
}

}  // namespace

void to_ayuv_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end) {
  const int bulk = width & ~3;
  // The (G, 128) pairs carry the offsets into pmaddwd: 526336 = 4112 x 128.
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i px = Load(s + 4 * x);
      const __m128i br = SpreadBR(px);
      const __m128i g1 = SpreadG128(px);
      const __m128i l = Luma4(br, g1);
      const __m128i u = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(br, CoefPair(1798, -606)),
                                                     _mm_madd_epi16(g1, CoefPair(-1192, 4112))),
                                       12);
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(br, CoefPair(-291, 1798)),
                                                     _mm_madd_epi16(g1, CoefPair(-1507, 4112))),
                                       12);
      // Results lie in 16-240, so each fits its byte without saturation.
      __m128i out = _mm_or_si128(v, _mm_slli_epi32(u, 8));
      out = _mm_or_si128(out, _mm_slli_epi32(l, 16));
      Store(d + 4 * x, _mm_or_si128(out, _mm_and_si128(px, AlphaMask())));
    }
  }
  if (bulk < width)
    to_ayuv_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin, y_end);
}

void to_argb_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end) {
  const int bulk = width & ~7;
  // R, G, B of four AYUV pixels as signed dwords, not yet clamped. Words (V, Y) take the
  // coefficients; words (U, 128) take U's and 1/128 of the folded offsets and rounding
  // (-910976, 557056, -1132288: the constants of YUVToRGB).
  auto convert4 = [&](__m128i px, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i vy = SpreadBR(px);
    const __m128i u128 = SpreadG128(px);
    r = _mm_add_epi32(_mm_madd_epi16(vy, CoefPair(6537, 4768)),
                      _mm_madd_epi16(u128, CoefPair(0, -7117)));
    g = _mm_add_epi32(_mm_madd_epi16(vy, CoefPair(-3330, 4768)),
                      _mm_madd_epi16(u128, CoefPair(-1602, 4352)));
    b = _mm_add_epi32(_mm_madd_epi16(vy, CoefPair(0, 4768)),
                      _mm_madd_epi16(u128, CoefPair(8266, -8846)));
    r = _mm_srai_epi32(r, 12);
    g = _mm_srai_epi32(g, 12);
    b = _mm_srai_epi32(b, 12);
  };
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 8) {
      const __m128i p0 = Load(s + 4 * x);
      const __m128i p1 = Load(s + 4 * x + 16);
      __m128i r0, g0, b0, r1, g1, b1;
      convert4(p0, r0, g0, b0);
      convert4(p1, r1, g1, b1);
      // Signed pack to words (values stay within +-1000), then unsigned pack clamps to 0-255.
      const __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
      const __m128i br = _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_packs_epi32(r0, r1));
      const __m128i ga = _mm_packus_epi16(_mm_packs_epi32(g0, g1), a);
      const __m128i bg = _mm_unpacklo_epi8(br, ga);
      const __m128i ra = _mm_unpackhi_epi8(br, ga);
      Store(d + 4 * x, _mm_unpacklo_epi16(bg, ra));
      Store(d + 4 * x + 16, _mm_unpackhi_epi16(bg, ra));
    }
  }
  if (bulk < width)
    to_argb_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin, y_end);
}

void to_gray_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end) {
  const int bulk = width & ~3;
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i px = Load(s + 4 * x);
      const __m128i l = Luma4(SpreadBR(px), SpreadG128(px));
      __m128i out = _mm_or_si128(l, _mm_slli_epi32(l, 8));
      out = _mm_or_si128(out, _mm_slli_epi32(l, 16));
      Store(d + 4 * x, _mm_or_si128(out, _mm_and_si128(px, AlphaMask())));
    }
  }
  if (bulk < width)
    to_gray_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin, y_end);
}

void to_gray_image_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                        ptrdiff_t src_stride, int width, int y_begin, int y_end) {
  const int bulk = width & ~7;
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 8) {
      const __m128i p0 = Load(s + 4 * x);
      const __m128i p1 = Load(s + 4 * x + 16);
      const __m128i l0 = Luma4(SpreadBR(p0), SpreadG128(p0));
      const __m128i l1 = Luma4(SpreadBR(p1), SpreadG128(p1));
      const __m128i w = _mm_packs_epi32(l0, l1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(w, w));
    }
  }
  if (bulk < width)
    to_gray_image_c(dst + bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin,
                    y_end);
}

void gray_to_argb_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end) {
  const int bulk = width & ~15;
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 16) {
      const __m128i g = Load(s + x);
      const __m128i g2lo = _mm_unpacklo_epi8(g, g);
      const __m128i g2hi = _mm_unpackhi_epi8(g, g);
      const __m128i quads[4] = {_mm_unpacklo_epi16(g2lo, g2lo), _mm_unpackhi_epi16(g2lo, g2lo),
                                _mm_unpacklo_epi16(g2hi, g2hi), _mm_unpackhi_epi16(g2hi, g2hi)};
      for (int k = 0; k < 4; ++k) {
        uint8_t* p = d + 4 * (x + 4 * k);
        const __m128i keep = _mm_and_si128(Load(p), AlphaMask());
        Store(p, _mm_or_si128(_mm_andnot_si128(AlphaMask(), quads[k]), keep));
      }
    }
  }
  if (bulk < width)
    gray_to_argb_c(dst + 4 * bulk, dst_stride, src + bulk, src_stride, width - bulk, y_begin,
                   y_end);
}

}  // namespace QFXImageUtility::simd
