// Test pixels for every suite: seeded random bytes, padded pixel buffers viewed as images, and
// byte-exact comparisons that say where two pictures first differ.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageutil/image_utility.h"

namespace qfx_test {

// One byte per draw, the low byte of the generator's word.
inline void FillRandom(uint8_t* bytes, size_t count, std::mt19937& rng) {
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(rng());
}

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  FillRandom(bytes.data(), count, rng);
  return bytes;
}

// Random B, G, R, A into an image's pixels, its row padding left alone; `opaque` sets every
// alpha to 255.
inline void FillRandom(QFXImageUtility::CImageARGB& image, uint32_t seed, bool opaque = false) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.GetPixelAddress(0, y);
    FillRandom(row, static_cast<size_t>(image.GetWidth()) * 4, rng);
    if (opaque) {
      for (int32_t x = 0; x < image.GetWidth(); ++x) row[4 * x + 3] = 255;
    }
  }
}

// One ARGB pixel's bytes in memory order: B, G, R, A.
using Bgra = std::array<uint8_t, 4>;

// Rows of width x bpp bytes followed by `padding` bytes, all random. The allocation holds
// `lead` bytes before the first row (to break alignment or hold canaries) and `tail` bytes
// after the last; with neither, a read past the last row shows under AddressSanitizer.
struct PixelBuffer {
  int width = 0, height = 0, bpp = 0, pitch = 0, lead = 0;
  std::vector<uint8_t> bytes;  // the whole allocation

  PixelBuffer() = default;
  PixelBuffer(int w, int h, int bytesPerPixel, int padding, uint32_t seed) {
    std::mt19937 rng(seed);
    *this = PixelBuffer(w, h, bytesPerPixel, padding, rng);
  }
  PixelBuffer(int w, int h, int bytesPerPixel, int padding, std::mt19937& rng, int leadBytes = 0,
              int tailBytes = 0)
      : width(w),
        height(h),
        bpp(bytesPerPixel),
        pitch(w * bytesPerPixel + padding),
        lead(leadBytes),
        bytes(static_cast<size_t>(leadBytes) + static_cast<size_t>(h) * pitch + tailBytes) {
    FillRandom(bytes.data(), bytes.size(), rng);
  }

  // The first pixel.
  uint8_t* data() { return bytes.data() + lead; }
  const uint8_t* data() const { return bytes.data() + lead; }
  uint8_t* at(int x, int y) { return data() + static_cast<size_t>(y) * pitch + size_t(x) * bpp; }
  const uint8_t* at(int x, int y) const {
    return data() + static_cast<size_t>(y) * pitch + size_t(x) * bpp;
  }

  // An image borrowing these pixels, at a SIMD level.
  template <class Image>
  Image View(int level = 1) {
    Image image(data(), width, height, pitch);
    image.SetSimdLevel(level);
    return image;
  }
  QFXImageUtility::CImageARGB Argb(int level = 1) {
    return View<QFXImageUtility::CImageARGB>(level);
  }
  QFXImageUtility::CImageByte Byte(int level = 1) {
    return View<QFXImageUtility::CImageByte>(level);
  }

  // True when byte i of the allocation is channel *c of pixel (*x, *y); false for the lead,
  // the row padding and the tail.
  bool PixelByte(size_t i, int* x, int* y, int* c) const {
    if (i < static_cast<size_t>(lead)) return false;
    const size_t offset = i - lead;
    const int row = static_cast<int>(offset / pitch), column = static_cast<int>(offset % pitch);
    if (row >= height || column >= width * bpp) return false;
    *x = column / bpp;
    *y = row;
    *c = column % bpp;
    return true;
  }
};

// A w x h ARGB image whose every pixel is `px`, each row followed by `padding` bytes of
// kPaddingByte, with `image` attached to it at a SIMD level. The allocation is exactly
// h x pitch bytes. Not copyable: `image` points into this object's bytes.
struct SolidImage : PixelBuffer {
  static constexpr uint8_t kPaddingByte = 0xEE;
  QFXImageUtility::CImageARGB image;

  SolidImage(int w, int h, Bgra px, int padding, int level = 1) : PixelBuffer(w, h, 4, padding, 0) {
    std::fill(bytes.begin(), bytes.end(), kPaddingByte);
    image.Attach(data(), w, h, pitch);
    image.SetSimdLevel(level);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(x, y, px);
  }
  SolidImage(const SolidImage&) = delete;
  SolidImage& operator=(const SolidImage&) = delete;

  void SetPixel(int x, int y, Bgra px) { std::copy(px.begin(), px.end(), at(x, y)); }
  Bgra Pixel(int x, int y) const {
    const uint8_t* p = at(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

// Index of the first byte where a and b differ, 0 when their sizes differ, -1 when equal.
inline long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// The whole allocations, padding included; a failure names the first differing byte by row and
// column.
inline ::testing::AssertionResult SameBytes(const PixelBuffer& got, const PixelBuffer& want) {
  if (got.bytes.size() != want.bytes.size())
    return ::testing::AssertionFailure()
           << got.bytes.size() << " bytes, expected " << want.bytes.size();
  const long i = FirstDifference(got.bytes, want.bytes);
  if (i < 0) return ::testing::AssertionSuccess();
  const long inRows = i - got.lead;
  return ::testing::AssertionFailure()
         << "byte " << i << " (row " << inRows / got.pitch << ", column byte " << inRows % got.pitch
         << ") is " << int(got.bytes[i]) << ", expected " << int(want.bytes[i]);
}

// Rows of width x bpp bytes compared without the padding of either pitch.
inline ::testing::AssertionResult SameRows(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b,
                                           ptrdiff_t bPitch, int width, int height, int bpp) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* ra = a + y * aPitch;
    const uint8_t* rb = b + y * bPitch;
    if (std::memcmp(ra, rb, static_cast<size_t>(width) * bpp) == 0) continue;
    int x = 0;
    while (std::memcmp(ra + x * bpp, rb + x * bpp, bpp) == 0) ++x;
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SamePixels(const QFXImageUtility::CImageARGB& a,
                                             const QFXImageUtility::CImageARGB& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
    return ::testing::AssertionFailure() << a.GetWidth() << " x " << a.GetHeight() << " against "
                                         << b.GetWidth() << " x " << b.GetHeight();
  if (a.GetBuffer() == nullptr || b.GetBuffer() == nullptr)
    return ::testing::AssertionFailure() << "an image has no buffer";
  return SameRows(a.GetBuffer(), a.GetPitch(), b.GetBuffer(), b.GetPitch(), a.GetWidth(),
                  a.GetHeight(), 4);
}

inline ::testing::AssertionResult SamePixels(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.width != b.width || a.height != b.height || a.bpp != b.bpp)
    return ::testing::AssertionFailure() << "buffers of different shapes";
  return SameRows(a.data(), a.pitch, b.data(), b.pitch, a.width, a.height, a.bpp);
}

}  // namespace qfx_test
