// CParticleFxWaterripple: ripple birth, growth and death, the water picture and the disc
// displacement.
#include "particles/particle_waterripple.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fxkit/records.h"
#include "fxkit/strip_runner.h"
#include "platform/worker_pool.h"

namespace qfx::particles {

using QFXImageUtility::ResizeBilinear;

namespace {

int32_t Trunc(float v) { return static_cast<int32_t>(v); }

constexpr float kTwoPi = 6.2831855f;

// 16.16 sampling coordinates address at most 32767 pixels on a side.
constexpr int32_t kMaxSampledSide = CImageARGB::kMaxSampledSide;

// A strip of fewer rows costs more to hand out than to do.
constexpr int32_t kMinStripRows = 8;

// The part of a ripple's window (cx - R .. cx + R - 1 on both axes) inside the image.
struct Window {
  int32_t cx, cy, radius;
  int32_t i0, i1, j0, j1;  // columns i0 .. i1 - 1, rows j0 .. j1 - 1
};

bool WindowOf(const CImageARGB& image, const Ripple& r, Window* w) {
  if (!(r.radius >= 1.0f && r.radius < 2147483648.0f)) return false;
  if (!(r.x > -2147483648.0f && r.x < 2147483648.0f && r.y > -2147483648.0f && r.y < 2147483648.0f))
    return false;
  if (image.GetWidth() > kMaxSampledSide || image.GetHeight() > kMaxSampledSide) return false;
  w->cx = Trunc(r.x);
  w->cy = Trunc(r.y);
  w->radius = Trunc(r.radius);
  const int64_t R = w->radius;
  w->i0 = static_cast<int32_t>(std::max<int64_t>(int64_t{w->cx} - R, 0));
  w->i1 = static_cast<int32_t>(std::min<int64_t>(int64_t{w->cx} + R, image.GetWidth()));
  w->j0 = static_cast<int32_t>(std::max<int64_t>(int64_t{w->cy} - R, 0));
  w->j1 = static_cast<int32_t>(std::min<int64_t>(int64_t{w->cy} + R, image.GetHeight()));
  return w->i0 < w->i1 && w->j0 < w->j1;
}

// The displacement at distance dist = sqrt(d2) from the centre (d2 the squared distance, in
// single precision): the damped sine, in this order of operations.
float DisplacementAt(float dist, int32_t radius, const Ripple& r) {
  const float falloff = std::max(0.0f, static_cast<float>(radius) - dist);
  return falloff / static_cast<float>(radius) * r.amplitude *
         std::sin(dist / r.wavelength * kTwoPi + r.phase);
}

// DisplacementAt for entries from .. end - 1 of `dist` into `out`, through `wave`: the
// arithmetic in passes of its own and the sine alone in its loop, so the compiler takes the
// passes several entries at a time (each lane rounds as the scalar form does).
void RowOfDisplacements(float* out, const float* dist, float* wave, int32_t from, int32_t end,
                        int32_t radius, const Ripple& r) {
  const float wavelength = r.wavelength, phase = r.phase, amplitude = r.amplitude;
  const float extent = static_cast<float>(radius);
  for (int32_t k = from; k < end; ++k) wave[k] = dist[k] / wavelength * kTwoPi + phase;
  for (int32_t k = from; k < end; ++k) wave[k] = std::sin(wave[k]);
  for (int32_t k = from; k < end; ++k)
    out[k] = std::max(0.0f, extent - dist[k]) / extent * amplitude * wave[k];
}

float Displacement(int64_t d2, int32_t radius, const Ripple& r) {
  return DisplacementAt(std::sqrt(static_cast<float>(d2)), radius, r);
}

// Held to 0 .. last; NaN counts as 0.
float ClampTo(float v, float last) { return v > last ? last : (v >= 0.0f ? v : 0.0f); }

// B(i, j) = the water picture at (i, j) moved by `disp` on both axes. The pixel is first
// copied, so the levels whose sampler keeps the fourth byte leave the picture's alpha there.
inline void SampleInto(const CImageARGB& water, int32_t i, int32_t j, float disp,
                       const uint8_t* from, uint8_t* to) {
  std::memcpy(to, from, 4);
  if (disp == 0.0f) return;  // a whole-pixel sample is the pixel itself
  const float sx = ClampTo(static_cast<float>(i) + disp, static_cast<float>(water.GetWidth() - 1));
  const float sy = ClampTo(static_cast<float>(j) + disp, static_cast<float>(water.GetHeight() - 1));
  water.SampleBilinear(Trunc(sx * 65536.0f), Trunc(sy * 65536.0f), to);
}

void CopyBack(CImageARGB& water, const CImageARGB& scratch, const Window& w) {
  const size_t bytes = static_cast<size_t>(w.i1 - w.i0) * 4;
  for (int32_t j = w.j0; j < w.j1; ++j)
    std::memcpy(water.GetPixelAddress(w.i0, j), scratch.GetPixelAddress(w.i0, j), bytes);
}

}  // namespace

CParticleFxWaterripple::CParticleFxWaterripple() = default;
CParticleFxWaterripple::~CParticleFxWaterripple() = default;

void CParticleFxWaterripple::Configure(const RippleSetup& s) {
  m_emitPeriodMs = Trunc(500.0f + 1000.0f * (1.0f - s.density));
  m_input = s.input;
  m_canvas = s.canvas;
  m_canvasWidth = s.canvas != nullptr ? s.canvas->GetWidth() : 0;
  m_canvasHeight = s.canvas != nullptr ? s.canvas->GetHeight() : 0;
  m_threadCount = s.threadCount;
  // The overlay follows the canvas: every picture of a frame has the canvas size.
  if (s.canvas != nullptr && s.canvas->GetBuffer() != nullptr &&
      (m_overlay.GetBuffer() == nullptr || !m_overlay.IsSameSize(*s.canvas))) {
    m_overlay.Create(s.canvas->GetWidth(), s.canvas->GetHeight());
    m_overlay.FillValue(0);  // stays clear where the scaler declines (a side of 1 pixel)
    if (s.overlay != nullptr) s.overlay->ResizeTo(m_overlay, ResizeBilinear);
  }
  m_scale = s.scale;
  m_simdLevel = s.simdLevel;
  // The steps read these (births are placed on the canvas): states stepped with other values
  // are neither stepped on from nor restored. The duration is the base's.
  m_history.Select(SimulationKey()
                       .Add(m_emitPeriodMs)
                       .Add(m_scale)
                       .Add(CanvasWidth())
                       .Add(CanvasHeight()));
}

void CParticleFxWaterripple::Emit(int32_t t) {
  // None is born during the fade-out.
  if (m_durationMs > 0 && static_cast<int64_t>(t) + m_fadeMs > m_durationMs) return;
  const float w = static_cast<float>(CanvasWidth());
  const float h = static_cast<float>(CanvasHeight());
  Ripple r{};
  r.x = m_random.Unit() * w;
  r.y = m_random.Unit() * h;
  r.wavelength = 16.0f * m_scale;
  r.amplitude = 30.0f * m_scale;
  r.radius = 100.0f * m_scale;
  r.phase = 0.0f;
  m_history.Live().push_back(r);
}

void CParticleFxWaterripple::Update(int32_t, int32_t dt) {
  if (dt == 0) return;
  const float t = static_cast<float>(dt);
  for (Ripple& r : m_history.Live()) {
    r.phase -= 0.005f * t;
    r.amplitude -= 0.006f * m_scale * t;
    r.radius += 0.04f * m_scale * t;
    r.wavelength += 0.004f * m_scale * t;
  }
}

void CParticleFxWaterripple::Cull() {
  std::vector<Ripple>& live = m_history.Live();
  live.erase(
      std::remove_if(live.begin(), live.end(), [](const Ripple& r) { return r.amplitude <= 0.0f; }),
      live.end());
}

void CParticleFxWaterripple::DisplaceReference(CImageARGB& water, CImageARGB& scratch,
                                               const Ripple& r) {
  Window w{};
  if (!water.IsSameSize(scratch) || !WindowOf(water, r, &w)) return;
  for (int32_t j = w.j0; j < w.j1; ++j)
    for (int32_t i = w.i0; i < w.i1; ++i) {
      const int64_t dx = i - w.cx, dy = j - w.cy;
      SampleInto(water, i, j, Displacement(dx * dx + dy * dy, w.radius, r),
                 water.GetPixelAddress(i, j), scratch.GetPixelAddress(i, j));
    }
  CopyBack(water, scratch, w);
}

void CParticleFxWaterripple::Displace(CImageARGB& water, CImageARGB& scratch, const Ripple& r,
                                      DisplaceTables& tables, WorkerPool* pool, int32_t strips) {
  Window w{};
  if (!water.IsSameSize(scratch) || !WindowOf(water, r, &w)) return;
  // The displacement depends only on the squared distance, so a quarter-disc table over the
  // offsets |i - cx| <= axMax, |j - cy| <= ayMax holds every value once; the other three
  // quarters and the mirror half of the square share it.
  const int32_t axMax = std::max(std::abs(w.i0 - w.cx), std::abs(w.i1 - 1 - w.cx));
  const int32_t ayMax = std::max(std::abs(w.j0 - w.cy), std::abs(w.j1 - 1 - w.cy));
  const size_t stride = static_cast<size_t>(axMax) + 1;
  const size_t tableRows = static_cast<size_t>(ayMax) + 1;
  std::vector<float>& table = tables.table;
  std::vector<int32_t>& rim = tables.rim;
  std::vector<int32_t>& reach = tables.reach;
  // Only entries inside the disc are written, and only they are read.
  table.resize(stride * tableRows);
  rim.resize(tableRows);
  reach.resize(tableRows);
  const float radius = static_cast<float>(w.radius);
  strips = std::clamp(strips, 1, kMaxStrips);
  const int32_t tableStrips =
      std::min(strips, std::max(static_cast<int32_t>(tableRows) / kMinStripRows, 1));
  // The distance of (ax, ay) from the centre; the point is inside the disc while it is below
  // the radius, and along a row it grows with ax, so from the first offset outside on every
  // one is outside.
  auto distance = [](int32_t ax, int32_t ay) {
    return std::sqrt(static_cast<float>(int64_t{ax} * ax + int64_t{ay} * ay));
  };
  // The first offset of from .. axMax on row ay outside the disc (axMax + 1 when none is):
  // guessed in double precision, then settled with `distance` itself, which never decreases
  // along the row, so the answer is the one a walk from `from` would stop at.
  auto rimOf = [&](int32_t from, int32_t ay) {
    const double left = static_cast<double>(radius) * radius - static_cast<double>(ay) * ay;
    const double guess = left > 0.0 ? std::floor(std::sqrt(left)) : 0.0;
    int32_t ax = static_cast<int32_t>(
        std::clamp(guess, static_cast<double>(from), static_cast<double>(axMax) + 1.0));
    while (ax > from && !(distance(ax - 1, ay) < radius)) --ax;
    while (ax <= axMax && distance(ax, ay) < radius) ++ax;
    return ax;
  };
  // First the entries on and right of the diagonal, each row on its own (rows dealt out in
  // turn, so the long rows near the centre spread over the strips); rim[ay] is the first offset
  // outside the disc from the diagonal on, or from 0 on in the rows past axMax, which have no
  // mirror half in the table.
  tables.work.resize(2 * stride * static_cast<size_t>(tableStrips));
  RunStrips(pool, tableStrips, [&](int32_t index, int32_t) {
    float* dist = &tables.work[2 * stride * static_cast<size_t>(index)];
    float* wave = dist + stride;
    for (int32_t ay = index; ay <= ayMax; ay += tableStrips) {
      const int32_t from = ay <= axMax ? ay : 0;
      const int32_t ax = rimOf(from, ay);
      rim[static_cast<size_t>(ay)] = ax;
      if (int64_t{ax} * ax + int64_t{ay} * ay <= INT32_MAX) {
        // Every squared distance of the row fits an int32 and converts to the same float as
        // its int64, so the loop goes several entries at a time.
        const int32_t ay2 = ay * ay;
        for (int32_t k = from; k < ax; ++k) dist[k] = std::sqrt(static_cast<float>(k * k + ay2));
      } else {
        for (int32_t k = from; k < ax; ++k) dist[k] = distance(k, ay);
      }
      RowOfDisplacements(&table[static_cast<size_t>(ay) * stride], dist, wave, from, ax, w.radius,
                         r);
    }
  });
  // Then the mirror half left of the diagonal from the transposed entries: (ax, ay) with
  // ax < ay is inside exactly when row ax reached column ay. reach[ay] is where row ay leaves
  // the disc (axMax + 1 when it does not): the falloff is 0 from there on, so those pixels
  // keep their colour and are not visited.
  RunStrips(pool, tableStrips, [&](int32_t index, int32_t) {
    for (int32_t ay = index; ay <= ayMax; ay += tableStrips) {
      float* row = &table[static_cast<size_t>(ay) * stride];
      int32_t n = rim[static_cast<size_t>(ay)];
      if (ay <= axMax) {
        for (int32_t ax = 0; ax < ay; ++ax) {
          if (ay >= rim[static_cast<size_t>(ax)]) {
            n = ax;
            break;
          }
          row[ax] = table[static_cast<size_t>(ax) * stride + static_cast<size_t>(ay)];
        }
      }
      reach[static_cast<size_t>(ay)] = n;
    }
  });
  // Columns cx - reach < i < cx + reach of each row, within the window.
  auto span = [&](int32_t j, int32_t* first, int32_t* end) {
    const int32_t n = reach[static_cast<size_t>(std::abs(j - w.cy))];
    *first = static_cast<int32_t>(std::max<int64_t>(w.i0, int64_t{w.cx} - n + 1));
    *end = static_cast<int32_t>(std::min<int64_t>(w.i1, int64_t{w.cx} + n));
  };
  const int32_t rows = w.j1 - w.j0;
  strips = std::min(strips, std::max(rows / kMinStripRows, 1));
  const size_t lineLength = static_cast<size_t>(w.i1 - w.i0);
  tables.lines.resize(lineLength * static_cast<size_t>(strips));
  auto rowsOf = [&](int32_t index, int32_t* jb, int32_t* je) {
    *jb = w.j0 + static_cast<int32_t>(int64_t{rows} * index / strips);
    *je = w.j0 + static_cast<int32_t>(int64_t{rows} * (index + 1) / strips);
  };
  // While every sine's argument is finite, a sample moves at most |amplitude| rows (the
  // falloff over the radius and the sine are at most 1), so row j reads rows j - lag + 2 ..
  // j + lag - 1 only. Once a strip has sampled row j, no later row of it reads row j - lag,
  // which goes back at once, while the copy is still in the cache; rows another strip may read
  // (the first `lag` rows of every strip but the first, and the last `lag` of each) wait until
  // every row is sampled. A NaN displacement samples row 0, so without that bound every row
  // waits.
  const float moves = std::fabs(r.amplitude);
  const bool bounded = moves < static_cast<float>(rows) &&
                       static_cast<double>(w.radius) / std::fabs(r.wavelength) * kTwoPi +
                               std::fabs(r.phase) < 1e30;
  const int32_t lag = bounded ? static_cast<int32_t>(std::ceil(moves)) + 2 : rows;
  auto copyBack = [&](int32_t j) {
    int32_t first = 0, end = 0;
    span(j, &first, &end);
    if (first < end)
      std::memcpy(water.GetPixelAddress(first, j), scratch.GetPixelAddress(first, j),
                  static_cast<size_t>(end - first) * 4);
  };
  // Rows jb + early .. je - lag - 1 of a strip go back as it samples.
  auto earlyOf = [&](int32_t index) { return index > 0 ? lag : 0; };
  // Each strip samples its rows of the disc from `water` into `scratch`, one row of
  // displacements (the table's row unfolded about the centre) at a time ...
  RunStrips(pool, strips, [&](int32_t index, int32_t) {
    float* line = &tables.lines[lineLength * static_cast<size_t>(index)];
    int32_t jb = 0, je = 0;
    rowsOf(index, &jb, &je);
    const int32_t sentFrom = jb + earlyOf(index), sentEnd = je - lag;
    for (int32_t j = jb; j < je; ++j) {
      int32_t first = 0, end = 0;
      span(j, &first, &end);
      if (first < end) {
        const float* row = &table[static_cast<size_t>(std::abs(j - w.cy)) * stride];
        const int32_t mid = std::clamp(w.cx, first, end);
        // Left of the centre the row read backwards, from the centre on forwards.
        if (first < mid)
          std::reverse_copy(row + (w.cx - mid + 1), row + (w.cx - first + 1), line);
        if (mid < end) std::copy(row + (mid - w.cx), row + (end - w.cx), line + (mid - first));
        water.SampleDisplacedRow(scratch, first, j, line, end - first);
      }
      if (j - lag >= sentFrom && j - lag < sentEnd) copyBack(j - lag);
    }
  });
  // ... and only once every row is sampled do the strips write back the rest of theirs.
  RunStrips(pool, strips, [&](int32_t index, int32_t) {
    int32_t jb = 0, je = 0;
    rowsOf(index, &jb, &je);
    const int32_t sentFrom = jb + earlyOf(index), sentEnd = je - lag;
    for (int32_t j = jb; j < je; ++j)
      if (j < sentFrom || j >= sentEnd) copyBack(j);
  });
}

void CParticleFxWaterripple::Draw() {
  if (m_canvas == nullptr || m_canvas->GetBuffer() == nullptr) return;
  const int32_t width = m_canvas->GetWidth(), height = m_canvas->GetHeight();
  if (m_water.GetBuffer() == nullptr || m_water.GetWidth() != width ||
      m_water.GetHeight() != height) {
    m_water.Create(width, height);
    m_scratch.Create(width, height);
  }
  m_water.SetSimdLevel(m_simdLevel);
  m_canvas->SetSimdLevel(m_simdLevel);
  const int32_t strips = std::clamp(m_threadCount, 1, kMaxStrips);
  if (strips > 1 && m_pool == nullptr) m_pool = std::make_unique<WorkerPool>(kMaxStrips - 1);
  // The whole-frame steps before and after the ripples work pixel by pixel, so they run in
  // bands of rows too: step(canvas, water, first row, end row) on borrowed views of the bands.
  const int32_t bandCount = std::min(strips, std::max(height / kMinStripRows, 1));
  auto inBands = [&](const auto& step) {
    RunStrips(m_pool.get(), bandCount, [&](int32_t index, int32_t) {
      const int32_t jb = static_cast<int32_t>(int64_t{height} * index / bandCount);
      const int32_t je = static_cast<int32_t>(int64_t{height} * (index + 1) / bandCount);
      CImageARGB canvas(m_canvas->GetPixelAddress(0, jb), width, je - jb, m_canvas->GetPitch());
      CImageARGB water(m_water.GetPixelAddress(0, jb), width, je - jb, m_water.GetPitch());
      canvas.SetSimdLevel(m_simdLevel);
      water.SetSimdLevel(m_simdLevel);
      step(canvas, water, jb, je);
    });
  };
  // The water picture: the canvas with the texture added (when it has the canvas size),
  // opaque. The fade-out level, or else the fade-in level, mixes it in at the end; at 255 it
  // replaces the canvas, so it is made on the canvas itself and nothing is copied.
  const bool textured = m_overlay.GetBuffer() != nullptr && m_overlay.IsSameSize(m_water);
  const uint8_t fade = m_fadeOut != 255 ? m_fadeOut : m_fadeIn;
  const bool inPlace = fade == 255;
  // Row by row, so that each step finds the row the one before it left in the cache.
  inBands([&](CImageARGB& canvas, CImageARGB& water, int32_t jb, int32_t je) {
    for (int32_t j = 0; j < je - jb; ++j) {
      CImageARGB from(canvas.GetPixelAddress(0, j), width, 1, canvas.GetPitch());
      CImageARGB target(inPlace ? from.GetBuffer() : water.GetPixelAddress(0, j), width, 1,
                        inPlace ? canvas.GetPitch() : water.GetPitch());
      target.SetSimdLevel(m_simdLevel);
      if (!inPlace) target.CopyFrom(from);
      if (textured) {
        const CImageARGB overlay(m_overlay.GetPixelAddress(0, jb + j), width, 1,
                                 m_overlay.GetPitch());
        target.AddBlendOpaque(overlay, 255);
      } else {
        target.SetAlpha(255);
      }
    }
  });
  // Each ripple displaces the picture as the ripples before it left it.
  CImageARGB& water = inPlace ? *m_canvas : m_water;
  for (const Ripple& r : Particles()) Displace(water, m_scratch, r, m_tables, m_pool.get(), strips);
  if (inPlace) return;
  inBands([&](CImageARGB& canvas, CImageARGB& band, int32_t, int32_t) {
    canvas.AlphaBlend(band, fade);
  });
}

void CParticleFxWaterripple::ClearParticles() { m_history.Clear(); }

void CParticleFxWaterripple::SaveCheckpoint(int32_t k) {
  m_history.Save(k, m_lastStepMs, m_lastEmitMs, m_checkpointLimit);
}

int32_t CParticleFxWaterripple::RestoreCheckpoint(int32_t k) {
  return m_history.Restore(k, &m_lastStepMs, &m_lastEmitMs);
}

void CParticleFxWaterripple::DiscardCheckpoints() { m_history.Discard(); }

}  // namespace qfx::particles
