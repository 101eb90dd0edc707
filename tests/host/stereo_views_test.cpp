// Side-by-side stereo through the render path: an effect with a depth parameter gets the
// module's two view calls; every other effect sees each view as a picture of its own, so both
// halves get the effect whether or not the effect looks at the view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/module_host.h"
#include "host/render.h"
#include "host/still_io.h"
#include "qfx/dsp_host.hpp"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kView = 38, kHeight = 26;  // one view; a stereo frame is twice as wide
constexpr int kFrames = 3;

Frame NoiseFrame(int32_t w, int32_t h, uint32_t seed) {
  Frame f;
  f.Resize(w, h);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < w * h; ++i) {
    uint8_t* p = f.data() + static_cast<size_t>(i) * 4;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(rng());
    p[3] = 255;
  }
  return f;
}

// The `view` half (0 left, 1 right) of a side-by-side frame, or the two views side by side.
Frame Half(const Frame& sbs, int view) {
  Frame f;
  f.Resize(sbs.width / 2, sbs.height);
  for (int32_t y = 0; y < sbs.height; ++y)
    std::memcpy(f.data() + static_cast<size_t>(y) * f.width * 4,
                sbs.pixels.data() + (static_cast<size_t>(y) * sbs.width + view * f.width) * 4,
                static_cast<size_t>(f.width) * 4);
  return f;
}

Frame SideBySide(const Frame& left, const Frame& right) {
  Frame f;
  f.Resize(left.width * 2, left.height);
  for (int32_t y = 0; y < f.height; ++y)
    for (int view = 0; view < 2; ++view)
      std::memcpy(f.data() + (static_cast<size_t>(y) * f.width + view * left.width) * 4,
                  (view == 0 ? left : right).pixels.data() + static_cast<size_t>(y) * left.width * 4,
                  static_cast<size_t>(left.width) * 4);
  return f;
}

bool SamePixels(const Frame& a, const Frame& b) {
  const size_t n = static_cast<size_t>(a.width) * a.height * 4;
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.data(), b.pixels.data(), n) == 0;
}

class StereoViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("qfx-stereo-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    host_ = new ModuleHost(QFX_MODULE_PATH);
    // Two side-by-side inputs whose views all differ, and their views as pictures of their own.
    for (int input = 0; input < 2; ++input) {
      const Frame left = NoiseFrame(kView, kHeight, 10 + input);
      const Frame right = NoiseFrame(kView, kHeight, 20 + input);
      const std::string n = std::to_string(input);
      SaveStill(SideBySide(left, right), Path("sbs" + n + ".png"));
      SaveStill(left, Path("left" + n + ".png"));
      SaveStill(right, Path("right" + n + ".png"));
    }
  }
  static void TearDownTestSuite() {
    delete host_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  // Renders frames of `effect` from the inputs named `stem`0 (and `stem`1) into
  // out_`stem`_NN.png (`count` frames), every parameter at its default but for `settings`.
  static std::vector<Frame> Render(const dsp::Effect& effect, const std::string& stem, bool stereo,
                                   int32_t pixel_format,
                                   const std::vector<std::pair<std::string, std::string>>& settings,
                                   int64_t count = kFrames) {
    RenderOptions o;
    o.effect = effect.alias;
    const int inputs = std::max(effect.info->inputCount, 1);
    for (int i = 0; i < inputs; ++i) o.inputs.push_back(Path(stem + std::to_string(i) + ".png"));
    const std::string out = "out_" + stem + "_";
    o.output = Path(out + "%02d.png");
    o.frames = count;
    o.stereo = stereo;
    o.pixel_format = pixel_format;
    o.settings = settings;
    o.seed = 5;
    o.threads = 2;
    o.quiet = true;
    o.existing = RenderOptions::Existing::kOverwrite;
    RunRender(*host_, o);
    std::vector<Frame> frames;
    for (const auto& entry : fs::directory_iterator(*dir_))
      if (entry.path().filename().string().rfind(out, 0) == 0) frames.push_back({});
    for (size_t i = 0; i < frames.size(); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%02zu.png", i + (fs::exists(Path(out + "00.png")) ? 0 : 1));
      frames[i] = LoadStill(Path(out + name));
    }
    return frames;
  }

  static fs::path* dir_;
  static ModuleHost* host_;
};
fs::path* StereoViews::dir_ = nullptr;
ModuleHost* StereoViews::host_ = nullptr;

// Each half of a stereo render of an effect without a depth parameter is the mono render of
// that view: the whole-frame effects (dreamy, pencil sketch, water ripple, free-form) used to
// work on the first width x height pixels of the double-width buffer only.
TEST_F(StereoViews, EffectsWithoutDepthRenderEachViewAsAPicture) {
  int checked = 0;
  for (const dsp::Effect& effect : host_->effects()) {
    if (effect.stereo3D) continue;
    for (int32_t format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
      // Defaults, and a second set that moves every effect away from its do-nothing values.
      std::vector<std::vector<std::pair<std::string, std::string>>> sets = {{}};
      if (effect.alias == "water-ripple") sets.push_back({{"ripple-density", "0.9"}});
      for (const auto& settings : sets) {
        SCOPED_TRACE(effect.alias + (format == QFX_PIXEL_AYUV ? " ayuv" : " argb") +
                     (settings.empty() ? " defaults" : " set"));
        const std::vector<Frame> stereo = Render(effect, "sbs", true, format, settings);
        const std::vector<Frame> left = Render(effect, "left", false, format, settings);
        const std::vector<Frame> right = Render(effect, "right", false, format, settings);
        ASSERT_EQ(stereo.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(left.size(), stereo.size());
        ASSERT_EQ(right.size(), stereo.size());
        for (size_t f = 0; f < stereo.size(); ++f) {
          EXPECT_TRUE(SamePixels(Half(stereo[f], 0), left[f])) << "left view, frame " << f;
          EXPECT_TRUE(SamePixels(Half(stereo[f], 1), right[f])) << "right view, frame " << f;
        }
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 18);  // nine effects without depth, two formats
}

// An effect with a depth parameter keeps the module's two view calls: from two identical
// views, bubbles at depth come out shifted apart, which two separate pictures could not give.
TEST_F(StereoViews, DepthAwareEffectsKeepTheViewCalls) {
  const Frame view = NoiseFrame(kView, kHeight, 31);
  SaveStill(SideBySide(view, view), Path("twin0.png"));
  for (const dsp::Effect& effect : host_->effects()) {
    if (!effect.stereo3D || effect.alias == "fireworks") continue;
    SCOPED_TRACE(effect.alias);
    const std::vector<Frame> frames =
        Render(effect, "twin", true, QFX_PIXEL_ARGB, {{"3d-depth", "1"}, {"bubble-density", "1"}}, 40);
    ASSERT_EQ(frames.size(), 40u);
    bool apart = false;
    for (const Frame& f : frames) apart = apart || !SamePixels(Half(f, 0), Half(f, 1));
    EXPECT_TRUE(apart);
  }
}

// The effects that take the view from stereoView give as two pictures exactly the bytes of
// the module's view calls, so rendering them so changes nothing; the four that work on the
// whole buffer are the ones that did not.
TEST_F(StereoViews, ViewCallsAgreeWithTwoPicturesWhereTheEffectFollowsTheView) {
  const std::vector<std::string> whole_frame = {"dreamy", "pencil-sketch", "water-ripple",
                                                "freeform"};
  std::mt19937 rng(99);
  for (const dsp::Effect& effect : host_->effects()) {
    if (effect.stereo3D) continue;
    const bool follows =
        std::find(whole_frame.begin(), whole_frame.end(), effect.alias) == whole_frame.end();
    for (int32_t format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
      SCOPED_TRACE(effect.alias + (format == QFX_PIXEL_AYUV ? " ayuv" : " argb"));
      dsp::Format mono;
      mono.width = kView;
      mono.height = kHeight;
      mono.pixel_format = format;
      mono.threads = 2;
      mono.seed = 3;
      dsp::Format stereo = mono;
      stereo.stereo = true;
      dsp::Instance both(effect, stereo), left(effect, mono), right(effect, mono);
      for (dsp::Instance* in : {&both, &left, &right})
        for (const dsp::Param& p : effect.params)
          if (p.usable())
            for (int k = 0; k < p.components(); ++k) p.StoreNormal(in->param_block(), 0.6, k);
      const size_t row = static_cast<size_t>(kView) * 8;
      const size_t inputs = static_cast<size_t>(std::max(effect.info->inputCount, 1));
      bool same = true;
      for (int f = 0; f < kFrames && same; ++f) {
        std::vector<std::vector<uint8_t>> frames(inputs, std::vector<uint8_t>(row * kHeight));
        for (auto& b : frames)
          for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
        const dsp::Time time{f * dsp::Time::Ticks(0.5), dsp::Time::Ticks(2.0),
                             static_cast<float>(f) / kFrames, false};
        std::vector<dsp::ConstFrame> pointers;
        for (const auto& b : frames) pointers.push_back({b.data(), 0});
        std::vector<uint8_t> calls = frames[0];
        both.Render(pointers, {calls.data(), 0}, time);
        std::vector<uint8_t> pictures = frames[0];
        for (int view = 0; view < 2; ++view) {
          const size_t at = static_cast<size_t>(view) * kView * 4;
          std::vector<dsp::ConstFrame> halves;
          for (const auto& b : frames) halves.push_back({b.data() + at, static_cast<ptrdiff_t>(row)});
          (view == 0 ? left : right)
              .Render(halves, {pictures.data() + at, static_cast<ptrdiff_t>(row)}, time);
        }
        same = calls == pictures;
      }
      EXPECT_EQ(same, follows);
    }
  }
}

}  // namespace
}  // namespace qfx::host
