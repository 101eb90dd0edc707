// SSE2 stroke kernels. strokes_lanes_sse2 must give exactly the records and final state of
// strokes_lanes_c, strokes_greys_sse2 and strokes_finish_sse2 exactly the bytes of
// strokes_greys_c and strokes_finish_c. One step of the four generators makes one record; the
// four remainders are taken together in single precision (every value involved is below 2^24,
// so the estimate is exact once corrected by one divisor either way).
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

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
  if (!StrokeCallValid(random, records, n1, n2, n3, rw, rh)) return E_FAIL;
  const __m128i mul = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kStrokeLaneMul));
  const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kStrokeLaneAdd));
  const __m128i low15 = _mm_set1_epi32(0x7FFF);
  __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(random->lanes));
  const Divisors groups[2] = {Divisors(rw, rh, 20), Divisors(rw, rh, 30)};
  const int64_t counts[2] = {n1, int64_t{n2} + n3};
  StrokeRecord* out = records;
  // Steps 1 .. 4 from one state at once (x m^k + a (1 + m + .. + m^(k-1)), mod 2^32), so four
  // records wait on one multiply of the sequence instead of four.
  __m128i mulK[4], addK[4];
  mulK[0] = mul;
  addK[0] = add;
  for (int k = 1; k < 4; ++k) {
    mulK[k] = MulLo32(mulK[k - 1], mul);
    addK[k] = _mm_add_epi32(MulLo32(addK[k - 1], mul), add);
  }
  for (int g = 0; g < 2; ++g) {
    const Divisors& d = groups[g];
    int64_t i = 0;
    for (; i + 4 <= counts[g]; i += 4, out += 4) {
      __m128i step[4];
      for (int k = 0; k < 4; ++k) step[k] = _mm_add_epi32(MulLo32(state, mulK[k]), addK[k]);
      for (int k = 0; k < 4; ++k) {
        const __m128i draws = _mm_and_si128(_mm_srli_epi32(step[k], 16), low15);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), Remainders(draws, d));
      }
      state = step[3];
    }
    for (; i < counts[g]; ++i, ++out) {
      state = _mm_add_epi32(MulLo32(state, mul), add);
      const __m128i draws = _mm_and_si128(_mm_srli_epi32(state, 16), low15);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Remainders(draws, d));
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(random->lanes), state);
  return 0;
}

namespace {

// Byte 0 of sixteen 4-byte pixels, in order.
inline __m128i LowBytes(const uint8_t* p) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i a = _mm_and_si128(_mm_loadu_si128(v), low);
  const __m128i b = _mm_and_si128(_mm_loadu_si128(v + 1), low);
  const __m128i c = _mm_and_si128(_mm_loadu_si128(v + 2), low);
  const __m128i d = _mm_and_si128(_mm_loadu_si128(v + 3), low);
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Four pixels: `value` bytes as B = G = R with alpha 0 where `drawn` is all ones, `old` elsewhere.
inline __m128i Blend4(__m128i old, __m128i value16, __m128i drawn16, bool high) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = high ? _mm_unpackhi_epi16(value16, zero) : _mm_unpacklo_epi16(value16, zero);
  const __m128i m = high ? _mm_unpackhi_epi16(drawn16, drawn16) : _mm_unpacklo_epi16(drawn16, drawn16);
  const __m128i grey = _mm_or_si128(_mm_or_si128(v, _mm_slli_epi32(v, 8)), _mm_slli_epi32(v, 16));
  return _mm_xor_si128(old, _mm_and_si128(_mm_xor_si128(old, grey), m));
}

}  // namespace

void strokes_greys_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                        ptrdiff_t src_stride, int width, int y_begin, int y_end) {
  const int bulk = width & ~15;
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* g = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), LowBytes(s + 4 * x));
    if (bulk < width)
      strokes_greys_c(g + bulk, dst_stride, s + 4 * bulk, src_stride, width - bulk, 0, 1);
  }
}

void strokes_finish_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* greys,
                         const uint8_t* longs, const uint8_t* shorts, ptrdiff_t plane_stride,
                         int width, int y_begin, int y_end) {
  const __m128i limitLong = _mm_set1_epi8(static_cast<char>(250));
  const __m128i limitShort = _mm_set1_epi8(static_cast<char>(170));
  const __m128i zero = _mm_setzero_si128();
  const int bulk = width & ~15;
  for (int y = y_begin; y < y_end; ++y) {
    uint8_t* d = dst + y * dst_stride;
    const uint8_t* g = greys + y * plane_stride;
    const uint8_t* l = longs + y * plane_stride;
    const uint8_t* s = shorts + y * plane_stride;
    for (int x = 0; x < bulk; x += 16) {
      const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
      const __m128i blue = LowBytes(d + 4 * x);
      // g <= limit where min(g, limit) == g; elsewhere the plane is offered as 255.
      const __m128i passLong = _mm_cmpeq_epi8(_mm_min_epu8(grey, limitLong), grey);
      const __m128i passShort = _mm_cmpeq_epi8(_mm_min_epu8(grey, limitShort), grey);
      const __m128i ones = _mm_cmpeq_epi8(zero, zero);
      const __m128i lv = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + x)),
                                      _mm_andnot_si128(passLong, ones));
      const __m128i sv = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)),
                                      _mm_andnot_si128(passShort, ones));
      const __m128i m = _mm_min_epu8(lv, sv);
      // m < blue: not (max(m, blue) == m).
      const __m128i drawn = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_max_epu8(m, blue), m), ones);
      if (_mm_movemask_epi8(drawn) == 0) continue;
      const __m128i mLo = _mm_unpacklo_epi8(m, zero), mHi = _mm_unpackhi_epi8(m, zero);
      const __m128i dLo = _mm_unpacklo_epi8(drawn, drawn), dHi = _mm_unpackhi_epi8(drawn, drawn);
      __m128i* out = reinterpret_cast<__m128i*>(d + 4 * x);
      _mm_storeu_si128(out, Blend4(_mm_loadu_si128(out), mLo, dLo, false));
      _mm_storeu_si128(out + 1, Blend4(_mm_loadu_si128(out + 1), mLo, dLo, true));
      _mm_storeu_si128(out + 2, Blend4(_mm_loadu_si128(out + 2), mHi, dHi, false));
      _mm_storeu_si128(out + 3, Blend4(_mm_loadu_si128(out + 3), mHi, dHi, true));
    }
    if (bulk < width)
      strokes_finish_c(d + 4 * bulk, dst_stride, g + bulk, l + bulk, s + bulk, plane_stride,
                       width - bulk, 0, 1);
  }
}

}  // namespace qfx::stylize
