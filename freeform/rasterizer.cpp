// CRasterizer: whole-pixel triangle and disc scan conversion without sub-pixel precision or
// fill rule; every span includes both of its ends.
#include "freeform/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qfx::freeform {

int32_t TruncateToInt(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483520.0f) return INT32_MAX;  // largest float below 2^31
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

CRasterizer::CRasterizer(PixelRoutine routine, void* context)
    : pixel_(routine), span_(nullptr), context_(context) {}

CRasterizer::CRasterizer(SpanRoutine routine, void* context)
    : pixel_(nullptr), span_(routine), context_(context) {}

// Every span lies between vertex coordinates, so it fits int32 although it is computed wider.
void CRasterizer::Span(int64_t y, int64_t x0, int64_t x1) {
  if (x0 > x1) std::swap(x0, x1);
  if (span_ != nullptr) {
    span_(context_, static_cast<int32_t>(y), static_cast<int32_t>(x0), static_cast<int32_t>(x1));
    return;
  }
  if (pixel_ == nullptr) return;
  for (int64_t x = x0; x <= x1; ++x)
    pixel_(context_, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

namespace {

// x of the edge p -> q at row y; the products are taken in 64 bits so that far-away vertices
// cannot overflow, which gives the int32 results wherever those do not overflow.
int64_t Edge(const PointI& p, const PointI& q, int64_t y) {
  return (int64_t{q.x} * (y - p.y) + int64_t{p.x} * (q.y - y)) / (int64_t{q.y} - p.y);
}

}  // namespace

void CRasterizer::FillTriangle(const PointI* v0, const PointI* v1, const PointI* v2) {
  if (v0 == nullptr || v1 == nullptr || v2 == nullptr) return;
  const PointI *top, *mid, *bot;
  // This order decides which two vertices bound the one row of a flat triangle.
  if (v0->y < v1->y) {
    if (v2->y >= v1->y) {
      top = v0, mid = v1, bot = v2;
    } else if (v0->y < v2->y) {
      top = v0, mid = v2, bot = v1;
    } else {
      top = v2, mid = v0, bot = v1;
    }
  } else {
    if (v2->y >= v0->y) {
      top = v1, mid = v0, bot = v2;
    } else if (v1->y >= v2->y) {
      top = v2, mid = v1, bot = v0;
    } else {
      top = v1, mid = v2, bot = v0;
    }
  }
  for (int64_t y = top->y; y <= bot->y; ++y) {
    if (y <= mid->y) {
      if (mid->y == top->y)
        Span(y, top->x, mid->x);
      else
        Span(y, Edge(*top, *bot, y), Edge(*top, *mid, y));
    } else {
      Span(y, Edge(*top, *bot, y), Edge(*mid, *bot, y));
    }
  }
}

void CRasterizer::FillQuad(const PointI& p0, const PointI& p1, const PointI& p2, const PointI& p3) {
  FillTriangle(&p0, &p1, &p2);
  FillTriangle(&p0, &p2, &p3);
}

void CRasterizer::FillTriangleF(const PointF* v0, const PointF* v1, const PointF* v2) {
  if (v0 == nullptr || v1 == nullptr || v2 == nullptr) return;
  const PointI a{TruncateToInt(v0->x), TruncateToInt(v0->y)};
  const PointI b{TruncateToInt(v1->x), TruncateToInt(v1->y)};
  const PointI c{TruncateToInt(v2->x), TruncateToInt(v2->y)};
  FillTriangle(&a, &b, &c);
}

void CRasterizer::FillQuadF(const PointF& p0, const PointF* p1, const PointF& p2,
                            const PointF* p3) {
  if (p1 != nullptr) FillTriangleF(&p0, p1, &p2);
  if (p3 != nullptr) FillTriangleF(&p0, &p2, p3);
}

void CRasterizer::FillDisc(int32_t cx, int32_t cy, int32_t radius) {
  if (radius < 1) return;
  int64_t x = 0, y = radius, d = 3 - 2 * int64_t{radius};
  while (x <= y) {
    if (span_ != nullptr) {
      Span(cy + y, cx - x, cx + x);
      Span(cy - y, cx - x, cx + x);
      Span(cy + x, cx - y, cx + y);
      Span(cy - x, cx - y, cx + y);
    } else if (pixel_ != nullptr) {
      // Column by column, the lower row before the upper one.
      for (int64_t c = cx - x; c <= cx + x; ++c) {
        pixel_(context_, static_cast<int32_t>(c), static_cast<int32_t>(cy + y));
        pixel_(context_, static_cast<int32_t>(c), static_cast<int32_t>(cy - y));
      }
      for (int64_t c = cx - y; c <= cx + y; ++c) {
        pixel_(context_, static_cast<int32_t>(c), static_cast<int32_t>(cy + x));
        pixel_(context_, static_cast<int32_t>(c), static_cast<int32_t>(cy - x));
      }
    }
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
}

}  // namespace qfx::freeform
