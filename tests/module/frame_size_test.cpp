// One frame-size rule for every effect: a frame any effect renders, every effect renders (a
// 20000 x 1000 frame is wider than the working-picture bound, which holds only for pictures
// sized from the display aspect), and a frame the rule refuses is refused by every effect
// without a byte written.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"

extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

struct Outcome {
  DspResult prepare;
  DspResult process;
  bool wrote;  // some output byte differs from the sentinel
};

// Reset, SetInput for every input, Prepare, Process and Release of row `row` on a frame of
// width x height whose buffers hold `pixels` pixels (fewer than the frame for a refused size:
// the effect must not touch them).
Outcome RunOnce(int row, int32_t width, int32_t height, size_t pixels) {
  const DspEffectInfo& e = qfx::g_effects[row];
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 0; i < e.inputCount; ++i) {
    std::vector<uint8_t> in(pixels * 4);
    for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<uint8_t>(k * (7 + 4 * i) + (k >> 12));
    inputs.push_back(std::move(in));
  }
  std::vector<uint8_t> out(pixels * 4, 0xEE);

  qfx::dsp::Format format;
  format.width = width;
  format.height = height;
  format.pixel_format = 0;  // unnamed, as this rule has always been checked with
  format.simd_level = qfx::dsp::kSimdScalar;
  format.threads = 2;
  qfx::dsp::Instance fx(e, format);
  DspFrameContext& ctx = fx.context();
  ctx.duration = 100000000;  // 10 s in 100-ns units
  ctx.position = 20000000;   // 2 s
  for (int i = 0; i < e.inputCount; ++i) EXPECT_EQ(fx.CallSetInput(i, inputs[i].data()), 0);
  ctx.frameBuffer = out.data();
  Outcome o{};
  o.prepare = fx.CallPrepare();
  o.process = fx.CallProcess(out.data());
  EXPECT_EQ(fx.CallRelease(), 0);
  for (uint8_t b : out)
    if (b != 0xEE) o.wrote = true;
  return o;
}

class FrameSizeRule : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const DspModuleInfo* info = nullptr;
    ASSERT_EQ(QFX_DSP_InitModule(&info), 0);
  }
};

TEST_P(FrameSizeRule, AWideFrameWithSquarePixelsRenders) {
  const Outcome o = RunOnce(GetParam(), 20000, 1000, 20000u * 1000u);
  EXPECT_EQ(o.prepare, 0);
  EXPECT_EQ(o.process, 0);
  EXPECT_TRUE(o.wrote);
}

TEST_P(FrameSizeRule, ARowBeyondTheRuleIsRefusedUntouched) {
  // 8 x 268435456 bytes does not fit an int32 pitch: refused before any pixel is read, so the
  // buffers can be far smaller than the frame.
  const Outcome o = RunOnce(GetParam(), INT32_MAX / 8 + 1, 1, 64);
  EXPECT_TRUE(o.prepare != 0 || o.process != 0);
  EXPECT_FALSE(o.wrote);
}

std::string RowName(const ::testing::TestParamInfo<int>& info) {
  return std::string(qfx::kEffectRowNames[info.param] + 4);  // without the "kRow"
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, FrameSizeRule, ::testing::Range(0, qfx::kEffectCount),
                         RowName);

}  // namespace
