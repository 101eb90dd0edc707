// SSE2 kernels of the scaler: two destination pixels per register on 16-bit lanes.
// Must match resize_bilinear_c, resize_h_line_c, resize_v_line_c, resize_box4_line_c and
// resize_box4_sum_c byte for byte.
#include <emmintrin.h>

#include "imageutil/resize_kernels.h"

namespace QFXImageUtility {
namespace resize {

namespace {

// Reads exactly four bytes, so the pixel in the last column can be loaded without touching memory
// beyond it; memcpy also lifts any alignment demand on p.
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Weights w0 for the low pixel and w1 for the high pixel, in all four 16-bit lanes each.
inline __m128i PairWeights(int w0, int w1) {
  // The shuffle turns the words w0, w1, 0, 0 into w0, w0, w1, w1, and the unpack then doubles each
  // dword. Both weights must be non-negative and fit 16 bits, or w0 would spill into w1's lanes.
  const __m128i w = _mm_shufflelo_epi16(_mm_cvtsi32_si128(w0 | w1 << 16), 0x50);
  return _mm_unpacklo_epi32(w, w);
}

// Left/right neighbours of two destination pixels at source columns x0 and x1 of one row,
// interpolated horizontally: L + ((R - L) * w >> 7) with an arithmetic shift.
inline __m128i Horizontal(const uint8_t* row, int x0, int x1, __m128i w) {
  const __m128i zero = _mm_setzero_si128();
  // Eight bytes are loaded per sample, the pixel and its right neighbour, so column x0 + 1 must be
  // readable even where the weight is 0.
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x0 * 4));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x1 * 4));
  const __m128i lr = _mm_unpacklo_epi32(a, b);  // L0 L1 R0 R1
  const __m128i l = _mm_unpacklo_epi8(lr, zero);
  const __m128i r = _mm_unpackhi_epi8(lr, zero);
  // With weights up to 127 the product stays within 255 x 127 = 32385 and fits a signed word. The
  // shift rounds toward minus infinity: L = 10, R = 5, w = 64 gives -320 >> 7 = -3, hence 7.
  return _mm_add_epi16(l, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(r, l), w), 7));
}

}  // namespace

void resize_bilinear_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end,
                          const uint32_t* col_steps, const uint32_t* row_steps) {
  int m = 0;
  // Row steps are increments, so a band that starts at y_begin has to add up all earlier ones to
  // find its source row.
  for (int i = 0; i < y_begin; ++i) m += StepLeft(row_steps[i]);
  for (int i = y_begin; i < y_end; ++i) {
    m += StepLeft(row_steps[i]);
    const int wy = StepWeight(row_steps[i]);
    const uint8_t* upper = src + m * src_stride;
    const uint8_t* lower = upper + src_stride;
    // Indexed by the absolute row i: dst points at row 0 of the whole destination, not at the
    // band's first row.
    uint8_t* out = dst + i * dst_stride;
    int x = 0;
    int j = 0;
    // A zero weight leaves the upper row unchanged, so this loop gives the blend's result without
    // loading the lower row, which may lie past the image when upper is the last one.
    if (wy == 0) {
      for (; j + 2 <= width; j += 2) {
        const uint32_t e0 = col_steps[j];
        const uint32_t e1 = col_steps[j + 1];
        // Each step is added before its pixel is sampled, and x carries the column on to the next
        // pair.
        const int x0 = x + StepLeft(e0);
        x = x0 + StepLeft(e1);
        const __m128i t = Horizontal(upper, x0, x, PairWeights(StepWeight(e0), StepWeight(e1)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j * 4), _mm_packus_epi16(t, t));
      }
    } else {
      const __m128i vwy = _mm_set1_epi16(static_cast<int16_t>(wy));
      for (; j + 2 <= width; j += 2) {
        const uint32_t e0 = col_steps[j];
        const uint32_t e1 = col_steps[j + 1];
        const int x0 = x + StepLeft(e0);
        x = x0 + StepLeft(e1);
        const __m128i w = PairWeights(StepWeight(e0), StepWeight(e1));
        const __m128i t = Horizontal(upper, x0, x, w);
        const __m128i b = Horizontal(lower, x0, x, w);
        // The vertical blend takes the already rounded horizontal results. Blending down first
        // would round differently and break the byte match with the C kernel.
        const __m128i o =
            _mm_add_epi16(t, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, t), vwy), 7));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j * 4), _mm_packus_epi16(o, o));
      }
    }
    // An odd width leaves one pixel. Its step counts from the column of the last finished pixel,
    // so both rows are advanced by x to let the row kernel start its own sum at 0.
    if (j < width)
      resize_bilinear_row_c(out + j * 4, upper + x * 4, lower + x * 4, wy, col_steps + j,
                            width - j);
  }
}

void resize_h_line_sse2(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps,
                        int count) {
  int x = 0;
  int j = 0;
  for (; j + 4 <= count; j += 4) {
    int xs[4];
    for (int k = 0; k < 4; ++k) {
      // Each column depends on the one before, so the running sum is done in scalar code first:
      // increments 0, 1, 1, 2 give columns 0, 1, 2, 4.
      x += StepLeft(col_steps[j + k]);
      xs[k] = x;
    }
    const __m128i lo = Horizontal(
        src_row, xs[0], xs[1], PairWeights(StepWeight(col_steps[j]), StepWeight(col_steps[j + 1])));
    const __m128i hi = Horizontal(src_row, xs[2], xs[3],
                                  PairWeights(StepWeight(col_steps[j + 2]),
                                              StepWeight(col_steps[j + 3])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + j * 4), _mm_packus_epi16(lo, hi));
  }
  // Up to three pixels remain; src_row is shifted by x because the remaining steps are relative to
  // that column. resize_h_line_avx2 hands its own tail to this function in the same way.
  if (j < count) resize_h_line_c(line + j * 4, src_row + x * 4, col_steps + j, count - j);
}

// Blends two rows of equal layout pixel by pixel, with no column steps. Unlike
// resize_bilinear_sse2 it has no branch for wy == 0, so the vector loop loads lower even then and
// it must be readable.
void resize_v_line_sse2(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                        int count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vwy = _mm_set1_epi16(static_cast<int16_t>(wy));
  auto mix = [&](__m128i t, __m128i b) {
    return _mm_add_epi16(t, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, t), vwy), 7));
  };
  int j = 0;
  for (; j + 4 <= count; j += 4) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(j) * 4;
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + o));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + o));
    const __m128i lo = mix(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = mix(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), _mm_packus_epi16(lo, hi));
  }
  if (j < count) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(j) * 4;
    resize_v_line_c(dst + o, upper + o, lower + o, wy, count - j);
  }
}

// Averages four source pixels per destination pixel, taken at col_base[j] + k * step in 1/128ths
// of a column. The bases are absolute positions, not increments, so no column is carried between
// pixels.
void resize_box4_line_sse2(uint8_t* line, const uint8_t* src_row, int count,
                           const int32_t* col_base, int step, int last_col) {
  const __m128i zero = _mm_setzero_si128();
  int j = 0;
  for (; j + 2 <= count; j += 2) {
    __m128i sums[2];
    for (int h = 0; h < 2; ++h) {
      const int base = col_base[j + h];
      __m128i px[4];
      for (int k = 0; k < 4; ++k) {
        // The shift drops the fraction: base 100 with step 96 gives 100, 196, 292, 388 and so
        // columns 0, 1, 2, 3. Only the right end is clamped, so a negative position would read
        // before the row.
        int col = (base + k * step) >> 7;
        if (col > last_col) col = last_col;
        px[k] = Load4(src_row + static_cast<ptrdiff_t>(col) * 4);
      }
      const __m128i p01 = _mm_unpacklo_epi32(px[0], px[1]);
      const __m128i p23 = _mm_unpacklo_epi32(px[2], px[3]);
      // Adds pixel 2 to pixel 0 and pixel 3 to pixel 1; folding the high half onto the low half
      // then completes the sum, at most 4 x 255 = 1020 per channel.
      const __m128i s = _mm_add_epi16(_mm_unpacklo_epi8(p01, zero), _mm_unpacklo_epi8(p23, zero));
      sums[h] = _mm_add_epi16(s, _mm_srli_si128(s, 8));  // low four lanes: the four-pixel sum
    }
    // Division by four truncates: channel values 1, 2, 2, 2 sum to 7 and give 1. Adding a rounding
    // term here would break the match with the C kernel.
    const __m128i both = _mm_srli_epi16(_mm_unpacklo_epi64(sums[0], sums[1]), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line + j * 4), _mm_packus_epi16(both, both));
  }
  // src_row stays unshifted, since the remaining bases already count from the start of the row.
  if (j < count) resize_box4_line_c(line + j * 4, src_row, count - j, col_base + j, step, last_col);
}

// Averages four rows channel by channel, truncating like resize_box4_line_sse2: 255, 255, 255, 254
// sum to 1019 and give 254.
void resize_box4_sum_sse2(uint8_t* dst, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2,
                          const uint8_t* l3, int count) {
  const __m128i zero = _mm_setzero_si128();
  int j = 0;
  for (; j + 4 <= count; j += 4) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(j) * 4;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l0 + o));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l1 + o));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l2 + o));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l3 + o));
    // Bytes are widened before adding because four of them need ten bits; the low and high halves
    // are summed apart and packed back in pixel order.
    __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
    __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
  }
  // No state passes between pixels, so the last one to three need just the same byte offset on all
  // five pointers.
  if (j < count) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(j) * 4;
    resize_box4_sum_c(dst + o, l0 + o, l1 + o, l2 + o, l3 + o, count - j);
  }
}

}  // namespace resize
}  // namespace QFXImageUtility
