// SSE2 light-ray routine; must give exactly the bytes of light_ray_lanes_c. Positions come from
// pmulhw of the halved table entry with the doubled offset, eight columns at a time; samples are
// gathered four pixels at a time and summed in 16-bit lanes, B, G, R and A together.
#include <emmintrin.h>

#include <algorithm>

#include "fxkit/records.h"
#include "stylize/light_ray_kernels.h"

namespace qfx::stylize {

namespace {

constexpr int32_t kChunk = 64;  // columns whose sample positions are computed together

// Four pixels of row `row` at columns idx[0..3], widened to 16-bit lanes: lo holds the first
// two pixels (B, G, R, A each), hi the last two.
inline void Gather4(const uint8_t* row, const int16_t* idx, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  // Positions rise by 0 or 1 per column: four that rise by 3 are one contiguous span.
  if (idx[3] - idx[0] == 3) {
    const __m128i p =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<ptrdiff_t>(idx[0]) * 4));
    *lo = _mm_unpacklo_epi8(p, zero);
    *hi = _mm_unpackhi_epi8(p, zero);
    return;
  }
  auto pixel = [row](int16_t i) {
    int32_t v;
    __builtin_memcpy(&v, row + static_cast<ptrdiff_t>(i) * 4, 4);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i p01 = _mm_unpacklo_epi32(pixel(idx[0]), pixel(idx[1]));
  const __m128i p23 = _mm_unpacklo_epi32(pixel(idx[2]), pixel(idx[3]));
  const __m128i p = _mm_unpacklo_epi64(p01, p23);
  *lo = _mm_unpacklo_epi8(p, zero);
  *hi = _mm_unpackhi_epi8(p, zero);
}

}  // namespace

int32_t light_ray_sse2(int32_t weight, int32_t n, int32_t width, int32_t height, int32_t first,
                       int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                       const int32_t* scaleX, const int32_t* scaleY, int32_t pitch) {
  if (src == nullptr || dst == nullptr || scaleX == nullptr || scaleY == nullptr || n < 1 ||
      n > kRayTableLength)
    return E_FAIL;
  // Doubled offsets must fit a signed 16-bit lane.
  if (width > 16383 || height > 16383 || cx < 0 || cx > width || cy < 0 || cy > height)
    return light_ray_lanes_c(weight, n, width, height, first, end, cx, cy, src, dst, scaleX, scaleY,
                             pitch);

  const int32_t w = std::clamp(weight, 0, 65536);
  // (w x sum) >> 16 = wHigh x sum + ((wLow x sum) >> 16), wHigh being 0 or 1.
  const __m128i wLow = _mm_set1_epi16(static_cast<int16_t>(w & 0xFFFF));
  const bool wHigh = w == 65536;
  const __m128i noAlpha = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const int32_t groups = n & ~3;
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(pitch) * 4;

  int16_t halfX[kRayTableLength];
  for (int32_t j = 0; j < n; ++j) halfX[j] = static_cast<int16_t>(scaleX[j] >> 1);
  alignas(16) int16_t idx[kRayTableLength][kChunk];
  const uint8_t* rows[kRayTableLength];

  for (int32_t y = first; y < end; ++y) {
    const int32_t dy2 = 2 * (y - cy);
    for (int32_t j = 0; j < n; ++j)
      rows[j] = src + (cy + (((scaleY[j] >> 1) * dy2) >> 16)) * rowBytes;
    uint8_t* drow = dst + y * rowBytes;

    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
      const int32_t count = std::min(kChunk, width - x0);
      // Sample columns of this chunk, eight at a time (the chunk's tail lanes are unused).
      const __m128i cxv = _mm_set1_epi16(static_cast<int16_t>(cx));
      for (int32_t k = 0; k < count; k += 8) {
        const __m128i xs = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(x0 + k)),
                                         _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0));
        const __m128i off2 = _mm_slli_epi16(_mm_sub_epi16(xs, cxv), 1);
        for (int32_t j = 0; j < n; ++j) {
          const __m128i pos = _mm_add_epi16(cxv, _mm_mulhi_epi16(_mm_set1_epi16(halfX[j]), off2));
          _mm_store_si128(reinterpret_cast<__m128i*>(&idx[j][k]), pos);
        }
      }
      int32_t k = 0;
      for (; k + 4 <= count; k += 4) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        __m128i restLo = _mm_setzero_si128(), restHi = _mm_setzero_si128();
        int32_t j = 0;
        for (; j < groups; ++j) {
          __m128i a, b;
          Gather4(rows[j], &idx[j][k], &a, &b);
          lo = _mm_add_epi16(lo, a);
          hi = _mm_add_epi16(hi, b);
        }
        for (; j < n; ++j) {
          __m128i a, b;
          Gather4(rows[j], &idx[j][k], &a, &b);
          restLo = _mm_add_epi16(restLo, a);
          restHi = _mm_add_epi16(restHi, b);
        }
        lo = _mm_add_epi16(lo, _mm_and_si128(restLo, noAlpha));
        hi = _mm_add_epi16(hi, _mm_and_si128(restHi, noAlpha));
        __m128i mlo = _mm_mulhi_epu16(lo, wLow), mhi = _mm_mulhi_epu16(hi, wLow);
        if (wHigh) {
          mlo = lo;
          mhi = hi;
        }
        // Sums stay below 2^15 (at most 50 x 255), so the signed pack clamps them to 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(drow + static_cast<ptrdiff_t>(x0 + k) * 4),
                         _mm_packus_epi16(mlo, mhi));
      }
      // The last columns through the scalar twin, moved so that its column 0 is column x.
      if (k < count) {
        const int32_t x = x0 + k;
        const ptrdiff_t shift = static_cast<ptrdiff_t>(x) * 4;
        light_ray_lanes_c(weight, n, count - k, height, y, y + 1, cx - x, cy, src + shift,
                          dst + shift, scaleX, scaleY, pitch);
      }
    }
  }
  return 0;
}

}  // namespace qfx::stylize
