// The OBS module's conversion kernels by instruction set, and the one choice of kernel from a
// SIMD level, through the image library's kernel tables (imageutil/kernel_table.h) so that a
// level means here what it means in the module. The _c kernels define the arithmetic; the
// vector kernels (obs/x86/) do the bulk of each row and hand the tail columns to the _c row
// functions below.
//
// Every kernel takes a row range (rows of the picture, or for BgraToYuv rows of chroma), so a
// frame splits into strips without changing a byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/kernel_table.h"

namespace qfx::obs::kernels {

// SIMD levels as the module reads them: below 3 portable code, 3 SSE2, 4 and above SSSE3.
using QFXImageUtility::simd::kLevelSse2;
using QFXImageUtility::simd::kLevelSsse3;

// A YUV frame as the kernels see it: each plane's first sample of row 0 (the byte offset of a
// packed format's component already added), its rows' byte pitch, and the sample steps.
struct YuvPlanes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  ptrdiff_t y_stride = 0, u_stride = 0, v_stride = 0;
  int width = 0, height = 0;  // of the picture
  int sub_x = 1, sub_y = 1;   // chroma subsampling, 1 or 2
  int y_step = 1;             // bytes from one luma sample to the next (packed 4:2:2: 2)
  int c_step = 1;             // and from one chroma sample to the next (NV12: 2, packed: 4)
  int chroma_width() const { return (width + sub_x - 1) / sub_x; }
  int chroma_height() const { return (height + sub_y - 1) / sub_y; }
};

// The integer matrix in the form the kernels use (see YuvCoefficients in frame_convert.h).
struct ToRgb {
  // R, G, B (rows 0..2) = (y8[i] * Y + u[i] * U8 + v[i] * V8 + o[i]) >> 19, with U8 and V8 the
  // chroma in eighths and y8 eight times the luma coefficient; o holds the rounding.
  int32_t y8[3], u[3], v[3], o[3];
};
struct ToYuv {
  int32_t m[3][3];  // Y, U, V (rows) from R, G, B (columns), 16 fractional bits
  int32_t o[3];
};

// BGRA <- YUV for picture rows [y_begin, y_end).
using YuvToBgraKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src,
                                 int y_begin, int y_end, const ToRgb& k);
// YUV <- BGRA for chroma rows [j_begin, j_end) and the picture rows they cover. `rows` is the
// kernel's room for the unrounded U and V of a row pair: BgraToYuvRows(width) values, which
// the caller keeps between frames; strips running at once need one each.
using BgraToYuvKernel = void (*)(const YuvPlanes& dst, const uint8_t* src, ptrdiff_t src_stride,
                                 int j_begin, int j_end, const ToYuv& k, int32_t* rows);
constexpr size_t BgraToYuvRows(int width) { return 4 * static_cast<size_t>(width); }
// 4-byte or 3-byte pixels to 4-byte ones and back, rows [y_begin, y_end).
using RgbKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                           ptrdiff_t src_stride, int width, int y_begin, int y_end);

// ---- the reference kernels ----
void yuv_to_bgra_c(uint8_t*, ptrdiff_t, const YuvPlanes&, int, int, const ToRgb&);
void bgra_to_yuv_c(const YuvPlanes&, const uint8_t*, ptrdiff_t, int, int, const ToYuv&, int32_t*);
void copy_rgb32_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);      // BGRA
void opaque_rgb32_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);    // BGRX
void swap_rb32_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);       // RGBA
void rgb24_to_rgb32_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);  // BGR3
void rgb32_to_rgb24_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);

// Row pieces of the reference kernels, for the vector kernels' tails: columns from `x_begin`
// (chroma columns from `k_begin`) to the end of the row.
//   One BGRA row from luma row `ly` and chroma rows `u0`/`v0` (the sample's own) and `u1`/`v1`
//   (the neighbour weighed 1 of 4).
void yuv_to_bgra_row_c(uint8_t* dst, const uint8_t* ly, const uint8_t* u0, const uint8_t* u1,
                       const uint8_t* v0, const uint8_t* v1, const YuvPlanes& p, int x_begin,
                       const ToRgb& k);
//   Luma of one BGRA row written to `ly`, its pixels' unrounded U and V kept in `us`/`vs`.
void bgra_to_yuv_row_c(uint8_t* ly, int32_t* us, int32_t* vs, const uint8_t* bgra,
                       const YuvPlanes& p, int x_begin, const ToYuv& k);
//   Chroma of one row from the U and V of the two rows it covers (`a`, `b`).
void chroma_row_c(uint8_t* u, uint8_t* v, const int32_t* ua, const int32_t* ub, const int32_t* va,
                  const int32_t* vb, const YuvPlanes& p, int k_begin);

// The row loops of the YUV kernels around their row functions, so that every kernel walks the
// frame (chroma rows, neighbours, row pairs) the same way.
using YuvToBgraRow = decltype(&yuv_to_bgra_row_c);
using BgraToYuvRow = decltype(&bgra_to_yuv_row_c);
using ChromaRow = decltype(&chroma_row_c);
void yuv_to_bgra_rows(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src, int y_begin,
                      int y_end, const ToRgb& k, YuvToBgraRow row);
void bgra_to_yuv_rows(const YuvPlanes& dst, const uint8_t* src, ptrdiff_t src_stride, int j_begin,
                      int j_end, const ToYuv& k, int32_t* rows, BgraToYuvRow row, ChromaRow chroma);

// ---- vector kernels (obs/x86/), named only in x86 builds ----
// One per layout class: planar 4:2:x, planar 4:4:4, NV12, packed 4:2:2.
void yuv_to_bgra_planar2_sse2(uint8_t*, ptrdiff_t, const YuvPlanes&, int, int, const ToRgb&);
void yuv_to_bgra_planar1_sse2(uint8_t*, ptrdiff_t, const YuvPlanes&, int, int, const ToRgb&);
void yuv_to_bgra_nv12_sse2(uint8_t*, ptrdiff_t, const YuvPlanes&, int, int, const ToRgb&);
void yuv_to_bgra_packed_sse2(uint8_t*, ptrdiff_t, const YuvPlanes&, int, int, const ToRgb&);
void bgra_to_yuv_sse2(const YuvPlanes&, const uint8_t*, ptrdiff_t, int, int, const ToYuv&,
                      int32_t*);
void opaque_rgb32_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void swap_rb32_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void rgb24_to_rgb32_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void rgb32_to_rgb24_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);

// ---- the choice ----
// Layout classes of YUV frames, as YuvPlanes describe them.
enum class YuvClass { kPlanar2, kPlanar1, kNv12, kPacked };
YuvClass ClassOf(const YuvPlanes& p);
YuvToBgraKernel PickYuvToBgra(int level, YuvClass layout);
BgraToYuvKernel PickBgraToYuv(int level);
// The RGB layouts OBS hands a filter. BGRX's fourth byte is read as and written as 255.
enum class RgbLayout { kBgra, kBgrx, kRgba, kBgr3 };
RgbKernel PickRgbToBgra(int level, RgbLayout layout);
RgbKernel PickBgraToRgb(int level, RgbLayout layout);

// The picks above go through PickKernel, so a PickRecord notes them as it notes the module's.
using QFXImageUtility::simd::AnyKernel;
using QFXImageUtility::simd::PickRecord;

}  // namespace qfx::obs::kernels
