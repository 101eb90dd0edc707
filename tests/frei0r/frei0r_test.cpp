// Loads every frei0r plug-in the way a host does: plug-in and parameter information against the
// catalogue, parameter round trips and clamping, frames, the module search, the installed
// layout, and renders in ffmpeg and melt compared with `qfx render` of the same parameters.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "qfx/dsp_module.h"
#include "tests/common/programs.h"
#include "tests/frei0r/expected_params.h"

namespace {

namespace fs = std::filesystem;

using qfx_test::BuildDir;
using qfx_test::HaveProgram;
using qfx_test::Slurp;
using namespace qfx_test;  // NOLINT: the shared view of the catalogue

std::string PluginDir() { return BuildDir() + "/frei0r-1"; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// ---- in-process checks of every plug-in ----

class Frei0rPlugin : public ::testing::TestWithParam<PluginEntry> {
 protected:
  void SetUp() override {
    effect_ = Catalogue::Get().Find(GetParam().id);
    ASSERT_NE(effect_, nullptr) << "the module has no effect " << GetParam().id;
    const std::string path = PluginDir() + "/" + GetParam().file + ".so";
    const std::string error = api_.Open(path);
    ASSERT_EQ(error, "") << path;
    ASSERT_EQ(api_.init(), 1);
    expected_ = ExpectedParams(*effect_);
  }
  void TearDown() override {
    if (api_.deinit != nullptr) api_.deinit();
  }

  const DspEffectInfo* effect_ = nullptr;
  Api api_;
  std::vector<Expected> expected_;
};

TEST_P(Frei0rPlugin, DescribesTheEffectAndEveryParameter) {
  const Catalogue& cat = Catalogue::Get();
  f0r_plugin_info_t info{};
  api_.plugin_info(&info);
  ASSERT_NE(info.name, nullptr);
  // Prefixed, so that no other frei0r package's plug-in has the name (hosts such as GStreamer
  // name elements after it and keep one of two plug-ins of the same name).
  const std::string shown = cat.Text(effect_->nameKey);
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(std::string(info.name), "qfx " + shown);
  // The string library's description where it has one, else one written for the plug-in;
  // never nothing or only the name.
  ASSERT_NE(info.explanation, nullptr);
  const std::string explanation = info.explanation;
  const std::string desc = cat.Text(effect_->descKey);
  if (!desc.empty() && desc != shown && desc != shown + ".") {
    EXPECT_EQ(explanation, desc);
  }
  EXPECT_GT(explanation.size(), shown.size() + 8) << explanation;
  EXPECT_EQ(explanation.find(shown + "."), std::string::npos) << explanation;
  // The project, not the catalogue's per-effect placeholder.
  ASSERT_NE(info.author, nullptr);
  EXPECT_EQ(std::string(info.author), "qfx-dsp");
  EXPECT_EQ(info.plugin_type,
            effect_->inputCount >= 2 ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, static_cast<int>(expected_.size()));

  std::set<std::string> names;
  for (int i = 0; i < info.num_params; ++i) {
    const Expected& e = expected_[static_cast<size_t>(i)];
    SCOPED_TRACE(std::string("row ") + e.row->id + ", parameter " + std::to_string(i));
    f0r_param_info_t p{};
    api_.param_info(&p, i);
    ASSERT_NE(p.name, nullptr);
    ASSERT_NE(p.explanation, nullptr);
    EXPECT_EQ(p.type, e.type);
    EXPECT_TRUE(names.insert(p.name).second) << "name used twice: " << p.name;
    // The name holds the English label (a layer may lead, axes and edges follow) and never
    // the catalogue id.
    const std::string label = cat.Text(KeyParts(e.row->nameKey)[0]);
    EXPECT_NE(Lower(p.name).find(Lower(label)), std::string::npos) << p.name << " vs " << label;
    EXPECT_EQ(std::string(p.name).find("(P"), std::string::npos) << p.name;
    EXPECT_EQ(std::string(p.name).find(e.row->id), std::string::npos) << p.name;
    // Explanations give the real range or the list items.
    const std::string text = p.explanation;
    if (e.list_items > 0) {
      for (size_t k = static_cast<size_t>(e.lo); k <= static_cast<size_t>(e.hi); ++k) {
        const std::string item = KeyParts(e.row->nameKey)[k + 1];
        const std::string shown = cat.Text(item).empty() ? item : cat.Text(item);
        EXPECT_NE(text.find(shown), std::string::npos) << text;
      }
    } else if (e.want == Want::kReal || e.want == Want::kWhole || e.want == Want::kEdge ||
               e.want == Want::kAxis) {
      EXPECT_NE(text.find(Fmt("%g", e.lo) + " to " + Fmt("%g", e.hi)), std::string::npos) << text;
    }
  }
  // Past the end a host still gets printable strings.
  for (int bad : {-1, info.num_params}) {
    f0r_param_info_t p{};
    api_.param_info(&p, bad);
    EXPECT_NE(p.name, nullptr);
    EXPECT_NE(p.explanation, nullptr);
  }
}

TEST_P(Frei0rPlugin, ParametersRoundTripAndAreClamped) {
  f0r_instance_t inst = api_.construct(64, 48);
  ASSERT_NE(inst, nullptr) << GetParam().id << " cannot be prepared at 64 x 48";
  auto destroy = [this](void* p) { api_.destruct(p); };
  std::unique_ptr<void, decltype(destroy)> hold(inst, destroy);
  double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  for (size_t i = 0; i < expected_.size(); ++i) {
    const Expected& e = expected_[i];
    const int index = static_cast<int>(i);
    SCOPED_TRACE(std::string("row ") + e.row->id + ", parameter " + std::to_string(i));
    switch (e.want) {
      case Want::kReal:
      case Want::kWhole:
      case Want::kAxis:
      case Want::kEdge:
      case Want::kBool: {
        auto settle = [&](double x) {
          if (e.want == Want::kBool) return x >= 0.5 ? 1.0 : 0.0;
          if (e.want == Want::kWhole) return Stepped(x, e);
          return std::clamp(x, 0.0, 1.0);
        };
        double v = -7;
        api_.get(inst, &v, index);
        EXPECT_NEAR(v, DefaultValue(e), 1e-6) << "default";
        // Set, read back, set what was read: the value is stable.
        for (double x : {0.0, 0.25, 0.4, 0.5, 0.75, 1.0}) {
          api_.set(inst, &x, index);
          double got = -7, again = -7;
          api_.get(inst, &got, index);
          EXPECT_NEAR(got, settle(x), 1e-6) << "set " << x;
          api_.set(inst, &got, index);
          api_.get(inst, &again, index);
          EXPECT_EQ(again, got) << "set " << x;
        }
        // Outside [0, 1]: clamped; NaN: ignored.
        double mid = e.want == Want::kBool ? 1.0 : 0.5;
        for (auto [x, want] : {std::pair{1.5, 1.0}, {-3.0, 0.0}, {inf, 1.0}, {-inf, 0.0}}) {
          api_.set(inst, &mid, index);
          api_.set(inst, &x, index);
          double got = -7;
          api_.get(inst, &got, index);
          EXPECT_EQ(got, want) << "set " << x;
        }
        api_.set(inst, &mid, index);
        api_.set(inst, &nan, index);
        double got = -7;
        api_.get(inst, &got, index);
        EXPECT_NEAR(got, settle(mid), 1e-6) << "NaN must leave the value";
        break;
      }
      case Want::kColor: {
        f0r_param_color_t c{}, got{};
        api_.get(inst, &c, index);
        const uint32_t word = Cell<uint32_t>(e.row->valueDefault);
        EXPECT_FLOAT_EQ(c.r, (word & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(c.g, ((word >> 8) & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(c.b, ((word >> 16) & 0xFF) / 255.0f);
        c = {0.2f, 0.4f, 0.6f};
        api_.set(inst, &c, index);
        api_.get(inst, &got, index);
        EXPECT_FLOAT_EQ(got.r, 51 / 255.0f);
        EXPECT_FLOAT_EQ(got.g, 102 / 255.0f);
        EXPECT_FLOAT_EQ(got.b, 153 / 255.0f);
        c = {2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
        api_.set(inst, &c, index);
        api_.get(inst, &got, index);
        EXPECT_EQ(got.r, 1.0f);
        EXPECT_EQ(got.g, 0.0f);
        EXPECT_FLOAT_EQ(got.b, 153 / 255.0f) << "a NaN component keeps its value";
        break;
      }
    }
  }

  // Indices outside the table touch nothing.
  double sentinel = -7, x = 0.5;
  for (int bad : {-1, static_cast<int>(expected_.size()), 1 << 30}) {
    api_.set(inst, &x, bad);
    api_.get(inst, &sentinel, bad);
    EXPECT_EQ(sentinel, -7);
  }
  // Null instances and values are ignored.
  api_.set(nullptr, &x, 0);
  api_.get(nullptr, &sentinel, 0);
  if (!expected_.empty()) {
    api_.set(inst, nullptr, 0);
    api_.get(inst, nullptr, 0);
  }
  EXPECT_EQ(sentinel, -7);
}

std::vector<uint32_t> Pattern(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (uint32_t& p : px) p = rng() | 0xFF000000u;  // opaque, any colour
  return px;
}

TEST_P(Frei0rPlugin, RendersFramesInPlaceAndAtAnyTime) {
  EXPECT_EQ(api_.construct(0, 48), nullptr);
  EXPECT_EQ(api_.construct(64, 0), nullptr);
  EXPECT_EQ(api_.construct(1u << 20, 8), nullptr);
  // Null instances and frames are ignored.
  api_.update(nullptr, 0.0, nullptr, nullptr);
  api_.update2(nullptr, 0.0, nullptr, nullptr, nullptr, nullptr);
  api_.destruct(nullptr);

  const int w = 64, h = 48;
  f0r_instance_t probe = api_.construct(w, h);
  ASSERT_NE(probe, nullptr) << GetParam().id << " cannot be prepared at 64 x 48";
  api_.destruct(probe);
  const bool two = effect_->inputCount >= 2;
  const std::vector<uint32_t> a = Pattern(w, h, 1), b = Pattern(w, h, 2);

  // One fresh instance per frame: effects with module-wide random state reseed in Prepare.
  // In place means into the first clip for a filter and into the second for a mixer.
  auto render = [&](double t, bool in_place) {
    f0r_instance_t inst = api_.construct(w, h);
    EXPECT_NE(inst, nullptr);
    if (two) {
      double half = 0.5;
      for (size_t i = 0; i < expected_.size(); ++i)
        if (IsPercentage(*effect_, expected_[i])) api_.set(inst, &half, static_cast<int>(i));
    }
    std::vector<uint32_t> first = a, second = b, out(a.size(), 0x12345678u);
    uint32_t* dst = in_place ? (two ? second.data() : first.data()) : out.data();
    if (two)
      api_.update2(inst, t, first.data(), second.data(), nullptr, dst);
    else
      api_.update(inst, t, first.data(), dst);
    api_.destruct(inst);
    return in_place ? (two ? second : first) : out;
  };
  const std::vector<uint32_t> at0 = render(0.0, false);
  EXPECT_EQ(render(0.0, true), at0) << "rendering into an input must give the same frame";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(render(nan, false), at0) << "a NaN time is the start";
  EXPECT_EQ(render(-5.0, false), at0) << "a negative time is the start";
  render(1e300, false);  // held at the module's last time; must not overflow its clock

  // f0r_update2 of a filter is f0r_update; a mixer given no second clip mixes the first with
  // itself instead of reading null.
  auto without_second = [&](const uint32_t* second) {
    f0r_instance_t inst = api_.construct(w, h);
    EXPECT_NE(inst, nullptr);
    std::vector<uint32_t> out(a.size());
    api_.update2(inst, 0.0, a.data(), second, nullptr, out.data());
    api_.destruct(inst);
    return out;
  };
  EXPECT_EQ(without_second(nullptr), two ? without_second(a.data()) : at0);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Frei0rPlugin, ::testing::ValuesIn(PluginTable()), PluginName);

// Worked names: the free-form's repeated labels carry their layer, and a point is two doubles.
TEST(Frei0rTable, LayeredLabelsAndPointAxes) {
  struct Name {
    int index;
    const char* name;
    int type;
  };
  struct Case {
    const char* file;
    std::vector<Name> names;
  };
  constexpr int kBool = F0R_PARAM_BOOL, kDouble = F0R_PARAM_DOUBLE, kColor = F0R_PARAM_COLOR;
  const Case kCases[] = {
      {"qfx_freeform",
       {{8, "Key enable", kBool}, {11, "Overall opacity", kDouble},
        {12, "Picture enable", kBool}, {14, "Picture blur radius", kDouble},
        {15, "Shadow enable", kBool}, {16, "Shadow colour 1", kColor},
        {18, "Shadow gradient", kDouble}, {20, "Shadow blur radius", kDouble},
        {21, "Shadow offset X", kDouble}, {24, "Border width", kDouble},
        {29, "Border blur radius", kDouble}}},
      {"qfx_light_ray", {{1, "Light source X", kDouble}, {2, "Light source Y", kDouble}}},
      {"qfx_dreamy", {{1, "Area left", kDouble}, {4, "Area bottom", kDouble}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Api api;
    ASSERT_EQ(api.Open(PluginDir() + "/" + c.file + ".so"), "");
    for (const Name& n : c.names) {
      f0r_param_info_t p{};
      api.param_info(&p, n.index);
      ASSERT_NE(p.name, nullptr);
      EXPECT_EQ(std::string(p.name), n.name) << "parameter " << n.index;
      EXPECT_EQ(p.type, n.type) << n.name;
    }
  }
}

TEST(Frei0rTable, EveryCatalogueEffectHasAPlugin) {
  const DspModuleInfo* info = Catalogue::Get().info();
  ASSERT_NE(info, nullptr) << "cannot load " << BuildDir() << "/libqfxdsp.so";
  const std::vector<PluginEntry> table = PluginTable();
  EXPECT_EQ(table.size(), static_cast<size_t>(info->effectCount));
  for (int i = 0; i < info->effectCount; ++i) {
    bool found = false;
    for (const PluginEntry& p : table) found = found || p.id == info->effects[i].id;
    EXPECT_TRUE(found) << info->effects[i].id;
  }
}

// ---- child processes ----

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error
};

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qfx_frei0r_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a program found on PATH (no shell) with FREI0R_PATH pointing at the built plug-ins.
  Outcome Run(std::vector<std::string> args) {
    const std::string log = P("run.log");
    Outcome r;
    r.status = qfx_test::RunProgram(args, {"FREI0R_PATH=" + PluginDir()}, log, log);
    r.output = Slurp(log);
    return r;
  }

  // A test pattern as numbered PNGs NAME_001.png ... and, for melt, also as NAME.mkv (lossless),
  // 64 x 48 at 10 fps.
  void MakeClip(const std::string& name, const std::string& source, int frames, bool mkv) {
    std::vector<std::string> args = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     source + "=size=64x48:rate=10",
                                     "-frames:v",
                                     std::to_string(frames),
                                     P(name + "_%03d.png")};
    if (mkv)
      args.insert(args.end(),
                  {"-frames:v", std::to_string(frames), "-c:v", "png", P(name + ".mkv")});
    const Outcome r = Run(args);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // The frames NAME_001.png, NAME_002.png, ... as BGRA bytes one after the other.
  std::string ReadSequence(const std::string& name) {
    std::string bytes;
    for (int n = 1;; ++n) {
      const std::string path = P(name + Fmt("_%03.0f.png", n));
      if (!fs::exists(path)) break;
      png_image png{};
      png.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path;
        break;
      }
      png.format = PNG_FORMAT_BGRA;
      std::string frame(PNG_IMAGE_SIZE(png), '\0');
      if (!png_image_finish_read(&png, nullptr, frame.data(), 0, nullptr))
        ADD_FAILURE() << "cannot decode " << path;
      bytes += frame;
    }
    return bytes;
  }

  int CountFiles(const std::string& prefix) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  }

  std::string dir_;
};

// ffmpeg and melt cannot load plug-ins built with sanitizers, so a sanitizer build has no
// tests of them.
#ifndef QFX_SANITIZED

std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return "sizes differ: " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  size_t count = 0, first = a.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      ++count;
      first = std::min(first, i);
    }
  if (count == 0) return "";
  const size_t frame_bytes = 64 * 48 * 4;
  return std::to_string(count) + " bytes differ; first in frame " +
         std::to_string(first / frame_bytes) + ", pixel " +
         std::to_string(first % frame_bytes / 4) + ", byte " + std::to_string(first % 4);
}

// A value for every parameter, mostly away from its default, in each host's syntax.
struct Settings {
  std::vector<std::string> ffmpeg;  // one per frei0r parameter, in order
  std::vector<std::string> melt;    // "INDEX=VALUE"
  std::vector<std::string> qfx;     // "--set", "ID=VALUE" pairs
};

Settings Choose(const DspEffectInfo& effect, const std::vector<Expected>& params, int frames) {
  Settings s;
  for (size_t i = 0; i < params.size(); ++i) {
    const Expected& e = params[i];
    const DspParamInfo& row = *e.row;
    const std::string index = std::to_string(i) + "=";
    auto qfx = [&](const std::string& value) {
      s.qfx.push_back("--set");
      s.qfx.push_back(std::string(row.id) + "=" + value);
    };
    if (IsPercentage(effect, e)) {
      // Animated over the clip in melt; qfx runs it from 0 to 1 by itself.
      s.ffmpeg.push_back("0");
      s.melt.push_back(index + "0=0;" + std::to_string(frames - 1) + "=1");
      continue;
    }
    switch (e.want) {
      case Want::kReal: {
        // A step of 0.1 from the default keeps related rows together (the free-form corners
        // stay a quadrilateral) while every value moves.
        double x = DefaultValue(e) + 0.1;
        if (x > 1.0) x -= 0.2;
        const std::string text = Fmt("%.17g", x);
        s.ffmpeg.push_back(text);
        s.melt.push_back(index + text);
        qfx(Fmt("%.9g", static_cast<float>(e.lo + x * (e.hi - e.lo))));
        break;
      }
      case Want::kWhole: {
        // Lists take their last item, numbers a step three quarters up.
        const double v = e.list_items > 0 ? e.hi : e.lo + std::floor((e.hi - e.lo) * 0.75);
        const std::string x = Fmt("%.17g", Normalised(v, e));
        s.ffmpeg.push_back(x);
        s.melt.push_back(index + x);
        qfx(Fmt("%.0f", v));
        break;
      }
      case Want::kBool:
        // On: every layer and option of an effect takes part.
        s.ffmpeg.push_back("y");
        s.melt.push_back(index + "1");
        qfx("on");
        break;
      case Want::kColor:
        s.ffmpeg.push_back("0.2/0.4/0.6");
        s.melt.push_back(index + "#336699");
        qfx("#336699");
        break;
      case Want::kAxis: {
        // x and y are plain doubles, so every host sets them, melt included.
        static const double kAxes[2] = {0.25, 0.75};
        const std::string x = Fmt("%g", kAxes[e.component]);
        s.ffmpeg.push_back(x);
        s.melt.push_back(index + x);
        if (e.component == 1)
          qfx(Fmt("%.9g", static_cast<float>(e.lo + kAxes[0] * (e.hi - e.lo))) + "," +
              Fmt("%.9g", static_cast<float>(e.lo + kAxes[1] * (e.hi - e.lo))));
        break;
      }
      case Want::kEdge: {
        static const double kEdges[4] = {0.125, 0.25, 0.75, 0.875};
        const std::string x = Fmt("%g", kEdges[e.component]);
        s.ffmpeg.push_back(x);
        s.melt.push_back(index + x);
        if (e.component == 3) {
          std::string rect;
          for (int c = 0; c < 4; ++c)
            rect +=
                (c ? "," : "") + Fmt("%.9g", static_cast<float>(e.lo + kEdges[c] * (e.hi - e.lo)));
          qfx(rect);
        }
        break;
      }
    }
  }
  return s;
}

class Frei0rHosts : public Workspace, public ::testing::WithParamInterface<PluginEntry> {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    effect_ = Catalogue::Get().Find(GetParam().id);
    ASSERT_NE(effect_, nullptr);
    // A plug-in that cannot construct fails here, before a host hides why.
    Api api;
    ASSERT_EQ(api.Open(PluginDir() + "/" + GetParam().file + ".so"), "");
    f0r_instance_t inst = api.construct(64, 48);
    ASSERT_NE(inst, nullptr) << GetParam().id << " cannot be prepared at 64 x 48";
    api.destruct(inst);
    params_ = ExpectedParams(*effect_);
  }

  std::string Qfx() const { return BuildDir() + "/qfx"; }

  const DspEffectInfo* effect_ = nullptr;
  std::vector<Expected> params_;
};

// ffmpeg runs frei0r filters only; melt runs mixers, as transitions.
class Frei0rFilterHosts : public Frei0rHosts {};
class Frei0rMixerHosts : public Frei0rHosts {};

// ffmpeg hands its filters the time in milliseconds; the settb/setpts pair around the filter
// turns it into seconds, as frei0r means it, so effects that move see the times qfx gives.
TEST_P(Frei0rFilterHosts, FilterInFfmpegEqualsQfxRender) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const int frames = 3;
  MakeClip("in", "testsrc2", frames, false);
  const Settings s = Choose(*effect_, params_, frames);
  std::string params;
  for (const std::string& v : s.ffmpeg) params += (params.empty() ? "" : "|") + v;
  const std::string filter =
      "settb=1/1000000,setpts=PTS/1000,frei0r=filter_name=" + GetParam().file +
      ":filter_params=" + params + ",setpts=PTS*1000";
  Outcome r = Run({"ffmpeg", "-v", "error", "-y", "-framerate", "10", "-i", P("in_%03d.png"), "-vf",
                   filter, "-f", "rawvideo", "-pix_fmt", "bgra", P("ffmpeg.raw")});
  ASSERT_EQ(r.status, 0) << filter << "\n" << r.output;
  const std::string ours = Slurp(P("ffmpeg.raw"));
  EXPECT_EQ(ours.size(), static_cast<size_t>(frames) * 64 * 48 * 4);

  // The same clip through qfx; no length, as frei0r gives none.
  std::vector<std::string> args = {Qfx(),
                                   "render",
                                   GetParam().id,
                                   "-i",
                                   P("in_%03d.png"),
                                   "-o",
                                   P("q_%03d.png"),
                                   "--fps",
                                   "10",
                                   "--frames",
                                   std::to_string(frames),
                                   "--duration",
                                   "0",
                                   "--quiet"};
  args.insert(args.end(), s.qfx.begin(), s.qfx.end());
  r = Run(args);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string theirs = ReadSequence("q");
  EXPECT_EQ(FirstDifference(ours, theirs), "") << filter;
}

// The 64 x 48, 10 fps profile the melt tests render at.
void WriteProfile(const std::string& path) {
  std::ofstream(path) << "description=64x48 10 fps\nframe_rate_num=10\nframe_rate_den=1\n"
                         "width=64\nheight=48\nprogressive=1\nsample_aspect_num=1\n"
                         "sample_aspect_den=1\ndisplay_aspect_num=4\n"
                         "display_aspect_den=3\ncolorspace=601\n";
}

// MLT runs a frei0r filter with every parameter set by index, points included (as x and y).
TEST_P(Frei0rFilterHosts, FilterInMeltEqualsQfxRender) {
  if (!HaveProgram("melt") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "melt or ffmpeg is not installed";
  const int frames = 3;
  MakeClip("in", "testsrc2", frames, true);
  WriteProfile(P("profile"));
  const Settings s = Choose(*effect_, params_, frames);
  const std::string last = std::to_string(frames - 1), count = std::to_string(frames);
  std::vector<std::string> args = {"melt",   "-profile", P("profile"), P("in.mkv"),
                                   "out=" + last, "-filter", "frei0r." + GetParam().file};
  args.insert(args.end(), s.melt.begin(), s.melt.end());
  args.insert(args.end(),
              {"-consumer", "avformat:" + P("m_%03d.png"), "vcodec=png", "real_time=0"});
  Outcome r = Run(args);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(CountFiles("m_"), frames) << r.output;

  std::vector<std::string> q = {Qfx(), "render", GetParam().id, "-i", P("in_%03d.png"), "-o",
                                P("q_%03d.png"), "--fps", "10", "--frames", count,
                                "--duration", "0", "--quiet"};
  q.insert(q.end(), s.qfx.begin(), s.qfx.end());
  r = Run(q);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(FirstDifference(ReadSequence("m"), ReadSequence("q")), "");
}

// MLT plays a frei0r mixer as a transition between two tracks; the Percentage parameter is
// animated with keyframes.
TEST_P(Frei0rMixerHosts, MixerInMeltMakesTheClipAndEqualsQfxRender) {
  if (!HaveProgram("melt") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "melt or ffmpeg is not installed";
  const int frames = 6;
  MakeClip("a", "testsrc2", frames, true);
  MakeClip("b", "smptebars", frames, true);
  WriteProfile(P("profile"));
  const Settings s = Choose(*effect_, params_, frames);
  const std::string last = std::to_string(frames - 1);
  std::vector<std::string> args = {
      "melt",   "-profile",    P("profile"),  P("a.mkv"),    "out=" + last,
      "-track", P("b.mkv"),    "out=" + last, "-transition", "frei0r." + GetParam().file,
      "in=0",   "out=" + last, "a_track=0",   "b_track=1"};
  args.insert(args.end(), s.melt.begin(), s.melt.end());
  args.insert(args.end(),
              {"-consumer", "avformat:" + P("m_%03d.png"), "vcodec=png", "real_time=0"});
  Outcome r = Run(args);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(CountFiles("m_"), frames) << r.output;

  std::vector<std::string> q = {
      Qfx(), "render",        GetParam().id, "-i", P("a_%03d.png"), "-i", P("b_%03d.png"),
      "-o",  P("q_%03d.png"), "--fps",       "10", "--quiet"};
  q.insert(q.end(), s.qfx.begin(), s.qfx.end());
  r = Run(q);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(CountFiles("q_"), frames);
  EXPECT_EQ(FirstDifference(ReadSequence("m"), ReadSequence("q")), "");
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Frei0rFilterHosts, ::testing::ValuesIn(PluginsWithInputs(1)),
                         PluginName);
INSTANTIATE_TEST_SUITE_P(Catalogue, Frei0rMixerHosts, ::testing::ValuesIn(PluginsWithInputs(2)),
                         PluginName);

#endif  // QFX_SANITIZED

// ---- finding the module ----

class Frei0rModuleSearch : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    const char* env = std::getenv("QFX_MODULE");
    had_env_ = env != nullptr;
    if (had_env_) saved_env_ = env;
    unsetenv("QFX_MODULE");
  }
  void TearDown() override {
    if (had_env_)
      setenv("QFX_MODULE", saved_env_.c_str(), 1);
    else
      unsetenv("QFX_MODULE");
    Workspace::TearDown();
  }

  // A copy of the temperature plug-in at `folder` (its own file, so its own load).
  std::string CopyPlugin(const std::string& folder) {
    fs::create_directories(P(folder));
    const std::string to = P(folder) + "/qfx_temperature.so";
    fs::copy_file(PluginDir() + "/qfx_temperature.so", to);
    return to;
  }

  bool had_env_ = false;
  std::string saved_env_;
};

TEST_F(Frei0rModuleSearch, MissingModuleFailsInitWithAMessage) {
  Api api;
  ASSERT_EQ(api.Open(CopyPlugin("alone/frei0r-1")), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api.init(), 0);
  f0r_plugin_info_t info{};
  api.plugin_info(&info);
  f0r_instance_t inst = api.construct(64, 48);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("libqfxdsp.so"), std::string::npos) << err;
  EXPECT_NE(err.find("QFX_MODULE"), std::string::npos) << err;
  ASSERT_NE(info.name, nullptr);
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_EQ(info.num_params, 0);
  EXPECT_EQ(inst, nullptr);
  f0r_param_info_t p{};
  api.param_info(&p, 0);
  EXPECT_NE(p.name, nullptr);
  api.deinit();
}

TEST_F(Frei0rModuleSearch, QfxModuleNamesTheModule) {
  setenv("QFX_MODULE", (BuildDir() + "/libqfxdsp.so").c_str(), 1);
  Api api;
  ASSERT_EQ(api.Open(CopyPlugin("env/frei0r-1")), "");
  ASSERT_EQ(api.init(), 1);
  f0r_plugin_info_t info{};
  api.plugin_info(&info);
  EXPECT_EQ(info.num_params, 2);
  EXPECT_EQ(std::string(info.name), "qfx " + Catalogue::Get().Text("IDS_DSP_Co_Temperature_Name"));
}

TEST_F(Frei0rModuleSearch, SomethingElseAsModuleFailsInit) {
  // A shared object without the module's exports.
  setenv("QFX_MODULE", (BuildDir() + "/libqfxdsp_ENU.DLL").c_str(), 1);
  Api api;
  ASSERT_EQ(api.Open(CopyPlugin("wrong/frei0r-1")), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api.init(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not a usable effect module"), std::string::npos) << err;
}

// `cmake --install` puts the twelve plug-ins in lib/frei0r-1/, where they find the module in
// lib/qfx/ (copied here from the build rather than installed, to install only this component).
TEST_F(Frei0rModuleSearch, InstalledPluginsFindTheModule) {
  const Outcome r = Run({QFX_CMAKE_COMMAND, "--install", BuildDir(), "--prefix", P("prefix"),
                         "--component", "frei0r"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string lib = P("prefix") + "/" + QFX_INSTALL_LIBDIR;
  for (const PluginEntry& p : PluginTable())
    EXPECT_TRUE(fs::exists(lib + "/frei0r-1/" + p.file + ".so")) << p.file;
  int count = 0;
  for (const auto& e : fs::directory_iterator(lib + "/frei0r-1"))
    count += e.path().extension() == ".so";
  EXPECT_EQ(count, static_cast<int>(PluginTable().size()));

  fs::create_directories(lib + "/qfx");
  for (const char* f : {"libqfxdsp.so", "libqfxdsp_ENU.DLL"})
    fs::copy_file(BuildDir() + "/" + f, lib + "/qfx/" + f);
  Api api;
  ASSERT_EQ(api.Open(lib + "/frei0r-1/qfx_white_balance.so"), "");
  ASSERT_EQ(api.init(), 1);
  f0r_plugin_info_t info{};
  api.plugin_info(&info);
  EXPECT_EQ(std::string(info.name), "qfx " + Catalogue::Get().Text("IDS_DSP_Co_WhiteBalance_Name"));
  EXPECT_EQ(info.num_params, 2);
}

}  // namespace
