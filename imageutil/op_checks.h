// Argument tests shared by the pixel operations: an operation touches nothing unless every image
// it walks has a buffer and a positive size.
#pragma once

#include "imageutil/image_utility.h"

namespace QFXImageUtility {

inline bool HasPixels(const CImageBase& image) {
  return image.GetBuffer() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// Both images have pixels and the same width and height (pitches may differ).
inline bool SameSizePixels(const CImageBase& a, const CImageBase& b) {
  return HasPixels(a) && HasPixels(b) && a.IsSameSize(b);
}

}  // namespace QFXImageUtility
