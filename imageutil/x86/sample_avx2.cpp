// AVX2 sampler of displaced rows: eight samples a step in the arithmetic of
// sample_displaced_row_sse2 (15-bit weights, lerp across then down), whose bytes it gives pixel
// for pixel. Steps with a sample on the last column or row, rows of a wide pitch and the tail
// are that kernel's own.
#include <immintrin.h>

#include <cstdint>

#include "imageutil/simd_dispatch.h"

namespace QFXImageUtility::simd {
namespace {

// a + floor(2 (b - a) x w / 65536), w a 15-bit weight: sample_bilinear_sse2's lerp.
inline __m256i Lerp15(__m256i a, __m256i b, __m256i w) {
  const __m256i diff = _mm256_sub_epi16(b, a);
  return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_add_epi16(diff, diff), w));
}

inline __m128i Pair(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The pixel pairs (a pixel and its right-hand neighbour) at byte offsets a, b in the low lane
// and c, d in the high lane, as p00(a), p00(b), p10(a), p10(b) per lane: left pixels in the low
// half of the lane, right ones in the high half.
inline __m256i Across(const uint8_t* p, int32_t a, int32_t b, int32_t c, int32_t d) {
  const __m256i ac =
      _mm256_inserti128_si256(_mm256_castsi128_si256(Pair(p + a)), Pair(p + c), 1);
  const __m256i bd =
      _mm256_inserti128_si256(_mm256_castsi128_si256(Pair(p + b)), Pair(p + d), 1);
  return _mm256_unpacklo_epi32(ac, bd);
}

// Four samples' pixel pairs of the upper and lower row lerped across, then down: the four
// pixels as words.
inline __m256i LerpPairs(__m256i upper, __m256i lower, __m256i wx, __m256i wy) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top =
      Lerp15(_mm256_unpacklo_epi8(upper, zero), _mm256_unpackhi_epi8(upper, zero), wx);
  const __m256i bottom =
      Lerp15(_mm256_unpacklo_epi8(lower, zero), _mm256_unpackhi_epi8(lower, zero), wx);
  return Lerp15(top, bottom, wy);
}

// 15-bit weights of eight 16.16 coordinates, each over the four words of its pixel: samples
// 0, 1 | 4, 5 in *a and 2, 3 | 6, 7 in *b (the lanes' order, which packs back in order).
inline void WeightsOf(__m256i v, __m256i* a, __m256i* b) {
  const __m256i w = _mm256_srli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), 1);
  const __m256i w2 = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
  *a = _mm256_unpacklo_epi32(w2, w2);
  *b = _mm256_unpackhi_epi32(w2, w2);
}

struct Bounds {
  __m256 lastX, lastY;        // last column and row, as floats
  __m256i lastColumn, lastRow;
  __m256i coef;               // pmaddwd pairs (4, pitch): column and row to byte offset
};

// Eight pixels (32 bytes at dst) from eight lanes of displacement, or false (and nothing
// written) when a sample lies on the last column or row. The pitch fits 15 bits, so with
// column and row below 32768 each offset row x pitch + 4 x column fits an int32.
inline bool Octet(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, const Bounds& b,
                  __m256 fx, __m256 fy, __m256 d) {
  const __m256 zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(65536.0f);
  // maxps returns its second operand for NaN: NaN lands on 0, as in the scalar clamp.
  const __m256 sx = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(fx, d), zero), b.lastX);
  const __m256 sy = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(fy, d), zero), b.lastY);
  const __m256i xi = _mm256_cvttps_epi32(_mm256_mul_ps(sx, scale));
  const __m256i yi = _mm256_cvttps_epi32(_mm256_mul_ps(sy, scale));
  const __m256i ix = _mm256_srli_epi32(xi, 16), iy = _mm256_srli_epi32(yi, 16);
  const __m256i edge =
      _mm256_or_si256(_mm256_cmpeq_epi32(ix, b.lastColumn), _mm256_cmpeq_epi32(iy, b.lastRow));
  if (!_mm256_testz_si256(edge, edge)) return false;
  alignas(32) int32_t t[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t),
                     _mm256_madd_epi16(_mm256_or_si256(ix, _mm256_slli_epi32(iy, 16)), b.coef));
  __m256i wxA, wxB, wyA, wyB;
  WeightsOf(xi, &wxA, &wxB);
  WeightsOf(yi, &wyA, &wyB);
  const uint8_t* below = image + pitch;
  const __m256i outA = LerpPairs(Across(image, t[0], t[1], t[4], t[5]),
                                 Across(below, t[0], t[1], t[4], t[5]), wxA, wyA);
  const __m256i outB = LerpPairs(Across(image, t[2], t[3], t[6], t[7]),
                                 Across(below, t[2], t[3], t[6], t[7]), wxB, wyB);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(outA, outB));
  return true;
}

}  // namespace

void sample_displaced_row_avx2(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                               int height, int x, int y, const float* disp, int count) {
  if (pitch < 0 || pitch > 32767) {
    sample_displaced_row_sse2(dst, image, pitch, width, height, x, y, disp, count);
    return;
  }
  const Bounds b{_mm256_set1_ps(static_cast<float>(width - 1)),
                 _mm256_set1_ps(static_cast<float>(height - 1)),
                 _mm256_set1_epi32(width - 1),
                 _mm256_set1_epi32(height - 1),
                 _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(pitch) << 16) | 4))};
  const __m256 eight = _mm256_set1_ps(8.0f);
  const __m256 fy = _mm256_set1_ps(static_cast<float>(y));
  // Columns below 32768 are exact floats, so stepping by 8 gives the SSE2 kernel's x + k.
  __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)),
                            _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f));
  int k = 0;
  for (; k + 8 <= count; k += 8, fx = _mm256_add_ps(fx, eight)) {
    if (!Octet(dst + 4 * k, image, pitch, b, fx, fy, _mm256_loadu_ps(disp + k)))
      sample_displaced_row_sse2(dst + 4 * k, image, pitch, width, height, x + k, y, disp + k, 8);
  }
  if (k < count)
    sample_displaced_row_sse2(dst + 4 * k, image, pitch, width, height, x + k, y, disp + k,
                              count - k);
}

}  // namespace QFXImageUtility::simd
