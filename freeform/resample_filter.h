// The one-dimensional reconstruction kernels of the filtered sampling mode, shared read-only by
// every renderer, and the contributor lists built from them.
#pragma once

#include <cstdint>
#include <vector>

namespace qfx::freeform {

class ResampleFilter {
 public:
  // Kernel value at the signed distance x in (scaled) source pixels.
  virtual float Weight(float x) const = 0;
  // Half-width: outside +-Support() the kernel counts as zero when windows are built.
  virtual float Support() const = 0;

 protected:
  constexpr ResampleFilter() = default;
  ~ResampleFilter() = default;  // the shared instances are never destroyed through the base
};

// 1 for |x| < 1.
class ResampleFilterPoint final : public ResampleFilter {
 public:
  constexpr ResampleFilterPoint() = default;
  float Weight(float x) const override;
  float Support() const override { return 0.5f; }
};

// 1 for -0.5 < x <= 0.5 (half-open, so two neighbours never both take a midpoint).
class ResampleFilterBox final : public ResampleFilter {
 public:
  constexpr ResampleFilterBox() = default;
  float Weight(float x) const override;
  float Support() const override { return 0.5f; }
};

// 1 - |x| for |x| < 1.
class ResampleFilterTriangle final : public ResampleFilter {
 public:
  constexpr ResampleFilterTriangle() = default;
  float Weight(float x) const override;
  float Support() const override { return 1.0f; }
};

// Mitchell-Netravali cubic, B = C = 1/3, evaluated in the Horner order of its fields.
class ResampleFilterMitchell final : public ResampleFilter {
 public:
  constexpr ResampleFilterMitchell() = default;
  float Weight(float x) const override;
  float Support() const override { return 2.0f; }

  float p0 = 0.8888889f;  // 8/9
  float p2 = -2.0f;
  float p3 = 1.1666666f;   // 7/6
  float q0 = 1.7777778f;   // 16/9
  float q1 = -3.3333333f;  // -10/3
  float q2 = 2.0f;
  float q3 = -0.38888887f;  // 0xBEC71C71, one step short of -7/18
};

// sinc(x) sinc(x / 3) for |x| < 3, in single precision.
class ResampleFilterLanczos3 final : public ResampleFilter {
 public:
  constexpr ResampleFilterLanczos3() = default;
  float Weight(float x) const override;
  float Support() const override { return 3.0f; }
};

enum FilterKind : int32_t {
  kFilterPoint = 0,
  kFilterBox = 1,
  kFilterTriangle = 2,
  kFilterMitchell = 3,
  kFilterLanczos3 = 4,
};

// The shared instance of a kind; kinds outside 0-4 get Lanczos3, a new renderer's kernel.
const ResampleFilter& FilterOfKind(int32_t kind);

// Appends the contributor list of one axis of one target pixel to `out`: first, count (both
// stored as floats), then count normalised weights. `centre` is the continuous source
// coordinate, `extent` the source size on this axis, `scale` the target span over the source
// extent (limited to 1 here). Returns the number of floats appended (2 + count).
int32_t AppendContributors(const ResampleFilter& filter, float centre, int32_t extent, float scale,
                           std::vector<float>* out);

}  // namespace qfx::freeform
