// The codecs behind image_files.cpp and the module's resources, one file each: png_codec.cpp,
// jpeg_codec.cpp, tiff_codec.cpp and dib.cpp (BMP). Decoders give straight-alpha 8-bit
// B, G, R, A; encoders take rows in the file's own sample layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "resources/dib.h"
#include "resources/image_files.h"

namespace QFXImageUtility {

// Largest file read: an uncompressed 16-bit RGBA picture of the largest size, and some.
constexpr uint64_t kMaxFileBytes = static_cast<uint64_t>(kMaxDecodePixels) * 8 + (1u << 20);

inline bool SizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= static_cast<uint64_t>(kMaxDecodePixels) &&
         height <= static_cast<uint64_t>(kMaxDecodePixels) &&
         width * height <= static_cast<uint64_t>(kMaxDecodePixels);
}

// Straight colour from a colour premultiplied by alpha.
inline void Unpremultiply(uint8_t* px) {
  const unsigned a = px[3];
  if (a == 255) return;
  for (int c = 0; c < 3; ++c) {
    const unsigned v = a == 0 ? 0 : (px[c] * 255u + a / 2) / a;
    px[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

inline bool LittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

// A picture to encode: `fill` writes row `y` as `width` x `channels` samples (grey, grey and
// alpha, R G B or R G B A), bytes at 8 bits, values in this machine's byte order at 16.
struct EncodeRows {
  int32_t width;
  int32_t height;
  int channels;
  int bits;
  const void* context;
  void (*fill)(const void* context, int32_t y, uint8_t* row);
  PngCompression png = PngCompression::kFast;
};

// Each decoder fills a fresh `out` and returns true only when the whole picture was read;
// `depth` (may be null) then receives what the file holds beyond 8-bit colour.
bool DecodePng(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth);
bool DecodeJpeg(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth);
bool DecodeTiff(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth);
bool DecodeBmp(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth);

// Each encoder returns false on a write error or a layout its format does not hold.
bool WritePng(std::FILE* file, const EncodeRows& rows);   // every layout
bool WriteJpeg(std::FILE* file, const EncodeRows& rows);  // 8-bit, 1 or 3 channels
bool WriteTiff(std::FILE* file, const EncodeRows& rows);  // every layout
bool WriteBmp(std::FILE* file, const EncodeRows& rows);   // 8-bit, 3 or 4 channels

}  // namespace QFXImageUtility
