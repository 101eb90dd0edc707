// Scalar table kernels of the colour effects and the choice of the temperature kernel by
// SIMD level. Pixels are handled as little-endian words 0xAARRGGBB, the byte order of the
// host's ARGB frames.
#include "color/color_lut.h"

#include "color/color_lut_rows.h"
#include "imageutil/kernel_table.h"
#include "imageutil/simd_dispatch.h"

namespace qfx::color {

using namespace rows;

// Packs each effect's 256-entry channel tables into words already shifted to their output byte,
// then maps rows of pixels through them. The temperature entries also carry luma shares, so one
// addition per pixel yields both the mapped colour and a brightness test in the top bit. Balance
// entries need no luma and are simply OR-ed together. Packing must precede the row kernels, which
// only read the tables.
void PackTemperatureLut(const int32_t* blue, const int32_t* green, const int32_t* red,
                        TemperatureLut* lut) {
  for (uint32_t i = 0; i < 256; ++i) {
    // The bias rides on blue alone, so it enters each sum once. Grey 214 gives 3518 * 214 + 67584
    // = 820436, past 200 * 4096 = 819200, and sets bit 63; grey 213 gives 816918 and does not.
    lut->b[i] =
        (uint64_t{401 * i + 67584 + kBrightBias} << 32) | (static_cast<uint32_t>(blue[i]) & 0xFF);
    lut->g[i] = (uint64_t{2064 * i} << 32) | ((static_cast<uint32_t>(green[i]) & 0xFF) << 8);
    lut->r[i] = (uint64_t{1053 * i} << 32) | ((static_cast<uint32_t>(red[i]) & 0xFF) << 16);
  }
}

void PackBalanceLut(const int32_t* blue, const int32_t* green, const int32_t* red,
                    BalanceLut* lut) {
  for (uint32_t i = 0; i < 256; ++i) {
    lut->b[i] = static_cast<uint32_t>(blue[i]) & 0xFF;
    lut->g[i] = (static_cast<uint32_t>(green[i]) & 0xFF) << 8;
    lut->r[i] = (static_cast<uint32_t>(red[i]) & 0xFF) << 16;
  }
}

void temperature_lut_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, const TemperatureLut& lut) {
  TemperatureRows(dst, dst_stride, src, src_stride, width, y_begin, y_end, lut,
                  [](uint64_t s0, uint64_t s1, uint64_t pair) {
                    // Runs when at least one pixel is bright; TemperaturePixel tests each sum
                    // again, so a dark neighbour still gets its plain table values.
                    return TemperaturePixel(s0, static_cast<uint32_t>(pair)) |
                           uint64_t{TemperaturePixel(s1, static_cast<uint32_t>(pair >> 32))} << 32;
                  });
}

TemperatureKernel PickTemperatureLut(int simdLevel) {
  static const QFXImageUtility::simd::KernelTable<TemperatureKernel> kTable = {
      temperature_lut_c, nullptr, QFX_X86_KERNEL(temperature_lut_sse2), nullptr};
  return QFXImageUtility::simd::PickKernel(kTable, simdLevel);
}

void balance_lut_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, const BalanceLut& lut) {
  // Indices are loaded as bytes, as in the temperature rows.
  auto map = [&lut](const uint8_t* p) { return lut.b[p[0]] | lut.g[p[1]] | lut.r[p[2]]; };
  for (int row = y_begin; row < y_end; ++row) {
    const uint8_t* s = src + row * src_stride;
    uint8_t* d = dst + row * dst_stride;
    int x = 0;
    // Width 5 takes pairs at x = 0 and 2, leaving x = 4 for the single-pixel step.
    for (; x + 2 <= width; x += 2) {
      const uint8_t* p = s + 4 * x;
      const uint64_t mapped = map(p) | uint64_t{map(p + 4)} << 32;
      // Both pixels are looked up and their alpha loaded before the store, which keeps in-place
      // use correct.
      StorePair(d + 4 * x, mapped | (LoadPair(p) & kAlphaPair));
    }
    if (x < width) {
      const uint32_t mapped = map(s + 4 * x);
      StorePixel(d + 4 * x, mapped | (LoadPixel(s + 4 * x) & 0xFF000000u));
    }
  }
}

}  // namespace qfx::color
