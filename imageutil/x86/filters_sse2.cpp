// SSE2 kernels of the image filters. box_blur_sse2 must match box_blur_c in its rounding mode
// and box_glow_sse2 box_glow_round_c, alpha_blur_sse2 must match alpha_blur_c and
// edge_detect_sse2 edge_detect_c, byte for byte, as the tone steps (contrast, brightness, grey
// subtraction) must match their _c twins.
#include <emmintrin.h>

#include "imageutil/filter_kernels.h"
#include "imageutil/x86/box_blur_sse2.h"
#include "imageutil/x86/sse2_util.h"

namespace QFXImageUtility {
namespace filters {

namespace {

// col[x] += enter[x] - leave[x] for four-lane pixel sums in one pass; either row may be null.
// kMasked: pixels whose alpha is 0 count as 0, and count[x] follows the number of the others.
template <bool kMasked>
void UpdateColumns(__m128i* col, int32_t* count, const uint8_t* enter, const uint8_t* leave,
                   int width) {
  // Both rows are null when the window covers the full height before and after the step, so the
  // sums already hold.
  if (enter == nullptr && leave == nullptr) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i one = _mm_set1_epi32(1);
  // Null rows read as transparent black, which adds nothing and counts nothing.
  auto load = [&](const uint8_t* row, int x, int n) {
    if (row == nullptr) return zero;
    return n == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4))
                  : Load4(row + x * 4);
  };
  auto step = [&](int x, int n) {
    __m128i e = load(enter, x, n), l = load(leave, x, n);
    if (kMasked) {
      // The compare gives all ones where alpha is 0, and the andnot then drops that pixel's
      // colours too. The leaving row is masked by the same test as the entering one, so a pixel
      // takes out exactly what it once put in.
      const __m128i ce = _mm_cmpeq_epi32(_mm_and_si128(e, alphaBits), zero);
      const __m128i cl = _mm_cmpeq_epi32(_mm_and_si128(l, alphaBits), zero);
      e = _mm_andnot_si128(ce, e);
      l = _mm_andnot_si128(cl, l);
      // dn is +1 where only the entering pixel counts, -1 where only the leaving one does, and 0
      // otherwise.
      const __m128i dn = _mm_sub_epi32(_mm_andnot_si128(ce, one), _mm_andnot_si128(cl, one));
      if (n == 4) {
        __m128i* c = reinterpret_cast<__m128i*>(count + x);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), dn));
      } else {
        count[x] += _mm_cvtsi128_si32(dn);
      }
    }
    // Differences in signed 16 bits (-255..255), sign-extended to 32.
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(l, zero));
    // The shift yields 0 or -1, which becomes the high word of each dword. Entering 10 and leaving
    // 200 gives -190, or 0xFF42, which widens to 0xFFFFFF42.
    const __m128i slo = _mm_srai_epi16(lo, 15);
    col[x] = _mm_add_epi32(col[x], _mm_unpacklo_epi16(lo, slo));
    if (n == 4) {
      const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(e, zero), _mm_unpackhi_epi8(l, zero));
      const __m128i shi = _mm_srai_epi16(hi, 15);
      col[x + 1] = _mm_add_epi32(col[x + 1], _mm_unpackhi_epi16(lo, slo));
      col[x + 2] = _mm_add_epi32(col[x + 2], _mm_unpacklo_epi16(hi, shi));
      col[x + 3] = _mm_add_epi32(col[x + 3], _mm_unpackhi_epi16(hi, shi));
    }
  };
  int x = 0;
  for (; x + 4 <= width; x += 4) step(x, 4);
  for (; x < width; ++x) step(x, 1);
}

// The quotients (n * mul) >> shift of the four 32-bit lanes of n. pmuludq reads even lanes:
// `mulEven` holds the multipliers of lanes 0 and 2 in its lanes 0 and 2, `mulOdd` those of
// lanes 1 and 3 in its lanes 0 and 2. Lanes 0, 1 and 2 shift by `shift`, lane 3 by `shift3`.
inline __m128i DivideLanes(__m128i n, __m128i mulEven, __m128i mulOdd, __m128i shift,
                           __m128i shift3) {
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, mulEven), shift);
  const __m128i oddProducts = _mm_mul_epu32(_mm_srli_epi64(n, 32), mulOdd);
  // Lane 1's quotient from the low half shifted by `shift`, lane 3's from the high half.
  const __m128i odd =
      _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_srl_epi64(oddProducts, shift3)),
                                   _mm_castsi128_pd(_mm_srl_epi64(oddProducts, shift))));
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Four pixels of 32-bit lanes (each below 256) to 16 bytes.
inline __m128i PackPixels(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  return _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
}

// The box blur's averages of one window size for windows of more than 256 pixels: the float
// formula of box_blur_c, which up to kMaxRoundedDividerArea gives the dividers' quotients. With
// 32-bit sums one divps per pixel costs less than the two pmuludq and their shifts of
// AreaAverages, so these windows keep it.
class FloatAverages {
 public:
  explicit FloatAverages(int64_t area) : area_(_mm_set1_ps(static_cast<float>(area))) {}
  __m128i operator()(__m128i s) const {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(_mm_cvtepi32_ps(s), area_), _mm_set1_ps(0.5f)));
  }

 private:
  __m128 area_;
};

// kScreen: the glow, as NarrowBoxBlur's; `resume` as the glow kernels'.
template <bool kScreen>
void WideBoxBlur(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                 int width, int y_begin, int y_end, int height, int r, __m128i* col, bool resume) {
  const __m128i zero = _mm_setzero_si128();
  if (!resume) {
    for (int x = 0; x < width; ++x) col[x] = zero;
    for (int row = Max(0, y_begin - r); row <= Min(height - 1, y_begin + r); ++row)
      UpdateColumns<false>(col, nullptr, src + row * src_stride, nullptr, width);
  }
  const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
  // Columns [xa, xb) have the whole window inside the row: each adds one column and removes one.
  const int xa = Min(r + 1, width), xb = Max(xa, width - r);
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin || resume) {
      UpdateColumns<false>(col, nullptr, y + r < height ? src + (y + r) * src_stride : nullptr,
                           y - r - 1 >= 0 ? src + (y - r - 1) * src_stride : nullptr, width);
    }
    const int rows = Span(y, height, r);
    __m128i s = zero;
    for (int x = 0; x <= Min(width - 1, r); ++x) s = _mm_add_epi32(s, col[x]);
    uint8_t* out = dst + y * dst_stride;
    auto edge = [&](int x) {
      if (x > 0) {
        if (x + r < width) s = _mm_add_epi32(s, col[x + r]);
        if (x - r - 1 >= 0) s = _mm_sub_epi32(s, col[x - r - 1]);
      }
      __m128i v = FloatAverages(int64_t{Span(x, width, r)} * rows)(s);
      v = _mm_packs_epi32(v, v);
      v = _mm_and_si128(_mm_packus_epi16(v, v), colourBytes);  // alpha 0
      if (kScreen) v = ScreenBytes(Load4(src + y * src_stride + x * 4), v);
      Store4(out + x * 4, v);
    };
    int x = 0;
    for (; x < xa; ++x) edge(x);
    const FloatAverages average(int64_t{2 * r + 1} * rows);
    // The running sum adds the difference of the entering and leaving columns: one addition per
    // pixel on its chain.
    auto step = [&](int i) {
      s = _mm_add_epi32(s, _mm_sub_epi32(col[i + r], col[i - r - 1]));
      return average(s);
    };
    for (; x + 4 <= xb; x += 4) {
      const __m128i p0 = step(x), p1 = step(x + 1), p2 = step(x + 2), p3 = step(x + 3);
      __m128i v = _mm_and_si128(PackPixels(p0, p1, p2, p3), colourBytes);
      if (kScreen) v = ScreenBytes(simd::Load(src + y * src_stride + x * 4), v);
      simd::Store(out + x * 4, v);
    }
    for (; x < width; ++x) edge(x);
  }
}

// ---- small windows: 16-bit sums ----

// The middle columns two pixels a vector: the differences of their entering and leaving
// columns, the first added into the second, on top of the sum of the pixel before them.
template <bool kScreen>
struct PairMiddle {
  int r;
  int operator()(uint8_t* out, const uint8_t* picture, const uint16_t* col, int x, int xb,
                 __m128i& s, const AreaDivider& full) const {
    const __m128i zero = _mm_setzero_si128();
    const NarrowAverages four(full);
    __m128i last = _mm_unpacklo_epi64(s, s);
    auto pair = [&](int i) {
      const __m128i d = _mm_sub_epi16(Load16(col + (i + r) * 4), Load16(col + (i - r - 1) * 4));
      const __m128i total = _mm_add_epi16(d, _mm_slli_si128(d, 8));
      const __m128i sums = _mm_add_epi16(total, last);
      // One addition a pair on the chain from sum to sum.
      last = _mm_add_epi16(last, _mm_unpackhi_epi64(total, total));
      return sums;
    };
    for (; x + 4 <= xb; x += 4) {
      const __m128i v0 = four(pair(x)), v1 = four(pair(x + 2));
      if (kScreen) {
        const __m128i p = simd::Load(picture + x * 4);
        simd::Store(out + x * 4, _mm_packus_epi16(ScreenWords(_mm_unpacklo_epi8(p, zero), v0),
                                                  ScreenWords(_mm_unpackhi_epi8(p, zero), v1)));
      } else {
        simd::Store(out + x * 4, _mm_packus_epi16(v0, v1));
      }
    }
    s = last;
    return x;
  }
};

}  // namespace

void box_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int r, int32_t* scratch) {
  // 32-bit lanes hold the window sums of every image up to 8K; beyond, the portable kernel
  // sums in 64 bits.
  if (!SumsFit32(r, width, height)) {
    box_blur_round_c(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch);
    return;
  }
  const BlurScratchLayout layout = LayOutBlurScratch(scratch, width, height, r, 4, false);
  if (NarrowSums(layout)) {
    NarrowBoxBlur<false>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                         reinterpret_cast<uint16_t*>(scratch), layout, false, Columns16{},
                         PairMiddle<false>{r});
    return;
  }
  WideBoxBlur<false>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                     reinterpret_cast<__m128i*>(scratch), false);  // B, G, R, A sums per column
}

void box_glow_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int r, int32_t* scratch,
                   bool resume) {
  if (!SumsFit32(r, width, height)) {
    box_glow_round_c(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch,
                     resume);
    return;
  }
  const BlurScratchLayout layout = LayOutBlurScratch(scratch, width, height, r, 4, false);
  if (NarrowSums(layout)) {
    NarrowBoxBlur<true>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                        reinterpret_cast<uint16_t*>(scratch), layout, resume, Columns16{},
                        PairMiddle<true>{r});
    return;
  }
  WideBoxBlur<true>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                    reinterpret_cast<__m128i*>(scratch), resume);
}

namespace {

inline __m128i LoadDivider(const Divider* d) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
}

// The alpha blur's bytes of one pixel: B, G, R of the sums by the count's divider (mul and
// shift in lanes 0 and 1 of `byCount`), A by the area's (mul in lane 0 of `areaMul`). Count 0
// has mul 0 and gives 0 0 0 0.
inline __m128i AlphaAverages(__m128i s, __m128i byCount, __m128i areaMul, __m128i areaShift) {
  return DivideLanes(s, _mm_shuffle_epi32(byCount, 0), _mm_unpacklo_epi64(byCount, areaMul),
                     _mm_srli_epi64(byCount, 32), areaShift);
}

// The count dividers from the table, or made whenever the count changes when there is none.
struct TableCounts {
  const Divider* table;
  __m128i operator()(int n) const { return LoadDivider(table + n); }
};
struct ChangingCounts {
  int last = 0;
  Divider divider = CountDivider(0);
  __m128i operator()(int n) {
    if (n != last) {
      last = n;
      divider = CountDivider(n);
    }
    return LoadDivider(&divider);
  }
};

template <class Counts>
void AlphaBlurRowsSse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, int height, int r, int32_t* scratch,
                       const BlurScratchLayout& layout, Counts byCount) {
  __m128i* col = reinterpret_cast<__m128i*>(scratch);  // B, G, R, A sums of non-transparent pixels
  int32_t* count = scratch + static_cast<ptrdiff_t>(width) * 4;
  const int areaCount = layout.last_cols - layout.first_cols + 1;
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < width; ++x) {
    col[x] = zero;
    count[x] = 0;
  }
  for (int row = Max(0, y_begin - r); row <= Min(height - 1, y_begin + r); ++row)
    UpdateColumns<true>(col, count, src + row * src_stride, nullptr, width);
  const int xa = Min(r + 1, width), xb = Max(xa, width - r);
  int lastRows = -1;
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin) {
      UpdateColumns<true>(col, count, y + r < height ? src + (y + r) * src_stride : nullptr,
                          y - r - 1 >= 0 ? src + (y - r - 1) * src_stride : nullptr, width);
    }
    const int rows = Span(y, height, r);
    if (rows != lastRows) {
      MakeAreaDividers(layout.areas, layout.first_cols, areaCount, rows, false);
      lastRows = rows;
    }
    __m128i s = zero;
    int n = 0;
    for (int x = 0; x <= Min(width - 1, r); ++x) {
      s = _mm_add_epi32(s, col[x]);
      n += count[x];
    }
    uint8_t* out = dst + y * dst_stride;
    auto edge = [&](int x) {
      if (x > 0) {
        if (x + r < width) {
          s = _mm_add_epi32(s, col[x + r]);
          n += count[x + r];
        }
        if (x - r - 1 >= 0) {
          s = _mm_sub_epi32(s, col[x - r - 1]);
          n -= count[x - r - 1];
        }
      }
      const AreaDivider& a = layout.areas[Span(x, width, r) - layout.first_cols];
      __m128i v = AlphaAverages(s, byCount(n), Dword(a.mul), Dword(a.shift));
      v = _mm_packs_epi32(v, v);
      Store4(out + x * 4, _mm_packus_epi16(v, v));
    };
    int x = 0;
    for (; x < xa; ++x) edge(x);
    const AreaDivider& full = layout.areas[areaCount - 1];
    const __m128i fullMul = Dword(full.mul), fullShift = Dword(full.shift);
    auto step = [&](int i) {
      s = _mm_add_epi32(s, _mm_sub_epi32(col[i + r], col[i - r - 1]));
      n += count[i + r] - count[i - r - 1];
      return AlphaAverages(s, byCount(n), fullMul, fullShift);
    };
    for (; x + 4 <= xb; x += 4) {
      const __m128i p0 = step(x), p1 = step(x + 1), p2 = step(x + 2), p3 = step(x + 3);
      simd::Store(out + x * 4, PackPixels(p0, p1, p2, p3));
    }
    for (; x < width; ++x) edge(x);
  }
}

}  // namespace

void alpha_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end, int height, int r, int32_t* scratch) {
  if (!SumsFit32(r, width, height)) {
    alpha_blur_c(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch);
    return;
  }
  const BlurScratchLayout layout = LayOutBlurScratch(scratch, width, height, r, 5, true);
  if (layout.counts != nullptr)
    AlphaBlurRowsSse2(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch,
                      layout, TableCounts{layout.counts});
  else
    AlphaBlurRowsSse2(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch,
                      layout, ChangingCounts{});
}

// Compares the squared gradient of each pixel's 3 x 3 neighbourhood with limit and writes value
// where it is greater; other pixels keep what dst held. The rows above and below are read without
// a bounds check, so the caller must leave out the first and last image rows.
void edge_detect_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int32_t limit, uint8_t value) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limitV = _mm_set1_epi32(limit);
  const __m128i valueV = _mm_set1_epi8(static_cast<char>(value));
  auto load = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* row = src + y * src_stride;
    const uint8_t* above = row - src_stride;
    const uint8_t* below = row + src_stride;
    uint8_t* out = dst + y * dst_stride;
    int x = 1;
    // The load at x + 1 reaches pixel x + 8, so this bound keeps it inside the row. Columns 0 and
    // width - 1 are not written.
    for (; x + 8 <= width - 1; x += 8) {
      const __m128i aL = load(above + x - 1), aC = load(above + x), aR = load(above + x + 1);
      const __m128i rL = load(row + x - 1), rR = load(row + x + 1);
      const __m128i bL = load(below + x - 1), bC = load(below + x), bR = load(below + x + 1);
      // Right column minus left column, and below, bottom row minus top row. Each lies within -765
      // to 765, so words suffice.
      const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(aR, rR), bR),
                                       _mm_add_epi16(_mm_add_epi16(aL, rL), bL));
      const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(bL, bC), bR),
                                       _mm_add_epi16(_mm_add_epi16(aL, aC), aR));
      const __m128i lo = _mm_unpacklo_epi16(gx, gy);
      const __m128i hi = _mm_unpackhi_epi16(gx, gy);
      // Multiplying the (gx, gy) pairs by themselves gives gx x gx + gy x gy, at most 1170450. A
      // gradient of (30, 40) gives 2500, which passes a limit of 2499 but not 2500.
      const __m128i m0 = _mm_cmpgt_epi32(_mm_madd_epi16(lo, lo), limitV);
      const __m128i m1 = _mm_cmpgt_epi32(_mm_madd_epi16(hi, hi), limitV);
      // Signed packing keeps 0 and -1 intact, so the dword masks narrow to one mask byte per
      // pixel, in pixel order.
      __m128i mask = _mm_packs_epi32(m0, m1);
      mask = _mm_packs_epi16(mask, mask);
      const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x));
      const __m128i res = _mm_or_si128(_mm_and_si128(mask, valueV), _mm_andnot_si128(mask, old));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), res);
    }
    // The scalar kernel takes over from the first column not yet done, up to but not including the
    // last column.
    if (x < width - 1) edge_detect_row_c(out, above, row, below, x, width - 1, limit, value);
  }
}

// Four pixels a step; the last width % 4 go to the scalar kernels.
void adjust_contrast_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end, int k) {
  const int bulk = width & ~3;
  const __m128i zero = _mm_setzero_si128();
  const __m128i mid = _mm_set1_epi16(128);
  const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(k));
  const __m128i round = _mm_set1_epi32(2048);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
      __m128i out[2];
      for (int half = 0; half < 2; ++half) {
        // (v - 128) x k in 32 bits from the low and high halves of the 16-bit products.
        const __m128i c =
            _mm_sub_epi16(half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero), mid);
        const __m128i lo = _mm_mullo_epi16(c, factor), hi = _mm_mulhi_epi16(c, factor);
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 12);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 12);
        out[half] = _mm_add_epi16(_mm_packs_epi32(p0, p1), mid);
      }
      const __m128i r = _mm_packus_epi16(out[0], out[1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4),
                       _mm_or_si128(_mm_andnot_si128(alpha, r), _mm_and_si128(alpha, v)));
    }
  }
  if (bulk < width)
    adjust_contrast_c(dst + bulk * 4, dst_stride, src + bulk * 4, src_stride, width - bulk, y_begin,
                      y_end, k);
}

void adjust_brightness_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int delta) {
  const int bulk = width & ~3;
  // Saturating add or subtract of |delta| on B, G, R and 0 on alpha.
  const int magnitude = delta < 0 ? -delta : delta;
  const __m128i step = _mm_set1_epi32(magnitude * 0x010101);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4),
                       delta < 0 ? _mm_subs_epu8(v, step) : _mm_adds_epu8(v, step));
    }
  }
  if (bulk < width)
    adjust_brightness_c(dst + bulk * 4, dst_stride, src + bulk * 4, src_stride, width - bulk,
                        y_begin, y_end, delta);
}

void subtract_gray_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* gray,
                        ptrdiff_t gray_stride, int width, int y_begin, int y_end) {
  const int bulk = width & ~3;
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* g = gray + y * gray_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < bulk; x += 4) {
      // Each grey byte spread over its pixel's B, G, R.
      __m128i spread = Load4(g + x);
      spread = _mm_unpacklo_epi8(spread, spread);
      spread = _mm_and_si128(_mm_unpacklo_epi16(spread, spread), colour);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4), _mm_subs_epu8(v, spread));
    }
  }
  if (bulk < width)
    subtract_gray_c(dst + bulk * 4, dst_stride, gray + bulk, gray_stride, width - bulk, y_begin,
                    y_end);
}

}  // namespace filters
}  // namespace QFXImageUtility
