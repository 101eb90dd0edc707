// Qfx_Dsp_Pfx_Fireworks: bursts of sparks with ember trails over the picture.
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "particles/particle_adapter.h"

namespace qfx::fireworks {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kSize,
  kDensity,
  kDepth,
  kParamCount,
};

float sizeCells[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float densityCells[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float depthCells[6] = {-1, 1, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kSize, "P1", "IDS_Vi_Param_FireworksSize_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, sizeCells),
    ParamRow(kDensity, "P2", "IDS_Vi_Param_FireworksDensity_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, densityCells),
    ParamRow(kDepth, "P3", "IDS_Vi_Param_3DDepth_Name", nullptr, kTypeFloat, kEditDepth,
             kHostFlagOff, depthCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

// Input, output, engine and the three parameter values of the last frame.
struct Instance {
  particles::FireworksInstance head;
};
constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, head.engine, 16);
QFX_CHECK_OFFSET(Instance, head.previous, 24);
static_assert(particles::kFireworksRules.paramCount == kParamCount);

// ---- callbacks ----

using Callbacks =
    particles::ParticleCallbacks<particles::FireworksInstance, &particles::PrepareFireworks,
                                 &particles::ProcessFireworks, &particles::ReleaseFireworks>;

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_Fireworks", "IDS_DSP_Vi_Fireworks_Name",
                          "IDS_DSP_Vi_Fireworks_Desc", "jvp", "vantorel"},
              ParticleAttributes(true), kParams, kInstanceDataSize, Callbacks::Table());

}  // namespace qfx::fireworks
