// SSE2 compositing kernels. fill_sse2, alpha_blend_sse2, add_blend_sse2, add_blend_opaque_sse2
// and composite_sse2 match their _c kernels in imageutil/composite.cpp byte for byte; screen_blend_sse2 and
// sample_bilinear_sse2 differ from screen_blend_c and sample_bilinear_c exactly as
// simd_dispatch.h states; sample_displaced_row_sse2 matches sample_bilinear_sse2 pixel for pixel;
// sample_map_bilinear_sse2 matches sample_map_bilinear_c byte for byte.
#include <emmintrin.h>

#include <cstring>

#include "imageutil/simd_dispatch.h"
#include "imageutil/x86/sse2_util.h"

namespace QFXImageUtility::simd {
namespace {

inline __m128i AlphaMask() { return _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)); }

// Per-word weight ((opacity + 1) x A) >> 8 for two pixels unpacked to words (A in words 3, 7).
inline __m128i WeightWords(__m128i words, __m128i opacity1) {
  __m128i a = _mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 3, 3, 3));
  a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
  // (opacity + 1) x A <= 65280 fits an unsigned word.
  return _mm_srli_epi16(_mm_mullo_epi16(a, opacity1), 8);
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

}  // namespace

void fill_sse2(uint8_t* dst, ptrdiff_t dst_stride, int width, int y_begin, int y_end,
               uint32_t value, uint32_t mask) {
  const int bulk = width & ~3;
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value & mask));
  const __m128i m = _mm_set1_epi32(static_cast<int32_t>(mask));
  for (int y = y_begin; y < y_end; ++y) {
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      uint8_t* p = d + 4 * x;
      Store(p, _mm_or_si128(_mm_andnot_si128(m, Load(p)), v));
    }
  }
  if (bulk < width) fill_c(dst + 4 * bulk, dst_stride, width - bulk, y_begin, y_end, value, mask);
}

namespace {

// out = d + (((s - d) x g) >> 8), which equals (s x g + d x (256 - g)) >> 8 since d x 256 is a
// multiple of 256; pmulhw of (s - d) << 7 by 2g gives that arithmetic shift exactly.
template <bool kFullOpacity>
void AlphaBlendRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int bulk, int y_begin, int y_end, int opacity) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opacity1 = _mm_set1_epi32(opacity + 1);
  auto blend2 = [&](__m128i s, __m128i d, __m128i g2) {
    return _mm_add_epi16(d, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(s, d), 7), g2));
  };
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i sp = Load(s + 4 * x), dp = Load(d + 4 * x);
      __m128i g = _mm_srli_epi32(sp, 24);
      if (!kFullOpacity) g = _mm_srli_epi32(_mm_mullo_epi16(g, opacity1), 8);
      // Weights (2g, 2g, 2g, 0) per pixel: the alpha word gets weight 0 and keeps its value.
      g = _mm_slli_epi32(g, 1);
      const __m128i gg = _mm_or_si128(g, _mm_slli_epi32(g, 16));
      const __m128i lo = blend2(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero),
                                _mm_unpacklo_epi32(gg, g));
      const __m128i hi = blend2(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero),
                                _mm_unpackhi_epi32(gg, g));
      Store(d + 4 * x, _mm_packus_epi16(lo, hi));
    }
  }
}

}  // namespace

void alpha_blend_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int opacity) {
  const int bulk = width & ~3;
  // At full opacity the weight is the source alpha itself.
  if (opacity == 255)
    AlphaBlendRows<true>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  else
    AlphaBlendRows<false>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  if (bulk < width)
    alpha_blend_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin,
                  y_end, opacity);
}

namespace {

// kOpaque: alpha becomes 255 rather than getting + 0.
template <bool kOpaque>
void AddBlendRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int bulk, int y_begin, int y_end, int opacity) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opacity1 = _mm_set1_epi16(static_cast<int16_t>(opacity + 1));
  auto scale2 = [&](__m128i s) {
    return _mm_srli_epi16(_mm_mullo_epi16(s, WeightWords(s, opacity1)), 8);
  };
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i sp = Load(s + 4 * x);
      __m128i add = _mm_packus_epi16(scale2(_mm_unpacklo_epi8(sp, zero)),
                                     scale2(_mm_unpackhi_epi8(sp, zero)));
      add = _mm_andnot_si128(AlphaMask(), add);  // alpha gets + 0
      __m128i out = _mm_adds_epu8(Load(d + 4 * x), add);
      if (kOpaque) out = _mm_or_si128(out, AlphaMask());
      Store(d + 4 * x, out);
    }
  }
}

}  // namespace

void add_blend_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end, int opacity) {
  const int bulk = width & ~3;
  AddBlendRows<false>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  if (bulk < width)
    add_blend_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin,
                y_end, opacity);
}

void add_blend_opaque_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                           ptrdiff_t src_stride, int width, int y_begin, int y_end, int opacity) {
  const int bulk = width & ~3;
  AddBlendRows<true>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  if (bulk < width)
    add_blend_opaque_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk,
                       y_begin, y_end, opacity);
}

namespace {

// The shortcut result: source colours with alpha e.
inline __m128i CopiedPixels(__m128i sp, __m128i e) {
  return _mm_or_si128(_mm_and_si128(sp, _mm_set1_epi32(0x00FFFFFF)), _mm_slli_epi32(e, 24));
}

// One colour channel (at bit `kShift`) of four pixels, in place at its bit position.
template <int kShift>
inline __m128i CompositeChannel(__m128i sp, __m128i dp, __m128i e, __m128i ad, __m128i weight,
                                __m128 arF) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i sc = _mm_and_si128(_mm_srli_epi32(sp, kShift), byte);
  const __m128i dc = _mm_and_si128(_mm_srli_epi32(dp, kShift), byte);
  const __m128i dr = _mm_mulhi_epu16(_mm_mullo_epi16(dc, ad), weight);
  const __m128 n = _mm_cvtepi32_ps(_mm_add_epi32(_mm_mullo_epi16(sc, e), dr));
  // n < 2^17 and 1 <= ar <= 255, so n / ar lies at least 1 / ar below the next integer while
  // divps is off by less than one unit in the last place (2^-23 relative): truncating the
  // quotient gives floor(n / ar) exactly, in any rounding mode and on any processor. A
  // reciprocal estimate (rcpps) would differ between processor makers.
  __m128i c = _mm_cvttps_epi32(_mm_div_ps(n, arF));
  c = _mm_min_epi16(c, byte);  // 0 <= c < 2^15
  return _mm_slli_epi32(c, kShift);
}

// Four pixels, one per dword lane, each as composite_c computes it.
inline __m128i Composite4(__m128i sp, __m128i dp, __m128i opacity1) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i zero = _mm_setzero_si128();
  // Lanes hold values below 2^16, so word multiplies give the dword products.
  const __m128i e = _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), opacity1), 8);
  const __m128i none = _mm_cmpeq_epi32(e, zero);
  if (_mm_movemask_epi8(none) == 0xFFFF) return dp;
  const __m128i ad = _mm_srli_epi32(dp, 24);
  const __m128i copy = _mm_or_si128(_mm_cmpeq_epi32(e, byte), _mm_cmpeq_epi32(ad, zero));
  if (_mm_movemask_epi8(_mm_or_si128(none, copy)) == 0xFFFF)
    return Select(none, dp, CopiedPixels(sp, e));

  // floor(x / 255) = (x x 0x8081) >> 23 for every x below 2^16.
  const __m128i div255 =
      _mm_srli_epi32(_mm_mulhi_epu16(_mm_mullo_epi16(e, ad), _mm_set1_epi32(0x8081)), 7);
  const __m128i ar = _mm_sub_epi32(_mm_add_epi32(e, ad), div255);
  // (dst x (256 - e) x ad) >> 8 as pmulhuw of dst x ad by (256 - e) << 8, which fits a word
  // wherever e > 0 (lanes with e = 0 are discarded).
  const __m128i weight = _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(256), e), 8);
  // ar is 0 only where e and ad both are, a lane that keeps its destination; dividing it by 1
  // keeps 0 / 0 out of the floating-point status.
  const __m128 arF = _mm_cvtepi32_ps(_mm_max_epi16(ar, _mm_set1_epi32(1)));

  __m128i out = _mm_slli_epi32(ar, 24);
  out = _mm_or_si128(out, CompositeChannel<0>(sp, dp, e, ad, weight, arF));
  out = _mm_or_si128(out, CompositeChannel<8>(sp, dp, e, ad, weight, arF));
  out = _mm_or_si128(out, CompositeChannel<16>(sp, dp, e, ad, weight, arF));
  return Select(none, dp, Select(copy, CopiedPixels(sp, e), out));
}

}  // namespace

void composite_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end, int opacity) {
  const int bulk = width & ~3;
  const __m128i opacity1 = _mm_set1_epi32(opacity + 1);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4)
      Store(d + 4 * x, Composite4(Load(s + 4 * x), Load(d + 4 * x), opacity1));
  }
  if (bulk < width)
    composite_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin,
                y_end, opacity);
}

void screen_blend_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end) {
  const int bulk = width & ~3;
  const __m128i ones = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      // 255 - v is v ^ 0xFF; all four bytes, alpha included, are screened.
      const __m128i ns = _mm_xor_si128(Load(s + 4 * x), ones);
      const __m128i nd = _mm_xor_si128(Load(d + 4 * x), ones);
      const __m128i lo = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpacklo_epi8(ns, zero), _mm_unpacklo_epi8(nd, zero)), 8);
      const __m128i hi = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpackhi_epi8(ns, zero), _mm_unpackhi_epi8(nd, zero)), 8);
      Store(d + 4 * x, _mm_xor_si128(_mm_packus_epi16(lo, hi), ones));
    }
  }
  // The tail pixels get the same alpha screening as the bulk.
  for (int y = y_begin; y < y_end && bulk < width; ++y) {
    const uint8_t* s = src + y * src_stride + 4 * bulk;
    uint8_t* d = dst + y * dst_stride + 4 * bulk;
    for (int x = bulk; x < width; ++x, s += 4, d += 4) {
      uint32_t sv, dv;
      std::memcpy(&sv, s, 4);
      std::memcpy(&dv, d, 4);
      const __m128i ns = _mm_xor_si128(_mm_cvtsi32_si128(static_cast<int>(sv)), ones);
      const __m128i nd = _mm_xor_si128(_mm_cvtsi32_si128(static_cast<int>(dv)), ones);
      const __m128i p = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpacklo_epi8(ns, zero), _mm_unpacklo_epi8(nd, zero)), 8);
      const int out = _mm_cvtsi128_si32(_mm_xor_si128(_mm_packus_epi16(p, p), ones));
      std::memcpy(d, &out, 4);
    }
  }
}

void sample_bilinear_sse2(const uint8_t* image, ptrdiff_t pitch, int width, int height, int32_t x,
                          int32_t y, uint8_t* pixel) {
  const int ix = x >> 16, iy = y >> 16;
  const int ix1 = ix + 1 == width ? ix : ix + 1;
  const int iy1 = iy + 1 == height ? iy : iy + 1;
  auto load = [&](int px, int py) {
    int32_t v;
    std::memcpy(&v, image + py * pitch + 4 * px, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
  };
  const __m128i p00 = load(ix, iy), p10 = load(ix1, iy), p01 = load(ix, iy1), p11 = load(ix1, iy1);
  // 15-bit weights on doubled differences: pmulhw gives floor(2d x (f >> 1) / 65536).
  const __m128i wx = _mm_set1_epi16(static_cast<int16_t>((x & 0xFFFF) >> 1));
  const __m128i wy = _mm_set1_epi16(static_cast<int16_t>((y & 0xFFFF) >> 1));
  auto lerp = [](__m128i a, __m128i b, __m128i w) {
    const __m128i diff = _mm_sub_epi16(b, a);
    return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_add_epi16(diff, diff), w));
  };
  const __m128i top = lerp(p00, p10, wx), bottom = lerp(p01, p11, wx);
  const __m128i out = lerp(top, bottom, wy);
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(out, out));
  std::memcpy(pixel, &v, 4);
}

namespace {

// The pixel at byte offset o of `p` and its right-hand neighbour, as two dwords; on the last
// column the pixel twice (its neighbour's weight is 0 there, and nothing past the row is read).
inline __m128i LoadAcross(const uint8_t* p, ptrdiff_t o, bool lastColumn) {
  if (!lastColumn) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + o));
  int32_t v;
  std::memcpy(&v, p + o, 4);
  const __m128i one = _mm_cvtsi32_si128(v);
  return _mm_unpacklo_epi32(one, one);
}

// The lerp of sample_bilinear_sse2: a + floor(2 (b - a) x w / 65536), w a 15-bit weight.
inline __m128i Lerp15(__m128i a, __m128i b, __m128i w) {
  const __m128i diff = _mm_sub_epi16(b, a);
  return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_add_epi16(diff, diff), w));
}

// The unpacked words of two samples' pixel pairs (p00, p10 of a in lo, of b in hi, as
// LoadAcross gives them) lerped across, then down: the two pixels as words.
inline __m128i LerpPair(__m128i upper, __m128i lower, __m128i wx, __m128i wy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = Lerp15(_mm_unpacklo_epi8(upper, zero), _mm_unpackhi_epi8(upper, zero), wx);
  const __m128i bottom = Lerp15(_mm_unpacklo_epi8(lower, zero), _mm_unpackhi_epi8(lower, zero), wx);
  return Lerp15(top, bottom, wy);
}

// Coordinates of four samples as sample_displaced_row_c computes them, in 16.16.
struct QuadCoordinates {
  __m128i xi, yi;
};

inline QuadCoordinates CoordinatesOf(int width, int height, __m128 fx, __m128 fy, __m128 d) {
  const __m128 zero = _mm_setzero_ps(), scale = _mm_set1_ps(65536.0f);
  // maxps returns its second operand for NaN, so NaN lands on 0 as in the scalar clamp; the
  // upper bound then holds the rest (equal values are alike either way).
  const __m128 sx =
      _mm_min_ps(_mm_max_ps(_mm_add_ps(fx, d), zero), _mm_set1_ps(static_cast<float>(width - 1)));
  const __m128 sy =
      _mm_min_ps(_mm_max_ps(_mm_add_ps(fy, d), zero), _mm_set1_ps(static_cast<float>(height - 1)));
  return {_mm_cvttps_epi32(_mm_mul_ps(sx, scale)), _mm_cvttps_epi32(_mm_mul_ps(sy, scale))};
}

// 15-bit weights of four 16.16 coordinates, each repeated over the four words of its pixel:
// samples 0 and 1 in *lo, 2 and 3 in *hi.
inline void WeightsOf(__m128i v, __m128i* lo, __m128i* hi) {
  const __m128i w = _mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), 1);
  const __m128i w2 = _mm_or_si128(w, _mm_slli_epi32(w, 16));
  *lo = _mm_unpacklo_epi32(w2, w2);
  *hi = _mm_unpackhi_epi32(w2, w2);
}

// Four pixels (16 bytes at dst) from four lanes of displacement: coordinates as
// sample_displaced_row_c computes them, then sample_bilinear_sse2 on two pixels per register.
// kNarrow: the pitch fits 15 bits, so with column and row below 32768 every byte offset
// row x pitch + 4 x column fits an int32 and one pmaddwd gives four of them. Most samples lie
// off the last column and row: those quads read both pixel pairs without a test per load.
template <bool kNarrow>
__attribute__((always_inline)) inline void DisplacedQuad(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                          int height, __m128 fx, __m128 fy, __m128 d) {
  const QuadCoordinates c = CoordinatesOf(width, height, fx, fy, d);
  __m128i wxLo, wxHi, wyLo, wyHi;
  WeightsOf(c.xi, &wxLo, &wxHi);
  WeightsOf(c.yi, &wyLo, &wyHi);
  const __m128i ix = _mm_srli_epi32(c.xi, 16), iy = _mm_srli_epi32(c.yi, 16);
  const __m128i lastColumn = _mm_cmpeq_epi32(ix, _mm_set1_epi32(width - 1));
  const __m128i lastRow = _mm_cmpeq_epi32(iy, _mm_set1_epi32(height - 1));
  if (kNarrow && _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(lastColumn, lastRow))) == 0) {
    alignas(16) int32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t),
                    _mm_madd_epi16(_mm_or_si128(ix, _mm_slli_epi32(iy, 16)),
                                   CoefPair(4, static_cast<int>(pitch))));
    const uint8_t* below = image + pitch;
    auto pair = [](const uint8_t* p) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    // p00, p10 of both samples as p00(a), p00(b), p10(a), p10(b): the left pixels in the low
    // half, the right ones in the high half.
    const __m128i out01 =
        LerpPair(_mm_unpacklo_epi32(pair(image + t[0]), pair(image + t[1])),
                 _mm_unpacklo_epi32(pair(below + t[0]), pair(below + t[1])), wxLo, wyLo);
    const __m128i out23 =
        LerpPair(_mm_unpacklo_epi32(pair(image + t[2]), pair(image + t[3])),
                 _mm_unpacklo_epi32(pair(below + t[2]), pair(below + t[3])), wxHi, wyHi);
    Store(dst, _mm_packus_epi16(out01, out23));
    return;
  }
  const int last = _mm_movemask_ps(_mm_castsi128_ps(lastColumn));
  // Byte offsets of each sample's top-left pixel (p00) and of the pixel below it (p01, the
  // same pixel on the last row).
  ptrdiff_t p00[4], p01[4];
  if (kNarrow) {
    const __m128i top = _mm_madd_epi16(_mm_or_si128(ix, _mm_slli_epi32(iy, 16)),
                                       CoefPair(4, static_cast<int>(pitch)));
    const __m128i below =
        _mm_add_epi32(top, _mm_andnot_si128(lastRow, _mm_set1_epi32(static_cast<int>(pitch))));
    alignas(16) int32_t t[4], u[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), top);
    _mm_store_si128(reinterpret_cast<__m128i*>(u), below);
    for (int k = 0; k < 4; ++k) {
      p00[k] = t[k];
      p01[k] = u[k];
    }
  } else {
    alignas(16) int32_t cols[4], rows[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cols), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), iy);
    for (int k = 0; k < 4; ++k) {
      p00[k] = rows[k] * pitch + 4 * static_cast<ptrdiff_t>(cols[k]);
      p01[k] = p00[k] + (rows[k] + 1 == height ? 0 : pitch);
    }
  }
  auto across = [&](ptrdiff_t a, ptrdiff_t b, int lastA, int lastB) {
    return _mm_unpacklo_epi32(LoadAcross(image, a, lastA != 0), LoadAcross(image, b, lastB != 0));
  };
  const __m128i out01 = LerpPair(across(p00[0], p00[1], last & 1, last & 2),
                                 across(p01[0], p01[1], last & 1, last & 2), wxLo, wyLo);
  const __m128i out23 = LerpPair(across(p00[2], p00[3], last & 4, last & 8),
                                 across(p01[2], p01[3], last & 4, last & 8), wxHi, wyHi);
  Store(dst, _mm_packus_epi16(out01, out23));
}

template <bool kNarrow>
void DisplacedRow(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width, int height,
                  int x, int y, const float* disp, int count) {
  const __m128 four = _mm_set1_ps(4.0f);
  const __m128 fy = _mm_set1_ps(static_cast<float>(y));
  __m128 fx = _mm_setr_ps(static_cast<float>(x), static_cast<float>(x + 1),
                          static_cast<float>(x + 2), static_cast<float>(x + 3));
  int k = 0;
  for (; k + 4 <= count; k += 4, fx = _mm_add_ps(fx, four))
    DisplacedQuad<kNarrow>(dst + 4 * k, image, pitch, width, height, fx, fy,
                           _mm_loadu_ps(disp + k));
  if (k < count) {
    // The tail in the same arithmetic; its unused lanes sample the pixel itself and are not
    // stored.
    float rest[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(rest, disp + k, static_cast<size_t>(count - k) * sizeof(float));
    uint8_t pixels[16];
    DisplacedQuad<kNarrow>(pixels, image, pitch, width, height, fx, fy, _mm_loadu_ps(rest));
    std::memcpy(dst + 4 * k, pixels, static_cast<size_t>(count - k) * 4);
  }
}

}  // namespace

void sample_displaced_row_sse2(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                               int height, int x, int y, const float* disp, int count) {
  // Every byte of every pixel is written, so the copy of the pixel is not needed first.
  if (pitch >= 0 && pitch <= 32767)
    DisplacedRow<true>(dst, image, pitch, width, height, x, y, disp, count);
  else
    DisplacedRow<false>(dst, image, pitch, width, height, x, y, disp, count);
}

namespace {

inline __m128i LoadPair(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The bilinear sample of one map position, its four channels as dwords before the final >> 12.
// Words of (p00, p01) pairs meet the weights (64 - fx, fx) in one pmaddwd per row, then the two
// rows' sums (at most 16320, so they pack to words exactly) meet (64 - fy, fy).
inline __m128i MapSample(const uint8_t* image, ptrdiff_t pitch, uint32_t u, uint32_t v) {
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* p00 =
      image + static_cast<ptrdiff_t>(v >> 6) * pitch + 4 * static_cast<ptrdiff_t>(u >> 6);
  const __m128i rows = _mm_unpacklo_epi64(LoadPair(p00), LoadPair(p00 + pitch));
  const __m128i lefts = _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 1, 2, 0));  // p00 p10 p01 p11
  const __m128i pairs = _mm_unpacklo_epi8(lefts, _mm_unpackhi_epi64(lefts, lefts));
  const int fx = static_cast<int>(u & 63), fy = static_cast<int>(v & 63);
  const __m128i wx = CoefPair(64 - fx, fx);
  const __m128i top = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), wx);
  const __m128i bottom = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), wx);
  const __m128i both = _mm_packs_epi32(top, bottom);
  return _mm_madd_epi16(_mm_unpacklo_epi16(both, _mm_unpackhi_epi64(both, both)),
                        CoefPair(64 - fy, fy));
}

}  // namespace

void sample_map_bilinear_sse2(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                              int height, const uint32_t* map, int count) {
  // A block is inside when x >> 6 and y >> 6 lie below the last column and row; both stay
  // below 2^26, so the signed compares hold.
  const __m128i last = _mm_set_epi32(height - 1, width - 1, height - 1, width - 1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const uint32_t* m = map + 2 * k;
    const __m128i a = _mm_srli_epi32(Load(reinterpret_cast<const uint8_t*>(m)), 6);
    const __m128i b = _mm_srli_epi32(Load(reinterpret_cast<const uint8_t*>(m + 4)), 6);
    const __m128i inside = _mm_and_si128(_mm_cmplt_epi32(a, last), _mm_cmplt_epi32(b, last));
    if (_mm_movemask_epi8(inside) != 0xFFFF) {
      // Some block leaves the image: these four as the portable kernel does them.
      sample_map_bilinear_c(dst + 4 * k, image, pitch, width, height, m, 4);
      continue;
    }
    const __m128i s0 = _mm_srli_epi32(MapSample(image, pitch, m[0], m[1]), 12);
    const __m128i s1 = _mm_srli_epi32(MapSample(image, pitch, m[2], m[3]), 12);
    const __m128i s2 = _mm_srli_epi32(MapSample(image, pitch, m[4], m[5]), 12);
    const __m128i s3 = _mm_srli_epi32(MapSample(image, pitch, m[6], m[7]), 12);
    const __m128i pixels = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    Store(dst + 4 * k, _mm_or_si128(pixels, opaque));
  }
  if (k < count)
    sample_map_bilinear_c(dst + 4 * k, image, pitch, width, height, map + 2 * k, count - k);
}

}  // namespace QFXImageUtility::simd
