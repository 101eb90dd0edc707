// SSSE3 conversion kernels: byte shuffles spread the channels into pmaddwd pairs. Each must
// match its _c kernel in imageutil/pixel_convert.cpp (to_ayuv_c, to_gray_c) byte for byte.
#include <tmmintrin.h>

#include "imageutil/simd_dispatch.h"
#include "imageutil/x86/sse2_util.h"

namespace QFXImageUtility::simd {
namespace {

constexpr char Z = -128;  // pshufb: write zero

// Words (B, G) per pixel, and R alone in each dword.
inline __m128i SpreadBG(__m128i px) {
  return _mm_shuffle_epi8(px, _mm_setr_epi8(0, Z, 1, Z, 4, Z, 5, Z, 8, Z, 9, Z, 12, Z, 13, Z));
}
inline __m128i SpreadR(__m128i px) {
  return _mm_shuffle_epi8(px, _mm_setr_epi8(2, Z, Z, Z, 6, Z, Z, Z, 10, Z, Z, Z, 14, Z, Z, Z));
}

// Dot product of (B, G) and (R, 128) word pairs with the coefficients; the offset enters as
// 128 x offset128.
inline __m128i DotWithOffset(__m128i bg, __m128i r128, int cb, int cg, int cr, int offset128) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(bg, CoefPair(cb, cg)),
                                      _mm_madd_epi16(r128, CoefPair(cr, offset128))),
                        12);
}

}  // namespace

void to_ayuv_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end) {
  const int bulk = width & ~3;
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i with128 = _mm_set1_epi32(128 << 16);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i px = Load(s + 4 * x);
      const __m128i bg = SpreadBG(px);
      // Words (R, 128) carry the offsets: 67584 = 528 x 128, 526336 = 4112 x 128.
      const __m128i r1 = _mm_or_si128(SpreadR(px), with128);
      const __m128i l = DotWithOffset(bg, r1, 401, 2064, 1053, 528);
      const __m128i u = DotWithOffset(bg, r1, 1798, -1192, -606, 4112);
      const __m128i v = DotWithOffset(bg, r1, -291, -1507, 1798, 4112);
      // Planes V, U, Y, A as bytes, then one shuffle back to V U Y A per pixel.
      const __m128i planes =
          _mm_packus_epi16(_mm_packs_epi32(v, u), _mm_packs_epi32(l, _mm_srli_epi32(px, 24)));
      Store(d + 4 * x, _mm_shuffle_epi8(planes, interleave));
    }
  }
  if (bulk < width)
    to_ayuv_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin, y_end);
}

void to_gray_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end) {
  const int bulk = width & ~3;
  const __m128i broadcast = _mm_setr_epi8(0, 0, 0, Z, 4, 4, 4, Z, 8, 8, 8, Z, 12, 12, 12, Z);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i with128 = _mm_set1_epi32(128 << 16);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i px = Load(s + 4 * x);
      const __m128i l =
          DotWithOffset(SpreadBG(px), _mm_or_si128(SpreadR(px), with128), 401, 2064, 1053, 528);
      Store(d + 4 * x, _mm_or_si128(_mm_shuffle_epi8(l, broadcast), _mm_and_si128(px, alpha)));
    }
  }
  if (bulk < width)
    to_gray_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin, y_end);
}

}  // namespace QFXImageUtility::simd
