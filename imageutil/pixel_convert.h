// Pixel-format conversion: BT.601 studio range in 1/4096 fixed point, one colour at a time.
// The image conversions (ToAYUV, ToARGB, ToGray, ...) are methods of the containers.
#pragma once

#include <cstdint>

#include "imageutil/image_base.h"

namespace QFXImageUtility {

// One colour at a time (colour parameters, key colours). Inputs are expected in 0-255; results
// are not clamped. A null output pointer is skipped.
void RGBToYUV(int32_t r, int32_t g, int32_t b, int32_t* y, int32_t* u, int32_t* v);
void YUVToRGB(int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g, int32_t* b);
void RGBToLuma(uint8_t r, uint8_t g, uint8_t b, uint8_t* luma);

}  // namespace QFXImageUtility
