// Qfx_Dsp_Vi_Dreamy: a soft glow screened over the picture inside a feathered box or ellipse.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

namespace qfx::dreamy {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kDegree,
  kMask,
  kMaskType,
  kDepth,
  kInverse,
  kParamCount,
};

uint8_t degreeCells[6] = {1, 40, 5, 1, 1, 10};
ParamRect maskCells[6] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
                          {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
int32_t maskTypeCells[6] = {0, 1, 0, 0, 0, 0};
float depthCells[6] = {0, 0.4f, 0, 0, 0, 0};
int32_t inverseCells[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDegree, "P1", "IDS_Vi_Param_Degree_Name", nullptr, kTypeByte, kEditSlider,
             kHostFlagOn, degreeCells),
    ParamRow(kMask, "P2", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", kTypeRect, kEditRect,
             kHostFlagOn, maskCells),
    ParamRow(kMaskType, "P3", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc",
             kTypeList, kEditList, kHostFlagOff, maskTypeCells),
    ParamRow(kDepth, "P4", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", kTypeFloat,
             kEditSlider, kHostFlagOn, depthCells),
    ParamRow(kInverse, "P5", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, kTypeBool,
             kEditCheckBox, kHostFlagOff, inverseCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 48;
static_assert(sizeof(InstanceHead<1>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Vi_Dreamy", "IDS_DSP_Vi_Dreamy_Name", "IDS_DSP_Vi_Dreamy_Desc",
                          "DSP Vi_Dreamy Author", "DSP Vi_Dreamy Vendor"},
              StylizeAttributes(2, kAccelProcessor | kAccelCuda | kAccelBrook | kAccelHostA),
              kParams, kInstanceDataSize, PendingCallbacks<1>());

}  // namespace qfx::dreamy
