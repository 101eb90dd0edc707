// CParticleFxFireworks: bursts, sparks, ember trails and the two additive dot passes.
#include "particles/particle_fireworks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fxkit/strip_runner.h"
#include "platform/worker_pool.h"

namespace qfx::particles {

using QFXImageUtility::ResizeBilinear;

namespace {

int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// Truncation toward zero for drawing coordinates, refusing NaN and values beyond int32.
bool TruncToInt(float v, int32_t* out) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Scales (x, y) to unit length: the estimate 1 / sqrt(l) refined by one Newton-Raphson step.
// A zero or non-finite vector becomes (0, 0).
void Normalise(float& x, float& y) {
  const float l = x * x + y * y;
  if (!(l > 0.0f) || !std::isfinite(l)) {
    x = 0.0f;
    y = 0.0f;
    return;
  }
  const float e = 1.0f / std::sqrt(l);
  const float k = e * (3.0f - l * e * e) / 2.0f;
  x *= k;
  y *= k;
}

// ((rand() % 150) + 100) x channel >> 8: a spark's share of its burst colour.
uint8_t Shade(ParticleRandom& random, uint8_t channel) {
  return static_cast<uint8_t>(((random.Next() % 150) + 100) * channel >> 8);
}

}  // namespace

CParticleFxFireworks::CParticleFxFireworks() {
  // A soft white disc of radius 8 centred on pixel (8, 8).
  for (int32_t j = 0; j < kDotSide; ++j)
    for (int32_t i = 0; i < kDotSide; ++i) {
      const float a = static_cast<float>(i - 8) * 0.125f;
      const float b = static_cast<float>(j - 8) * 0.125f;
      const float q = std::clamp(1.0f - a * a - b * b, 0.0f, 1.0f);
      uint8_t* p = &m_dotPixels[(j * kDotSide + i) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(Trunc(255.0f * q * q));
    }
  m_dot.Attach(m_dotPixels, kDotSide, kDotSide, kDotSide * 4);
}

CParticleFxFireworks::~CParticleFxFireworks() = default;

void CParticleFxFireworks::Configure(const FireworksSetup& s, int32_t view) {
  m_view = view;
  m_emitPeriodMs = Trunc(300.0f + 2000.0f * (1.0f - s.density));
  m_scale = s.scale;
  m_dragBase = (0.25f + 0.6f * (1.0f - s.size)) / s.scale;
  m_canvas = s.canvas;
  m_emitter.spawnX = s.spawnX;
  m_emitter.spawnY = s.spawnY;
  m_emitter.spawnZ = s.spawnZ;
  m_emitter.spawnWidth = s.spawnWidth;
  m_emitter.spawnHeight = s.spawnHeight;
  m_emitter.viewWidth = s.viewWidth;
  m_emitter.viewHeight = s.viewHeight;
  m_simdLevel = s.simdLevel;
  m_threadCount = s.threadCount;
  // The steps read these: states stepped with other values (another canvas size, say) are
  // neither stepped on from nor restored. The depth is only drawn (every spark has the
  // emitter's), so it is left out.
  ParticleEmitter stepped = m_emitter;
  stepped.spawnZ = 0.0f;
  m_history.Select(SimulationKey().Add(stepped).Add(m_scale).Add(m_dragBase).Add(m_emitPeriodMs));
  if (view != 0 && m_stereo.Available() && s.canvas != nullptr) {
    const CImageARGB& c = *s.canvas;
    const int32_t display[6] = {QFX_STEREO_DISPLAY_VERSION,
                                c.GetWidth(),
                                c.GetHeight(),
                                c.GetWidth(),
                                c.GetHeight(),
                                c.GetPitch()};
    m_stereo.SetDisplay(display);
  }
}

void CParticleFxFireworks::Emit(int32_t) {
  ParticleCore centre;
  m_emitter.Spawn(centre, m_random);

  // The burst colour: one channel full, one m, one l, by k.
  const int32_t k = m_random.Next() % 6;
  const uint8_t m = static_cast<uint8_t>(m_random.Next() % 255);
  const uint8_t l = static_cast<uint8_t>(m_random.Next() % 50);
  uint8_t red = 0, green = 0, blue = 0;
  switch (k) {
    case 0:
      red = 255, green = m, blue = l;
      break;
    case 1:
      red = 255, blue = m, green = l;
      break;
    case 2:
      green = 255, red = m, blue = l;
      break;
    case 3:
      green = 255, blue = m, red = l;
      break;
    case 4:
      blue = 255, red = m, green = l;
      break;
    default:
      blue = 255, green = m, red = l;
      break;
  }
  const float speed = 180.0f + 180.0f * m_random.Unit();

  SparkColumns& live = Columns();
  for (int32_t n = 0; n < kSparksPerBurst; ++n) {
    Spark p{};
    p.drag = (0.75f + 0.5f * m_random.Unit()) * m_dragBase;
    p.lifeTotal = p.lifeLeft = 1.4f + m_random.Unit();
    p.size = std::max(8.0f, (1.0f + 0.3f * m_random.Unit()) * 10.0f * m_scale);
    float ux = m_random.Unit() - 0.5f;
    float uy = m_random.Unit() - 0.5f;
    Normalise(ux, uy);
    const float offset = 1.0f + 20.0f * m_random.Unit();
    p.x = centre.x + ux * offset;
    p.y = centre.y + uy * offset;
    p.z = centre.z;
    p.vx = (m_random.Unit() + 0.5f) * ux;
    p.vy = (m_random.Unit() + 0.5f) * uy;
    Normalise(p.vx, p.vy);
    const float v = (1.0f + 0.1f * m_random.Unit()) * speed;
    p.vx *= v;
    p.vy *= v;
    p.red = Shade(m_random, red);
    p.green = Shade(m_random, green);
    p.blue = Shade(m_random, blue);
    p.alpha = 255;
    p.kind = 1;
    p.brightness = 1.0f;
    live.Push(p);
  }
}

void SparkColumns::Clear() {
  for (auto* v : {&x, &y, &z, &vx, &vy, &size, &drag, &lifeTotal, &lifeLeft, &brightness, &prevX,
                  &prevY, &trailDistance})
    v->clear();
  for (auto* v : {&alpha, &kind}) v->clear();
  for (auto* v : {&red, &green, &blue, &alive}) v->clear();
  dead = 0;
}

void SparkColumns::Push(const Spark& p) {
  x.push_back(p.x);
  y.push_back(p.y);
  z.push_back(p.z);
  vx.push_back(p.vx);
  vy.push_back(p.vy);
  size.push_back(p.size);
  drag.push_back(p.drag);
  lifeTotal.push_back(p.lifeTotal);
  lifeLeft.push_back(p.lifeLeft);
  brightness.push_back(p.brightness);
  prevX.push_back(p.prevX);
  prevY.push_back(p.prevY);
  trailDistance.push_back(p.trailDistance);
  alpha.push_back(p.alpha);
  kind.push_back(p.kind);
  red.push_back(p.red);
  green.push_back(p.green);
  blue.push_back(p.blue);
  alive.push_back(1);
}

Spark SparkColumns::Get(size_t n) const {
  Spark p{};
  p.x = x[n];
  p.y = y[n];
  p.z = z[n];
  p.vx = vx[n];
  p.vy = vy[n];
  p.size = size[n];
  p.alpha = alpha[n];
  p.kind = kind[n];
  p.drag = drag[n];
  p.lifeTotal = lifeTotal[n];
  p.lifeLeft = lifeLeft[n];
  p.brightness = brightness[n];
  p.prevX = prevX[n];
  p.prevY = prevY[n];
  p.red = red[n];
  p.green = green[n];
  p.blue = blue[n];
  p.trailDistance = trailDistance[n];
  return p;
}

void SparkColumns::Compact() {
  const size_t count = Size();
  auto squeeze = [&](auto& v) {
    size_t kept = 0;
    for (size_t n = 0; n < count; ++n) {
      v[kept] = v[n];
      kept += alive[n];
    }
    v.resize(kept);
  };
  for (auto* v : {&x, &y, &z, &vx, &vy, &size, &drag, &lifeTotal, &lifeLeft, &brightness, &prevX,
                  &prevY, &trailDistance})
    squeeze(*v);
  for (auto* v : {&alpha, &kind}) squeeze(*v);
  for (auto* v : {&red, &green, &blue}) squeeze(*v);
  alive.assign(Size(), 1);
  dead = 0;
}

const SparkColumns& CParticleFxFireworks::LoadColumns() const {
  if (!m_columnsValid) {
    m_columns.Clear();
    for (const Spark& p : std::as_const(m_history).Live()) m_columns.Push(p);
    m_columnsValid = true;
  }
  return m_columns;
}

SparkColumns& CParticleFxFireworks::Columns() {
  LoadColumns();
  m_columnsNewer = true;
  ++m_columnSteps;
  return m_columns;
}

void CParticleFxFireworks::Publish() const {
  if (!m_columnsNewer) return;
  std::vector<Spark>& live = m_history.Live();
  ++m_publishes;
  live.clear();
  for (size_t n = 0; n < m_columns.Size(); ++n)
    if (m_columns.alive[n] != 0) live.push_back(m_columns.Get(n));
  m_columnsNewer = false;
}

std::vector<Spark>& CParticleFxFireworks::Live() {
  Publish();
  m_columnsValid = false;
  return m_history.Live();
}

namespace {

// The motion and light of particles [begin, end) over s seconds: the arrays are separate, and
// the compiler runs the loop four particles at a time only when told so.
void MoveRange(float* __restrict x, float* __restrict y, float* __restrict vx, float* __restrict vy,
               float* __restrict prevX, float* __restrict prevY, float* __restrict lifeLeft,
               float* __restrict brightness, const float* __restrict drag,
               const float* __restrict lifeTotal, size_t begin, size_t end, float s) {
  const float fall = 50.0f * s;
  for (size_t n = begin; n < end; ++n) {
    prevX[n] = x[n];
    prevY[n] = y[n];
    // Every ember's drag factor is its own here: the same float operations as the reference's
    // one per value, so the same float.
    const float g = 1.0f / (1.0f + drag[n] * s);
    const float f = g * g * g * g * g * g;
    vx[n] = vx[n] * f;
    vy[n] = (vy[n] + fall) * f;
    x[n] += vx[n] * s;
    y[n] += vy[n] * s;
    lifeLeft[n] -= s;
    const float e = (lifeTotal[n] - lifeLeft[n]) / lifeTotal[n];
    const float b = 1.0f - e * e;
    brightness[n] = 0.0f < b ? b : 0.0f;  // std::max(0.0f, b), NaN to 0 included
  }
}

// A loop of its own: a conversion after a select keeps the loop above from running in vectors.
void AlphaRange(int32_t* __restrict alpha, const float* __restrict brightness, size_t begin,
                size_t end) {
  for (size_t n = begin; n < end; ++n) alpha[n] = Trunc(255.0f * brightness[n]);
}

void Move(SparkColumns& c, size_t begin, size_t end, float s) {
  MoveRange(c.x.data(), c.y.data(), c.vx.data(), c.vy.data(), c.prevX.data(), c.prevY.data(),
            c.lifeLeft.data(), c.brightness.data(), c.drag.data(), c.lifeTotal.data(), begin, end,
            s);
  AlphaRange(c.alpha.data(), c.brightness.data(), begin, end);
}

// An ember's shrink, with its one draw, while it is larger than 5.
void Shrink(float& size, float scale, ParticleRandom& random) {
  if (size > 5.0f) size -= (0.1f + 0.1f * random.Unit()) * scale;
}

// An ember (backX, backY) behind `spark` on its path, with its draws in their order.
Spark EmberOf(const Spark& spark, float backX, float backY, ParticleRandom& random) {
  Spark ember{};
  (void)random.Unit();  // a first life value, replaced below
  ember.vx = spark.vx - 8.0f + 15.0f * random.Unit();
  ember.vy = spark.vy - 8.0f + 15.0f * random.Unit();
  ember.red = Shade(random, spark.red);
  ember.green = Shade(random, spark.green);
  ember.blue = Shade(random, spark.blue);
  ember.lifeTotal = ember.lifeLeft = 1.5f + 0.5f * random.Unit();
  ember.x = spark.x - backX;
  ember.y = spark.y - backY;
  ember.z = spark.z;
  ember.size = spark.size;
  ember.drag = 8.0f;
  ember.brightness = 1.0f;
  ember.alpha = 255;
  ember.kind = 0;
  return ember;
}

// The embers spark n leaves along its path in this step, appended to the columns.
void LeaveEmbers(SparkColumns& c, size_t n, float spacing, ParticleRandom& random) {
  const Spark spark = c.Get(n);
  const float mx = spark.x - spark.prevX, my = spark.y - spark.prevY;
  float trail = spark.trailDistance + std::sqrt(mx * mx + my * my);
  float ux = spark.vx, uy = spark.vy;
  Normalise(ux, uy);
  while (trail > 0.0f && spacing > 0.0f) {
    c.Push(EmberOf(spark, ux * trail, uy * trail, random));
    trail -= spacing;
  }
  c.trailDistance[n] = trail;
}

}  // namespace

void CParticleFxFireworks::Update(int32_t, int32_t dt) {
  // UpdateReference in three passes with its float operations and its draws in its order:
  // the motion of every particle (which draws nothing), then in list order each ember's shrink
  // and each spark's new embers, then the new embers, which the reference reaches at the end
  // of its pass, moved and shrunk in the order they were left.
  if (dt == 0) return;
  const float s = static_cast<float>(dt) * 0.001f;
  const float spacing = 3.5f * m_scale;
  SparkColumns& c = Columns();
  const size_t count = c.Size();
  // The generator's state in a local, which the compiler keeps in a register.
  ParticleRandom random = m_random;
  Move(c, 0, count, s);
  for (size_t n = 0; n < count; ++n) {
    if (c.alive[n] == 0) continue;
    if (c.kind[n] == 0)
      Shrink(c.size[n], m_scale, random);
    else
      LeaveEmbers(c, n, spacing, random);
  }
  Move(c, count, c.Size(), s);
  for (size_t n = count; n < c.Size(); ++n) Shrink(c.size[n], m_scale, random);
  m_random = random;
}

namespace {

// Clears `alive` of particles [0, count) that CullReference drops: outside the viewport
// (the square of side trunc(size)), dark, or fainter than alpha 100.
void MarkDropped(uint8_t* __restrict alive, const float* __restrict x, const float* __restrict y,
                 const float* __restrict size, const float* __restrict brightness,
                 const int32_t* __restrict alpha, size_t count, float width, float height) {
  for (size_t n = 0; n < count; ++n) {
    const float side = static_cast<float>(Trunc(size[n]));
    const int32_t keep =
        static_cast<int32_t>(x[n] + side > 0.0f) & static_cast<int32_t>(x[n] < width) &
        static_cast<int32_t>(y[n] + side > 0.0f) & static_cast<int32_t>(y[n] < height) &
        static_cast<int32_t>(!(brightness[n] <= 0.0f)) & static_cast<int32_t>(alpha[n] >= 100);
    alive[n] = static_cast<uint8_t>(alive[n] & keep);
  }
}

}  // namespace

void CParticleFxFireworks::Cull() {
  // CullReference's test; the particles it drops are only marked, and moved out once they
  // are a quarter of the columns.
  SparkColumns& c = Columns();
  const size_t count = c.Size();
  MarkDropped(c.alive.data(), c.x.data(), c.y.data(), c.size.data(), c.brightness.data(),
              c.alpha.data(), count, m_emitter.viewWidth, m_emitter.viewHeight);
  size_t living = 0;
  for (size_t n = 0; n < count; ++n) living += c.alive[n];
  c.dead = count - living;
  if (c.dead > 0 && c.dead * 4 >= count) c.Compact();
}

void CParticleFxFireworks::UpdateReference(int32_t, int32_t dt) {
  if (dt == 0) return;
  const float s = static_cast<float>(dt) * 0.001f;
  const float spacing = 3.5f * m_scale;
  std::vector<Spark>& live = Live();
  // The drag factor of the last ember: embers share one drag, so it is computed once per
  // value (the same float operations, so the same float).
  float emberDrag = std::numeric_limits<float>::quiet_NaN(), emberFactor = 0.0f;
  auto factorOf = [s](float drag) {
    const float g = 1.0f / (1.0f + drag * s);
    return g * g * g * g * g * g;
  };
  // Embers appended during the pass are visited when the pass reaches them; the list may
  // grow, so particles are reached by index.
  for (size_t n = 0; n < live.size(); ++n) {
    Spark& p = live[n];
    p.prevX = p.x;
    p.prevY = p.y;
    float f;
    if (p.kind != 0) {
      f = factorOf(p.drag);
    } else {
      if (!(p.drag == emberDrag)) {
        emberDrag = p.drag;
        emberFactor = factorOf(p.drag);
      }
      f = emberFactor;
    }
    p.vx = p.vx * f;
    p.vy = (p.vy + 50.0f * s) * f;
    p.x += p.vx * s;
    p.y += p.vy * s;
    p.lifeLeft -= s;
    const float e = (p.lifeTotal - p.lifeLeft) / p.lifeTotal;
    p.brightness = std::max(0.0f, 1.0f - e * e);
    p.alpha = Trunc(255.0f * p.brightness);
    if (p.kind == 0) {
      if (p.size > 5.0f) p.size -= (0.1f + 0.1f * m_random.Unit()) * m_scale;
      continue;
    }
    const float mx = p.x - p.prevX, my = p.y - p.prevY;
    p.trailDistance += std::sqrt(mx * mx + my * my);
    float ux = p.vx, uy = p.vy;
    Normalise(ux, uy);
    // An ember every `spacing` pixels of travel; what is left carries into the next step.
    while (live[n].trailDistance > 0.0f && spacing > 0.0f) {
      const Spark spark = live[n];
      const Spark ember = EmberOf(spark, ux * spark.trailDistance, uy * spark.trailDistance,
                                  m_random);
      live.push_back(ember);  // may move the list: `p` is not used past here
      live[n].trailDistance -= spacing;
    }
  }
}

void CParticleFxFireworks::CullReference() {
  std::vector<Spark>& live = Live();
  live.erase(std::remove_if(live.begin(), live.end(),
                            [this](const Spark& p) {
                              return !m_emitter.IsInside(p) || p.brightness <= 0.0f ||
                                     p.alpha < 100;
                            }),
             live.end());
}

size_t CParticleFxFireworks::CachedDots() const {
  size_t count = 0;
  for (const auto* dots : {&m_dotCache.coloured, &m_dotCache.white})
    for (const auto& dot : *dots) count += dot != nullptr ? 1 : 0;
  return count;
}

CImageARGB* CParticleFxFireworks::DotOfSize(DotCache& cache, int32_t d, bool white) {
  auto& dots = white ? cache.white : cache.coloured;
  const auto side = static_cast<size_t>(d);
  if (side < dots.size() && dots[side] != nullptr) return dots[side].get();
  auto dot = std::make_unique<CImageARGB>();
  dot->Create(d, d);
  // The scaler makes nothing a pixel wide; such a dot is not drawn.
  if (m_dot.ResizeTo(*dot, ResizeBilinear) != 0) return nullptr;
  if (white) {
    dot->SetSimdLevel(m_simdLevel);
    dot->FillColor(255, 255, 255);
  }
  if (side >= dots.size()) dots.resize(side + 1);
  dots[side] = std::move(dot);
  return dots[side].get();
}

void CParticleFxFireworks::DrawPass(float factor, bool core, float parallax, int32_t rowBegin,
                                    int32_t rowEnd, DotCache& cache) {
  const float half = 0.5f * factor;
  const int32_t canvasWidth = m_canvas->GetWidth(), canvasHeight = m_canvas->GetHeight();
  const SparkColumns& c = m_columns;
  for (size_t n = 0; n < c.Size(); ++n) {
    if (c.alive[n] == 0) continue;
    const float x = c.x[n], y = c.y[n], size = c.size[n];
    int32_t d, left, top;
    if (!TruncToInt(factor * size, &d) || !TruncToInt(x - half * size, &left) ||
        !TruncToInt(y - half * size, &top))
      continue;
    if (m_view == 1 || m_view == 2) {
      const float shifted =
          m_view == 1 ? static_cast<float>(left) - parallax : static_cast<float>(left) + parallax;
      if (!TruncToInt(shifted, &left)) continue;
    } else if (m_view != 0) {
      return;
    }
    // Only a dot wholly inside the canvas is drawn; nothing is clipped.
    if (d <= 0 || left < 0 || top < 0 || int64_t{left} + d > canvasWidth ||
        int64_t{top} + d > canvasHeight)
      continue;
    // The dot's rows in this strip.
    const int32_t first = std::max(top, rowBegin);
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{top} + d, rowEnd));
    if (first >= end) continue;
    CImageARGB* dot = DotOfSize(cache, d, core);
    if (dot == nullptr) continue;
    const uint8_t opacity = static_cast<uint8_t>((m_fadeOut * std::clamp(c.alpha[n], 0, 255)) >> 8);
    CImageARGB window, part;
    m_canvas->GetSubImage(window, left, first, d, end - first);
    dot->GetSubImage(part, 0, first - top, d, end - first);
    part.SetSimdLevel(m_simdLevel);
    if (!core) part.FillColor(c.red[n], c.green[n], c.blue[n]);
    window.SetSimdLevel(m_simdLevel);
    window.AddBlend(part, opacity);
  }
}

void CParticleFxFireworks::Draw() {
  if (m_canvas == nullptr || m_canvas->GetBuffer() == nullptr) return;
  LoadColumns();  // the strips read the columns
  const int32_t height = m_canvas->GetHeight();
  // A strip of fewer rows than the largest dots costs more to hand out than to draw.
  const int32_t strips = std::clamp(std::min(m_threadCount, height / 32), 1, kMaxStrips);
  if (strips > 1 && m_pool == nullptr) m_pool = std::make_unique<WorkerPool>(kMaxStrips - 1);
  if (static_cast<int32_t>(m_stripDots.size()) < strips - 1)
    m_stripDots.resize(static_cast<size_t>(strips - 1));
  // Every spark is drawn at the emitter's depth; the library is asked once, not from strips.
  const float parallax = m_view == 1 || m_view == 2 ? m_stereo.Parallax(m_emitter.spawnZ) : 0.0f;
  // Each strip draws both passes over its rows: every pixel sees the blends in the order one
  // strip over the whole canvas gives it.
  RunStrips(strips > 1 ? m_pool.get() : nullptr, strips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, height);
    DotCache& cache = index == 0 ? m_dotCache : m_stripDots[static_cast<size_t>(index - 1)];
    DrawPass(1.0f, false, parallax, rows.begin, rows.end, cache);  // coloured dots
    DrawPass(0.5f, true, parallax, rows.begin, rows.end, cache);   // white cores over all of them
  });
}

void CParticleFxFireworks::ClearParticles() {
  m_history.Clear();
  m_columns.Clear();
  m_columnsValid = true;
  m_columnsNewer = false;
}

void CParticleFxFireworks::SaveCheckpoint(int32_t k) {
  Publish();
  m_history.Save(k, m_lastStepMs, m_lastEmitMs, m_checkpointLimit);
}

int32_t CParticleFxFireworks::RestoreCheckpoint(int32_t k) {
  const int32_t block = m_history.Restore(k, &m_lastStepMs, &m_lastEmitMs);
  if (block >= 0) {
    m_columnsValid = false;
    m_columnsNewer = false;
  }
  return block;
}

void CParticleFxFireworks::DiscardCheckpoints() { m_history.Discard(); }

}  // namespace qfx::particles
