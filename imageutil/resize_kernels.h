// Kernels of CImageScaler: bilinear walk over step tables and the 4 x 4 box reduction.
// Scaler-internal; the _c kernels define the arithmetic, the _sse2 ones must match them byte
// for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QFXImageUtility {
namespace resize {

// Step-table entry: bits 0-6 weight of the right/lower neighbour (1/128), bits 8-15 nearest-
// index step, bits 16-23 left-index step. The readers are static so that the SSE2 file, built
// with its own flags, never shares a copy with portable code.
static inline int StepWeight(uint32_t entry) { return static_cast<int>(entry & 0x7F); }
static inline int StepNearest(uint32_t entry) { return static_cast<int>((entry >> 8) & 0xFF); }
static inline int StepLeft(uint32_t entry) { return static_cast<int>((entry >> 16) & 0xFF); }

// Fills dst_size + 1 entries for scaling src_size (>= 2) pixels to dst_size (>= 1). Returns
// true when a step longer than 255 had to be stored as 255 (reductions beyond 255:1), so that
// walking the steps would fall behind the true positions.
bool BuildStepTable(uint32_t* table, int src_size, int dst_size);

// Absolute positions left(i) << 7 | w(i) in 1/128 pixel for i < dst_size: the running sum of
// the table's steps, or, when the table was limited, the positions the table stands for.
void BasePositions(const uint32_t* table, int src_size, int dst_size, bool limited, int32_t* out);

// One destination row of `count` pixels. The running source column starts at 0 relative to
// `upper`/`lower` and advances by the left-index step of each entry; `lower` is read only when
// wy != 0.
void resize_bilinear_row_c(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                           const uint32_t* col_steps, int count);

// Destination rows [y_begin, y_end) of `width` pixels; the running source row starts at 0 and
// advances by the left-index step of each row entry from entry 0.
using BilinearKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                ptrdiff_t src_stride, int width, int y_begin, int y_end,
                                const uint32_t* col_steps, const uint32_t* row_steps);
void resize_bilinear_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, const uint32_t* col_steps,
                       const uint32_t* row_steps);
void resize_bilinear_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end,
                          const uint32_t* col_steps, const uint32_t* row_steps);
void resize_bilinear_avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end,
                          const uint32_t* col_steps, const uint32_t* row_steps);
BilinearKernel PickResizeBilinear(int level);

// The bilinear rule in two passes, for destinations made a band of rows at a time: the
// horizontal step of resize_bilinear_row_c over one source row into a line of `count` pixels
// (L + ((R - L) x wx >> 7), which stays within 0 .. 255, so a byte line holds it exactly), and
// the vertical step between two such lines (t + ((b - t) x wy >> 7), wy 1 .. 127). Together
// they give resize_bilinear_c's bytes, and a source row serves every destination row it meets.
using HLineKernel = void (*)(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps,
                             int count);
void resize_h_line_c(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps, int count);
void resize_h_line_sse2(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps,
                        int count);
void resize_h_line_avx2(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps,
                        int count);
HLineKernel PickResizeHLine(int level);

using VLineKernel = void (*)(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                             int count);
void resize_v_line_c(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy, int count);
void resize_v_line_sse2(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                        int count);
void resize_v_line_avx2(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                        int count);
VLineKernel PickResizeVLine(int level);

// The bilinear rule over absolute positions (BasePositions of the column and row tables), for
// tables whose steps were limited; same arithmetic as resize_bilinear_row_c.
void resize_bilinear_positions_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                 ptrdiff_t src_stride, int width, int y_begin, int y_end,
                                 const int32_t* col_base, const int32_t* row_base);

// Reduces one source row to `count` line pixels: pixel j averages (sum >> 2) the source columns
// at positions col_base[j] + k * step, k = 0..3, in 1/128 pixel, each limited to last_col.
using Box4LineKernel = void (*)(uint8_t* line, const uint8_t* src_row, int count,
                                const int32_t* col_base, int step, int last_col);
void resize_box4_line_c(uint8_t* line, const uint8_t* src_row, int count, const int32_t* col_base,
                        int step, int last_col);
void resize_box4_line_sse2(uint8_t* line, const uint8_t* src_row, int count,
                           const int32_t* col_base, int step, int last_col);
Box4LineKernel PickResizeBox4Line(int level);

// dst = (l0 + l1 + l2 + l3) >> 2 per byte over `count` pixels.
using Box4SumKernel = void (*)(uint8_t* dst, const uint8_t* l0, const uint8_t* l1,
                               const uint8_t* l2, const uint8_t* l3, int count);
void resize_box4_sum_c(uint8_t* dst, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2,
                       const uint8_t* l3, int count);
void resize_box4_sum_sse2(uint8_t* dst, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2,
                          const uint8_t* l3, int count);
Box4SumKernel PickResizeBox4Sum(int level);

}  // namespace resize
}  // namespace QFXImageUtility
