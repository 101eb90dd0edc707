// Parameter values through the kit: text parsing against a table of rows, the normalised form
// and its round trips, and what non-finite bounds and values do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "qfx/dsp_host.hpp"

namespace {

using qfx::dsp::Error;
using qfx::dsp::Kind;
using qfx::dsp::Param;
using qfx::dsp::Value;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Cells: minimum, maximum, default.
float floatCells[3] = {-1, 1, 0.25f};
// Each row reads its cells through untyped pointers, so the element type here has to match the
// paramType and paramSize given in kRows.
int32_t intCells[3] = {0, 40, 20};
uint8_t byteCells[3] = {0, 0, 7};  // no declared range: a byte's own
int32_t listCells[3] = {0, 1, 1};
int32_t boolCells[3] = {0, 0, 1};
uint8_t boolByteCells[3] = {0, 0, 0};
// Red sits in the lowest byte: 0x0019C878 is red 0x78, green 0xC8, blue 0x19, which the first test
// reads back through red() and blue().
uint32_t colourCells[3] = {0, 0, 0x0019C878};
// Four floats per group in the order left, top, right, bottom, so the minimum starts at index 0,
// the maximum at 4 and the default at 8. pointCells works the same way in steps of two.
float rectCells[12] = {0, 0, 0, 0, 0, 0, 1, 1, 0.1f, 0.2f, 0.9f, 0.8f};
float pointCells[6] = {-1, -1, 2, 2, 0.5f, 0.5f};
float nanCells[3] = {kNaN, 1, 0};
float infCells[3] = {-kInf, kInf, 0};
// 3e38 still fits a float while 1e39 does not, so this row separates a value that is too large for
// the type from one that is merely out of range.
float wideCells[3] = {0, 3e38f, 0};

// Builds one raw table row. Only the pointers are stored, so ids, keys and cells must outlive the
// row; here they are literals and globals. Fields not set below stay zero.
DspParamInfo Row(const char* id, const char* key, int type, int editor, int size, const void* lo,
                 const void* hi, const void* def) {
  DspParamInfo p{};
  p.id = id;
  p.nameKey = key;
  p.descKey = "none";
  p.valueMin = lo;
  p.valueMax = hi;
  p.valueDefault = def;
  p.paramType = type;
  p.editorKind = editor;
  p.paramSize = size;
  return p;
}

// The order of rows is part of the tests: offsets add up from the sizes before a row, degree has
// to stay first because several tests read the block at byte 0, and P4 is expected at params[3].
// List items follow the name key, separated by semicolons.
const DspParamInfo kRows[] = {
    Row("P1", "IDS_Vi_Param_Degree_Name", QFX_PARAM_FLOAT, QFX_EDITOR_SLIDER, 4, &floatCells[0],
        &floatCells[1], &floatCells[2]),
    Row("P2", "IDS_Tr_Param_Smoothness_Name", QFX_PARAM_INT, QFX_EDITOR_SLIDER, 4, &intCells[0],
        &intCells[1], &intCells[2]),
    Row("P3", "IDS_Tr_Param_Border_Name", QFX_PARAM_BYTE, QFX_EDITOR_SLIDER, 1, &byteCells[0],
        &byteCells[1], &byteCells[2]),
    Row("P4", "IDS_Vi_Param_MaskType_Name;box;circle", QFX_PARAM_LIST, QFX_EDITOR_LIST, 4,
        &listCells[0], &listCells[1], &listCells[2]),
    Row("P5", "IDS_Vi_Param_Inverse_Name", QFX_PARAM_BOOL, QFX_EDITOR_CHECKBOX, 4, &boolCells[0],
        &boolCells[1], &boolCells[2]),
    Row("P6", "IDS_Vi_Param_Small_Name", QFX_PARAM_BOOL, QFX_EDITOR_CHECKBOX, 1, &boolByteCells[0],
        &boolByteCells[1], &boolByteCells[2]),
    Row("P7", "IDS_Tr_Param_Color_Name", QFX_PARAM_COLOR, QFX_EDITOR_COLOR, 4, &colourCells[0],
        &colourCells[1], &colourCells[2]),
    Row("P8", "IDS_Vi_Param_Mask_Name", QFX_PARAM_RECT, QFX_EDITOR_RECT, 16, &rectCells[0],
        &rectCells[4], &rectCells[8]),
    Row("P9", "IDS_Vi_Param_Position_Name", QFX_PARAM_POINT, QFX_EDITOR_POINT, 8, &pointCells[0],
        &pointCells[2], &pointCells[4]),
    Row("P10", "IDS_Vi_Param_NanBound_Name", QFX_PARAM_FLOAT, QFX_EDITOR_SLIDER, 4, &nanCells[0],
        &nanCells[1], &nanCells[2]),
    Row("P11", "IDS_Vi_Param_InfBound_Name", QFX_PARAM_FLOAT, QFX_EDITOR_SLIDER, 4, &infCells[0],
        &infCells[1], &infCells[2]),
    Row("P12", "IDS_Vi_Param_Wide_Name", QFX_PARAM_FLOAT, QFX_EDITOR_SLIDER, 4, &wideCells[0],
        &wideCells[1], &wideCells[2]),
    Row("P13", "IDS_Vi_Param_Odd_Name", 99, 0, 4, nullptr, nullptr, nullptr),
};

DspEffectInfo Effect() {
  DspEffectInfo e{};
  e.id = "Qfx_Dsp_Te_Table";
  e.nameKey = "IDS_Table";
  e.category = 10;
  e.inputCount = 1;
  // Taken from the array, so a new row is counted by itself; the sum of sizes in the first test
  // still has to be extended by hand.
  e.paramCount = static_cast<int32_t>(std::size(kRows));
  e.paramTable = kRows;
  return e;
}

const DspEffectInfo kEffect = Effect();
// Has to be defined after kRows and kEffect: globals of one source file are initialised from top
// to bottom, and the description is made by reading the table through kEffect.
const qfx::dsp::Effect kDescribed = qfx::dsp::DescribeEffect(kEffect);

// Accepts an id as well as a derived name, and throws Error when neither matches. The reference
// points into kDescribed and so stays valid for the whole run.
const Param& P(const char* name) { return kDescribed.FindParam(name); }

// The bytes of v as they lie in memory. The length comes from the argument's type, which is why
// the cases spell out int32_t{40} or uint32_t{...} to match the row's paramSize.
template <class T>
std::vector<uint8_t> B(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

TEST(HostKitValues, DescribesRowsWithOffsetsNamesAndTypedBounds) {
  // Rows are packed without alignment padding, 62 bytes in total. The row of unknown type still
  // takes its 4 bytes, otherwise anything after it would shift.
  EXPECT_EQ(kDescribed.param_block_size, 4u + 4 + 1 + 4 + 4 + 1 + 4 + 16 + 8 + 4 + 4 + 4 + 4);
  EXPECT_EQ(qfx::dsp::ParamBlockSize(kEffect), kDescribed.param_block_size);
  const Param& list = P("mask-type");
  // 4 bytes of degree, 4 of smoothness and 1 of border come first, so this int32 starts at an odd
  // offset and has to be accessed by memcpy.
  EXPECT_EQ(list.offset, 9u);
  EXPECT_EQ(list.stem, "MaskType");
  EXPECT_EQ(list.kind, Kind::kList);
  EXPECT_EQ(list.items, (std::vector<std::string>{"box", "circle"}));
  EXPECT_EQ(list.label, "IDS_Vi_Param_MaskType_Name");  // no strings: the key
  EXPECT_EQ(P("P8").default_value.components[2], 0.9f);
  EXPECT_EQ(P("color").default_value.red(), 0x78);
  EXPECT_EQ(P("color").default_value.blue(), 0x19);
  EXPECT_EQ(P("degree").minimum->number, -1.0);
  EXPECT_FALSE(P("P13").minimum.has_value());
  EXPECT_EQ(P("P13").kind, Kind::kUnknown);
  EXPECT_EQ(kDescribed.input_role(0), qfx::dsp::InputRole::kSource);
}

TEST(HostKitValues, TextParsesToTheRowsBytesOrNamesTheFault) {
  struct Case {
    const char* param;
    const char* text;
    std::vector<uint8_t> bytes;  // empty: refused
    const char* why = "";
  };
  // The two values just above 1 show the order of steps: 1.00000001 becomes exactly 1.0f and
  // passes, while 1.0000001 lands on the next float above 1 and fails the range check. For
  // colours, #FF8000 puts red FF in the low byte, giving 0x000080FF.
  const std::vector<Case> kCases = {
      {"degree", "0.5", B(0.5f)},
      {"degree", " -1 ", B(-1.0f)},
      {"degree", "1.00000001", B(1.0f)},
      {"degree", "1.0000001", {}, "is outside the allowed range -1..1"},  // rounds to single precision first
      {"degree", "1.01", {}, "is outside the allowed range -1..1"},
      {"degree", "nan", {}, "is not a number"},
      {"degree", "inf", {}, "is not a number"},
      {"degree", "-infinity", {}, "is not a number"},
      {"degree", "1x", {}, "is not a number"},
      {"degree", "", {}, "is not a number"},
      {"smoothness", "40", B(int32_t{40})},
      {"smoothness", "41", {}, "is outside the allowed range 0..40"},
      {"smoothness", "2.5", {}, "is not a whole number"},
      {"border", "255", {uint8_t{255}}},
      {"border", "256", {}, "is outside the allowed range 0..255"},
      {"mask-type", "circle", B(int32_t{1})},
      {"mask-type", "BOX", B(int32_t{0})},
      {"mask-type", "1", B(int32_t{1})},
      {"mask-type", "2", {}, "is outside the allowed range box|circle"},
      {"mask-type", "star", {}, "is not one of box|circle"},
      {"inverse", "on", B(int32_t{1})},
      {"inverse", "No", B(int32_t{0})},
      {"inverse", "maybe", {}, "is not on or off"},
      {"small", "yes", {uint8_t{1}}},
      {"color", "#FF8000", B(uint32_t{0x000080FF})},
      {"color", "ff8000", B(uint32_t{0x000080FF})},
      {"color", "#FF80", {}, "is not a colour #RRGGBB"},
      {"mask", "0,0.25,1,1", [] {
         // B takes a single scalar, so values with several components are assembled here as
         // consecutive floats.
         std::vector<uint8_t> b(16);
         const float f[4] = {0, 0.25f, 1, 1};
         std::memcpy(b.data(), f, 16);
         return b;
       }()},
      {"mask", "0,0,1", {}, "is not a rectangle left,top,right,bottom"},
      {"mask", "0,0,1,1.5", {}, "is outside the allowed range l,t,r,b each 0..1"},
      {"mask", "0,nan,1,1", {}, "has a component that is not a number"},
      {"position", "2,-1", [] {
         std::vector<uint8_t> b(8);
         const float f[2] = {2, -1};
         std::memcpy(b.data(), f, 8);
         return b;
       }()},
      {"position", "1e39,0", {}, "has a component that is too large"},
      // Non-finite bounds declare no range: any finite value goes, nothing non-finite does.
      {"nan-bound", "1e6", B(1e6f)},
      {"inf-bound", "-1e30", B(-1e30f)},
      {"inf-bound", "inf", {}, "is not a number"},
      // Finite in double, infinite in the module's single precision.
      {"wide", "1e39", {}, "is too large"},
      {"wide", "3e38", B(3e38f)},
      {"P13", "1", {}, "cannot be set: unknown parameter type 99"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.param) + " = '" + c.text + "'");
    const Param& p = P(c.param);
    if (c.bytes.empty()) {
      // A refused text must throw; returning normally reaches ADD_FAILURE. The error kind and the
      // complete message are both compared.
      try {
        p.Parse(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::kValue);
        // The message is built from the row's own fields, because a case may look its row up by
        // id, as P13 does. The text appears exactly as typed, with only the reason coming from the
        // table.
        const std::string want = "parameter " + p.name + " (" + p.id + ", \"" + p.label +
                                 "\"): value '" + c.text + "' " + c.why;
        EXPECT_EQ(e.what(), want);
      }
      continue;
    }
    EXPECT_EQ(p.Encode(p.Parse(c.text)), c.bytes);
    // What parses formats back to text that parses to the same bytes.
    EXPECT_EQ(p.Encode(p.Parse(p.Format(p.Parse(c.text)))), c.bytes);
  }
}

TEST(HostKitValues, RangesTreatNonFiniteOrEmptyBoundsAsNone) {
  double lo = 0, hi = 0;
  // One non-finite bound is enough to drop the range: nan-bound has a proper maximum of 1 and
  // still reports none.
  EXPECT_FALSE(P("nan-bound").Range(&lo, &hi));
  EXPECT_FALSE(P("inf-bound").Range(&lo, &hi));
  EXPECT_EQ(P("nan-bound").RangeText(), "any");
  // NormalRange falls back to 0..1 where Range reports nothing, so the normalised form has a
  // finite, non-zero span to scale by.
  P("inf-bound").NormalRange(&lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
  ASSERT_TRUE(P("border").Range(&lo, &hi));  // a byte without bounds: its own
  EXPECT_EQ(hi, 255.0);
  ASSERT_TRUE(P("position").ComponentRange(&lo, &hi));
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, 2.0);
}

TEST(HostKitValues, KeyframesInterpolateScalarsAndRefuseOthers) {
  // A key is written value@time. Between keys the value is linear: from 0 at time 0 to 1 at time
  // 2, time 1 gives 0.5. Past the last key its value is held.
  const qfx::dsp::Setting s = qfx::dsp::ParseSetting(P("degree"), "1@2,0@0");
  ASSERT_EQ(s.keys.size(), 2u);
  EXPECT_EQ(s.keys[0].first, 0.0);  // sorted by time
  EXPECT_DOUBLE_EQ(s.At(1.0).number, 0.5);
  EXPECT_DOUBLE_EQ(s.At(5.0).number, 1.0);
  std::vector<uint8_t> block(kDescribed.param_block_size);
  s.Apply(block.data(), 0.5);
  float f;
  // degree is the first row, so its float lies at the start of the block; at time 0.5 that is 0.5
  // / 2 = 0.25.
  std::memcpy(&f, block.data(), 4);
  EXPECT_EQ(f, 0.25f);
  EXPECT_THROW(qfx::dsp::ParseSetting(P("color"), "#000000@1"), Error);
  try {
    qfx::dsp::ParseSetting(P("degree"), "0@0, 2@1");
    ADD_FAILURE();
  } catch (const Error& e) {
    // The fault names the single key '2@1', without the space before it, rather than the whole
    // list.
    EXPECT_NE(std::string(e.what()).find("value '2@1' is outside"), std::string::npos) << e.what();
  }
}

TEST(HostKitValues, NormalisedValuesRoundTripOverTheRowsRange) {
  std::vector<uint8_t> block(kDescribed.param_block_size, 0);
  for (const Param& p : kDescribed.params) {
    // The row of unknown type has no normalised form to test.
    if (!p.usable()) continue;
    SCOPED_TRACE(p.id);
    double lo, hi;
    p.NormalRange(&lo, &hi);
    const bool whole = p.kind == Kind::kByte || p.kind == Kind::kInteger || p.kind == Kind::kList;
    for (int c = 0; c < p.components(); ++c)
      for (int k = 0; k <= 8; ++k) {
        double x = k / 8.0;
        // Integer rows can only return values they can hold, so x is first moved to a step: for
        // border, 0.125 * 255 = 31.875 becomes 32, and x becomes 32/255. Without this the
        // comparison would fail on rounding alone.
        if (whole) x = std::round(x * (hi - lo)) / (hi - lo);  // on the row's steps
        if (p.kind == Kind::kBool) x = k < 4 ? 0.0 : 1.0;
        if (p.kind == Kind::kColour) x = std::round(x * 255) / 255;
        p.StoreNormal(block.data(), x, c);
        EXPECT_NEAR(p.LoadNormal(block.data(), c), x, 1e-6) << "component " << c << " x " << x;
      }
  }
}

TEST(HostKitValues, NormalisedInputIsClampedAndNaNLeavesTheValue) {
  std::vector<uint8_t> block(kDescribed.param_block_size, 0);
  const Param& degree = P("degree");
  // Over -1..1 the normalised 0.75 is -1 + 0.75 * 2 = 0.5. The NaN store after it must leave that
  // 0.5 in place.
  degree.StoreNormal(block.data(), 0.75);
  EXPECT_EQ(degree.Decode(block.data()).number, 0.5);
  degree.StoreNormal(block.data(), std::nan(""));
  EXPECT_EQ(degree.Decode(block.data()).number, 0.5);
  degree.StoreNormal(block.data(), kInf);
  EXPECT_EQ(degree.Decode(block.data()).number, 1.0);
  degree.StoreNormal(block.data(), -7);
  EXPECT_EQ(degree.Decode(block.data()).number, -1.0);
  const Param& smooth = P("smoothness");
  smooth.StoreNormal(block.data(), 0.51);  // 20.4 rounds to a step
  EXPECT_EQ(smooth.Decode(block.data()).number, 20.0);
  const Param& colour = P("color");
  colour.StoreNormal(block.data(), 1.0, 0);
  colour.StoreNormal(block.data(), std::nan(""), 1);  // green stays
  colour.StoreNormal(block.data(), 2.0, 2);
  // The block began as zeros: red is set to FF, green keeps 0 because of the NaN, and blue is
  // clamped from 2.0 to FF.
  EXPECT_EQ(colour.Decode(block.data()).colour, 0x00FF00FFu);
  // A stored NaN reads as the range's start, not as NaN.
  const float nan = kNaN;
  std::memcpy(block.data(), &nan, 4);
  // The result is in normalised form, so 0.0 stands for degree's minimum of -1.
  EXPECT_EQ(degree.LoadNormal(block.data()), 0.0);
  // Non-finite bounds: the normalised form runs over 0..1.
  const Param& inf = P("inf-bound");
  inf.StoreNormal(block.data(), 0.25);
  EXPECT_EQ(inf.Decode(block.data()).number, 0.25);
  // Rows the module cannot read at their size are never written.
  std::vector<uint8_t> before = block;
  P("P13").StoreNormal(block.data(), 0.5);
  EXPECT_EQ(block, before);
}

TEST(HostKitValues, NamesFindRowsByIdNameOrLabelAndSayWhatExists) {
  // Comparing addresses proves that the lookup ignores case and returns the stored row, not a copy
  // of it.
  EXPECT_EQ(&kDescribed.FindParam("p4"), &kDescribed.params[3]);
  EXPECT_EQ(&kDescribed.FindParam("Mask-Type"), &kDescribed.params[3]);
  try {
    kDescribed.FindParam("nothing");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kValue);
    // Only the beginning of the listing is checked, so rows may be added after P1 without touching
    // this text.
    EXPECT_NE(std::string(e.what()).find("effect table has no parameter 'nothing'; it has P1 (degree)"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
