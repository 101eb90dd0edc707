// AVX2 samplers. sample_map_bilinear_avx2: eight map samples a step with the bytes of
// sample_map_bilinear_c (the SSE2 kernel does the tail). The sampler of displaced rows: eight
// samples a step in the arithmetic of sample_displaced_row_sse2 (15-bit weights, lerp across
// then down), whose bytes it gives pixel for pixel. Steps with a sample on the last column or
// row, rows of a wide pitch and the tail are that kernel's own.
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

namespace {

// Pixel pairs (a pixel and its right-hand neighbour) of samples a, b in the low lane and c, d
// in the high lane, each pair's bytes interleaved channel by channel for pmaddubsw.
inline __m256i PairsOf(const uint8_t* pa, const uint8_t* pb, const uint8_t* pc,
                       const uint8_t* pd) {
  const __m256i pairs = _mm256_set_m128i(_mm_unpacklo_epi64(Pair(pc), Pair(pd)),
                                         _mm_unpacklo_epi64(Pair(pa), Pair(pb)));
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  return _mm256_shuffle_epi8(pairs, interleave);
}

}  // namespace

void sample_map_bilinear_avx2(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                              int height, const uint32_t* map, int count) {
  // As sample_map_bilinear_sse2: x >> 6 and y >> 6 stay below 2^26, so signed compares hold.
  const __m256i lastX = _mm256_set1_epi32(width - 1), lastY = _mm256_set1_epi32(height - 1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m256i fraction = _mm256_set1_epi32(63), sixtyFour = _mm256_set1_epi32(64);
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const uint32_t* m = map + 2 * k;
    const __m256i a = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)), split);
    const __m256i b = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8)), split);
    const __m256i u = _mm256_permute2x128_si256(a, b, 0x20);  // x of samples 0-3 | 4-7
    const __m256i v = _mm256_permute2x128_si256(a, b, 0x31);  // y
    const __m256i inside =
        _mm256_and_si256(_mm256_cmpgt_epi32(lastX, _mm256_srli_epi32(u, 6)),
                         _mm256_cmpgt_epi32(lastY, _mm256_srli_epi32(v, 6)));
    if (_mm256_movemask_epi8(inside) != -1) {
      // Some block leaves the image: these eight as the portable kernel does them.
      sample_map_bilinear_c(dst + 4 * k, image, pitch, width, height, m, 8);
      continue;
    }
    const uint8_t* p[8];
    for (int i = 0; i < 8; ++i)
      p[i] = image + static_cast<ptrdiff_t>(m[2 * i + 1] >> 6) * pitch +
             4 * static_cast<ptrdiff_t>(m[2 * i] >> 6);
    // Byte weights (64 - fx, fx) and word weights (64 - fy, fy), one dword per sample.
    const __m256i fx = _mm256_and_si256(u, fraction), fy = _mm256_and_si256(v, fraction);
    const __m256i wx16 = _mm256_or_si256(_mm256_sub_epi32(sixtyFour, fx), _mm256_slli_epi32(fx, 8));
    const __m256i wx = _mm256_or_si256(wx16, _mm256_slli_epi32(wx16, 16));
    const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(sixtyFour, fy), _mm256_slli_epi32(fy, 16));
    const __m256i wxA = _mm256_unpacklo_epi32(wx, wx);  // samples 0, 1 | 4, 5
    const __m256i wxB = _mm256_unpackhi_epi32(wx, wx);  // samples 2, 3 | 6, 7
    const __m256i topA = _mm256_maddubs_epi16(PairsOf(p[0], p[1], p[4], p[5]), wxA);
    const __m256i topB = _mm256_maddubs_epi16(PairsOf(p[2], p[3], p[6], p[7]), wxB);
    const __m256i botA = _mm256_maddubs_epi16(
        PairsOf(p[0] + pitch, p[1] + pitch, p[4] + pitch, p[5] + pitch), wxA);
    const __m256i botB = _mm256_maddubs_epi16(
        PairsOf(p[2] + pitch, p[3] + pitch, p[6] + pitch, p[7] + pitch), wxB);
    // Rows of at most 16320 meet (64 - fy, fy): samples 0 | 4, 1 | 5, 2 | 6, 3 | 7.
    auto down = [](__m256i top, __m256i bottom, __m256i w, bool high) {
      const __m256i rows =
          high ? _mm256_unpackhi_epi16(top, bottom) : _mm256_unpacklo_epi16(top, bottom);
      return _mm256_srli_epi32(_mm256_madd_epi16(rows, w), 12);
    };
    const __m256i s0 = down(topA, botA, _mm256_shuffle_epi32(wy, 0x00), false);
    const __m256i s1 = down(topA, botA, _mm256_shuffle_epi32(wy, 0x55), true);
    const __m256i s2 = down(topB, botB, _mm256_shuffle_epi32(wy, 0xAA), false);
    const __m256i s3 = down(topB, botB, _mm256_shuffle_epi32(wy, 0xFF), true);
    const __m256i pixels =
        _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k), _mm256_or_si256(pixels, opaque));
  }
  if (k < count) sample_map_bilinear_sse2(dst + 4 * k, image, pitch, width, height, map + 2 * k,
                                          count - k);
}

}  // namespace QFXImageUtility::simd
