// Compositing: whole-image and sub-image copies, fills, the four blend operators and bilinear
// point sampling. The _c kernels here define the arithmetic of the vector kernels in x86/.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imageutil/image_base.h"
#include "imageutil/op_checks.h"
#include "imageutil/pixel_convert.h"
#include "imageutil/simd_dispatch.h"

namespace QFXImageUtility {
namespace {

// Weight of a source pixel of alpha `a` at `opacity`; at 255 it is `a` itself, which the
// general formula also gives.
inline int Weight(int a, int opacity) { return opacity == 255 ? a : ((opacity + 1) * a) >> 8; }

}  // namespace

namespace simd {

// `dst` is the address of row 0, not of `y_begin`, so bands of one image can be filled with the
// same pointer. A mask byte only switches its channel on or off: any non-zero value writes the
// whole byte. The low byte of `value` goes to the first byte in memory on any byte order.
void fill_c(uint8_t* dst, ptrdiff_t dst_stride, int width, int y_begin, int y_end, uint32_t value,
            uint32_t mask) {
  for (int y = y_begin; y < y_end; ++y) {
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, d += 4)
      for (int c = 0; c < 4; ++c)
        if ((mask >> (8 * c)) & 0xFF) d[c] = static_cast<uint8_t>(value >> (8 * c));
  }
}

// Mixes the three colour bytes and keeps the destination's alpha. The weights add up to 256, so
// the sum fits the shift by 8 without a clamp.
void alpha_blend_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int opacity) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      // Opacity 128 with alpha 255 gives (129 * 255) >> 8 = 128. Weight 0 leaves the pixel exactly
      // as it was, while at 255 the destination still counts for 1/256: 255 over 0 gives 254.
      const int g = Weight(s[3], opacity), h = 256 - g;
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * g + d[c] * h) >> 8);
    }
  }
}

namespace {

// kOpaque: the destination alpha becomes 255 in the same pass.
template <bool kOpaque>
void AddBlendRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end, int opacity) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const int g = Weight(s[3], opacity);
      // The source is scaled before it is added, and the sum saturates instead of wrapping: s =
      // 200 at weight 255 adds 199, and onto 100 that makes 299, held to 255.
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::min(255, d[c] + ((s[c] * g) >> 8)));
      if (kOpaque) d[3] = 255;
    }
  }
}

}  // namespace

// Keeps the destination's alpha; add_blend_opaque_c runs the same colour arithmetic but also
// writes 255 there.
void add_blend_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                 int width, int y_begin, int y_end, int opacity) {
  AddBlendRows<false>(dst, dst_stride, src, src_stride, width, y_begin, y_end, opacity);
}

void add_blend_opaque_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                        ptrdiff_t src_stride, int width, int y_begin, int y_end, int opacity) {
  AddBlendRows<true>(dst, dst_stride, src, src_stride, width, y_begin, y_end, opacity);
}

// Source-over for images whose destination has its own alpha and whose colours are not
// premultiplied. Unlike the alpha blend it also updates byte 3, to the combined coverage of both
// pixels.
void composite_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                 int width, int y_begin, int y_end, int opacity) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const int e = ((opacity + 1) * s[3]) >> 8;
      const int ad = d[3];
      // A source pixel that adds nothing leaves all four bytes alone, which also keeps a zero `ar`
      // out of the division below.
      if (e == 0) continue;
      // Over an empty destination the source colour is taken as it is, so colour left behind under
      // alpha 0 does not bleed in. A fully covering source replaces the pixel in the same way.
      if (e == 255 || ad == 0) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = static_cast<uint8_t>(e);
        continue;
      }
      // Traced for e = 128 over ad = 255: ar = 128 + 255 - 128 = 255 and r = 128 * 255 = 32640.
      // With s = 200 and d = 100 the colour is (25600 + 12750) / 255 = 150. Dividing by `ar`
      // returns the weighted sum to a colour that is not premultiplied.
      const int ar = e + ad - (e * ad) / 255;  // >= max(e, ad) > 0 here
      const int r = (256 - e) * ad;
      d[3] = static_cast<uint8_t>(ar);
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::min(255, (s[c] * e + ((d[c] * r) >> 8)) / ar));
    }
  }
}

// Takes neither opacity nor source alpha and leaves byte 3 alone. For s = d = 100 the result is
// 255 - ((155 * 155) >> 8) = 162. The shift divides by 256, so two zeros give 1, not 0.
void screen_blend_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4)
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(255 - (((255 - s[c]) * (255 - d[c])) >> 8));
  }
}

namespace {

// B, G and R of the bilinear sample with 16-bit weights; byte 3 is left alone.
inline void SampleBilinearBgr(const uint8_t* image, ptrdiff_t pitch, int width, int height,
                              int32_t x, int32_t y, uint8_t* pixel) {
  const int ix = x >> 16, iy = y >> 16;
  const int fx = x & 0xFFFF, fy = y & 0xFFFF;
  // In the last column or row the neighbour is the pixel itself, so nothing past the image is
  // read. The caller must keep `ix` and `iy` inside the image.
  const int ix1 = ix + 1 == width ? ix : ix + 1;
  const int iy1 = iy + 1 == height ? iy : iy + 1;
  const uint8_t* p00 = image + iy * pitch + 4 * ix;
  const uint8_t* p10 = image + iy * pitch + 4 * ix1;
  const uint8_t* p01 = image + iy1 * pitch + 4 * ix;
  const uint8_t* p11 = image + iy1 * pitch + 4 * ix1;
  for (int c = 0; c < 3; ++c) {
    // Adding the scaled difference to the shifted base keeps the sum within 32 bits and
    // non-negative, even when the right pixel is darker. Values 100 and 200 with fx = 0x8000 give
    // 150.
    const int top = ((p00[c] << 16) + (p10[c] - p00[c]) * fx) >> 16;
    const int bottom = ((p01[c] << 16) + (p11[c] - p01[c]) * fx) >> 16;
    pixel[c] = static_cast<uint8_t>(((top << 16) + (bottom - top) * fy) >> 16);
  }
}

// Held to 0 .. last; NaN counts as 0.
inline float ClampCoordinate(float v, float last) {
  return v > last ? last : (v >= 0.0f ? v : 0.0f);
}

}  // namespace

void sample_bilinear_c(const uint8_t* image, ptrdiff_t pitch, int width, int height, int32_t x,
                       int32_t y, uint8_t* pixel) {
  SampleBilinearBgr(image, pitch, width, height, x, y, pixel);
}

// Each pixel has one displacement, which moves its sample point equally in x and y. `dst` is
// already the address of the target pixel, whereas `image` is the start of the source.
void sample_displaced_row_c(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                            int height, int x, int y, const float* disp, int count) {
  const float lastX = static_cast<float>(width - 1), lastY = static_cast<float>(height - 1);
  const uint8_t* from = image + y * pitch + 4 * static_cast<ptrdiff_t>(x);
  for (int k = 0; k < count; ++k, dst += 4, from += 4) {
    // The whole source pixel is copied first for its byte 3, since the sampler writes only the
    // other three.
    std::memcpy(dst, from, 4);
    const float sx = ClampCoordinate(static_cast<float>(x + k) + disp[k], lastX);
    const float sy = ClampCoordinate(static_cast<float>(y) + disp[k], lastY);
    // The 16.16 coordinate has to fit in int32_t, which holds for sides up to 32768;
    // SampleDisplacedRow limits the size before the kernel runs.
    SampleBilinearBgr(image, pitch, width, height, static_cast<int32_t>(sx * 65536.0f),
                      static_cast<int32_t>(sy * 65536.0f), dst);
  }
}

// The map holds an x, y pair per output pixel with 6 fractional bits, so 100 means column 1 and
// 36/64. Pixels that map outside keep what `dst` already held, while sampled ones get alpha 255.
void sample_map_bilinear_c(uint8_t* dst, const uint8_t* image, ptrdiff_t pitch, int width,
                           int height, const uint32_t* map, int count) {
  for (int k = 0; k < count; ++k, dst += 4) {
    const uint32_t u = map[2 * k], v = map[2 * k + 1];
    // The test below asks for a neighbour to the right and below, so the last column and row are
    // never a base pixel, even with a zero fraction. A negative coordinate stored in the unsigned
    // map becomes huge and is skipped by the same test.
    const uint32_t sx = u >> 6, sy = v >> 6;
    // In 32 bits: sx + 1 stays below 2^27.
    if (sx + 1 >= static_cast<uint32_t>(width) || sy + 1 >= static_cast<uint32_t>(height))
      continue;
    const int fx = static_cast<int>(u & 63), fy = static_cast<int>(v & 63);
    const uint8_t* p00 = image + static_cast<ptrdiff_t>(sy) * pitch + 4 * static_cast<ptrdiff_t>(sx);
    const uint8_t* p10 = p00 + pitch;
    for (int c = 0; c < 3; ++c) {
      // The weights sum to 64 on each axis, hence the final shift by 12. With 100 and 200 in both
      // rows, fx = 16 gives 100 * 48 + 200 * 16 = 8000, then (8000 * 64) >> 12 = 125.
      const int top = p00[c] * (64 - fx) + p00[c + 4] * fx;
      const int bottom = p10[c] * (64 - fx) + p10[c + 4] * fx;
      dst[c] = static_cast<uint8_t>((top * (64 - fy) + bottom * fy) >> 12);
    }
    dst[3] = 255;
  }
}

// The table lists kernels from the portable one upwards, with nullptr where a level has none of
// its own. Slots left out at the end are null as well.
FillKernel PickFill(int level) {
  static constexpr KernelTable<FillKernel> kTable{fill_c, nullptr, QFX_X86_KERNEL(fill_sse2)};
  return PickKernel(kTable, level);
}

// The table is const, not constexpr, because CpuHasAvx2() asks the running processor. As a
// function-local static it is built once, on the first call.
BlendKernel PickAlphaBlend(int level) {
  // AVX2 in the SSSE3 slot: it gives the SSE2 kernel's bytes, and the level still bounds it.
  static const KernelTable<BlendKernel> kTable{
      alpha_blend_c, nullptr, QFX_X86_KERNEL(alpha_blend_sse2),
      CpuHasAvx2() ? QFX_X86_KERNEL(alpha_blend_avx2) : nullptr};
  return PickKernel(kTable, level);
}

BlendKernel PickAddBlend(int level) {
  static constexpr KernelTable<BlendKernel> kTable{add_blend_c, QFX_X86_KERNEL(add_blend_mmx),
                                                   QFX_X86_KERNEL(add_blend_sse2)};
  return PickKernel(kTable, level);
}

BlendKernel PickAddBlendOpaque(int level) {
  static constexpr KernelTable<BlendKernel> kTable{add_blend_opaque_c,
                                                   QFX_X86_KERNEL(add_blend_opaque_mmx),
                                                   QFX_X86_KERNEL(add_blend_opaque_sse2)};
  return PickKernel(kTable, level);
}

BlendKernel PickComposite(int level) {
  static constexpr KernelTable<BlendKernel> kTable{composite_c, nullptr,
                                                   QFX_X86_KERNEL(composite_sse2)};
  return PickKernel(kTable, level);
}

RowKernel PickScreenBlend(int level) {
  static constexpr KernelTable<RowKernel> kTable{screen_blend_c, nullptr,
                                                 QFX_X86_KERNEL(screen_blend_sse2)};
  return PickKernel(kTable, level);
}

SampleKernel PickSampleBilinear(int level) {
  static constexpr KernelTable<SampleKernel> kTable{sample_bilinear_c, nullptr,
                                                    QFX_X86_KERNEL(sample_bilinear_sse2)};
  return PickKernel(kTable, level);
}

DisplaceRowKernel PickSampleDisplacedRow(int level) {
  // AVX2 in the SSSE3 slot: it gives the SSE2 kernel's bytes, and the level still bounds it.
  static const KernelTable<DisplaceRowKernel> kTable{
      sample_displaced_row_c, nullptr, QFX_X86_KERNEL(sample_displaced_row_sse2),
      CpuHasAvx2() ? QFX_X86_KERNEL(sample_displaced_row_avx2) : nullptr};
  return PickKernel(kTable, level);
}

MapSampleKernel PickSampleMapBilinear(int level) {
  // AVX2 in the SSSE3 slot: it gives the portable kernel's bytes, and the level still bounds it.
  static const KernelTable<MapSampleKernel> kTable{
      sample_map_bilinear_c, nullptr, QFX_X86_KERNEL(sample_map_bilinear_sse2),
      CpuHasAvx2() ? QFX_X86_KERNEL(sample_map_bilinear_avx2) : nullptr};
  return PickKernel(kTable, level);
}

}  // namespace simd

namespace {

void CopyAlpha(CImageBase& dst, const CImageBase& src) {
  if (!SameSizePixels(dst, src) || dst.GetBytesPerPixel() != 4 || src.GetBytesPerPixel() != 4)
    return;
  // Whole pixels under a mask of byte 3 (in memory order), which the compiler can take four
  // or eight at a time.
  static constexpr uint8_t kAlphaByte[4] = {0, 0, 0, 0xFF};
  // Building the mask from bytes makes it select byte 3 in memory on either byte order; a constant
  // such as 0xFF000000 would do so only on little-endian machines.
  uint32_t alpha;
  std::memcpy(&alpha, kAlphaByte, 4);
  const int32_t width = dst.GetWidth(), height = dst.GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src.GetPixelAddress(0, y);
    uint8_t* d = dst.GetPixelAddress(0, y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t dp, sp;
      std::memcpy(&dp, d + 4 * x, 4);
      std::memcpy(&sp, s + 4 * x, 4);
      dp = (dp & ~alpha) | (sp & alpha);
      std::memcpy(d + 4 * x, &dp, 4);
    }
  }
}

// Runs the kernel over all rows and does nothing when SameSizePixels refuses the pair. The public
// operators choose the kernel by the destination's SIMD level, not the source's.
void Blend(simd::BlendKernel kernel, CImageBase& dst, const CImageBase& src, int opacity) {
  if (!SameSizePixels(dst, src)) return;
  kernel(dst.GetBuffer(), dst.GetPitch(), src.GetBuffer(), src.GetPitch(), dst.GetWidth(), 0,
         dst.GetHeight(), opacity);
}

void Fill(CImageBase& dst, uint32_t value, uint32_t mask) {
  if (!HasPixels(dst)) return;
  simd::PickFill(dst.GetSimdLevel())(dst.GetBuffer(), dst.GetPitch(), dst.GetWidth(), 0,
                                     dst.GetHeight(), value, mask);
}

}  // namespace

void CImageBase::SampleBilinear(int32_t x, int32_t y, uint8_t* pixel) const {
  // Coordinates outside the image write nothing at every level (the portable path would
  // otherwise read outside the buffer).
  if (!HasPixels(*this) || m_nBytesPerPixel != 4 || pixel == nullptr || x < 0 || y < 0) return;
  // The integer part alone is compared, so a position past the centre of the last column still
  // passes, and the kernel repeats the edge pixel for it.
  if ((x >> 16) >= m_nWidth || (y >> 16) >= m_nHeight) return;
  simd::PickSampleBilinear(m_nSimdLevel)(m_pBuffer, m_nPitch, m_nWidth, m_nHeight, x, y, pixel);
}

void CImageBase::SampleDisplacedRow(CImageBase& dst, int32_t x, int32_t y, const float* disp,
                                    int32_t count) const {
  // Both images must be the same size because `x` and `y` address the row in both: the start of
  // the copied pixels here and the place written in `dst`.
  if (!HasPixels(*this) || !HasPixels(dst) || m_nBytesPerPixel != 4 || dst.m_nBytesPerPixel != 4 ||
      !IsSameSize(dst) || disp == nullptr || count <= 0)
    return;
  if (m_nWidth > kMaxSampledSide || m_nHeight > kMaxSampledSide) return;
  // Subtracting `count` avoids the overflow that `x + count` could have. A count above the width
  // makes the right side negative, so it is refused too.
  if (x < 0 || y < 0 || y >= m_nHeight || x > m_nWidth - count) return;
  if (dst.m_pBuffer == m_pBuffer) return;  // the samples read the row being written
  simd::PickSampleDisplacedRow(m_nSimdLevel)(dst.GetPixelAddress(x, y), m_pBuffer, m_nPitch,
                                             m_nWidth, m_nHeight, x, y, disp, count);
}

// `dst` needs room for `count` pixels of 4 bytes and `map` for twice `count` words. The map's
// values need no check here, as the kernel skips those outside the image.
void CImageBase::SampleMapBilinear(uint8_t* dst, const uint32_t* map, int32_t count) const {
  if (!HasPixels(*this) || m_nBytesPerPixel != 4 || dst == nullptr || map == nullptr || count <= 0)
    return;
  simd::PickSampleMapBilinear(m_nSimdLevel)(dst, m_pBuffer, m_nPitch, m_nWidth, m_nHeight, map,
                                            count);
}

void CImageARGB::CopyFrom(const CImageARGB& source) {
  if (!SameSizePixels(*this, source)) return;
  // The same pixels (an in-place render): nothing to move.
  if (source.m_pBuffer == m_pBuffer && source.m_nPitch == m_nPitch) return;
  // Copied row by row since the two pitches may differ; bytes between the end of a row and the
  // next are not touched.
  const size_t rowBytes = static_cast<size_t>(m_nWidth) * 4;
  for (int32_t y = 0; y < m_nHeight; ++y)
    std::memmove(GetPixelAddress(0, y), source.GetPixelAddress(0, y), rowBytes);
}

// Makes `view` refer to the part of the rectangle inside this image, without copying, and returns
// 1. If nothing overlaps, the view becomes the whole image and the result is 0, so callers must
// check it. An image without a buffer also returns 0 but leaves `view` unchanged.
int32_t CImageARGB::GetSubImage(CImageARGB& view, int32_t x, int32_t y, int32_t width,
                                int32_t height) const {
  if (m_pBuffer == nullptr) return 0;
  // An owning image cannot become a view of itself: attaching would free the pixels it points
  // into.
  if (&view == this && m_bOwnsBuffer) return 0;
  // A view is these pixels and takes their SIMD level.
  view.SetSimdLevel(m_nSimdLevel);
  // Summed in 64 bits, as x + width may exceed int32_t.
  const int64_t right = static_cast<int64_t>(x) + width;
  const int64_t bottom = static_cast<int64_t>(y) + height;
  // An empty or negative rectangle overlaps nothing.
  if (width > 0 && height > 0 && x < m_nWidth && y < m_nHeight && right > 0 && bottom > 0) {
    // Clips to the image: with width 100, x = -10 and a requested width of 30, right is 20 and x0
    // is 0, so the view is 20 wide. It keeps this image's pitch, because its rows still lie that
    // far apart.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    view.Attach(GetPixelAddress(x0, y0),
                static_cast<int32_t>(std::min<int64_t>(m_nWidth, right) - x0),
                static_cast<int32_t>(std::min<int64_t>(m_nHeight, bottom) - y0), m_nPitch);
    return 1;
  }
  view.Attach(m_pBuffer, m_nWidth, m_nHeight, m_nPitch);
  return 0;
}

void CImageARGB::CopyAlphaFrom(const CImageARGB& source) { CopyAlpha(*this, source); }
void CImageAYUV::CopyAlphaFrom(const CImageAYUV& source) { CopyAlpha(*this, source); }

void CImageARGB::FillColor(uint8_t r, uint8_t g, uint8_t b) {
  // Red 12, green 34 and blue 56 in hex make 0x00123456, stored as the bytes 56 34 12; the mask
  // leaves the alpha byte alone.
  Fill(*this, (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b, 0x00FFFFFFu);
}

void CImageARGB::SetAlpha(uint8_t alpha) {
  Fill(*this, static_cast<uint32_t>(alpha) << 24, 0xFF000000u);
}

void CImageARGB::FillValue(uint32_t value) { Fill(*this, value, 0xFFFFFFFFu); }

void CImageARGB::AlphaBlend(const CImageARGB& source, uint8_t opacity) {
  Blend(simd::PickAlphaBlend(m_nSimdLevel), *this, source, opacity);
}
// The ARGB kernel serves here as well: it treats the three colour bytes alike and finds alpha in
// byte 3, where this format keeps it too.
void CImageAYUV::AlphaBlend(const CImageAYUV& source, uint8_t opacity) {
  Blend(simd::PickAlphaBlend(m_nSimdLevel), *this, source, opacity);
}

void CImageARGB::AddBlend(const CImageARGB& source, uint8_t opacity) {
  Blend(simd::PickAddBlend(m_nSimdLevel), *this, source, opacity);
}

void CImageARGB::AddBlendOpaque(const CImageARGB& source, uint8_t opacity) {
  Blend(simd::PickAddBlendOpaque(m_nSimdLevel), *this, source, opacity);
}

void CImageARGB::Composite(const CImageARGB& source, uint8_t opacity) {
  Blend(simd::PickComposite(m_nSimdLevel), *this, source, opacity);
}
void CImageAYUV::Composite(const CImageAYUV& source, uint8_t opacity) {
  Blend(simd::PickComposite(m_nSimdLevel), *this, source, opacity);
}

void CImageARGB::ScreenBlend(const CImageARGB& source) {
  if (!SameSizePixels(*this, source)) return;
  simd::PickScreenBlend(m_nSimdLevel)(m_pBuffer, m_nPitch, source.GetBuffer(), source.GetPitch(),
                                      m_nWidth, 0, m_nHeight);
}

// Factors are in 1/256 steps: 256 keeps a channel, 128 turns 200 into 100, and a negative factor
// gives 0. The colour is converted to RGB, scaled there and converted back.
void CImageAYUV::ScaleColor(int32_t rScale, int32_t gScale, int32_t bScale, int32_t alphaScale) {
  if (!HasPixels(*this)) return;
  auto scale = [](int32_t v, int32_t factor) {
    // The product is formed in 64 bits so that a large factor cannot overflow before the clamp.
    const int64_t s = (static_cast<int64_t>(v) * factor) >> 8;
    return static_cast<int32_t>(std::clamp<int64_t>(s, 0, 255));
  };
  auto clamp = [](int32_t v) { return std::clamp(v, 0, 255); };
  for (int32_t y = 0; y < m_nHeight; ++y) {
    uint8_t* p = GetPixelAddress(0, y);
    for (int32_t x = 0; x < m_nWidth; ++x, p += 4) {
      // Fully transparent pixels are skipped, so their hidden colour bytes stay as they are.
      if (p[3] == 0) continue;
      int32_t r, g, b, yy, u, v;
      YUVToRGB(p[2], p[1], p[0], &r, &g, &b);
      // Channels are clamped before scaling as well, so that a conversion result above 255 is not
      // scaled down from its excess value. Bytes 0, 1 and 2 hold V, U and Y in that order.
      RGBToYUV(scale(clamp(r), rScale), scale(clamp(g), gScale), scale(clamp(b), bScale), &yy, &u,
               &v);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(u);
      p[2] = static_cast<uint8_t>(yy);
      p[3] = static_cast<uint8_t>(scale(p[3], alphaScale));
    }
  }
}

}  // namespace QFXImageUtility
