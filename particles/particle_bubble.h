// The bubble engine behind the bubble and refractive-bubble rows: bubbles born on the bottom
// line rise while swaying and leave through the top; each is drawn as the bubble sprite and a
// disc of picture content (a miniature of the frame, or the picture behind the bubble).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imageutil/image_utility.h"
#include "particles/particle_fx_base.h"
#include "particles/stereo_depth.h"

namespace qfx {
class WorkerPool;
}

namespace qfx::particles {

using QFXImageUtility::CImageARGB;

// One draw a SpriteRenderer planned: its image into a rectangle of the canvas, either a resized
// copy blended as it is at (left, top) or the image DrawImage stretches to (x, y, w, h). Rows
// top .. bottom - 1 are the canvas rows it may touch, `width` the pixels it may touch in each.
// Columns [first, last) of a row of a picture from its first to its last pixel whose alpha is
// not 0 (a blend leaves the others alone); empty when all are 0.
struct RowSpan {
  int32_t first, last;
};

struct SpriteDraw {
  CImageARGB* canvas;
  const CImageARGB* image;
  bool resized;
  const RowSpan* visible;  // of each row of a resized copy
  int32_t left, top, bottom, width;
  float x, y, w, h;
  uint8_t opacity;
  int32_t simdLevel;
};

// What the adapter hands CParticleFxBubble::Configure every frame. The pointers are valid only
// during the Process that made the record.
struct BubbleSetup {
  float density;  // 0 .. 1
  float minSize;  // 0 .. 1
  float maxSize;  // 0 .. 1
  int32_t refractive;
  int32_t displayAspectX, displayAspectY;  // as the host gave them, 0 allowed
  float scale;                             // canvas width / 720
  float spawnX, spawnY, spawnZ, spawnWidth, spawnHeight;
  float viewWidth, viewHeight;
  CImageARGB* canvas;
  const CImageARGB* input;  // the input view, never the canvas
  const CImageARGB* sprite;
  const CImageARGB* mask;
  int32_t simdLevel;
  int32_t threadCount;  // the host's; 2 or more draws in bands of rows
  // The canvas is the output and still holds the host's bytes: the engine copies the input
  // over it band by band as it draws, and InputCopied() says whether it did.
  bool copyInput;
};

// One bubble: the particle core plus the horizontal speed at which it turns back.
struct Particle : ParticleCore {
  float swayLimit;
};

// Draws one image as a rectangle per particle, shifted by the stereo parallax in the views of
// a stereo frame. Holds its own reference to the stereo library.
class SpriteRenderer {
 public:
  SpriteRenderer() = default;

  void SetImage(const CImageARGB* image) { m_image = image; }
  void SetOpacity(uint8_t opacity) { m_opacity = opacity; }
  void SetSimdLevel(int32_t level) { m_simdLevel = level; }
  // Stores canvas and view, describes the display to the stereo library in views 1 and 2,
  // and sets the height of the drawn rectangle against its width so that bubbles look round
  // on the display.
  void SetTarget(CImageARGB* canvas, int32_t aspectX, int32_t aspectY, int32_t view);
  float GetParallax(const ParticleCore& p) const;
  void DrawParticle(const ParticleCore& p);
  // DrawParticle in two steps: Plan resolves the position, opacity and resized copy (false
  // when nothing is drawn); DrawRows draws the canvas rows of the plan inside [rowBegin,
  // rowEnd), the bytes DrawParticle gives them. DrawRows reads no renderer, so disjoint bands
  // may be drawn at once.
  bool Plan(const ParticleCore& p, SpriteDraw* draw);
  static void DrawRows(const SpriteDraw& draw, int32_t rowBegin, int32_t rowEnd);

  float Aspect() const { return m_aspect; }
  // Resized copies of the image currently kept (see DrawParticle).
  size_t CachedSizes() const { return m_cache.size(); }
  // Forgets the resized copies not drawn since the last call.
  void TrimCache();

  // Caching resized copies pays off only for an image that stays the same from frame to
  // frame (the sprite); the content disc changes every frame.
  void SetImageIsStatic(bool isStatic) { m_static = isStatic; }

 private:
  struct Resized {
    int32_t width, height;
    bool used;
    std::unique_ptr<CImageARGB> image;
    std::vector<RowSpan> visible;
  };
  const Resized* Cached(int32_t width, int32_t height);

  uint8_t m_opacity = 255;
  const CImageARGB* m_image = nullptr;
  CImageARGB* m_canvas = nullptr;
  float m_aspect = 1.0f;
  int32_t m_view = 0;
  StereoDepth m_stereo;
  int32_t m_simdLevel = 0;
  bool m_static = false;
  const uint8_t* m_cachedPixels = nullptr;  // the image buffer the cache was made from
  std::vector<Resized> m_cache;
};

// What a refractive bubble does to the frame, worked out before any of it is drawn: whether
// it refreshes the disc and from where (the canvas rectangle `region` into the scratch
// rectangle `target`, both [left, right) x [top, bottom)), and its two draws.
struct RefractiveStep {
  bool refresh;
  int32_t region[4];
  int32_t target[4];
  bool hasContent, hasSprite;
  SpriteDraw content, sprite;
};

// The part of a refractive frame one band works on: for each step the target rows of the
// disc it refreshes and the canvas rows it draws over, and the canvas rows it starts from.
// Canvas rows are sets of disjoint ranges in increasing order.
struct RefractiveBand {
  struct Rows {
    int32_t begin, end;
  };
  using RowSet = std::vector<Rows>;
  std::vector<Rows> refreshRows;  // target rows, per step
  std::vector<RowSet> drawRows;   // canvas rows, per step
  RowSet start;
  int64_t work;  // pixels drawn and refreshed
};

class CParticleFxBubble : public CParticleFxBase {
 public:
  CParticleFxBubble();
  ~CParticleFxBubble() override;

  void Configure(const BubbleSetup& setup, int32_t view);
  // True when the last Draw copied the input over the canvas (BubbleSetup::copyInput).
  bool InputCopied() const { return m_inputCopied; }
  // The bands the last Draw was cut into (1: one pass over the frame).
  int32_t BandsDrawn() const { return m_bandsDrawn; }

  void Emit(int32_t t) override;
  void Update(int32_t t, int32_t dt) override;
  void Cull() override;
  void Draw() override;
  void ClearParticles() override;
  void SaveCheckpoint(int32_t k) override;
  int32_t RestoreCheckpoint(int32_t k) override;
  void DiscardCheckpoints() override;
  int32_t CheckpointAtOrBefore(int32_t k) const override { return m_history.KeptAtOrBefore(k); }
  uint64_t LiveRevision() const override { return m_history.Revision(); }

  const std::vector<Particle>& Particles() const { return m_history.Live(); }
  // The live list itself, for tools and tests that set up a scene directly.
  std::vector<Particle>& Live() { return m_history.Live(); }
  const ParticleEmitter& Emitter() const { return m_emitter; }
  const ParticleHistory<Particle>& History() const { return m_history; }
  const SpriteRenderer& SpriteDrawer() const { return m_spriteRenderer; }
  const CImageARGB* Scratch() const { return m_scratch.get(); }

 private:
  void DrawRefractive();
  // The steps of this frame's refractive bubbles, in drawing order (m_steps).
  void PlanRefractive();
  // What band [begin, end) needs of the steps: walked from the last step back, the canvas
  // rows each must draw (where it meets the band's rows or a rectangle a later refresh reads),
  // the rectangles its own refresh reads, the parts of the disc each must leave correct for
  // the draws after it.
  void PlanBand(int32_t begin, int32_t end, RefractiveBand* band) const;
  // Where a step draws: rows [ownBegin, ownEnd) on `own`, the others on `other` (the same
  // image for one pass over the frame).
  struct StepCanvas {
    CImageARGB* own;
    CImageARGB* other;
    int32_t ownBegin, ownEnd;
  };
  // Step i on `canvas` and `scratch` (the frame's or a band's copies): the disc's target rows
  // in `refresh`, the alpha of the disc, the draws over the canvas rows in `draw`.
  void RunStep(size_t i, const StepCanvas& canvas, CImageARGB& scratch,
               RefractiveBand::Rows refresh, const RefractiveBand::RowSet& draw) const;
  // The pool for this frame's bands, null on one thread.
  WorkerPool* Pool();
  // Cuts the canvas rows into `strips` bands of about equal work over m_draws (and the copy of
  // the input when `withCopy`), band k being rows m_bands[k] .. m_bands[k + 1] - 1.
  void BalanceBands(int32_t strips, bool withCopy);
  // Draws m_draws in order over the bands.
  void DrawBands(WorkerPool* pool, int32_t strips, bool withCopy);
  // Whether this frame copies the input over the canvas, and the copy of rows [rowBegin, rowEnd).
  bool CopiesInput() const;
  void CopyInputRows(int32_t rowBegin, int32_t rowEnd) const;

  int32_t m_aspectX = 1, m_aspectY = 1;
  int32_t m_view = 0;
  ParticleEmitter m_emitter;
  SpriteRenderer m_contentRenderer;
  SpriteRenderer m_spriteRenderer;
  const CImageARGB* m_input = nullptr;
  CImageARGB* m_canvas = nullptr;
  const CImageARGB* m_mask = nullptr;
  std::unique_ptr<CImageARGB> m_scratch;
  ParticleHistory<Particle> m_history;
  float m_sway = 0.0f;
  int32_t m_refractive = 0;
  int32_t m_simdLevel = 0;
  int32_t m_threadCount = 1;
  bool m_copyInput = false;
  bool m_inputCopied = false;
  int32_t m_bandsDrawn = 0;
  std::unique_ptr<WorkerPool> m_pool;
  std::vector<SpriteDraw> m_draws;  // this frame's, in drawing order
  std::vector<int64_t> m_rowWork;
  std::vector<int32_t> m_bands;
  std::vector<RefractiveStep> m_steps;
  std::vector<RefractiveBand> m_bandPlans;
  RefractiveBand m_wholePlan;
  // Each band's own copy of the canvas (canvas-sized, only the rows it works on touched) and
  // of the scratch.
  std::vector<std::unique_ptr<CImageARGB>> m_bandCanvas;
  std::vector<std::unique_ptr<CImageARGB>> m_bandScratch;
};

}  // namespace qfx::particles
