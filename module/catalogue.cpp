// The effect catalogue: the module record, the twelve effect rows and every parameter row with
// its six value cells. Each row owns its cells (rows that look alike never share storage);
// the white-balance values are constants.
#include "module/catalogue.h"

#include "module/effect_callbacks.h"

namespace qfx {
namespace {

// Describes the module, its effects and their parameters to the host in static tables, and finds
// an effect by its id. Row builds each parameter row from an array of six values, which the row
// points to instead of copying. An effect row ties its attribute words to a parameter table, an
// instance size and its callbacks, and points back to the module record, which itself points to
// the effect rows. Row order and element types fix where each value lies in the packed parameter
// block, so moving a row or changing its array's type shifts the values behind it.
struct Rect {
  float l, t, r, b;
};
struct Point {
  float x, y;
};

// Taking the array by reference makes the compiler enforce exactly six values and lets both
// writable and constexpr arrays bind. The row keeps pointers into v, so v must have static
// storage, as the arrays below do. index has to equal the row's place in its table; nothing here
// checks that.
template <class T>
constexpr DspParamInfo Row(int32_t index, const char* id, const char* name, const char* desc,
                           int32_t type, int32_t editor, int32_t flags, const T (&v)[6]) {
  // Value-initialisation zeroes the reserved words, which no line below sets.
  DspParamInfo p{};
  p.id = id;
  p.nameKey = name;
  p.descKey = desc;
  // The cells are minimum, maximum, default and then three extra values: {0, 1, 0.3f, 0, 0, 1}
  // means a range of 0..1 with default 0.3.
  p.valueMin = &v[0];
  p.valueMax = &v[1];
  p.valueDefault = &v[2];
  p.valueExtra[0] = &v[3];
  p.valueExtra[1] = &v[4];
  p.valueExtra[2] = &v[5];
  p.paramType = type;
  p.editorKind = editor;
  // The size comes from the element type, not from the type argument, so a kBool row takes 4 bytes
  // with int32_t cells and 1 byte with uint8_t cells. The caller must pair type and array
  // correctly, as the two are not compared.
  p.paramSize = static_cast<int32_t>(sizeof(T));
  p.paramFlags = flags;
  p.paramIndex = index;
  return p;
}

constexpr int32_t kByte = QFX_PARAM_BYTE, kList = QFX_PARAM_LIST, kInt = QFX_PARAM_INT,
                  kFloat = QFX_PARAM_FLOAT, kColor = QFX_PARAM_COLOR, kBool = QFX_PARAM_BOOL,
                  kRect = QFX_PARAM_RECT, kPoint = QFX_PARAM_POINT;

// ---- rows 0 and 2: refractive bubble and bubble (same values, separate cells) ----
float rbMinSize[6] = {0, 1, 0.2f, 0.2f, 0.2f, 0.2f};
float rbMaxSize[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float rbDensity[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
// A signed range centred on the default 0. The three tables with a row of this kind (editor 12)
// belong to the effects whose stereo3D word is 1.
float rbDepth[6] = {-1, 1, 0, 0, 0, 0};
const DspParamInfo kRefractiveBubbleParams[] = {
    Row(0, "P1", "IDS_Vi_Param_BubbleMinSize_Name", nullptr, kFloat, 2, 0, rbMinSize),
    Row(1, "P2", "IDS_Vi_Param_BubbleMaxSize_Name", nullptr, kFloat, 2, 0, rbMaxSize),
    Row(2, "P3", "IDS_Vi_Param_BubbleDensity_Name", nullptr, kFloat, 2, 0, rbDensity),
    Row(3, "P4", "IDS_Vi_Param_3DDepth_Name", nullptr, kFloat, 12, 0, rbDepth),
};
float bMinSize[6] = {0, 1, 0.2f, 0.2f, 0.2f, 0.2f};
float bMaxSize[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float bDensity[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float bDepth[6] = {-1, 1, 0, 0, 0, 0};
// Ids count from P1 but indices from 0, so P3 is index 2 and lies at offset 8. The four floats
// make a block of 16 bytes.
const DspParamInfo kBubbleParams[] = {
    Row(0, "P1", "IDS_Vi_Param_BubbleMinSize_Name", nullptr, kFloat, 2, 0, bMinSize),
    Row(1, "P2", "IDS_Vi_Param_BubbleMaxSize_Name", nullptr, kFloat, 2, 0, bMaxSize),
    Row(2, "P3", "IDS_Vi_Param_BubbleDensity_Name", nullptr, kFloat, 2, 0, bDensity),
    Row(3, "P4", "IDS_Vi_Param_3DDepth_Name", nullptr, kFloat, 12, 0, bDepth),
};

// ---- row 1: water ripple ----
float wrDensity[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
const DspParamInfo kWaterRippleParams[] = {
    Row(0, "P1", "IDS_Vi_Param_RippleDensity_Name", nullptr, kFloat, 2, 0, wrDensity),
};

// ---- row 3: fireworks ----
float fwSize[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float fwDensity[6] = {0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
float fwDepth[6] = {-1, 1, 0, 0, 0, 0};
const DspParamInfo kFireworksParams[] = {
    Row(0, "P1", "IDS_Vi_Param_FireworksSize_Name", nullptr, kFloat, 2, 0, fwSize),
    Row(1, "P2", "IDS_Vi_Param_FireworksDensity_Name", nullptr, kFloat, 2, 0, fwDensity),
    Row(2, "P3", "IDS_Vi_Param_3DDepth_Name", nullptr, kFloat, 12, 0, fwDepth),
};

// ---- row 4: free-form picture-in-picture (ids from P0) ----
float ffAx[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float ffAy[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
// The default corners A to D are (0.25, 0.25), (0.75, 0.25), (0.75, 0.75) and (0.25, 0.75): a
// centred box half the range wide and high, with its corners listed in order around it.
float ffBx[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
float ffBy[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float ffCx[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
float ffCy[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
float ffDx[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
float ffDy[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
// Minimum and maximum are both 0 although the default is 1. The bounds of switch and colour rows
// carry no range, so a value must not be clamped to them.
int32_t ffKeyEnable[6] = {0, 0, 1, 0, 1, 1};
// Red is the low byte, so 0x00FF00FF is full blue, no green and full red: magenta.
uint32_t ffKeyColor[6] = {0, 0, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF};
// A one-byte value: this row lies at offset 40 and the next at 41, so writing a wider integer here
// would overwrite its neighbours.
uint8_t ffKeyTolerance[6] = {0, 127, 0, 0, 0, 0};
uint8_t ffKeyAlpha[6] = {0, 255, 255, 0, 0, 255};
int32_t ffPicEnable[6] = {0, 0, 1, 0, 1, 1};
uint8_t ffPicAlpha[6] = {0, 255, 255, 0, 0, 255};
int32_t ffPicBlur[6] = {0, 10, 0, 0, 0, 0};
int32_t ffShadowEnable[6] = {0, 0, 1, 0, 1, 1};
uint32_t ffShadowColor1[6] = {0, 0, 0, 0, 0, 0};
uint32_t ffShadowColor2[6] = {0, 0, 0, 0, 0, 0};
// The maximum 7 is the index of the last of the eight items in the row's nameKey (Up is 0, LR is
// 7), so adding an item means raising the maximum too.
int32_t ffShadowType[6] = {0, 7, 0, 0, 0, 0};
uint8_t ffShadowAlpha[6] = {0, 255, 128, 0, 0, 128};
int32_t ffShadowBlur[6] = {0, 10, 1, 0, 1, 1};
float ffShadowOffsetX[6] = {-1, 1, 0.01f, 0.01f, 0.01f, 0.01f};
float ffShadowOffsetY[6] = {-1, 1, 0.01f, 0.01f, 0.01f, 0.01f};
int32_t ffBorderEnable[6] = {0, 0, 1, 0, 1, 1};
int32_t ffBorderSize[6] = {0, 10, 5, 0, 5, 5};
uint32_t ffBorderColor1[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
uint32_t ffBorderColor2[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
int32_t ffBorderType[6] = {0, 7, 0, 0, 0, 0};
uint8_t ffBorderAlpha[6] = {0, 255, 255, 0, 0, 255};
int32_t ffBorderBlur[6] = {0, 5, 0, 0, 0, 0};
// The block is 105 bytes long. The eight corner floats fill offsets 0 to 31, the switch of row 8
// starts at 32 and the colour of row 9 at 36. The byte rows 10 and 11 at 40 and 41 push the
// int32_t of row 12 to offset 42, so later values can be unaligned and should be copied out rather
// than read through a typed pointer. Ids start at P0 here and therefore equal the indices.
const DspParamInfo kFreeformParams[] = {
    Row(0, "P0", "IDS_Pi_Param_PointA_X_Name", "IDS_Pi_Param_PointA_X_Name", kFloat, 2, 1, ffAx),
    Row(1, "P1", "IDS_Pi_Param_PointA_Y_Name", "IDS_Pi_Param_PointA_Y_Name", kFloat, 2, 1, ffAy),
    Row(2, "P2", "IDS_Pi_Param_PointB_X_Name", "IDS_Pi_Param_PointB_X_Name", kFloat, 2, 1, ffBx),
    Row(3, "P3", "IDS_Pi_Param_PointB_Y_Name", "IDS_Pi_Param_PointB_Y_Name", kFloat, 2, 1, ffBy),
    Row(4, "P4", "IDS_Pi_Param_PointC_X_Name", "IDS_Pi_Param_PointC_X_Name", kFloat, 2, 1, ffCx),
    Row(5, "P5", "IDS_Pi_Param_PointC_Y_Name", "IDS_Pi_Param_PointC_Y_Name", kFloat, 2, 1, ffCy),
    Row(6, "P6", "IDS_Pi_Param_PointD_X_Name", "IDS_Pi_Param_PointD_X_Name", kFloat, 2, 1, ffDx),
    Row(7, "P7", "IDS_Pi_Param_PointD_Y_Name", "IDS_Pi_Param_PointD_Y_Name", kFloat, 2, 1, ffDy),
    Row(8, "P8", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Name", kBool, 6, 0, ffKeyEnable),
    Row(9, "P9", "IDS_Pi_Param_ColorKey_Name", "IDS_Pi_Param_ColorKey_Desc", kColor, 5, 1,
        ffKeyColor),
    Row(10, "P10", "IDS_Pi_Param_Tolerance_Name", "IDS_Pi_Param_Tolerance_Desc", kByte, 2, 1,
        ffKeyTolerance),
    Row(11, "P11", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kByte, 2, 1, ffKeyAlpha),
    Row(12, "P12", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc", kBool, 6, 0,
        ffPicEnable),
    Row(13, "P13", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kByte, 2, 1, ffPicAlpha),
    Row(14, "P14", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc", kInt, 2, 1,
        ffPicBlur),
    Row(15, "P15", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc", kBool, 6, 0,
        ffShadowEnable),
    Row(16, "P16", "IDS_Pi_Param_Color1_Name", "IDS_Pi_Param_Color1_Desc", kColor, 4, 1,
        ffShadowColor1),
    Row(17, "P17", "IDS_Pi_Param_Color2_Name", "IDS_Pi_Param_Color2_Desc", kColor, 4, 1,
        ffShadowColor2),
    Row(18, "P18", "IDS_Pi_Param_ShadowType_Name;Up;Dn;L;R;UL;UR;LL;LR",
        "IDS_Pi_Param_ShadowType_Desc", kList, 9, 1, ffShadowType),
    Row(19, "P19", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kByte, 2, 1,
        ffShadowAlpha),
    Row(20, "P20", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc", kInt, 2, 1,
        ffShadowBlur),
    Row(21, "P21", "IDS_Pi_Param_OffsetX_Name", "IDS_Pi_Param_OffsetX_Desc", kFloat, 2, 1,
        ffShadowOffsetX),
    Row(22, "P22", "IDS_Pi_Param_OffsetY_Name", "IDS_Pi_Param_OffsetY_Desc", kFloat, 2, 1,
        ffShadowOffsetY),
    Row(23, "P23", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc", kBool, 6, 0,
        ffBorderEnable),
    Row(24, "P24", "IDS_Pi_Param_Size_Name", "IDS_Pi_Param_Size_Desc", kInt, 2, 1, ffBorderSize),
    Row(25, "P25", "IDS_Pi_Param_Color1_Name", "IDS_Pi_Param_Color1_Desc", kColor, 4, 1,
        ffBorderColor1),
    Row(26, "P26", "IDS_Pi_Param_Color2_Name", "IDS_Pi_Param_Color2_Desc", kColor, 4, 1,
        ffBorderColor2),
    Row(27, "P27", "IDS_Pi_Param_BorderType_Name;Up;Dn;L;R;UL;UR;LL;LR",
        "IDS_Pi_Param_BorderType_Desc", kList, 9, 1, ffBorderType),
    Row(28, "P28", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kByte, 2, 1,
        ffBorderAlpha),
    Row(29, "P29", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc", kInt, 2, 1,
        ffBorderBlur),
};

// ---- rows 5 and 6: the mask transitions (border switch is one byte) ----
float taPercentage[6] = {0, 1, 0.3f, 0, 0, 1};
int32_t taSmoothness[6] = {0, 40, 20, 20, 20, 20};
uint32_t taColor[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
// Byte cells make paramSize 1 and the whole block 13 bytes. With int32_t cells the row would grow
// to 4 bytes, and under the parameter block rules an effect expecting one byte would then use 0.
uint8_t taBorder[6] = {0, 0, 1, 1, 1, 1};
const DspParamInfo kTestAlphaParams[] = {
    Row(0, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, kFloat, 2, 1, taPercentage),
    Row(1, "P2", "IDS_Tr_Param_Smoothness_Name", nullptr, kInt, 2, 1, taSmoothness),
    Row(2, "P3", "IDS_Tr_Param_Color_Name", nullptr, kColor, 5, 1, taColor),
    Row(3, "P4", "IDS_Tr_Param_Border_Name", nullptr, kBool, 6, 1, taBorder),
};
float atPercentage[6] = {0, 1, 0.3f, 0, 0, 1};
int32_t atSmoothness[6] = {0, 40, 20, 20, 20, 20};
// Split into bytes this is blue 25, green 200 and red 120.
uint32_t atColor[6] = {0, 0, 0x0019C878, 0x0019C878, 0x0019C878, 0x0019C878};
uint8_t atBorder[6] = {0, 0, 0, 0, 0, 0};
// Types and order equal those of the table above, so both blocks have offsets 0, 4, 8 and 12. Only
// the colour differs, and the border, which starts switched off here.
const DspParamInfo kAlphaTransitionParams[] = {
    Row(0, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, kFloat, 2, 1, atPercentage),
    Row(1, "P2", "IDS_Tr_Param_Smoothness_Name", nullptr, kInt, 2, 1, atSmoothness),
    Row(2, "P3", "IDS_Tr_Param_Color_Name", nullptr, kColor, 5, 1, atColor),
    Row(3, "P4", "IDS_Tr_Param_Border_Name", nullptr, kBool, 6, 1, atBorder),
};

// ---- row 7: dreamy glow ----
uint8_t drDegree[6] = {1, 40, 5, 1, 1, 10};
// Each cell is left, top, right, bottom. The maximum {0, 0, 1, 1} is the whole frame and not a
// limit per side: clamping left and top to it would pin both to 0.
Rect drMask[6] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
                  {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
int32_t drMaskType[6] = {0, 1, 0, 0, 0, 0};
// This row has the slider editor 2, not the depth editor 12, and the effect's stereo3D word stays
// 0 despite the word depth in its key.
float drDepth[6] = {0, 0.4f, 0, 0, 0, 0};
int32_t drInverse[6] = {0, 0, 0, 0, 0, 0};
// The single byte of row 0 leaves every later value unaligned: the offsets are 0, 1, 17, 21 and
// 25, and the block is 29 bytes.
const DspParamInfo kDreamyParams[] = {
    Row(0, "P1", "IDS_Vi_Param_Degree_Name", nullptr, kByte, 2, 1, drDegree),
    Row(1, "P2", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", kRect, 10, 1, drMask),
    Row(2, "P3", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc", kList, 9, 0,
        drMaskType),
    Row(3, "P4", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", kFloat, 2, 1, drDepth),
    Row(4, "P5", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, kBool, 6, 0, drInverse),
};

// ---- row 8: light rays ----
uint8_t lrDegree[6] = {0, 30, 15, 0, 0, 15};
Point lrPosition[6] = {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
// Row 0 takes one byte, so the two floats of the point start at offset 1 and the block is 9 bytes.
const DspParamInfo kLightRayParams[] = {
    Row(0, "P1", "IDS_Vi_Param_Degree_Name", nullptr, kByte, 2, 1, lrDegree),
    Row(1, "P2", "IDS_Vi_Param_Position_Name", "IDS_Vi_Param_Position_Desc", kPoint, 11, 1,
        lrPosition),
};

// ---- row 9: pencil sketch ----
int32_t psSize[6] = {1, 10, 5, 5, 5, 10};
uint8_t psEdge[6] = {1, 230, 60, 60, 200, 200};
uint8_t psEdgeInten[6] = {20, 100, 50, 50, 100, 100};
Rect psMask[6] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
                  {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
int32_t psMaskType[6] = {0, 1, 0, 0, 0, 0};
float psDepth[6] = {0, 0.4f, 0, 0, 0, 0};
int32_t psInverse[6] = {0, 0, 0, 0, 0, 0};
// P1 is typed as a list but has a slider and no ';' items, so its value is the number 1..10 itself
// and not an item index. The offsets are 0, 4, 5, 6, 22, 26 and 30, for a block of 34 bytes.
const DspParamInfo kPencilSketchParams[] = {
    Row(0, "P1", "IDS_Vi_Param_Size_Name", nullptr, kList, 2, 1, psSize),
    Row(1, "P2", "IDS_Vi_Param_Edge_Name", nullptr, kByte, 2, 1, psEdge),
    Row(2, "P3", "IDS_Vi_Param_EdgeInten_Name", nullptr, kByte, 2, 1, psEdgeInten),
    Row(3, "P4", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", kRect, 10, 1, psMask),
    Row(4, "P5", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc", kList, 9, 0,
        psMaskType),
    Row(5, "P6", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", kFloat, 2, 1, psDepth),
    Row(6, "P7", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, kBool, 6, 0, psInverse),
};

// ---- row 10: colour temperature ----
float ctDegree[6] = {-1, 1, 0, 0, 0, 0};
int32_t ctCompare[6] = {0, 0, 0, 0, 0, 0};
// The description is the text "none" here, where other tables pass a null pointer; code that shows
// tooltips has to handle both.
const DspParamInfo kTemperatureParams[] = {
    Row(0, "P1", "IDS_Vi_Param_Degree_Name", "none", kFloat, 2, 1, ctDegree),
    Row(1, "P2", "IDS_Co_Param_CompareImage_Name", "none", kBool, 6, 0, ctCompare),
};

// ---- row 11: white balance (constants) ----
constexpr uint32_t kWbReference[6] = {0, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
// A constexpr array at namespace scope still has static storage, so a row may keep its address,
// but writing through that address would be undefined.
constexpr int32_t kWbCompare[6] = {0, 0, 0, 0, 0, 0};
const DspParamInfo kWhiteBalanceParams[] = {
    Row(0, "P1", "IDS_Vi_Param_ReferencePoint_Name", "none", kColor, 5, 0, kWbReference),
    Row(1, "P2", "IDS_Co_Param_CompareImage_Name", "none", kBool, 6, 0, kWbCompare),
};

// Deduces N from the array type, so paramCount follows when rows are added to a table. A plain
// pointer does not compile, which rules out a count taken from a pointer's size.
template <size_t N>
constexpr int32_t CountOf(const DspParamInfo (&)[N]) {
  return static_cast<int32_t>(N);
}

// Fills the nine slots by position, so the order must stay that of DspCallbacks. The namespace ns
// has to supply Release, SetInput, Process, Prepare and Unprepare with the slots' exact types.
// Reset is one function shared by all effects, which works because the defaults can be found
// through the parameter table.
#define QFX_CALLBACKS(ns)                                                            \
  DspCallbacks {                                                                     \
    &GenericReset, &ns::Release, &ns::SetInput, &ns::Process, nullptr, &ns::Prepare, \
        &ns::Unprepare, nullptr, nullptr                                             \
  }

// Author text of the first five effect rows; the others spell out their own.
constexpr const char* kJvp = "jvp";
constexpr const char* kVantorel = "vantorel";

}  // namespace

// clang-format off
DspModuleInfo g_moduleInfo = {
    10,      0, "IDS_Module_Name", "IDS_Module_Desc", "Module Author", "Module Vendor",
    nullptr, nullptr, kEffectCount, 0, g_effects,
};

// Columns: id, nameKey, descKey, author, vendor, attribute words 0..17, param table, module,
// instance size, callbacks.
const DspEffectInfo g_effects[kEffectCount] = {
    {"Qfx_Dsp_Pfx_RefractiveBubble", "IDS_DSP_Vi_RefractiveBubble_Name",
     "IDS_DSP_Vi_RefractiveBubble_Desc", kJvp, kVantorel, 10, 4, 2, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0,
     2, 2, 1, 3, CountOf(kRefractiveBubbleParams), kRefractiveBubbleParams, &g_moduleInfo, 56,
     QFX_CALLBACKS(refractive_bubble)},
    {"Qfx_Dsp_Pfx_WaterRipple", "IDS_DSP_Vi_WaterRipple_Name", "IDS_DSP_Vi_WaterRipple_Desc",
     kJvp, kVantorel, 10, 4, 2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 2, 2, 1, 3,
     CountOf(kWaterRippleParams), kWaterRippleParams, &g_moduleInfo, 40,
     QFX_CALLBACKS(water_ripple)},
    {"Qfx_Dsp_Pfx_Bubble", "IDS_DSP_Vi_Bubble_Name", "IDS_DSP_Vi_Bubble_Desc", kJvp, kVantorel,
     10, 4, 2, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 2, 2, 1, 3, CountOf(kBubbleParams), kBubbleParams,
     &g_moduleInfo, 56, QFX_CALLBACKS(bubble)},
    {"Qfx_Dsp_Pfx_Fireworks", "IDS_DSP_Vi_Fireworks_Name", "IDS_DSP_Vi_Fireworks_Desc", kJvp,
     kVantorel, 10, 4, 2, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 2, 2, 1, 3, CountOf(kFireworksParams),
     kFireworksParams, &g_moduleInfo, 40, QFX_CALLBACKS(fireworks)},
    {"Qfx_Dsp_Pi_Freeform", "IDS_DSP_Pi_Freeform_Name", "IDS_DSP_Pi_Freeform_Desc", kJvp,
     kVantorel, 40, 150, 1, 1, 2, 0, 1, 1, 0, 0, 1, 0, 0, 2, 2, 1, 3, CountOf(kFreeformParams),
     kFreeformParams, &g_moduleInfo, 32, QFX_CALLBACKS(freeform)},
    {"DSP_TR_TestAlpha", "IDS_DSP_Tr_TestAlpha_Name", "IDS_DSP_Tr_TestAlpha_Desc",
     "DSP TR_TestAlpha Author", "DSP TR_TestAlpha Vendor", 20, 58, 1, 1, 2, 0, 0, 1, 0, 1, 1, 0,
     0, 2, 2, 1, 3, CountOf(kTestAlphaParams), kTestAlphaParams, &g_moduleInfo, 32,
     QFX_CALLBACKS(test_alpha)},
    {"DSP_TR_AlphaTransition", "IDS_DSP_Tr_AlphaTransition", "IDS_DSP_Tr_AlphaTransition",
     "DSP TR_TestAlpha Author", "DSP TR_TestAlpha Vendor", 20, 58, 2, 1, 2, 0, 0, 1, 0, 1, 1, 0,
     0, 2, 2, 1, 3, CountOf(kAlphaTransitionParams), kAlphaTransitionParams, &g_moduleInfo, 40,
     QFX_CALLBACKS(alpha_transition)},
    {"Qfx_Dsp_Vi_Dreamy", "IDS_DSP_Vi_Dreamy_Name", "IDS_DSP_Vi_Dreamy_Desc",
     "DSP Vi_Dreamy Author", "DSP Vi_Dreamy Vendor", 10, 1, 2, 1, 1, 0, 1, 1, 0, 0, 1045, 0, 0, 2,
     2, 1, 2, CountOf(kDreamyParams), kDreamyParams, &g_moduleInfo, 48, QFX_CALLBACKS(dreamy)},
    {"Qfx_Dsp_Vi_LightRay", "IDS_DSP_Vi_LightRay_Name", "IDS_DSP_Vi_LightRay_Desc",
     "DSP Vi_LightRay Author", "DSP Vi_LightRay Vendor", 10, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1301, 0,
     0, 2, 2, 1, 2, CountOf(kLightRayParams), kLightRayParams, &g_moduleInfo, 464,
     QFX_CALLBACKS(light_ray)},
    {"Dsp_Vi_PencilSketch2", "IDS_DSP_Vi_PencilSketch2_Name", "IDS_DSP_Vi_PencilSketch2_Desc",
     "DSP Vi_PencilSketch2 Author", "DSP Vi_PencilSketch2 Vendor", 10, 1, 1, 1, 1, 0, 1, 1, 0, 0,
     1045, 0, 0, 2, 2, 1, 2, CountOf(kPencilSketchParams), kPencilSketchParams, &g_moduleInfo, 88,
     QFX_CALLBACKS(pencil_sketch)},
    {"Qfx_Dsp_Co_Temperature", "IDS_DSP_Co_Temperature_Name", "IDS_DSP_Co_Temperature_Desc",
     "DSP Vi_Temperaturet Author", "DSP Vi_Temperature Vendor", 50, 200, 1, 1, 1, 0, 1, 1, 0, 0,
     1, 0, 0, 2, 2, 1, 3, CountOf(kTemperatureParams), kTemperatureParams, &g_moduleInfo, 3112,
     QFX_CALLBACKS(temperature)},
    {"Qfx_Dsp_Co_WhiteBalance", "IDS_DSP_Co_WhiteBalance_Name", "none",
     "DSP Vi_ColorAdjust Author", "DSP Vi_ColorAdjust Vendor", 50, 200, 1, 1, 1, 0, 1, 1, 0, 0, 1,
     0, 0, 2, 2, 1, 3, CountOf(kWhiteBalanceParams), kWhiteBalanceParams, &g_moduleInfo, 3112,
     QFX_CALLBACKS(white_balance)},
};

// clang-format on

const DspEffectInfo* FindEffect(const char* id) {
  // This check must come first, since building a string_view from a null pointer for the
  // comparison is undefined.
  if (id == nullptr) return nullptr;
  // Compares whole ids, case included, and returns the first match in table order. The result
  // points into the static table, so the caller must not free it.
  for (const DspEffectInfo& e : g_effects)
    if (std::string_view(e.id) == id) return &e;
  // An unknown id ends here, and so does an empty one, as no row has an empty id.
  return nullptr;
}

}  // namespace qfx
