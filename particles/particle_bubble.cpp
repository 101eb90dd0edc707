// CParticleFxBubble and SpriteRenderer.
#include "particles/particle_bubble.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "fxkit/strip_runner.h"
#include "platform/worker_pool.h"

namespace qfx::particles {

using QFXImageUtility::BlendAlpha;
using QFXImageUtility::CImageScaler;
using QFXImageUtility::ResizeBilinear;

namespace {

int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// Truncation toward zero for drawing coordinates, refusing NaN and values beyond int32.
bool TruncToInt(float v, int32_t* out) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Height of a drawn square against its width: canvas height x aspect X / aspect Y / canvas
// width, 1 when either aspect value is 0.
float AspectOf(const CImageARGB& canvas, int32_t aspectX, int32_t aspectY) {
  if (aspectX == 0 || aspectY == 0 || canvas.GetWidth() == 0) return 1.0f;
  return static_cast<float>(static_cast<int64_t>(canvas.GetHeight()) * aspectX) /
         static_cast<float>(aspectY) / static_cast<float>(canvas.GetWidth());
}

}  // namespace

// ---- SpriteRenderer ----

void SpriteRenderer::SetTarget(CImageARGB* canvas, int32_t aspectX, int32_t aspectY, int32_t view) {
  m_view = view;
  m_canvas = canvas;
  m_aspect = 1.0f;
  if (canvas == nullptr) return;
  if (view != 0 && m_stereo.Available()) {
    const bool hostAspect = aspectX != 0 && aspectY != 0;
    const int32_t display[6] = {QFX_STEREO_DISPLAY_VERSION,
                                hostAspect ? aspectX : canvas->GetWidth(),
                                hostAspect ? aspectY : canvas->GetHeight(),
                                canvas->GetWidth(),
                                canvas->GetHeight(),
                                canvas->GetPitch()};
    m_stereo.SetDisplay(display);
  }
  m_aspect = AspectOf(*canvas, aspectX, aspectY);
}

float SpriteRenderer::GetParallax(const ParticleCore& p) const {
  if (m_view != 1 && m_view != 2) return 0.0f;
  return m_stereo.Parallax(p.z);
}

const CImageARGB* SpriteRenderer::Cached(int32_t width, int32_t height) {
  if (m_cachedPixels != m_image->GetBuffer()) {
    m_cache.clear();
    m_cachedPixels = m_image->GetBuffer();
  }
  for (Resized& r : m_cache) {
    if (r.width == width && r.height == height) {
      r.used = true;
      return r.image.get();
    }
  }
  auto image = std::make_unique<CImageARGB>();
  image->Create(width, height);
  image->SetSimdLevel(m_image->GetSimdLevel());
  if (m_image->ResizeTo(*image, ResizeBilinear) != 0) return nullptr;
  m_cache.push_back(Resized{width, height, true, std::move(image)});
  return m_cache.back().image.get();
}

void SpriteRenderer::TrimCache() {
  m_cache.erase(
      std::remove_if(m_cache.begin(), m_cache.end(), [](const Resized& r) { return !r.used; }),
      m_cache.end());
  for (Resized& r : m_cache) r.used = false;
}

bool SpriteRenderer::Plan(const ParticleCore& p, SpriteDraw* draw) {
  if (m_image == nullptr || m_canvas == nullptr) return false;
  const float w = p.size;
  const float h = p.size * m_aspect;
  const uint8_t opacity = static_cast<uint8_t>((m_opacity * std::clamp(p.alpha, 0, 255)) >> 8);
  m_canvas->SetSimdLevel(m_simdLevel);
  float x = p.x;
  if (m_view == 1) {
    x = p.x - GetParallax(p);
  } else if (m_view == 2) {
    x = p.x + GetParallax(p);
  } else if (m_view != 0) {
    return false;
  }

  // A rectangle wholly inside the canvas is what DrawImage makes of it: the image resized to
  // the rectangle, alpha-blended there. An unchanging image keeps its resized copies from
  // frame to frame (a bubble keeps its size all its life); anything else goes to DrawImage.
  int32_t ix, iy, iw, ih;
  if (!TruncToInt(x, &ix) || !TruncToInt(p.y, &iy) || !TruncToInt(w, &iw) || !TruncToInt(h, &ih))
    return false;  // DrawImage draws nothing either
  *draw = SpriteDraw{m_canvas, m_image, false, ix, iy, iy, 0, x, p.y, w, h, opacity, m_simdLevel};
  if (m_static && iw > 1 && ih > 1 && ix >= 0 && iy >= 0 &&
      static_cast<int64_t>(ix) + iw <= m_canvas->GetWidth() &&
      static_cast<int64_t>(iy) + ih <= m_canvas->GetHeight() && m_image->GetWidth() > 1 &&
      m_image->GetHeight() > 1) {
    const CImageARGB* resized = Cached(iw, ih);
    if (resized == nullptr) return false;
    draw->image = resized;
    draw->resized = true;
    draw->bottom = iy + ih;
    draw->width = iw;
    return true;
  }
  // The canvas rows and columns DrawImage may touch.
  const int64_t top = std::max<int64_t>(iy, 0);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(iy) + ih, m_canvas->GetHeight());
  const int64_t left = std::max<int64_t>(ix, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(ix) + iw, m_canvas->GetWidth());
  if (top >= bottom || left >= right) return false;
  draw->top = static_cast<int32_t>(top);
  draw->bottom = static_cast<int32_t>(bottom);
  draw->width = static_cast<int32_t>(right - left);
  return true;
}

void SpriteRenderer::DrawRows(const SpriteDraw& d, int32_t rowBegin, int32_t rowEnd) {
  if (!d.resized) {
    d.canvas->DrawImageRows(*d.image, BlendAlpha, d.x, d.y, d.w, d.h, d.opacity, rowBegin, rowEnd);
    return;
  }
  const int32_t first = std::max(rowBegin, d.top), last = std::min(rowEnd, d.bottom);
  if (first >= last) return;
  CImageARGB view, part;
  d.canvas->GetSubImage(view, d.left, first, d.width, last - first);
  view.SetSimdLevel(d.simdLevel);
  d.image->GetSubImage(part, 0, first - d.top, d.width, last - first);
  view.AlphaBlend(part, d.opacity);
}

void SpriteRenderer::DrawParticle(const ParticleCore& p) {
  SpriteDraw d;
  if (Plan(p, &d)) DrawRows(d, d.top, d.bottom);
}

// ---- CParticleFxBubble ----

CParticleFxBubble::CParticleFxBubble() { m_spriteRenderer.SetImageIsStatic(true); }

CParticleFxBubble::~CParticleFxBubble() = default;

void CParticleFxBubble::Configure(const BubbleSetup& s, int32_t view) {
  m_emitPeriodMs = Trunc(300.0f + 2700.0f * (1.0f - s.density));
  m_view = view;
  m_input = s.input;
  m_canvas = s.canvas;
  m_mask = s.mask;
  m_refractive = s.refractive;
  m_aspectX = s.displayAspectX;
  m_aspectY = s.displayAspectY;
  if (!m_scratch && s.sprite != nullptr) {
    m_scratch = std::make_unique<CImageARGB>();
    m_scratch->Create(s.sprite->GetWidth(), s.sprite->GetHeight());
    m_scratch->FillValue(0);  // parts a clipped refractive bubble never refreshes stay defined
    m_contentRenderer.SetImage(m_scratch.get());
  }
  m_contentRenderer.SetTarget(s.canvas, s.displayAspectX, s.displayAspectY, view);
  m_spriteRenderer.SetImage(s.sprite);
  m_spriteRenderer.SetTarget(s.canvas, s.displayAspectX, s.displayAspectY, view);

  m_emitter.spawnX = s.spawnX;
  m_emitter.spawnY = s.spawnY;
  m_emitter.spawnZ = s.spawnZ;
  m_emitter.spawnWidth = s.spawnWidth;
  m_emitter.spawnHeight = s.spawnHeight;
  m_emitter.viewWidth = s.viewWidth;
  m_emitter.viewHeight = s.viewHeight;
  const float smallest = (s.minSize * 250.0f + 20.0f) * s.scale;
  const float largest = std::max(smallest, (s.maxSize * 250.0f + 20.0f) * s.scale);
  m_emitter.sizeBase = smallest;
  m_emitter.sizeRange = largest - smallest;
  m_emitter.vxBase = 0.0f;
  m_emitter.vxRange = 0.0f;
  m_emitter.vyBase = -0.025f * s.scale;
  m_emitter.vyRange = -0.03f * s.scale;
  m_emitter.axBase = -3e-5f * s.scale;
  m_emitter.axRange = 6e-5f * s.scale;
  m_emitter.ayBase = 0.0f;
  m_emitter.ayRange = 0.0f;
  m_sway = std::fabs(-0.01f * s.scale);
  m_simdLevel = s.simdLevel;
  m_threadCount = s.threadCount;
  m_copyInput = s.copyInput;
  m_inputCopied = false;
  // The steps read these: states stepped with other values (another canvas size, say) are
  // neither stepped on from nor restored. The depth is only drawn (every bubble has the
  // emitter's), so it is left out.
  ParticleEmitter stepped = m_emitter;
  stepped.spawnZ = 0.0f;
  m_history.Select(SimulationKey().Add(stepped).Add(m_sway).Add(m_emitPeriodMs));
}

void CParticleFxBubble::Emit(int32_t) {
  Particle p;
  m_emitter.Spawn(p, m_random);
  p.swayLimit = (m_random.Unit() + 3.0f) * m_sway;
  m_history.Live().push_back(p);
}

void CParticleFxBubble::Update(int32_t, int32_t dt) {
  if (dt == 0) return;
  for (Particle& p : m_history.Live()) {
    if (p.vx > p.swayLimit || -p.swayLimit > p.vx) p.ax = -p.ax;
    ParticleEmitter::Integrate(p, dt);
  }
}

void CParticleFxBubble::Cull() {
  std::vector<Particle>& live = m_history.Live();
  live.erase(std::remove_if(live.begin(), live.end(),
                            [this](const Particle& p) { return !m_emitter.IsInside(p); }),
             live.end());
}

WorkerPool* CParticleFxBubble::Pool() { return PoolFor(m_pool, m_threadCount); }

bool CParticleFxBubble::CopiesInput() const {
  return m_copyInput && m_input != nullptr && m_input->GetBuffer() != nullptr &&
         m_input->IsSameSize(*m_canvas);
}

void CParticleFxBubble::CopyInputRows(int32_t rowBegin, int32_t rowEnd) const {
  if (!CopiesInput()) return;
  if (m_input->GetBuffer() == m_canvas->GetBuffer() && m_input->GetPitch() == m_canvas->GetPitch())
    return;  // an in-place render
  const size_t rowBytes = static_cast<size_t>(m_canvas->GetWidth()) * 4;
  for (int32_t y = std::max(rowBegin, 0); y < std::min(rowEnd, m_canvas->GetHeight()); ++y)
    std::memmove(m_canvas->GetPixelAddress(0, y), m_input->GetPixelAddress(0, y), rowBytes);
}

void CParticleFxBubble::BalanceBands(int32_t strips, bool withCopy) {
  const int32_t height = m_canvas->GetHeight();
  m_bands.assign(static_cast<size_t>(strips) + 1, height);
  m_bands[0] = 0;
  if (strips < 2) return;
  // Work of a row: the pixels the draws may touch in it, a copied pixel counting an eighth.
  m_rowWork.assign(static_cast<size_t>(height) + 1, 0);
  for (const SpriteDraw& d : m_draws) {
    m_rowWork[static_cast<size_t>(std::clamp(d.top, 0, height))] += d.width;
    m_rowWork[static_cast<size_t>(std::clamp(d.bottom, 0, height))] -= d.width;
  }
  const int64_t copy = withCopy ? m_canvas->GetWidth() : 0;
  int64_t pixels = 0, total = 0;
  for (int32_t y = 0; y < height; ++y) {
    pixels += m_rowWork[static_cast<size_t>(y)];
    total += 8 * pixels + copy + 1;
    m_rowWork[static_cast<size_t>(y)] = total;  // the work of rows 0 .. y
  }
  int32_t y = 0;
  for (int32_t k = 1; k < strips; ++k) {
    const int64_t target = total * k / strips;
    while (y < height && m_rowWork[static_cast<size_t>(y)] <= target) ++y;
    m_bands[static_cast<size_t>(k)] = y;
  }
}

void CParticleFxBubble::DrawBands(WorkerPool* pool, int32_t strips, bool withCopy) {
  BalanceBands(strips, withCopy);
  RunStripsMayThrow(pool, strips, [&](int32_t index, int32_t) {
    const int32_t begin = m_bands[static_cast<size_t>(index)];
    const int32_t end = m_bands[static_cast<size_t>(index) + 1];
    if (withCopy) CopyInputRows(begin, end);
    for (const SpriteDraw& d : m_draws) SpriteRenderer::DrawRows(d, begin, end);
  });
}

void CParticleFxBubble::Draw() {
  m_contentRenderer.SetOpacity(m_fadeOut);
  m_spriteRenderer.SetOpacity(m_fadeOut);
  m_contentRenderer.SetSimdLevel(m_simdLevel);
  m_spriteRenderer.SetSimdLevel(m_simdLevel);
  if (m_scratch) m_scratch->SetSimdLevel(m_simdLevel);
  m_inputCopied = false;
  if (m_canvas == nullptr || m_scratch == nullptr || m_mask == nullptr) return;
  if (m_refractive != 0) {
    DrawRefractive();
  } else {
    // One miniature of the whole input view serves every bubble of the frame.
    if (m_input != nullptr) m_input->ResizeTo(*m_scratch, ResizeBilinear);
    m_scratch->CopyAlphaFrom(*m_mask);
    // Every band draws every bubble in order, clipped to its rows: each pixel sees the draws
    // in the order one pass over the frame gives them.
    m_draws.clear();
    for (Particle p : Particles()) {
      p.z = m_emitter.spawnZ;  // the depth is drawn as this frame's
      SpriteDraw d;
      if (m_spriteRenderer.Plan(p, &d)) m_draws.push_back(d);
      if (m_contentRenderer.Plan(p, &d)) m_draws.push_back(d);
    }
    WorkerPool* pool = Pool();
    DrawBands(pool, StripsFor(pool, m_threadCount, m_canvas->GetHeight()), true);
  }
  m_inputCopied = CopiesInput();
  m_spriteRenderer.TrimCache();
}

void CParticleFxBubble::DrawRefractive() {
  CImageARGB& scratch = *m_scratch;
  WorkerPool* pool = Pool();
  const int32_t height = m_canvas->GetHeight();
  // Each bubble reads the canvas behind it as the bubbles before it left it, so the bubbles go
  // one after the other, each cut into bands: the input first, then for every bubble the rows
  // of the disc it refreshes and the canvas rows it draws.
  const int32_t strips = StripsFor(pool, m_threadCount, height);
  const int32_t scratchStrips = StripsFor(pool, m_threadCount, scratch.GetHeight());
  RunStrips(pool, strips, [&](int32_t index, int32_t count) {
    const StripRange r = StripOf(index, count, height);
    CopyInputRows(r.begin, r.end);
  });
  // A bubble cut by the border refreshes only part of the disc and the rest shows what the
  // bubble before it left there; the first bubble of a frame must not inherit the last one of
  // whatever frame was drawn before, or the picture would depend on the order of requests
  // (the parts differ by a column where the drawing rounds differently, as in stereo views).
  scratch.FillValue(0);
  const bool maskFits = scratch.IsSameSize(*m_mask);
  const float f = AspectOf(*m_canvas, m_aspectX, m_aspectY);
  const float sw = static_cast<float>(scratch.GetWidth());
  const float sh = static_cast<float>(scratch.GetHeight());
  for (Particle p : Particles()) {
    p.z = m_emitter.spawnZ;  // the depth is drawn as this frame's
    const float d = m_spriteRenderer.GetParallax(p);
    int32_t x = Trunc(p.x);
    const int32_t y = Trunc(p.y);
    const int32_t s = Trunc(p.size);
    int32_t sa = 0;
    // Out of int32 range only for an aspect the adapter refuses; such a bubble is skipped.
    if (!TruncToInt(p.size * f, &sa)) continue;
    if (m_view == 1) x = Trunc(static_cast<float>(x) - d);
    if (m_view == 2) x = Trunc(static_cast<float>(x) + d);

    // The picture behind the bubble with a margin of a tenth of its size on every side.
    const int32_t regionW = Trunc(1.2f * static_cast<float>(s));
    const int32_t regionH = Trunc(1.2f * static_cast<float>(sa));
    CImageARGB region, target;
    bool refresh = false;
    // Nothing to refresh for a bubble under a pixel wide or high, or one the parallax pushed
    // off the canvas (no overlap): the scratch keeps its content.
    if (s >= 1 && sa >= 1 &&
        m_canvas->GetSubImage(region, x - Trunc(0.1f * static_cast<float>(s)),
                              y - Trunc(0.1f * static_cast<float>(sa)), regionW, regionH) != 0) {
      refresh = true;
      if (region.GetWidth() == regionW && region.GetHeight() == regionH) {
        scratch.GetSubImage(target, 0, 0, scratch.GetWidth(), scratch.GetHeight());
      } else {
        // Cut by the canvas border: refresh only the part of the disc that shows the visible
        // part of the bubble; the rest keeps what an earlier bubble left.
        CImageARGB visible;
        m_canvas->GetSubImage(visible, x, y, s, sa);
        const int32_t ox = x < 0 ? Trunc(static_cast<float>(-x) * sw / static_cast<float>(s)) : 0;
        const int32_t oy = y < 0 ? Trunc(static_cast<float>(-y) * sh / static_cast<float>(sa)) : 0;
        scratch.GetSubImage(
            target, ox, oy,
            Trunc(sw / static_cast<float>(s) * static_cast<float>(visible.GetWidth())),
            Trunc(sh / static_cast<float>(sa) * static_cast<float>(visible.GetHeight())));
      }
      // As ResizeTo: a picture one pixel wide or high is not drawn.
      refresh = region.GetWidth() > 1 && region.GetHeight() > 1 && target.GetWidth() > 1 &&
                target.GetHeight() > 1;
    }
    // The target's first row in the scratch (a target without overlap is the whole scratch).
    const auto targetTop = static_cast<int32_t>((target.GetBuffer() - scratch.GetBuffer()) /
                                                std::max(scratch.GetPitch(), 1));
    RunStripsMayThrow(pool, scratchStrips, [&](int32_t index, int32_t count) {
      const StripRange r = StripOf(index, count, scratch.GetHeight());
      if (refresh) {
        CImageScaler scaler(region.GetSimdLevel());
        const int32_t result = scaler.ResizeBilinearRows(
            region.GetBuffer(), region.GetWidth(), region.GetHeight(), region.GetPitch(),
            target.GetBuffer(), target.GetWidth(), target.GetHeight(), target.GetPitch(),
            r.begin - targetTop, r.end - targetTop);
        if (result == QFXImageUtility::kResultOutOfMemory) throw std::bad_alloc();
      }
      if (maskFits) {
        CImageARGB rows, maskRows;
        scratch.GetSubImage(rows, 0, r.begin, scratch.GetWidth(), r.end - r.begin);
        m_mask->GetSubImage(maskRows, 0, r.begin, scratch.GetWidth(), r.end - r.begin);
        rows.CopyAlphaFrom(maskRows);
      }
    });
    m_draws.clear();
    SpriteDraw draw;
    if (m_contentRenderer.Plan(p, &draw)) m_draws.push_back(draw);
    if (m_spriteRenderer.Plan(p, &draw)) m_draws.push_back(draw);
    DrawBands(pool, strips, false);
  }
}

void CParticleFxBubble::ClearParticles() { m_history.Clear(); }

void CParticleFxBubble::SaveCheckpoint(int32_t k) {
  m_history.Save(k, m_lastStepMs, m_lastEmitMs, m_checkpointLimit);
}

int32_t CParticleFxBubble::RestoreCheckpoint(int32_t k) {
  return m_history.Restore(k, &m_lastStepMs, &m_lastEmitMs);
}

void CParticleFxBubble::DiscardCheckpoints() { m_history.Discard(); }

}  // namespace qfx::particles
