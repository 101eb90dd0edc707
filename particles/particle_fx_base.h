// The fixed-step particle engine every particle effect runs on: the random generator, the
// particle core with its emitter, the checkpointed particle list and CParticleFxBase with its
// clock, seed table and fades. A frame's particles depend only on its time, the parameters and
// the canvas, never on the order frames were asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qfx::particles {

// The srand/rand pair of the engine: a linear congruential sequence (the one the C standard
// gives as its example) whose state belongs to one engine object, so instances on different
// threads never disturb each other. Values 0 .. 32767.
class ParticleRandom {
 public:
  static constexpr int32_t kMax = 32767;

  void Seed(uint32_t seed) { m_state = seed; }
  int32_t Next() {
    m_state = m_state * 1103515245u + 12345u;
    return static_cast<int32_t>((m_state >> 16) & 0x7FFFu);
  }
  // r: one draw as a float divided by 32767, so 0 <= r <= 1.
  float Unit() { return static_cast<float>(Next()) / 32767.0f; }

 private:
  uint32_t m_state = 1;
};

// Position (canvas pixels), depth (-1 .. 1), velocity (px/ms), acceleration (px/ms^2), size
// (px) and alpha (0 .. 255) of one particle.
struct ParticleCore {
  float x, y, z;
  float vx, vy;
  float ax, ay;
  float size;
  int32_t alpha;
};

// Where particles are born, how they start moving and the viewport they live in.
struct ParticleEmitter {
  float sizeBase = 0, sizeRange = 0;
  float vxBase = 0, vyBase = 0, vxRange = 0, vyRange = 0;
  float axRange = 0, ayRange = 0;
  float spawnX = 0, spawnY = 0, spawnZ = 0, spawnWidth = 0, spawnHeight = 0;
  float viewWidth = 0, viewHeight = 0;
  float axBase = 0, ayBase = 0;

  // Seven draws, in order: x, y, vx, vy, ax, ay, size; alpha 255, z the spawn depth.
  void Spawn(ParticleCore& p, ParticleRandom& random) const;
  // Velocity by acceleration, then position by the new velocity; nothing when dt is 0.
  static void Integrate(ParticleCore& p, int32_t dt);
  // True while the particle's square (side trunc(size)) overlaps the viewport.
  template <class Record>
  bool IsInside(const Record& p) const {
    const float s = static_cast<float>(static_cast<int32_t>(p.size));
    return p.x + s > 0.0f && p.x < viewWidth && p.y + s > 0.0f && p.y < viewHeight;
  }
};

// The live particles of an engine and the checkpoints saved from them: entry k is the state
// just before the first step of block k (steps 100 k ..).
template <class Record>
class ParticleHistory {
 public:
  std::vector<Record>& Live() { return m_live; }
  const std::vector<Record>& Live() const { return m_live; }

  void Save(int32_t k, int32_t lastStepMs, int32_t lastEmitMs) {
    if (k < 0) return;
    if (m_saved.size() <= static_cast<size_t>(k)) m_saved.resize(static_cast<size_t>(k) + 1);
    Entry& e = m_saved[static_cast<size_t>(k)];
    e.particles = m_live;
    e.lastStepMs = lastStepMs;
    e.lastEmitMs = lastEmitMs;
  }

  // Loads entry min(k, last) and returns its index; -1 (nothing changed) without entries.
  int32_t Restore(int32_t k, int32_t* lastStepMs, int32_t* lastEmitMs) {
    if (m_saved.empty() || k < 0) return -1;
    const size_t used = std::min(static_cast<size_t>(k), m_saved.size() - 1);
    const Entry& e = m_saved[used];
    m_live = e.particles;
    *lastStepMs = e.lastStepMs;
    *lastEmitMs = e.lastEmitMs;
    return static_cast<int32_t>(used);
  }

  void Discard() { std::vector<Entry>().swap(m_saved); }
  void Clear() { m_live.clear(); }

  size_t CheckpointCount() const { return m_saved.size(); }
  // Heap bytes held by the checkpoints (their particle arrays and the entry array).
  size_t CheckpointBytes() const {
    size_t bytes = m_saved.capacity() * sizeof(Entry);
    for (const Entry& e : m_saved) bytes += e.particles.capacity() * sizeof(Record);
    return bytes;
  }

 private:
  struct Entry {
    std::vector<Record> particles;
    int32_t lastStepMs = 0;
    int32_t lastEmitMs = 0;
  };
  std::vector<Record> m_live;
  std::vector<Entry> m_saved;
};

class CParticleFxBase {
 public:
  static constexpr int32_t kSeedCount = 100000;

  CParticleFxBase();
  virtual ~CParticleFxBase();
  CParticleFxBase(const CParticleFxBase&) = delete;
  CParticleFxBase& operator=(const CParticleFxBase&) = delete;

  // Emits what the emission period calls for at step time t.
  virtual void EmitDue(int32_t t, int32_t dt);
  virtual void Emit(int32_t t) = 0;
  virtual void Update(int32_t t, int32_t dt) = 0;
  virtual void Cull() = 0;
  virtual void Draw() = 0;
  virtual void ClearParticles() = 0;
  virtual void SaveCheckpoint(int32_t k) = 0;
  virtual int32_t RestoreCheckpoint(int32_t k) = 0;
  virtual void DiscardCheckpoints() = 0;

  // Duration in ms (0 or less: no end and no fades); the fades last a quarter of it, at most
  // 2 s.
  void SetDuration(int32_t durationMs);
  // Brings the live state to time t (ms) through the checkpoint of t's block and fixed steps.
  void Advance(int32_t t);
  // Draws unless the fade-out level is 0.
  void RenderParticles();

  uint8_t FadeIn() const { return m_fadeIn; }
  uint8_t FadeOut() const { return m_fadeOut; }
  int32_t EmitPeriodMs() const { return m_emitPeriodMs; }
  int32_t LastStepMs() const { return m_lastStepMs; }
  int32_t LastEmitMs() const { return m_lastEmitMs; }

 protected:
  ParticleRandom m_random;
  std::vector<uint32_t> m_seeds;
  int32_t m_stepMs = 33;
  int32_t m_stepsPerCheckpoint = 100;
  int32_t m_lastEmitMs = 0;
  int32_t m_lastStepMs = 0;
  int32_t m_emitPeriodMs = 0;
  int32_t m_durationMs = 0;
  int32_t m_fadeMs = 0;
  uint8_t m_fadeIn = 255;
  uint8_t m_fadeOut = 255;
};

}  // namespace qfx::particles
