// SSSE3 kernels of the OBS conversions between 3-byte BGR and BGRA: byte shuffles matching
// rgb24_to_rgb32_c and rgb32_to_rgb24_c, each row's tail handed to them.
#include <tmmintrin.h>

#include <cstring>

#include "obs/convert_kernels.h"

namespace qfx::obs::kernels {

void rgb24_to_rgb32_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    int x = 0;
    // Four pixels a step from a 16-byte load: 6 pixels must remain so it stays in the row.
    for (; x + 6 <= width; x += 4) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x),
                       _mm_or_si128(_mm_shuffle_epi8(px, spread), alpha));
    }
    rgb24_to_rgb32_c(d + 4 * x, dst_stride, s + 3 * x, src_stride, width - x, 0, 1);
  }
}

void rgb32_to_rgb24_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      const __m128i px = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x)), pack);
      uint8_t bytes[16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), px);
      std::memcpy(d + 3 * x, bytes, 12);  // 12 bytes: the row may end right after them
    }
    rgb32_to_rgb24_c(d + 3 * x, dst_stride, s + 4 * x, src_stride, width - x, 0, 1);
  }
}

}  // namespace qfx::obs::kernels
