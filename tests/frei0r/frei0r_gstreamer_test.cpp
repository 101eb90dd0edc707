// The plug-ins in GStreamer and GES as the README shows them: a filter with its point set
// through X and Y, a mixer (raw, and through a muxer the way that works), each equal to `qfx
// render`; and this project's plug-ins beside the system's frei0r-plugins on FREI0R_PATH, with
// every element and MLT service of both still listed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/programs.h"

namespace {

namespace fs = std::filesystem;

using qfx_test::BuildDir;
using qfx_test::HaveProgram;
using qfx_test::Slurp;

constexpr char kSystemFrei0r[] = "/usr/lib/frei0r-1";
constexpr int kFrames = 3;
constexpr size_t kFrameBytes = 64 * 48 * 4;

class Frei0rGStreamer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qfx_frei0r_gst_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a program with FREI0R_PATH as given (empty: unset) and a registry of its own, so
  // GStreamer scans the folders afresh and the user's cache stays as it is. Standard output in
  // `out` (also standard error when it is empty).
  struct Outcome {
    int status;
    std::string output;
  };
  Outcome Run(const std::vector<std::string>& args, const std::string& frei0r_path,
              const std::string& out = "") {
    std::vector<std::string> env = {"GST_REGISTRY=" + P("registry-" + Slug(frei0r_path) + ".bin")};
    if (frei0r_path.empty())
      unsetenv("FREI0R_PATH");
    else
      env.push_back("FREI0R_PATH=" + frei0r_path);
    const std::string log = P("run.log"), stdout_file = out.empty() ? log : out;
    Outcome r;
    r.status = qfx_test::RunProgram(args, env, stdout_file, log);
    r.output = Slurp(stdout_file) + (out.empty() ? "" : Slurp(log));
    return r;
  }
  static std::string Slug(const std::string& s) {
    std::string t;
    for (char c : s) t += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return t;
  }

  std::string Ours() const { return BuildDir() + "/frei0r-1"; }

  // NAME.raw (BGRA frames) and NAME_001.png ... from an ffmpeg test source; NAME.mkv for GES.
  void MakeClip(const std::string& name, const std::string& source) {
    const Outcome r = Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           source + "=size=64x48:rate=10", "-frames:v", std::to_string(kFrames),
                           "-f", "rawvideo", "-pix_fmt", "bgra", P(name + ".raw"), "-frames:v",
                           std::to_string(kFrames), P(name + "_%03d.png"), "-frames:v",
                           std::to_string(kFrames), "-c:v", "png", P(name + ".mkv")},
                          "");
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // `qfx render` of the same frames, as BGRA bytes.
  std::string Qfx(const std::vector<std::string>& args) {
    std::vector<std::string> q = {BuildDir() + "/qfx", "render"};
    q.insert(q.end(), args.begin(), args.end());
    q.insert(q.end(), {"-y", "-o", P("q_%03d.png"), "--fps", "10", "--frames",
                       std::to_string(kFrames), "--quiet"});
    Outcome r = Run(q, "");
    EXPECT_EQ(r.status, 0) << r.output;
    r = Run({"ffmpeg", "-v", "error", "-y", "-i", P("q_%03d.png"), "-f", "rawvideo", "-pix_fmt",
             "bgra", P("q.raw")},
            "");
    EXPECT_EQ(r.status, 0) << r.output;
    return Slurp(P("q.raw"));
  }

  // The raw file of `count` 64 x 48 frames a pipeline wrote, compared with qfx's.
  void ExpectFrames(const std::string& file, const std::string& want, const std::string& what) {
    const std::string got = Slurp(P(file));
    ASSERT_EQ(got.size(), kFrames * kFrameBytes) << what;
    ASSERT_EQ(want.size(), got.size());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0u) << what << ": bytes that differ from qfx render";
  }

  std::string RawSource(const std::string& name) const {
    return "filesrc location=" + P(name + ".raw") +
           " ! rawvideoparse width=64 height=48 format=bgra framerate=10/1";
  }

  std::string dir_;
};

// Splits a pipeline description into gst-launch's arguments (the paths hold no spaces).
std::vector<std::string> Words(const std::string& program, const std::string& text) {
  std::vector<std::string> args = {program, "-q"};
  std::istringstream s(text);
  std::string w;
  while (s >> w) args.push_back(w);
  return args;
}

TEST_F(Frei0rGStreamer, FilterAndMixerInGstLaunchEqualQfxRender) {
  if (!HaveProgram("gst-launch-1.0") || !HaveProgram("ffmpeg")) GTEST_SKIP();
  MakeClip("a", "testsrc2");
  MakeClip("b", "smptebars");

  // Light Rays with its source point set through its two doubles.
  Outcome r = Run(Words("gst-launch-1.0",
                        RawSource("a") +
                            " ! frei0r-filter-qfx-light-rays light-source-x=0.25"
                            " light-source-y=0.75 strength=0.8 ! filesink location=" +
                            P("filter.raw")),
                  Ours());
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectFrames("filter.raw",
               Qfx({"light-ray", "-i", P("a_%03d.png"), "--duration", "0", "--set",
                    "position=0.25,0.75", "--set", "degree=24"}),
               "light rays");

  // A mixer, its progress held at 0.5; its output has no stream-start, which a file sink
  // does not mind.
  const std::string mixer = "frei0r-mixer-qfx-mask-wipe name=m progress=0.5 softness=0.25 ";
  const std::string inputs = " " + RawSource("a") + " ! m.sink_0 " + RawSource("b") + " ! m.sink_1";
  r = Run(Words("gst-launch-1.0", mixer + "! filesink location=" + P("mixer.raw") + inputs),
          Ours());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string want = Qfx({"test-alpha", "-i", P("a_%03d.png"), "-i", P("b_%03d.png"),
                                "--set", "percentage=0.5", "--set", "smoothness=10"});
  ExpectFrames("mixer.raw", want, "mask wipe");

  // Into a container: the README's two pipelines joined by a pipe, the second of which starts
  // its stream properly (as BGR, which the muxer takes; the clips are opaque); read back
  // through the demuxer, the frames are the same.
  const std::string script =
      "gst-launch-1.0 -q " + mixer + "! fdsink fd=1" + inputs +
      " | gst-launch-1.0 -q fdsrc fd=0 ! rawvideoparse width=64 height=48 format=bgra "
      "framerate=10/1 ! videoconvert ! video/x-raw,format=BGR ! matroskamux ! filesink location=" + P("mixed.mkv");
  r = Run({"sh", "-c", script}, Ours());
  ASSERT_EQ(r.status, 0) << r.output;
  r = Run(Words("gst-launch-1.0", "filesrc location=" + P("mixed.mkv") +
                                      " ! matroskademux ! videoconvert ! video/x-raw,format=BGRA ! filesink location=" + P("demuxed.raw")),
          Ours());
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectFrames("demuxed.raw", want, "mask wipe through matroskamux");
}

TEST_F(Frei0rGStreamer, FilterInGesLaunchEqualsQfxRender) {
  if (!HaveProgram("ges-launch-1.0") || !HaveProgram("ffmpeg")) GTEST_SKIP();
  MakeClip("a", "testsrc2");
  const Outcome r = Run(
      {"ges-launch-1.0", "-t", "video", "--video-caps",
       "video/x-raw,format=BGRA,width=64,height=48,framerate=10/1", "--videosink",
       "filesink location=" + P("ges.raw") + " sync=false", "+clip", "file://" + P("a.mkv"),
       "duration=0.3", "+effect",
       "frei0r-filter-qfx-light-rays light-source-x=0.25 light-source-y=0.75"},
      Ours());
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectFrames("ges.raw",
               Qfx({"light-ray", "-i", P("a_%03d.png"), "--duration", "0", "--set",
                    "position=0.25,0.75"}),
               "light rays in GES");
}

// Lines of `text` that start (after spaces) with `prefix`, up to the first ':' or space.
std::set<std::string> Names(const std::string& text, const std::string& prefix) {
  std::set<std::string> names;
  std::istringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    const size_t at = line.find(prefix);
    if (at == std::string::npos || line.find_first_not_of(" -") < at) continue;
    names.insert(line.substr(at, line.find_first_of(": ", at) - at));
  }
  return names;
}

// With FREI0R_PATH naming both folders, the system plug-ins listed without it are all still
// there, and so are ours: no name of one package hides a plug-in of the other.
TEST_F(Frei0rGStreamer, BothPackagesOnFrei0rPathListEverything) {
  if (!HaveProgram("gst-inspect-1.0") || !HaveProgram("melt")) GTEST_SKIP();
  ASSERT_TRUE(fs::exists(kSystemFrei0r)) << "frei0r-plugins is not installed";
  const std::string both = Ours() + ":" + kSystemFrei0r;
  int ours = 0;
  for (const auto& e : fs::directory_iterator(Ours())) ours += e.path().extension() == ".so";
  ASSERT_EQ(ours, 12);

  auto gst = [&](const std::string& path) {
    const Outcome r = Run({"gst-inspect-1.0", "frei0r"}, path, P("gst.txt"));
    EXPECT_EQ(r.status, 0) << r.output;
    return Names(Slurp(P("gst.txt")), "frei0r-");
  };
  // Without FREI0R_PATH a host sees the system folders, which hold this package's plug-ins too
  // when it is installed: those are left out of the system's list.
  auto others = [](std::set<std::string> names, const std::string& ours_mark) {
    for (auto it = names.begin(); it != names.end();)
      it = it->find(ours_mark) != std::string::npos ? names.erase(it) : std::next(it);
    return names;
  };
  const std::set<std::string> system_gst = others(gst(""), "-qfx-"), both_gst = gst(both);
  EXPECT_GT(system_gst.size(), 50u) << "frei0r-plugins lists too few elements";
  for (const std::string& name : system_gst) EXPECT_EQ(both_gst.count(name), 1u) << name;
  int ours_gst = 0;
  for (const std::string& name : both_gst) ours_gst += name.find("-qfx-") != std::string::npos;
  EXPECT_EQ(ours_gst, ours);
  EXPECT_EQ(both_gst.size(), system_gst.size() + static_cast<size_t>(ours));

  auto melt = [&](const std::string& path) {
    std::set<std::string> all;
    for (const char* kind : {"filters", "transitions", "producers"}) {
      const Outcome r = Run({"melt", "-query", kind}, path, P("melt.txt"));
      EXPECT_EQ(r.status, 0) << r.output;
      for (const std::string& n : Names(Slurp(P("melt.txt")), "frei0r.")) all.insert(n);
    }
    return all;
  };
  const std::set<std::string> system_melt = others(melt(""), "frei0r.qfx_"),
                              both_melt = melt(both);
  EXPECT_GT(system_melt.size(), 50u) << "melt lists too few frei0r services";
  for (const std::string& name : system_melt) EXPECT_EQ(both_melt.count(name), 1u) << name;
  for (const auto& e : fs::directory_iterator(Ours()))
    EXPECT_EQ(both_melt.count("frei0r." + e.path().stem().string()), 1u) << e.path();
  EXPECT_EQ(both_melt.size(), system_melt.size() + static_cast<size_t>(ours));
}

}  // namespace
