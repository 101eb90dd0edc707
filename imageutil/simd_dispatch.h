// Pixel kernels of the image library by instruction set, and the per-family choice of kernel
// from an image's SIMD level. Internal to imageutil/ and its tests.
//
// Every row kernel has one shape: (dst, dst_stride, src, src_stride, width, y_begin, y_end, ...)
// with strides in bytes, so a caller may hand any row range (strips) and any pitch. The _c
// kernels define the arithmetic; vector kernels do the bulk of each row and pass the tail
// columns to the _c kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#define QFX_IMAGEUTIL_X86 1
#else
#define QFX_IMAGEUTIL_X86 0
#endif

namespace QFXImageUtility::simd {

// SIMD levels (the host's simdLevel): below 3 portable code, 3 SSE2, 4 and above SSSE3.
constexpr int kLevelSse2 = 3;
constexpr int kLevelSsse3 = 4;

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

}  // namespace QFXImageUtility::simd
