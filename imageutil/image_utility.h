// The QFXImageUtility library: image containers over owned or borrowed pixel buffers (ARGB,
// AYUV, 8-bit) and every pixel operation on them. This is the library's one public header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QFXImageUtility {

constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

class CImageBase {
 public:
  CImageBase();
  CImageBase(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel);
  // Allocates height x pitch bytes; reports failure through *result (E_OUTOFMEMORY, null buffer).
  CImageBase(int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel,
             int32_t* result = nullptr);
  CImageBase(const CImageBase& source, int32_t* result = nullptr);
  CImageBase& operator=(const CImageBase&) = delete;
  virtual ~CImageBase();

  int32_t SetSimdLevel(int32_t level) {
    m_nSimdLevel = level;
    return 0;
  }
  int32_t GetSimdLevel() const { return m_nSimdLevel; }
  int32_t GetWidth() const { return m_nWidth; }
  int32_t GetHeight() const { return m_nHeight; }
  int32_t GetPitch() const { return m_nPitch; }
  int32_t GetBytesPerPixel() const { return m_nBytesPerPixel; }
  bool OwnsBuffer() const { return m_bOwnsBuffer != 0; }
  uint8_t* GetBuffer() const { return m_pBuffer; }
  int32_t GetPixelCount() const { return m_nWidth * m_nHeight; }
  uint8_t* GetPixelAddress(int32_t x, int32_t y) const {
    return m_pBuffer + static_cast<ptrdiff_t>(x) * m_nBytesPerPixel +
           static_cast<ptrdiff_t>(y) * m_nPitch;
  }
  int32_t IsSameSize(const CImageBase& other) const {
    return m_nWidth == other.m_nWidth && m_nHeight == other.m_nHeight ? 1 : 0;
  }
  void FillBytes(int32_t value);
  int32_t SetDecodeOption(int32_t option) {
    m_nDecodeOption = option;
    return 0;
  }
  int32_t GetDecodeOption() const { return m_nDecodeOption; }

 protected:
  // Releases an owned buffer and leaves the image empty and not owning.
  void ReleaseBuffer();
  // Frees an owned buffer, then allocates height x pitch bytes (std::bad_alloc propagates and
  // leaves the image empty and not owning).
  void CreateBuffer(int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel);
  void AttachBuffer(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch,
                    int32_t bytesPerPixel);

  uint8_t* m_pBuffer;
  int32_t m_nWidth;
  int32_t m_nHeight;
  int32_t m_nPitch;
  int32_t m_nBytesPerPixel;
  int32_t m_bOwnsBuffer;
  int32_t m_nDecodeOption;
  int32_t m_nSimdLevel;
};

class CImageByte;
class CImageAYUV;

class CImageARGB : public CImageBase {
 public:
  CImageARGB() = default;
  CImageARGB(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch)
      : CImageBase(buffer, width, height, pitch, 4) {}
  CImageARGB(int32_t width, int32_t height) : CImageBase(width, height, width * 4, 4) {}
  CImageARGB(const CImageARGB& source) : CImageBase(source) {}
  ~CImageARGB() override = default;

  void Create(int32_t width, int32_t height) { CreateBuffer(width, height, width * 4, 4); }
  void Attach(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch) {
    AttachBuffer(buffer, width, height, pitch, 4);
  }

  // ---- pixel-format conversion (pixel_convert.cpp) ----
  // BT.601 studio range in 1/4096 fixed point. Source and destination may be the same image
  // (same buffer and pitch); images of different size are left alone.
  void ToAYUV(CImageAYUV& destination) const;
  // Replaces B, G and R by the studio-range luma (16 for black, 235 for white).
  void ToGray();
  void ToGrayImage(CImageByte& destination) const;
  // B = G = R = the grey byte; this image's alpha is kept.
  void CopyFromGray(const CImageByte& source);
  // Byte `channel` (0 B, 1 G, 2 R, 3 A) of every pixel from / to a byte image of the same size.
  void CopyChannelFrom(const CImageByte& source, int32_t channel);
  void CopyChannelTo(CImageByte& destination, int32_t channel) const;

  // ---- compositing and drawing (composite.cpp, draw.cpp) ----

  // ---- resizing (image_scaler.cpp) ----

  // ---- filters (filters.cpp) ----

  // ---- bitmap loading and saving (bitmap_io.cpp) ----
};

class CImageAYUV : public CImageBase {
 public:
  CImageAYUV() = default;
  CImageAYUV(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch)
      : CImageBase(buffer, width, height, pitch, 4) {}
  CImageAYUV(int32_t width, int32_t height) : CImageBase(width, height, width * 4, 4) {}
  CImageAYUV(const CImageAYUV& source) : CImageBase(source) {}
  ~CImageAYUV() override = default;

  void Create(int32_t width, int32_t height) { CreateBuffer(width, height, width * 4, 4); }
  void Attach(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch) {
    AttachBuffer(buffer, width, height, pitch, 4);
  }

  // ---- pixel-format conversion (pixel_convert.cpp) ----

  // ---- compositing and drawing (composite.cpp, draw.cpp) ----

  // ---- resizing (image_scaler.cpp) ----
};
  // Clamped to 0-255 per channel; alpha copied. In place when destination shares the buffer.
  void ToARGB(CImageARGB& destination) const;

class CImageByte : public CImageBase {
 public:
  CImageByte() = default;
  CImageByte(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch)
      : CImageBase(buffer, width, height, pitch, 1) {}
  CImageByte(int32_t width, int32_t height) : CImageBase(width, height, width, 1) {}
  CImageByte(const CImageByte& source) : CImageBase(source) {}
  ~CImageByte() override = default;

  void Create(int32_t width, int32_t height) { CreateBuffer(width, height, width, 1); }
  void Attach(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch) {
    AttachBuffer(buffer, width, height, pitch, 1);
  }

  // ---- pixel-format conversion (pixel_convert.cpp) ----

  // ---- filters (filters.cpp) ----
};

// ---- free functions: conversion (pixel_convert.cpp) ----

// ---- free functions: drawing (draw.cpp) ----

// ---- the scaler (image_scaler.cpp) ----

}  // namespace QFXImageUtility
// One colour at a time (colour parameters, key colours). Inputs are expected in 0-255; results
// are not clamped. A null output pointer is skipped.
void RGBToYUV(int32_t r, int32_t g, int32_t b, int32_t* y, int32_t* u, int32_t* v);
void YUVToRGB(int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g, int32_t* b);
void RGBToLuma(uint8_t r, uint8_t g, uint8_t b, uint8_t* luma);
