// The light-ray routines: every pixel of a row range becomes the weighted sum of n samples on
// the line from it towards the centre (cx, cy), sample j at the pixel's offset from the centre
// scaled by scaleX[j] and scaleY[j] (16.16). Internal to stylize/ and its tests.
//
// light_ray_c is the plain routine: positions from the full table entries, sums of B, G and R,
// (weight x sum) >> 16 written to B, G, R; the destination alpha is not written.
// light_ray_lanes_c defines the vector routine's arithmetic: each position offset is the high
// half of (scale >> 1) x (2 x offset), i.e. the table entry with its lowest bit dropped; alpha
// is summed over the first 4 x floor(n / 4) samples only; all four bytes are written, each
// min(255, (weight x sum) >> 16) with the weight limited to 0 .. 65536.
// light_ray_sse2 and light_ray_avx2 must give exactly the bytes of light_ray_lanes_c.
#pragma once

#include <cstdint>

namespace qfx::stylize {

constexpr int32_t kRayTableLength = 50;
constexpr int32_t kMaxRaySamples = 30;

// Arguments in the order the routine slot takes them: weight (65536 / n), sample count n
// (1 .. kRayTableLength), frame width and height, rows [first, end), centre (cx, cy) with
// 0 <= cx <= width and 0 <= cy <= height, source and destination (the view's first pixel),
// the two tables and the row pitch in pixels. E_FAIL for a null pointer or an n outside
// 1 .. kRayTableLength, else 0.
using RayRoutine = int32_t (*)(int32_t weight, int32_t n, int32_t width, int32_t height,
                               int32_t first, int32_t end, int32_t cx, int32_t cy,
                               const uint8_t* src, uint8_t* dst, const int32_t* scaleX,
                               const int32_t* scaleY, int32_t pitch);

int32_t light_ray_c(int32_t weight, int32_t n, int32_t width, int32_t height, int32_t first,
                    int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                    const int32_t* scaleX, const int32_t* scaleY, int32_t pitch);
int32_t light_ray_lanes_c(int32_t weight, int32_t n, int32_t width, int32_t height, int32_t first,
                          int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                          const int32_t* scaleX, const int32_t* scaleY, int32_t pitch);
int32_t light_ray_sse2(int32_t weight, int32_t n, int32_t width, int32_t height, int32_t first,
                       int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                       const int32_t* scaleX, const int32_t* scaleY, int32_t pitch);
int32_t light_ray_avx2(int32_t weight, int32_t n, int32_t width, int32_t height, int32_t first,
                       int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                       const int32_t* scaleX, const int32_t* scaleY, int32_t pitch);

// The plain routine below SIMD level 3, the vector routine from 3: SSE2 where built, and from
// level 4 AVX2 where the processor has it.
RayRoutine PickRayRoutine(int32_t simdLevel);

// scale[0] = 0xFFFF; for i = 1 .. 49, d = width + 2i: scaleX[i] = width x 65536 / d and
// scaleY[i] = height x 65536 / (d x height / width), integer divisions.
void FillRayTables(int32_t width, int32_t height, int32_t* scaleX, int32_t* scaleY);

}  // namespace qfx::stylize
