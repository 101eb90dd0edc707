// Device-independent bitmaps: a reader for packed DIBs (the layout of BITMAP resources) and .bmp
// files, standing in for the bitmap handles of the loaders. The BMP codec (dib.cpp) decodes
// .bmp files through it and writes 32-bit ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QFXImageUtility {

// Pictures above this many pixels are refused by every decoder (a 2^28-pixel ARGB image
// already takes 1 GiB). The fuzz targets build with a smaller limit.
#ifdef QFX_DECODE_MAX_PIXELS
constexpr int64_t kMaxDecodePixels = QFX_DECODE_MAX_PIXELS;
#else
constexpr int64_t kMaxDecodePixels = int64_t{1} << 28;
#endif

// A parsed bitmap: 1, 4, 8, 16, 24 or 32 bits per pixel, uncompressed or with bit-field masks,
// with its colour table, rows bottom-up or top-down. It points into the bytes it was parsed
// from, which must outlive it.
class CDib {
 public:
  // What the fourth byte of each read pixel becomes.
  enum class FourthByte {
    kZero,          // always 0, as a 32-bit read of a device bitmap gives it
    kAlphaOrOpaque  // the alpha bit field where the bitmap has one, else 255
  };

  CDib() = default;

  // A packed DIB: info header (12, 40, 52, 56, 108 or 124 bytes), masks, colour table, bits.
  // Returns false and leaves the object empty for malformed, truncated or oversized data.
  bool ParsePacked(const uint8_t* data, size_t size);
  // A .bmp file: the 14-byte file header ("BM", size, offset of the bits), then a packed DIB.
  bool ParseFile(const uint8_t* data, size_t size);

  bool IsValid() const { return m_bits != nullptr; }
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }  // always positive
  bool IsTopDown() const { return m_topDown; }

  // Writes the picture as 32-bit B, G, R, X pixels, rows `pitch` bytes apart, the top row first
  // when `topDown`, else the bottom row first. Nothing happens for an empty object.
  void ReadPixels(uint8_t* dst, ptrdiff_t pitch, bool topDown, FourthByte fourth) const;

 private:
  bool Parse(const uint8_t* data, size_t size, size_t bitsOffset);
  void Reset();
  void ReadRow(const uint8_t* src, uint8_t* dst, FourthByte fourth) const;

  const uint8_t* m_bits = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  bool m_topDown = false;
  int32_t m_bitCount = 0;
  size_t m_stride = 0;
  uint32_t m_masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint8_t m_palette[256][4] = {};      // B, G, R, 0; entries past the table stay black
};

// Reads the bitmap as 32-bit pixels into *ppBuffer when ppBuffer and *ppBuffer are not null
// (the buffer must hold width x lines x 4 bytes): orientation 1 top row first, 2 bottom row
// first, anything else in the bitmap's own row order. The fourth byte of every pixel is 0.
// Returns width x lines x 4, or 0 for a null or empty bitmap.
int32_t ReadBitmapBits(const CDib* bitmap, int32_t orientation, uint8_t* const* ppBuffer);

}  // namespace QFXImageUtility
