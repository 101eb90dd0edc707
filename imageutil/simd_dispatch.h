// Pixel kernels of the image library by instruction set, and the per-family choice of kernel
// from an image's SIMD level. Internal to imageutil/ and its tests.
//
// Every row kernel has one shape: (dst, dst_stride, src, src_stride, width, y_begin, y_end, ...)
// with strides in bytes, so a caller may hand any row range (strips) and any pitch. The _c
// kernels define the arithmetic; vector kernels do the bulk of each row and pass the tail
// columns to the _c kernel (except where the vector result itself is documented to differ:
// screen_blend_sse2 keeps its tail in vector arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/kernel_table.h"

namespace QFXImageUtility::simd {

using RowKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                           ptrdiff_t src_stride, int width, int y_begin, int y_end);
// Blends with an opacity (0-255).
using BlendKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                             ptrdiff_t src_stride, int width, int y_begin, int y_end, int opacity);
// Fills without a source: `value` is the 32-bit pixel, `mask` the bytes of it that are written
// (the rest of each destination pixel is kept).
using FillKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, int width, int y_begin, int y_end,
                            uint32_t value, uint32_t mask);

// ---- conversion ----
// ARGB -> AYUV (4-byte pixels both sides).
void to_ayuv_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void to_ayuv_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void to_ayuv_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
RowKernel PickToAyuv(int level);
// AYUV -> ARGB, clamped.
void to_argb_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void to_argb_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
RowKernel PickToArgb(int level);
// ARGB -> ARGB with B = G = R = luma, alpha from the source.
void to_gray_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void to_gray_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void to_gray_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
RowKernel PickToGray(int level);
// ARGB -> one luma byte per pixel.
void to_gray_image_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void to_gray_image_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
RowKernel PickToGrayImage(int level);
// Grey bytes -> ARGB B = G = R, destination alpha kept.
void gray_to_argb_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void gray_to_argb_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
RowKernel PickGrayToArgb(int level);

// ---- compositing ----
// Writes the bytes of `value` selected by `mask` into every pixel.
void fill_c(uint8_t*, ptrdiff_t, int, int, int, uint32_t, uint32_t);
void fill_sse2(uint8_t*, ptrdiff_t, int, int, int, uint32_t, uint32_t);
FillKernel PickFill(int level);
void alpha_blend_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void alpha_blend_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void alpha_blend_avx2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
BlendKernel PickAlphaBlend(int level);
void add_blend_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void add_blend_mmx(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void add_blend_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
BlendKernel PickAddBlend(int level);
// add_blend_* with the destination alpha set to 255.
void add_blend_opaque_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void add_blend_opaque_mmx(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void add_blend_opaque_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
BlendKernel PickAddBlendOpaque(int level);
// composite_sse2 divides in single precision, exactly enough to give composite_c's bytes.
void composite_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
void composite_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int, int);
BlendKernel PickComposite(int level);
// screen_blend_c keeps the destination alpha; screen_blend_sse2 screens it too.
void screen_blend_c(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
void screen_blend_sse2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int, int, int);
RowKernel PickScreenBlend(int level);

// Bilinear sample of a 4-byte-pixel image; (x, y) in 16.16, already inside the image.
using SampleKernel = void (*)(const uint8_t* image, ptrdiff_t pitch, int width, int height,
                              int32_t x, int32_t y, uint8_t* pixel);
// Writes bytes 0-2 with 16-bit weights.
void sample_bilinear_c(const uint8_t*, ptrdiff_t, int, int, int32_t, int32_t, uint8_t*);
// Writes bytes 0-3 with 15-bit weights: equals sample_bilinear_c at (x & ~1, y & ~1).
void sample_bilinear_sse2(const uint8_t*, ptrdiff_t, int, int, int32_t, int32_t, uint8_t*);
SampleKernel PickSampleBilinear(int level);
// One row of diagonally displaced samples: for k < count, dst pixel k is first the image's
// pixel (x + k, y), then the image sampled as the level's SampleKernel at the 16.16
// coordinates of (x + k + disp[k], y + disp[k]), each held to 0 .. last column / row (NaN as
// 0) in single precision. dst must not overlap the image; the image is at most 32767 pixels on
// a side so the coordinates fit.
using DisplaceRowKernel = void (*)(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                                   int height, int x, int y, const float* disp, int count);
void sample_displaced_row_c(uint8_t*, const uint8_t*, ptrdiff_t, int, int, int, int, const float*,
                            int);
// Pixel for pixel sample_bilinear_sse2.
void sample_displaced_row_sse2(uint8_t*, const uint8_t*, ptrdiff_t, int, int, int, int,
                               const float*, int);
// Pixel for pixel sample_displaced_row_sse2; from level 4 on processors with AVX2.
void sample_displaced_row_avx2(uint8_t*, const uint8_t*, ptrdiff_t, int, int, int, int,
                               const float*, int);
DisplaceRowKernel PickSampleDisplacedRow(int level);
// Samples of a 4-byte-pixel image at `count` map positions: map[2k], map[2k + 1] are x and y
// in 1/64 pixel. Where the 2 x 2 block at (x >> 6, y >> 6) lies inside the image, dst pixel k
// gets bytes 0-2 of the bilinear sample, per channel
//   top = p00 (64 - fx) + p01 fx, bottom = p10 (64 - fx) + p11 fx,
//   value = (top (64 - fy) + bottom fy) >> 12   (fx, fy the six fraction bits),
// and byte 3 255; other dst pixels are left as they are. dst must not overlap the image.
using MapSampleKernel = void (*)(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                                 int height, const uint32_t* map, int count);
void sample_map_bilinear_c(uint8_t*, const uint8_t*, ptrdiff_t, int, int, const uint32_t*, int);
void sample_map_bilinear_sse2(uint8_t*, const uint8_t*, ptrdiff_t, int, int, const uint32_t*,
                              int);
// The same bytes; from level 4 on processors with AVX2.
void sample_map_bilinear_avx2(uint8_t*, const uint8_t*, ptrdiff_t, int, int, const uint32_t*,
                              int);
MapSampleKernel PickSampleMapBilinear(int level);

}  // namespace QFXImageUtility::simd
