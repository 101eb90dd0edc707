// AVX2 kernels of the scaler: eight destination pixels a step in the arithmetic of
// resize_bilinear_sse2, resize_h_line_sse2 and resize_v_line_sse2 (and so of resize_bilinear_c,
// resize_h_line_c and resize_v_line_c), whose bytes they give; the last pixels of a row are
// the portable row kernel's (bilinear) or the SSE2 kernels' own (lines).
#include <immintrin.h>

#include "imageutil/resize_kernels.h"

namespace QFXImageUtility {
namespace resize {

namespace {

inline __m128i Pair(const uint8_t* row, int x) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x * 4));
}

// Words of the weights of four step entries: pixel 0's in the four words of pixel 0 of the low
// lane, pixel 1's in pixel 1's, pixels 2 and 3 likewise in the high lane.
inline __m256i Weights(const uint32_t* steps) {
  const __m256i entries =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps)));
  const __m256i spread = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1,  //
                                          8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1);
  return _mm256_and_si256(_mm256_shuffle_epi8(entries, spread), _mm256_set1_epi16(0x7F));
}

// Four destination pixels at source columns x[0..3] with their weights `w` (Weights): the
// left/right neighbours of pixels 0, 1 in the low lane and of 2, 3 in the high lane,
// interpolated L + ((R - L) x w >> 7) on words.
inline __m256i Across(const uint8_t* row, const int* x, __m256i w) {
  const __m128i lr01 = _mm_unpacklo_epi32(Pair(row, x[0]), Pair(row, x[1]));  // L0 L1 R0 R1
  const __m128i lr23 = _mm_unpacklo_epi32(Pair(row, x[2]), Pair(row, x[3]));
  const __m256i lr = _mm256_inserti128_si256(_mm256_castsi128_si256(lr01), lr23, 1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i l = _mm256_unpacklo_epi8(lr, zero);
  const __m256i r = _mm256_unpackhi_epi8(lr, zero);
  return _mm256_add_epi16(l, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(r, l), w), 7));
}

}  // namespace

void resize_h_line_avx2(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps,
                        int count) {
  int x = 0;
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    int xs[8];
    for (int k = 0; k < 8; ++k) {
      x += StepLeft(col_steps[j + k]);
      xs[k] = x;
    }
    const __m256i a = Across(src_row, xs, Weights(col_steps + j));          // pixels 0 1 | 2 3
    const __m256i b = Across(src_row, xs + 4, Weights(col_steps + j + 4));  // pixels 4 5 | 6 7
    // Packing keeps lanes apart (0 1 4 5 | 2 3 6 7); the permute puts the pixels in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j * 4), packed);
  }
  if (j < count) resize_h_line_sse2(line + j * 4, src_row + x * 4, col_steps + j, count - j);
}

void resize_bilinear_avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end,
                          const uint32_t* col_steps, const uint32_t* row_steps) {
  int m = 0;
  for (int i = 0; i < y_begin; ++i) m += StepLeft(row_steps[i]);
  for (int i = y_begin; i < y_end; ++i) {
    m += StepLeft(row_steps[i]);
    const int wy = StepWeight(row_steps[i]);
    const uint8_t* upper = src + m * src_stride;
    const uint8_t* lower = upper + src_stride;  // read only with a weight
    uint8_t* out = dst + i * dst_stride;
    const __m256i vwy = _mm256_set1_epi16(static_cast<int16_t>(wy));
    auto down = [&](__m256i t, __m256i b) {
      return _mm256_add_epi16(t, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(b, t), vwy), 7));
    };
    int x = 0;
    int j = 0;
    for (; j + 8 <= width; j += 8) {
      int xs[8];
      for (int k = 0; k < 8; ++k) {
        x += StepLeft(col_steps[j + k]);
        xs[k] = x;
      }
      const __m256i wa = Weights(col_steps + j), wb = Weights(col_steps + j + 4);
      __m256i a = Across(upper, xs, wa);
      __m256i b = Across(upper, xs + 4, wb);
      if (wy != 0) {
        a = down(a, Across(lower, xs, wa));
        b = down(b, Across(lower, xs + 4, wb));
      }
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 4), packed);
    }
    if (j < width)
      resize_bilinear_row_c(out + j * 4, upper + x * 4, lower + x * 4, wy, col_steps + j,
                            width - j);
  }
}

void resize_v_line_avx2(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                        int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vwy = _mm256_set1_epi16(static_cast<int16_t>(wy));
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(j) * 4;
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + o));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + o));
    const __m256i tl = _mm256_unpacklo_epi8(t, zero), th = _mm256_unpackhi_epi8(t, zero);
    const __m256i bl = _mm256_unpacklo_epi8(b, zero), bh = _mm256_unpackhi_epi8(b, zero);
    const __m256i lo =
        _mm256_add_epi16(tl, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bl, tl), vwy), 7));
    const __m256i hi =
        _mm256_add_epi16(th, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bh, th), vwy), 7));
    // Unpacking and packing within each lane keep the pixels in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_packus_epi16(lo, hi));
  }
  if (j < count) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(j) * 4;
    resize_v_line_sse2(dst + o, upper + o, lower + o, wy, count - j);
  }
}

}  // namespace resize
}  // namespace QFXImageUtility
