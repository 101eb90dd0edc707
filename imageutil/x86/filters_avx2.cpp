// AVX2 glow: box_glow_sse2's windows of up to 256 pixels (16-bit sums) with the column sums
// moved sixteen words a step and the middle columns eight pixels a step, in that kernel's
// arithmetic, whose bytes it gives; the edge columns and every other window are its own.
#include <immintrin.h>

#include "imageutil/filter_kernels.h"
#include "imageutil/x86/box_blur_sse2.h"

namespace QFXImageUtility {
namespace filters {
namespace {

inline __m256i Load32(const void* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store32(void* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Four pixels' bytes as words.
inline __m256i Words(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// col[x] += enter[x] - leave[x], eight pixels a step; the rest go to UpdateColumns16.
struct Columns256 {
  void operator()(uint16_t* col, const uint8_t* enter, const uint8_t* leave, int width) const {
    if (enter == nullptr && leave == nullptr) return;
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      for (int half = 0; half < 2; ++half) {
        const int at = x * 4 + half * 16;
        const __m256i e = enter ? Words(enter + at) : zero;
        const __m256i l = leave ? Words(leave + at) : zero;
        Store32(col + at, _mm256_add_epi16(Load32(col + at), _mm256_sub_epi16(e, l)));
      }
    }
    if (x < width)
      UpdateColumns16(col + x * 4, enter ? enter + x * 4 : nullptr, leave ? leave + x * 4 : nullptr,
                      width - x);
  }
};

// 255 - ((255 - p) (255 - g) >> 8) on words, as ScreenWords.
inline __m256i ScreenWords256(__m256i p, __m256i g) {
  const __m256i k = _mm256_set1_epi16(0xFF);
  return _mm256_xor_si256(
      _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_xor_si256(p, k), _mm256_xor_si256(g, k)), 8), k);
}

// The middle columns four pixels a vector: their window sums are the sum of the pixel before
// them plus the running total of their entering minus leaving columns, totalled within each
// half and then across. A full window without a 16-bit divider leaves them to the edge loop.
struct QuadMiddle {
  int r;
  int operator()(uint8_t* out, const uint8_t* picture, const uint16_t* col, int x, int xb,
                 __m128i& s, const AreaDivider& full) const {
    if (full.mul16 == 0) return x;
    const int16_t b = static_cast<int16_t>(full.bias), m = static_cast<int16_t>(full.mul16);
    const __m256i bias = _mm256_setr_epi16(b, b, b, 0, b, b, b, 0, b, b, b, 0, b, b, b, 0);
    const __m256i mul = _mm256_setr_epi16(m, m, m, 0, m, m, m, 0, m, m, m, 0, m, m, m, 0);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(full.shift16) - 16);
    __m256i last = _mm256_broadcastq_epi64(s);
    auto quad = [&](int i) {
      __m256i d = _mm256_sub_epi16(Load32(col + (i + r) * 4), Load32(col + (i - r - 1) * 4));
      d = _mm256_add_epi16(d, _mm256_slli_si256(d, 8));
      const __m256i carry = _mm256_shuffle_epi32(_mm256_permute2x128_si256(d, d, 0x08), 0xEE);
      d = _mm256_add_epi16(d, carry);
      const __m256i sums = _mm256_add_epi16(d, last);
      // One addition a step on the chain from sum to sum; the broadcast of the total is off it.
      last = _mm256_add_epi16(last, _mm256_permute4x64_epi64(d, 0xFF));
      // The averages, alpha words 0 through their multiplier 0.
      return _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(sums, bias), mul), shift);
    };
    for (; x + 8 <= xb; x += 8) {
      const __m256i g0 = quad(x), g1 = quad(x + 4);
      const __m256i v0 = ScreenWords256(Words(picture + x * 4), g0);
      const __m256i v1 = ScreenWords256(Words(picture + x * 4 + 16), g1);
      // packus works per 128-bit half: pixel pairs 0, 2 | 1, 3 back into order.
      Store32(out + x * 4, _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8));
    }
    s = _mm256_castsi256_si128(last);
    return x;
  }
};

}  // namespace

void box_glow_avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int r, int32_t* scratch,
                   bool resume) {
  if (SumsFit32(r, width, height)) {
    const BlurScratchLayout layout = LayOutBlurScratch(scratch, width, height, r, 4, false);
    if (NarrowSums(layout)) {
      NarrowBoxBlur<true>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                          reinterpret_cast<uint16_t*>(scratch), layout, resume, Columns256{},
                          QuadMiddle{r});
      return;
    }
  }
  box_glow_sse2(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch,
                resume);
}

}  // namespace filters
}  // namespace QFXImageUtility
