// AVX2 light-ray routine; must give exactly the bytes of light_ray_lanes_c. Sample positions
// depend on the column only, and within eight neighbouring columns one sample's source columns
// rise by 0 or 1 per column: so each sample of eight pixels is one 32-byte load from a table
// of spans (built once per call) and a vpermd, summed in 16-bit lanes, B and R apart from G and
// A.
#include <immintrin.h>

#include <algorithm>

#include "fxkit/records.h"
#include "stylize/light_ray_kernels.h"

namespace qfx::stylize {

namespace {

// Groups of eight columns whose spans are tabled together, for every sample.
constexpr int32_t kSpanGroups = 64;

// One sample of one group: the span's first byte in the row, and the eight columns' offsets
// into it (0 .. 7), four bits each.
struct Span {
  int32_t offset;
  uint32_t lanes;
};

// The lanes position of the sample at column x (light_ray_lanes_c's ScaledLanes); the caller
// keeps the product inside 32 bits.
inline int32_t LanesColumn(int32_t half, int32_t cx, int32_t x) {
  return cx + ((half * (2 * (x - cx))) >> 16);
}

// Spans of groups [g0, g0 + count) for samples 0 .. n-1, laid out [group][sample].
void FillSpans(Span* spans, int32_t g0, int32_t count, int32_t n, int32_t width, int32_t cx,
               const int32_t* halfX) {
  for (int32_t g = 0; g < count; ++g) {
    const int32_t x0 = (g0 + g) * 8;
    for (int32_t j = 0; j < n; ++j) {
      // Positions lie in 0 .. width - 1 and rise by at most 7 over the group; a span that
      // would run past the row starts earlier instead.
      const int32_t first = std::min(LanesColumn(halfX[j], cx, x0), width - 8);
      uint32_t lanes = 0;
      for (int32_t k = 0; k < 8; ++k)
        lanes |= static_cast<uint32_t>(LanesColumn(halfX[j], cx, x0 + k) - first) << (4 * k);
      spans[g * n + j] = Span{first * 4, lanes};
    }
  }
}

}  // namespace

int32_t light_ray_avx2(int32_t weight, int32_t n, int32_t width, int32_t height, int32_t first,
                       int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                       const int32_t* scaleX, const int32_t* scaleY, int32_t pitch) {
  if (src == nullptr || dst == nullptr || scaleX == nullptr || scaleY == nullptr || n < 1 ||
      n > kRayTableLength)
    return E_FAIL;
  // The 16-bit lanes arithmetic of the SSE2 routine holds within these bounds; the spans also
  // need column scales in 2 .. 0xFFFF (positions inside the frame, rising by 0 or 1 per
  // column), which every table of FillRayTables has.
  bool spansHold = width <= 16383 && height <= 16383 && cx >= 0 && cx <= width && cy >= 0 &&
                   cy <= height;
  for (int32_t j = 0; j < n && spansHold; ++j) spansHold = scaleX[j] >= 2 && scaleX[j] <= 0xFFFF;
  if (!spansHold)
    return light_ray_lanes_c(weight, n, width, height, first, end, cx, cy, src, dst, scaleX, scaleY,
                             pitch);

  const int32_t w = std::clamp(weight, 0, 65536);
  // (w x sum) >> 16 = wHigh x sum + ((wLow x sum) >> 16), wHigh being 0 or 1.
  const __m256i wLow = _mm256_set1_epi16(static_cast<int16_t>(w & 0xFFFF));
  const bool wHigh = w == 65536;
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i noAlpha = _mm256_set1_epi32(0x0000FFFF);  // G kept, A dropped (odd lanes)
  const __m256i nibbleShifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i seven = _mm256_set1_epi32(7);
  const int32_t groups = n & ~3;  // samples whose alpha counts
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(pitch) * 4;

  int32_t halfX[kRayTableLength];
  for (int32_t j = 0; j < n; ++j) halfX[j] = scaleX[j] >> 1;
  const uint8_t* rows[kRayTableLength];
  Span spans[kSpanGroups * kRayTableLength];

  // Eight pixels of sample j: their source pixels from the span, split into 16-bit lanes.
  auto sample = [&](const Span& s, int32_t j, __m256i* even, __m256i* odd) {
    const __m256i span = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + s.offset));
    const __m256i lanes = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(s.lanes)), nibbleShifts), seven);
    const __m256i p = _mm256_permutevar8x32_epi32(span, lanes);
    *even = _mm256_and_si256(p, lowBytes);
    *odd = _mm256_srli_epi16(p, 8);
  };

  const int32_t allGroups = width / 8;
  for (int32_t g0 = 0; g0 < allGroups; g0 += kSpanGroups) {
    const int32_t count = std::min(kSpanGroups, allGroups - g0);
    FillSpans(spans, g0, count, n, width, cx, halfX);
    for (int32_t y = first; y < end; ++y) {
      const int32_t dy2 = 2 * (y - cy);
      for (int32_t j = 0; j < n; ++j)
        rows[j] = src + (cy + (((scaleY[j] >> 1) * dy2) >> 16)) * rowBytes;
      uint8_t* d = dst + y * rowBytes + static_cast<ptrdiff_t>(g0) * 32;
      const Span* s = spans;
      for (int32_t g = 0; g < count; ++g, s += n, d += 32) {
        __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
        int32_t j = 0;
        for (; j < groups; ++j) {
          __m256i e, o;
          sample(s[j], j, &e, &o);
          even = _mm256_add_epi16(even, e);
          odd = _mm256_add_epi16(odd, o);
        }
        // The last n mod 4 samples leave the alpha sum alone.
        __m256i restOdd = _mm256_setzero_si256();
        for (; j < n; ++j) {
          __m256i e, o;
          sample(s[j], j, &e, &o);
          even = _mm256_add_epi16(even, e);
          restOdd = _mm256_add_epi16(restOdd, o);
        }
        odd = _mm256_add_epi16(odd, _mm256_and_si256(restOdd, noAlpha));
        if (!wHigh) {
          even = _mm256_mulhi_epu16(even, wLow);
          odd = _mm256_mulhi_epu16(odd, wLow);
        }
        even = _mm256_min_epu16(even, lowBytes);
        odd = _mm256_min_epu16(odd, lowBytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                            _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
      }
    }
  }

  // The last width mod 8 columns through the scalar twin, moved so that its column 0 is x.
  const int32_t x = allGroups * 8;
  if (x < width) {
    const ptrdiff_t shift = static_cast<ptrdiff_t>(x) * 4;
    light_ray_lanes_c(weight, n, width - x, height, first, end, cx - x, cy, src + shift,
                      dst + shift, scaleX, scaleY, pitch);
  }
  return 0;
}

}  // namespace qfx::stylize
