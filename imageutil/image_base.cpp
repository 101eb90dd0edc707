// Image containers: construction, ownership and the byte fill.
#include "imageutil/image_base.h"

#include <cstring>
#include <new>

namespace QFXImageUtility {

CImageBase::CImageBase()
    : m_pBuffer(nullptr),
      m_nWidth(0),
      m_nHeight(0),
      m_nPitch(0),
      m_nBytesPerPixel(0),
      m_bOwnsBuffer(0),
      m_nDecodeOption(0),
      m_nSimdLevel(1) {}

// Borrows the buffer: it is not freed here and has to outlive the image. The sizes are taken as
// given.
CImageBase::CImageBase(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch,
                       int32_t bytesPerPixel)
    : m_pBuffer(buffer),
      m_nWidth(width),
      m_nHeight(height),
      m_nPitch(pitch),
      m_nBytesPerPixel(bytesPerPixel),
      m_bOwnsBuffer(0),
      m_nDecodeOption(0),
      m_nSimdLevel(1) {}

namespace {
// Turns an allocation failure into a null return plus a code in *result, which may be null. A zero
// or negative size is no failure: it gives a non-null array of length 0.
uint8_t* TryAllocate(int32_t height, int32_t pitch, int32_t* result) {
  if (result) *result = 0;
  // Must come before the size calculation: kNoPitch is negative and would otherwise pass for an
  // empty image and report success.
  if (pitch == CImageBase::kNoPitch) {
    if (result) *result = kResultOutOfMemory;
    return nullptr;
  }
  try {
    size_t bytes = height > 0 && pitch > 0 ? static_cast<size_t>(height) * pitch : 0;
    return new uint8_t[bytes];
  } catch (const std::bad_alloc&) {
    if (result) *result = kResultOutOfMemory;
    return nullptr;
  }
}
}  // namespace

CImageBase::CImageBase(int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel,
                       int32_t* result)
    : m_pBuffer(nullptr),
      m_nWidth(width),
      m_nHeight(height),
      m_nPitch(pitch),
      m_nBytesPerPixel(bytesPerPixel),
      m_bOwnsBuffer(1),
      m_nDecodeOption(0),
      m_nSimdLevel(1) {
  m_pBuffer = TryAllocate(height, pitch, result);
  // Keeps the marker value out of later address arithmetic. Width and height keep the requested
  // values even when the allocation failed, so only the buffer pointer tells.
  if (pitch == kNoPitch) m_nPitch = 0;
}

// A borrowed buffer is shared with the source, an owned one is duplicated, row padding included.
// SIMD level and decode option are not taken over but start at their defaults.
CImageBase::CImageBase(const CImageBase& source, int32_t* result)
    : m_pBuffer(nullptr),
      m_nWidth(source.m_nWidth),
      m_nHeight(source.m_nHeight),
      m_nPitch(source.m_nPitch),
      m_nBytesPerPixel(source.m_nBytesPerPixel),
      m_bOwnsBuffer(source.m_bOwnsBuffer),
      m_nDecodeOption(0),
      m_nSimdLevel(1) {
  if (result) *result = 0;
  if (!source.m_bOwnsBuffer) {
    m_pBuffer = source.m_pBuffer;
    return;
  }
  m_pBuffer = TryAllocate(m_nHeight, m_nPitch, result);
  // The source may own a null buffer if its own allocation failed.
  if (m_pBuffer && source.m_pBuffer && m_nHeight > 0 && m_nPitch > 0)
    std::memcpy(m_pBuffer, source.m_pBuffer, static_cast<size_t>(m_nHeight) * m_nPitch);
}

CImageBase::~CImageBase() { ReleaseBuffer(); }

// Can be called repeatedly, since ownership is dropped with the pointer. The size fields are left
// alone; CreateBuffer and AttachBuffer set them straight afterwards.
void CImageBase::ReleaseBuffer() {
  if (m_bOwnsBuffer) delete[] m_pBuffer;
  m_pBuffer = nullptr;
  m_bOwnsBuffer = 0;
}

void CImageBase::CreateBuffer(int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel) {
  // The old pixels go first, so they are lost even if the new allocation fails.
  ReleaseBuffer();
  m_nBytesPerPixel = bytesPerPixel;
  m_nWidth = width;
  m_nHeight = height;
  m_nPitch = pitch;
  if (pitch == kNoPitch) {
    m_nPitch = 0;
    throw std::bad_alloc();
  }
  size_t bytes = height > 0 && pitch > 0 ? static_cast<size_t>(height) * pitch : 0;
  m_pBuffer = new uint8_t[bytes];  // on std::bad_alloc the image stays empty and not owning
  m_bOwnsBuffer = 1;
}

void CImageBase::AttachBuffer(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch,
                              int32_t bytesPerPixel) {
  // An owned block is freed before the new pointer is stored, so `buffer` must not point into it.
  ReleaseBuffer();
  m_nBytesPerPixel = bytesPerPixel;
  m_nWidth = width;
  m_nHeight = height;
  m_nPitch = pitch;
  m_pBuffer = buffer;
  m_bOwnsBuffer = 0;
}

void CImageBase::FillBytes(int32_t value) {
  if (m_pBuffer == nullptr || m_nPitch <= 0 || m_nHeight <= 0) return;
  // Writes whole rows by pitch, padding included, so the buffer must hold pitch x height bytes.
  std::memset(m_pBuffer, value & 0xFF, static_cast<size_t>(m_nPitch) * m_nHeight);
}

}  // namespace QFXImageUtility
