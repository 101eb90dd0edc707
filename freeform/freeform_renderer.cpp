// CFreeformPiP: inverse-bilinear (or Wachspress) source map over the covered pixels of a target
// quadrilateral, rebuilt when its inputs change, and the five per-frame sampling passes.
#include "freeform/freeform_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "imageutil/image_utility.h"

#include "fxkit/strip_runner.h"

namespace qfx::freeform {
namespace {

// Parameters of 1 or more are pulled back to this value because u = 1 on a source 320 wide gives
// position 320, one column past the end. With 0.999 the position is 319.68, stored as 20459, and
// 20459 >> 6 is column 319.
constexpr float kAlmostOne = 0.999f;  // 0x3F7FBE77: u and v stay inside the source
constexpr uint64_t kOutside = ~uint64_t{0};

// The z component of the 2D cross product. It is zero for parallel vectors, which is how the
// quadratic terms of the bilinear inverse vanish for parallelograms.
float Cross(const PointF& a, const PointF& b) { return a.x * b.y - a.y * b.x; }
PointF Sub(const PointF& a, const PointF& b) { return {a.x - b.x, a.y - b.y}; }

// Signed area of the triangle (a, b, c).
float Area(const PointF& a, const PointF& b, const PointF& c) {
  // The sign follows the winding: (0,0), (1,0), (0,1) gives +0.5 and swapping two corners gives
  // -0.5. WachspressSample relies on this sign to tell which side of an edge a point is on.
  return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// A source coordinate in 1/64 pixel, truncated. Not a number (a negative square root, 0/0)
// stores 0; negative positions wrap far beyond any source.
uint64_t MapCoord(float c) {
  // The range tests below must come before the cast, since converting a float outside the int64
  // range is undefined. Truncation goes toward zero, so -0.01 becomes -0.64 and stores 0, while
  // -1.5 becomes -96 and wraps to 2^64 - 96, which any bounds test on the unsigned value rejects.
  const float t = c * 64.0f;
  if (std::isnan(t)) return 0;
  if (t >= 9223372036854775808.0f) return kOutside;
  if (t <= -9223372036854775808.0f) return uint64_t{1} << 63;
  return static_cast<uint64_t>(static_cast<int64_t>(t));
}

// A coordinate of a source no side of which exceeds kNarrowSide, in 32 bits: values from 2^32
// on (wrapped negative positions among them) lie beyond such a source either way.
uint32_t Narrow(uint64_t c) { return c < (uint64_t{1} << 32) ? static_cast<uint32_t>(c) : ~0u; }

// The root of the bilinear inverse: (-q1 - sqrt(q1^2 - 4 q2 q0)) / (2 q2), or -q0 / q1 when
// the quadratic term vanishes.
float SolveParameter(float q2, float q1, float q0) {
  // For the target rectangle (0,0), (100,0), (100,50), (0,50) and the point (25,10), the u call
  // gets q2 = 0, q1 = -5000 and q0 = 1250, so the linear branch returns 0.25. Dividing by q2 there
  // would give 0/0 or an infinity.
  if (q2 != 0.0f) return (-q1 - std::sqrt(q1 * q1 - 4.0f * q2 * q0)) / (2.0f * q2);
  return -q0 / q1;
}

// Callers filter out NaN first. The upper bound is a parameter so that the result can stop short
// of 1.
float ClampParameter(float t, float top) {
  t = std::max(0.0f, t);
  return t >= 1.0f ? top : t;
}

}  // namespace

// Decides whether the existing map or contributor lists can be reused. Any new input that Build
// reads has to be added here and in CurrentKey, or a change to it would go unnoticed unless its
// setter also raises m_rebuild.
bool CFreeformPiP::BuildKey::operator==(const BuildKey& o) const {
  if (sourceWidth != o.sourceWidth || sourceHeight != o.sourceHeight ||
      targetWidth != o.targetWidth || targetHeight != o.targetHeight ||
      mappingKind != o.mappingKind || samplingMode != o.samplingMode || filterKind != o.filterKind)
    return false;
  for (int i = 0; i < 4; ++i) {
    // Target corners are compared as whole pixels, the form in which CurrentKey stores them.
    if (target[i].x != o.target[i].x || target[i].y != o.target[i].y) return false;
    // Bit patterns: a corner that is not a number still compares equal to itself.
    if (std::memcmp(&source[i], &o.source[i], sizeof(PointF)) != 0) return false;
  }
  return true;
}

CFreeformPiP::CFreeformPiP()
    : m_targetCorners{{40, 20}, {300, 70}, {220, 180}, {100, 150}},
      m_sourceCorners{{0, 0}, {320, 0}, {320, 240}, {0, 240}} {
  // Derives m_geometry from the default corners, so the two agree even if no target corners are
  // ever set.
  UpdateGeometry();
}

CFreeformPiP::~CFreeformPiP() = default;

void CFreeformPiP::SetFrameSize(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                                int32_t targetHeight) {
  // No rebuild flag is raised here: the four sizes are part of the BuildKey, so Render notices a
  // change by comparison. If any size is below 1, m_sizeKnown becomes false and Render returns 0
  // before touching a buffer.
  m_sourceWidth = sourceWidth;
  m_sourceHeight = sourceHeight;
  m_targetWidth = targetWidth;
  m_targetHeight = targetHeight;
  m_sizeKnown = sourceWidth >= 1 && sourceHeight >= 1 && targetWidth >= 1 && targetHeight >= 1;
}

int32_t CFreeformPiP::SetSourceCorners(const int32_t* xy, int32_t count) {
  // xy holds count pairs of x and y. Fewer than four pairs replace just the leading corners, and
  // the rest keep their values.
  if (xy == nullptr || count < 0 || count > 4) return 0;
  for (int32_t i = 0; i < count; ++i)
    m_sourceCorners[i] = {static_cast<float>(xy[2 * i]), static_cast<float>(xy[2 * i + 1])};
  // m_geometry depends on the target corners alone, so UpdateGeometry is not needed after a source
  // change.
  m_rebuild = 1;
  return 1;
}

int32_t CFreeformPiP::SetTargetCorners(const int32_t* xy, int32_t count) {
  if (xy == nullptr || count < 0 || count > 4) return 0;
  // The comparison uses the integers passed last time and covers just the corners given in this
  // call.
  bool same = m_haveLastTarget;
  for (int32_t i = 0; i < count && same; ++i)
    same = m_lastTarget[i].x == xy[2 * i] && m_lastTarget[i].y == xy[2 * i + 1];
  if (same) {
    // A source or mode change still waiting for a rebuild survives this reset, because Render also
    // compares the BuildKey and rebuilds when it differs.
    m_rebuild = 0;
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    m_lastTarget[i] = {xy[2 * i], xy[2 * i + 1]};
    m_targetCorners[i] = {static_cast<float>(xy[2 * i]), static_cast<float>(xy[2 * i + 1])};
  }
  m_haveLastTarget = true;
  m_rebuild = 1;
  // The mapping reads the terms in m_geometry as well as the corners, so both must change together
  // before the next Build.
  UpdateGeometry();
  return 1;
}

void CFreeformPiP::SetMappingKind(int32_t kind) {
  m_mappingKind = kind;
  m_rebuild = 1;
}

void CFreeformPiP::SetSamplingMode(int32_t mode) {
  m_samplingMode = mode;
  m_rebuild = 1;
}

void CFreeformPiP::SetFilterKind(int32_t kind) {
  m_filterKind = kind;
  m_rebuild = 1;
}

// Precomputes what does not depend on the pixel. A target point is p0 + u e + v f + u v g;
// crossing out v leaves a quadratic in u with a2 as its leading term. The v equation is set up the
// same way from corner 1, with e1, f1 and g1. g is zero for a parallelogram, which makes a2 and b2
// zero too.
void CFreeformPiP::UpdateGeometry() {
  const PointF* p = m_targetCorners;
  Geometry& g = m_geometry;
  g.e = Sub(p[1], p[0]);
  g.f = Sub(p[3], p[0]);
  g.g = {p[0].x - p[1].x + p[2].x - p[3].x, p[0].y - p[1].y + p[2].y - p[3].y};
  g.a2 = Cross(g.g, g.e);
  g.crossFE = Cross(g.f, g.e);
  g.e1 = Sub(p[0], p[1]);
  g.f1 = Sub(p[2], p[1]);
  g.g1 = {-g.g.x, -g.g.y};
  g.b2 = Cross(g.g1, g.f1);
  g.crossEF1 = Cross(g.e1, g.f1);
  // The quadrilateral is split along the diagonal from corner 1 to corner 3. c[i] is the area of
  // the triangle formed by corner i and its two neighbours; c[3] follows by subtraction, since
  // triangles 1 and 3 also make up the whole. A 100 x 50 rectangle has area 5000 and each c[i] is
  // 2500.
  g.area = Area(p[0], p[1], p[3]) + Area(p[2], p[3], p[1]);
  g.c[0] = Area(p[0], p[1], p[3]);
  g.c[1] = Area(p[0], p[1], p[2]);
  g.c[2] = Area(p[1], p[2], p[3]);
  g.c[3] = g.area - g.c[1];
}

CFreeformPiP::BuildKey CFreeformPiP::CurrentKey() const {
  BuildKey k{};
  k.sourceWidth = m_sourceWidth;
  k.sourceHeight = m_sourceHeight;
  k.targetWidth = m_targetWidth;
  k.targetHeight = m_targetHeight;
  for (int i = 0; i < 4; ++i) {
    // Build truncates the target corners in the same way before scan conversion, so the key and
    // the filled shape are based on the same whole pixels.
    k.target[i] = {TruncateToInt(m_targetCorners[i].x), TruncateToInt(m_targetCorners[i].y)};
    k.source[i] = m_sourceCorners[i];
  }
  k.mappingKind = m_mappingKind;
  k.samplingMode = m_samplingMode;
  k.filterKind = m_filterKind;
  return k;
}

// ---- the mapping ----

MapEntry CFreeformPiP::BilinearSample(float px, float py) const {
  const Geometry& g = m_geometry;
  const PointF* P = m_targetCorners;
  const PointF h = {px - P[0].x, py - P[0].y};
  // q0 is h x f, q1 is f x e + h x g and q2 is g x e, the coefficients left after v is eliminated.
  const float u = SolveParameter(g.a2, g.crossFE + Cross(h, g.g), Cross(h, g.f));
  const PointF h1 = {px - P[1].x, py - P[1].y};
  const float v = SolveParameter(g.b2, g.crossEF1 + Cross(h1, g.g1), Cross(h1, g.e1));
  // Corners 0 and 2 alone define the source area here, as an axis-aligned rectangle; corners 1 and
  // 3 have no influence on this mapping. If corner 2 lies left of or above corner 0, the span is
  // negative and the image is mirrored.
  const PointF& s0 = m_sourceCorners[0];
  const PointF& s2 = m_sourceCorners[2];
  MapEntry m{0, 0};
  // When no real root exists the parameter is NaN and the entry keeps coordinate 0, which is the
  // first source column or row and not the one of corner 0.
  if (!std::isnan(u)) m.u = MapCoord(s0.x + ClampParameter(u, kAlmostOne) * (s2.x - s0.x));
  if (!std::isnan(v)) m.v = MapCoord(s0.y + ClampParameter(v, kAlmostOne) * (s2.y - s0.y));
  return m;
}

MapEntry CFreeformPiP::WachspressSample(float px, float py) const {
  const Geometry& g = m_geometry;
  const PointF* P = m_targetCorners;
  const PointF p = {px, py};
  float t[4];
  // t[i] is the area spanned by the point and the edge from corner i to corner i + 1. The last one
  // is taken from the total, so the four add up to g.area apart from rounding.
  t[0] = Area(P[0], P[1], p);
  t[1] = Area(P[1], P[2], p);
  t[2] = Area(P[2], P[3], p);
  t[3] = g.area - t[0] - t[1] - t[2];
  float w[4], sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    // Each corner's weight is its own triangle divided by the areas at the two edges that meet
    // there; (i + 3) & 3 is the previous edge, wrapping from 0 to 3. At the centre of a 100 x 50
    // rectangle each t is 1250, each w is 0.0016, and each normalised weight is 0.25.
    w[i] = g.c[i] / (t[(i + 3) & 3] * t[i]);
    sum += w[i];
  }
  float sx = 0.0f, sy = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float wi = w[i] / sum;
    // Beyond an edge of a convex target one area changes sign, which drives some weight to zero or
    // below, and the entry is marked as outside. On an edge one area is 0, two weights become
    // infinite, and a finite weight divided by the infinite sum is 0, so this test catches that
    // case too.
    if (wi <= 0.0f) return {kOutside, kOutside};
    sx += wi * (m_sourceCorners[i].x + 0.5f);
    sy += wi * (m_sourceCorners[i].y + 0.5f);
  }
  return {MapCoord(sx), MapCoord(sy)};
}

MapEntry CFreeformPiP::MapSample(float px, float py) const {
  return m_mappingKind == MapBilinear ? BilinearSample(px, py) : WachspressSample(px, py);
}

// ---- building ----

// Scan conversion into covered runs, every handed-over position clamped into the target. Rows
// above and below the target fall onto its first and last row; their runs are merged there
// through a difference array per row, so far-away corners cost one step per row.
void CFreeformPiP::CollectSpans(const PointI* corners) {
  struct Context {
    int32_t width, height;
    std::vector<int32_t> above, below;
    std::vector<Span>* spans;
  } ctx{m_targetWidth, m_targetHeight, {}, {}, &m_spans};
  m_spans.clear();
  CRasterizer raster(
      [](void* c, int32_t y, int32_t x0, int32_t x1) {
        auto& k = *static_cast<Context*>(c);
        // A run that lies wholly left of the target, such as -20 to -5, collapses to column 0. The
        // clamping also keeps the indices into the difference array valid.
        x0 = std::clamp(x0, 0, k.width - 1);
        x1 = std::clamp(x1, 0, k.width - 1);
        if (y >= 0 && y < k.height) {
          k.spans->push_back({y, x0, x1});
          return;
        }
        std::vector<int32_t>& rows = y < 0 ? k.above : k.below;
        // The extra element takes the closing -1 of a run that ends in the last column. It also
        // brings the depth back to 0 inside the array, so flush closes that run.
        if (rows.empty()) rows.assign(static_cast<size_t>(k.width) + 1, 0);
        ++rows[x0];
        --rows[x1 + 1];
      },
      &ctx);
  raster.FillQuad(corners[0], corners[1], corners[2], corners[3]);
  // Turns the difference array into merged runs. Runs 2-5 and 4-9 leave +1 at 2 and 4 and -1 at 6
  // and 10; the depth goes 1, 2, 1, 0, so a single run 2-9 is added. An array left empty adds
  // nothing.
  auto flush = [&](const std::vector<int32_t>& rows, int32_t y) {
    int32_t depth = 0, start = 0;
    for (int32_t x = 0; x < static_cast<int32_t>(rows.size()); ++x) {
      const int32_t before = depth;
      depth += rows[x];
      if (before == 0 && depth > 0) start = x;
      if (before > 0 && depth == 0) m_spans.push_back({y, start, x - 1});
    }
  };
  // These runs go to the end of m_spans, so the list is not sorted by row and may cover a pixel of
  // the first or last row twice. Code that walks it has to test s.y on each run and cannot stop
  // early.
  flush(ctx.above, 0);
  flush(ctx.below, m_targetHeight - 1);
}

namespace {

void Store(MapEntry* to, const MapEntry& e) { *to = e; }
void Store(CFreeformPiP::NarrowEntry* to, const MapEntry& e) { *to = {Narrow(e.u), Narrow(e.v)}; }

}  // namespace

// The point samples of every covered pixel in bands of rows; each run's entries start at its
// first pixel, so runs are filled in any order. The entry type and the mapping kind are chosen
// once here, outside the per-pixel loops.
template <class Entry>
void CFreeformPiP::FillMap(Entry* map, size_t perPixel, WorkerPool* pool, int32_t strips) {
  // Offsets of -1/3, 0 and 1/3 pixel form the 3 x 3 sample grid around a pixel position.
  float offset[3];
  for (int a = 0; a < 3; ++a) offset[a] = static_cast<float>(a - 1) / 3.0f;
  auto fill = [&](auto sample) {
    RunStrips(pool, strips, [&](int32_t index, int32_t count) {
      int32_t begin, end;
      BandRows(index, count, &begin, &end);
      for (size_t i = 0; i < m_spans.size(); ++i) {
        const Span& s = m_spans[i];
        // A run lies in one row and a row belongs to one band, so strips working at the same time
        // write to separate parts of the map.
        if (s.y < begin || s.y >= end) continue;
        Entry* at = map + m_spanFirst[i] * perPixel;
        const float py = static_cast<float>(s.y);
        if (perPixel == 1) {
          for (int32_t x = s.x0; x <= s.x1; ++x) Store(at++, sample(static_cast<float>(x), py));
        } else {
          // The nine samples are stored with the x offset in the outer loop. SampleMap reads them
          // back by position against kTentWeight, whose table is symmetric in x and y, so the
          // order of the two loops does not affect the result.
          for (int32_t x = s.x0; x <= s.x1; ++x)
            for (int a = 0; a < 3; ++a)
              for (int b = 0; b < 3; ++b)
                Store(at++, sample(static_cast<float>(x) + offset[a], py + offset[b]));
        }
      }
    });
  };
  if (m_mappingKind == MapBilinear)
    fill([this](float px, float py) { return BilinearSample(px, py); });
  else
    fill([this](float px, float py) { return WachspressSample(px, py); });
}

void CFreeformPiP::Build(WorkerPool* pool, int32_t strips) {
  // Cleared first and set again at the very end: if an allocation throws on the way, the next
  // Render sees no finished build and starts over.
  m_built = false;
  m_spans.clear();
  m_spanFirst.clear();
  m_map.clear();
  m_wideMap.clear();
  m_lists.clear();
  m_pool.clear();
  // Far-away corners are held at kCornerReach so the fill visits a bounded number of rows.
  PointI corners[4];
  // This limits the covered area alone; the mapping goes on using the unclamped corners in
  // m_targetCorners.
  for (int i = 0; i < 4; ++i) {
    corners[i] = {std::clamp(TruncateToInt(m_targetCorners[i].x), -kCornerReach, kCornerReach),
                  std::clamp(TruncateToInt(m_targetCorners[i].y), -kCornerReach, kCornerReach)};
  }
  CollectSpans(corners);
  size_t pixels = 0;
  m_spanFirst.resize(m_spans.size());
  m_rowPixels.assign(static_cast<size_t>(m_targetHeight) + 1, 0);
  for (size_t i = 0; i < m_spans.size(); ++i) {
    // Each run records how many covered pixels precede it in m_spans. That number is the index
    // into the maps and lists, which therefore hold covered pixels and no gaps.
    m_spanFirst[i] = pixels;
    const size_t length = static_cast<size_t>(m_spans[i].x1 - m_spans[i].x0 + 1);
    pixels += length;
    m_rowPixels[static_cast<size_t>(m_spans[i].y) + 1] += length;
  }
  // Afterwards entry y holds the covered pixels above row y and the last entry holds the total.
  // Rows of 10, 20 and 10 pixels give 0, 10, 30, 40. BandRows needs this non-decreasing order for
  // its binary search.
  for (size_t y = 1; y < m_rowPixels.size(); ++y) m_rowPixels[y] += m_rowPixels[y - 1];

  m_wide = m_sourceWidth > kNarrowSide || m_sourceHeight > kNarrowSide;
  const size_t perPixel = m_samplingMode == SampleNearest || m_samplingMode == SampleMapBilinear ? 1
                          : m_samplingMode == SampleTent9 || m_samplingMode == SampleBilinearTent9
                              ? 9
                              : 0;
  // Just one of the two maps is filled, the one m_wide selects. Filtered sampling has perPixel 0
  // and leaves both empty.
  if (perPixel != 0) {
    if (m_wide) {
      m_wideMap.resize(pixels * perPixel);
      FillMap(m_wideMap.data(), perPixel, pool, strips);
    } else {
      m_map.resize(pixels * perPixel);
      FillMap(m_map.data(), perPixel, pool, strips);
    }
  }
  switch (m_samplingMode) {
    case SampleFiltered: {
      // Always through the bilinear inverse, whatever the mapping kind.
      m_filter = &FilterOfKind(m_filterKind);
      // Two offsets per covered pixel: the column list, then the row list. They are offsets and
      // not pointers because m_pool may move in memory as it grows.
      m_lists.resize(pixels * 2);
      const Geometry& g = m_geometry;
      const PointF* P = m_targetCorners;
      const PointF& s0 = m_sourceCorners[0];
      const PointF& s2 = m_sourceCorners[2];
      const float spanX = s2.x - s0.x, spanY = s2.y - s0.y;
      // Unlike BilinearSample, the parameter may reach exactly 1 here, as it sets the centre of a
      // filter and not a pixel to be read directly.
      auto unit = [](float t) { return std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f); };
      auto at = [](const PointF& a, const PointF& b, float t) {
        return PointF{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      };
      auto length = [](const PointF& a, const PointF& b) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        return std::sqrt(dx * dx + dy * dy);
      };
      uint32_t* offsets = m_lists.data();
      // All contributors are appended to the one m_pool in run order, so this loop stays on the
      // calling thread and its order must match m_spanFirst.
      for (const Span& s : m_spans) {
        for (int32_t x = s.x0; x <= s.x1; ++x) {
          const float px = static_cast<float>(x), py = static_cast<float>(s.y);
          const PointF h = {px - P[0].x, py - P[0].y};
          const float u = unit(SolveParameter(g.a2, g.crossFE + Cross(h, g.g), Cross(h, g.f)));
          const PointF h1 = {px - P[1].x, py - P[1].y};
          const float v = unit(SolveParameter(g.b2, g.crossEF1 + Cross(h1, g.g1), Cross(h1, g.e1)));
          // Target pixels per source pixel along the line of constant v through this point. If
          // that line is 100 long and covers 200 source columns, the scale is 0.5, a reduction to
          // half size.
          const float columnScale = length(at(P[0], P[3], v), at(P[1], P[2], v)) / spanX;
          const float rowScale = length(at(P[3], P[2], u), at(P[0], P[1], u)) / spanY;
          for (int axis = 0; axis < 2; ++axis) {
            // The check has to come before the cast, which would silently cut a larger offset to
            // 32 bits and point to another pixel's list.
            if (m_pool.size() > UINT32_MAX) throw std::bad_alloc();
            *offsets++ = static_cast<uint32_t>(m_pool.size());
            if (axis == 0)
              AppendContributors(*m_filter, s0.x + u * spanX, m_sourceWidth, columnScale, &m_pool);
            else
              AppendContributors(*m_filter, s0.y + v * spanY, m_sourceHeight, rowScale, &m_pool);
          }
        }
      }
      break;
    }
    default:
      break;
  }
  m_builtKey = CurrentKey();
  m_built = true;
  ++m_buildCount;
}

// ---- sampling ----

namespace {

// Bytes 0-2 of a pixel spread into three 21-bit lanes of a 64-bit word.
inline uint64_t Lanes(const uint8_t* p) {
  // Each lane has room for the 20 bits that two weightings by up to 64 can produce, so one
  // multiplication handles three channels.
  return uint64_t{p[0]} | uint64_t{p[1]} << 21 | uint64_t{p[2]} << 42;
}

// Bilinear 2 x 2 sample of channel bytes 0-2 at a map entry, one channel per 21-bit lane;
// false when the 2 x 2 block would leave the source. Per channel this is
//   top = c00 x 64 + (c01 - c00) x fx, bottom = c10 x 64 + (c11 - c10) x fx,
//   value = (top + (((bottom - top) x fy) >> 6)) >> 6  (arithmetic shifts),
// computed as (top x (64 - fy) + bottom x fy) >> 12 with top = c00 x (64 - fx) + c01 x fx:
// both floors agree because top x 64 is a multiple of 64. Every term stays below 2^20, so the
// three lanes never carry into each other.
template <class Entry>
inline bool Bilinear(const uint8_t* src, int32_t width, int32_t height, const Entry& e,
                     uint64_t* lanes) {
  // In the entry's own width: a 32-bit coordinate's source position stays below 2^26.
  using Coord = decltype(e.u);
  const Coord sx = e.u >> 6, sy = e.v >> 6;
  // The block needs one more column and row, so the last column and row of the source are
  // rejected, and a source one pixel wide or high never gives a sample.
  if (sx + 1 >= static_cast<Coord>(width) || sy + 1 >= static_cast<Coord>(height)) return false;
  const uint64_t fx = e.u & 63, fy = e.v & 63;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const uint8_t* p00 = src + sy * rowBytes + static_cast<size_t>(sx) * 4;
  const uint8_t* p10 = p00 + rowBytes;
  // With c00 = 10, c01 = 20 and fx = 32, top is 10 x 32 + 20 x 32 = 960. If bottom is equal, the
  // sum is 960 x 64 = 61440, and 61440 >> 12 is 15. The final mask is needed because the shift
  // moves the low bits of one lane into the upper part of the lane below.
  const uint64_t top = Lanes(p00) * (64 - fx) + Lanes(p00 + 4) * fx;
  const uint64_t bottom = Lanes(p10) * (64 - fx) + Lanes(p10 + 4) * fx;
  *lanes = ((top * (64 - fy) + bottom * fy) >> 12) & (0xFFull | 0xFFull << 21 | 0xFFull << 42);
  return true;
}

template <class Entry>
inline const uint8_t* Nearest(const uint8_t* src, int32_t width, int32_t height, const Entry& e) {
  using Coord = decltype(e.u);
  // Unsigned comparison rejects wrapped negative positions and kOutside along with those past the
  // far side. Callers must handle the null result.
  const Coord sx = e.u >> 6, sy = e.v >> 6;
  if (sx >= static_cast<Coord>(width) || sy >= static_cast<Coord>(height)) return nullptr;
  return src + (static_cast<size_t>(sy) * width + sx) * 4;
}

// The weights add up to 16, the divisor used in SampleMap.
constexpr int32_t kTentWeight[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

}  // namespace

namespace {

// Runs fn(pixel, index) over every covered target pixel of rows [yBegin, yEnd) in run order;
// `index` counts covered pixels in run order over the whole target.
template <class Fn>
void ForEachCovered(const std::vector<CFreeformPiP::Span>& spans, const std::vector<size_t>& first,
                    uint8_t* target, size_t rowBytes, int32_t yBegin, int32_t yEnd, Fn fn) {
  for (size_t i = 0; i < spans.size(); ++i) {
    const CFreeformPiP::Span& s = spans[i];
    if (s.y < yBegin || s.y >= yEnd) continue;
    uint8_t* dst = target + static_cast<size_t>(s.y) * rowBytes + static_cast<size_t>(s.x0) * 4;
    // Starting from the run's own first index lets a band skip other rows without counting their
    // pixels.
    size_t index = first[i];
    for (int32_t x = s.x0; x <= s.x1; ++x, dst += 4) fn(dst, index++);
  }
}

}  // namespace

void CFreeformPiP::Sample(int32_t yBegin, int32_t yEnd) {
  // Uses the width chosen by the last Build. In filtered mode the chosen map is empty, and
  // SampleMap does not read it.
  if (m_wide)
    SampleMap(m_wideMap.data(), yBegin, yEnd);
  else
    SampleMap(m_map.data(), yBegin, yEnd);
}

template <class Entry>
void CFreeformPiP::SampleMap(const Entry* map, int32_t yBegin, int32_t yEnd) {
  const uint8_t* src = m_source;
  const int32_t sw = m_sourceWidth, sh = m_sourceHeight;
  const size_t rowBytes = static_cast<size_t>(m_targetWidth) * 4;
  auto covered = [&](auto fn) {
    ForEachCovered(m_spans, m_spanFirst, m_target, rowBytes, yBegin, yEnd, fn);
  };
  switch (m_samplingMode) {
    case SampleNearest:
      covered([&](uint8_t* dst, size_t i) {
        // Three bytes are copied, so the fourth byte of the target pixel keeps its value; a pixel
        // that maps outside the source is left untouched.
        if (const uint8_t* p = Nearest(src, sw, sh, map[i])) std::memcpy(dst, p, 3);
      });
      break;
    case SampleMapBilinear:
      if constexpr (std::is_same_v<Entry, NarrowEntry>) {
        // The image library's map sampler over each run: its bytes are those of Bilinear.
        QFXImageUtility::CImageARGB image(const_cast<uint8_t*>(src), sw, sh, sw * 4);
        image.SetSimdLevel(m_simdLevel);
        for (size_t r = 0; r < m_spans.size(); ++r) {
          const Span& s = m_spans[r];
          if (s.y < yBegin || s.y >= yEnd) continue;
          // Passes the run's entries as consecutive u, v pairs beginning at its first pixel,
          // together with the inclusive pixel count.
          image.SampleMapBilinear(
              m_target + static_cast<size_t>(s.y) * rowBytes + static_cast<size_t>(s.x0) * 4,
              &map[m_spanFirst[r]].u, s.x1 - s.x0 + 1);
        }
        break;
      }
      covered([&](uint8_t* dst, size_t i) {
        uint64_t v;
        if (!Bilinear(src, sw, sh, map[i], &v)) return;
        dst[0] = static_cast<uint8_t>(v);
        dst[1] = static_cast<uint8_t>(v >> 21);
        dst[2] = static_cast<uint8_t>(v >> 42);
        dst[3] = 255;
      });
      break;
    case SampleTent9:
    case SampleBilinearTent9: {
      const bool bilinear = m_samplingMode == SampleBilinearTent9;
      covered([&](uint8_t* dst, size_t i) {
        const Entry* samples = map + i * 9;
        int32_t sum[3] = {0, 0, 0};
        for (int k = 0; k < 9; ++k) {
          int32_t v[3];
          if (bilinear) {
            uint64_t lanes;
            // A sample outside the source adds nothing, yet the divisor stays 16, so the pixel
            // fades toward black. If all samples are 100 and the three with the left x offset drop
            // out, the sum is 100 x 12 = 1200 and the result is 75.
            if (!Bilinear(src, sw, sh, samples[k], &lanes)) continue;
            v[0] = static_cast<int32_t>(lanes & 0xFF);
            v[1] = static_cast<int32_t>((lanes >> 21) & 0xFF);
            v[2] = static_cast<int32_t>((lanes >> 42) & 0xFF);
          } else {
            const uint8_t* p = Nearest(src, sw, sh, samples[k]);
            if (p == nullptr) continue;
            v[0] = p[0], v[1] = p[1], v[2] = p[2];
          }
          for (int c = 0; c < 3; ++c) sum[c] += v[c] * kTentWeight[k];
        }
        for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(sum[c] / 16);
      });
      break;
    }
    case SampleFiltered: {
      const uint32_t* lists = m_lists.data();
      const float* pool = m_pool.data();
      covered([&](uint8_t* dst, size_t i) {
        // In each list element 0 is the first source index, element 1 the number of weights, and
        // the weights start at element 2.
        const float* cols = pool + lists[2 * i];
        const float* rows = pool + lists[2 * i + 1];
        const int32_t fx = static_cast<int32_t>(cols[0]), cx = static_cast<int32_t>(cols[1]);
        const int32_t fy = static_cast<int32_t>(rows[0]), cy = static_cast<int32_t>(rows[1]);
        const size_t stride = static_cast<size_t>(sw) * 4;
        for (int c = 0; c < 3; ++c) {
          float value = 0.0f;
          // Each source column is first summed vertically with the row weights, then the column
          // sums are combined with the column weights.
          for (int32_t k = 0; k < cx; ++k) {
            const uint8_t* column =
                src + static_cast<size_t>(fy) * stride + static_cast<size_t>(fx + k) * 4 + c;
            float sum = 0.0f;
            for (int32_t j = 0; j < cy; ++j)
              sum += static_cast<float>(column[static_cast<size_t>(j) * stride]) * rows[2 + j];
            value += sum * cols[2 + k];
          }
          // The clamp must precede the cast, because converting a float outside the range of
          // uint8_t is undefined.
          dst[c] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
        }
      });
      break;
    }
    default:
      break;
  }
}

int32_t CFreeformPiP::Render(const uint8_t* source, uint8_t* target, WorkerPool* pool,
                             int32_t threadCount) {
  if (m_sizeKnown == 0 || source == nullptr || target == nullptr) return 0;
  // An unknown mode is refused before any state changes, so a pending rebuild request stays
  // pending.
  if (m_samplingMode < SampleNearest || m_samplingMode > SampleFiltered) return 0;
  m_source = source;
  m_target = target;
  const int32_t strips = StripsFor(pool, threadCount, m_targetHeight);
  // The flag, the absence of a finished build and a changed key each trigger a rebuild. The flag
  // is cleared only after Build returns, so it remains set if Build throws.
  if (m_rebuild != 0 || !m_built || !(m_builtKey == CurrentKey())) Build(pool, strips);
  m_rebuild = 0;
  // The bands cover disjoint rows, so the strips never write to the same target pixel.
  RunStrips(pool, strips, [&](int32_t index, int32_t count) {
    int32_t begin, end;
    BandRows(index, count, &begin, &end);
    Sample(begin, end);
  });
  return 1;
}

void CFreeformPiP::BandRows(int32_t index, int32_t count, int32_t* begin, int32_t* end) const {
  // The first row whose covered pixels above reach the band's share of the total.
  const size_t total = m_rowPixels.back();
  // Bands are balanced by covered pixels and not by rows. With prefix sums 0, 10, 30, 40 and two
  // bands, the share of band 1 is 20 and the first entry reaching it is row 2, giving rows 0-1 and
  // row 2. Each band ends where the next begins, since both use this function.
  auto rowAt = [&](int32_t band) {
    if (band >= count) return m_targetHeight;
    const size_t share = static_cast<size_t>(total * static_cast<double>(band) / count);
    const auto it = std::lower_bound(m_rowPixels.begin(), m_rowPixels.end(), share);
    return static_cast<int32_t>(it - m_rowPixels.begin());
  };
  *begin = index == 0 ? 0 : rowAt(index);
  *end = rowAt(index + 1);
}

// ---- inspection ----

int64_t CFreeformPiP::FindPixel(int32_t x, int32_t y) const {
  // The search runs through all runs and keeps the last match. A pixel covered twice has equal
  // entries in both places, as they are computed from the same x and y.
  int64_t index = 0, found = -1;
  for (const Span& s : m_spans) {
    if (s.y == y && x >= s.x0 && x <= s.x1) found = index + (x - s.x0);
    index += s.x1 - s.x0 + 1;
  }
  return found;
}

bool CFreeformPiP::MapEntryAt(int32_t x, int32_t y, int32_t index, MapEntry* entry) const {
  if (!m_built || entry == nullptr) return false;
  // Takes the mode from the built key and not from m_samplingMode, which a setter may have changed
  // since the map was filled.
  const int32_t perPixel =
      m_builtKey.samplingMode == SampleNearest || m_builtKey.samplingMode == SampleMapBilinear ? 1
      : m_builtKey.samplingMode == SampleTent9 || m_builtKey.samplingMode == SampleBilinearTent9
          ? 9
          : 0;
  if (index < 0 || index >= perPixel) return false;
  const int64_t at = FindPixel(x, y);
  if (at < 0) return false;
  const size_t i = static_cast<size_t>(at) * perPixel + static_cast<size_t>(index);
  *entry = m_wide ? m_wideMap[i] : MapEntry{m_map[i].u, m_map[i].v};
  return true;
}

bool CFreeformPiP::ContributorsAt(int32_t x, int32_t y, const float** columns,
                                  const float** rows) const {
  if (!m_built || m_builtKey.samplingMode != SampleFiltered) return false;
  const int64_t at = FindPixel(x, y);
  if (at < 0) return false;
  // The pointers lead into m_pool and become invalid with the next Build.
  if (columns != nullptr) *columns = m_pool.data() + m_lists[static_cast<size_t>(at) * 2];
  if (rows != nullptr) *rows = m_pool.data() + m_lists[static_cast<size_t>(at) * 2 + 1];
  return true;
}

}  // namespace qfx::freeform
