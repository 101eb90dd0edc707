// The box blur's helpers shared by the SSE2 and AVX2 kernels, and the rows of its windows of up
// to 256 pixels (16-bit sums) around the column update and middle loop each kernel gives: every
// byte is that of box_blur_round_c, and the glow's screen that of screen_blend_sse2. Included
// only by files in this folder; everything is internal so that each file keeps a copy built with
// its own flags.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "imageutil/filter_kernels.h"
#include "imageutil/x86/sse2_util.h"

namespace QFXImageUtility {
namespace filters {
namespace {

// Local rather than std::min / std::max, whose instances are shared with portable code at link
// time while this file is built with its own instruction-set flags.
inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  __builtin_memcpy(p, &w, 4);
}

inline int Span(int i, int size, int r) { return Min(size - 1, i + r) - Max(0, i - r) + 1; }

// The same with one divider for all four lanes.
inline __m128i DivideLanes(__m128i n, __m128i mul, __m128i shift) {
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, mul), shift);
  const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), mul), shift);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

inline __m128i Dword(uint32_t v) { return _mm_cvtsi32_si128(static_cast<int32_t>(v)); }

// The glow's screen of two pixels as words, blurred words g (alpha 0) over the picture words
// p, every byte as screen_blend_sse2 screens it: 255 - ((255 - p) (255 - g) >> 8).
inline __m128i ScreenWords(__m128i p, __m128i g) {
  const __m128i k = _mm_set1_epi16(0xFF);
  return _mm_xor_si128(_mm_srli_epi16(_mm_mullo_epi16(_mm_xor_si128(p, k), _mm_xor_si128(g, k)), 8),
                       k);
}

// The same for four pixels of bytes, blurred bytes over picture bytes.
inline __m128i ScreenBytes(__m128i p, __m128i g) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(ScreenWords(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(g, zero)),
                          ScreenWords(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(g, zero)));
}

// The box blur's averages of one window size through its 32-bit divider: B, G, R rounded
// through the bias; the alpha lane (whose bias is 0) comes out alongside and the caller clears
// it.
class AreaAverages {
 public:
  explicit AreaAverages(const AreaDivider& d)
      : bias_(_mm_setr_epi32(static_cast<int32_t>(d.bias), static_cast<int32_t>(d.bias),
                             static_cast<int32_t>(d.bias), 0)),
        mul_(_mm_shuffle_epi32(Dword(d.mul), 0)),
        shift_(Dword(d.shift)) {}
  __m128i operator()(__m128i sums) const {
    return DivideLanes(_mm_add_epi32(sums, bias_), mul_, shift_);
  }

 private:
  __m128i bias_, mul_, shift_;
};

// Windows of up to 256 pixels, whose rounded sums stay below 2^16, keep their column and window
// sums in 16-bit lanes: four lanes (B, G, R, A) per pixel, two pixels per vector. The sums are
// kept modulo 2^16, which is exact since every true sum fits.

// col[x] += enter[x] - leave[x] for every column; either row may be null.
void UpdateColumns16(uint16_t* col, const uint8_t* enter, const uint8_t* leave, int width) {
  if (enter == nullptr && leave == nullptr) return;
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i e = enter ? simd::Load(enter + x * 4) : zero;
    const __m128i l = leave ? simd::Load(leave + x * 4) : zero;
    uint8_t* c = reinterpret_cast<uint8_t*>(col + x * 4);
    simd::Store(c, _mm_add_epi16(simd::Load(c), _mm_sub_epi16(_mm_unpacklo_epi8(e, zero),
                                                              _mm_unpacklo_epi8(l, zero))));
    simd::Store(c + 16,
                _mm_add_epi16(simd::Load(c + 16), _mm_sub_epi16(_mm_unpackhi_epi8(e, zero),
                                                                _mm_unpackhi_epi8(l, zero))));
  }
  for (; x < width; ++x) {
    const __m128i e = enter ? Load4(enter + x * 4) : zero;
    const __m128i l = leave ? Load4(leave + x * 4) : zero;
    __m128i* c = reinterpret_cast<__m128i*>(col + x * 4);
    _mm_storel_epi64(
        c, _mm_add_epi16(_mm_loadl_epi64(c),
                         _mm_sub_epi16(_mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(l, zero))));
  }
}

inline __m128i Load8(const uint16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// True when the rounded window sums stay below 2^16.
inline bool NarrowSums(const BlurScratchLayout& layout) {
  const int64_t maxArea = layout.max_count;
  return 255 * maxArea + maxArea / 2 <= 0xFFFF;
}

// The averages of one window size for the 16-bit sums of two pixels (one per 64-bit half):
// pmulhuw and a shift through the narrow divider, or, for a size without one, the 32-bit
// divider on the sums widened. The alpha words come out 0.
class NarrowAverages {
 public:
  explicit NarrowAverages(const AreaDivider& d)
      : narrow_(d.mul16 != 0),
        bias_(_mm_setr_epi16(static_cast<int16_t>(d.bias), static_cast<int16_t>(d.bias),
                             static_cast<int16_t>(d.bias), 0, static_cast<int16_t>(d.bias),
                             static_cast<int16_t>(d.bias), static_cast<int16_t>(d.bias), 0)),
        // A multiplier of 0 in the alpha words makes their quotient 0.
        mul_(_mm_setr_epi16(static_cast<int16_t>(d.mul16), static_cast<int16_t>(d.mul16),
                            static_cast<int16_t>(d.mul16), 0, static_cast<int16_t>(d.mul16),
                            static_cast<int16_t>(d.mul16), static_cast<int16_t>(d.mul16), 0)),
        shift_(Dword(d.shift16 - 16u)),
        wide_(d) {}
  // Two pixels' averages as words.
  __m128i operator()(__m128i sums) const {
    if (narrow_) return _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(sums, bias_), mul_), shift_);
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourWords = _mm_set1_epi64x(0x0000FFFFFFFFFFFFll);
    return _mm_and_si128(_mm_packs_epi32(wide_(_mm_unpacklo_epi16(sums, zero)),
                                         wide_(_mm_unpackhi_epi16(sums, zero))),
                         colourWords);
  }

 private:
  bool narrow_;
  __m128i bias_, mul_, shift_;
  AreaAverages wide_;
};

// The column update above as a policy of NarrowBoxBlur.
struct Columns16 {
  void operator()(uint16_t* col, const uint8_t* enter, const uint8_t* leave, int width) const {
    UpdateColumns16(col, enter, leave, width);
  }
};

// The column sums of the window of row y_begin, summed afresh or, resuming, moved on from
// those of row y_begin - 1.
template <class Columns>
void StartColumns16(uint16_t* col, const uint8_t* src, ptrdiff_t src_stride, int width, int y_begin,
                    int height, int r, bool resume, const Columns& update) {
  if (resume) {
    update(col, y_begin + r < height ? src + (y_begin + r) * src_stride : nullptr,
           y_begin - r - 1 >= 0 ? src + (y_begin - r - 1) * src_stride : nullptr, width);
    return;
  }
  __builtin_memset(col, 0, static_cast<size_t>(width) * 4 * sizeof(uint16_t));
  for (int row = Max(0, y_begin - r); row <= Min(height - 1, y_begin + r); ++row)
    update(col, src + row * src_stride, nullptr, width);
}

// Rows [y_begin, y_end) of the blur with 16-bit sums (NarrowSums), or with kScreen the glow,
// each blurred pixel screened with its picture pixel before it is stored. `middle(out, picture,
// col, x, xb, s)` works columns from x while a step fits before xb, each with the whole window
// inside the row, and returns where it stopped, leaving in the low half of s the window sum of
// the pixel before it; the edge columns are done here one at a time.
template <bool kScreen, class Columns, class Middle>
void NarrowBoxBlur(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int r, uint16_t* col,
                   const BlurScratchLayout& layout, bool resume, Columns update, Middle middle) {
  StartColumns16(col, src, src_stride, width, y_begin, height, r, resume, update);
  const int areaCount = layout.last_cols - layout.first_cols + 1;
  const __m128i zero = _mm_setzero_si128();
  const int xa = Min(r + 1, width), xb = Max(xa, width - r);
  // Resuming, the dividers are those of row y_begin - 1.
  int lastRows = resume ? Span(y_begin - 1, height, r) : -1;
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin) {
      update(col, y + r < height ? src + (y + r) * src_stride : nullptr,
             y - r - 1 >= 0 ? src + (y - r - 1) * src_stride : nullptr, width);
    }
    const int rows = Span(y, height, r);
    if (rows != lastRows) {
      MakeAreaDividers(layout.areas, layout.first_cols, areaCount, rows, true);
      lastRows = rows;
    }
    __m128i s = zero;
    for (int x = 0; x <= Min(width - 1, r); ++x) s = _mm_add_epi16(s, Load8(col + x * 4));
    uint8_t* out = dst + y * dst_stride;
    const uint8_t* picture = src + y * src_stride;
    auto edge = [&](int x) {
      if (x > 0) {
        if (x + r < width) s = _mm_add_epi16(s, Load8(col + (x + r) * 4));
        if (x - r - 1 >= 0) s = _mm_sub_epi16(s, Load8(col + (x - r - 1) * 4));
      }
      __m128i v = NarrowAverages(layout.areas[Span(x, width, r) - layout.first_cols])(s);
      if (kScreen) v = ScreenWords(_mm_unpacklo_epi8(Load4(picture + x * 4), zero), v);
      Store4(out + x * 4, _mm_packus_epi16(v, v));  // alpha 0 unless screened
    };
    int x = 0;
    for (; x < xa; ++x) edge(x);
    x = middle(out, picture, col, x, xb, s, layout.areas[areaCount - 1]);
    for (; x < width; ++x) edge(x);
  }
}

}  // namespace
}  // namespace filters
}  // namespace QFXImageUtility
