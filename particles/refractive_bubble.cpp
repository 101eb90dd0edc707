// Qfx_Dsp_Pfx_RefractiveBubble: bubbles that bend the picture behind them as they rise: each
// carries the picture behind it and a thin margin squeezed into its disc (mask PNG 143).
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "particles/particle_adapter.h"

namespace qfx::refractive_bubble {
namespace {

// ---- parameters ----

enum Param : int32_t {
  // Numbering starts at 0, so kParamCount comes out as 4 only while it stays last; a new parameter
  // goes before it and needs its row in kParams.
  kMinSize,
  kMaxSize,
  kDensity,
  kDepth,
  kParamCount,
};

// These arrays need static storage: kParams is constexpr and can hold their addresses, but their
// values are not constants, so no static_assert can check them.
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
// Stops the build when a parameter is added to the enum without a row here, or the other way
// round.
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr int32_t kMaskResource = 143;

// Input, output, engine, sprite, mask and the four parameter values of the last frame.
struct Instance {
  particles::BubbleInstance head;
};
// The last checked offset is 40, and the four parameter values after it take 4 bytes each: 40 + 16
// = 56.
constexpr uint64_t kInstanceDataSize = 56;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, head.engine, 16);
QFX_CHECK_OFFSET(Instance, head.sprite, 24);
QFX_CHECK_OFFSET(Instance, head.mask, 32);
QFX_CHECK_OFFSET(Instance, head.previous, 40);
static_assert(particles::kBubbleRules.paramCount == kParamCount);

// ---- callbacks ----

DspResult PrepareRow(DspFrameContext& c, particles::BubbleInstance& head) {
  // ParticleCallbacks takes functions of just the context and the head, so this wrapper supplies
  // the mask number.
  return particles::PrepareBubble(c, head, kMaskResource);
}

DspResult ProcessRow(DspFrameContext& c, particles::BubbleInstance& head) {
  return particles::ProcessBubble(c, head, true);
}

using Callbacks = particles::ParticleCallbacks<particles::BubbleInstance, &PrepareRow, &ProcessRow,
                                               &particles::ReleaseBubble>;

}  // namespace

// A constexpr variable has internal linkage by default; this earlier extern declaration gives
// kEffect external linkage, so other translation units can refer to it.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_RefractiveBubble", "IDS_DSP_Vi_RefractiveBubble_Name",
                          "IDS_DSP_Vi_RefractiveBubble_Desc", "jvp", "vantorel"},
              ParticleAttributes(true), kParams, kInstanceDataSize, Callbacks::Table());

}  // namespace qfx::refractive_bubble
