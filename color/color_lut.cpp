// Scalar table kernels of the colour effects. Pixels are handled as little-endian words
// 0xAARRGGBB, the byte order of the host's ARGB frames.
#include "color/color_lut.h"

#include <cstring>

namespace qfx::color {

namespace {

inline uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Bright pixels: each channel moves linearly from its table value at Y = 200 towards its
// input value as Y approaches 255 (integer division, as the tables themselves truncate).
inline uint32_t FadeHighlight(uint32_t mapped, uint32_t px, uint32_t y) {
  const uint32_t wTable = 255 - y, wInput = y - 200;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t t = (mapped >> shift) & 0xFF;
    const uint32_t v = (px >> shift) & 0xFF;
    out |= ((t * wTable + v * wInput) / 55) << shift;
  }
  return out;
}

}  // namespace

void PackTemperatureLut(const int32_t* blue, const int32_t* green, const int32_t* red,
                        TemperatureLut* lut) {
  for (uint32_t i = 0; i < 256; ++i) {
    lut->b[i] = (uint64_t{401 * i + 67584} << 32) | (static_cast<uint32_t>(blue[i]) & 0xFF);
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
  for (int row = y_begin; row < y_end; ++row) {
    const uint8_t* s = src + row * src_stride;
    uint8_t* d = dst + row * dst_stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t px = LoadPixel(s + 4 * x);
      const uint64_t sum = lut.b[px & 0xFF] + lut.g[(px >> 8) & 0xFF] + lut.r[(px >> 16) & 0xFF];
      const uint32_t luma = static_cast<uint32_t>(sum >> 44);
      uint32_t mapped = static_cast<uint32_t>(sum);
      if (luma >= 200) mapped = FadeHighlight(mapped, px, luma);
      StorePixel(d + 4 * x, mapped | (px & 0xFF000000u));
    }
  }
}

void balance_lut_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, const BalanceLut& lut) {
  for (int row = y_begin; row < y_end; ++row) {
    const uint8_t* s = src + row * src_stride;
    uint8_t* d = dst + row * dst_stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t px = LoadPixel(s + 4 * x);
      StorePixel(d + 4 * x, lut.b[px & 0xFF] | lut.g[(px >> 8) & 0xFF] | lut.r[(px >> 16) & 0xFF] |
                                (px & 0xFF000000u));
    }
  }
}

}  // namespace qfx::color
