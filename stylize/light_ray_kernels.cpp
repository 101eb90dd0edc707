// The plain light-ray routine, the scalar twin of the vector one, and the scale tables.
#include "stylize/light_ray_kernels.h"

#include <algorithm>

#include "fxkit/records.h"
#include "imageutil/kernel_table.h"

namespace qfx::stylize {

namespace {

// Blurs a picture along lines towards a centre (cx, cy): a pixel becomes the weighted sum of n
// samples between itself and that centre. FillRayTables must first build the scale tables for the
// frame size, and PickRayRoutine chooses the routine that reads them. A routine reads the whole
// source but writes only rows first to end, so row ranges can run separately if source and
// destination do not overlap.
bool ValidCall(int32_t n, const uint8_t* src, uint8_t* dst, const int32_t* scaleX,
               const int32_t* scaleY) {
  return src != nullptr && dst != nullptr && scaleX != nullptr && scaleY != nullptr && n >= 1 &&
         n <= kRayTableLength;
}

// floor(scale x offset / 65536); 64-bit so that no frame size overflows the product.
inline int32_t Scaled(int32_t scale, int32_t offset) {
  // The shift rounds down for negative offsets too: at scale 32768, offset 3 gives 1 and -3 gives
  // -2. With the centre one past the last pixel, this keeps samples inside the frame.
  return static_cast<int32_t>((int64_t{scale} * offset) >> 16);
}

// The vector routine's position: the table entry without its lowest bit.
inline int32_t ScaledLanes(int32_t scale, int32_t offset) {
  // Dropping the bit can move a sample by one pixel: scale 43691 at offset 3 gives 2 in Scaled but
  // 1 here.
  return static_cast<int32_t>((int64_t{scale >> 1} * (2 * int64_t{offset})) >> 16);
}

}  // namespace

int32_t light_ray_c(int32_t weight, int32_t n, int32_t width, int32_t, int32_t first, int32_t end,
                    int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst, const int32_t* scaleX,
                    const int32_t* scaleY, int32_t pitch) {
  if (!ValidCall(n, src, dst, scaleX, scaleY)) return E_FAIL;
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(pitch) * 4;
  const uint8_t* rows[kRayTableLength];
  for (int32_t y = first; y < end; ++y) {
    // The source row depends only on y and j, so it is found once per output row.
    for (int32_t j = 0; j < n; ++j) rows[j] = src + (cy + Scaled(scaleY[j], y - cy)) * rowBytes;
    uint8_t* d = dst + y * rowBytes;
    for (int32_t x = 0; x < width; ++x, d += 4) {
      int32_t b = 0, g = 0, r = 0;
      for (int32_t j = 0; j < n; ++j) {
        const uint8_t* p = rows[j] + static_cast<ptrdiff_t>(cx + Scaled(scaleX[j], x - cx)) * 4;
        b += p[0];
        g += p[1];
        r += p[2];
      }
      // With n = 30 the weight is 65536 / 30 = 2184, so thirty samples of 255 give 254. Alpha in
      // d[3] stays unwritten and is the caller's to fill.
      d[0] = static_cast<uint8_t>((int64_t{weight} * b) >> 16);
      d[1] = static_cast<uint8_t>((int64_t{weight} * g) >> 16);
      d[2] = static_cast<uint8_t>((int64_t{weight} * r) >> 16);
    }
  }
  return 0;
}

int32_t light_ray_lanes_c(int32_t weight, int32_t n, int32_t width, int32_t, int32_t first,
                          int32_t end, int32_t cx, int32_t cy, const uint8_t* src, uint8_t* dst,
                          const int32_t* scaleX, const int32_t* scaleY, int32_t pitch) {
  if (!ValidCall(n, src, dst, scaleX, scaleY)) return E_FAIL;
  const int64_t w = std::clamp(weight, 0, 65536);
  // With n = 30 only 28 samples add alpha under the weight for 30, so a solid 255 becomes 237;
  // below four samples alpha is 0.
  const int32_t groups = n & ~3;  // samples whose alpha counts
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(pitch) * 4;
  const uint8_t* rows[kRayTableLength];
  for (int32_t y = first; y < end; ++y) {
    for (int32_t j = 0; j < n; ++j)
      rows[j] = src + (cy + ScaledLanes(scaleY[j], y - cy)) * rowBytes;
    uint8_t* d = dst + y * rowBytes;
    for (int32_t x = 0; x < width; ++x, d += 4) {
      int32_t sum[4] = {0, 0, 0, 0};
      for (int32_t j = 0; j < n; ++j) {
        const uint8_t* p =
            rows[j] + static_cast<ptrdiff_t>(cx + ScaledLanes(scaleX[j], x - cx)) * 4;
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
        if (j < groups) sum[3] += p[3];
      }
      for (int c = 0; c < 4; ++c)
        d[c] = static_cast<uint8_t>(std::min<int64_t>(255, (w * sum[c]) >> 16));
    }
  }
  return 0;
}

// From level 3 the lanes arithmetic: SSE2 where the x86 kernels are built, AVX2 from level 4 on
// processors that have it (the same bytes; the choice is made once).
RayRoutine PickRayRoutine(int32_t simdLevel) {
#if QFX_X86
  static const QFXImageUtility::simd::KernelTable<RayRoutine> kTable{
      light_ray_c, nullptr, light_ray_sse2,
      QFXImageUtility::simd::CpuHasAvx2() ? light_ray_avx2 : nullptr};
#else
  static constexpr QFXImageUtility::simd::KernelTable<RayRoutine> kTable{light_ray_c, nullptr,
                                                                         light_ray_lanes_c};
#endif
  return QFXImageUtility::simd::PickKernel(kTable, simdLevel);
}

void FillRayTables(int32_t width, int32_t height, int32_t* scaleX, int32_t* scaleY) {
  scaleX[0] = scaleY[0] = 0xFFFF;
  const int64_t w = width, h = height;
  for (int32_t i = 1; i < kRayTableLength; ++i) {
    const int64_t d = w + 2 * i;
    // For 1920 x 1080 and i = 1, d is 1922 and scaleX 65467; the matching height is 1081, so
    // scaleY is 65475. Neither divisor is below its own dimension, so no scale exceeds 65536 and
    // no sample lies beyond its pixel. Both dimensions must be positive.
    scaleX[i] = static_cast<int32_t>(w * 65536 / d);
    scaleY[i] = static_cast<int32_t>(h * 65536 / (d * h / w));
  }
}

}  // namespace qfx::stylize
