// Qfx_Dsp_Pfx_Bubble: soap bubbles drifting up over the picture.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

namespace qfx::bubble {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kMinSize,
  kMaxSize,
  kDensity,
  kDepth,
  kParamCount,
};

float minSizeCells[6] = {0, 1, 0.2f, 0.2f, 0.2f, 0.2f};
float maxSizeCells[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float densityCells[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float depthCells[6] = {-1, 1, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kMinSize, "P1", "IDS_Vi_Param_BubbleMinSize_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, minSizeCells),
    ParamRow(kMaxSize, "P2", "IDS_Vi_Param_BubbleMaxSize_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, maxSizeCells),
    ParamRow(kDensity, "P3", "IDS_Vi_Param_BubbleDensity_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, densityCells),
    ParamRow(kDepth, "P4", "IDS_Vi_Param_3DDepth_Name", nullptr, kTypeFloat, kEditDepth,
             kHostFlagOff, depthCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 56;
static_assert(sizeof(InstanceHead<1>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_Bubble", "IDS_DSP_Vi_Bubble_Name", "IDS_DSP_Vi_Bubble_Desc",
                          "jvp", "vantorel"},
              ParticleAttributes(true), kParams, kInstanceDataSize, PendingCallbacks<1>());

}  // namespace qfx::bubble
