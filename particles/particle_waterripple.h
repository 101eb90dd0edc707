// The water-ripple engine: the picture is tinted with a water texture and circular ripples
// born at random places spread out and die away, each displacing the pixels of its disc by a
// damped sine of the distance from its centre.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imageutil/image_utility.h"
#include "particles/particle_fx_base.h"

namespace qfx {
class WorkerPool;
}

namespace qfx::particles {

using QFXImageUtility::CImageARGB;

// What the adapter hands CParticleFxWaterripple::Configure every frame. The pointers are valid
// only during the Process that made the record.
struct RippleSetup {
  CImageARGB* canvas;
  const CImageARGB* input;
  const CImageARGB* overlay;  // the water texture, any size
  float scale;                // canvas width / 720
  float density;              // 0 .. 1
  int32_t simdLevel;
  int32_t threadCount;  // the host's; 2 or more splits the displacement into row strips
  // The canvas is the output and still to be filled with `input` (same size): Draw copies it
  // row by row as it makes the water picture, and InputCopied() says whether it did.
  bool copyInput;
};

struct Ripple {
  float x, y;        // centre on the canvas
  float wavelength;  // pixels from crest to crest
  float amplitude;   // largest displacement, pixels
  float radius;      // extent of the disturbed disc
  float phase;       // radians
};

class CParticleFxWaterripple : public CParticleFxBase {
 public:
  CParticleFxWaterripple();
  ~CParticleFxWaterripple() override;

  void Configure(const RippleSetup& setup);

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

  // True when the last Draw copied the input over the canvas (RippleSetup::copyInput).
  bool InputCopied() const { return m_inputCopied; }
  const std::vector<Ripple>& Particles() const { return m_history.Live(); }
  std::vector<Ripple>& Live() { return m_history.Live(); }
  const ParticleHistory<Ripple>& History() const { return m_history; }
  // The texture at the canvas size, or null before the first Configure.
  const CImageARGB* Overlay() const {
    return m_overlay.GetBuffer() != nullptr ? &m_overlay : nullptr;
  }

  // Displaces the pixels of one ripple's disc in `water` (alpha 255 everywhere) through the
  // same-size `scratch`: the plain form, one square root, sine and sample per pixel.
  static void DisplaceReference(CImageARGB& water, CImageARGB& scratch, const Ripple& ripple);
  // One ripple's displacement worked out for one picture: the part of its window
  // (cx - R .. cx + R - 1 on both axes) inside the picture, the shape of its quarter-disc table
  // of displacements (offsets |i - cx| <= axMax, |j - cy| <= ayMax) and where its table and its
  // reaches (per table row where the row leaves the disc) are kept.
  struct Disc {
    const Ripple* ripple;
    int32_t cx, cy, radius;
    int32_t i0, i1, j0, j1;  // columns i0 .. i1 - 1, rows j0 .. j1 - 1
    int32_t axMax, ayMax;
    size_t stride, tableRows;
    size_t rowsAt;  // its first entry in reach
    float* table;
  };
  // One step of a call: what it does (kinds private to the implementation) to which disc.
  struct Step {
    int32_t kind, disc;
  };
  // Working memory of Displace and DisplaceAll, kept between calls: the discs of a call, the
  // table they use in turn (two taking turns on several strips), every disc's reaches one after
  // another, per strip a row of displacements (and one of gathered table entries) and two rows
  // of working values filling a table, the first row of each strip's share of a disc, the
  // steps of a call with a flag per strip and two counters each, and per sampling step and
  // strip the rows still to be sampled (its own, and those it took from others).
  struct DisplaceTables {
    std::vector<Disc> discs;
    std::vector<float> table;
    std::vector<float> nextTable;
    std::vector<int32_t> reach;
    std::vector<float> lines;
    std::vector<float> work;
    std::vector<int32_t> cuts;
    std::vector<Step> steps;
    std::unique_ptr<std::atomic<int32_t>[]> counters;
    size_t counterCount = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> spans;
    size_t spanCount = 0;
  };
  // Most strips Displace and DisplaceAll split their work into.
  static constexpr int32_t kMaxStrips = 32;
  // The same bytes as DisplaceReference, with each distinct displacement computed once (a
  // quarter-disc table filled by symmetry), only the disc's pixels visited and each row sampled
  // in one pass. With a pool and `strips` of 2 or more the work is shared out in that many
  // strips (at most kMaxStrips, and none of fewer than a few rows); the bytes do not depend on
  // it.
  static void Displace(CImageARGB& water, CImageARGB& scratch, const Ripple& ripple,
                       DisplaceTables& tables, WorkerPool* pool = nullptr, int32_t strips = 1);
  // Makes row `row` of DisplaceAll's `water` picture, in its first step.
  using FirstRow = void (*)(const void* userData, int32_t row);
  // `water` displaced by every ripple in turn, as Displace one after another gives it, once
  // first(firstData, j) has made every row j of it; `scratch` has the same size, what it holds
  // does not matter and is left undefined. All of it is one round of strips; on several strips
  // each ripple is two steps within it, its samples beside the next ripple's table, then the
  // rows the strips held back for each other (the first table is built beside `first`).
  static void DisplaceAll(CImageARGB& water, CImageARGB& scratch,
                          const std::vector<Ripple>& ripples, DisplaceTables& tables,
                          WorkerPool* pool = nullptr, int32_t strips = 1, FirstRow first = nullptr,
                          const void* firstData = nullptr);

 private:
  // The canvas size births are placed on (0 x 0 without a canvas). Kept as numbers: the canvas
  // is the host's frame and is gone once the frame is done, so the next Configure compares
  // against these, never against the old canvas.
  int32_t CanvasWidth() const { return m_canvasWidth; }
  int32_t CanvasHeight() const { return m_canvasHeight; }

  CImageARGB* m_canvas = nullptr;
  int32_t m_canvasWidth = 0, m_canvasHeight = 0;
  const CImageARGB* m_input = nullptr;
  CImageARGB m_overlay;
  float m_scale = 1.0f;
  int32_t m_simdLevel = 0;
  int32_t m_threadCount = 1;
  bool m_copyInput = false;
  bool m_inputCopied = false;
  ParticleHistory<Ripple> m_history;
  // Working images of the canvas size (the water picture and the displaced copy) and the
  // displacement table, kept so that frames do not allocate; not part of the state.
  CImageARGB m_water;
  CImageARGB m_scratch;
  DisplaceTables m_tables;
  // Started with the first frame that asks for threads; its threads stay between frames.
  std::unique_ptr<WorkerPool> m_pool;
};

}  // namespace qfx::particles
