// Frame conversions of the OBS module: known values per matrix and range, round trips for every
// converted format with padded rows and odd sizes, plane checks; and the filter and its
// settings in process (no libobs runtime needed).
#include <gtest/gtest.h>
#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "obs/filter.h"
#include "obs/frame_convert.h"
#include "obs/settings.h"
#include "qfx/dsp_host.hpp"
#include "tests/common/programs.h"
#include "tests/obs/other_values.h"
#include "tests/obs/yuv_frames.h"
#include "tests/stylize/allocation_probe.h"

namespace {

using qfx::obs::BgraToFrame;
using qfx::obs::CoefficientsOf;
using qfx::obs::FrameToBgra;
using qfx_test::OwnedFrame;
namespace dsp = qfx::dsp;

struct Known {
  video_colorspace cs;
  video_range_type range;
  uint8_t r, g, b;
  uint8_t y, u, v;
};
// Worked values: Y = Kr R + Kg G + Kb B (scaled to 16..235 in partial range), chroma around 128.
const Known kKnown[] = {
    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 255, 255, 255, 235, 128, 128},
    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 0, 0, 0, 16, 128, 128},
    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 255, 0, 0, 63, 102, 240},
    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 0, 0, 255, 32, 240, 118},
    {VIDEO_CS_601, VIDEO_RANGE_PARTIAL, 255, 0, 0, 81, 90, 240},
    {VIDEO_CS_601, VIDEO_RANGE_PARTIAL, 0, 255, 0, 145, 54, 34},
    {VIDEO_CS_601, VIDEO_RANGE_FULL, 255, 255, 255, 255, 128, 128},
    {VIDEO_CS_601, VIDEO_RANGE_FULL, 255, 0, 0, 76, 85, 255},
    {VIDEO_CS_709, VIDEO_RANGE_FULL, 0, 255, 0, 182, 30, 12},
};

TEST(ObsConvert, KnownValuesBothWays) {
  for (const Known& k : kKnown) {
    OwnedFrame f(VIDEO_FORMAT_I444, 1, 1, 3);
    f.SetMatrix(k.cs, k.range);
    const uint8_t bgra[4] = {k.b, k.g, k.r, 255};
    BgraToFrame(bgra, 4, CoefficientsOf(f.frame), f.frame);
    const std::string where = std::to_string(k.cs) + "/" + std::to_string(k.range) + " rgb " +
                              std::to_string(k.r) + "," + std::to_string(k.g) + "," + std::to_string(k.b);
    EXPECT_NEAR(f.frame.data[0][0], k.y, 1) << where;
    EXPECT_NEAR(f.frame.data[1][0], k.u, 1) << where;
    EXPECT_NEAR(f.frame.data[2][0], k.v, 1) << where;
    f.frame.data[0][0] = k.y, f.frame.data[1][0] = k.u, f.frame.data[2][0] = k.v;
    uint8_t back[4] = {};
    FrameToBgra(f.frame, CoefficientsOf(f.frame), back, 4);
    EXPECT_NEAR(back[0], k.b, 1) << where;
    EXPECT_NEAR(back[1], k.g, 1) << where;
    EXPECT_NEAR(back[2], k.r, 1) << where;
    EXPECT_EQ(back[3], 255);
  }
}

// A frame without a matrix is read as BT.601 in its range, as OBS draws it.
TEST(ObsConvert, UnsetMatrixIsBt601) {
  OwnedFrame f(VIDEO_FORMAT_I444, 1, 1, 0);
  std::memset(f.frame.color_matrix, 0, sizeof f.frame.color_matrix);
  f.frame.data[0][0] = 81, f.frame.data[1][0] = 90, f.frame.data[2][0] = 240;
  uint8_t bgra[4];
  FrameToBgra(f.frame, CoefficientsOf(f.frame), bgra, 4);
  EXPECT_NEAR(bgra[2], 255, 1);
  EXPECT_NEAR(bgra[1], 0, 1);
  EXPECT_NEAR(bgra[0], 0, 1);
}

const video_format kYuvFormats[] = {VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420, VIDEO_FORMAT_I422,
                                    VIDEO_FORMAT_I444, VIDEO_FORMAT_YUY2, VIDEO_FORMAT_YVYU,
                                    VIDEO_FORMAT_UYVY};
struct Size {
  uint32_t w, h, pad;
};
const Size kSizes[] = {{1, 1, 0}, {2, 2, 5}, {7, 5, 3}, {33, 17, 16}, {64, 9, 1}};

// YUV that came from RGB goes back to RGB and to the same YUV within a step. Subsampled chroma
// only returns unchanged where it is flat, so those frames hold one colour's chroma under
// random luma; 4:4:4 gets random colours. Row padding is never written.
TEST(ObsConvert, YuvRoundTripsWithinOne) {
  const std::pair<video_colorspace, video_range_type> matrices[] = {
      {VIDEO_CS_601, VIDEO_RANGE_PARTIAL}, {VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
      {VIDEO_CS_601, VIDEO_RANGE_FULL}, {VIDEO_CS_709, VIDEO_RANGE_FULL}};
  std::mt19937 rng(25);
  for (video_format format : kYuvFormats)
    for (const Size& s : kSizes)
      for (const auto& [cs, range] : matrices) {
        const bool flat = format != VIDEO_FORMAT_I444;
        std::vector<uint8_t> rgb(static_cast<size_t>(s.w) * s.h * 4);
        std::uniform_int_distribution<int> d(0, 255), grey(70, 180);
        for (size_t i = 0; i < rgb.size(); i += 4) {
          if (flat) {
            const int g = grey(rng);
            rgb[i] = static_cast<uint8_t>(g - 20), rgb[i + 1] = static_cast<uint8_t>(g),
            rgb[i + 2] = static_cast<uint8_t>(g + 30);
          } else {
            rgb[i] = static_cast<uint8_t>(d(rng)), rgb[i + 1] = static_cast<uint8_t>(d(rng)),
            rgb[i + 2] = static_cast<uint8_t>(d(rng));
          }
          rgb[i + 3] = 255;
        }
        OwnedFrame a(format, s.w, s.h, s.pad);
        a.SetMatrix(cs, range);
        const auto c = CoefficientsOf(a.frame);
        BgraToFrame(rgb.data(), s.w * 4, c, a.frame);
        std::vector<uint8_t> back(rgb.size());
        FrameToBgra(a.frame, c, back.data(), s.w * 4);
        OwnedFrame b = a;
        BgraToFrame(back.data(), s.w * 4, c, b.frame);
        EXPECT_LE(qfx_test::MaxDifference(a, b), 1)
            << get_video_format_name(format) << " " << s.w << "x" << s.h << " cs " << cs << " range " << range;
      }
}

// Horizontally chroma sits on the even columns; odd columns take the mean of their two
// neighbours. Vertically 4:2:0 chroma is centred between its two rows.
TEST(ObsConvert, ChromaIsInterpolatedAsOBSDrawsIt) {
  OwnedFrame f(VIDEO_FORMAT_I420, 4, 4, 2);
  f.SetMatrix(VIDEO_CS_709, VIDEO_RANGE_FULL);
  for (int r = 0; r < 4; ++r) std::memset(f.frame.data[0] + r * f.frame.linesize[0], 128, 4);
  // U: columns 200, 40 on chroma row 0 and 120, 120 on row 1; V flat.
  const uint8_t u[2][2] = {{200, 40}, {120, 120}};
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 2; ++k) {
      f.frame.data[1][j * f.frame.linesize[1] + k] = u[j][k];
      f.frame.data[2][j * f.frame.linesize[2] + k] = 128;
    }
  std::vector<uint8_t> bgra(4 * 4 * 4);
  FrameToBgra(f.frame, CoefficientsOf(f.frame), bgra.data(), 16);
  // Full-range BT.709: B = Y + 1.8556 (U - 128).
  auto blue_of = [](double uu) { return std::clamp(128 + 1.8556 * (uu - 128), 0.0, 255.0); };
  EXPECT_NEAR(bgra[0], blue_of(200), 1);                        // (0,0): own sample
  EXPECT_NEAR(bgra[4], blue_of(120), 1);                        // (1,0): mean of 200, 40
  EXPECT_NEAR(bgra[16 + 0], blue_of(0.75 * 200 + 0.25 * 120), 1);  // (0,1): a quarter of row 1
  EXPECT_NEAR(bgra[12], blue_of(40), 1);                        // (3,0): clamped at the edge
}

TEST(ObsConvert, RgbLayoutsAreExactAndKeepPadding) {
  const video_format formats[] = {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_BGRX, VIDEO_FORMAT_RGBA, VIDEO_FORMAT_BGR3};
  std::mt19937 rng(7);
  for (video_format format : formats) {
    OwnedFrame f(format, 9, 5, 7);
    f.Fill(rng);
    const OwnedFrame original = f;
    std::vector<uint8_t> bgra(9 * 5 * 4);
    FrameToBgra(f.frame, CoefficientsOf(f.frame), bgra.data(), 36);
    const uint8_t* p = f.frame.data[0];
    if (format == VIDEO_FORMAT_RGBA) {
      EXPECT_EQ(bgra[0], p[2]);
      EXPECT_EQ(bgra[2], p[0]);
      EXPECT_EQ(bgra[3], p[3]);
    } else {
      EXPECT_EQ(bgra[0], p[0]);
      EXPECT_EQ(bgra[2], p[2]);
      EXPECT_EQ(bgra[3], format == VIDEO_FORMAT_BGRA ? p[3] : 255);
    }
    BgraToFrame(bgra.data(), 36, CoefficientsOf(f.frame), f.frame);
    if (format == VIDEO_FORMAT_BGRX)  // the unused byte comes back as 255
      for (size_t r = 0; r < 5; ++r)
        for (size_t x = 0; x < 9; ++x) f.planes[0][r * f.frame.linesize[0] + x * 4 + 3] = original.planes[0][r * f.frame.linesize[0] + x * 4 + 3];
    EXPECT_EQ(qfx_test::MaxDifference(f, original), 0) << get_video_format_name(format);
  }
}

TEST(ObsConvert, PlanesAreChecked) {
  OwnedFrame f(VIDEO_FORMAT_NV12, 8, 4, 0);
  EXPECT_STREQ(qfx::obs::CheckPlanes(f.frame), "");
  OwnedFrame short_rows = f;
  short_rows.frame.linesize[1] = 6;
  EXPECT_STRNE(qfx::obs::CheckPlanes(short_rows.frame), "");
  OwnedFrame missing = f;
  missing.frame.data[1] = nullptr;
  EXPECT_STRNE(qfx::obs::CheckPlanes(missing.frame), "");
  OwnedFrame odd(VIDEO_FORMAT_YUY2, 5, 2, 0);  // a row of 5 pixels holds 3 pairs: 12 bytes
  EXPECT_STREQ(qfx::obs::CheckPlanes(odd.frame), "");
  odd.frame.linesize[0] = 10;
  EXPECT_STRNE(qfx::obs::CheckPlanes(odd.frame), "");
  EXPECT_FALSE(qfx::obs::IsConverted(VIDEO_FORMAT_P010));
  EXPECT_FALSE(qfx::obs::IsConverted(VIDEO_FORMAT_I010));
}

// A caller that keeps a ConvertScratch and a pool (as the filter does) converts frame after
// frame of one size both ways without asking for memory, at each kind of SIMD level, with the
// scratch grown by a larger frame before; and it writes the bytes a call without either writes.
TEST(ObsConvert, ASteadySizeWithKeptScratchAllocatesNothing) {
  const video_format rgb_formats[] = {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_BGRX, VIDEO_FORMAT_RGBA,
                                      VIDEO_FORMAT_BGR3};
  std::vector<video_format> formats(std::begin(kYuvFormats), std::end(kYuvFormats));
  formats.insert(formats.end(), std::begin(rgb_formats), std::end(rgb_formats));
  const Size sizes[] = {{640, 360, 8}, {97, 31, 3}};  // the larger first: the smaller reuses it
  qfx::obs::StripPool pool(3);
  qfx::obs::ConvertScratch scratch;
  std::mt19937 rng(11);
  for (int level : {0, 4})
    for (video_format format : formats)
      for (const Size& s : sizes) {
        const std::string where = std::string(get_video_format_name(format)) + " " +
                                  std::to_string(s.w) + "x" + std::to_string(s.h) + " level " +
                                  std::to_string(level);
        OwnedFrame f(format, s.w, s.h, s.pad);
        f.Fill(rng);
        const auto c = CoefficientsOf(f.frame);
        const ptrdiff_t stride = static_cast<ptrdiff_t>(s.w) * 4;
        std::vector<uint8_t> bgra(static_cast<size_t>(stride) * s.h);
        const qfx::obs::ConvertOptions kept{level, &pool, &scratch};
        FrameToBgra(f.frame, c, bgra.data(), stride, kept);
        OwnedFrame want = f, got = f;
        BgraToFrame(bgra.data(), stride, c, want.frame, {level, nullptr, nullptr});
        BgraToFrame(bgra.data(), stride, c, got.frame, kept);  // the first frame of its size
        {
          qfx_test::AllocationProbe probe;
          FrameToBgra(f.frame, c, bgra.data(), stride, kept);
          BgraToFrame(bgra.data(), stride, c, got.frame, kept);
          EXPECT_EQ(probe.Largest(), 0u) << where;
        }
        EXPECT_EQ(qfx_test::MaxDifference(got, want), 0) << where;
      }
}

// ---- The filter and its settings, in process ----

dsp::Module& Loaded() {
  static dsp::Module module([] {
    dsp::ModuleSearch s;
    s.folders = {qfx_test::BuildDir()};
    s.environment = dsp::ModuleSearch::Environment::kIgnore;
    s.language = "ENU";
    return s;
  }());
  return module;
}

// Settings to block to settings gives the settings; every row's value reaches the block; values
// outside the range are clamped and NaN keeps the default.
TEST(ObsSettings, RoundTripForEveryRowOfEveryEffect) {
  for (const dsp::Effect& e : Loaded().effects()) {
    std::vector<uint8_t> block(e.param_block_size);
    for (const dsp::Param& p : e.params)
      if (p.usable()) p.Store(block.data(), qfx_test::Other(p));
    obs_data_t* settings = obs_data_create();
    qfx::obs::LoadSettings(e, block.data(), settings);
    std::vector<uint8_t> again(e.param_block_size);
    qfx::obs::StoreSettings(e, settings, again.data());
    EXPECT_EQ(again, block) << e.alias;

    qfx::obs::Filter filter(e, e.name, settings);
    EXPECT_EQ(filter.PendingBlock(), block) << e.alias;

    for (const dsp::Param& p : e.params) {
      const std::vector<std::string> keys = qfx::obs::SettingKeys(e, p);
      if (keys.empty() || (p.kind != dsp::Kind::kFloat && p.kind != dsp::Kind::kPoint)) continue;
      obs_data_t* odd = obs_data_create();
      qfx::obs::LoadSettings(e, block.data(), odd);
      obs_data_set_double(odd, keys[0].c_str(), 1e9);
      if (keys.size() > 1) obs_data_set_double(odd, keys[1].c_str(), std::nan(""));
      std::vector<uint8_t> clamped(e.param_block_size);
      qfx::obs::StoreSettings(e, odd, clamped.data());
      const dsp::Value v = p.Decode(clamped.data());
      double lo, hi;
      if (p.kind == dsp::Kind::kFloat) {
        ASSERT_TRUE(p.Range(&lo, &hi));
        EXPECT_EQ(v.number, static_cast<float>(hi)) << e.alias << " " << p.name;
      } else {
        ASSERT_TRUE(p.ComponentRange(&lo, &hi));
        EXPECT_EQ(v.components[0], static_cast<float>(hi)) << e.alias << " " << p.name;
        EXPECT_EQ(v.components[1], p.default_value.components[1]) << e.alias << " " << p.name;
      }
      obs_data_release(odd);
    }
    obs_data_release(settings);
  }
}

// 10-bit frames and frames whose rows are too short for their width pass through untouched.
TEST(ObsFilter, UnconvertedAndBrokenFramesPassThroughUntouched) {
  const dsp::Effect& e = Loaded().Find("white-balance");
  obs_data_t* settings = obs_data_create();
  qfx::obs::SetDefaults(e, settings);
  qfx::obs::Filter filter(e, e.name, settings);
  std::mt19937 rng(3);
  for (video_format format : {VIDEO_FORMAT_P010, VIDEO_FORMAT_I010, VIDEO_FORMAT_NV12}) {
    OwnedFrame f(format, 16, 8, 4);
    f.Fill(rng);
    if (format == VIDEO_FORMAT_NV12) f.frame.linesize[1] = 8;  // half the chroma row
    const OwnedFrame before = f;
    EXPECT_EQ(filter.Video(&f.frame), &f.frame);
    EXPECT_EQ(qfx_test::MaxDifference(f, before), 0) << get_video_format_name(format);
  }
  obs_data_release(settings);
}

// An effect whose Process throws what it is told to (an exception of the standard library or
// one of no class at all) and otherwise inverts the colour channels.
int g_throw = 0;
DspResult FakeOk(DspFrameContext*) { return 0; }
DspResult FakeSetInput(int32_t, DspFrameContext*) { return 0; }
DspResult FakeProcess(DspFrameContext* c) {
  if (g_throw == 1) throw std::logic_error("a logic error");
  if (g_throw == 2) throw 7;
  for (int32_t i = 0; i < c->width * c->height * 4; ++i)
    if (i % 4 != 3) c->frameBuffer[i] = static_cast<uint8_t>(255 - c->frameBuffer[i]);
  return 0;
}

std::vector<std::string> g_log;
void Capture(int, const char* format, va_list args, void*) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  g_log.push_back(line);
}

TEST(ObsFilter, AnythingAnEffectThrowsPassesTheFrameThroughAndIsLoggedOnce) {
  DspEffectInfo info{};
  info.id = "Qfx_Test_Thrower";
  info.inputCount = 1;
  info.instanceDataSize = 8;
  info.callbacks.Reset = FakeOk;
  info.callbacks.Prepare = FakeOk;
  info.callbacks.Unprepare = FakeOk;
  info.callbacks.Release = FakeOk;
  info.callbacks.SetInput = FakeSetInput;
  info.callbacks.Process = FakeProcess;
  const dsp::Effect e = dsp::DescribeEffect(info);
  qfx::obs::Filter filter(e, "thrower", nullptr);
  base_set_log_handler(Capture, nullptr);
  std::mt19937 rng(5);
  struct Case {
    int throws;
    const char* logged;  // the warning's text, on the first such frame only
  };
  const Case kCases[] = {
      {1, "[qfx] thrower: rendering failed, frames pass through: a logic error"},
      {2, "[qfx] thrower: rendering failed (an unknown exception), frames pass through"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.logged);
    g_log.clear();
    g_throw = c.throws;
    for (int frame = 0; frame < 2; ++frame) {
      OwnedFrame f(VIDEO_FORMAT_BGRA, 9, 5, 4);
      f.Fill(rng);
      const OwnedFrame before = f;
      EXPECT_EQ(filter.Video(&f.frame), &f.frame);
      EXPECT_EQ(qfx_test::MaxDifference(f, before), 0);
    }
    EXPECT_EQ(g_log, std::vector<std::string>{c.logged});
  }
  // The filter goes on filtering once the effect stops throwing.
  g_throw = 0;
  OwnedFrame f(VIDEO_FORMAT_BGRA, 9, 5, 4);
  f.Fill(rng);
  const OwnedFrame before = f;
  filter.Video(&f.frame);
  EXPECT_GT(qfx_test::MaxDifference(f, before), 0);
  base_set_log_handler(nullptr, nullptr);
}

}  // namespace
