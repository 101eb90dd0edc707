// The row loops of the colour table kernels, shared by the scalar kernels and the vector
// kernels (which differ only in how a bright pair of pixels is faded). Internal to color/.
// Everything here has internal linkage: files built with -msse2 include it too, and the
// linker must never pick their copy of a helper for a file built without.
#pragma once

#include <cstring>

#include "color/color_lut.h"

namespace qfx::color::rows {
namespace {

inline uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint64_t LoadPair(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StorePair(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

constexpr uint64_t kAlphaPair = 0xFF000000FF000000u;

// The luma share of the blue entries carries this bias, so that the high word of a summed
// entry reaches 2^31 (the sign bit of the sum) exactly when the luma is 200 or more:
// 200 x 4096 + bias = 2^31, and the largest sum, 964674 + bias, stays below 2^32.
constexpr uint32_t kBrightBias = 0x80000000u - 200u * 4096u;

// Indexing with bytes loaded straight from the pixel beats extracting them from a loaded
// word: fewer instructions, and loads are what the kernel has to spare.
inline uint64_t SumEntries(const TemperatureLut& lut, const uint8_t* p) {
  return lut.b[p[0]] + lut.g[p[1]] + lut.r[p[2]];
}

inline bool IsBright(uint64_t sum) { return static_cast<int64_t>(sum) < 0; }

// The weight of the input value in the fade: Y - 200 for a bright pixel, 0 otherwise (the
// table value's weight is 55 minus it, that is 255 - Y). Without a branch: the biased high
// word minus 2^31 is 4096 (Y - 200) plus a fraction below 4096.
inline uint32_t InputWeight(uint64_t sum) {
  const int32_t excess =
      static_cast<int32_t>(static_cast<uint32_t>(sum >> 32) - 0x80000000u) / 4096;
  return excess > 0 ? static_cast<uint32_t>(excess) : 0;  // dark pixels: -1 and below, or 0
}

// One pixel from its summed entries. Bright pixels: each channel moves linearly from its
// table value at Y = 200 towards its input value as Y approaches 255, with integer division
// as the tables themselves truncate.
inline uint32_t TemperaturePixel(uint64_t sum, uint32_t px) {
  const uint32_t mapped = static_cast<uint32_t>(sum) & 0x00FFFFFFu;
  const uint32_t alpha = px & 0xFF000000u;
  if (!IsBright(sum)) return mapped | alpha;
  const uint32_t wInput = InputWeight(sum), wTable = 55 - wInput;
  uint32_t out = alpha;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t t = (mapped >> shift) & 0xFF, v = (px >> shift) & 0xFF;
    out |= ((t * wTable + v * wInput) / 55) << shift;
  }
  return out;
}

// Two pixels per step (one 8-byte store, one test of both sign bits); a pair with a bright
// pixel goes to fadePair(sum0, sum1, pair), an odd last pixel to TemperaturePixel.
template <class FadePair>
void TemperatureRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end, const TemperatureLut& lut,
                     FadePair fadePair) {
  for (int row = y_begin; row < y_end; ++row) {
    const uint8_t* s = src + row * src_stride;
    uint8_t* d = dst + row * dst_stride;
    int x = 0;
    for (; x + 2 <= width; x += 2) {
      const uint8_t* p = s + 4 * x;
      const uint64_t s0 = SumEntries(lut, p), s1 = SumEntries(lut, p + 4);
      const uint64_t pair = LoadPair(p);
      // Mapped values sit in bits 0..23 of each sum; bits 24..31 are zero.
      if (!IsBright(s0 | s1))
        StorePair(d + 4 * x, (s0 & 0x00FFFFFFu) | (s1 << 32) | (pair & kAlphaPair));
      else
        StorePair(d + 4 * x, fadePair(s0, s1, pair));
    }
    if (x < width) {
      const uint64_t sum = SumEntries(lut, s + 4 * x);
      StorePixel(d + 4 * x, TemperaturePixel(sum, LoadPixel(s + 4 * x)));
    }
  }
}

}  // namespace
}  // namespace qfx::color::rows
