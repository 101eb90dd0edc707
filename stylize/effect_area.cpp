// Mask rectangle and feathered paste shared by dreamy glow and pencil sketch.
#include "stylize/effect_area.h"

#include <algorithm>
#include <cmath>

namespace qfx::stylize {

using QFXImageUtility::CImageARGB;

bool MaskIsFinite(const ParamRect& m) {
  return std::isfinite(m.left) && std::isfinite(m.top) && std::isfinite(m.right) &&
         std::isfinite(m.bottom);
}

ParamRect ClampMask(const ParamRect& m) {
  auto unit = [](float f) { return std::clamp(f, 0.0f, 1.0f); };
  return {unit(m.left), unit(m.top), unit(m.right), unit(m.bottom)};
}

PixelRect MaskToPixels(const ParamRect& mask, int32_t width, int32_t height) {
  const ParamRect m = ClampMask(mask);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  PixelRect r;
  r.left = static_cast<int32_t>(m.left * w);
  r.right = static_cast<int32_t>(m.right * w);
  r.top = static_cast<int32_t>(m.top * h);
  r.bottom = static_cast<int32_t>(m.bottom * h);
  return r;
}

void FeatherPaste(CImageARGB& target, const CImageARGB& source, const PixelRect& rect,
                  int32_t maskType, float depth) {
  if (rect.Empty() || (maskType != kShapeBox && maskType != kShapeEllipse)) return;
  if (maskType == kShapeBox && !(depth > 0.0f)) {
    // A box without a feathered band copies every pixel: the same bytes, row by row.
    CImageARGB area;
    if (target.GetSubImage(area, rect.left, rect.top, rect.Width(), rect.Height()) &&
        area.IsSameSize(source))
      area.CopyFrom(source);
    return;
  }
  target.FeatherBlend(source, rect.left, rect.top, rect.Width(), rect.Height(), maskType, depth);
}

void ViewAt(CImageARGB& view, const CImageARGB& image, const PixelRect& rect, int32_t simdLevel) {
  image.GetSubImage(view, rect.left, rect.top, rect.Width(), rect.Height());
  view.SetSimdLevel(simdLevel);
}

}  // namespace qfx::stylize
