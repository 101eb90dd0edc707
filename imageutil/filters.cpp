// Single-image filters on CImageARGB and CImageByte: box blurs, contrast, brightness, grey
// subtraction, key-colour alpha, gradient fill, edge detection; their scalar kernels and the
// choice of kernel by SIMD level.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "imageutil/filter_kernels.h"
#include "imageutil/image_base.h"
#include "imageutil/kernel_table.h"
#include "platform/aligned_memory.h"

namespace QFXImageUtility {

namespace filters {

namespace {

// Pixels of the clipped window; beyond 46341 x 46341 they no longer fit an int.
inline int64_t Area(int x, int y, int width, int height, int r) {
  const int cols = std::min(width - 1, x + r) - std::max(0, x - r) + 1;
  const int rows = std::min(height - 1, y + r) - std::max(0, y - r) + 1;
  return static_cast<int64_t>(cols) * rows;
}

inline int Span(int i, int size, int r) {
  return std::min(size - 1, i + r) - std::max(0, i - r) + 1;
}

// Window widths (or heights) along a side of `size` pixels: from min(size, r + 1) at the borders
// to min(size, 2r + 1) inside.
inline int FirstSpan(int size, int r) {
  return static_cast<int>(std::min<int64_t>(size, int64_t{r} + 1));
}
inline int LastSpan(int size, int r) {
  return static_cast<int>(std::min<int64_t>(size, 2 * int64_t{r} + 1));
}

// The count dividers of the alpha blur are a table up to this many pixels (512 KiB); beyond it
// the kernels make a divider whenever the count changes.
constexpr int64_t kMaxCountTable = 65536;

}  // namespace

Divider MakeDivider(uint32_t divisor, uint32_t max_numerator) {
  // m = ceil(2^s / d) = (2^s + e) / d with 0 <= e < d, so n m / 2^s = n / d + n e / (d 2^s).
  // With n = q d + rho (rho <= d - 1) the floor stays q while n e < 2^s, which holds for every
  // n <= max_numerator once max_numerator (d - 1) < 2^s. The smallest such s keeps m below
  // 2 max_numerator, within 32 bits, and the products n m below 2^63.
  const uint64_t bound = uint64_t{max_numerator} * (divisor - 1);
  const int shift = bound == 0 ? 0 : 64 - __builtin_clzll(bound);
  const uint64_t mul = ((uint64_t{1} << shift) + divisor - 1) / divisor;
  return {static_cast<uint32_t>(mul), static_cast<uint32_t>(shift)};
}

bool MakeNarrowDivider(uint32_t divisor, uint32_t max_numerator, Divider* out) {
  if (max_numerator > 0xFFFF || divisor < 2) return false;
  // From the largest shift whose multiplier fits 16 bits down: the larger the shift, the
  // smaller the relative error of the multiplier, so the first try usually holds.
  int top = 31;
  while (top > 16 && ((uint64_t{1} << top) + divisor - 1) / divisor > 0xFFFF) --top;
  for (uint32_t shift = static_cast<uint32_t>(top); shift >= 16; --shift) {
    const uint64_t mul = ((uint64_t{1} << shift) + divisor - 1) / divisor;
    // Within one residue class rho the excess rho / d + n e / (d 2^s) grows with n, so the
    // largest numerator of each class decides whether the whole class divides exactly.
    bool exact = true;
    for (uint32_t rho = 0; rho < divisor && rho <= max_numerator && exact; ++rho) {
      const uint32_t n = max_numerator - (max_numerator - rho) % divisor;
      exact = ((n * mul) >> shift) == n / divisor;
    }
    if (exact) {
      *out = {static_cast<uint32_t>(mul), shift};
      return true;
    }
  }
  return false;
}

void MakeAreaDividers(AreaDivider* table, int first_cols, int count, int rows, bool round) {
  for (int i = 0; i < count; ++i) {
    const uint32_t area = static_cast<uint32_t>(first_cols + i) * static_cast<uint32_t>(rows);
    const uint32_t bias = round ? area / 2 : 0;
    const uint32_t maxSum = 255 * area + bias;
    const Divider d = MakeDivider(area, maxSum);
    Divider narrow{0, 0};
    MakeNarrowDivider(area, maxSum, &narrow);
    table[i] = {d.mul, d.shift, bias, static_cast<uint16_t>(narrow.mul),
                static_cast<uint16_t>(narrow.shift)};
  }
}

namespace {

int64_t MaxCount(int width, int height, int r) {
  return int64_t{LastSpan(width, r)} * LastSpan(height, r);
}

size_t BlurScratch(int width, int height, int r, int perColumn, bool counts) {
  size_t n = static_cast<size_t>(width) * perColumn +
             4 * static_cast<size_t>(LastSpan(width, r) - FirstSpan(width, r) + 1);
  const int64_t maxCount = MaxCount(width, height, r);
  if (counts && maxCount <= kMaxCountTable) n += 2 * static_cast<size_t>(maxCount + 1);
  return n;
}

}  // namespace

size_t BoxBlurScratch(int width, int r) { return BlurScratch(width, 1, r, 4, false); }

size_t AlphaBlurScratch(int width, int height, int r) {
  return BlurScratch(width, height, r, 5, true);
}

BlurScratchLayout LayOutBlurScratch(int32_t* scratch, int width, int height, int r, int perColumn,
                                    bool counts) {
  BlurScratchLayout l{};
  int32_t* p = scratch + static_cast<ptrdiff_t>(width) * perColumn;
  l.areas = reinterpret_cast<AreaDivider*>(p);
  l.first_cols = FirstSpan(width, r);
  l.last_cols = LastSpan(width, r);
  p += 4 * static_cast<ptrdiff_t>(l.last_cols - l.first_cols + 1);
  const int64_t maxCount = MaxCount(width, height, r);
  l.max_count = static_cast<int>(std::min<int64_t>(maxCount, INT32_MAX));
  if (counts && maxCount <= kMaxCountTable) {
    l.counts = reinterpret_cast<Divider*>(p);
    for (int n = 0; n <= maxCount; ++n) l.counts[n] = CountDivider(n);
  }
  return l;
}

Divider CountDivider(int count) {
  if (count <= 0) return {0, 0};  // no visible pixel: every sum is 0, and so is the quotient
  return MakeDivider(static_cast<uint32_t>(count), 255 * static_cast<uint32_t>(count));
}

namespace {

// Window averages of one row for the box blur. Each policy turns a channel sum of the window
// with `cols` columns (and the row's rows) into its byte.

// floor(sum / area), or when rounding floor((sum + area / 2) / area), which for areas up to
// kMaxRoundedDividerArea is the single-precision formula; both as ((sum + bias) * mul) >> shift.
struct DividedAverage {
  const BlurScratchLayout& layout;
  bool round;
  int rows = -1;
  void Row(int r) {
    if (r == rows) return;
    rows = r;
    MakeAreaDividers(layout.areas, layout.first_cols, layout.last_cols - layout.first_cols + 1, r,
                     round);
  }
  uint8_t operator()(int32_t sum, int cols) const {
    const AreaDivider& d = layout.areas[cols - layout.first_cols];
    return static_cast<uint8_t>(Divide(static_cast<uint32_t>(sum) + d.bias, {d.mul, d.shift}));
  }
};

// Rounding mode for areas beyond kMaxRoundedDividerArea: the quotient in single precision plus
// one half, truncated, that is rounded to nearest with halves up.
struct FloatAverage {
  int rows = 0;
  void Row(int r) { rows = r; }
  template <class Sum>
  uint8_t operator()(Sum sum, int cols) const {
    const float area = static_cast<float>(int64_t{cols} * rows);
    return static_cast<uint8_t>(static_cast<int>(static_cast<float>(sum) / area + 0.5f));
  }
};

// Truncating 64-bit sums of windows beyond 2901 x 2901 pixels.
struct WideAverage {
  int rows = 0;
  void Row(int r) { rows = r; }
  uint8_t operator()(int64_t sum, int cols) const {
    return static_cast<uint8_t>(sum / (int64_t{cols} * rows));
  }
};

}  // namespace

// `resume`: acc holds the column sums of row y_begin - 1 (left by a call that ended there), so
// they move on by one row instead of being summed afresh. `done(out, y)` finishes each row.
template <class Sum, class Average, class RowDone>
void BoxBlurRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                 int width, int y_begin, int y_end, int height, int r, int32_t* acc,
                 Average average, bool resume, RowDone done) {
  // Column sums of B, G, R (lane 3 unused) over the rows of the vertical window.
  auto addRow = [&](int row, int sign) {
    const uint8_t* p = src + row * src_stride;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) acc[x * 4 + c] += sign * p[x * 4 + c];
  };
  if (!resume) {
    std::fill(acc, acc + static_cast<ptrdiff_t>(width) * 4, 0);
    for (int row = std::max(0, y_begin - r); row <= std::min(height - 1, y_begin + r); ++row)
      addRow(row, 1);
  }
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin || resume) {
      if (y + r < height) addRow(y + r, 1);
      if (y - r - 1 >= 0) addRow(y - r - 1, -1);
    }
    average.Row(Span(y, height, r));
    Sum s[3] = {0, 0, 0};
    for (int x = 0; x <= std::min(width - 1, r); ++x)
      for (int c = 0; c < 3; ++c) s[c] += acc[x * 4 + c];
    uint8_t* out = dst + y * dst_stride;
    for (int x = 0; x < width; ++x) {
      if (x > 0) {
        if (x + r < width)
          for (int c = 0; c < 3; ++c) s[c] += acc[(x + r) * 4 + c];
        if (x - r - 1 >= 0)
          for (int c = 0; c < 3; ++c) s[c] -= acc[(x - r - 1) * 4 + c];
      }
      const int cols = Span(x, width, r);
      for (int c = 0; c < 3; ++c) out[x * 4 + c] = average(s[c], cols);
      out[x * 4 + 3] = 0;
    }
    done(out, y);
  }
}

template <class Sum>
void AlphaBlurRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int r, int32_t* acc) {
  // Five per-column arrays: B, G, R, A sums and the count of non-transparent pixels.
  int32_t* colB = acc;
  int32_t* colG = acc + width;
  int32_t* colR = acc + 2 * width;
  int32_t* colA = acc + 3 * width;
  int32_t* colN = acc + 4 * width;
  std::fill(acc, acc + static_cast<ptrdiff_t>(width) * 5, 0);
  // With 32-bit sums every division goes through the dividers: by the count for B, G, R and by
  // the area for A, whose sum is at most 255 x count.
  constexpr bool kDivided = sizeof(Sum) == 4;
  const BlurScratchLayout layout = LayOutBlurScratch(acc, width, height, r, 5, kDivided);
  int lastCount = 0;
  Divider lastCountDivider{};
  auto addRow = [&](int row, int sign) {
    const uint8_t* p = src + row * src_stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* q = p + x * 4;
      if (q[3] == 0) continue;
      colB[x] += sign * q[0];
      colG[x] += sign * q[1];
      colR[x] += sign * q[2];
      colA[x] += sign * q[3];
      colN[x] += sign;
    }
  };
  for (int row = std::max(0, y_begin - r); row <= std::min(height - 1, y_begin + r); ++row)
    addRow(row, 1);
  int lastRows = -1;
  for (int y = y_begin; y < y_end; ++y) {
    if (y > y_begin) {
      if (y + r < height) addRow(y + r, 1);
      if (y - r - 1 >= 0) addRow(y - r - 1, -1);
    }
    const int rows = Span(y, height, r);
    if (kDivided && rows != lastRows) {
      MakeAreaDividers(layout.areas, layout.first_cols, layout.last_cols - layout.first_cols + 1,
                       rows, false);
      lastRows = rows;
    }
    Sum sB = 0, sG = 0, sR = 0, sA = 0, sN = 0;
    for (int x = 0; x <= std::min(width - 1, r); ++x) {
      sB += colB[x];
      sG += colG[x];
      sR += colR[x];
      sA += colA[x];
      sN += colN[x];
    }
    uint8_t* out = dst + y * dst_stride;
    for (int x = 0; x < width; ++x) {
      if (x > 0) {
        if (x + r < width) {
          const int i = x + r;
          sB += colB[i];
          sG += colG[i];
          sR += colR[i];
          sA += colA[i];
          sN += colN[i];
        }
        if (x - r - 1 >= 0) {
          const int i = x - r - 1;
          sB -= colB[i];
          sG -= colG[i];
          sR -= colR[i];
          sA -= colA[i];
          sN -= colN[i];
        }
      }
      uint8_t* o = out + x * 4;
      if (sN <= 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      if constexpr (kDivided) {
        if (layout.counts == nullptr && sN != lastCount) {
          lastCount = static_cast<int>(sN);
          lastCountDivider = CountDivider(lastCount);
        }
        const Divider n = layout.counts ? layout.counts[sN] : lastCountDivider;
        const AreaDivider& a = layout.areas[Span(x, width, r) - layout.first_cols];
        o[0] = static_cast<uint8_t>(Divide(static_cast<uint32_t>(sB), n));
        o[1] = static_cast<uint8_t>(Divide(static_cast<uint32_t>(sG), n));
        o[2] = static_cast<uint8_t>(Divide(static_cast<uint32_t>(sR), n));
        o[3] = static_cast<uint8_t>(Divide(static_cast<uint32_t>(sA), {a.mul, a.shift}));
      } else {
        o[0] = static_cast<uint8_t>(sB / sN);
        o[1] = static_cast<uint8_t>(sG / sN);
        o[2] = static_cast<uint8_t>(sR / sN);
        o[3] = static_cast<uint8_t>(sA / static_cast<Sum>(Area(x, y, width, height, r)));
      }
    }
  }
}

// Window sums pass 2^31 only for windows of more than 2901 x 2901 pixels.
bool SumsFit32(int r, int width, int height) {
  // The window is capped at the image size, and r is widened before doubling so that a huge radius
  // cannot overflow. A 2901 x 2901 window can reach 2146029255, which still fits; 2903 x 2903 can
  // reach 2148989295, which does not.
  const int64_t cols = std::min<int64_t>(2 * int64_t{r} + 1, width);
  const int64_t rows = std::min<int64_t>(2 * int64_t{r} + 1, height);
  return 255 * cols * rows <= INT32_MAX;
}

namespace {

// The box blur in its rounding mode, each row then finished by `done(out, y)`.
template <class RowDone>
void BoxBlur(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
             int width, int y_begin, int y_end, int height, int r, bool round, int32_t* scratch,
             bool resume, RowDone done) {
  if (!SumsFit32(r, width, height)) {
    if (round)
      BoxBlurRows<int64_t>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                           scratch, FloatAverage{}, resume, done);
    else
      BoxBlurRows<int64_t>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                           scratch, WideAverage{}, resume, done);
    return;
  }
  const BlurScratchLayout layout = LayOutBlurScratch(scratch, width, height, r, 4, false);
  if (round && layout.max_count > kMaxRoundedDividerArea) {
    BoxBlurRows<int32_t>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                         scratch, FloatAverage{}, resume, done);
    return;
  }
  BoxBlurRows<int32_t>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, scratch,
                       DividedAverage{layout, round}, resume, done);
}

void NothingMore(uint8_t*, int) {}

// The glow's screen of blurred byte g with picture byte p.
inline uint8_t Screen(uint8_t p, uint8_t g) {
  return static_cast<uint8_t>(255 - (((255 - p) * (255 - g)) >> 8));
}

// The glow over the portable blur: each blurred row screened with its picture row, B, G, R
// alone or all four bytes.
template <int kChannels>
void BoxGlow(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
             int width, int y_begin, int y_end, int height, int r, bool round, int32_t* scratch,
             bool resume) {
  BoxBlur(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, round, scratch,
          resume, [&](uint8_t* out, int y) {
            const uint8_t* p = src + y * src_stride;
            for (int x = 0; x < width * 4; x += 4)
              for (int c = 0; c < kChannels; ++c) out[x + c] = Screen(p[x + c], out[x + c]);
          });
}

}  // namespace

void box_blur_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                int width, int y_begin, int y_end, int height, int r, int32_t* scratch) {
  BoxBlur(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, false, scratch, false,
          NothingMore);
}

void box_blur_round_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int height, int r, int32_t* scratch) {
  BoxBlur(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, true, scratch, false,
          NothingMore);
}

void box_glow_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                int width, int y_begin, int y_end, int height, int r, int32_t* scratch,
                bool resume) {
  BoxGlow<3>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, false, scratch,
             resume);
}

void box_glow_round_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int height, int r, int32_t* scratch,
                      bool resume) {
  BoxGlow<4>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r, true, scratch,
             resume);
}

void alpha_blur_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end, int height, int r, int32_t* scratch) {
  if (SumsFit32(r, width, height))
    AlphaBlurRows<int32_t>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                           scratch);
  else
    AlphaBlurRows<int64_t>(dst, dst_stride, src, src_stride, width, y_begin, y_end, height, r,
                           scratch);
}

// Applies the 3 x 3 Prewitt gradient and writes value where its squared length exceeds limit.
// Other pixels are left alone, so the caller must clear dst first. Columns x - 1 and x + 1 are
// read, so the range must stay off the first and last column.
void edge_detect_row_c(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                       int x_begin, int x_end, int32_t limit, uint8_t value) {
  for (int x = x_begin; x < x_end; ++x) {
    const int gx =
        (above[x + 1] + row[x + 1] + below[x + 1]) - (above[x - 1] + row[x - 1] + below[x - 1]);
    const int gy =
        (below[x - 1] + below[x] + below[x + 1]) - (above[x - 1] + above[x] + above[x + 1]);
    // Comparing squares avoids a square root. A vertical step from 0 to 100 gives gx = 300 and gy
    // = 0, hence 90000: a limit of 89900 marks the pixel, a limit of 90000 does not.
    if (gx * gx + gy * gy > limit) dst[x] = value;
  }
}

// Reads the rows above and below each row it handles, so y_begin must be at least 1 and y_end at
// most the image height minus 1.
void edge_detect_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int32_t limit, uint8_t value) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* row = src + y * src_stride;
    edge_detect_row_c(dst + y * dst_stride, row - src_stride, row, row + src_stride, 1, width - 1,
                      limit, value);
  }
}

void adjust_contrast_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, int k) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width * 4; x += 4) {
      for (int c = 0; c < 3; ++c)
        d[x + c] =
            static_cast<uint8_t>(std::clamp(((k * (s[x + c] - 128) + 2048) >> 12) + 128, 0, 255));
      d[x + 3] = s[x + 3];
    }
  }
}

void adjust_brightness_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                         ptrdiff_t src_stride, int width, int y_begin, int y_end, int delta) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width * 4; x += 4) {
      for (int c = 0; c < 3; ++c)
        d[x + c] = static_cast<uint8_t>(std::clamp(s[x + c] + delta, 0, 255));
      d[x + 3] = s[x + 3];
    }
  }
}

void subtract_gray_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* gray, ptrdiff_t gray_stride,
                     int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* g = gray + y * gray_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        d[x * 4 + c] = static_cast<uint8_t>(std::max(0, d[x * 4 + c] - g[x]));
  }
}

// The choice of kernel by SIMD level, one table per family.
using simd::KernelTable;
using simd::PickKernel;

BlurKernel PickBoxBlur(int level) {
  static constexpr KernelTable<BlurKernel> kTable{box_blur_c, nullptr,
                                                  QFX_X86_KERNEL(box_blur_sse2)};
  return PickKernel(kTable, level);
}

GlowKernel PickBoxGlow(int level) {
  // AVX2 in the SSSE3 slot: it gives the SSE2 kernel's bytes, and the level still bounds it.
  static const KernelTable<GlowKernel> kTable{
      box_glow_c, nullptr, QFX_X86_KERNEL(box_glow_sse2),
      simd::CpuHasAvx2() ? QFX_X86_KERNEL(box_glow_avx2) : nullptr};
  return PickKernel(kTable, level);
}

BlurKernel PickAlphaBlur(int level) {
  static constexpr KernelTable<BlurKernel> kTable{alpha_blur_c, nullptr,
                                                  QFX_X86_KERNEL(alpha_blur_sse2)};
  return PickKernel(kTable, level);
}

EdgeKernel PickEdgeDetect(int level) {
  static constexpr KernelTable<EdgeKernel> kTable{edge_detect_c, nullptr,
                                                  QFX_X86_KERNEL(edge_detect_sse2)};
  return PickKernel(kTable, level);
}

ToneKernel PickAdjustContrast(int level) {
  static constexpr KernelTable<ToneKernel> kTable{adjust_contrast_c, nullptr,
                                                  QFX_X86_KERNEL(adjust_contrast_sse2)};
  return PickKernel(kTable, level);
}

ToneKernel PickAdjustBrightness(int level) {
  static constexpr KernelTable<ToneKernel> kTable{adjust_brightness_c, nullptr,
                                                  QFX_X86_KERNEL(adjust_brightness_sse2)};
  return PickKernel(kTable, level);
}

SubtractGrayKernel PickSubtractGray(int level) {
  static constexpr KernelTable<SubtractGrayKernel> kTable{subtract_gray_c, nullptr,
                                                          QFX_X86_KERNEL(subtract_gray_sse2)};
  return PickKernel(kTable, level);
}

}  // namespace filters

namespace {

// Scratch for the blurs' column accumulators and dividers: 16-byte aligned, freed on every path.
qfx::platform::AlignedPtr<int32_t> Scratch(size_t count) {
  const size_t bytes = count * sizeof(int32_t);
  qfx::platform::AlignedPtr<int32_t> p(
      static_cast<int32_t*>(qfx::platform::AlignedMalloc(bytes, 16)));
  if (!p) throw std::bad_alloc();
  return p;
}

// Shared guard of the public filters. Past it both dimensions are at least 1, which LimitRadius
// and the kernels rely on.
bool HasPixels(const CImageBase& image) {
  return image.GetBuffer() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// Row copy (width x bytes per pixel per row), each image with its own pitch.
void CopyRows(const CImageBase& from, CImageBase& to) {
  // Only the pixel bytes of a row are copied, not the padding up to the pitch. memmove also allows
  // both images to be the same one, as when BlurTo is called on itself with radius 0.
  const size_t bytes = static_cast<size_t>(from.GetWidth()) * from.GetBytesPerPixel();
  for (int32_t y = 0; y < from.GetHeight(); ++y)
    std::memmove(to.GetPixelAddress(0, y), from.GetPixelAddress(0, y), bytes);
}

// Keeps the window no wider than the shorter side of the image. For 100 x 40 and r = 30, 60 >= 40
// gives (40 - 1) / 2 = 19, a window of 39; r = 19 passes unchanged. The doubling is done in 64
// bits so that a very large radius cannot overflow.
int LimitRadius(int r, int width, int height) {
  const int m = std::min(width, height);
  return 2 * static_cast<int64_t>(r) >= m ? (m - 1) / 2 : r;
}

void BoxBlur(const CImageARGB& src, CImageARGB& dst, int radius, int level) {
  const int w = src.GetWidth(), h = src.GetHeight();
  const int r = LimitRadius(radius, w, h);
  auto acc = Scratch(filters::BoxBlurScratch(w, r));
  filters::PickBoxBlur(level)(dst.GetBuffer(), dst.GetPitch(), src.GetBuffer(), src.GetPitch(), w,
                              0, h, h, r, acc.get());
}

void AlphaBoxBlur(const CImageARGB& src, CImageARGB& dst, int radius, int level) {
  const int w = src.GetWidth(), h = src.GetHeight();
  const int r = LimitRadius(radius, w, h);
  auto acc = Scratch(filters::AlphaBlurScratch(w, h, r));
  filters::PickAlphaBlur(level)(dst.GetBuffer(), dst.GetPitch(), src.GetBuffer(), src.GetPitch(), w,
                                0, h, h, r, acc.get());
}

// Blurs src into dst; when both are the same pixels the running sums would read rows already
// written, so the source is copied first (as the in-place forms do).
template <class Kernel>
void BlurInto(const CImageARGB& src, CImageARGB& dst, int radius, int level, Kernel kernel) {
  if (src.GetBuffer() != dst.GetBuffer()) {
    kernel(src, dst, radius, level);
    return;
  }
  // The copy may have a different pitch from the source, so it is filled row by row through
  // CopyRows. A failed pixel allocation shows up as a null buffer and is turned into an exception
  // before anything is written.
  CImageARGB copy(src.GetWidth(), src.GetHeight());
  if (copy.GetBuffer() == nullptr) throw std::bad_alloc();
  CopyRows(src, copy);
  kernel(copy, dst, radius, level);
}

// Float to int truncating toward zero; extrapolation far outside a narrow rectangle is held
// inside the int range, where the conversion would otherwise be undefined.
int Truncate(float f) { return static_cast<int>(std::clamp(f, -1073741824.0f, 1073741824.0f)); }

// Every pixel row of an image, width x 4 bytes, with its own pitch.
template <class Fn>
void ForEachPixel(CImageARGB& image, Fn fn) {
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* p = image.GetPixelAddress(0, y);
    for (int32_t x = 0; x < image.GetWidth(); ++x) fn(p + x * 4, x, y);
  }
}

}  // namespace

// Passing the image as both source and destination makes BlurInto work from a copy. A radius of 0
// or less leaves the image untouched.
void CImageARGB::Blur(int32_t radius) {
  if (!HasPixels(*this) || radius <= 0) return;
  BlurInto(*this, *this, radius, m_nSimdLevel, BoxBlur);
}

void CImageARGB::BlurTo(CImageARGB& destination, int32_t radius) const {
  if (!HasPixels(*this) || !HasPixels(destination) || !IsSameSize(destination) || radius < 0)
    return;
  // Radius 0 is a plain copy that carries all four bytes across, including alpha. It bypasses the
  // blur kernels, and the portable one would set alpha to 0.
  if (radius == 0) {
    CopyRows(*this, destination);
    return;
  }
  BlurInto(*this, destination, radius, m_nSimdLevel, BoxBlur);
}

void CImageARGB::AlphaBlur(int32_t radius) {
  if (!HasPixels(*this) || radius <= 0) return;
  BlurInto(*this, *this, radius, m_nSimdLevel, AlphaBoxBlur);
}

void CImageARGB::AlphaBlurTo(CImageARGB& destination, int32_t radius) const {
  if (!HasPixels(*this) || !HasPixels(destination) || !IsSameSize(destination) || radius < 0)
    return;
  if (radius == 0) {
    CopyRows(*this, destination);
    return;
  }
  BlurInto(*this, destination, radius, destination.GetSimdLevel(), AlphaBoxBlur);
}

void CImageARGB::AdjustContrast(float factor) {
  if (!HasPixels(*this) || !(factor >= 0.0f && factor <= 2.0f)) return;
  const int k = static_cast<int>(factor * 4096.0f);
  filters::PickAdjustContrast(m_nSimdLevel)(m_pBuffer, m_nPitch, m_pBuffer, m_nPitch, m_nWidth, 0,
                                            m_nHeight, k);
}

void CImageARGB::AdjustBrightness(int32_t delta) {
  if (!HasPixels(*this) || delta == 0) return;
  const int d = std::clamp(delta, -255, 255);  // same results, no overflow
  filters::PickAdjustBrightness(m_nSimdLevel)(m_pBuffer, m_nPitch, m_pBuffer, m_nPitch, m_nWidth, 0,
                                              m_nHeight, d);
}

void CImageARGB::SubtractGray(const CImageByte& gray) {
  if (!HasPixels(*this) || !HasPixels(gray) || !IsSameSize(gray)) return;
  filters::PickSubtractGray(m_nSimdLevel)(m_pBuffer, m_nPitch, gray.GetBuffer(), gray.GetPitch(),
                                          m_nWidth, 0, m_nHeight);
}

// Replaces the alpha of each non-transparent pixel by how many of four pixels (itself, right,
// below, lower right) differ from the key: 64 for each, so two give 128 and four give 256, capped
// at 255. Working in place is fine because only colour bytes are compared and only alpha is
// written.
void CImageARGB::ColorKeyAlpha(uint32_t key, int32_t tolerance) {
  if (!HasPixels(*this)) return;
  const int keyR = key & 0xFF, keyG = (key >> 8) & 0xFF, keyB = (key >> 16) & 0xFF;
  // One channel further from the key than the tolerance is enough to differ. With a negative
  // tolerance every pixel differs, as an absolute difference is at least 0.
  auto differs = [&](int x, int y) {
    const uint8_t* p = GetPixelAddress(x, y);
    return std::abs(p[2] - keyR) > tolerance || std::abs(p[1] - keyG) > tolerance ||
           std::abs(p[0] - keyB) > tolerance;
  };
  for (int32_t y = 0; y < m_nHeight; ++y) {
    // In the last row, and likewise in the last column, the pixel stands in for its missing
    // neighbour. The bottom right pixel is therefore counted four times and ends at 0 or 255.
    const int below = y + 1 < m_nHeight ? y + 1 : y;
    for (int32_t x = 0; x < m_nWidth; ++x) {
      uint8_t* p = GetPixelAddress(x, y);
      if (p[3] == 0) continue;
      const int right = x + 1 < m_nWidth ? x + 1 : x;
      const int count =
          64 * (differs(x, y) + differs(right, y) + differs(x, below) + differs(right, below));
      p[3] = static_cast<uint8_t>(std::min(255, count));
    }
  }
}

// Colours the image by bilinear interpolation between four corner colours chosen by layout. The
// rectangle only says where the corners lie: pixels outside it are filled too, by extrapolation. A
// zero width or height is refused because it would divide by zero.
void CImageARGB::GradientFill(int32_t left, int32_t top, int32_t right, int32_t bottom,
                              int32_t layout, uint32_t color1, uint32_t color2) {
  if (!HasPixels(*this) || bottom == top || right == left) return;
  // Averages the two colours channel by channel, so no carry passes into the next channel: 255 and
  // 1 give 256 >> 1 = 128.
  const uint32_t mid = (((color1 & 0xFF) + (color2 & 0xFF)) >> 1) |
                       (((((color1 >> 8) & 0xFF) + ((color2 >> 8) & 0xFF)) >> 1) << 8) |
                       (((((color1 >> 16) & 0xFF) + ((color2 >> 16) & 0xFF)) >> 1) << 16);
  uint32_t tl, tr, bl, br;
  // Layouts 1 to 3 and the default give two neighbouring corners the same colour, for a vertical
  // or horizontal run. Layouts 4 to 7 put the colours in opposite corners and mid in the other
  // two, for a diagonal run.
  switch (layout) {
    case 1:
      tl = color1, tr = color1, bl = color2, br = color2;
      break;
    case 2:
      tl = color2, tr = color1, bl = color2, br = color1;
      break;
    case 3:
      tl = color1, tr = color2, bl = color1, br = color2;
      break;
    case 4:
      tl = color2, tr = mid, bl = mid, br = color1;
      break;
    case 5:
      tl = mid, tr = color2, bl = color1, br = mid;
      break;
    case 6:
      tl = mid, tr = color1, bl = color2, br = mid;
      break;
    case 7:
      tl = color1, tr = mid, bl = mid, br = color2;
      break;
    default:
      tl = color2, tr = color2, bl = color1, br = color1;
      break;
  }
  const float spanX = static_cast<float>(right - left);
  const float spanY = static_cast<float>(bottom - top);
  for (int32_t y = 0; y < m_nHeight; ++y) {
    // v is 0 at top and 1 at bottom, as u is 0 at left and 1 at right. This also holds for a
    // rectangle given in reverse, where both the difference and the span are negative.
    const float v = static_cast<float>(y - top) / spanY;
    uint8_t* row = GetPixelAddress(0, y);
    for (int32_t x = 0; x < m_nWidth; ++x) {
      uint8_t* p = row + x * 4;
      // Fully transparent pixels keep their colour bytes, and alpha is not written anywhere, so
      // the fill follows the shape already in the image.
      if (p[3] == 0) continue;
      const float u = static_cast<float>(x - left) / spanX;
      // Red (bits 0-7 of the colours) goes to byte 2, blue (bits 16-23) to byte 0.
      for (int c = 0; c < 3; ++c) {
        const int shift = 8 * c;
        const int TL = (tl >> shift) & 0xFF, TR = (tr >> shift) & 0xFF;
        const int BL = (bl >> shift) & 0xFF, BR = (br >> shift) & 0xFF;
        // Interpolates along the top edge, then the bottom edge, then between the two, dropping
        // the fraction at each stage. From 10 to 20 at u = 0.55 the result is 15, not 15.5;
        // merging the stages would change some output bytes.
        const int t = Truncate(static_cast<float>(TL) + static_cast<float>(TR - TL) * u);
        const int b = Truncate(static_cast<float>(BL) + static_cast<float>(BR - BL) * u);
        const int out = Truncate(static_cast<float>(t) + static_cast<float>(b - t) * v);
        p[2 - c] = static_cast<uint8_t>(out);
      }
    }
  }
}

void CImageByte::EdgeDetect(CImageByte& destination, int32_t threshold, uint8_t value) const {
  if (!HasPixels(*this) || !HasPixels(destination) || !IsSameSize(destination) ||
      m_nPitch != static_cast<int64_t>(m_nWidth) * m_nBytesPerPixel || threshold <= 0 ||
      destination.GetPitch() < m_nWidth)
    return;
  const int w = m_nWidth, h = m_nHeight;
  for (int y = 0; y < h; ++y) std::memset(destination.GetPixelAddress(0, y), 0, w);
  if (w < 3 || h < 3) return;
  // The squared gradient is at most 2 x 765^2, so any limit at or above that marks nothing.
  const int32_t limit = static_cast<int32_t>(std::min<int64_t>(int64_t{100} * threshold, 1 << 30));
  filters::PickEdgeDetect(m_nSimdLevel)(destination.GetBuffer(), destination.GetPitch(), m_pBuffer,
                                        m_nPitch, w, 1, h - 1, limit, value);
}

}  // namespace QFXImageUtility
