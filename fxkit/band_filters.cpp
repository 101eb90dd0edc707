// Band-wise neighbourhood filters over the image library's row-range kernels.
#include "fxkit/band_filters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imageutil/filter_kernels.h"

namespace qfx {

using QFXImageUtility::CImageARGB;
namespace f = QFXImageUtility::filters;

namespace {

bool HasPixels(const CImageARGB& image) {
  return image.GetBuffer() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// A band's rows clipped to the image and the radius limited by the whole image's sides.
struct Band {
  int32_t width, height, begin, end, radius;
};

// The checks the whole-image calls make: false where BlurTo would do nothing.
bool BandFor(const CImageARGB& source, const CImageARGB& destination, int32_t radius,
             int32_t yBegin, int32_t yEnd, Band* band) {
  if (!HasPixels(source) || !HasPixels(destination) || radius < 0 ||
      source.GetWidth() != destination.GetWidth() || source.GetHeight() != destination.GetHeight())
    return false;
  const int32_t w = source.GetWidth(), h = source.GetHeight();
  const int32_t m = std::min(w, h);
  *band = {w, h, std::max(yBegin, 0), std::min(yEnd, h),
           2 * int64_t{radius} >= m ? (m - 1) / 2 : radius};
  return band->begin < band->end;
}

// Radius 0: the rows copied.
void CopyBand(const CImageARGB& source, CImageARGB& destination, const Band& b) {
  for (int32_t y = b.begin; y < b.end; ++y)
    std::memcpy(destination.GetPixelAddress(0, y), source.GetPixelAddress(0, y),
                static_cast<size_t>(b.width) * 4);
}

// The plain band blurs: the kernel over rows [yBegin, yEnd) with scratch(ints) of
// scratchInts(...) ints for the limited radius.
template <class ScratchSize, class Scratch>
void KernelRows(const CImageARGB& source, CImageARGB& destination, int32_t radius, int32_t yBegin,
                int32_t yEnd, f::BlurKernel kernel, ScratchSize scratchInts, Scratch scratch) {
  Band b;
  if (!BandFor(source, destination, radius, yBegin, yEnd, &b)) return;
  if (radius == 0) {
    CopyBand(source, destination, b);
    return;
  }
  kernel(destination.GetBuffer(), destination.GetPitch(), source.GetBuffer(), source.GetPitch(),
         b.width, b.begin, b.end, b.height, b.radius,
         scratch(scratchInts(b.width, b.height, b.radius)));
}

}  // namespace

void BlurRowsTo(const CImageARGB& source, CImageARGB& destination, int32_t radius, int32_t yBegin,
                int32_t yEnd) {
  BandBlur().BlurRows(source, destination, radius, yBegin, yEnd);
}

void AlphaBlurRowsTo(const CImageARGB& source, CImageARGB& destination, int32_t radius,
                     int32_t yBegin, int32_t yEnd) {
  BandBlur().AlphaBlurRows(source, destination, radius, yBegin, yEnd);
}

void BandBlur::BlurRows(const CImageARGB& source, CImageARGB& destination, int32_t radius,
                        int32_t yBegin, int32_t yEnd) {
  carry_ = Carry{};  // the scratch is about to hold other sums
  KernelRows(source, destination, radius, yBegin, yEnd, f::PickBoxBlur(source.GetSimdLevel()),
             [](int w, int, int r) { return f::BoxBlurScratch(w, r); },
             [this](size_t ints) { return Scratch(ints); });
}

void BandBlur::AlphaBlurRows(const CImageARGB& source, CImageARGB& destination, int32_t radius,
                             int32_t yBegin, int32_t yEnd) {
  carry_ = Carry{};
  KernelRows(source, destination, radius, yBegin, yEnd,
             f::PickAlphaBlur(destination.GetSimdLevel()),
             [](int w, int h, int r) { return f::AlphaBlurScratch(w, h, r); },
             [this](size_t ints) { return Scratch(ints); });
}

int32_t* BandBlur::Scratch(size_t ints) {
  // Three ints more than asked, to start at a 16-byte boundary.
  if (ints_.size() < ints + 3) ints_.resize(ints + 3);
  int32_t* p = ints_.data();
  while (reinterpret_cast<uintptr_t>(p) % 16 != 0) ++p;
  return p;
}

void BandBlur::GlowRows(const CImageARGB& source, CImageARGB& destination, int32_t radius,
                        int32_t yBegin, int32_t yEnd) {
  Band b;
  if (!BandFor(source, destination, radius, yBegin, yEnd, &b)) return;
  const int32_t level = source.GetSimdLevel();
  if (radius == 0 || level != destination.GetSimdLevel()) {
    // The two calls as they are: the radius-0 blur copies alpha too, and two levels may pick
    // two kinds of kernel.
    carry_ = Carry{};
    if (radius == 0) {
      CopyBand(source, destination, b);
    } else {
      f::PickBoxBlur(level)(destination.GetBuffer(), destination.GetPitch(), source.GetBuffer(),
                            source.GetPitch(), b.width, b.begin, b.end, b.height, b.radius,
                            Scratch(f::BoxBlurScratch(b.width, b.radius)));
    }
    CImageARGB glowBand, sourceBand;
    BandOf(glowBand, destination, b.begin, b.end);
    BandOf(sourceBand, source, b.begin, b.end);
    glowBand.ScreenBlend(sourceBand);
    return;
  }
  const Carry now{source.GetBuffer(), source.GetPitch(), b.width, b.height, b.radius, level, b.end};
  const bool resume = carry_.next == b.begin && carry_.source == now.source &&
                      carry_.pitch == now.pitch && carry_.width == now.width &&
                      carry_.height == now.height && carry_.radius == now.radius &&
                      carry_.level == now.level;
  int32_t* scratch = Scratch(f::BoxBlurScratch(b.width, b.radius));
  // Nothing carries over a call that fails half way.
  carry_ = Carry{};
  f::PickBoxGlow(level)(destination.GetBuffer(), destination.GetPitch(), source.GetBuffer(),
                        source.GetPitch(), b.width, b.begin, b.end, b.height, b.radius, scratch,
                        resume);
  carry_ = now;
}

void BandOf(CImageARGB& band, const CImageARGB& image, int32_t yBegin, int32_t yEnd) {
  band.Attach(image.GetPixelAddress(0, yBegin), image.GetWidth(), yEnd - yBegin, image.GetPitch());
  band.SetSimdLevel(image.GetSimdLevel());
}

}  // namespace qfx
