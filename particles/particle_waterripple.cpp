// CParticleFxWaterripple: ripple birth, growth and death, the water picture and the disc
// displacement.
#include "particles/particle_waterripple.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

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

using Disc = CParticleFxWaterripple::Disc;

// The window of `r` on `image` into *d, false when no pixel of the image is in it.
bool WindowOf(const CImageARGB& image, const Ripple& r, Disc* d) {
  if (!(r.radius >= 1.0f && r.radius < 2147483648.0f)) return false;
  if (!(r.x > -2147483648.0f && r.x < 2147483648.0f && r.y > -2147483648.0f && r.y < 2147483648.0f))
    return false;
  if (image.GetWidth() > kMaxSampledSide || image.GetHeight() > kMaxSampledSide) return false;
  d->cx = Trunc(r.x);
  d->cy = Trunc(r.y);
  d->radius = Trunc(r.radius);
  const int64_t R = d->radius;
  d->i0 = static_cast<int32_t>(std::max<int64_t>(int64_t{d->cx} - R, 0));
  d->i1 = static_cast<int32_t>(std::min<int64_t>(int64_t{d->cx} + R, image.GetWidth()));
  d->j0 = static_cast<int32_t>(std::max<int64_t>(int64_t{d->cy} - R, 0));
  d->j1 = static_cast<int32_t>(std::min<int64_t>(int64_t{d->cy} + R, image.GetHeight()));
  return d->i0 < d->i1 && d->j0 < d->j1;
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

// The window of `r` on `image` and the shape of its table into *d, false when the ripple
// displaces nothing there.
bool PlanDisc(const CImageARGB& image, const Ripple& r, Disc* d) {
  if (!WindowOf(image, r, d)) return false;
  d->ripple = &r;
  // The displacement depends only on the squared distance, so a quarter-disc table over the
  // offsets |i - cx| <= axMax, |j - cy| <= ayMax holds every value once; the other three
  // quarters and the mirror half of the square share it.
  d->axMax = std::max(std::abs(d->i0 - d->cx), std::abs(d->i1 - 1 - d->cx));
  d->ayMax = std::max(std::abs(d->j0 - d->cy), std::abs(d->j1 - 1 - d->cy));
  d->stride = static_cast<size_t>(d->axMax) + 1;
  d->tableRows = static_cast<size_t>(d->ayMax) + 1;
  d->rowsAt = 0;
  d->table = nullptr;
  return true;
}

// Table rows ay = index, index + count, ... of the disc (rows dealt out in turn spread the
// long rows near the centre over the strips): the entries on and right of the diagonal, or the
// whole row in the rows past axMax, which have no mirror half in the table, and reach[ay], where
// row ay leaves the disc (axMax + 1 when it does not): the falloff is 0 from there on, so those
// pixels keep their colour and are not visited. `work` holds two table rows. Only entries
// inside the disc are written, and only they are read.
void BuildRows(const Disc& d, int32_t* reach, float* work, int32_t index, int32_t count) {
  const float radius = static_cast<float>(d.radius);
  const int32_t axMax = d.axMax;
  // The distance of (ax, ay) from the centre, the same for (ay, ax); the point is inside the
  // disc while it is below the radius, and along a row it grows with ax, so from the first
  // offset outside on every one is outside.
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
  float* dist = work;
  float* wave = work + d.stride;
  for (int32_t ay = index; ay <= d.ayMax; ay += count) {
    const int32_t from = ay <= axMax ? ay : 0;
    const int32_t ax = rimOf(from, ay);
    // With the diagonal entry inside, every entry left of it is nearer the centre.
    reach[ay] = ax > from || from == 0 ? ax : rimOf(0, ay);
    if (int64_t{ax} * ax + int64_t{ay} * ay <= INT32_MAX) {
      // Every squared distance of the row fits an int32 and converts to the same float as
      // its int64, so the loop goes several entries at a time.
      const int32_t ay2 = ay * ay;
      for (int32_t k = from; k < ax; ++k) dist[k] = std::sqrt(static_cast<float>(k * k + ay2));
    } else {
      for (int32_t k = from; k < ax; ++k) dist[k] = distance(k, ay);
    }
    RowOfDisplacements(&d.table[static_cast<size_t>(ay) * d.stride], dist, wave, from, ax, d.radius,
                       *d.ripple);
  }
}

// Once every row is built, the mirror half of rows ay = index, index + count, ...: (ax, ay)
// left of the diagonal is (ay, ax) of row ax. On one strip it follows the build while the table
// is in the cache; on several it is a step of its own, once every strip's rows are built.
void MirrorRows(const Disc& d, const int32_t* reach, int32_t index, int32_t count) {
  for (int32_t ay = index; ay <= std::min(d.ayMax, d.axMax); ay += count) {
    float* row = &d.table[static_cast<size_t>(ay) * d.stride];
    const int32_t n = std::min(ay, reach[ay]);
    for (int32_t ax = 0; ax < n; ++ax)
      row[ax] = d.table[static_cast<size_t>(ax) * d.stride + static_cast<size_t>(ay)];
  }
}

// Columns first .. end - 1 of row j are the disc's pixels (cx - reach < i < cx + reach within
// the window; none outside its rows).
void SpanOf(const Disc& d, const int32_t* reach, int32_t j, int32_t* first, int32_t* end) {
  if (j < d.j0 || j >= d.j1) {
    *first = *end = 0;
    return;
  }
  const int32_t n = reach[std::abs(j - d.cy)];
  *first = static_cast<int32_t>(std::max<int64_t>(d.i0, int64_t{d.cx} - n + 1));
  *end = static_cast<int32_t>(std::min<int64_t>(d.i1, int64_t{d.cx} + n));
}

// The disc's pixels of row j sampled from `from` into `to`, through one row of displacements
// (the table's row unfolded about the centre) in `line`. Without `full` the table's rows are
// whole; with it the entries left of the diagonal are gathered there from the transposed ones
// first (a strip takes consecutive rows, so the columns it gathers stay in the cache).
void SampleRow(const Disc& d, const int32_t* reach, const CImageARGB& from, CImageARGB& to,
               int32_t j, float* line, float* full) {
  int32_t first = 0, end = 0;
  SpanOf(d, reach, j, &first, &end);
  if (first >= end) return;
  const int32_t ay = std::abs(j - d.cy);
  const float* row = &d.table[static_cast<size_t>(ay) * d.stride];
  if (full != nullptr && ay <= d.axMax) {
    // Offsets 0 .. need - 1 are read, all below the reach.
    const int32_t need = std::max(d.cx - first + 1, end - d.cx);
    const int32_t gathered = std::min(ay, need);
    for (int32_t ax = 0; ax < gathered; ++ax)
      full[ax] = d.table[static_cast<size_t>(ax) * d.stride + static_cast<size_t>(ay)];
    if (gathered < need) std::copy(row + gathered, row + need, full + gathered);
    row = full;
  }
  const int32_t mid = std::clamp(d.cx, first, end);
  // Left of the centre the row read backwards, from the centre on forwards.
  if (first < mid) std::reverse_copy(row + (d.cx - mid + 1), row + (d.cx - first + 1), line);
  if (mid < end) std::copy(row + (mid - d.cx), row + (end - d.cx), line + (mid - first));
  from.SampleDisplacedRow(to, first, j, line, end - first);
}

void CopyColumns(const CImageARGB& from, CImageARGB& to, int32_t j, int32_t first, int32_t end) {
  if (first < end)
    std::memcpy(to.GetPixelAddress(first, j), from.GetPixelAddress(first, j),
                static_cast<size_t>(end - first) * 4);
}

// How many rows a sample of the disc reaches: while every sine's argument is finite, a sample
// moves at most |amplitude| rows (the falloff over the radius and the sine are at most 1), so
// row j reads rows j - lag + 2 .. j + lag - 1 only. A NaN displacement samples row 0, so
// without that bound the lag is every row of the picture.
int32_t LagOf(const Disc& d, int32_t rows) {
  const Ripple& r = *d.ripple;
  const float moves = std::fabs(r.amplitude);
  const bool bounded =
      moves < static_cast<float>(rows) &&
      static_cast<double>(d.radius) / std::fabs(r.wavelength) * kTwoPi + std::fabs(r.phase) < 1e30;
  return bounded ? static_cast<int32_t>(std::ceil(moves)) + 2 : rows;
}

// What a step of DisplaceDiscs does; each step is cut into one piece per strip, and pieces may
// run in any order and on any thread, but every piece of a step ends before any piece of the
// next begins.
struct DiscStep {
  enum Kind : int32_t {
    kFirst,   // the picture's rows and disc 0's table (mirrored too on one strip)
    kSample,  // the disc's rows sampled and the next disc's table built (on one strip also
              // mirrored, and every row sent back)
    kReturn,  // on several strips, the rows held back sent back
  };
};

void AwaitStep(const std::atomic<int32_t>& open, int32_t step) {
  // Steps are tens of microseconds apart: a short spin, then the processor is offered to others
  // (the machine may have fewer cores free than there are strips).
  for (int32_t spins = 0; open.load(std::memory_order_acquire) < step; ++spins)
    if (spins >= 2000) std::this_thread::yield();
}

// Displaces `water` by ripples[0 .. count - 1] in turn through `scratch` (of the same size;
// what it holds does not matter), after first(firstData, j) has made every row j of `water`.
// Each disc is sampled from `water` into `scratch`; the next disc's table is built once it is
// on one strip, and beside its samples into a second table on several. Once a strip has
// sampled row j, no later row of it reads row j - lag, which goes back at once, while the copy
// is still in the cache; rows another strip may read (the first `lag` rows of every strip but
// the first, and the last `lag` of each) go back in a step of their own once every row is
// sampled. A single strip sends them back at its end.
// All steps run in one round of the pool: the threads meet between steps on counters, which
// costs far less than handing out a round of strips per step.
void DisplaceDiscs(CImageARGB& water, CImageARGB& scratch, const Ripple* ripples, size_t count,
                   CParticleFxWaterripple::DisplaceTables& t, WorkerPool* pool, int32_t strips,
                   CParticleFxWaterripple::FirstRow first, const void* firstData) {
  std::vector<Disc>& discs = t.discs;
  discs.clear();
  size_t rows = 0, longest = 0, widest = 0;
  if (water.IsSameSize(scratch) && water.GetBuffer() != nullptr && scratch.GetBuffer() != nullptr) {
    for (size_t k = 0; k < count; ++k) {
      Disc d{};
      if (!PlanDisc(water, ripples[k], &d)) continue;
      d.rowsAt = rows;
      rows += d.tableRows;
      longest = std::max(longest, static_cast<size_t>(d.i1 - d.i0));
      widest = std::max(widest, d.stride);
      discs.push_back(d);
    }
  }
  if (t.reach.size() < rows) t.reach.resize(rows);
  const int32_t n = static_cast<int32_t>(discs.size());
  const int32_t height = water.GetHeight();
  strips = std::clamp(strips, 1, CParticleFxWaterripple::kMaxStrips);
  strips = std::min(strips, std::max(height / kMinStripRows, 1));
  const bool defer = strips > 1;
  // Per thread a row of displacements and two rows of working values for a table.
  const size_t lineFloats = longest + (defer ? widest : 0);
  if (t.lines.size() < lineFloats * static_cast<size_t>(strips))
    t.lines.resize(lineFloats * static_cast<size_t>(strips));
  if (t.work.size() < 2 * widest * static_cast<size_t>(strips))
    t.work.resize(2 * widest * static_cast<size_t>(strips));
  t.cuts.resize(static_cast<size_t>(strips) + 1);
  // On one strip one table serves every disc in turn: a disc's table is built once the disc
  // before it is sampled, into memory that disc has just read. On several strips two take
  // turns, so that the next disc's table is built while the current one is sampled, by threads
  // whose rows are done. Each is made large enough for all its discs at once, so that it never
  // moves while a disc reads it.
  size_t need = 0;
  for (const Disc& d : discs) need = std::max(need, d.stride * d.tableRows);
  if (t.table.size() < need) t.table.resize(need);
  const bool twoTables = defer && n > 1;
  if (twoTables && t.nextTable.size() < need) t.nextTable.resize(need);
  for (size_t k = 0; k < discs.size(); ++k)
    discs[k].table = twoTables && k % 2 == 1 ? t.nextTable.data() : t.table.data();
  auto reachOf = [&](const Disc& d) { return t.reach.data() + d.rowsAt; };

  // The steps in order. On several strips a ripple costs its samples (beside the next table)
  // and the held rows; on one strip its samples alone.
  const bool picture = first != nullptr;
  std::vector<CParticleFxWaterripple::Step>& steps = t.steps;
  steps.clear();
  if (picture || n > 0) steps.push_back({DiscStep::kFirst, 0});
  for (int32_t s = 0; s < n; ++s) {
    steps.push_back({DiscStep::kSample, s});
    if (!defer) continue;
    steps.push_back({DiscStep::kReturn, s});
  }
  // Per step a flag for each piece, raised by the thread that claims it, and the pieces done.
  // A thread claims the piece of its own index first, so that while no thread is late a strip
  // keeps the rows, and the table rows, it had in the step before; then any left. The thread
  // finishing a step's last piece opens the next step. A thread waits only for pieces claimed
  // by running threads, so a strip the pool starts late, or runs on the caller before the
  // others, never blocks: whoever is there does the work.
  const size_t perStep = static_cast<size_t>(strips) + 2;
  if (t.counterCount < perStep * steps.size()) {
    t.counters.reset(new std::atomic<int32_t>[perStep * steps.size()]);
    t.counterCount = perStep * steps.size();
  }
  for (size_t k = 0; k < perStep * steps.size(); ++k)
    t.counters[k].store(0, std::memory_order_relaxed);
  if (steps.empty()) return;
  // On several strips the rows of a strip are taken one at a time from the front, and a
  // thread that has run out of work takes rows from the back of another's: spans[u] holds strip
  // u's next row (low half) and the end of the rows not taken from its back (high half), and
  // spans[strips + u] the rows thread u has taken, which others may take from in turn. Each
  // sampling step has spans of its own, so that a thread arriving late, when the steps it
  // passes are done, finds nothing left in them.
  const size_t spansPerStep = 2 * static_cast<size_t>(strips);
  if (t.spanCount < spansPerStep * steps.size()) {
    t.spans.reset(new std::atomic<uint64_t>[spansPerStep * steps.size()]);
    t.spanCount = spansPerStep * steps.size();
  }
  auto spansOf = [&](size_t k) { return &t.spans[spansPerStep * k]; };
  auto pack = [](int32_t front, int32_t back) {
    return static_cast<uint64_t>(static_cast<uint32_t>(back)) << 32 | static_cast<uint32_t>(front);
  };
  auto frontOf = [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  auto backOf = [](uint64_t v) { return static_cast<int32_t>(v >> 32); };
  // The disc sampled in step k is cut in the step before it, whose pieces never read the cuts:
  // strip u takes the disc's rows within band u of the picture (the rows it made in the first
  // step), so that from disc to disc a thread mostly works on rows already in its own caches;
  // taking rows from other strips (below) evens out discs that lie mostly in one band.
  auto cutFor = [&](size_t k) {
    if (k + 1 < steps.size() && steps[k + 1].kind == DiscStep::kSample) {
      const Disc& d = discs[static_cast<size_t>(steps[k + 1].disc)];
      for (int32_t u = 0; u <= strips; ++u)
        t.cuts[static_cast<size_t>(u)] =
            u == strips ? d.j1 : std::clamp(StripOf(u, strips, height).begin, d.j0, d.j1);
      for (int32_t u = 0; u < strips; ++u) {
        spansOf(k + 1)[u].store(
            pack(t.cuts[static_cast<size_t>(u)], t.cuts[static_cast<size_t>(u) + 1]),
            std::memory_order_relaxed);
        spansOf(k + 1)[strips + u].store(0, std::memory_order_relaxed);
      }
    }
  };
  // Rows jb .. je - 1 are piece u's; sentFrom .. sentEnd - 1 of them go back as it samples.
  auto rowsOf = [&](int32_t u, int32_t lag, int32_t* jb, int32_t* je, int32_t* sentFrom,
                    int32_t* sentEnd) {
    *jb = t.cuts[static_cast<size_t>(u)];
    *je = t.cuts[static_cast<size_t>(u) + 1];
    *sentFrom = *jb + (defer && u > 0 ? lag : 0);
    *sentEnd = *je - lag;
  };
  auto copyBack = [&](const Disc& d, int32_t j) {
    int32_t f = 0, e = 0;
    SpanOf(d, reachOf(d), j, &f, &e);
    CopyColumns(scratch, water, j, f, e);
  };
  // Piece u of a step on the thread with working rows `thread`; what it adds to the step's
  // count of work done (a sampling step counts rows, the others pieces).
  auto piece = [&](size_t k, int32_t u, int32_t thread) -> int32_t {
    const CParticleFxWaterripple::Step& step = steps[k];
    float* work = t.work.data() + 2 * widest * static_cast<size_t>(thread);
    const Disc* disc = n > 0 ? &discs[static_cast<size_t>(step.disc)] : nullptr;
    const Disc* next = step.disc + 1 < n ? &discs[static_cast<size_t>(step.disc) + 1] : nullptr;
    auto build = [&](const Disc& d) {
      BuildRows(d, reachOf(d), work, u, strips);
      if (!defer) MirrorRows(d, reachOf(d), u, strips);
    };
    switch (step.kind) {
      case DiscStep::kFirst:
        if (picture) {
          const StripRange band = StripOf(u, strips, height);
          for (int32_t j = band.begin; j < band.end; ++j) first(firstData, j);
        }
        if (disc != nullptr) build(*disc);
        break;
      case DiscStep::kSample: {
        float* line = t.lines.data() + lineFloats * static_cast<size_t>(thread);
        float* full = defer ? line + longest : nullptr;
        const int32_t lag = LagOf(*disc, height);
        int32_t jb = 0, je = 0, sentFrom = 0, sentEnd = 0;
        rowsOf(u, lag, &jb, &je, &sentFrom, &sentEnd);
        if (!defer) {
          for (int32_t j = jb; j < je; ++j) {
            SampleRow(*disc, reachOf(*disc), water, scratch, j, line, full);
            if (j - lag >= sentFrom && j - lag < sentEnd) copyBack(*disc, j - lag);
          }
          for (int32_t j = std::max(sentEnd, jb); j < je; ++j) copyBack(*disc, j);
          if (next != nullptr) build(*next);
          return je - jb;
        }
        // Rows taken from the back are sampled by another thread, after every row in front of
        // them, so each row this strip sends back early is still one none of them reads.
        int32_t sampled = 0;
        std::atomic<uint64_t>& span = spansOf(k)[u];
        for (uint64_t v = span.load(std::memory_order_relaxed);;) {
          const int32_t j = frontOf(v);
          if (j >= backOf(v)) break;
          if (!span.compare_exchange_weak(v, pack(j + 1, backOf(v)), std::memory_order_relaxed))
            continue;
          SampleRow(*disc, reachOf(*disc), water, scratch, j, line, full);
          if (j - lag >= sentFrom && j - lag < sentEnd) copyBack(*disc, j - lag);
          ++sampled;
          v = span.load(std::memory_order_relaxed);
        }
        return sampled;
      }
      case DiscStep::kReturn: {
        // Rows past where the strip's own samples ended were sampled by other threads and
        // never sent back early.
        const int32_t lag = LagOf(*disc, height);
        int32_t jb = 0, je = 0, sentFrom = 0, sentEnd = 0;
        rowsOf(u, lag, &jb, &je, &sentFrom, &sentEnd);
        // The sampling step is the one before.
        const int32_t sentTo = std::min(sentEnd, frontOf(spansOf(k - 1)[u].load()) - lag);
        for (int32_t j = jb; j < je; ++j)
          if (j < sentFrom || j >= sentTo) copyBack(*disc, j);
        break;
      }
    }
    return 1;
  };
  // On several strips the next disc's table rows in this many groups, claimed one at a time in
  // the step that samples the disc before it.
  const int32_t buildGroups = 4 * strips;
  // Rows of a sampling step from the back of spans other threads hold, half of what one has
  // left at a time, sampled on `thread` from the front of its own span of taken rows (no row
  // range is ever taken twice, so a span never shows the same value again); the number
  // sampled.
  auto steal = [&](size_t k, const Disc& d, int32_t thread) {
    float* line = t.lines.data() + lineFloats * static_cast<size_t>(thread);
    std::atomic<uint64_t>* spans = spansOf(k);
    std::atomic<uint64_t>& mine = spans[strips + thread];
    int32_t sampled = 0;
    for (bool found = true; found;) {
      found = false;
      for (int32_t u = 0; u < 2 * strips && !found; ++u) {
        if (u == strips + thread) continue;
        std::atomic<uint64_t>& span = spans[u];
        for (uint64_t v = span.load(std::memory_order_relaxed);;) {
          const int32_t front = frontOf(v), back = backOf(v);
          // A row or two left is its holder's to finish.
          if (back - front < 4) break;
          const int32_t from = back - (back - front) / 2;
          if (!span.compare_exchange_weak(v, pack(front, from), std::memory_order_relaxed))
            continue;
          mine.store(pack(from, back), std::memory_order_relaxed);
          found = true;
          break;
        }
      }
      for (uint64_t v = mine.load(std::memory_order_relaxed); found;) {
        const int32_t j = frontOf(v);
        if (j >= backOf(v)) break;
        if (!mine.compare_exchange_weak(v, pack(j + 1, backOf(v)), std::memory_order_relaxed))
          continue;
        SampleRow(d, reachOf(d), water, scratch, j, line, line + longest);
        ++sampled;
        v = mine.load(std::memory_order_relaxed);
      }
    }
    return sampled;
  };
  const size_t stepCount = steps.size();
  std::atomic<int32_t> open{0};  // steps 0 .. open are open
  RunStrips(pool, strips, [&](int32_t thread, int32_t) {
    for (size_t k = 0; k < stepCount; ++k) {
      AwaitStep(open, static_cast<int32_t>(k));
      std::atomic<int32_t>* taken = &t.counters[perStep * k];
      std::atomic<int32_t>& done = taken[strips];
      std::atomic<int32_t>& nextGroup = taken[strips + 1];
      const bool sampling = steps[k].kind == DiscStep::kSample;
      const Disc* disc = sampling ? &discs[static_cast<size_t>(steps[k].disc)] : nullptr;
      const Disc* next = sampling && defer && steps[k].disc + 1 < n
                             ? &discs[static_cast<size_t>(steps[k].disc) + 1]
                             : nullptr;
      const int32_t total =
          sampling ? disc->j1 - disc->j0 + (next != nullptr ? buildGroups : 0) : strips;
      auto finished = [&](int32_t work) {
        if (work > 0 && done.fetch_add(work, std::memory_order_acq_rel) + work == total) {
          cutFor(k);
          open.store(static_cast<int32_t>(k) + 1, std::memory_order_release);
        }
      };
      for (int32_t i = 0; i < strips; ++i) {
        const int32_t u = i == 0 ? thread : (i <= thread ? i - 1 : i);
        if (taken[u].exchange(1, std::memory_order_relaxed) != 0) continue;
        finished(piece(k, u, thread));
      }
      if (next != nullptr) {
        float* work = t.work.data() + 2 * widest * static_cast<size_t>(thread);
        for (int32_t g = nextGroup.fetch_add(1, std::memory_order_relaxed); g < buildGroups;
             g = nextGroup.fetch_add(1, std::memory_order_relaxed)) {
          BuildRows(*next, reachOf(*next), work, g, buildGroups);
          finished(1);
        }
      }
      if (sampling && defer) finished(steal(k, *disc, thread));
    }
  });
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
  m_copyInput = s.copyInput;
  m_inputCopied = false;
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
  m_history.Select(
      SimulationKey().Add(m_emitPeriodMs).Add(m_scale).Add(CanvasWidth()).Add(CanvasHeight()));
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
  Disc w{};
  if (!water.IsSameSize(scratch) || !WindowOf(water, r, &w)) return;
  for (int32_t j = w.j0; j < w.j1; ++j)
    for (int32_t i = w.i0; i < w.i1; ++i) {
      const int64_t dx = i - w.cx, dy = j - w.cy;
      SampleInto(water, i, j, Displacement(dx * dx + dy * dy, w.radius, r),
                 water.GetPixelAddress(i, j), scratch.GetPixelAddress(i, j));
    }
  for (int32_t j = w.j0; j < w.j1; ++j) CopyColumns(scratch, water, j, w.i0, w.i1);
}

void CParticleFxWaterripple::Displace(CImageARGB& water, CImageARGB& scratch, const Ripple& r,
                                      DisplaceTables& tables, WorkerPool* pool, int32_t strips) {
  DisplaceDiscs(water, scratch, &r, 1, tables, pool, strips, nullptr, nullptr);
}

void CParticleFxWaterripple::DisplaceAll(CImageARGB& water, CImageARGB& scratch,
                                         const std::vector<Ripple>& ripples, DisplaceTables& tables,
                                         WorkerPool* pool, int32_t strips, FirstRow first,
                                         const void* firstData) {
  DisplaceDiscs(water, scratch, ripples.data(), ripples.size(), tables, pool, strips, first,
                firstData);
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
  // The water picture: the canvas with the texture added (when it has the canvas size),
  // opaque. The fade-out level, or else the fade-in level, mixes it in at the end; at 255 it
  // replaces the canvas, so it is made on the canvas itself and nothing is copied.
  const bool textured = m_overlay.GetBuffer() != nullptr && m_overlay.IsSameSize(m_water);
  const uint8_t fade = m_fadeOut != 255 ? m_fadeOut : m_fadeIn;
  const bool inPlace = fade == 255;
  CImageARGB& water = inPlace ? *m_canvas : m_water;
  // The canvas gets its input rows here rather than in one serial copy before the frame, each
  // just before the water picture's row is made from it.
  const bool copies = m_copyInput && m_input != nullptr && m_input->GetBuffer() != nullptr &&
                      m_input->IsSameSize(*m_canvas);
  m_inputCopied = copies;
  // It is made in the ripples' first round of strips, row by row so that each step finds the
  // row the one before it left in the cache.
  auto picture = [&](int32_t j) {
    if (copies && m_input->GetPixelAddress(0, j) != m_canvas->GetPixelAddress(0, j))
      std::memcpy(m_canvas->GetPixelAddress(0, j), m_input->GetPixelAddress(0, j),
                  static_cast<size_t>(width) * 4);
    CImageARGB from(m_canvas->GetPixelAddress(0, j), width, 1, m_canvas->GetPitch());
    CImageARGB target(water.GetPixelAddress(0, j), width, 1, water.GetPitch());
    target.SetSimdLevel(m_simdLevel);
    if (!inPlace) target.CopyFrom(from);
    if (textured) {
      const CImageARGB overlay(m_overlay.GetPixelAddress(0, j), width, 1, m_overlay.GetPitch());
      target.AddBlendOpaque(overlay, 255);
    } else {
      target.SetAlpha(255);
    }
  };
  using Picture = decltype(picture);
  DisplaceAll(
      water, m_scratch, Particles(), m_tables, m_pool.get(), strips,
      [](const void* p, int32_t j) { (*static_cast<const Picture*>(p))(j); }, &picture);
  if (inPlace) return;
  const int32_t bandCount = std::min(strips, std::max(height / kMinStripRows, 1));
  RunStrips(m_pool.get(), bandCount, [&](int32_t index, int32_t count) {
    const StripRange band = StripOf(index, count, height);
    CImageARGB canvas(m_canvas->GetPixelAddress(0, band.begin), width, band.end - band.begin,
                      m_canvas->GetPitch());
    CImageARGB rippled(m_water.GetPixelAddress(0, band.begin), width, band.end - band.begin,
                       m_water.GetPitch());
    canvas.SetSimdLevel(m_simdLevel);
    rippled.SetSimdLevel(m_simdLevel);
    canvas.AlphaBlend(rippled, fade);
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
