// Dsp_Vi_PencilSketch2: the picture redrawn as pencil strokes over its edges.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

namespace qfx::pencil_sketch {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kSize,
  kEdge,
  kEdgeIntensity,
  kMask,
  kMaskType,
  kDepth,
  kInverse,
  kParamCount,
};

int32_t sizeCells[6] = {1, 10, 5, 5, 5, 10};
uint8_t edgeCells[6] = {1, 230, 60, 60, 200, 200};
uint8_t edgeIntensityCells[6] = {20, 100, 50, 50, 100, 100};
ParamRect maskCells[6] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
                          {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
int32_t maskTypeCells[6] = {0, 1, 0, 0, 0, 0};
float depthCells[6] = {0, 0.4f, 0, 0, 0, 0};
int32_t inverseCells[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kSize, "P1", "IDS_Vi_Param_Size_Name", nullptr, kTypeList, kEditSlider, kHostFlagOn,
             sizeCells),
    ParamRow(kEdge, "P2", "IDS_Vi_Param_Edge_Name", nullptr, kTypeByte, kEditSlider, kHostFlagOn,
             edgeCells),
    ParamRow(kEdgeIntensity, "P3", "IDS_Vi_Param_EdgeInten_Name", nullptr, kTypeByte, kEditSlider,
             kHostFlagOn, edgeIntensityCells),
    ParamRow(kMask, "P4", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", kTypeRect, kEditRect,
             kHostFlagOn, maskCells),
    ParamRow(kMaskType, "P5", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc",
             kTypeList, kEditList, kHostFlagOff, maskTypeCells),
    ParamRow(kDepth, "P6", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", kTypeFloat,
             kEditSlider, kHostFlagOn, depthCells),
    ParamRow(kInverse, "P7", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, kTypeBool,
             kEditCheckBox, kHostFlagOff, inverseCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 88;
static_assert(sizeof(InstanceHead<1>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Dsp_Vi_PencilSketch2", "IDS_DSP_Vi_PencilSketch2_Name",
                          "IDS_DSP_Vi_PencilSketch2_Desc", "DSP Vi_PencilSketch2 Author",
                          "DSP Vi_PencilSketch2 Vendor"},
              StylizeAttributes(1, kAccelProcessor | kAccelCuda | kAccelBrook | kAccelHostA),
              kParams, kInstanceDataSize, PendingCallbacks<1>());

}  // namespace qfx::pencil_sketch
