// AVX2 stroke generator: strokes_lanes_avx2 must give exactly the records and final state of
// strokes_lanes_c (and so of strokes_lanes_sse2). Each 256-bit vector holds two records, steps k
// and k + 1 of the four generators from one state; the remainders are those of the SSE2 kernel
// (single precision, exact once corrected by one divisor either way), two records at a time.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "fxkit/records.h"
#include "stylize/strokes.h"

namespace qfx::stylize {

namespace {

// The divisors of one record group for both halves: a divisor above 32768 leaves the draws
// (at most 32767) as they are, as 32768 does.
struct Divisors {
  __m256 div, recip;
  Divisors(int32_t rw, int32_t rh, int32_t noiseRange) {
    const __m128 one =
        _mm_set_ps(2.0f, static_cast<float>(noiseRange), static_cast<float>(std::min(rh, 32768)),
                   static_cast<float>(std::min(rw, 32768)));
    div = _mm256_set_m128(one, one);
    recip = _mm256_div_ps(_mm256_set1_ps(1.0f), div);
  }
};

inline __m256i Remainders(__m256i draws, const Divisors& d) {
  const __m256 r = _mm256_cvtepi32_ps(draws);
  const __m256 q = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(r, d.recip)));
  __m256 rem = _mm256_sub_ps(r, _mm256_mul_ps(q, d.div));
  rem = _mm256_sub_ps(rem, _mm256_and_ps(_mm256_cmp_ps(rem, d.div, _CMP_GE_OQ), d.div));
  rem =
      _mm256_add_ps(rem, _mm256_and_ps(_mm256_cmp_ps(rem, _mm256_setzero_ps(), _CMP_LT_OQ), d.div));
  return _mm256_cvttps_epi32(rem);
}

inline __m256i Draws(__m256i states) {
  return _mm256_and_si256(_mm256_srli_epi32(states, 16), _mm256_set1_epi32(0x7FFF));
}

}  // namespace

int32_t strokes_lanes_avx2(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                           int32_t n3, int32_t rw, int32_t rh) {
  if (!StrokeCallValid(random, records, n1, n2, n3, rw, rh)) return E_FAIL;
  const __m128i mul = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kStrokeLaneMul));
  const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kStrokeLaneAdd));
  // Steps 1 .. 8 from one state (x m^k + a (1 + m + .. + m^(k-1)), mod 2^32), in pairs.
  __m128i mulK[8], addK[8];
  mulK[0] = mul;
  addK[0] = add;
  for (int k = 1; k < 8; ++k) {
    mulK[k] = _mm_mullo_epi32(mulK[k - 1], mul);
    addK[k] = _mm_add_epi32(_mm_mullo_epi32(addK[k - 1], mul), add);
  }
  __m256i pairMul[4], pairAdd[4];
  for (int p = 0; p < 4; ++p) {
    pairMul[p] = _mm256_set_m128i(mulK[2 * p + 1], mulK[2 * p]);
    pairAdd[p] = _mm256_set_m128i(addK[2 * p + 1], addK[2 * p]);
  }
  __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(random->lanes));
  const Divisors groups[2] = {Divisors(rw, rh, 20), Divisors(rw, rh, 30)};
  const int64_t counts[2] = {n1, int64_t{n2} + n3};
  StrokeRecord* out = records;
  for (int g = 0; g < 2; ++g) {
    const Divisors& d = groups[g];
    int64_t i = 0;
    for (; i + 8 <= counts[g]; i += 8, out += 8) {
      const __m256i both = _mm256_broadcastsi128_si256(state);
      __m256i step[4];
      for (int p = 0; p < 4; ++p)
        step[p] = _mm256_add_epi32(_mm256_mullo_epi32(both, pairMul[p]), pairAdd[p]);
      for (int p = 0; p < 4; ++p)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * p), Remainders(Draws(step[p]), d));
      state = _mm256_extracti128_si256(step[3], 1);
    }
    // The last records one step at a time, the upper half unused.
    for (; i < counts[g]; ++i, ++out) {
      state = _mm_add_epi32(_mm_mullo_epi32(state, mul), add);
      const __m256i rem = Remainders(Draws(_mm256_zextsi128_si256(state)), d);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rem));
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(random->lanes), state);
  return 0;
}

}  // namespace qfx::stylize
