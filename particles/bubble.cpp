// Qfx_Dsp_Pfx_Bubble: soap bubbles drifting up over the picture, each carrying a miniature of
// the whole frame (mask PNG 142, a soft disc).
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "particles/particle_adapter.h"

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

constexpr int32_t kMaskResource = 142;

// Input, output, engine, sprite, mask and the four parameter values of the last frame.
struct Instance {
  particles::BubbleInstance head;
};
constexpr uint64_t kInstanceDataSize = 56;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, head.engine, 16);
QFX_CHECK_OFFSET(Instance, head.sprite, 24);
QFX_CHECK_OFFSET(Instance, head.mask, 32);
QFX_CHECK_OFFSET(Instance, head.previous, 40);
static_assert(particles::kBubbleRules.paramCount == kParamCount);

// ---- callbacks ----

DspResult PrepareRow(DspFrameContext& c, particles::BubbleInstance& head) {
  return particles::PrepareBubble(c, head, kMaskResource);
}

DspResult ProcessRow(DspFrameContext& c, particles::BubbleInstance& head) {
  return particles::ProcessBubble(c, head, false);
}

using Callbacks = particles::ParticleCallbacks<particles::BubbleInstance, &PrepareRow, &ProcessRow,
                                               &particles::ReleaseBubble>;

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_Bubble", "IDS_DSP_Vi_Bubble_Name", "IDS_DSP_Vi_Bubble_Desc",
                          "jvp", "vantorel"},
              ParticleAttributes(true), kParams, kInstanceDataSize, Callbacks::Table());

}  // namespace qfx::bubble
