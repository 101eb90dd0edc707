// SSE2 kernels of the image filters. box_blur_sse2 must match box_blur_c in its rounding mode,
// alpha_blur_sse2 must match alpha_blur_c and edge_detect_sse2 edge_detect_c, byte for byte.
#include <emmintrin.h>

#include "imageutil/filter_kernels.h"

namespace QFXImageUtility {
namespace filters {

namespace {

// Local rather than std::min / std::max, whose instances are shared with portable code at link
// time while this file is built with its own instruction-set flags.
inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  __builtin_memcpy(p, &w, 4);
}

// col[x] += enter[x] - leave[x] for four-lane pixel sums in one pass; either row may be null.
// kMasked: pixels whose alpha is 0 count as 0, and count[x] follows the number of the others.
template <bool kMasked>
void UpdateColumns(__m128i* col, int32_t* count, const uint8_t* enter, const uint8_t* leave,
                   int width) {
  if (enter == nullptr && leave == nullptr) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i one = _mm_set1_epi32(1);
  // Null rows read as transparent black, which adds nothing and counts nothing.
  auto load = [&](const uint8_t* row, int x, int n) {
    if (row == nullptr) return zero;
    return n == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4))
                  : Load4(row + x * 4);
  };
  auto step = [&](int x, int n) {
    __m128i e = load(enter, x, n), l = load(leave, x, n);
    if (kMasked) {
      const __m128i ce = _mm_cmpeq_epi32(_mm_and_si128(e, alphaBits), zero);
      const __m128i cl = _mm_cmpeq_epi32(_mm_and_si128(l, alphaBits), zero);
      e = _mm_andnot_si128(ce, e);
      l = _mm_andnot_si128(cl, l);
      const __m128i dn = _mm_sub_epi32(_mm_andnot_si128(ce, one), _mm_andnot_si128(cl, one));
      if (n == 4) {
        __m128i* c = reinterpret_cast<__m128i*>(count + x);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), dn));
      } else {
        count[x] += _mm_cvtsi128_si32(dn);
      }
    }
    // Differences in signed 16 bits (-255..255), sign-extended to 32.
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(l, zero));
    const __m128i slo = _mm_srai_epi16(lo, 15);
    col[x] = _mm_add_epi32(col[x], _mm_unpacklo_epi16(lo, slo));
    if (n == 4) {
      const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(e, zero), _mm_unpackhi_epi8(l, zero));
      const __m128i shi = _mm_srai_epi16(hi, 15);
      col[x + 1] = _mm_add_epi32(col[x + 1], _mm_unpackhi_epi16(lo, slo));
      col[x + 2] = _mm_add_epi32(col[x + 2], _mm_unpacklo_epi16(hi, shi));
      col[x + 3] = _mm_add_epi32(col[x + 3], _mm_unpackhi_epi16(hi, shi));
    }
  };
  int x = 0;
  for (; x + 4 <= width; x += 4) step(x, 4);
  for (; x < width; ++x) step(x, 1);
}

inline int Span(int i, int size, int r) { return Min(size - 1, i + r) - Max(0, i - r) + 1; }

}  // namespace

void box_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int r, int32_t* acc) {
  __m128i* col = reinterpret_cast<__m128i*>(acc);  // B, G, R, A sums per column
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < width; ++x) col[x] = zero;
  for (int row = Max(0, y_begin - r); row <= Min(height - 1, y_begin + r); ++row)
    UpdateColumns<false>(col, nullptr, src + row * src_stride, nullptr, width);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i colourBytes = _mm_cvtsi32_si128(0x00FFFFFF);
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin) {
      UpdateColumns<false>(col, nullptr, y + r < height ? src + (y + r) * src_stride : nullptr,
                           y - r - 1 >= 0 ? src + (y - r - 1) * src_stride : nullptr, width);
    }
    const int rows = Span(y, height, r);
    __m128i s = zero;
    for (int x = 0; x <= Min(width - 1, r); ++x) s = _mm_add_epi32(s, col[x]);
    uint8_t* out = dst + y * dst_stride;
    for (int x = 0; x < width; ++x) {
      if (x > 0) {
        if (x + r < width) s = _mm_add_epi32(s, col[x + r]);
        if (x - r - 1 >= 0) s = _mm_sub_epi32(s, col[x - r - 1]);
      }
      const float area = static_cast<float>(int64_t{Span(x, width, r)} * rows);
      const __m128 q = _mm_add_ps(_mm_div_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(area)), half);
      __m128i v = _mm_cvttps_epi32(q);
      v = _mm_packs_epi32(v, v);
      v = _mm_packus_epi16(v, v);
      Store4(out + x * 4, _mm_and_si128(v, colourBytes));  // alpha 0
    }
  }
}

void alpha_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end, int height, int r, int32_t* acc) {
  __m128i* col = reinterpret_cast<__m128i*>(acc);  // B, G, R, A sums of non-transparent pixels
  int32_t* count = acc + static_cast<ptrdiff_t>(width) * 4;
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < width; ++x) {
    col[x] = zero;
    count[x] = 0;
  }
  for (int row = Max(0, y_begin - r); row <= Min(height - 1, y_begin + r); ++row)
    UpdateColumns<true>(col, count, src + row * src_stride, nullptr, width);
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin) {
      UpdateColumns<true>(col, count, y + r < height ? src + (y + r) * src_stride : nullptr,
                          y - r - 1 >= 0 ? src + (y - r - 1) * src_stride : nullptr, width);
    }
    const int rows = Span(y, height, r);
    __m128i s = zero;
    int n = 0;
    for (int x = 0; x <= Min(width - 1, r); ++x) {
      s = _mm_add_epi32(s, col[x]);
      n += count[x];
    }
    uint8_t* out = dst + y * dst_stride;
    for (int x = 0; x < width; ++x) {
      if (x > 0) {
        if (x + r < width) {
          s = _mm_add_epi32(s, col[x + r]);
          n += count[x + r];
        }
        if (x - r - 1 >= 0) {
          s = _mm_sub_epi32(s, col[x - r - 1]);
          n -= count[x - r - 1];
        }
      }
      if (n <= 0) {
        Store4(out + x * 4, zero);
        continue;
      }
      // Double division of integers below 2^31 truncates exactly like the integer division:
      // a quotient just below an integer k is at least 1/n below it, far above the rounding.
      const double area = static_cast<double>(int64_t{Span(x, width, r)} * rows);
      const __m128d bg = _mm_div_pd(_mm_cvtepi32_pd(s), _mm_set1_pd(static_cast<double>(n)));
      const __m128d ra = _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(s, 8)),
                                    _mm_set_pd(area, static_cast<double>(n)));
      __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(bg), _mm_cvttpd_epi32(ra));
      v = _mm_packs_epi32(v, v);
      Store4(out + x * 4, _mm_packus_epi16(v, v));
    }
  }
}

void edge_detect_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int32_t limit, uint8_t value) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limitV = _mm_set1_epi32(limit);
  const __m128i valueV = _mm_set1_epi8(static_cast<char>(value));
  auto load = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* row = src + y * src_stride;
    const uint8_t* above = row - src_stride;
    const uint8_t* below = row + src_stride;
    uint8_t* out = dst + y * dst_stride;
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
      const __m128i aL = load(above + x - 1), aC = load(above + x), aR = load(above + x + 1);
      const __m128i rL = load(row + x - 1), rR = load(row + x + 1);
      const __m128i bL = load(below + x - 1), bC = load(below + x), bR = load(below + x + 1);
      const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(aR, rR), bR),
                                       _mm_add_epi16(_mm_add_epi16(aL, rL), bL));
      const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(bL, bC), bR),
                                       _mm_add_epi16(_mm_add_epi16(aL, aC), aR));
      const __m128i lo = _mm_unpacklo_epi16(gx, gy);
      const __m128i hi = _mm_unpackhi_epi16(gx, gy);
      const __m128i m0 = _mm_cmpgt_epi32(_mm_madd_epi16(lo, lo), limitV);
      const __m128i m1 = _mm_cmpgt_epi32(_mm_madd_epi16(hi, hi), limitV);
      __m128i mask = _mm_packs_epi32(m0, m1);
      mask = _mm_packs_epi16(mask, mask);
      const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x));
      const __m128i res = _mm_or_si128(_mm_and_si128(mask, valueV), _mm_andnot_si128(mask, old));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), res);
    }
    if (x < width - 1) edge_detect_row_c(out, above, row, below, x, width - 1, limit, value);
  }
}

}  // namespace filters
}  // namespace QFXImageUtility
