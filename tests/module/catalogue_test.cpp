// The catalogue as data: every effect row, attribute word and parameter row with its six
// values, compared with the table the hosts were given.
#include "module/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the effect catalogue against a literal copy of its contents. Effects are matched by
// position, so their order is part of what is tested. Each parameter row is rendered by FormatRow,
// which calls FormatValue for its six value cells, into the same bar-separated text the expected
// table holds, and a mismatch shows up as two readable strings. Further tests cover the module
// record, the separate storage of value cells and the lookup by id. A deliberate catalogue change
// has to be repeated in the expected table in the same format.
struct ExpectedEffect {
  const char* id;
  const char* nameKey;
  const char* descKey;
  const char* author;
  const char* vendor;
  // Compared exactly, so adding a member to an effect's instance data means updating this number
  // too.
  uint64_t instanceDataSize;
  // Eighteen words, in the order they lie in DspEffectInfo from category onward. In each entry
  // here the last word equals the number of row strings, so adding a parameter row changes both.
  std::vector<int32_t> attributes;
  std::vector<std::string> rows;  // id|name|desc|type|editor|size|flags|six values
};

// Expected catalogue, one string per effect and row.
const ExpectedEffect kExpectedEffects[] = {
    {"Qfx_Dsp_Pfx_RefractiveBubble",
     "IDS_DSP_Vi_RefractiveBubble_Name",
     "IDS_DSP_Vi_RefractiveBubble_Desc",
     "jvp",
     "vantorel",
     56,
     {10, 4, 2, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 2, 2, 1, 3, 4},
     {
         "P1|IDS_Vi_Param_BubbleMinSize_Name|-|5|2|4|0|0|1|0.2|0.2|0.2|0.2",
         "P2|IDS_Vi_Param_BubbleMaxSize_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
         "P3|IDS_Vi_Param_BubbleDensity_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
         "P4|IDS_Vi_Param_3DDepth_Name|-|5|12|4|0|-1|1|0|0|0|0",
     }},
    {"Qfx_Dsp_Pfx_WaterRipple",
     "IDS_DSP_Vi_WaterRipple_Name",
     "IDS_DSP_Vi_WaterRipple_Desc",
     "jvp",
     "vantorel",
     40,
     {10, 4, 2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 2, 2, 1, 3, 1},
     {
         "P1|IDS_Vi_Param_RippleDensity_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
     }},
    {"Qfx_Dsp_Pfx_Bubble",
     "IDS_DSP_Vi_Bubble_Name",
     "IDS_DSP_Vi_Bubble_Desc",
     "jvp",
     "vantorel",
     56,
     {10, 4, 2, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 2, 2, 1, 3, 4},
     {
         "P1|IDS_Vi_Param_BubbleMinSize_Name|-|5|2|4|0|0|1|0.2|0.2|0.2|0.2",
         "P2|IDS_Vi_Param_BubbleMaxSize_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
         "P3|IDS_Vi_Param_BubbleDensity_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
         "P4|IDS_Vi_Param_3DDepth_Name|-|5|12|4|0|-1|1|0|0|0|0",
     }},
    {"Qfx_Dsp_Pfx_Fireworks",
     "IDS_DSP_Vi_Fireworks_Name",
     "IDS_DSP_Vi_Fireworks_Desc",
     "jvp",
     "vantorel",
     40,
     {10, 4, 2, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 2, 2, 1, 3, 3},
     {
         "P1|IDS_Vi_Param_FireworksSize_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
         "P2|IDS_Vi_Param_FireworksDensity_Name|-|5|2|4|0|0|1|0.5|0.5|0.5|0.5",
         "P3|IDS_Vi_Param_3DDepth_Name|-|5|12|4|0|-1|1|0|0|0|0",
     }},
    {"Qfx_Dsp_Pi_Freeform",
     "IDS_DSP_Pi_Freeform_Name",
     "IDS_DSP_Pi_Freeform_Desc",
     "jvp",
     "vantorel",
     32,
     {40, 150, 1, 1, 2, 0, 1, 1, 0, 0, 1, 0, 0, 2, 2, 1, 3, 30},
     {
         "P0|IDS_Pi_Param_PointA_X_Name|IDS_Pi_Param_PointA_X_Name|5|2|4|1|0|1|0.25|0.25|0.25|0.25",
         "P1|IDS_Pi_Param_PointA_Y_Name|IDS_Pi_Param_PointA_Y_Name|5|2|4|1|0|1|0.25|0.25|0.25|0.25",
         "P2|IDS_Pi_Param_PointB_X_Name|IDS_Pi_Param_PointB_X_Name|5|2|4|1|0|1|0.75|0.25|0.25|0.25",
         "P3|IDS_Pi_Param_PointB_Y_Name|IDS_Pi_Param_PointB_Y_Name|5|2|4|1|0|1|0.25|0.25|0.25|0.25",
         "P4|IDS_Pi_Param_PointC_X_Name|IDS_Pi_Param_PointC_X_Name|5|2|4|1|0|1|0.75|0.25|0.25|0.25",
         "P5|IDS_Pi_Param_PointC_Y_Name|IDS_Pi_Param_PointC_Y_Name|5|2|4|1|0|1|0.75|0.25|0.25|0.25",
         "P6|IDS_Pi_Param_PointD_X_Name|IDS_Pi_Param_PointD_X_Name|5|2|4|1|0|1|0.25|0.25|0.25|0.25",
         "P7|IDS_Pi_Param_PointD_Y_Name|IDS_Pi_Param_PointD_Y_Name|5|2|4|1|0|1|0.75|0.25|0.25|0.25",
         "P8|IDS_Pi_Param_Enable_Name|IDS_Pi_Param_Enable_Name|8|6|4|0|0|0|1|0|1|1",
         "P9|IDS_Pi_Param_ColorKey_Name|IDS_Pi_Param_ColorKey_Desc|7|5|4|1|0x00000000|0x00000000|"
         "0x00FF00FF|0x00FF00FF|0x00FF00FF|0x00FF00FF",
         "P10|IDS_Pi_Param_Tolerance_Name|IDS_Pi_Param_Tolerance_Desc|1|2|1|1|0|127|0|0|0|0",
         "P11|IDS_Pi_Param_Alpha_Name|IDS_Pi_Param_Alpha_Desc|1|2|1|1|0|255|255|0|0|255",
         "P12|IDS_Pi_Param_Enable_Name|IDS_Pi_Param_Enable_Desc|8|6|4|0|0|0|1|0|1|1",
         "P13|IDS_Pi_Param_Alpha_Name|IDS_Pi_Param_Alpha_Desc|1|2|1|1|0|255|255|0|0|255",
         "P14|IDS_Pi_Param_BlurRadius_Name|IDS_Pi_Param_BlurRadius_Desc|4|2|4|1|0|10|0|0|0|0",
         "P15|IDS_Pi_Param_Enable_Name|IDS_Pi_Param_Enable_Desc|8|6|4|0|0|0|1|0|1|1",
         "P16|IDS_Pi_Param_Color1_Name|IDS_Pi_Param_Color1_Desc|7|4|4|1|0x00000000|0x00000000|"
         "0x00000000|0x00000000|0x00000000|0x00000000",
         "P17|IDS_Pi_Param_Color2_Name|IDS_Pi_Param_Color2_Desc|7|4|4|1|0x00000000|0x00000000|"
         "0x00000000|0x00000000|0x00000000|0x00000000",
         "P18|IDS_Pi_Param_ShadowType_Name;Up;Dn;L;R;UL;UR;LL;LR|IDS_Pi_Param_ShadowType_Desc|3|9|"
         "4|1|0|7|0|0|0|0",
         "P19|IDS_Pi_Param_Alpha_Name|IDS_Pi_Param_Alpha_Desc|1|2|1|1|0|255|128|0|0|128",
         "P20|IDS_Pi_Param_BlurRadius_Name|IDS_Pi_Param_BlurRadius_Desc|4|2|4|1|0|10|1|0|1|1",
         "P21|IDS_Pi_Param_OffsetX_Name|IDS_Pi_Param_OffsetX_Desc|5|2|4|1|-1|1|0.01|0.01|0.01|0.01",
         "P22|IDS_Pi_Param_OffsetY_Name|IDS_Pi_Param_OffsetY_Desc|5|2|4|1|-1|1|0.01|0.01|0.01|0.01",
         "P23|IDS_Pi_Param_Enable_Name|IDS_Pi_Param_Enable_Desc|8|6|4|0|0|0|1|0|1|1",
         "P24|IDS_Pi_Param_Size_Name|IDS_Pi_Param_Size_Desc|4|2|4|1|0|10|5|0|5|5",
         "P25|IDS_Pi_Param_Color1_Name|IDS_Pi_Param_Color1_Desc|7|4|4|1|0x00000000|0x00000000|"
         "0x000000FF|0x000000FF|0x000000FF|0x000000FF",
         "P26|IDS_Pi_Param_Color2_Name|IDS_Pi_Param_Color2_Desc|7|4|4|1|0x00000000|0x00000000|"
         "0x000000FF|0x000000FF|0x000000FF|0x000000FF",
         "P27|IDS_Pi_Param_BorderType_Name;Up;Dn;L;R;UL;UR;LL;LR|IDS_Pi_Param_BorderType_Desc|3|9|"
         "4|1|0|7|0|0|0|0",
         "P28|IDS_Pi_Param_Alpha_Name|IDS_Pi_Param_Alpha_Desc|1|2|1|1|0|255|255|0|0|255",
         "P29|IDS_Pi_Param_BlurRadius_Name|IDS_Pi_Param_BlurRadius_Desc|4|2|4|1|0|5|0|0|0|0",
     }},
    {"DSP_TR_TestAlpha",
     "IDS_DSP_Tr_TestAlpha_Name",
     "IDS_DSP_Tr_TestAlpha_Desc",
     "DSP TR_TestAlpha Author",
     "DSP TR_TestAlpha Vendor",
     32,
     {20, 58, 1, 1, 2, 0, 0, 1, 0, 1, 1, 0, 0, 2, 2, 1, 3, 4},
     {
         "P1|IDS_Tr_Param_Percentage_Name|-|5|2|4|1|0|1|0.3|0|0|1",
         "P2|IDS_Tr_Param_Smoothness_Name|-|4|2|4|1|0|40|20|20|20|20",
         "P3|IDS_Tr_Param_Color_Name|-|7|5|4|1|0x00000000|0x00000000|0x000000FF|0x000000FF|"
         "0x000000FF|0x000000FF",
         "P4|IDS_Tr_Param_Border_Name|-|8|6|1|1|0|0|1|1|1|1",
     }},
    {"DSP_TR_AlphaTransition",
     "IDS_DSP_Tr_AlphaTransition",
     "IDS_DSP_Tr_AlphaTransition",
     "DSP TR_TestAlpha Author",
     "DSP TR_TestAlpha Vendor",
     40,
     {20, 58, 2, 1, 2, 0, 0, 1, 0, 1, 1, 0, 0, 2, 2, 1, 3, 4},
     {
         "P1|IDS_Tr_Param_Percentage_Name|-|5|2|4|1|0|1|0.3|0|0|1",
         "P2|IDS_Tr_Param_Smoothness_Name|-|4|2|4|1|0|40|20|20|20|20",
         "P3|IDS_Tr_Param_Color_Name|-|7|5|4|1|0x00000000|0x00000000|0x0019C878|0x0019C878|"
         "0x0019C878|0x0019C878",
         "P4|IDS_Tr_Param_Border_Name|-|8|6|1|1|0|0|0|0|0|0",
     }},
    {"Qfx_Dsp_Vi_Dreamy",
     "IDS_DSP_Vi_Dreamy_Name",
     "IDS_DSP_Vi_Dreamy_Desc",
     "DSP Vi_Dreamy Author",
     "DSP Vi_Dreamy Vendor",
     48,
     {10, 1, 2, 1, 1, 0, 1, 1, 0, 0, 1045, 0, 0, 2, 2, 1, 2, 5},
     {
         "P1|IDS_Vi_Param_Degree_Name|-|1|2|1|1|1|40|5|1|1|10",
         "P2|IDS_Vi_Param_Mask_Name|IDS_Vi_Param_Mask_Desc|13|10|16|1|(0, 0, 0, 0)|(0, 0, 1, "
         "1)|(0, 0, 1, 1)|(0, 0, 1, 1)|(0, 0, 1, 1)|(0, 0, 1, 1)",
         "P3|IDS_Vi_Param_MaskType_Name;box;circle|IDS_Vi_Param_MaskType_Desc|3|9|4|0|0|1|0|0|0|0",
         "P4|IDS_Vi_Param_Depth_Name|IDS_Vi_Param_Depth_Desc|5|2|4|1|0|0.4|0|0|0|0",
         "P5|IDS_Vi_Param_InverseEffectArea_Name|-|8|6|4|0|0|0|0|0|0|0",
     }},
    {"Qfx_Dsp_Vi_LightRay",
     "IDS_DSP_Vi_LightRay_Name",
     "IDS_DSP_Vi_LightRay_Desc",
     "DSP Vi_LightRay Author",
     "DSP Vi_LightRay Vendor",
     464,
     {10, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1301, 0, 0, 2, 2, 1, 2, 2},
     {
         "P1|IDS_Vi_Param_Degree_Name|-|1|2|1|1|0|30|15|0|0|15",
         "P2|IDS_Vi_Param_Position_Name|IDS_Vi_Param_Position_Desc|15|11|8|1|(0, 0)|(1, 1)|(0.5, "
         "0.5)|(0.5, 0.5)|(0.5, 0.5)|(0.5, 0.5)",
     }},
    {"Dsp_Vi_PencilSketch2",
     "IDS_DSP_Vi_PencilSketch2_Name",
     "IDS_DSP_Vi_PencilSketch2_Desc",
     "DSP Vi_PencilSketch2 Author",
     "DSP Vi_PencilSketch2 Vendor",
     88,
     {10, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1045, 0, 0, 2, 2, 1, 2, 7},
     {
         "P1|IDS_Vi_Param_Size_Name|-|3|2|4|1|1|10|5|5|5|10",
         "P2|IDS_Vi_Param_Edge_Name|-|1|2|1|1|1|230|60|60|200|200",
         "P3|IDS_Vi_Param_EdgeInten_Name|-|1|2|1|1|20|100|50|50|100|100",
         "P4|IDS_Vi_Param_Mask_Name|IDS_Vi_Param_Mask_Desc|13|10|16|1|(0, 0, 0, 0)|(0, 0, 1, "
         "1)|(0, 0, 1, 1)|(0, 0, 1, 1)|(0, 0, 1, 1)|(0, 0, 1, 1)",
         "P5|IDS_Vi_Param_MaskType_Name;box;circle|IDS_Vi_Param_MaskType_Desc|3|9|4|0|0|1|0|0|0|0",
         "P6|IDS_Vi_Param_Depth_Name|IDS_Vi_Param_Depth_Desc|5|2|4|1|0|0.4|0|0|0|0",
         "P7|IDS_Vi_Param_InverseEffectArea_Name|-|8|6|4|0|0|0|0|0|0|0",
     }},
    {"Qfx_Dsp_Co_Temperature",
     "IDS_DSP_Co_Temperature_Name",
     "IDS_DSP_Co_Temperature_Desc",
     "DSP Vi_Temperaturet Author",
     "DSP Vi_Temperature Vendor",
     3112,
     {50, 200, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 2, 2, 1, 3, 2},
     {
         "P1|IDS_Vi_Param_Degree_Name|none|5|2|4|1|-1|1|0|0|0|0",
         "P2|IDS_Co_Param_CompareImage_Name|none|8|6|4|0|0|0|0|0|0|0",
     }},
    {"Qfx_Dsp_Co_WhiteBalance",
     "IDS_DSP_Co_WhiteBalance_Name",
     "none",
     "DSP Vi_ColorAdjust Author",
     "DSP Vi_ColorAdjust Vendor",
     3112,
     {50, 200, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 2, 2, 1, 3, 2},
     {
         "P1|IDS_Vi_Param_ReferencePoint_Name|none|7|5|4|0|0x00000000|0x00000000|0x00FFFFFF|"
         "0x00FFFFFF|0x00FFFFFF|0x00FFFFFF",
         "P2|IDS_Co_Param_CompareImage_Name|none|8|6|4|0|0|0|0|0|0|0",
     }},
};

// %g keeps six significant digits and drops trailing zeros, so 1.0f becomes "1" and 0.2f becomes
// "0.2" although its double value is slightly larger. Expected strings must use this short form:
// "0.50" would not match.
std::string FormatFloat(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}

// Formats one value cell the way the table writes it.
std::string FormatValue(const DspParamInfo& row, const void* cell) {
  char buf[96];
  // The cell is an untyped pointer, so the row's type decides how many bytes are read and how. The
  // cell must not be null, as each branch dereferences it.
  switch (row.paramType) {
    case QFX_PARAM_FLOAT:
      return FormatFloat(*static_cast<const float*>(cell));
    case QFX_PARAM_COLOR:
      // Eight uppercase digits with leading zeros, so 0x19C878 prints as 0x0019C878. The expected
      // strings need the same padding and case.
      std::snprintf(buf, sizeof buf, "0x%08X", *static_cast<const uint32_t*>(cell));
      return buf;
    case QFX_PARAM_RECT: {
      // The cell holds four consecutive floats, 16 bytes in all. A full-frame mask prints as "(0,
      // 0, 1, 1)", with a space after each comma.
      const float* r = static_cast<const float*>(cell);
      return "(" + FormatFloat(r[0]) + ", " + FormatFloat(r[1]) + ", " + FormatFloat(r[2]) + ", " +
             FormatFloat(r[3]) + ")";
    }
    case QFX_PARAM_POINT: {
      // Two consecutive floats; the centre of the frame prints as "(0.5, 0.5)".
      const float* p = static_cast<const float*>(cell);
      return "(" + FormatFloat(p[0]) + ", " + FormatFloat(p[1]) + ")";
    }
    default:
      // The size decides here because the type alone does not: type 8 appears with 4 bytes in the
      // Enable rows and with 1 byte in the Border rows. Reading a one-byte cell as int32_t would
      // take in three bytes that don't belong to it. The byte is unsigned, so an alpha of 255
      // prints as "255" and not as "-1".
      if (row.paramSize == 1) return std::to_string(*static_cast<const uint8_t*>(cell));
      return std::to_string(*static_cast<const int32_t*>(cell));
  }
}

// Starts from a std::string so that the following + operators concatenate text instead of adding
// pointers. The id and name key must be non-null. A null description is written as "-", which
// keeps it distinct from the literal text "none" that some rows carry.
std::string FormatRow(const DspParamInfo& row) {
  std::string s = std::string(row.id) + "|" + row.nameKey + "|" +
                  (row.descKey ? row.descKey : "-") + "|" + std::to_string(row.paramType) + "|" +
                  std::to_string(row.editorKind) + "|" + std::to_string(row.paramSize) + "|" +
                  std::to_string(row.paramFlags);
  // The order is fixed by the expected strings: minimum, maximum, default, then the three extra
  // values. Freeform's P11 therefore ends in 0|255|255|0|0|255, where the second 255 is the
  // default. Swapping two cells here would make rows with differing values fail.
  for (const void* cell : {row.valueMin, row.valueMax, row.valueDefault, row.valueExtra[0],
                           row.valueExtra[1], row.valueExtra[2]})
    s += "|" + FormatValue(row, cell);
  return s;
}

TEST(Catalogue, ModuleRecord) {
  const DspModuleInfo& m = qfx::g_moduleInfo;
  EXPECT_EQ(m.version, 10);
  EXPECT_STREQ(m.nameKey, "IDS_Module_Name");
  EXPECT_STREQ(m.descKey, "IDS_Module_Desc");
  EXPECT_STREQ(m.author, "Module Author");
  EXPECT_STREQ(m.vendor, "Module Vendor");
  // A literal and not kEffectCount, so a change in the number of effects has to be confirmed here
  // as well.
  EXPECT_EQ(m.effectCount, 12);
  // Compares addresses: the module record must point at the very table the other tests index, not
  // at an equal copy. The per-effect check of the module pointer covers the opposite direction.
  EXPECT_EQ(m.effects, qfx::g_effects);
  // Reserved padding stays zero.
  EXPECT_EQ(m.reserved0, 0);
  EXPECT_EQ(m.reserved1, 0);
}

TEST(Catalogue, EffectRowsMatchTheTable) {
  // Fatal on purpose, because the loop indexes both arrays with the same counter and a shorter
  // expected table would be read past its end.
  ASSERT_EQ(std::size(kExpectedEffects), static_cast<size_t>(qfx::kEffectCount));
  for (int i = 0; i < qfx::kEffectCount; ++i) {
    const DspEffectInfo& e = qfx::g_effects[i];
    const ExpectedEffect& x = kExpectedEffects[i];
    // Adds the effect's id to failures inside the loop, which otherwise would not say which entry
    // was being compared.
    SCOPED_TRACE(x.id);
    EXPECT_STREQ(e.id, x.id);
    EXPECT_STREQ(e.nameKey, x.nameKey);
    // EXPECT_STREQ compares text and accepts null only against null. White balance must therefore
    // carry the actual string "none" at effect level.
    EXPECT_STREQ(e.descKey, x.descKey);
    EXPECT_STREQ(e.author, x.author);
    EXPECT_STREQ(e.vendor, x.vendor);
    EXPECT_EQ(e.instanceDataSize, x.instanceDataSize);
    EXPECT_EQ(e.module, &qfx::g_moduleInfo);
    int32_t words[18];
    // Copies 18 consecutive int32_t fields starting at category, which covers them without naming
    // each one. This depends on their being adjacent in DspEffectInfo: inserting, moving or
    // resizing a field in that stretch shifts the later words and breaks the comparison.
    std::memcpy(words, &e.category, sizeof words);
    EXPECT_EQ(std::vector<int32_t>(words, words + 18), x.attributes);
    EXPECT_EQ(static_cast<size_t>(e.paramCount), x.rows.size());
    // The count check above does not stop the test, so the loop is bounded by both lengths. With
    // one row missing on either side, the rows present on both sides are still compared.
    for (int r = 0; r < e.paramCount && r < static_cast<int>(x.rows.size()); ++r) {
      EXPECT_EQ(FormatRow(e.paramTable[r]), x.rows[r]);
      // The index is the zero-based position in the table and doesn't follow the number in the id.
      // Freeform starts at P0, where the two agree, while Bubble's P1 has index 0.
      EXPECT_EQ(e.paramTable[r].paramIndex, r);
      const DspParamInfo& p = e.paramTable[r];
      // The reserved fields are absent from the formatted row text, so they need this separate
      // check.
      for (int32_t v : {p.reserved0[0], p.reserved0[1], p.reserved0[2], p.reserved1[0],
                        p.reserved1[1], p.reserved1[2], p.reserved2})
        EXPECT_EQ(v, 0);
    }
    // Slots 0-3, 5, 6 are filled, 4, 7, 8 null; Reset is the generic one everywhere.
    EXPECT_EQ(e.callbacks.Reset, qfx::g_effects[0].callbacks.Reset);
    EXPECT_NE(e.callbacks.Release, nullptr);
    EXPECT_NE(e.callbacks.SetInput, nullptr);
    EXPECT_NE(e.callbacks.Process, nullptr);
    EXPECT_NE(e.callbacks.Prepare, nullptr);
    EXPECT_NE(e.callbacks.Unprepare, nullptr);
    // An effect that starts to use one of these slots has to change this expectation.
    EXPECT_EQ(e.callbacks.slot4, nullptr);
    EXPECT_EQ(e.callbacks.slot7, nullptr);
    EXPECT_EQ(e.callbacks.slot8, nullptr);
  }
}

TEST(Catalogue, RowsOwnTheirValueCells) {
  // Look-alike rows (the two bubble effects, the two transitions, the mask rows) must not
  // share storage: a host that edits one must not change the other.
  std::vector<const void*> cells;
  // Gathers the six cell addresses of each row across the catalogue: 68 rows give 408 pointers.
  // What counts is the address and not the value, so even within one row a default of 0.5 and an
  // extra value of 0.5 need separate cells.
  for (const DspEffectInfo& e : qfx::g_effects)
    for (int r = 0; r < e.paramCount; ++r) {
      const DspParamInfo& p = e.paramTable[r];
      for (const void* c : {p.valueMin, p.valueMax, p.valueDefault, p.valueExtra[0],
                            p.valueExtra[1], p.valueExtra[2]})
        cells.push_back(c);
    }
  std::vector<const void*> sorted = cells;
  // Sorting brings equal addresses next to each other, so one pass over neighbours finds a
  // duplicate anywhere in the catalogue. Reaching the end means none was found.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(Catalogue, FindEffectById) {
  // The result must be the address of the table entry itself, so comparing it with the row
  // constant also ties that constant to the right id.
  EXPECT_EQ(qfx::FindEffect("Qfx_Dsp_Co_Temperature"), &qfx::g_effects[qfx::kRowTemperature]);
  EXPECT_EQ(qfx::FindEffect("DSP_TR_AlphaTransition"), &qfx::g_effects[qfx::kRowAlphaTransition]);
  EXPECT_EQ(qfx::FindEffect("nope"), nullptr);
  // A null id counts as not found, so the lookup has to test for it before comparing any text.
  EXPECT_EQ(qfx::FindEffect(nullptr), nullptr);
}

}  // namespace

namespace {

// The effect list names each row's id once more for the frei0r plug-in list: both must agree,
// and every listed row points back at the module record.
TEST(EffectList, IdsAgreeWithTheRowsAndRowsPointAtTheModule) {
  for (int i = 0; i < qfx::kEffectCount; ++i) {
    SCOPED_TRACE(qfx::kEffectRowNames[i]);
    EXPECT_STREQ(qfx::g_effects[i].id, qfx::kEffectIds[i]);
    EXPECT_EQ(qfx::g_effects[i].module, &qfx::g_moduleInfo);
    EXPECT_EQ(qfx::FindEffect(qfx::kEffectIds[i]), &qfx::g_effects[i]);
  }
  EXPECT_STREQ(qfx::kEffectRowNames[qfx::kRowWhiteBalance], "kRowWhiteBalance");
}

}  // namespace
