// Compositing and drawing: the blend modes and the transformed draw. The blends themselves
// (AlphaBlend, Composite, DrawImage, ...) are methods of the containers.
#pragma once

#include <cstdint>

#include "imageutil/image_base.h"

namespace QFXImageUtility {

// Drawing modes of DrawImage and DrawImageTransformed.
enum BlendMode : int32_t {
  BlendAlpha = 0,
  BlendAdd = 1,
  BlendComposite = 7,
  BlendCompositeOpaque = 8,
};

// Draws the source stretched to width x height, rotated by `angle` (radians) about its centre
// and stretched vertically by `verticalScale`, centred on (centerX, centerY). Pixels that map
// outside the source are left alone.
void DrawImageTransformed(CImageARGB& destination, const CImageARGB& source, int32_t mode,
                          float centerX, float centerY, float width, float height,
                          float verticalScale, float angle, uint8_t opacity);
void DrawImageTransformed(CImageAYUV& destination, const CImageAYUV& source, int32_t mode,
                          float centerX, float centerY, float width, float height,
                          float verticalScale, float angle, uint8_t opacity);

}  // namespace QFXImageUtility
