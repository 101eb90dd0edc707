// The fireworks engine: bursts of 50 coloured sparks fly out from random places, slow under
// air drag, sink under gravity and leave trails of embers that fade and shrink. Sparks and
// embers are drawn additively as soft dots with a white core. Units are canvas pixels and
// seconds; each 33-ms step is converted to seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imageutil/image_utility.h"
#include "particles/particle_fx_base.h"
#include "particles/stereo_depth.h"

namespace qfx {
class WorkerPool;
}

namespace qfx::particles {

using QFXImageUtility::CImageARGB;

// What the adapter hands CParticleFxFireworks::Configure every frame. The canvas pointer is
// valid only during the Process that made the record.
struct FireworksSetup {
  float density;  // 0 .. 1
  float size;     // 0 .. 1
  float scale;    // canvas width / 720
  float spawnX, spawnY, spawnZ, spawnWidth, spawnHeight;
  float viewWidth, viewHeight;
  CImageARGB* canvas;
  int32_t simdLevel;
  int32_t threadCount;  // the host's; 2 or more draws the passes in row strips
};

// A spark of a burst (kind 1, leaves a trail) or an ember of a trail (kind 0).
struct Spark {
  float x, y;    // centre on the canvas
  float z;       // depth -1 .. 1
  float vx, vy;  // pixels per second, y down
  float size;    // diameter of the coloured dot
  int32_t alpha;
  int32_t kind;
  float drag;                 // per second
  float lifeTotal, lifeLeft;  // seconds
  float brightness;
  float prevX, prevY;
  uint8_t red, green, blue;
  float trailDistance;  // travel not yet covered by embers
};

// The live sparks field by field, for the steps: each step's arithmetic runs down whole
// arrays. Cull only clears `alive`; Compact moves the living down, in order, now and then.
struct SparkColumns {
  std::vector<float> x, y, z, vx, vy, size, drag, lifeTotal, lifeLeft, brightness, prevX, prevY,
      trailDistance;
  std::vector<int32_t> alpha, kind;
  std::vector<uint8_t> red, green, blue, alive;
  size_t dead = 0;  // entries whose alive is 0

  size_t Size() const { return x.size(); }
  void Clear();
  void Push(const Spark& p);
  Spark Get(size_t n) const;
  void Compact();
};

class CParticleFxFireworks : public CParticleFxBase {
 public:
  static constexpr int32_t kSparksPerBurst = 50;
  static constexpr int32_t kDotSide = 16;

  CParticleFxFireworks();
  ~CParticleFxFireworks() override;

  void Configure(const FireworksSetup& setup, int32_t view);

  void Emit(int32_t t) override;
  void Update(int32_t t, int32_t dt) override;
  void Cull() override;
  // The steps one record after another, as first written: Update and Cull leave the same
  // records and generator state.
  void UpdateReference(int32_t t, int32_t dt);
  void CullReference();
  void Draw() override;
  void ClearParticles() override;
  void SaveCheckpoint(int32_t k) override;
  int32_t RestoreCheckpoint(int32_t k) override;
  void DiscardCheckpoints() override;
  int32_t CheckpointAtOrBefore(int32_t k) const override { return m_history.KeptAtOrBefore(k); }
  // Writing the columns back to the list is no change of the state; a step on the columns is.
  uint64_t LiveRevision() const override {
    return m_history.Revision() - m_publishes + m_columnSteps;
  }

  const std::vector<Spark>& Particles() const {
    Publish();
    return std::as_const(m_history).Live();
  }
  // The live list itself, for tools and tests that set up a scene directly.
  std::vector<Spark>& Live();
  const ParticleHistory<Spark>& History() const {
    Publish();
    return m_history;
  }
  const ParticleEmitter& Emitter() const { return m_emitter; }
  float DragBase() const { return m_dragBase; }
  const CImageARGB& Dot() const { return m_dot; }
  size_t CachedDots() const;

 private:
  // A strip's dots by side: those recoloured before each blend, and the white cores, made
  // white once.
  struct DotCache {
    std::vector<std::unique_ptr<CImageARGB>> coloured, white;
  };
  // The dot resized to d x d in `cache`, or null when it cannot be made (a side of 1 pixel).
  CImageARGB* DotOfSize(DotCache& cache, int32_t d, bool white);
  // One additive pass over canvas rows [rowBegin, rowEnd): dots of `diameter` = factor x size,
  // recoloured white when `core`, shifted by `parallax` in views 1 and 2, each drawn from
  // `cache` (the strip's own: the dot is recoloured before each blend).
  void DrawPass(float factor, bool core, float parallax, int32_t rowBegin, int32_t rowEnd,
                DotCache& cache);

  // The columns, loaded from the live list when they do not hold its state, for a step (which
  // counts as a change of the state) or for drawing (which does not).
  SparkColumns& Columns();
  const SparkColumns& LoadColumns() const;
  // Writes the columns to the live list when they hold a newer state.
  void Publish() const;

  ParticleEmitter m_emitter;
  CImageARGB* m_canvas = nullptr;
  float m_scale = 1.0f;
  // The live list, which the checkpoints, the drawing and the accessors read, and the columns
  // the steps work on; m_columnsValid: the columns hold the list's state or a newer one
  // (m_columnsNewer).
  mutable ParticleHistory<Spark> m_history;
  mutable SparkColumns m_columns;
  mutable bool m_columnsValid = true;
  mutable bool m_columnsNewer = false;
  mutable uint64_t m_publishes = 0;
  uint64_t m_columnSteps = 0;
  uint8_t m_dotPixels[kDotSide * kDotSide * 4];
  CImageARGB m_dot;
  DotCache m_dotCache;                // strip 0's
  std::vector<DotCache> m_stripDots;  // strip 1's and on
  int32_t m_threadCount = 1;
  std::unique_ptr<WorkerPool> m_pool;  // started by the first frame that asks for threads
  float m_dragBase = 0.0f;
  int32_t m_view = 0;
  StereoDepth m_stereo;
  int32_t m_simdLevel = 0;
};

}  // namespace qfx::particles
