// AddBlend on 64-bit MMX registers (SIMD levels 1 and 2), one pixel per register after
// unpacking; add_blend_mmx and add_blend_opaque_mmx must match add_blend_c and
// add_blend_opaque_c in imageutil/composite.cpp byte for byte.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "imageutil/simd_dispatch.h"

namespace QFXImageUtility::simd {

namespace {

// kOpaque: alpha becomes 255 rather than getting + 0.
template <bool kOpaque>
void AddBlendRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int bulk, int y_begin, int y_end, int opacity) {
  const __m64 zero = _mm_setzero_si64();
  // opacity is expected in 0..255, so the factor is 1..256 and full opacity leaves alpha
  // unchanged: (255 x 256) >> 8 = 255.
  const __m64 opacity1 = _mm_set1_pi16(static_cast<int16_t>(opacity + 1));
  const __m64 colour = _mm_set_pi32(0x00FFFFFF, 0x00FFFFFF);
  auto scale = [&](__m64 s) {
    const __m64 a = _mm_shuffle_pi16(s, _MM_SHUFFLE(3, 3, 3, 3));
    const __m64 g = _mm_srli_pi16(_mm_mullo_pi16(a, opacity1), 8);  // <= 65280 >> 8
    // The product is at most 255 x 255 = 65025, so the shift must be logical; an arithmetic one
    // would take large products as negative. With opacity 127 and alpha 255, g = 32640 >> 8 = 127,
    // and a channel of 200 adds 25400 >> 8 = 99.
    return _mm_srli_pi16(_mm_mullo_pi16(s, g), 8);
  };
  for (int y = y_begin; y < y_end; ++y) {
    // Rows count from y = 0, so src and dst point at row 0, not at y_begin.
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    // bulk must be even, since each step reads and writes two whole pixels.
    for (int x = 0; x < bulk; x += 2) {
      __m64 sp, dp;
      std::memcpy(&sp, s + 4 * x, 8);
      std::memcpy(&dp, d + 4 * x, 8);
      __m64 add =
          _mm_packs_pu16(scale(_mm_unpacklo_pi8(sp, zero)), scale(_mm_unpackhi_pi8(sp, zero)));
      add = _mm_and_si64(add, colour);  // alpha gets + 0
      // Saturates per byte: 200 + 99 gives 255 instead of wrapping to 43.
      __m64 out = _mm_adds_pu8(dp, add);
      if (kOpaque) out = _mm_or_si64(out, _mm_set_pi32(~0x00FFFFFF, ~0x00FFFFFF));
      std::memcpy(d + 4 * x, &out, 8);
    }
  }
  // MMX registers alias the x87 stack; without this, later x87 floating-point code would find it
  // marked full.
  _mm_empty();
}

}  // namespace

void add_blend_mmx(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int opacity) {
  // Width 7 gives bulk 6; the seventh pixel, 24 bytes in, goes to the scalar kernel.
  const int bulk = width & ~1;
  AddBlendRows<false>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  if (bulk < width)
    add_blend_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk, y_begin,
                y_end, opacity);
}

void add_blend_opaque_mmx(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end, int opacity) {
  // An odd last column needs the opaque scalar kernel, so that its alpha also becomes 255.
  const int bulk = width & ~1;
  AddBlendRows<true>(dst, dst_stride, src, src_stride, bulk, y_begin, y_end, opacity);
  if (bulk < width)
    add_blend_opaque_c(dst + 4 * bulk, dst_stride, src + 4 * bulk, src_stride, width - bulk,
                       y_begin, y_end, opacity);
}

}  // namespace QFXImageUtility::simd
