// The reference conversion kernels and the choice of kernel by SIMD level (see convert_kernels.h).
#include "obs/convert_kernels.h"

#include <algorithm>
#include <cstring>

namespace qfx::obs::kernels {
namespace {

using QFXImageUtility::simd::KernelTable;
using QFXImageUtility::simd::PickKernel;

// Sums can land outside a byte after the shift, and a bare cast would wrap: 260 would come out as
// 4 instead of 255.
inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// ---- YUV to BGRA ----

void yuv_to_bgra_row_c(uint8_t* dst, const uint8_t* ly, const uint8_t* u0, const uint8_t* u1,
                       const uint8_t* v0, const uint8_t* v1, const YuvPlanes& p, int x_begin,
                       const ToRgb& k) {
  // sub_x of 2 gives shift 1 and sub_x of 1 gives shift 0. The steps let this one loop read
  // planar, interleaved and packed samples alike.
  const int cw = p.chroma_width(), shift = p.sub_x - 1, c_step = p.c_step, y_step = p.y_step;
  uint8_t* d = dst + 4 * x_begin;
  for (int x = x_begin; x < p.width; ++x, d += 4) {
    // Horizontally: the sample on an even column, or halfway to the next on an odd one.
    const int kk = x >> shift;  // sub_x is 1 or 2: no division in the loop
    // With cw = 4, x = 5 blends samples 2 and 3, while x = 7 uses sample 3 twice because the clamp
    // keeps it from reading past the row. Without horizontal subsampling both indices are the
    // same.
    const int kn = shift == 1 && (x & 1) ? std::min(kk + 1, cw - 1) : kk;
    const int a = kk * c_step, b = kn * c_step;
    // Chroma in eighths: 3 (own row) + 1 (neighbour), times 2 columns.
    const int32_t u = 3 * (u0[a] + u0[b]) + u1[a] + u1[b];
    // The weights add up to 8. With 100 in the own row and 60 in the neighbour, the sum is 3 * 200
    // + 120 = 720, eight times 90.
    const int32_t v = 3 * (v0[a] + v0[b]) + v1[a] + v1[b];
    const int32_t yy = ly[x * y_step];
    // The chroma sums carry a factor of 8, three bits on top of 16 fractional ones, hence the
    // shift by 19. The luma factor y8 and the offset o must already be in that scale. The matrix
    // rows run R, G, B while the bytes run B, G, R, so byte 0 takes index 2.
    d[0] = Clamp8((k.y8[2] * yy + k.u[2] * u + k.v[2] * v + k.o[2]) >> 19);
    d[1] = Clamp8((k.y8[1] * yy + k.u[1] * u + k.v[1] * v + k.o[1]) >> 19);
    d[2] = Clamp8((k.y8[0] * yy + k.u[0] * u + k.v[0] * v + k.o[0]) >> 19);
    d[3] = 255;
  }
}

// Each output row depends on the source alone, so a picture can be converted in separate bands of
// rows. Neighbouring chroma rows are clamped to the whole picture, not to the band, which leaves
// no seam where bands meet.
void yuv_to_bgra_rows(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& p, int y_begin,
                      int y_end, const ToRgb& k, YuvToBgraRow row) {
  const int ch = p.chroma_height();
  for (int y = y_begin; y < y_end; ++y) {
    // Vertically: the sample's own row weighs 3, the neighbour 1 (the same row when chroma is
    // not subsampled vertically).
    const int j = y / p.sub_y;
    // For 2:1 rows, y = 4 has j = 2 and neighbour 1, and y = 5 has j = 2 and neighbour 3. At the
    // top and bottom edges the neighbour becomes the row itself, so its weights add up to the full
    // 4.
    const int jn = p.sub_y == 1 ? j : (y % 2 == 0 ? std::max(j - 1, 0) : std::min(j + 1, ch - 1));
    row(dst + y * dst_stride, p.y + y * p.y_stride, p.u + j * p.u_stride, p.u + jn * p.u_stride,
        p.v + j * p.v_stride, p.v + jn * p.v_stride, p, 0, k);
  }
}

void yuv_to_bgra_c(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src, int y_begin,
                   int y_end, const ToRgb& k) {
  yuv_to_bgra_rows(dst, dst_stride, src, y_begin, y_end, k, yuv_to_bgra_row_c);
}

// ---- BGRA to YUV ----

void bgra_to_yuv_row_c(uint8_t* ly, int32_t* us, int32_t* vs, const uint8_t* bgra,
                       const YuvPlanes& p, int x_begin, const ToYuv& k) {
  const int32_t (*m)[3] = k.m;
  const int32_t* o = k.o;
  // Only the source pointer is moved to x_begin. The outputs are indexed by the absolute x, so
  // callers pass pointers to the start of each row.
  const uint8_t* s = bgra + 4 * x_begin;
  for (int x = x_begin; x < p.width; ++x, s += 4) {
    const int32_t r = s[2], g = s[1], b = s[0];
    // Luma is finished here, with half a unit added before the shift. U and V stay unrounded, so
    // that averaging them later rounds only once.
    ly[x * p.y_step] = Clamp8((m[0][0] * r + m[0][1] * g + m[0][2] * b + o[0] + (1 << 15)) >> 16);
    us[x] = m[1][0] * r + m[1][1] * g + m[1][2] * b + o[1];
    vs[x] = m[2][0] * r + m[2][1] * g + m[2][2] * b + o[2];
  }
}

void chroma_row_c(uint8_t* u, uint8_t* v, const int32_t* ua, const int32_t* ub, const int32_t* va,
                  const int32_t* vb, const YuvPlanes& p, int k_begin) {
  const int w = p.width, cw = p.chroma_width();
  for (int kk = k_begin; kk < cw; ++kk) {
    int32_t su, sv;
    if (p.sub_x == 2) {
      // Columns 1 2 1 around the even column the sample sits on, clamped at the edges.
      const int x = 2 * kk, xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
      // Both rows together weigh 8. At kk = 0 the left neighbour clamps to column 0, which then
      // counts 3 against 1 for column 1.
      su = ua[xl] + 2 * ua[x] + ua[xr] + ub[xl] + 2 * ub[x] + ub[xr];
      sv = va[xl] + 2 * va[x] + va[xr] + vb[xl] + 2 * vb[x] + vb[xr];
    } else {
      // Without horizontal subsampling the two rows are scaled by 4, which gives the same total
      // weight of 8 and lets both cases share the rounding below.
      su = 4 * (ua[kk] + ub[kk]);
      sv = 4 * (va[kk] + vb[kk]);
    }
    // Eight times the sample.
    const size_t at = static_cast<size_t>(kk) * p.c_step;
    // Sixteen fractional bits plus three for the weight make 19, and 1 << 18 is one half. If all
    // inputs are 100 << 16, the sum is 800 << 16 and the result is 100.
    u[at] = Clamp8((su + (1 << 18)) >> 19);
    v[at] = Clamp8((sv + (1 << 18)) >> 19);
  }
}

// j_begin and j_end count chroma rows, not picture rows: with sub_y = 2, j = 3 covers picture rows
// 6 and 7. The caller's scratch buffer rows must hold 4 * width values, and bands converted at the
// same time each need their own.
void bgra_to_yuv_rows(const YuvPlanes& p, const uint8_t* src, ptrdiff_t src_stride, int j_begin,
                      int j_end, const ToYuv& k, int32_t* rows, BgraToYuvRow row,
                      ChromaRow chroma) {
  const int w = p.width;
  // U and V of each pixel of a row pair, unrounded (16 fractional bits; at most 2^24 each, so
  // eight of them fit 32 bits): U of both rows, then V of both.
  int32_t* const us = rows;
  int32_t* const vs = rows + 2 * static_cast<size_t>(w);
  for (int j = j_begin; j < j_end; ++j) {
    // Rows: the two a sample covers (weights 1, 1), or its own (2).
    const int r0 = j * p.sub_y, r1 = std::min(r0 + p.sub_y - 1, p.height - 1);
    row(p.y + r0 * p.y_stride, us, vs, src + r0 * src_stride, p, 0, k);
    // In a picture of height 5 with sub_y = 2, j = 2 gives r0 = r1 = 4. The row is then converted
    // once and its chroma copied into the second half, so the total weight stays 8.
    if (r1 != r0) {
      row(p.y + r1 * p.y_stride, us + w, vs + w, src + r1 * src_stride, p, 0, k);
    } else {
      std::copy(us, us + w, us + w);
      std::copy(vs, vs + w, vs + w);
    }
    // This must follow both row conversions, since it reads both halves of us and vs.
    chroma(p.u + j * p.u_stride, p.v + j * p.v_stride, us, us + w, vs, vs + w, p, 0);
  }
}

void bgra_to_yuv_c(const YuvPlanes& dst, const uint8_t* src, ptrdiff_t src_stride, int j_begin,
                   int j_end, const ToYuv& k, int32_t* rows) {
  bgra_to_yuv_rows(dst, src, src_stride, j_begin, j_end, k, rows, bgra_to_yuv_row_c, chroma_row_c);
}

// ---- RGB layouts ----

void copy_rgb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end) {
  // Only the pixels are copied, leaving any stride padding alone. Source and destination rows must
  // not overlap, as memcpy requires.
  for (int y = y_begin; y < y_end; ++y)
    std::memcpy(dst + y * dst_stride, src + y * src_stride, static_cast<size_t>(width) * 4);
}

void opaque_rgb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
}

void swap_rb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                 int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const uint8_t r = s[0], a = s[3];  // s and d may be the same pixels
      d[0] = s[2];
      d[1] = s[1];
      d[2] = r;
      d[3] = a;
    }
  }
}

void rgb24_to_rgb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end) {
  // Unlike the swap above, this cannot run in place: the fourth byte written for pixel 0 would
  // overwrite the first byte of pixel 1 before it is read.
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
}

void rgb32_to_rgb24_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

// ---- the choice ----

YuvClass ClassOf(const YuvPlanes& p) {
  // The chroma step is tested first, so sub_x only separates the planar layouts. Vertical
  // subsampling needs no class because yuv_to_bgra_rows settles it before calling the row
  // function.
  if (p.c_step == 4) return YuvClass::kPacked;
  if (p.c_step == 2) return YuvClass::kNv12;
  return p.sub_x == 1 ? YuvClass::kPlanar1 : YuvClass::kPlanar2;
}

YuvToBgraKernel PickYuvToBgra(int level, YuvClass layout) {
  // One table per YuvClass, in its order.
  static_assert(static_cast<int>(YuvClass::kPlanar2) == 0 &&
                static_cast<int>(YuvClass::kPlanar1) == 1 &&
                static_cast<int>(YuvClass::kNv12) == 2 && static_cast<int>(YuvClass::kPacked) == 3);
  // The reference kernel serves all four layouts because it reads through the steps in YuvPlanes.
  // Position in an entry matters: SSE2 versions stand third and SSSE3 ones fourth, so a nullptr
  // holds a place.
  static constexpr KernelTable<YuvToBgraKernel> kTables[] = {
      {yuv_to_bgra_c, nullptr, QFX_X86_KERNEL(yuv_to_bgra_planar2_sse2)},
      {yuv_to_bgra_c, nullptr, QFX_X86_KERNEL(yuv_to_bgra_planar1_sse2)},
      {yuv_to_bgra_c, nullptr, QFX_X86_KERNEL(yuv_to_bgra_nv12_sse2)},
      {yuv_to_bgra_c, nullptr, QFX_X86_KERNEL(yuv_to_bgra_packed_sse2)},
  };
  return PickKernel(kTables[static_cast<int>(layout)], level);
}

BgraToYuvKernel PickBgraToYuv(int level) {
  static constexpr KernelTable<BgraToYuvKernel> kTable{bgra_to_yuv_c, nullptr,
                                                       QFX_X86_KERNEL(bgra_to_yuv_sse2)};
  return PickKernel(kTable, level);
}

RgbKernel PickRgbToBgra(int level, RgbLayout layout) {
  // One table per RgbLayout, in its order.
  static_assert(static_cast<int>(RgbLayout::kBgra) == 0 &&
                static_cast<int>(RgbLayout::kBgrx) == 1 &&
                static_cast<int>(RgbLayout::kRgba) == 2 && static_cast<int>(RgbLayout::kBgr3) == 3);
  static constexpr KernelTable<RgbKernel> kTables[] = {
      {copy_rgb32_c},
      {opaque_rgb32_c, nullptr, QFX_X86_KERNEL(opaque_rgb32_sse2)},
      {swap_rb32_c, nullptr, QFX_X86_KERNEL(swap_rb32_sse2)},
      {rgb24_to_rgb32_c, nullptr, nullptr, QFX_X86_KERNEL(rgb24_to_rgb32_ssse3)},
  };
  return PickKernel(kTables[static_cast<int>(layout)], level);
}

RgbKernel PickBgraToRgb(int level, RgbLayout layout) {
  // BGRX's unused byte is written as 255; RGBA's swap is its own inverse.
  if (layout != RgbLayout::kBgr3) return PickRgbToBgra(level, layout);
  // Three-byte pixels need a table of their own, since dropping the fourth byte is a different
  // operation from adding it.
  static constexpr KernelTable<RgbKernel> kTable{rgb32_to_rgb24_c, nullptr, nullptr,
                                                 QFX_X86_KERNEL(rgb32_to_rgb24_ssse3)};
  return PickKernel(kTable, level);
}

}  // namespace qfx::obs::kernels
