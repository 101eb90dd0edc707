// Device-independent bitmaps: a reader for packed DIBs (the layout of BITMAP resources) and .bmp
// files, and a 32-bit .bmp writer. The reader stands in for the bitmap handles of the loaders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
  int32_t BitCount() const { return m_bitCount; }
  bool HasAlphaMask() const { return m_masks[3] != 0; }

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
  bool m_bitFields = false;
  size_t m_stride = 0;
  uint32_t m_masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint8_t m_palette[256][4] = {};      // B, G, R, 0; entries past the table stay black
};

// Writes a top-down B, G, R, A image as a 32-bit .bmp with an alpha bit field (124-byte header,
// rows bottom-up). Returns false on a write error or a picture too large for the format.
bool WriteBmp32(std::FILE* file, const uint8_t* top, ptrdiff_t pitch, int32_t width,
                int32_t height);

}  // namespace QFXImageUtility
