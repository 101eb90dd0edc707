// The fixed-step particle engine every particle effect runs on: the random generator, the
// particle core with its emitter, the checkpointed particle list and CParticleFxBase with its
// clock, seed table and fades. A frame's particles depend only on its time, the parameters and
// the canvas, never on the order frames were asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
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

// True when a and b hold the same bytes: an engine compares the inputs of its steps this way,
// so that any difference, even -0 against 0, counts.
template <class T>
bool SameBytes(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Checkpoints an engine keeps unless told otherwise: at 1080p fireworks keep about 300 KB
// each, so under 80 MB, and a seek at two hours steps at most 16 blocks (1600 steps).
inline constexpr int32_t kDefaultCheckpointLimit = 256;

// Checkpoint sets of other simulation inputs an engine keeps aside, most recently used first:
// at most this many, holding at most kSetAsideBytes between them.
inline constexpr size_t kSetAsideSets = 3;
inline constexpr size_t kSetAsideBytes = size_t{64} << 20;

// The bytes of the values a simulation's steps read, as the key of its checkpoint set.
class SimulationKey {
 public:
  template <class T>
  SimulationKey& Add(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
    return *this;
  }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// The live particles of an engine and the checkpoints saved from them. The checkpoint of
// block k is the state just before the first step of block k (steps 100 k ..). At most `limit`
// are kept: they sit every Spacing() blocks from block 0, and when one more would not fit,
// every other one is dropped and the spacing doubles, so they stay evenly spread over the
// timeline reached and a seek steps at most Spacing() blocks.
template <class Record>
class ParticleHistory {
 public:
  // Every change of the live list outside the engine's steps goes through the mutable Live(),
  // Restore, Clear or Discard; each bumps Revision(), so Advance can tell whether the list is
  // still the one it left.
  std::vector<Record>& Live() {
    ++m_revision;
    return m_live;
  }
  const std::vector<Record>& Live() const { return m_live; }
  uint64_t Revision() const { return m_revision; }

  // Keeps the live state as block k's checkpoint when k falls on the spacing (after thinning
  // to make room); blocks off it are not kept.
  void Save(int32_t k, int32_t lastStepMs, int32_t lastEmitMs,
            int32_t limit = kDefaultCheckpointLimit) {
    if (k < 0) return;
    const size_t most = static_cast<size_t>(std::max(limit, 2));
    while (m_saved.size() > most ||
           (k % m_spacing == 0 && static_cast<size_t>(k / m_spacing) >= most))
      Thin();
    if (k % m_spacing != 0) return;
    const size_t index = static_cast<size_t>(k / m_spacing);
    // Checkpoints are saved in block order from one already kept, so no entry is skipped; one
    // that would leave an empty entry behind is not kept.
    if (index > m_saved.size()) return;
    if (index == m_saved.size()) m_saved.emplace_back();
    Entry& e = m_saved[index];
    e.particles = m_live;
    e.lastStepMs = lastStepMs;
    e.lastEmitMs = lastEmitMs;
  }

  // The block of the checkpoint Restore(k) would load: the last kept one at or before block
  // k; -1 without one.
  int32_t KeptAtOrBefore(int32_t k) const {
    if (m_saved.empty() || k < 0) return -1;
    const size_t used = std::min(static_cast<size_t>(k / m_spacing), m_saved.size() - 1);
    return static_cast<int32_t>(used) * m_spacing;
  }

  // Loads the checkpoint KeptAtOrBefore(k) and returns its block; -1 (nothing changed)
  // without one.
  int32_t Restore(int32_t k, int32_t* lastStepMs, int32_t* lastEmitMs) {
    const int32_t block = KeptAtOrBefore(k);
    if (block < 0) return -1;
    const Entry& e = m_saved[static_cast<size_t>(block / m_spacing)];
    Live() = e.particles;
    *lastStepMs = e.lastStepMs;
    *lastEmitMs = e.lastEmitMs;
    return block;
  }

  // Drops every checkpoint, those set aside included.
  void Discard() {
    std::vector<Entry>().swap(m_saved);
    m_spacing = 1;
    m_aside.clear();
    ++m_revision;
  }

  // Makes the checkpoints of the simulation inputs `key` the current ones. Nothing happens
  // when `key` is the current key. Otherwise the current set is set aside under its key (the
  // least recently used sets beyond kSetAsideSets or kSetAsideBytes are dropped), the set of
  // `key` is taken back when one was set aside, and the live list no longer counts as the
  // one the last steps left (Revision() moves). Every checkpoint of a set holds the state
  // stepped with its key's inputs from time 0, so a frame gets the same bytes whichever set
  // it was stepped from.
  void Select(const SimulationKey& key) {
    if (m_hasKey && key.Bytes() == m_key) return;
    ++m_revision;
    Set current{std::move(m_key), std::move(m_saved), m_spacing};
    m_saved.clear();
    m_spacing = 1;
    m_key = key.Bytes();
    m_hasKey = true;
    for (auto it = m_aside.begin(); it != m_aside.end(); ++it)
      if (it->key == m_key) {
        m_saved = std::move(it->saved);
        m_spacing = it->spacing;
        m_aside.erase(it);
        break;
      }
    if (current.saved.empty()) return;
    m_aside.insert(m_aside.begin(), std::move(current));
    size_t bytes = 0, kept = 0;
    for (; kept < m_aside.size() && kept < kSetAsideSets; ++kept) {
      bytes += BytesOf(m_aside[kept].saved);
      if (bytes > kSetAsideBytes) break;
    }
    m_aside.resize(kept);
  }
  // Checkpoint sets set aside by Select.
  size_t SetsAside() const { return m_aside.size(); }
  void Clear() { Live().clear(); }

  size_t CheckpointCount() const { return m_saved.size(); }
  // Blocks from one kept checkpoint to the next: 1, 2, 4 ...
  int32_t Spacing() const { return m_spacing; }
  // Heap bytes held by the checkpoints (their particle arrays and the entry array).
  size_t CheckpointBytes() const { return BytesOf(m_saved); }

 private:
  struct Entry {
    std::vector<Record> particles;
    int32_t lastStepMs = 0;
    int32_t lastEmitMs = 0;
  };
  struct Set {
    std::string key;
    std::vector<Entry> saved;
    int32_t spacing = 1;
  };

  static size_t BytesOf(const std::vector<Entry>& saved) {
    size_t bytes = saved.capacity() * sizeof(Entry);
    for (const Entry& e : saved) bytes += e.particles.capacity() * sizeof(Record);
    return bytes;
  }

  // Keeps entries 0, 2, 4 ... (blocks 0, 2 s, 4 s ... for spacing s) and doubles the spacing.
  void Thin() {
    size_t kept = 0;
    for (size_t i = 0; i < m_saved.size(); i += 2) {
      if (kept != i) m_saved[kept] = std::move(m_saved[i]);
      ++kept;
    }
    m_saved.resize(kept);
    m_spacing *= 2;
  }

  std::vector<Record> m_live;
  std::vector<Entry> m_saved;
  int32_t m_spacing = 1;
  uint64_t m_revision = 0;
  std::string m_key;
  bool m_hasKey = false;
  std::vector<Set> m_aside;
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
  // The block whose checkpoint RestoreCheckpoint(k) would load, -1 without one; and a count
  // that moves whenever the live list, or what the steps read besides it, may have changed.
  // An engine without checkpoints keeps the defaults.
  virtual int32_t CheckpointAtOrBefore(int32_t) const { return -1; }
  virtual uint64_t LiveRevision() const { return 0; }

  // Duration in ms (0 or less: no end and no fades); the fades last a quarter of it, at most
  // 2 s. Another duration than before discards the checkpoints.
  void SetDuration(int32_t durationMs);
  // Brings the live state to time t (ms) by fixed steps: on from the live state when the last
  // Advance left it at or before t and nothing has changed it since (playback), otherwise
  // from the last checkpoint kept at or before t's block. Both give the same bytes.
  void Advance(int32_t t);
  // Most checkpoints an engine keeps (at least 2); the next save thins to it.
  void SetCheckpointLimit(int32_t count) { m_checkpointLimit = std::max(count, 2); }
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
  int32_t m_checkpointLimit = kDefaultCheckpointLimit;

 private:
  // The live state is the one the last Advance left at m_lastStepMs while m_liveValid holds
  // and LiveRevision() still reads m_liveRevision.
  bool m_liveValid = false;
  uint64_t m_liveRevision = 0;
};

}  // namespace qfx::particles
