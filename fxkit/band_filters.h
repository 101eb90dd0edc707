// Neighbourhood filters of the image library for one band of destination rows, so that a
// frame's bands can run on the strip runner: each band reads the rows it needs (its halo) from
// the unchanged whole source and writes only its own rows, with the bytes of the whole-image
// call.
#pragma once

#include <cstdint>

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

// Points `band` at rows [yBegin, yEnd) of `image`, with its pitch and SIMD level, for the
// per-pixel operations (blends, copies) that a band can run on its own.
void BandOf(QFXImageUtility::CImageARGB& band, const QFXImageUtility::CImageARGB& image,
            int32_t yBegin, int32_t yEnd);

}  // namespace qfx
