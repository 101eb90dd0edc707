// Mask rectangle and feathered paste shared by dreamy glow and pencil sketch.
#include "stylize/effect_area.h"

#include <algorithm>
#include <cmath>

#include "fxkit/band_filters.h"

namespace qfx::stylize {

using QFXImageUtility::CImageARGB;

// Turns a mask given in fractions of the frame into a pixel rectangle, and puts a picture of that
// size back into the frame there. MaskToPixels clamps the fractions before it scales them.
// FeatherPaste is FeatherPasteRows over the full height, and PasteIsCopy decides there between a
// row copy and a feathered blend.
bool MaskIsFinite(const ParamRect& m) {
  return std::isfinite(m.left) && std::isfinite(m.top) && std::isfinite(m.right) &&
         std::isfinite(m.bottom);
}

ParamRect ClampMask(const ParamRect& m) {
  // A NaN passes through std::clamp unchanged, and converting it to an integer afterwards is
  // undefined, so callers need MaskIsFinite first.
  auto unit = [](float f) { return std::clamp(f, 0.0f, 1.0f); };
  return {unit(m.left), unit(m.top), unit(m.right), unit(m.bottom)};
}

PixelRect MaskToPixels(const ParamRect& mask, int32_t width, int32_t height) {
  const ParamRect m = ClampMask(mask);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  PixelRect r;
  // Each edge is truncated on its own: 0.25 and 0.75 of 1001 pixels give 250 and 750. Edges in the
  // wrong order are not swapped.
  r.left = static_cast<int32_t>(m.left * w);
  r.right = static_cast<int32_t>(m.right * w);
  r.top = static_cast<int32_t>(m.top * h);
  r.bottom = static_cast<int32_t>(m.bottom * h);
  return r;
}

void FeatherPaste(CImageARGB& target, const CImageARGB& source, const PixelRect& rect,
                  int32_t maskType, float depth) {
  FeatherPasteRows(target, source, rect, maskType, depth, 0, rect.Height());
}

// The negated test makes a NaN depth count as no feathering, like zero or a negative depth.
bool PasteIsCopy(int32_t maskType, float depth) { return maskType == kShapeBox && !(depth > 0.0f); }

void FeatherPasteRows(CImageARGB& target, const CImageARGB& source, const PixelRect& rect,
                      int32_t maskType, float depth, int32_t rowBegin, int32_t rowEnd) {
  if (rect.Empty() || (maskType != kShapeBox && maskType != kShapeEllipse)) return;
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, rect.Height());
  if (rowBegin >= rowEnd) return;
  if (PasteIsCopy(maskType, depth)) {
    // A box without a feathered band copies every pixel: the same bytes, row by row.
    CImageARGB area, from, to;
    if (target.GetSubImage(area, rect.left, rect.top, rect.Width(), rect.Height()) &&
        area.IsSameSize(source)) {
      BandOf(to, area, rowBegin, rowEnd);
      BandOf(from, source, rowBegin, rowEnd);
      to.CopyFrom(from);
    }
    return;
  }
  // The blend gets the whole rectangle besides the row range, because the feather depends on the
  // full size, not the band's.
  target.FeatherBlendRows(source, rect.left, rect.top, rect.Width(), rect.Height(), maskType, depth,
                          rowBegin, rowEnd);
}

void ViewAt(CImageARGB& view, const CImageARGB& image, const PixelRect& rect, int32_t simdLevel) {
  image.GetSubImage(view, rect.left, rect.top, rect.Width(), rect.Height());
  view.SetSimdLevel(simdLevel);
}

}  // namespace qfx::stylize
