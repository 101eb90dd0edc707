// AYUV -> ARGB -> AYUV round trip in cache-sized strips.
#include "fxkit/ayuv_strips.h"

#include <algorithm>
#include <new>

#include "imageutil/image_utility.h"
#include "platform/aligned_memory.h"

namespace qfx {

using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;

int32_t ArgbStripRows(int32_t width) {
  // A 1920-pixel row takes 7680 bytes, so 8 rows fit; above 16384 pixels the division gives 0 and
  // the outer max keeps one row, while the inner max prevents division by zero.
  return std::max<int32_t>(1, 65536 / (std::max<int32_t>(width, 1) * 4));
}

void ThroughArgbStrips(const StripFrame& f, ArgbStripBody body, const void* userData) {
  if (f.rows <= 0 || f.width <= 0) return;
  const int32_t strip = std::min(ArgbStripRows(f.width), f.rows);
  const ptrdiff_t workPitch = static_cast<ptrdiff_t>(f.width) * 4;
  platform::AlignedPtr<uint8_t> work(static_cast<uint8_t*>(
      platform::AlignedMalloc(static_cast<size_t>(strip) * static_cast<size_t>(workPitch), 16)));
  // Thrown before the loop, so a failed allocation leaves the output untouched.
  if (!work) throw std::bad_alloc();
  for (int32_t y0 = 0; y0 < f.rows; y0 += strip) {
    // The last strip may be shorter: 1084 rows in strips of 8 end with 4.
    const int32_t n = std::min(strip, f.rows - y0);
    CImageAYUV source(const_cast<uint8_t*>(f.input + y0 * f.inPitch), f.width, n,
                      static_cast<int32_t>(f.inPitch));
    source.SetSimdLevel(f.simdLevel);
    CImageARGB working(work.get(), f.width, n, static_cast<int32_t>(workPitch));
    source.ToARGB(working);
    body(userData, work.get(), workPitch, y0, n);
    working.SetSimdLevel(f.simdLevel);
    // Written only after this strip's input rows were converted, which is what lets output and
    // input be the same buffer with equal pitches.
    CImageAYUV target(f.output + y0 * f.outPitch, f.width, n, static_cast<int32_t>(f.outPitch));
    working.ToAYUV(target);
  }
}

}  // namespace qfx
