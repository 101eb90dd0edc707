// Argument tests shared by the pixel operations: an operation touches nothing unless every image
// it walks has a buffer, a positive size and a pitch of at least one row.
#pragma once

#include <cstdint>

#include "imageutil/image_base.h"

namespace QFXImageUtility {

// A pitch shorter than a row would make rows overlap and the last one run past the buffer.
inline bool HasPixels(const CImageBase& image) {
  return image.GetBuffer() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0 &&
         static_cast<int64_t>(image.GetPitch()) >=
             static_cast<int64_t>(image.GetWidth()) * image.GetBytesPerPixel();
}

// Both images have pixels and the same width and height (pitches may differ).
inline bool SameSizePixels(const CImageBase& a, const CImageBase& b) {
  return HasPixels(a) && HasPixels(b) && a.IsSameSize(b);
}

}  // namespace QFXImageUtility
