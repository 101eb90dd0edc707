// CParticleFxBubble and SpriteRenderer.
#include "particles/particle_bubble.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "fxkit/strip_runner.h"
#include "imageutil/simd_dispatch.h"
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

const SpriteRenderer::Resized* SpriteRenderer::Cached(int32_t width, int32_t height) {
  if (m_cachedPixels != m_image->GetBuffer()) {
    m_cache.clear();
    m_cachedPixels = m_image->GetBuffer();
  }
  for (Resized& r : m_cache) {
    if (r.width == width && r.height == height) {
      r.used = true;
      return &r;
    }
  }
  auto image = std::make_unique<CImageARGB>();
  image->Create(width, height);
  image->SetSimdLevel(m_image->GetSimdLevel());
  if (m_image->ResizeTo(*image, ResizeBilinear) != 0) return nullptr;
  std::vector<RowSpan> visible(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image->GetPixelAddress(0, y);
    RowSpan& span = visible[static_cast<size_t>(y)];
    span = RowSpan{0, width};
    while (span.first < span.last && row[span.first * 4 + 3] == 0) ++span.first;
    while (span.last > span.first && row[span.last * 4 - 1] == 0) --span.last;
  }
  m_cache.push_back(Resized{width, height, true, std::move(image), std::move(visible)});
  return &m_cache.back();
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
  *draw = SpriteDraw{m_canvas, m_image, false,   nullptr, ix, iy, iy, 0,
                     x,        p.y,     w,       h,       opacity, m_simdLevel};
  if (m_static && iw > 1 && ih > 1 && ix >= 0 && iy >= 0 &&
      static_cast<int64_t>(ix) + iw <= m_canvas->GetWidth() &&
      static_cast<int64_t>(iy) + ih <= m_canvas->GetHeight() && m_image->GetWidth() > 1 &&
      m_image->GetHeight() > 1) {
    const Resized* resized = Cached(iw, ih);
    if (resized == nullptr) return false;
    draw->image = resized->image.get();
    draw->resized = true;
    draw->visible = resized->visible.data();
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
  // The resized copy blended row by row over its visible pixels, as AlphaBlend of the whole
  // copy at the canvas's level would.
  const QFXImageUtility::simd::BlendKernel blend = QFXImageUtility::simd::PickAlphaBlend(d.simdLevel);
  for (int32_t y = std::max(rowBegin, d.top); y < std::min(rowEnd, d.bottom); ++y) {
    const RowSpan span = d.visible[y - d.top];
    if (span.first < span.last)
      blend(d.canvas->GetPixelAddress(d.left + span.first, y), 0,
            d.image->GetPixelAddress(span.first, y - d.top), 0, span.last - span.first, 0, 1,
            d.opacity);
  }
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
  // Work of a row: the pixels the draws may touch in it, a pixel resized as it is drawn
  // counting two, a copied pixel an eighth.
  m_rowWork.assign(static_cast<size_t>(height) + 1, 0);
  for (const SpriteDraw& d : m_draws) {
    const int64_t work = d.resized ? d.width : 2 * int64_t{d.width};
    m_rowWork[static_cast<size_t>(std::clamp(d.top, 0, height))] += work;
    m_rowWork[static_cast<size_t>(std::clamp(d.bottom, 0, height))] -= work;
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
  m_bandsDrawn = 0;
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
    m_bandsDrawn = StripsFor(pool, m_threadCount, m_canvas->GetHeight());
    DrawBands(pool, m_bandsDrawn, true);
  }
  m_inputCopied = CopiesInput();
  m_spriteRenderer.TrimCache();
}

namespace {

// [left, top, right, bottom) of `view` inside `image` (a view of it).
void RectIn(const CImageARGB& view, const CImageARGB& image, int32_t rect[4]) {
  const ptrdiff_t offset = view.GetBuffer() - image.GetBuffer();
  rect[0] = static_cast<int32_t>(offset % image.GetPitch() / 4);
  rect[1] = static_cast<int32_t>(offset / image.GetPitch());
  rect[2] = rect[0] + view.GetWidth();
  rect[3] = rect[1] + view.GetHeight();
}

bool EmptyRect(const int32_t r[4]) { return r[0] >= r[2] || r[1] >= r[3]; }

// The smallest rectangle holding both.
void Bound(int32_t r[4], const int32_t add[4]) {
  if (EmptyRect(add)) return;
  if (EmptyRect(r)) {
    std::copy(add, add + 4, r);
    return;
  }
  r[0] = std::min(r[0], add[0]);
  r[1] = std::min(r[1], add[1]);
  r[2] = std::max(r[2], add[2]);
  r[3] = std::max(r[3], add[3]);
}

// A rectangle holding what of `need` lies outside `t`.
void Outside(int32_t need[4], const int32_t t[4]) {
  if (EmptyRect(need) || need[0] >= t[2] || t[0] >= need[2] || need[1] >= t[3] || t[1] >= need[3])
    return;  // no overlap: all of it
  int32_t rest[4] = {0, 0, 0, 0};
  if (t[0] <= need[0] && t[2] >= need[2]) {  // rows above and below
    const int32_t above[4] = {need[0], need[1], need[2], std::min(need[3], t[1])};
    const int32_t below[4] = {need[0], std::max(need[1], t[3]), need[2], need[3]};
    Bound(rest, above);
    Bound(rest, below);
  } else if (t[1] <= need[1] && t[3] >= need[3]) {  // columns left and right
    const int32_t left[4] = {need[0], need[1], std::min(need[2], t[0]), need[3]};
    const int32_t right[4] = {std::max(need[0], t[2]), need[1], need[2], need[3]};
    Bound(rest, left);
    Bound(rest, right);
  } else {
    return;  // a corner or a hole: all of it
  }
  std::copy(rest, rest + 4, need);
}

using Rows = RefractiveBand::Rows;
using RowSet = RefractiveBand::RowSet;

// `set` with the rows of `add`.
void AddRows(RowSet& set, Rows add) {
  if (add.begin >= add.end) return;
  RowSet merged;
  merged.reserve(set.size() + 1);
  bool placed = false;
  for (const Rows& r : set) {
    if (r.end < add.begin) {
      merged.push_back(r);
    } else if (add.end < r.begin) {
      if (!placed) merged.push_back(add);
      placed = true;
      merged.push_back(r);
    } else {
      add = Rows{std::min(add.begin, r.begin), std::max(add.end, r.end)};
    }
  }
  if (!placed) merged.push_back(add);
  set.swap(merged);
}

}  // namespace

void CParticleFxBubble::PlanRefractive() {
  const CImageARGB& scratch = *m_scratch;
  m_steps.clear();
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

    RefractiveStep step{};
    // The picture behind the bubble with a margin of a tenth of its size on every side.
    const int32_t regionW = Trunc(1.2f * static_cast<float>(s));
    const int32_t regionH = Trunc(1.2f * static_cast<float>(sa));
    CImageARGB region, target;
    // Nothing to refresh for a bubble under a pixel wide or high, or one the parallax pushed
    // off the canvas (no overlap): the scratch keeps its content.
    if (s >= 1 && sa >= 1 &&
        m_canvas->GetSubImage(region, x - Trunc(0.1f * static_cast<float>(s)),
                              y - Trunc(0.1f * static_cast<float>(sa)), regionW, regionH) != 0) {
      if (region.GetWidth() == regionW && region.GetHeight() == regionH) {
        scratch.GetSubImage(target, 0, 0, scratch.GetWidth(), scratch.GetHeight());
      } else {
        // Cut by the canvas border: refresh only the part of the disc that shows the visible
        // part of the bubble; the rest keeps what an earlier bubble left (a target without
        // overlap is the whole scratch).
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
      step.refresh = region.GetWidth() > 1 && region.GetHeight() > 1 && target.GetWidth() > 1 &&
                     target.GetHeight() > 1;
      RectIn(region, *m_canvas, step.region);
      RectIn(target, scratch, step.target);
    }
    step.hasContent = m_contentRenderer.Plan(p, &step.content);
    step.hasSprite = m_spriteRenderer.Plan(p, &step.sprite);
    m_steps.push_back(step);
  }
}

constexpr int64_t kCachedFrameBytes = int64_t{16} << 20;

void CParticleFxBubble::PlanBand(int32_t begin, int32_t end, RefractiveBand* band) const {
  const size_t n = m_steps.size();
  band->refreshRows.assign(n, Rows{0, 0});
  band->drawRows.assign(n, RowSet{});
  band->work = 0;
  // Canvas pixels that must be right after the step, as rectangles [left, top, right,
  // bottom): the band's rows, then the parts of the canvas the refreshes after it read. A
  // step is drawn only on the rows where it meets one of them; what it draws elsewhere in
  // the band's copy is read by no one.
  std::vector<std::array<int32_t, 4>> needed = {{0, begin, m_canvas->GetWidth(), end}};
  int32_t need[4] = {0, 0, 0, 0};  // scratch pixels that must be right after its refresh
  for (size_t i = n; i-- > 0;) {
    const RefractiveStep& step = m_steps[i];
    RowSet& drawn = band->drawRows[i];
    for (int k = 0; k < 2; ++k) {
      if (!(k == 0 ? step.hasContent : step.hasSprite)) continue;
      const SpriteDraw& d = k == 0 ? step.content : step.sprite;
      const int32_t left = std::max(d.left, 0), right = left + d.width;
      for (const std::array<int32_t, 4>& r : needed)
        if (std::max(r[0], left) < std::min(r[2], right))
          AddRows(drawn, Rows{std::max(r[1], d.top), std::min(r[3], d.bottom)});
    }
    for (int k = 0; k < 2; ++k) {
      if (!(k == 0 ? step.hasContent : step.hasSprite)) continue;
      const SpriteDraw& d = k == 0 ? step.content : step.sprite;
      for (const Rows& r : drawn) {
        const int32_t first = std::max(r.begin, d.top), last = std::min(r.end, d.bottom);
        if (first >= last) continue;
        band->work += static_cast<int64_t>(last - first) * d.width;
        int32_t read[4];
        if (k == 0 &&
            m_canvas->DrawImageRowsReads(*m_scratch, d.x, d.y, d.w, d.h, first, last, read))
          Bound(need, read);
      }
    }
    if (!step.refresh || EmptyRect(need)) continue;
    const int32_t* t = step.target;
    const int32_t a = std::max(need[1], t[1]), b = std::min(need[3], t[3]);
    if (a < b && std::max(need[0], t[0]) < std::min(need[2], t[2])) {
      band->refreshRows[i] = Rows{a - t[1], b - t[1]};
      band->work += static_cast<int64_t>(b - a) * (t[2] - t[0]);
      // The refreshed rows read these pixels of the canvas as the steps before left them.
      int32_t first, last;
      CImageScaler::SourceSpan(step.region[3] - step.region[1], t[3] - t[1], a - t[1], b - t[1],
                               &first, &last);
      if (first < last)
        needed.push_back({step.region[0], step.region[1] + first, step.region[2],
                          step.region[1] + last});
    }
    Outside(need, t);
  }
  RowSet rows;
  for (const std::array<int32_t, 4>& r : needed) AddRows(rows, Rows{r[1], r[3]});
  band->start = rows;
  // The rows it starts from are copied: a copied pixel costs about an eighth of a drawn one
  // while the frame fits the caches, half of one beyond (measured at 1080p and 2160p).
  const int64_t width = m_canvas->GetWidth();
  const int64_t share = width * m_canvas->GetHeight() * 4 > kCachedFrameBytes ? 2 : 8;
  for (const Rows& r : rows) band->work += (r.end - r.begin) * width / share;
}

void CParticleFxBubble::RunStep(size_t i, const StepCanvas& c, CImageARGB& scratch, Rows refresh,
                                const RowSet& draw) const {
  const RefractiveStep& step = m_steps[i];
  const bool maskFits = scratch.IsSameSize(*m_mask);
  const int32_t* t = step.target;
  if (step.refresh && refresh.begin < refresh.end) {
    // The canvas rows the refreshed rows read: from the own rows, from the others, or from
    // both, the own ones then copied beside the others first.
    int32_t first, last;
    CImageScaler::SourceSpan(step.region[3] - step.region[1], t[3] - t[1], refresh.begin,
                             refresh.end, &first, &last);
    first += step.region[1];
    last += step.region[1];
    CImageARGB* from = c.other;
    if (first >= c.ownBegin && last <= c.ownEnd) {
      from = c.own;
    } else if (c.own != c.other) {
      const size_t bytes = static_cast<size_t>(step.region[2] - step.region[0]) * 4;
      for (int32_t y = std::max(first, c.ownBegin); y < std::min(last, c.ownEnd); ++y)
        std::memcpy(c.other->GetPixelAddress(step.region[0], y),
                    c.own->GetPixelAddress(step.region[0], y), bytes);
    }
    CImageARGB region, target;
    from->GetSubImage(region, step.region[0], step.region[1], step.region[2] - step.region[0],
                      step.region[3] - step.region[1]);
    scratch.GetSubImage(target, t[0], t[1], t[2] - t[0], t[3] - t[1]);
    CImageScaler scaler(region.GetSimdLevel());
    if (scaler.ResizeBilinearRows(region.GetBuffer(), region.GetWidth(), region.GetHeight(),
                                  region.GetPitch(), target.GetBuffer(), target.GetWidth(),
                                  target.GetHeight(), target.GetPitch(), refresh.begin,
                                  refresh.end) == QFXImageUtility::kResultOutOfMemory)
      throw std::bad_alloc();
    // The disc's alpha is the mask's: once the first step has copied it, only refreshed
    // rows need it again.
    if (maskFits && i != 0) {
      CImageARGB rows, maskRows;
      scratch.GetSubImage(rows, t[0], t[1] + refresh.begin, t[2] - t[0], refresh.end - refresh.begin);
      m_mask->GetSubImage(maskRows, t[0], t[1] + refresh.begin, t[2] - t[0],
                          refresh.end - refresh.begin);
      rows.CopyAlphaFrom(maskRows);
    }
  }
  if (i == 0) scratch.CopyAlphaFrom(*m_mask);
  auto drawRows = [&](CImageARGB* canvas, int32_t begin, int32_t end) {
    if (begin >= end) return;
    if (step.hasContent) {
      SpriteDraw d = step.content;
      d.canvas = canvas;
      d.image = &scratch;
      SpriteRenderer::DrawRows(d, begin, end);
    }
    if (step.hasSprite) {
      SpriteDraw d = step.sprite;
      d.canvas = canvas;
      SpriteRenderer::DrawRows(d, begin, end);
    }
  };
  for (const Rows& r : draw) {
    // Above the own rows, the own rows, below them.
    drawRows(c.other, r.begin, std::min(r.end, c.ownBegin));
    drawRows(c.own, std::max(r.begin, c.ownBegin), std::min(r.end, c.ownEnd));
    drawRows(c.other, std::max(r.begin, c.ownEnd), r.end);
  }
}

void CParticleFxBubble::DrawRefractive() {
  CImageARGB& scratch = *m_scratch;
  const int32_t height = m_canvas->GetHeight();
  PlanRefractive();
  // Each bubble reads the canvas behind it as the bubbles before it left it. A band of rows
  // depends on the rows the bubbles drawn in it read, and on those the bubbles before read, so
  // each band works from its own copies of the canvas and the disc, on the rows it needs, and
  // the bands are written back once all are done. When the bands would need most of the frame
  // each, one pass over the frame does it.
  constexpr int32_t kMostBands = 8;  // each band's copy is canvas-sized
  WorkerPool* pool = Pool();
  const int32_t strips = std::min(StripsFor(pool, m_threadCount, height), kMostBands);
  // The most bands (halving from the threads asked for) whose extra work stays within half
  // of one pass's and whose largest band does under three quarters of it.
  int32_t bands = 1;
  if (strips > 1) {
    m_draws.clear();
    for (const RefractiveStep& step : m_steps) {
      if (step.hasContent) m_draws.push_back(step.content);
      if (step.hasSprite) m_draws.push_back(step.sprite);
    }
    RefractiveBand& whole = m_wholePlan;
    PlanBand(0, height, &whole);
    for (int32_t count = strips; count > 1 && bands == 1; count /= 2) {
      BalanceBands(count, false);
      m_bandPlans.resize(static_cast<size_t>(count));
      // Each cut moved to where the bands on either side do about the same work, the rows
      // their bands need from the other side included.
      RefractiveBand& above = m_bandPlans[0];
      RefractiveBand& below = m_bandPlans[1];
      for (size_t k = 1; k < static_cast<size_t>(count); ++k) {
        int32_t low = m_bands[k - 1], high = m_bands[k + 1];
        while (high - low > 1) {
          const int32_t cut = low + (high - low) / 2;
          PlanBand(m_bands[k - 1], cut, &above);
          PlanBand(cut, m_bands[k + 1], &below);
          (above.work < below.work ? low : high) = cut;
        }
        m_bands[k] = high;
      }
      int64_t most = 0, sum = 0;
      for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        RefractiveBand& band = m_bandPlans[k];
        PlanBand(m_bands[k], m_bands[k + 1], &band);
        most = std::max(most, band.work);
        sum += band.work;
      }
      if (most * 4 < whole.work * 3 && sum * 2 <= whole.work * 3) bands = count;
    }
  }
  const bool banded = bands > 1;
  m_bandsDrawn = bands;
  if (!banded) {
    CopyInputRows(0, height);
    // A bubble cut by the border refreshes only part of the disc and the rest shows what the
    // bubble before it left there; the first bubble of a frame must not inherit the last one
    // of whatever frame was drawn before, or the picture would depend on the order of requests
    // (the parts differ by a column where the drawing rounds differently, as in stereo views).
    scratch.FillValue(0);
    const RowSet all = {Rows{0, height}};
    const StepCanvas frame{m_canvas, m_canvas, 0, height};
    for (size_t i = 0; i < m_steps.size(); ++i)
      RunStep(i, frame, scratch, Rows{0, scratch.GetHeight()}, all);
    return;
  }

  const int32_t width = m_canvas->GetWidth();
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (!m_bandCanvas.empty() && !m_bandCanvas.front()->IsSameSize(*m_canvas)) {
    m_bandCanvas.clear();
    m_bandScratch.clear();
  }
  while (m_bandCanvas.size() < static_cast<size_t>(bands)) {
    // Left unset: a band writes only the rows it works on, so only those are ever touched.
    m_bandCanvas.push_back(std::make_unique<CImageARGB>());
    m_bandCanvas.back()->Create(width, height);
    m_bandScratch.push_back(std::make_unique<CImageARGB>());
    m_bandScratch.back()->Create(scratch.GetWidth(), scratch.GetHeight());
  }
  // With the input apart from the canvas, every band starts from the input, so each draws its
  // own rows on the canvas itself and keeps only the others in its copy. Otherwise the bands
  // start from the canvas, which none may write before all have read it.
  const bool ownRowsOnCanvas =
      CopiesInput() && m_input->GetBuffer() != m_canvas->GetBuffer();
  const CImageARGB& start = CopiesInput() ? *m_input : *m_canvas;
  RunStripsMayThrow(pool, bands, [&](int32_t index, int32_t) {
    const auto k = static_cast<size_t>(index);
    const RefractiveBand& band = m_bandPlans[k];
    CImageARGB& copy = *m_bandCanvas[k];
    copy.SetSimdLevel(m_simdLevel);
    const StepCanvas c = ownRowsOnCanvas
                             ? StepCanvas{m_canvas, &copy, m_bands[k], m_bands[k + 1]}
                             : StepCanvas{&copy, &copy, 0, 0};
    for (const Rows& r : band.start)
      for (int32_t y = std::max(r.begin, 0); y < std::min(r.end, height); ++y) {
        CImageARGB* to = y >= c.ownBegin && y < c.ownEnd ? c.own : c.other;
        std::memcpy(to->GetPixelAddress(0, y), start.GetPixelAddress(0, y), rowBytes);
      }
    CImageARGB& disc = *m_bandScratch[k];
    disc.SetSimdLevel(m_simdLevel);
    disc.FillValue(0);
    for (size_t i = 0; i < m_steps.size(); ++i)
      RunStep(i, c, disc, band.refreshRows[i], band.drawRows[i]);
  });
  if (ownRowsOnCanvas) return;
  // Every band has read what it needed of the frame: now each writes its own rows.
  RunStrips(pool, bands, [&](int32_t index, int32_t) {
    const auto k = static_cast<size_t>(index);
    for (int32_t y = m_bands[k]; y < m_bands[k + 1]; ++y)
      std::memcpy(m_canvas->GetPixelAddress(0, y), m_bandCanvas[k]->GetPixelAddress(0, y),
                  rowBytes);
  });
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
