// Per-pixel table kernels of the colour effects, on rows of ARGB pixels (bytes B, G, R, A).
// The effects keep their tables as 256 plain integers per channel; before a frame they pack
// them into the kernel tables below so that one lookup per channel yields the output bytes
// already in place (and, for colour temperature, the pixel's luma too).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfx::color {

// Colour temperature: entry v of channel c holds the channel's table value shifted to the
// channel's byte in the low 32 bits and the channel's share of 4096 x luma in the high 32 bits
// (the luma offset 67584 rides on blue). Summing the three entries gives the mapped pixel in
// the low word and (1053 R + 2064 G + 401 B + 67584) in the high word, without carries.
struct TemperatureLut {
  uint64_t b[256];
  uint64_t g[256];
  uint64_t r[256];
};

// White balance: the table values shifted to their channel's byte; OR-ing three entries gives
// the mapped pixel.
struct BalanceLut {
  uint32_t b[256];
  uint32_t g[256];
  uint32_t r[256];
};

// Builds the kernel tables from the effect's tables (entries 0..255; anything else is masked).
void PackTemperatureLut(const int32_t* blue, const int32_t* green, const int32_t* red,
                        TemperatureLut* lut);
void PackBalanceLut(const int32_t* blue, const int32_t* green, const int32_t* red, BalanceLut* lut);

// Row kernels: rows y_begin .. y_end - 1 of width pixels, strides in bytes. dst may be src
// (same stride): each pixel is read completely before it is written. Alpha is copied.
//
// Colour temperature: luma Y < 200 takes the table values; from 200 up every channel fades
// from its table value towards its input, (table[v] (255 - Y) + v (Y - 200)) / 55.
void temperature_lut_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, const TemperatureLut& lut);
void temperature_lut_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end,
                          const TemperatureLut& lut);
using TemperatureKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                   ptrdiff_t src_stride, int width, int y_begin, int y_end,
                                   const TemperatureLut& lut);
// The kernel for a SIMD level: SSE2 from level 3 on x86, else scalar. Both give the same bytes.
TemperatureKernel PickTemperatureLut(int simdLevel);
// White balance: the three table values. It has no vector kernel: it already runs at the
// speed of a bare three-table loop, and SSE2/SSSE3 offer no cheaper 256-entry lookup.
void balance_lut_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, const BalanceLut& lut);

}  // namespace qfx::color
