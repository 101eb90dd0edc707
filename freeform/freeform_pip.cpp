// Qfx_Dsp_Pi_Freeform: draws the second clip into a free quadrilateral over the first,
// with colour key, drop shadow, border, blur and opacity.
#include <iterator>

#include "module/effect.h"
#include "module/pending_effects.h"

namespace qfx::freeform {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kPointAX,
  kPointAY,
  kPointBX,
  kPointBY,
  kPointCX,
  kPointCY,
  kPointDX,
  kPointDY,
  kKeyEnable,
  kKeyColor,
  kKeyTolerance,
  kKeyAlpha,
  kPictureEnable,
  kPictureAlpha,
  kPictureBlur,
  kShadowEnable,
  kShadowColor1,
  kShadowColor2,
  kShadowType,
  kShadowAlpha,
  kShadowBlur,
  kShadowOffsetX,
  kShadowOffsetY,
  kBorderEnable,
  kBorderSize,
  kBorderColor1,
  kBorderColor2,
  kBorderType,
  kBorderAlpha,
  kBorderBlur,
  kParamCount,
};

float pointAXCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float pointAYCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float pointBXCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
float pointBYCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float pointCXCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
float pointCYCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
float pointDXCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float pointDYCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
int32_t keyEnableCells[6] = {0, 0, 1, 0, 1, 1};
uint32_t keyColorCells[6] = {0, 0, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF};
uint8_t keyToleranceCells[6] = {0, 127, 0, 0, 0, 0};
uint8_t keyAlphaCells[6] = {0, 255, 255, 0, 0, 255};
int32_t pictureEnableCells[6] = {0, 0, 1, 0, 1, 1};
uint8_t pictureAlphaCells[6] = {0, 255, 255, 0, 0, 255};
int32_t pictureBlurCells[6] = {0, 10, 0, 0, 0, 0};
int32_t shadowEnableCells[6] = {0, 0, 1, 0, 1, 1};
uint32_t shadowColor1Cells[6] = {0, 0, 0, 0, 0, 0};
uint32_t shadowColor2Cells[6] = {0, 0, 0, 0, 0, 0};
int32_t shadowTypeCells[6] = {0, 7, 0, 0, 0, 0};
uint8_t shadowAlphaCells[6] = {0, 255, 128, 0, 0, 128};
int32_t shadowBlurCells[6] = {0, 10, 1, 0, 1, 1};
float shadowOffsetXCells[6] = {-1, 1, 0.01f, 0.01f, 0.01f, 0.01f};
float shadowOffsetYCells[6] = {-1, 1, 0.01f, 0.01f, 0.01f, 0.01f};
int32_t borderEnableCells[6] = {0, 0, 1, 0, 1, 1};
int32_t borderSizeCells[6] = {0, 10, 5, 0, 5, 5};
uint32_t borderColor1Cells[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
uint32_t borderColor2Cells[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
int32_t borderTypeCells[6] = {0, 7, 0, 0, 0, 0};
uint8_t borderAlphaCells[6] = {0, 255, 255, 0, 0, 255};
int32_t borderBlurCells[6] = {0, 5, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kPointAX, "P0", "IDS_Pi_Param_PointA_X_Name", "IDS_Pi_Param_PointA_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointAXCells),
    ParamRow(kPointAY, "P1", "IDS_Pi_Param_PointA_Y_Name", "IDS_Pi_Param_PointA_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointAYCells),
    ParamRow(kPointBX, "P2", "IDS_Pi_Param_PointB_X_Name", "IDS_Pi_Param_PointB_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointBXCells),
    ParamRow(kPointBY, "P3", "IDS_Pi_Param_PointB_Y_Name", "IDS_Pi_Param_PointB_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointBYCells),
    ParamRow(kPointCX, "P4", "IDS_Pi_Param_PointC_X_Name", "IDS_Pi_Param_PointC_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointCXCells),
    ParamRow(kPointCY, "P5", "IDS_Pi_Param_PointC_Y_Name", "IDS_Pi_Param_PointC_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointCYCells),
    ParamRow(kPointDX, "P6", "IDS_Pi_Param_PointD_X_Name", "IDS_Pi_Param_PointD_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointDXCells),
    ParamRow(kPointDY, "P7", "IDS_Pi_Param_PointD_Y_Name", "IDS_Pi_Param_PointD_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointDYCells),
    ParamRow(kKeyEnable, "P8", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Name", kTypeBool,
             kEditCheckBox, kHostFlagOff, keyEnableCells),
    ParamRow(kKeyColor, "P9", "IDS_Pi_Param_ColorKey_Name", "IDS_Pi_Param_ColorKey_Desc",
             kTypeColor, kEditColorPicker, kHostFlagOn, keyColorCells),
    ParamRow(kKeyTolerance, "P10", "IDS_Pi_Param_Tolerance_Name", "IDS_Pi_Param_Tolerance_Desc",
             kTypeByte, kEditSlider, kHostFlagOn, keyToleranceCells),
    ParamRow(kKeyAlpha, "P11", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, keyAlphaCells),
    ParamRow(kPictureEnable, "P12", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc",
             kTypeBool, kEditCheckBox, kHostFlagOff, pictureEnableCells),
    ParamRow(kPictureAlpha, "P13", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, pictureAlphaCells),
    ParamRow(kPictureBlur, "P14", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc",
             kTypeInt, kEditSlider, kHostFlagOn, pictureBlurCells),
    ParamRow(kShadowEnable, "P15", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc",
             kTypeBool, kEditCheckBox, kHostFlagOff, shadowEnableCells),
    ParamRow(kShadowColor1, "P16", "IDS_Pi_Param_Color1_Name", "IDS_Pi_Param_Color1_Desc",
             kTypeColor, kEditColor, kHostFlagOn, shadowColor1Cells),
    ParamRow(kShadowColor2, "P17", "IDS_Pi_Param_Color2_Name", "IDS_Pi_Param_Color2_Desc",
             kTypeColor, kEditColor, kHostFlagOn, shadowColor2Cells),
    ParamRow(kShadowType, "P18", "IDS_Pi_Param_ShadowType_Name;Up;Dn;L;R;UL;UR;LL;LR",
             "IDS_Pi_Param_ShadowType_Desc", kTypeList, kEditList, kHostFlagOn, shadowTypeCells),
    ParamRow(kShadowAlpha, "P19", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, shadowAlphaCells),
    ParamRow(kShadowBlur, "P20", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc",
             kTypeInt, kEditSlider, kHostFlagOn, shadowBlurCells),
    ParamRow(kShadowOffsetX, "P21", "IDS_Pi_Param_OffsetX_Name", "IDS_Pi_Param_OffsetX_Desc",
             kTypeFloat, kEditSlider, kHostFlagOn, shadowOffsetXCells),
    ParamRow(kShadowOffsetY, "P22", "IDS_Pi_Param_OffsetY_Name", "IDS_Pi_Param_OffsetY_Desc",
             kTypeFloat, kEditSlider, kHostFlagOn, shadowOffsetYCells),
    ParamRow(kBorderEnable, "P23", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc",
             kTypeBool, kEditCheckBox, kHostFlagOff, borderEnableCells),
    ParamRow(kBorderSize, "P24", "IDS_Pi_Param_Size_Name", "IDS_Pi_Param_Size_Desc", kTypeInt,
             kEditSlider, kHostFlagOn, borderSizeCells),
    ParamRow(kBorderColor1, "P25", "IDS_Pi_Param_Color1_Name", "IDS_Pi_Param_Color1_Desc",
             kTypeColor, kEditColor, kHostFlagOn, borderColor1Cells),
    ParamRow(kBorderColor2, "P26", "IDS_Pi_Param_Color2_Name", "IDS_Pi_Param_Color2_Desc",
             kTypeColor, kEditColor, kHostFlagOn, borderColor2Cells),
    ParamRow(kBorderType, "P27", "IDS_Pi_Param_BorderType_Name;Up;Dn;L;R;UL;UR;LL;LR",
             "IDS_Pi_Param_BorderType_Desc", kTypeList, kEditList, kHostFlagOn, borderTypeCells),
    ParamRow(kBorderAlpha, "P28", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, borderAlphaCells),
    ParamRow(kBorderBlur, "P29", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc",
             kTypeInt, kEditSlider, kHostFlagOn, borderBlurCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 32;
static_assert(sizeof(InstanceHead<2>) <= kInstanceDataSize);

}  // namespace

// The renderer is not built yet: Prepare and Process report E_FAIL.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pi_Freeform", "IDS_DSP_Pi_Freeform_Name",
                          "IDS_DSP_Pi_Freeform_Desc", "jvp", "vantorel"},
              PictureInPictureAttributes(), kParams, kInstanceDataSize, PendingCallbacks<2>());

}  // namespace qfx::freeform
