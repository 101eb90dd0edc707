// Kernels of the image filters by instruction set. Internal to imageutil/ and its tests.
// The _c kernels define the arithmetic; the _sse2 kernels must match them byte for byte (the
// box blur's SSE2 kernel matches box_blur_c in its rounding mode).
#pragma once

#include <cstddef>
#include <cstdint>

namespace QFXImageUtility {
namespace filters {

// Box blur of B, G, R over the (2r + 1)^2 window clipped at the borders; output alpha 0.
// Writes destination rows [y_begin, y_end) of an image `height` rows high; the caller has
// already limited r. `round`: sum / area + 0.5f in single precision, truncated; otherwise
// sum / area truncating. `acc` is width x 4 int32 of 16-byte-aligned scratch.
void box_blur_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                int width, int y_begin, int y_end, int height, int radius, bool round,
                int32_t* acc);
// Always rounds.
void box_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int radius, int32_t* acc);

// True when every (2r + 1)^2 window sum of 8-bit values, clipped to the image, fits in int32;
// the SSE2 blurs need it, the portable ones then sum in 64 bits.
bool SumsFit32(int radius, int width, int height);

// Alpha-aware box blur: B, G, R average the window's pixels whose alpha is not 0, A is their
// alpha sum over the whole window area; a window without such pixels gives 0 0 0 0. Writes
// rows [y_begin, y_end). `acc` is width x 5 int32 of 16-byte-aligned scratch.
void alpha_blur_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end, int height, int radius, int32_t* acc);
void alpha_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end, int height, int radius, int32_t* acc);

// Edge marks on grey bytes for interior columns [x_begin, x_end) of one row: value where the
// squared 3 x 3 gradient exceeds `limit`, the destination byte left alone otherwise.
void edge_detect_row_c(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                       int x_begin, int x_end, int32_t limit, uint8_t value);
// Interior pixels (1 .. width - 2) of rows [y_begin, y_end), each row having one above and one
// below it.
void edge_detect_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int32_t limit, uint8_t value);
void edge_detect_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int32_t limit, uint8_t value);

}  // namespace filters
}  // namespace QFXImageUtility
