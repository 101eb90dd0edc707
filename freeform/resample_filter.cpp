// The five resampling kernels (one constant instance each) and the contributor-list rule.
#include "freeform/resample_filter.h"

#include <algorithm>
#include <cmath>

namespace qfx::freeform {

// Evaluates five resampling kernels and turns any one of them into a normalised contributor list.
// FilterOfKind hands out one of the constant instances; AppendContributors asks it for Support to
// size a window of source pixels around a centre, calls Weight for each pixel in that window, and
// divides the results by their sum. The instances hold no changing state, so concurrent use needs
// no lock.
float ResampleFilterPoint::Weight(float x) const { return std::fabs(x) < 1.0f ? 1.0f : 0.0f; }

float ResampleFilterBox::Weight(float x) const { return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f; }

float ResampleFilterTriangle::Weight(float x) const {
  const float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

float ResampleFilterMitchell::Weight(float x) const {
  const float a = std::fabs(x);
  if (a < 1.0f) return a * a * (a * p3 + p2) + p0;
  if (a < 2.0f) return a * ((q3 * a + q2) * a + q1) + q0;
  return 0.0f;
}

float ResampleFilterLanczos3::Weight(float x) const {
  constexpr float kPi = 3.1415927f;
  const float a = std::fabs(x);
  // Written as a negated comparison so that a NaN distance also gives 0.
  if (!(a < 3.0f)) return 0.0f;
  // The quotient at 0 would be 0 / 0, a NaN, so its limit 1 is used.
  const float s1 = a == 0.0f ? 1.0f : std::sin(kPi * a) / (kPi * a);
  const float t = a / 3.0f;
  const float s2 = t == 0.0f ? 1.0f : std::sin(kPi * t) / (kPi * t);
  return s1 * s2;
}

namespace {

constexpr ResampleFilterPoint kPoint;
constexpr ResampleFilterBox kBox;
constexpr ResampleFilterTriangle kTriangle;
constexpr ResampleFilterMitchell kMitchell;
constexpr ResampleFilterLanczos3 kLanczos3;

}  // namespace

const ResampleFilter& FilterOfKind(int32_t kind) {
  switch (kind) {
    case kFilterPoint:
      return kPoint;
    case kFilterBox:
      return kBox;
    case kFilterTriangle:
      return kTriangle;
    case kFilterMitchell:
      return kMitchell;
    default:
      return kLanczos3;
  }
}

int32_t AppendContributors(const ResampleFilter& filter, float centre, int32_t extent, float scale,
                           std::vector<float>* out) {
  // A span of 0 (or one that is not a number) widens the window to the whole axis; every
  // weight is then 0.
  const float s = std::isnan(scale) ? 0.0f : std::min(1.0f, scale);
  // Shrinking widens the window: the triangle at scale 0.5 has width 1 / 0.5 = 2, so centre 5
  // takes pixels 3 to 7 with weights 0, 0.25, 0.5, 0.25, 0.
  const float width = filter.Support() / s;
  // The window in float first: its ends may be infinite or beyond any int.
  const float lo = std::ceil(centre - width);
  const float hi = std::floor(centre + width);
  // The bounds are compared as floats before the cast, since converting an out-of-range float to
  // int is undefined. A window wholly past either end gives a count of 0.
  const int32_t first =
      lo > 0.0f ? (lo < static_cast<float>(extent) ? static_cast<int32_t>(lo) : extent) : 0;
  const int32_t last = hi < static_cast<float>(extent - 1)
                           ? (hi > -1.0f ? static_cast<int32_t>(hi) : -1)
                           : extent - 1;
  const int32_t count = std::max(0, last - first + 1);
  const size_t at = out->size();
  out->resize(at + 2 + static_cast<size_t>(count));
  float* list = out->data() + at;
  list[0] = static_cast<float>(first);
  list[1] = static_cast<float>(count);
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float w = filter.Weight((static_cast<float>(first + i) - centre) * s) * s;
    list[2 + i] = w;
    sum += w;
  }
  // A zero sum writes zeros instead of dividing by it.
  for (int32_t i = 0; i < count; ++i) list[2 + i] = sum == 0.0f ? 0.0f : list[2 + i] / sum;
  return 2 + count;
}

}  // namespace qfx::freeform
