// The OBS module in libobs itself, headless: a private Xvfb (any free display) with Mesa's
// software renderer, our module loaded as OBS loads modules (obs_open_module, obs_init_module),
// frames fed to a private asynchronous source and the program output captured with
// obs_add_raw_video_callback, compared with `qfx render` of the same frames and settings.
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "obs/frame_convert.h"
#include "obs/settings.h"
#include "qfx/dsp_host.hpp"
#include "tests/common/programs.h"
#include "tests/obs/other_values.h"
#include "tests/obs/yuv_frames.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

extern char** environ;

namespace {

namespace dsp = qfx::dsp;
namespace fs = std::filesystem;
using qfx_test::BuildDir;
using qfx_test::OwnedFrame;

constexpr uint32_t kCanvasW = 64, kCanvasH = 48;

// ---- libobs, started once per test program ----

struct Capture {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  std::vector<uint8_t> bgra;  // the canvas, packed rows
};
Capture g_capture;

void OnRawVideo(void*, video_data* frame) {
  std::lock_guard<std::mutex> guard(g_capture.mutex);
  g_capture.bgra.resize(kCanvasW * kCanvasH * 4);
  for (uint32_t y = 0; y < kCanvasH; ++y)
    std::memcpy(&g_capture.bgra[y * kCanvasW * 4], frame->data[0] + y * frame->linesize[0], kCanvasW * 4);
  ++g_capture.count;
  g_capture.changed.notify_all();
}

const char* TestName(void*) { return "test source"; }
void* TestCreate(obs_data_t*, obs_source_t* source) { return source; }
void TestDestroy(void*) {}
uint32_t TestSize(void*) { return 16; }
void TestRender(void*, gs_effect_t*) {}

class ObsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { error_ = Start(); }
  void TearDown() override {
    if (started_) {
      obs_remove_raw_video_callback(OnRawVideo, nullptr);
      obs_set_output_source(0, nullptr);
      obs_shutdown();
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  const std::string& error() const { return error_; }
  static std::string Locale() {
    const char* l = std::getenv("QFX_OBS_TEST_LOCALE");
    return l != nullptr && *l != '\0' ? l : "en-US";
  }

 private:
  // An X server of our own on a display it picks (-displayfd), so parallel tests never meet.
  std::string StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return "cannot make a pipe for Xvfb";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The read end first: either end may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "320x240x24",
                                      "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      xvfb_ = 0;
      return "cannot start Xvfb (Debian: xvfb; tools/setup.sh installs it)";
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return "Xvfb started but named no display";
    const std::string name = ":" + number;
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) return "cannot open the Xvfb display " + name;
    setenv("DISPLAY", name.c_str(), 1);
    return "";
  }

  std::string Start() {
    if (std::string e = StartXvfb(); !e.empty()) return e;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display_);
    if (!obs_startup(Locale().c_str(), nullptr, nullptr)) return "obs_startup failed";
    started_ = true;
    obs_video_info ovi{};
    ovi.graphics_module = "libobs-opengl";
    ovi.fps_num = 60;
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = kCanvasW;
    ovi.base_height = ovi.output_height = kCanvasH;
    ovi.output_format = VIDEO_FORMAT_BGRA;
    ovi.gpu_conversion = true;
    ovi.colorspace = VIDEO_CS_709;
    ovi.range = VIDEO_RANGE_PARTIAL;
    ovi.scale_type = OBS_SCALE_POINT;
    if (const int r = obs_reset_video(&ovi); r != OBS_VIDEO_SUCCESS)
      return "obs_reset_video failed (" + std::to_string(r) +
             "): libobs-opengl needs EGL and Mesa's llvmpipe (libegl-mesa0, libgl1-mesa-dri)";

    const std::string path = BuildDir() + "/obs-plugins/qfx-obs.so";
    obs_module_t* module = nullptr;
    if (const int r = obs_open_module(&module, path.c_str(), BuildDir().c_str()); r != MODULE_SUCCESS)
      return "obs_open_module(" + path + ") failed: " + std::to_string(r);
    if (!obs_init_module(module)) return "obs_init_module failed for " + path;

    obs_source_info async{};
    async.id = "qfx_test_async";
    async.type = OBS_SOURCE_TYPE_INPUT;
    async.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    async.get_name = TestName;
    async.create = TestCreate;
    async.destroy = TestDestroy;
    obs_register_source(&async);
    obs_source_info sync = async;
    sync.id = "qfx_test_sync";
    sync.output_flags = OBS_SOURCE_VIDEO;
    sync.get_width = TestSize;
    sync.get_height = TestSize;
    sync.video_render = TestRender;
    obs_register_source(&sync);
    obs_add_raw_video_callback(nullptr, OnRawVideo, nullptr);
    return "";
  }

  pid_t xvfb_ = 0;
  Display* display_ = nullptr;
  bool started_ = false;
  std::string error_;
};
ObsEnvironment* const g_obs =
    static_cast<ObsEnvironment*>(::testing::AddGlobalTestEnvironment(new ObsEnvironment));

// The module as the OBS module loads it, in the language of the test's locale.
const dsp::Module& Catalogue() {
  static const dsp::Module module([] {
    dsp::ModuleSearch s;
    s.folders = {BuildDir()};
    s.environment = dsp::ModuleSearch::Environment::kIgnore;
    s.language = ObsEnvironment::Locale().rfind("de", 0) == 0 ? "DEU" : "ENU";
    return s;
  }());
  return module;
}

bool IsFilter(const dsp::Effect& e) {
  return e.inputs == 1 && !e.transition &&
         e.category != static_cast<int32_t>(dsp::Category::kPictureInPicture);
}
std::string ObsId(const dsp::Effect& e) {
  std::string id = "qfx_" + e.alias;
  std::replace(id.begin(), id.end(), '-', '_');
  return id;
}

std::vector<uint8_t> Region(const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h);
std::string Compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t w,
                    int tolerance);
std::vector<uint8_t> ToBgra(const OwnedFrame& f);

class ObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(g_obs->error(), "") << "libobs could not be started headless";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = (fs::temp_directory_path() / ("qfx-obs-" + std::to_string(getpid()) + "-" + name)).string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // The frame shown, then the canvas once the filter has run on it and it reached the output
  // (output frames lag the render by the GPU's staging).
  std::vector<uint8_t> Show(obs_source_t* source, const obs_source_frame& frame) {
    obs_source_output_video(source, &frame);
    std::unique_lock<std::mutex> lock(g_capture.mutex);
    const uint64_t until = g_capture.count + 8;
    const bool ok = g_capture.changed.wait_for(lock, std::chrono::seconds(10),
                                               [&] { return g_capture.count >= until; });
    EXPECT_TRUE(ok) << "no program output from libobs";
    return g_capture.bgra;
  }

  // The canvas for `frame` through the filter on `filtered`, and the canvas for the expected
  // frame on `plain` (no filter): both drawn by OBS's own conversion, so YUV frames compare
  // without the renderer's rounding of interpolated chroma. BGRA compares exactly; YUV within a
  // step. On even sizes our drawing of the expected frame stays within three steps of OBS's
  // (its texture filter rounds interpolated chroma to 8 bits, and blue moves 2.1 a chroma step;
  // a wrong matrix or siting is off by tens); at odd sizes OBS stretches chroma over the width.
  void ExpectShown(obs_source_t* filtered, obs_source_t* plain, const obs_source_frame& frame,
                   const OwnedFrame& want, const std::string& what) {
    const uint32_t w = want.frame.width, h = want.frame.height;
    obs_set_output_source(0, filtered);
    const std::vector<uint8_t> got = Region(Show(filtered, frame), w, h);
    if (want.frame.format == VIDEO_FORMAT_BGRA) {
      EXPECT_EQ(Compare(got, ToBgra(want), w, 0), "") << what;
      return;
    }
    obs_set_output_source(0, plain);
    const std::vector<uint8_t> drawn = Region(Show(plain, want.frame), w, h);
    obs_set_output_source(0, filtered);
    EXPECT_EQ(Compare(got, drawn, w, 1), "") << what;
    if (w % 2 == 0 && h % 2 == 0) {
      EXPECT_EQ(Compare(ToBgra(want), drawn, w, 3), "") << what << " (our drawing against OBS's)";
    }
  }

  std::string dir_;
};

void WritePng(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = PNG_FORMAT_BGRA;
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, bgra.data(), 0, nullptr)) << path;
}

std::vector<uint8_t> ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  png.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> bgra(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bgra.data(), 0, nullptr)) ADD_FAILURE() << path;
  return bgra;
}

// The first w x h pixels of the canvas.
std::vector<uint8_t> Region(const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h && !canvas.empty(); ++y)
    std::memcpy(&out[y * w * 4], &canvas[y * kCanvasW * 4], w * 4);
  return out;
}

// "" or where the two differ by more than `tolerance` in B, G or R (or at all in A when exact).
std::string Compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t w,
                    int tolerance) {
  if (got.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    if (i % 4 == 3 && tolerance > 0) continue;
    if (std::abs(got[i] - want[i]) > tolerance)
      return "pixel " + std::to_string(i / 4 % w) + "," + std::to_string(i / 4 / w) + " channel " +
             std::to_string(i % 4) + ": " + std::to_string(got[i]) + " against " + std::to_string(want[i]);
  }
  return "";
}

// Random frames with padded rows: BGRA opaque, YUV over the legal ranges.
OwnedFrame MakeFrame(video_format format, uint32_t w, uint32_t h, uint32_t seed) {
  OwnedFrame f(format, w, h, 12 + seed % 5);
  std::mt19937 rng(seed);
  if (format == VIDEO_FORMAT_BGRA) {
    f.Fill(rng);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) f.frame.data[0][y * f.frame.linesize[0] + x * 4 + 3] = 255;
  } else {
    f.Fill(rng, 16, 235);
  }
  return f;
}

std::vector<uint8_t> ToBgra(const OwnedFrame& f) {
  std::vector<uint8_t> bgra(static_cast<size_t>(f.frame.width) * f.frame.height * 4);
  qfx::obs::FrameToBgra(f.frame, qfx::obs::CoefficientsOf(f.frame), bgra.data(), f.frame.width * 4);
  return bgra;
}

// What the filter should give for each frame: `qfx render` of the frames as BGRA (frame i at
// i / 10 s, no duration, the settings as --set), brought back to the frame's format.
std::vector<OwnedFrame> Expected(const std::string& dir, const dsp::Effect& effect,
                                 const std::vector<std::string>& sets,
                                 const std::vector<OwnedFrame>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/in_%03zu.png", i + 1);  // sequences count from 1
    WritePng(dir + name, ToBgra(frames[i]), frames[i].frame.width, frames[i].frame.height);
  }
  std::vector<std::string> args = {BuildDir() + "/qfx", "render", effect.alias, "-i",
                                    dir + "/in_%03d.png", "-o", dir + "/q_%03d.png", "--fps", "10",
                                    "--frames", std::to_string(frames.size()), "--duration", "0",
                                    "--quiet", "-y"};
  args.insert(args.end(), sets.begin(), sets.end());
  const int status = qfx_test::RunProgram(args, {}, dir + "/qfx.log", dir + "/qfx.log");
  EXPECT_EQ(status, 0) << qfx_test::Slurp(dir + "/qfx.log");
  std::vector<OwnedFrame> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/q_%03zu.png", i + 1);
    const std::vector<uint8_t> bgra = ReadPng(dir + name);
    OwnedFrame f = frames[i];
    if (bgra.size() == static_cast<size_t>(f.frame.width) * f.frame.height * 4)
      qfx::obs::BgraToFrame(bgra.data(), f.frame.width * 4, qfx::obs::CoefficientsOf(f.frame), f.frame);
    out.push_back(f);
  }
  return out;
}

// Settings unlike the defaults for every row, as OBS settings and as qfx's --set.
void ChooseSettings(const dsp::Effect& e, obs_data_t* settings, std::vector<std::string>* sets) {
  std::vector<uint8_t> block(e.param_block_size);
  for (const dsp::Param& p : e.params) {
    if (!p.usable()) continue;
    const dsp::Value v = qfx_test::Other(p);
    p.Store(block.data(), v);
    sets->push_back("--set");
    sets->push_back(p.id + "=" + p.Format(v));
  }
  qfx::obs::LoadSettings(e, block.data(), settings);
}

obs_source_t* MakeSource() {
  obs_source_t* source = obs_source_create_private("qfx_test_async", "frames", nullptr);
  obs_source_set_async_unbuffered(source, true);
  obs_set_output_source(0, source);
  return source;
}

void Remove(obs_source_t* source, obs_source_t* filter) {
  obs_set_output_source(0, nullptr);
  if (filter != nullptr) {
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
  }
  obs_source_release(source);
}

int FilterCount(obs_source_t* source) {
  int n = 0;
  obs_source_enum_filters(source, [](obs_source_t*, obs_source_t*, void* count) { ++*static_cast<int*>(count); }, &n);
  return n;
}

// ---- Tests ----

// Every filter of the catalogue and nothing else, named "qfx <name>" in the locale's language,
// as an asynchronous video filter.
TEST_F(ObsTest, ModuleRegistersOneFilterPerFilterEffect) {
  std::set<std::string> want, got;
  for (const dsp::Effect& e : Catalogue().effects()) {
    if (!IsFilter(e)) continue;
    want.insert(ObsId(e));
    EXPECT_EQ(std::string(obs_source_get_display_name(ObsId(e).c_str())), "qfx " + e.name);
    EXPECT_EQ(obs_get_source_output_flags(ObsId(e).c_str()), OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC);
  }
  EXPECT_EQ(want.size(), 9u);
  const char* id = nullptr;
  for (size_t i = 0; obs_enum_filter_types(i, &id); ++i)
    if (std::string(id).rfind("qfx_", 0) == 0) got.insert(id);
  EXPECT_EQ(got, want);
  if (ObsEnvironment::Locale().rfind("de", 0) == 0) {
    EXPECT_EQ(std::string(obs_source_get_display_name("qfx_white_balance")), "qfx Weißabgleich");
  }
}

struct Case {
  const char* effect;
  video_format format;
};
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s = std::string(info.param.effect) + "_" + get_video_format_name(info.param.format);
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}
class ObsFilterOutput : public ObsTest, public ::testing::WithParamInterface<Case> {};

// Three frames 100 ms apart through the filter with every setting changed equal `qfx render`
// of them at 10 fps: exactly for BGRA, within a step where OBS draws YUV itself.
TEST_P(ObsFilterOutput, EqualsQfxRender) {
  const dsp::Effect& e = Catalogue().Find(GetParam().effect);
  obs_data_t* settings = obs_data_create();
  std::vector<std::string> sets;
  ChooseSettings(e, settings, &sets);
  obs_source_t* source = MakeSource();
  obs_source_t* filter = obs_source_create_private(ObsId(e).c_str(), "fx", settings);
  ASSERT_NE(filter, nullptr);
  obs_source_filter_add(source, filter);
  ASSERT_EQ(FilterCount(source), 1);

  std::vector<OwnedFrame> frames;
  for (uint32_t i = 0; i < 3; ++i) frames.push_back(MakeFrame(GetParam().format, kCanvasW, kCanvasH, 40 + i));
  const auto want = Expected(dir_, e, sets, frames);
  obs_source_t* plain = MakeSource();
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].frame.timestamp = 7'000'000'000ull + i * 100'000'000ull;
    ExpectShown(source, plain, frames[i].frame, want[i], "frame " + std::to_string(i));
  }
  Remove(plain, nullptr);
  Remove(source, filter);
  obs_data_release(settings);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  static std::vector<std::string> aliases;
  if (aliases.empty()) {
    dsp::ModuleSearch s;
    s.folders = {QFX_DEFAULT_BUILD_DIR};
    s.environment = dsp::ModuleSearch::Environment::kIgnore;
    s.language = "ENU";
    const dsp::Module m(s);
    for (const dsp::Effect& e : m.effects())
      if (IsFilter(e)) aliases.push_back(e.alias);
  }
  for (const std::string& a : aliases)
    for (video_format f : {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420})
      cases.push_back({a.c_str(), f});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Filters, ObsFilterOutput, ::testing::ValuesIn(AllCases()), CaseName);

// A frame of a new size (here odd, in I420) prepares the effect again and renders as qfx
// renders frames of that size.
TEST_F(ObsTest, NewFrameSizePreparesAgain) {
  for (const char* alias : {"white-balance", "fireworks"}) {
    const dsp::Effect& e = Catalogue().Find(alias);
    obs_data_t* settings = obs_data_create();
    std::vector<std::string> sets;
    ChooseSettings(e, settings, &sets);
    obs_source_t* source = MakeSource();
    obs_source_t* filter = obs_source_create_private(ObsId(e).c_str(), "fx", settings);
    obs_source_filter_add(source, filter);
    OwnedFrame first = MakeFrame(VIDEO_FORMAT_BGRA, kCanvasW, kCanvasH, 1);
    first.frame.timestamp = 3'000'000'000ull;
    obs_set_output_source(0, source);
    Show(source, first.frame);
    std::vector<OwnedFrame> frames;
    for (uint32_t i = 0; i < 3; ++i) frames.push_back(MakeFrame(VIDEO_FORMAT_I420, 41, 29, 60 + i));
    const auto want = Expected(dir_, e, sets, frames);
    obs_source_t* plain = MakeSource();
    for (size_t i = 1; i < frames.size(); ++i) {
      frames[i].frame.timestamp = 3'000'000'000ull + i * 100'000'000ull;
      ExpectShown(source, plain, frames[i].frame, want[i], std::string(alias) + " frame " + std::to_string(i));
    }
    Remove(plain, nullptr);
    Remove(source, filter);
    obs_data_release(settings);
  }
}

// The properties OBS shows are the rows of the catalogue with their ranges and defaults, and
// settings given to a filter come back from it unchanged.
TEST_F(ObsTest, PropertiesAndSettingsRoundTrip) {
  for (const dsp::Effect& e : Catalogue().effects()) {
    if (!IsFilter(e)) continue;
    obs_data_t* settings = obs_data_create();
    std::vector<std::string> sets;
    ChooseSettings(e, settings, &sets);
    obs_source_t* filter = obs_source_create_private(ObsId(e).c_str(), "fx", settings);
    ASSERT_NE(filter, nullptr);
    obs_data_t* back = obs_source_get_settings(filter);
    obs_properties_t* props = obs_source_properties(filter);
    obs_data_t* defaults = obs_get_source_defaults(ObsId(e).c_str());
    for (const dsp::Param& p : e.params) {
      for (const std::string& key : qfx::obs::SettingKeys(e, p)) {
        const std::string where = e.alias + " " + key;
        obs_property_t* prop = obs_properties_get(props, key.c_str());
        ASSERT_NE(prop, nullptr) << where;
        double lo = 0, hi = 1;
        switch (p.kind) {
          case dsp::Kind::kFloat:
          case dsp::Kind::kPoint:
          case dsp::Kind::kRect:
            EXPECT_EQ(obs_property_get_type(prop), OBS_PROPERTY_FLOAT) << where;
            EXPECT_EQ(obs_data_get_double(back, key.c_str()), obs_data_get_double(settings, key.c_str())) << where;
            if (p.kind == dsp::Kind::kFloat ? p.Range(&lo, &hi) : p.ComponentRange(&lo, &hi)) {
              EXPECT_EQ(obs_property_float_min(prop), lo) << where;
              EXPECT_EQ(obs_property_float_max(prop), hi) << where;
            }
            break;
          case dsp::Kind::kByte:
          case dsp::Kind::kInteger:
            EXPECT_EQ(obs_property_get_type(prop), OBS_PROPERTY_INT) << where;
            if (p.Range(&lo, &hi)) {
              EXPECT_EQ(obs_property_int_min(prop), lo) << where;
              EXPECT_EQ(obs_property_int_max(prop), hi) << where;
            }
            EXPECT_EQ(obs_data_get_int(back, key.c_str()), obs_data_get_int(settings, key.c_str())) << where;
            break;
          case dsp::Kind::kList:
            EXPECT_EQ(obs_property_get_type(prop), OBS_PROPERTY_LIST) << where;
            EXPECT_GT(obs_property_list_item_count(prop), 1u) << where;
            EXPECT_EQ(obs_data_get_int(back, key.c_str()), obs_data_get_int(settings, key.c_str())) << where;
            break;
          case dsp::Kind::kBool:
            EXPECT_EQ(obs_property_get_type(prop), OBS_PROPERTY_BOOL) << where;
            EXPECT_EQ(obs_data_get_bool(back, key.c_str()), obs_data_get_bool(settings, key.c_str())) << where;
            break;
          case dsp::Kind::kColour:
            EXPECT_EQ(obs_property_get_type(prop), OBS_PROPERTY_COLOR) << where;
            EXPECT_EQ(obs_data_get_int(back, key.c_str()), obs_data_get_int(settings, key.c_str())) << where;
            break;
          case dsp::Kind::kUnknown: break;
        }
      }
    }
    // Defaults are the catalogue's.
    std::vector<uint8_t> block(e.param_block_size), from_defaults(e.param_block_size);
    for (const dsp::Param& p : e.params)
      if (p.usable()) p.Store(block.data(), p.default_value);
    qfx::obs::StoreSettings(e, defaults, from_defaults.data());
    EXPECT_EQ(from_defaults, block) << e.alias;
    EXPECT_NE(obs_properties_get(props, "restart"), nullptr) << e.alias;
    obs_data_release(defaults);
    obs_properties_destroy(props);
    obs_data_release(back);
    obs_source_release(filter);
    obs_data_release(settings);
  }
}

// OBS keeps an asynchronous filter off a source that draws itself.
TEST_F(ObsTest, SynchronousSourceRefusesTheFilter) {
  obs_source_t* sync = obs_source_create_private("qfx_test_sync", "drawn", nullptr);
  obs_source_t* async = obs_source_create_private("qfx_test_async", "frames", nullptr);
  obs_source_t* filter = obs_source_create_private("qfx_white_balance", "fx", nullptr);
  obs_source_filter_add(sync, filter);
  EXPECT_EQ(FilterCount(sync), 0);
  obs_source_filter_add(async, filter);
  EXPECT_EQ(FilterCount(async), 1);
  obs_source_filter_remove(async, filter);
  obs_source_release(filter);
  obs_source_release(async);
  obs_source_release(sync);
}

}  // namespace
