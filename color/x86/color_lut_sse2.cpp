// SSE2 colour-temperature kernel: the scalar row loop with bright pairs faded in 16-bit lanes.
// Must match temperature_lut_c byte for byte.
#include <emmintrin.h>

#include "color/color_lut.h"
#include "color/color_lut_rows.h"

namespace qfx::color {

using namespace rows;

namespace {

// (t wTable + v wInput) / 55 for both pixels of a pair. Every sum is at most 255 x 55 = 14025,
// where x / 55 equals (x 9533) >> 19 exactly: the high half of the 16-bit product, shifted by
// 3. A pixel below the fade threshold gets weights 55 and 0 and so keeps its table value.
inline uint64_t FadePairSse2(uint64_t s0, uint64_t s1, uint64_t pair) {
  // Lanes B, G, R of a pixel take its weight, the alpha lane 0.
  constexpr uint64_t kColourLanes = 0x0000000100010001u;
  const __m128i wInput = _mm_set_epi64x(static_cast<int64_t>(InputWeight(s1) * kColourLanes),
                                        static_cast<int64_t>(InputWeight(s0) * kColourLanes));
  const __m128i wTable =
      _mm_sub_epi16(_mm_set1_epi64x(static_cast<int64_t>(55 * kColourLanes)), wInput);
  const __m128i zero = _mm_setzero_si128();
  const uint64_t mapped = (s0 & 0x00FFFFFFu) | (s1 << 32);
  const __m128i table = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(mapped)), zero);
  const __m128i input = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(pair)), zero);
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(table, wTable), _mm_mullo_epi16(input, wInput));
  const __m128i quotient = _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(9533)), 3);
  const uint64_t faded =
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(quotient, quotient)));
  return faded | (pair & kAlphaPair);  // alpha lanes had weight 0
}

}  // namespace

void temperature_lut_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end,
                          const TemperatureLut& lut) {
  TemperatureRows(
      dst, dst_stride, src, src_stride, width, y_begin, y_end, lut,
      [](uint64_t s0, uint64_t s1, uint64_t pair) { return FadePairSse2(s0, s1, pair); });
}

}  // namespace qfx::color
