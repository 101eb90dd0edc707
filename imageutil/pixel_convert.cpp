// Pixel-format conversion: BT.601 studio range in 1/4096 fixed point between ARGB and AYUV, the
// luma (grey) conversions, and the byte-image channel copies. The _c kernels here define the
// arithmetic every vector kernel in x86/ must reproduce byte for byte.
#include "imageutil/pixel_convert.h"

#include <cstdint>

#include "imageutil/op_checks.h"
#include "imageutil/simd_dispatch.h"

namespace QFXImageUtility {
namespace {

// The three forward dot products; >> is an arithmetic shift (floor division by 4096).
inline int LumaOf(int r, int g, int b) { return (1053 * r + 2064 * g + 401 * b + 67584) >> 12; }
// The weights sum to zero, so a grey has no chroma: r = g = b leaves 526336 >> 12 = 128. The
// offset is 128 * 4096 plus 2048 for rounding. Pure blue gives 984826 >> 12 = 240 and pure yellow
// 67846 >> 12 = 16, the two ends of the range.
inline int CbOf(int r, int g, int b) { return (-606 * r - 1192 * g + 1798 * b + 526336) >> 12; }
// Zero-sum weights again: greys give 128, pure red 240 and pure cyan 16.
inline int CrOf(int r, int g, int b) { return (1798 * r - 1507 * g - 291 * b + 526336) >> 12; }

// The range test must come before the cast, which alone would wrap 256 to 0.
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

namespace simd {

// Row addresses are computed from y rather than carried along, so separate strips of rows give the
// same bytes as one call over the full height.
void to_ayuv_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
               int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      // All four bytes are read before the first write, because d[0] would overwrite blue if dst
      // and src were the same buffer.
      const int b = s[0], g = s[1], r = s[2], a = s[3];
      // 8-bit inputs keep every result inside 16-240: no clamp needed.
      d[0] = static_cast<uint8_t>(CrOf(r, g, b));
      // Chroma comes first in memory: V, U, Y, A. to_argb_c reads the bytes back in this order.
      d[1] = static_cast<uint8_t>(CbOf(r, g, b));
      d[2] = static_cast<uint8_t>(LumaOf(r, g, b));
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

void to_argb_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
               int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      // Luma 16 is black and 235 is white: with neutral chroma, 235 gives (4768 * 219 + 2048) >>
      // 12 = 255.
      const int v = s[0] - 128, u = s[1] - 128, l = 4768 * (s[2] - 16), a = s[3];
      // Byte inputs can leave 0-255 widely, so the clamp is needed: Y = 255 with U = 255 gives
      // 535, and Y = 0 with U = 0 gives -277.
      d[0] = Clamp255((l + 8266 * u + 2048) >> 12);
      d[1] = Clamp255((l - 1602 * u - 3330 * v + 2048) >> 12);
      d[2] = Clamp255((l + 6537 * v + 2048) >> 12);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

// The grey is studio-range luma, so white becomes 235 instead of 255, and a second pass darkens it
// again, to 218.
void to_gray_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
               int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const uint8_t l = static_cast<uint8_t>(LumaOf(s[2], s[1], s[0]));
      const uint8_t a = s[3];
      d[0] = l;
      d[1] = l;
      d[2] = l;
      d[3] = a;
    }
  }
}

void to_gray_image_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    // The source advances four bytes per pixel and the destination one, so the two strides
    // normally differ.
    for (int x = 0; x < width; ++x, s += 4) d[x] = static_cast<uint8_t>(LumaOf(s[2], s[1], s[0]));
  }
}

void gray_to_argb_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    // The grey value is copied without expanding the range, so a luma of 235 stays 235.
    for (int x = 0; x < width; ++x, d += 4) d[0] = d[1] = d[2] = s[x];
  }
}

RowKernel PickToAyuv(int level) {
  static constexpr KernelTable<RowKernel> kTable{to_ayuv_c, nullptr, QFX_X86_KERNEL(to_ayuv_sse2),
                                                 QFX_X86_KERNEL(to_ayuv_ssse3)};
  return PickKernel(kTable, level);
}

// The table has no SSSE3 entry, so levels 4 and up fall back to the SSE2 kernel, and to the
// portable one where that is null.
RowKernel PickToArgb(int level) {
  static constexpr KernelTable<RowKernel> kTable{to_argb_c, nullptr, QFX_X86_KERNEL(to_argb_sse2)};
  return PickKernel(kTable, level);
}

RowKernel PickToGray(int level) {
  static constexpr KernelTable<RowKernel> kTable{to_gray_c, nullptr, QFX_X86_KERNEL(to_gray_sse2),
                                                 QFX_X86_KERNEL(to_gray_ssse3)};
  return PickKernel(kTable, level);
}

RowKernel PickToGrayImage(int level) {
  static constexpr KernelTable<RowKernel> kTable{to_gray_image_c, nullptr,
                                                 QFX_X86_KERNEL(to_gray_image_sse2)};
  return PickKernel(kTable, level);
}

RowKernel PickGrayToArgb(int level) {
  static constexpr KernelTable<RowKernel> kTable{gray_to_argb_c, nullptr,
                                                 QFX_X86_KERNEL(gray_to_argb_sse2)};
  return PickKernel(kTable, level);
}

}  // namespace simd

// On a size mismatch or missing pixels the destination is left as it was, with no error reported.
// The kernel follows this image's SIMD level, not the destination's.
void CImageARGB::ToAYUV(CImageAYUV& destination) const {
  if (!SameSizePixels(*this, destination)) return;
  simd::PickToAyuv(m_nSimdLevel)(destination.GetBuffer(), destination.GetPitch(), m_pBuffer,
                                 m_nPitch, m_nWidth, 0, m_nHeight);
}

void CImageAYUV::ToARGB(CImageARGB& destination) const {
  if (!SameSizePixels(*this, destination)) return;
  simd::PickToArgb(m_nSimdLevel)(destination.GetBuffer(), destination.GetPitch(), m_pBuffer,
                                 m_nPitch, m_nWidth, 0, m_nHeight);
}

void CImageARGB::ToGray() {
  if (!HasPixels(*this)) return;
  // Source and destination are the same buffer, so every kernel in this family must load a pixel
  // before storing over it.
  simd::PickToGray(m_nSimdLevel)(m_pBuffer, m_nPitch, m_pBuffer, m_nPitch, m_nWidth, 0, m_nHeight);
}

void CImageARGB::ToGrayImage(CImageByte& destination) const {
  if (!SameSizePixels(*this, destination)) return;
  simd::PickToGrayImage(m_nSimdLevel)(destination.GetBuffer(), destination.GetPitch(), m_pBuffer,
                                      m_nPitch, m_nWidth, 0, m_nHeight);
}

void CImageARGB::CopyFromGray(const CImageByte& source) {
  if (!SameSizePixels(*this, source)) return;
  // Here this image is the destination, and its level picks the kernel.
  simd::PickGrayToArgb(m_nSimdLevel)(m_pBuffer, m_nPitch, source.GetBuffer(), source.GetPitch(),
                                     m_nWidth, 0, m_nHeight);
}

void CImageARGB::CopyChannelFrom(const CImageByte& source, int32_t channel) {
  if (channel < 0 || channel > 3 || !SameSizePixels(*this, source)) return;
  for (int32_t y = 0; y < m_nHeight; ++y) {
    const uint8_t* s = source.GetPixelAddress(0, y);
    // Starting at the channel's byte lets a step of 4 stay on that channel: for channel 3, pixel 2
    // is byte 11 of the row.
    uint8_t* d = GetPixelAddress(0, y) + channel;
    for (int32_t x = 0; x < m_nWidth; ++x) d[4 * x] = s[x];
  }
}

void CImageARGB::CopyChannelTo(CImageByte& destination, int32_t channel) const {
  if (channel < 0 || channel > 3 || !SameSizePixels(*this, destination)) return;
  for (int32_t y = 0; y < m_nHeight; ++y) {
    const uint8_t* s = GetPixelAddress(0, y) + channel;
    uint8_t* d = destination.GetPixelAddress(0, y);
    for (int32_t x = 0; x < m_nWidth; ++x) d[x] = s[4 * x];
  }
}

// The single-colour forms compute in 64 bits so that out-of-range inputs cannot overflow; for
// the expected 0-255 inputs the results are those of the 32-bit formulas.
void RGBToYUV(int32_t r, int32_t g, int32_t b, int32_t* y, int32_t* u, int32_t* v) {
  // In 32 bits, 2064 * G would overflow once G passes about 1.04 million. The weights total less
  // than 4096 in magnitude, so the shifted results fit int32_t again.
  const int64_t R = r, G = g, B = b;
  if (y) *y = static_cast<int32_t>((1053 * R + 2064 * G + 401 * B + 67584) >> 12);
  if (u) *u = static_cast<int32_t>((1798 * B - 606 * R - 1192 * G + 526336) >> 12);
  if (v) *v = static_cast<int32_t>((1798 * R - 1507 * G - 291 * B + 526336) >> 12);
}

void YUVToRGB(int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g, int32_t* b) {
  const int64_t Y = y, U = u, V = v;
  // The constants fold the 16 / 128 offsets and the +2048 rounding.
  if (r) *r = static_cast<int32_t>((4768 * Y + 6537 * V - 910976) >> 12);
  // 557056 is (1602 + 3330) * 128 - 4768 * 16 + 2048.
  if (g) *g = static_cast<int32_t>((4768 * Y - 1602 * U - 3330 * V + 557056) >> 12);
  // 1132288 is 4768 * 16 + 8266 * 128 - 2048.
  if (b) *b = static_cast<int32_t>((4768 * Y + 8266 * U - 1132288) >> 12);
}

// Sharing LumaOf with the portable grey kernels makes a single colour match the converted pixels
// exactly. The result lies in 16-235, so the cast loses nothing.
void RGBToLuma(uint8_t r, uint8_t g, uint8_t b, uint8_t* luma) {
  if (luma) *luma = static_cast<uint8_t>(LumaOf(r, g, b));
}

}  // namespace QFXImageUtility
