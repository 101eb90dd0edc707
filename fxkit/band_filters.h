// Neighbourhood filters of the image library for one band of destination rows, so that a
// frame's bands can run on the strip runner: each band reads the rows it needs (its halo) from
// the unchanged whole source and writes only its own rows, with the bytes of the whole-image
// call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageutil/image_utility.h"

namespace qfx {

// Rows [yBegin, yEnd) of source.BlurTo(destination, radius): the box blur at the source's SIMD
// level, radius limited by the whole image as BlurTo limits it, radius 0 a row copy. The two
// images must not share pixels. Does nothing where BlurTo would do nothing. Throws
// std::bad_alloc when the band's column sums cannot be had.
void BlurRowsTo(const QFXImageUtility::CImageARGB& source, QFXImageUtility::CImageARGB& destination,
                int32_t radius, int32_t yBegin, int32_t yEnd);

// Rows [yBegin, yEnd) of source.AlphaBlurTo(destination, radius): the alpha-aware box blur at
// the destination's SIMD level, with the same radius limit and radius-0 copy. The two images
// must not share pixels. Throws std::bad_alloc when the band's scratch cannot be had.
void AlphaBlurRowsTo(const QFXImageUtility::CImageARGB& source,
                     QFXImageUtility::CImageARGB& destination, int32_t radius, int32_t yBegin,
                     int32_t yEnd);

// One strip's blur scratch, kept from frame to frame so that a steady frame size allocates
// nothing (the two functions above make one for the call), and the column sums of its last glow
// rows, so that the strip's next step carries them on to the rows below instead of summing its
// halo rows again. One object per strip: strips running at once each need their own.
class BandBlur {
 public:
  // Rows [yBegin, yEnd) of the glow: source.BlurTo(destination, radius), then
  // destination.ScreenBlend(source) on those rows, with the bytes of those two calls at the
  // images' SIMD levels, in one pass where both images have the same level. Does nothing where
  // BlurTo would do nothing. The images must not share pixels. A call starting where the
  // previous one since Restart ended, on the same source and radius, carries its sums on.
  // Throws std::bad_alloc when the scratch cannot be had.
  void GlowRows(const QFXImageUtility::CImageARGB& source, QFXImageUtility::CImageARGB& destination,
                int32_t radius, int32_t yBegin, int32_t yEnd);
  // Forgets the carried sums: call it where a strip starts its rows of a new frame, whose
  // pixels may have changed under the same pointers.
  void Restart() { carry_ = Carry{}; }
  // BlurRowsTo and AlphaBlurRowsTo in the kept scratch (they carry nothing on).
  void BlurRows(const QFXImageUtility::CImageARGB& source, QFXImageUtility::CImageARGB& destination,
                int32_t radius, int32_t yBegin, int32_t yEnd);
  void AlphaBlurRows(const QFXImageUtility::CImageARGB& source,
                     QFXImageUtility::CImageARGB& destination, int32_t radius, int32_t yBegin,
                     int32_t yEnd);

 private:
  int32_t* Scratch(size_t ints);

  struct Carry {
    const uint8_t* source = nullptr;
    ptrdiff_t pitch = 0;
    int32_t width = 0, height = 0, radius = -1, level = -1;
    int32_t next = -1;  // the row after the last one worked
  };
  std::vector<int32_t> ints_;
  Carry carry_;
};

// Points `band` at rows [yBegin, yEnd) of `image`, with its pitch and SIMD level, for the
// per-pixel operations (blends, copies) that a band can run on its own.
void BandOf(QFXImageUtility::CImageARGB& band, const QFXImageUtility::CImageARGB& image,
            int32_t yBegin, int32_t yEnd);

}  // namespace qfx
