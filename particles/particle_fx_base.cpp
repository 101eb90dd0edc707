// CParticleFxBase: seed table, fades and the checkpointed fixed-step clock; ParticleEmitter.
#include "particles/particle_fx_base.h"

#include <algorithm>

namespace qfx::particles {

namespace {

int32_t Trunc(float v) { return static_cast<int32_t>(v); }

}  // namespace

void ParticleEmitter::Spawn(ParticleCore& p, ParticleRandom& random) const {
  const int32_t left = Trunc(spawnX), right = Trunc(spawnX + spawnWidth);
  const int32_t top = Trunc(spawnY), bottom = Trunc(spawnY + spawnHeight);
  p.x = static_cast<float>(left + Trunc(static_cast<float>(right - left) * random.Unit()));
  p.y = static_cast<float>(top + Trunc(static_cast<float>(bottom - top) * random.Unit()));
  p.z = spawnZ;
  p.vx = vxBase + random.Unit() * vxRange;
  p.vy = vyBase + random.Unit() * vyRange;
  p.ax = axBase + random.Unit() * axRange;
  p.ay = ayBase + random.Unit() * ayRange;
  p.size = sizeBase + random.Unit() * sizeRange;
  p.alpha = 255;
}

void ParticleEmitter::Integrate(ParticleCore& p, int32_t dt) {
  if (dt == 0) return;
  const float t = static_cast<float>(dt);
  p.vx += p.ax * t;
  p.vy += p.ay * t;
  p.x += p.vx * t;
  p.y += p.vy * t;
}

CParticleFxBase::CParticleFxBase() {
  m_seeds.resize(kSeedCount);
  m_random.Seed(1);
  for (uint32_t& s : m_seeds) s = static_cast<uint32_t>(m_random.Next());
}

CParticleFxBase::~CParticleFxBase() = default;

void CParticleFxBase::SetDuration(int32_t durationMs) {
  // Steps may read the duration (no ripple is born in the fade-out): states stepped with
  // another one are neither stepped on from nor restored.
  if (durationMs != m_durationMs) {
    DiscardCheckpoints();
    m_liveValid = false;
  }
  m_durationMs = durationMs;
  m_fadeMs = std::min(durationMs / 4, 2000);
}

void CParticleFxBase::EmitDue(int32_t t, int32_t) {
  if (m_emitPeriodMs <= 0) return;
  if (t == 0) Emit(0);
  // Strictly before t: an emission that falls on a step time happens one step later.
  while (m_lastEmitMs + m_emitPeriodMs < t) {
    m_lastEmitMs += m_emitPeriodMs;
    Emit(t);
  }
}

void CParticleFxBase::Advance(int32_t t) {
  // The levels are set from this call's time and duration alone, so a frame never depends on
  // the frames asked for before it.
  m_fadeIn = 255;
  m_fadeOut = 255;
  if (t < 0) {  // before the effect starts: nothing to show
    m_fadeOut = 0;
    m_liveValid = false;
    return;
  }
  if (m_durationMs > 0) {
    if (t > m_durationMs) {
      m_fadeOut = 0;
      m_liveValid = false;
      return;
    }
    if (m_fadeMs > 0) {
      if (m_durationMs < t + m_fadeMs)
        m_fadeOut = static_cast<uint8_t>((m_durationMs - t) * 256 / m_fadeMs);
      if (t < m_fadeMs) m_fadeIn = static_cast<uint8_t>(t * 256 / m_fadeMs);
    }
  }

  const int32_t block = t / m_stepMs / m_stepsPerCheckpoint;
  int64_t i = 0;  // global index of the next step
  // Playback: the live state is the state after the step at m_lastStepMs, so stepping on from
  // it is what stepping from any checkpoint before it would give; it is used unless a kept
  // checkpoint lies after it.
  const int64_t liveNext = static_cast<int64_t>(m_lastStepMs) / m_stepMs + 1;
  if (m_liveValid && LiveRevision() == m_liveRevision && m_lastStepMs <= t &&
      liveNext >= static_cast<int64_t>(CheckpointAtOrBefore(block)) * m_stepsPerCheckpoint) {
    i = liveNext;
  } else {
    const int32_t k = RestoreCheckpoint(block);
    if (k < 0) {
      ClearParticles();
      m_lastEmitMs = 0;
      m_lastStepMs = 0;
    } else {
      i = static_cast<int64_t>(k) * m_stepsPerCheckpoint;
    }
  }
  // 64-bit step times: the last step may lie within one step of INT32_MAX.
  for (int64_t T = i * m_stepMs; T <= t; T += m_stepMs, ++i) {
    if (i % m_stepsPerCheckpoint == 0)
      SaveCheckpoint(static_cast<int32_t>(i / m_stepsPerCheckpoint));
    const int32_t now = static_cast<int32_t>(T);
    const int32_t dt = now - m_lastStepMs;
    m_random.Seed(m_seeds[static_cast<size_t>(i % kSeedCount)]);
    EmitDue(now, dt);
    Update(now, dt);
    Cull();
    m_lastStepMs = now;
  }
  m_liveValid = true;
  m_liveRevision = LiveRevision();
}

void CParticleFxBase::RenderParticles() {
  if (m_fadeOut != 0) Draw();
}

}  // namespace qfx::particles
