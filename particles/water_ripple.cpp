// Qfx_Dsp_Pfx_WaterRipple: rings spreading over the picture as on a water surface.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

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

constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(InstanceHead<1>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_WaterRipple", "IDS_DSP_Vi_WaterRipple_Name",
                          "IDS_DSP_Vi_WaterRipple_Desc", "jvp", "vantorel"},
              ParticleAttributes(false), kParams, kInstanceDataSize, PendingCallbacks<1>());

}  // namespace qfx::water_ripple
