// The area dreamy glow and pencil sketch work in: the Mask rectangle in pixels, and the
// feathered paste of the worked picture into the frame in a box or ellipse.
#pragma once

#include <cstdint>

#include "fxkit/params.h"
#include "fxkit/rect.h"
#include "imageutil/image_utility.h"

namespace qfx::stylize {

// False for a rectangle with a NaN or infinite fraction.
bool MaskIsFinite(const ParamRect& mask);

// The Mask fractions clamped to 0 .. 1 (so the rectangle never leaves the frame), then
// trunc(fraction x size) in single precision. Call with a finite mask only.
ParamRect ClampMask(const ParamRect& mask);
PixelRect MaskToPixels(const ParamRect& mask, int32_t width, int32_t height);

// MaskType values of the two effects: other values paste nothing.
enum MaskShape : int32_t { kShapeBox = 0, kShapeEllipse = 1 };

// Pastes `source` (exactly the rectangle's size) into `target` at `rect` with an edge feathered
// over `depth` of the half size, in the shape `maskType` names; an empty rectangle or another
// shape pastes nothing.
void FeatherPaste(QFXImageUtility::CImageARGB& target, const QFXImageUtility::CImageARGB& source,
                  const PixelRect& rect, int32_t maskType, float depth);
// Rows [rowBegin, rowEnd) of that paste (0 is the rectangle's top row), with the bytes the whole
// paste gives them, so that bands of rows can paste on their own. `source` is still the whole
// rectangle's picture.
void FeatherPasteRows(QFXImageUtility::CImageARGB& target,
                      const QFXImageUtility::CImageARGB& source, const PixelRect& rect,
                      int32_t maskType, float depth, int32_t rowBegin, int32_t rowEnd);

// True when FeatherPaste of this shape and depth is a plain copy of every pixel of the rectangle.
bool PasteIsCopy(int32_t maskType, float depth);

// Points `view` (a default-constructed image) at `rect` of `image`, which holds it, and gives it
// `simdLevel`.
void ViewAt(QFXImageUtility::CImageARGB& view, const QFXImageUtility::CImageARGB& image,
            const PixelRect& rect, int32_t simdLevel);

}  // namespace qfx::stylize
