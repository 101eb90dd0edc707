// Qfx_Dsp_Pfx_WaterRipple: rings spreading over the picture as on a water surface.
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "particles/particle_adapter.h"

namespace qfx::water_ripple {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kDensity,
  kParamCount,
};

float densityCells[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDensity, "P1", "IDS_Vi_Param_RippleDensity_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, densityCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

// Input, output, engine, the water texture and the density of the last frame.
struct Instance {
  particles::RippleInstance head;
};
constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, head.engine, 16);
QFX_CHECK_OFFSET(Instance, head.overlay, 24);
QFX_CHECK_OFFSET(Instance, head.previous, 32);
static_assert(particles::kRippleRules.paramCount == kParamCount);

// ---- callbacks ----

using Callbacks =
    particles::ParticleCallbacks<particles::RippleInstance, &particles::PrepareRipple,
                                 &particles::ProcessRipple, &particles::ReleaseRipple>;

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_WaterRipple", "IDS_DSP_Vi_WaterRipple_Name",
                          "IDS_DSP_Vi_WaterRipple_Desc", "jvp", "vantorel"},
              ParticleAttributes(false), kParams, kInstanceDataSize, Callbacks::Table());

}  // namespace qfx::water_ripple
