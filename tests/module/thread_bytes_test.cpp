// Every effect renders the same bytes on 2, 4 and 8 threads as on one, for both pixel formats,
// odd sizes (some with fewer rows than threads), stereo views and fields, driven through the
// host kit. A band that reads a row its neighbour writes, or misses its halo rows, shows up as
// a byte difference here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"
#include "qfx/dsp_module.h"
#include "tests/common/picture.h"

extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

using Bytes = std::vector<uint8_t>;
using qfx_test::Picture;

// One parameter row and its value, as numbers: the first for numbers, switches and colours,
// all four for rectangles and points.
struct Setting {
  int row;
  float v[4];
};

struct Case {
  int row;
  const char* name;
  std::vector<Setting> settings;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {qfx::kRowRefractiveBubble, "refractive_bubble", {{0, {0.4f}}, {1, {0.9f}}, {2, {1.0f}}}},
      {qfx::kRowWaterRipple, "water_ripple", {{0, {1.0f}}}},
      {qfx::kRowBubble, "bubble", {{0, {0.4f}}, {1, {0.9f}}, {2, {1.0f}}}},
      {qfx::kRowFireworks, "fireworks", {{0, {0.8f}}, {1, {1.0f}}}},
      // A skewed quadrilateral with key, border, shadow and blurs all on.
      {qfx::kRowFreeform,
       "freeform",
       {{0, {0.1f}},        {1, {0.2f}},        {2, {0.9f}},        {3, {0.1f}},        {4, {0.8f}},
        {5, {0.9f}},        {6, {0.2f}},        {7, {0.7f}},        {9, {0}},           {10, {40}},
        {11, {200}},        {14, {2}},          {16, {0x00204080}}, {17, {0x00F0E0D0}}, {18, {3}},
        {19, {200}},        {20, {3}},          {21, {-0.03f}},     {22, {0.05f}},      {24, {3}},
        {25, {0x0000FF00}}, {26, {0x00FF0000}}, {27, {5}},          {28, {180}},        {29, {2}}}},
      {qfx::kRowFreeform, "freeform_defaults", {}},
      {qfx::kRowTestAlpha, "test_alpha", {{0, {0.5f}}, {1, {40}}, {2, {0x004080FF}}, {3, {1}}}},
      {qfx::kRowAlphaTransition, "alpha_transition", {{0, {0.45f}}, {1, {35}}, {3, {1}}}},
      {qfx::kRowDreamy, "dreamy_box", {{0, {40}}, {1, {0.3f, 0.1f, 0.7f, 0.6f}}}},
      {qfx::kRowDreamy,
       "dreamy_inverse_ellipse",
       {{0, {20}}, {1, {0.1f, 0.2f, 0.8f, 0.9f}}, {2, {1}}, {3, {0.2f}}, {4, {1}}}},
      {qfx::kRowDreamy, "dreamy_whole_frame", {{0, {7}}}},
      {qfx::kRowLightRay, "light_ray", {{0, {25}}, {1, {0.2f, 0.7f}}}},
      {qfx::kRowPencilSketch, "pencil_sketch", {{0, {3}}, {1, {120}}, {2, {80}}}},
      {qfx::kRowTemperature, "temperature", {{0, {0.7f}}}},
      {qfx::kRowTemperature, "temperature_compare_image", {{0, {-0.4f}}, {1, {2}}}},
      {qfx::kRowWhiteBalance, "white_balance", {{0, {0x00D0E0F0}}}},
      {qfx::kRowWhiteBalance, "white_balance_split", {{0, {0x00F0C0A0}}, {1, {1}}}},
  };
  return cases;
}

enum Layout { kMono, kStereo, kFieldEven, kFieldOdd };

struct Shape {
  int width, height;
  Layout layout;
};
// Odd sides throughout; 7 and 3 rows are fewer than the 8 threads asked for.
constexpr Shape kShapes[] = {{97, 61, kMono},    {45, 7, kMono},    {3, 3, kMono},
                             {301, 203, kMono},  {45, 33, kStereo}, {97, 61, kFieldEven},
                             {45, 33, kFieldOdd}};
constexpr int kThreadCounts[] = {2, 4, 8};

qfx::dsp::Value ValueOf(const DspParamInfo& p, const float* v) {
  qfx::dsp::Value value;
  switch (p.paramType) {
    case QFX_PARAM_RECT:
    case QFX_PARAM_POINT:
      std::memcpy(value.components, v, sizeof value.components);
      break;
    case QFX_PARAM_COLOR:
      value.colour = static_cast<uint32_t>(v[0]);
      break;
    case QFX_PARAM_BOOL:
      value.on = v[0] != 0.0f;
      break;
    default:
      value.number = v[0];
  }
  return value;
}

// The catalogue row of an initialised module (its handle finds the transitions' masks).
const DspEffectInfo& Effect(int row) {
  static const DspModuleInfo* module = [] {
    const DspModuleInfo* m = nullptr;
    return QFX_DSP_InitModule(&m) == 0 ? m : nullptr;
  }();
  if (module == nullptr) throw std::runtime_error("the module did not initialise");
  return module->effects[row];
}

// The output of one fresh instance, half a second into a five-second effect.
Bytes Render(const Case& c, const Shape& s, int format, int simd, int threads) {
  const DspEffectInfo& effect = Effect(c.row);
  qfx::dsp::Format f;
  f.width = s.width;
  f.height = s.height;
  f.stereo = s.layout == kStereo;
  f.pixel_format = format;
  f.field_mode = s.layout == kFieldEven ? 1 : s.layout == kFieldOdd ? 2 : 0;
  f.simd_level = simd;
  f.threads = threads;
  f.seed = 77;
  qfx::dsp::Instance fx(effect, f);
  for (const Setting& setting : c.settings)
    fx.Set(setting.row, ValueOf(effect.paramTable[setting.row], setting.v));
  const int bufferWidth = f.stereo ? 2 * s.width : s.width;
  Bytes a = Picture(bufferWidth, s.height, 1);
  Bytes b = Picture(bufferWidth, s.height, 2);
  Bytes out = Picture(bufferWidth, s.height, 3);
  std::vector<qfx::dsp::ConstFrame> inputs = {{a.data()}, {b.data()}};
  inputs.resize(static_cast<size_t>(std::max(effect.inputCount, 1)));
  qfx::dsp::Time time;
  time.position = qfx::dsp::Time::Ticks(0.5);
  time.duration = qfx::dsp::Time::Ticks(5.0);
  time.progress = 0.1f;
  fx.Render(inputs, {out.data()}, time);
  return out;
}

// Where two renders first differ, for the failure message.
std::string FirstDifference(const Bytes& a, const Bytes& b, int bufferWidth) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "pixel (" + std::to_string(i / 4 % bufferWidth) + ", " +
             std::to_string(i / 4 / bufferWidth) + ") byte " + std::to_string(i % 4);
  return "none";
}

class ThreadBytes : public ::testing::TestWithParam<size_t> {};

TEST_P(ThreadBytes, EveryThreadCountGivesTheOneThreadBytes) {
  const Case& c = Cases()[GetParam()];
  for (const Shape& s : kShapes)
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV})
      for (int simd : {qfx::dsp::kSimdScalar, qfx::dsp::kSimdSsse3}) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " layout " << s.layout
                                          << " format " << format << " simd " << simd);
        const Bytes single = Render(c, s, format, simd, 1);
        for (int threads : kThreadCounts) {
          const Bytes many = Render(c, s, format, simd, threads);
          EXPECT_TRUE(many == single)
              << threads << " threads, first difference at "
              << FirstDifference(single, many, s.layout == kStereo ? 2 * s.width : s.width);
        }
      }
}

// The cases must do real work: a render that only copied its input (a row not taking its
// value) would make the comparison above vacuous.
TEST_P(ThreadBytes, TheCaseChangesThePicture) {
  const Case& c = Cases()[GetParam()];
  const Shape shape{97, 61, kMono};
  const Bytes out = Render(c, shape, QFX_PIXEL_ARGB, qfx::dsp::kSimdSsse3, 1);
  EXPECT_NE(out, Picture(97, 61, 1));
  EXPECT_NE(out, Picture(97, 61, 3));
}

INSTANTIATE_TEST_SUITE_P(Effects, ThreadBytes, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Cases()[info.param].name);
                         });

}  // namespace
