// SSE2 four-lane stroke generator; must give exactly the records and final state of
// strokes_lanes_c. One step of the four generators makes one record; the four remainders are
// taken together in single precision (every value involved is below 2^24, so the estimate is
// exact once corrected by one divisor either way).
#include <emmintrin.h>

#include <algorithm>

#include "fxkit/records.h"
#include "stylize/strokes.h"

namespace qfx::stylize {

namespace {

// Lanes 0..3 of a x b, low 32 bits.
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The divisors of one record group: draws are at most 32767, so a divisor above 32768 leaves
// them as they are, as 32768 does.
struct Divisors {
  __m128 div, recip;
  Divisors(int32_t rw, int32_t rh, int32_t noiseRange) {
    div = _mm_set_ps(2.0f, static_cast<float>(noiseRange), static_cast<float>(std::min(rh, 32768)),
                     static_cast<float>(std::min(rw, 32768)));
    recip = _mm_div_ps(_mm_set1_ps(1.0f), div);
  }
};

inline __m128i Remainders(__m128i draws, const Divisors& d) {
  const __m128 r = _mm_cvtepi32_ps(draws);
  const __m128 q = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(r, d.recip)));
  __m128 rem = _mm_sub_ps(r, _mm_mul_ps(q, d.div));
  rem = _mm_sub_ps(rem, _mm_and_ps(_mm_cmpge_ps(rem, d.div), d.div));
  rem = _mm_add_ps(rem, _mm_and_ps(_mm_cmplt_ps(rem, _mm_setzero_ps()), d.div));
  return _mm_cvttps_epi32(rem);
}

}  // namespace

int32_t strokes_lanes_sse2(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                           int32_t n3, int32_t rw, int32_t rh) {
  if (random == nullptr || records == nullptr || n1 < 0 || n2 < 0 || n3 < 0 || rw < 1 || rh < 1)
    return E_FAIL;
  const __m128i mul = _mm_set_epi32(69069, 214013, 17405, 214013);
  const __m128i add = _mm_set_epi32(1, 13737667, 10395331, 2531011);
  const __m128i low15 = _mm_set1_epi32(0x7FFF);
  __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(random->lanes));
  const Divisors groups[2] = {Divisors(rw, rh, 20), Divisors(rw, rh, 30)};
  const int64_t counts[2] = {n1, int64_t{n2} + n3};
  StrokeRecord* out = records;
  for (int g = 0; g < 2; ++g) {
    const Divisors& d = groups[g];
    for (int64_t i = 0; i < counts[g]; ++i, ++out) {
      state = _mm_add_epi32(MulLo32(state, mul), add);
      const __m128i draws = _mm_and_si128(_mm_srli_epi32(state, 16), low15);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Remainders(draws, d));
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(random->lanes), state);
  return 0;
}

}  // namespace qfx::stylize
