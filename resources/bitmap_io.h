// Image files and bitmaps: the free functions of the loaders and the saver. The loaders
// themselves are methods of CImageARGB (imageutil/image_base.h) defined in bitmap_io.cpp.
#pragma once

#include <cstdint>

#include "imageutil/image_base.h"

namespace QFXImageUtility {

constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);

// Reads the bitmap as 32-bit pixels into *ppBuffer when ppBuffer and *ppBuffer are not null
// (the buffer must hold width x lines x 4 bytes): orientation 1 top row first, 2 bottom row
// first, anything else in the bitmap's own row order. The fourth byte of every pixel is 0.
// Returns width x lines x 4, or 0 for a null or empty bitmap.
int32_t ReadBitmapBits(const CDib* bitmap, int32_t orientation, uint8_t* const* ppBuffer);

// Writes the image by the path's extension, in any case: .BMP, .JPG/.JPEG, .PNG, .TIF/.TIFF.
// Returns 0; kResultFail for another extension (nothing is written), an empty image, a null
// or unusable path or a failed write; kResultOutOfMemory when memory runs out. The file is
// written under a temporary name in the same folder and renamed when complete.
int32_t SaveToFile(const CImageARGB* image, const wchar_t* path);

// Class identifier of an encoder.
struct EncoderClsid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Index of the first encoder whose MIME type equals `mime` exactly ("image/bmp", "image/jpeg",
// "image/png", "image/tiff"), its identifier copied to *clsid; -1 when there is none.
int32_t GetEncoderClsid(const wchar_t* mime, EncoderClsid* clsid);

}  // namespace QFXImageUtility
