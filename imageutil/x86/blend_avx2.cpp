// AVX2 alpha blend: eight pixels a step in the arithmetic of alpha_blend_sse2 (and so of
// alpha_blend_c), whose bytes it gives; the last pixels of a row are that kernel's own.
#include <immintrin.h>

#include <cstdint>

#include "imageutil/simd_dispatch.h"

namespace QFXImageUtility::simd {
namespace {

// out = d + (((s - d) x g) >> 8) per word, as alpha_blend_sse2 computes it: pmulhw of
// (s - d) << 7 by 2g.
inline __m256i Blend(__m256i s, __m256i d, __m256i g2) {
  return _mm256_add_epi16(d, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(s, d), 7), g2));
}

template <bool kFullOpacity>
void AlphaBlendRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int bulk, int y_begin, int y_end, int opacity) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opacity1 = _mm256_set1_epi32(opacity + 1);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 8) {
      const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
      const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * x));
      __m256i g = _mm256_srli_epi32(sp, 24);
      if (!kFullOpacity) g = _mm256_srli_epi32(_mm256_mullo_epi16(g, opacity1), 8);
      // Weights (2g, 2g, 2g, 0) per pixel: the alpha word gets weight 0 and keeps its value.
      g = _mm256_slli_epi32(g, 1);
      const __m256i gg = _mm256_or_si256(g, _mm256_slli_epi32(g, 16));
      // Unpacking and packing work within each 128-bit lane, so the pixels keep their order.
      const __m256i lo = Blend(_mm256_unpacklo_epi8(sp, zero), _mm256_unpacklo_epi8(dp, zero),
                               _mm256_unpacklo_epi32(gg, g));
      const __m256i hi = Blend(_mm256_unpackhi_epi8(sp, zero), _mm256_unpackhi_epi8(dp, zero),
                               _mm256_unpackhi_epi32(gg, g));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_packus_epi16(lo, hi));
    }
  }
}

}  // namespace

void alpha_blend_avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int opacity) {
  const int bulk = width & ~7;
  if (opacity == 255)
    AlphaBlendRows<true>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  else
    AlphaBlendRows<false>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  if (bulk < width)
    alpha_blend_sse2(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk,
                     y_begin, y_end, opacity);
}

}  // namespace QFXImageUtility::simd
