// CRasterizer: the integer scan converter of the free-form effect. Fills triangles,
// quadrilaterals (as two triangles) and discs and hands every covered pixel, or every covered
// run of a row, to a routine; it does no clipping.
#pragma once

#include <cstdint>

namespace qfx::freeform {

struct PointI {
  int32_t x, y;
};
struct PointF {
  float x, y;
};

// Float to int32 truncating toward zero; NaN gives 0 and values beyond the int32 range are
// held at its ends, where the conversion would otherwise be undefined.
int32_t TruncateToInt(float f);

class CRasterizer {
 public:
  // One covered pixel, with the caller's context.
  using PixelRoutine = void (*)(void* context, int32_t x, int32_t y);
  // The covered pixels x0 .. x1 (x0 <= x1, both included) of row y, with the caller's context.
  // A span routine sees exactly the pixels a pixel routine would, a run at a time.
  using SpanRoutine = void (*)(void* context, int32_t y, int32_t x0, int32_t x1);

  CRasterizer(PixelRoutine routine, void* context);
  CRasterizer(SpanRoutine routine, void* context);
  virtual ~CRasterizer() = default;

  // Rows from the top vertex to the bottom one, both ends of every span included; nothing when
  // a point is missing.
  void FillTriangle(const PointI* v0, const PointI* v1, const PointI* v2);
  // Triangle (p0, p1, p2), then (p0, p2, p3): pixels on the shared edge come twice.
  void FillQuad(const PointI& p0, const PointI& p1, const PointI& p2, const PointI& p3);
  // Each coordinate truncated toward zero, then as FillTriangle.
  void FillTriangleF(const PointF* v0, const PointF* v1, const PointF* v2);
  // Triangle (p0, p1, p2) when p1 is given, then (p0, p2, p3) when p3 is given.
  void FillQuadF(const PointF& p0, const PointF* p1, const PointF& p2, const PointF* p3);
  // Midpoint-circle disc; nothing for a radius below 1.
  void FillDisc(int32_t cx, int32_t cy, int32_t radius);

 private:
  void Span(int64_t y, int64_t x0, int64_t x1);

  PixelRoutine pixel_;
  SpanRoutine span_;
  void* context_;
};

}  // namespace qfx::freeform
