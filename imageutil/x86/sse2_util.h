// Small helpers for the SSE2/SSSE3 kernels; included only by files in this folder.
// They live in an unnamed namespace so that each file gets its own copy, built with that file's
// instruction-set flags: a plain inline function is kept once at link time, and the copy kept
// could come from a file built with wider flags than its caller.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace QFXImageUtility::simd {
namespace {

// A dword lane holding two 16-bit coefficients for pmaddwd: `lo` multiplies the low word
// (the lower byte position of the pixel pair), `hi` the high word.
inline __m128i CoefPair(int lo, int hi) {
  return _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) | static_cast<uint16_t>(lo)));
}

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace
}  // namespace QFXImageUtility::simd
