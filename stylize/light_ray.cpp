// Qfx_Dsp_Vi_LightRay: rays of light streaming out from a point of the picture.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

namespace qfx::light_ray {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kDegree,
  kPosition,
  kParamCount,
};

uint8_t degreeCells[6] = {0, 30, 15, 0, 0, 15};
ParamPoint positionCells[6] = {{0, 0},       {1, 1},       {0.5f, 0.5f},
                               {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDegree, "P1", "IDS_Vi_Param_Degree_Name", nullptr, kTypeByte, kEditSlider,
             kHostFlagOn, degreeCells),
    ParamRow(kPosition, "P2", "IDS_Vi_Param_Position_Name", "IDS_Vi_Param_Position_Desc",
             kTypePoint, kEditPoint, kHostFlagOn, positionCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 464;
static_assert(sizeof(InstanceHead<1>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Qfx_Dsp_Vi_LightRay", "IDS_DSP_Vi_LightRay_Name", "IDS_DSP_Vi_LightRay_Desc",
                "DSP Vi_LightRay Author", "DSP Vi_LightRay Vendor"},
    StylizeAttributes(1, kAccelProcessor | kAccelCuda | kAccelBrook | kAccelHostB | kAccelHostA),
    kParams, kInstanceDataSize, PendingCallbacks<1>());

}  // namespace qfx::light_ray
