// Whole-frame ARGB work images of a neighbourhood effect, kept in its instance: made at Prepare
// or by the first frame of a size and reused by every later frame of that size, so a steady
// stream of frames allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/image_utility.h"

namespace qfx {

template <size_t N>
class WorkImages {
 public:
  // Brings every image to width x height (keeping them when they have that size already) and
  // to `simdLevel`. Their contents are whatever the last frame left. Throws std::bad_alloc;
  // the images are then empty and the next call makes them again.
  void Fit(int32_t width, int32_t height, int32_t simdLevel) {
    if (width != width_ || height != height_) {
      width_ = height_ = 0;
      for (QFXImageUtility::CImageARGB& image : images_) image.Create(width, height);
      width_ = width;
      height_ = height;
    }
    for (QFXImageUtility::CImageARGB& image : images_) image.SetSimdLevel(simdLevel);
  }
  // Frees the images (Release, Unprepare).
  void Clear() {
    for (QFXImageUtility::CImageARGB& image : images_) image.Attach(nullptr, 0, 0, 0);
    width_ = height_ = 0;
  }
  bool Fits(int32_t width, int32_t height) const { return width == width_ && height == height_; }
  QFXImageUtility::CImageARGB& operator[](size_t i) { return images_[i]; }

 private:
  QFXImageUtility::CImageARGB images_[N];
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace qfx
