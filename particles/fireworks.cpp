// Qfx_Dsp_Pfx_Fireworks: bursts of sparks with ember trails over the picture.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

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

constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(InstanceHead<1>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_Fireworks", "IDS_DSP_Vi_Fireworks_Name",
                          "IDS_DSP_Vi_Fireworks_Desc", "jvp", "vantorel"},
              ParticleAttributes(true), kParams, kInstanceDataSize, PendingCallbacks<1>());

}  // namespace qfx::fireworks
