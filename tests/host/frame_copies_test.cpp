// Whole-frame copies the render loop makes, counted through the real render path (reading
// ahead, rendering, writing behind), so that a copy per frame cannot creep back in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/av_util.h"
#include "host/demo.h"
#include "host/frame.h"
#include "host/media.h"
#include "host/module_host.h"
#include "host/render.h"
#include "host/still_io.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 64, kHeight = 48;
constexpr int64_t kClipFrames = 6;

class FrameCopies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("qfx-frame-copies-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    QuietenLibraries();
    // Two clips and a still drawn by the program itself, the clips written through its sink.
    for (int clip = 0; clip < 2; ++clip) {
      SinkOptions o;
      o.width = kWidth;
      o.height = kHeight;
      o.overwrite = true;
      std::unique_ptr<FrameSink> sink = OpenSink(Path("clip" + std::to_string(clip) + ".mp4"), o);
      for (int i = 0; i < kClipFrames; ++i) sink->Write(DrawSample(clip, i, kWidth, kHeight));
      sink->Finish();
    }
    SaveStill(DrawSample(1, 0, kWidth, kHeight), Path("still.png"));
    host_ = new ModuleHost(QFX_MODULE_PATH);
  }
  static void TearDownTestSuite() {
    delete host_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static fs::path* dir_;
  static ModuleHost* host_;
};
fs::path* FrameCopies::dir_ = nullptr;
ModuleHost* FrameCopies::host_ = nullptr;

TEST_F(FrameCopies, PerRenderedFrame) {
  constexpr int32_t kArgb = 2, kAyuv = 1;
  struct Case {
    const char* name;
    const char* effect;
    std::vector<const char*> inputs;
    int32_t pixel_format;
    int64_t frames;  // < 0: as long as the first input
    bool hold_last;
    bool stereo;
    const char* output;
    int64_t per_frame;  // whole-frame copies for each frame rendered
    int64_t once;       // and once for the render
  } cases[] = {
      {"clip", "temperature", {"clip0.mp4"}, kArgb, -1, false, false, "out.mp4", 0, 0},
      {"still input", "temperature", {"still.png"}, kArgb, 5, false, false, "out.mp4", 1, 0},
      {"still output", "temperature", {"clip0.mp4"}, kArgb, 1, false, false, "out.png", 0, 0},
      {"sequence output",
       "temperature",
       {"clip0.mp4"},
       kArgb,
       -1,
       false,
       false,
       "seq_%02d.png",
       0,
       0},
      {"held last frame",
       "temperature",
       {"clip0.mp4"},
       kArgb,
       kClipFrames + 3,
       true,
       false,
       "out.mp4",
       1,
       0},
      {"clip in AYUV", "temperature", {"clip0.mp4"}, kAyuv, -1, false, false, "out.mp4", 0, 0},
      {"still input in AYUV",
       "temperature",
       {"still.png"},
       kAyuv,
       5,
       false,
       false,
       "out.mp4",
       1,
       0},
      {"two clips",
       "alpha-transition",
       {"clip0.mp4", "clip1.mp4"},
       kArgb,
       -1,
       false,
       false,
       "out.mp4",
       0,
       0},
      {"two clips in AYUV",
       "alpha-transition",
       {"clip0.mp4", "clip1.mp4"},
       kAyuv,
       -1,
       false,
       false,
       "out.mp4",
       0,
       0},
      // The still is converted once, when it is read.
      {"clip over a still in AYUV",
       "freeform",
       {"clip0.mp4", "still.png"},
       kAyuv,
       -1,
       false,
       false,
       "out.mp4",
       0,
       1},
      // An effect without depth renders each view in place as a picture of its own; the
      // module's view calls (depth-aware effects) go to a separate output.
      {"stereo clip", "temperature", {"clip0.mp4"}, kArgb, -1, false, true, "out.mp4", 0, 0},
      {"stereo clip in AYUV",
       "temperature",
       {"clip0.mp4"},
       kAyuv,
       -1,
       false,
       true,
       "out.mp4",
       0,
       0},
      {"stereo clip with depth", "bubble", {"clip0.mp4"}, kArgb, -1, false, true, "out.mp4", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOptions o;
    o.effect = c.effect;
    for (const char* in : c.inputs) o.inputs.push_back(Path(in));
    o.output = Path(c.output);
    o.pixel_format = c.pixel_format;
    o.frames = c.frames;
    o.hold_last = c.hold_last;
    o.stereo = c.stereo;
    o.quiet = true;
    o.existing = RenderOptions::Existing::kOverwrite;
    o.threads = 2;
    const int64_t before = Frame::copies();
    RunRender(*host_, o);
    const int64_t frames = c.frames >= 0 ? c.frames : kClipFrames;
    EXPECT_EQ(Frame::copies() - before, c.per_frame * frames + c.once);
  }
}

// The counter itself: copies count, moves do not and leave an empty frame behind.
TEST(FrameCounter, CountsCopiesNotMoves) {
  Frame a;
  a.Resize(3, 2);
  const int64_t before = Frame::copies();
  Frame b = a;
  Frame c;
  c = b;
  EXPECT_EQ(Frame::copies() - before, 2);
  Frame d = std::move(c);
  Frame e;
  e = std::move(d);
  EXPECT_EQ(Frame::copies() - before, 2);
  EXPECT_EQ(e.width, 3);
  EXPECT_EQ(e.pixels, a.pixels);
  for (const Frame* moved : {&c, &d}) {
    EXPECT_EQ(moved->width, 0);
    EXPECT_EQ(moved->height, 0);
    EXPECT_TRUE(moved->pixels.empty());
  }
}

}  // namespace
}  // namespace qfx::host
