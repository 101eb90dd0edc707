// Band-wise neighbourhood filters over the image library's row-range kernels.
#include "fxkit/band_filters.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imageutil/filter_kernels.h"
#include "platform/aligned_memory.h"

namespace qfx {

using QFXImageUtility::CImageARGB;

namespace {

bool HasPixels(const CImageARGB& image) {
  return image.GetBuffer() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

}  // namespace

namespace {

using QFXImageUtility::filters::BlurKernel;

// The shared body of the band blurs: checks as the whole-image calls make them, the radius
// limit from the whole image's sides, scratch of `scratchInts` for that radius.
template <class ScratchSize>
void BlurRows(const CImageARGB& source, CImageARGB& destination, int32_t radius, int32_t yBegin,
              int32_t yEnd, BlurKernel kernel, ScratchSize scratchInts) {
  if (!HasPixels(source) || !HasPixels(destination) || radius < 0 ||
      source.GetWidth() != destination.GetWidth() || source.GetHeight() != destination.GetHeight())
    return;
  const int32_t w = source.GetWidth(), h = source.GetHeight();
  yBegin = std::max(yBegin, 0);
  yEnd = std::min(yEnd, h);
  if (yBegin >= yEnd) return;
  if (radius == 0) {
    for (int32_t y = yBegin; y < yEnd; ++y)
      std::memcpy(destination.GetPixelAddress(0, y), source.GetPixelAddress(0, y),
                  static_cast<size_t>(w) * 4);
    return;
  }
  const int32_t m = std::min(w, h);
  const int32_t r = 2 * int64_t{radius} >= m ? (m - 1) / 2 : radius;
  const size_t bytes = scratchInts(w, h, r) * sizeof(int32_t);
  platform::AlignedPtr<int32_t> scratch(static_cast<int32_t*>(platform::AlignedMalloc(bytes, 16)));
  if (!scratch) throw std::bad_alloc();
  kernel(destination.GetBuffer(), destination.GetPitch(), source.GetBuffer(), source.GetPitch(), w,
         yBegin, yEnd, h, r, scratch.get());
}

}  // namespace

void BlurRowsTo(const CImageARGB& source, CImageARGB& destination, int32_t radius, int32_t yBegin,
                int32_t yEnd) {
  namespace f = QFXImageUtility::filters;
  BlurRows(source, destination, radius, yBegin, yEnd, f::PickBoxBlur(source.GetSimdLevel()),
           [](int w, int, int r) { return f::BoxBlurScratch(w, r); });
}

void AlphaBlurRowsTo(const CImageARGB& source, CImageARGB& destination, int32_t radius,
                     int32_t yBegin, int32_t yEnd) {
  namespace f = QFXImageUtility::filters;
  BlurRows(source, destination, radius, yBegin, yEnd, f::PickAlphaBlur(destination.GetSimdLevel()),
           [](int w, int h, int r) { return f::AlphaBlurScratch(w, h, r); });
}

void BandOf(CImageARGB& band, const CImageARGB& image, int32_t yBegin, int32_t yEnd) {
  band.Attach(image.GetPixelAddress(0, yBegin), image.GetWidth(), yEnd - yBegin, image.GetPitch());
  band.SetSimdLevel(image.GetSimdLevel());
}

}  // namespace qfx
