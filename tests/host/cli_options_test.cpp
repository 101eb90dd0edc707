// Command-line options of qfx run as a user runs them: --colorspace over a clip's tag, and
// `qfx info freeform` with its layers told apart.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/programs.h"

namespace {

using qfx_test::Outcome;
using qfx_test::Slurp;

// Runs the built qfx and the setup script as child processes and judges them by exit status,
// printed text and the files they leave. Qfx puts the program's path before the arguments and
// hands them to Run; Still goes through Qfx and returns the picture as a string of bytes, so two
// renders can be compared with plain equality. Tests that need clips or pictures make them with
// ffmpeg first. The last tests read the demo page with its pictures, and the scripts that call the
// setup.
class CliOptionsTest : public qfx_test::ProgramFolderTest {
 protected:
  CliOptionsTest() : ProgramFolderTest("qfx_cli_") {}

  Outcome Qfx(std::vector<std::string> args) {
    args.insert(args.begin(), qfx_test::BuildDir() + "/qfx");
    return Run(args);
  }
  // The first frame of `clip` through the temperature effect, as PNG bytes.
  std::string Still(const std::string& clip, const std::vector<std::string>& extra) {
    // Each call writes the same still.png, so its bytes are read back before another call can
    // replace them.
    std::vector<std::string> args = {"render", "temperature", "-i", P(clip), "-o", P("still.png"),
                                     "-y", "-q", "--at", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = Qfx(args);
    // An ASSERT cannot be used in a function that returns a value, so a failed render is recorded
    // here and the caller carries on with whatever bytes were read.
    EXPECT_EQ(r.status, 0) << r.err;
    return Slurp(P("still.png"));
  }
};

TEST_F(CliOptionsTest, ColorspaceOverridesTheMatrixOfTaggedAndUntaggedClips) {
  ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
  ASSERT_TRUE(qfx_test::HaveProgram("ffprobe"));
  // A saturated colour, where BT.601 and BT.709 decode far apart; one clip untagged, one tagged.
  for (const auto& [name, tag] : std::vector<std::pair<std::string, std::string>>{
           {"untagged.mkv", ""}, {"tagged709.mkv", "bt709"}}) {
    // FFV1 is lossless, so the two clips should hold the same samples and differ only in their
    // tag. The comparisons across the two files further down depend on that.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=0xD02010:s=160x120:d=0.2", "-pix_fmt", "yuv420p",
                                     "-c:v", "ffv1"};
    // The option is left out altogether for the untagged clip, which is what makes ffprobe report
    // "unknown".
    if (!tag.empty()) args.insert(args.end(), {"-colorspace", tag});
    args.push_back(P(name));
    ASSERT_EQ(Run(args).status, 0);
    // The tag is checked before any render, so that an ffmpeg that writes another one fails here
    // and not as a puzzling colour difference later.
    const Outcome probe = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=color_space", "-of", "csv=p=0", P(name)});
    EXPECT_EQ(probe.out.substr(0, probe.out.find('\n')), tag.empty() ? "unknown" : tag);
  }
  // Untagged below 720 rows reads as BT.601; --colorspace picks another.
  const std::string untagged = Still("untagged.mkv", {});
  EXPECT_EQ(Still("untagged.mkv", {"--colorspace", "bt601"}), untagged);
  EXPECT_NE(Still("untagged.mkv", {"--colorspace", "bt709"}), untagged);
  // A tag is followed unless overridden.
  const std::string tagged = Still("tagged709.mkv", {});
  // The value is given in capitals here to show that its case does not matter.
  EXPECT_EQ(Still("tagged709.mkv", {"--colorspace", "BT709"}), tagged);
  // Overriding either clip to the other's matrix must give the other's picture exactly, which
  // shows that the option and the tag steer the same choice.
  EXPECT_EQ(Still("untagged.mkv", {"--colorspace", "bt709"}), tagged);
  EXPECT_EQ(Still("tagged709.mkv", {"--colorspace", "bt601"}), untagged);
  const Outcome bad = Qfx({"render", "temperature", "-i", P("untagged.mkv"), "-o", P("x.png"),
                           "--colorspace", "bt999"});
  // Status 2 stands for a command line that is refused, as with the ambiguous name in the next
  // test.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--colorspace must be bt601, bt709"), std::string::npos) << bad.err;
}

TEST_F(CliOptionsTest, InfoFreeformGroupsItsLayersAndNamesEachEnableAndOpacity) {
  const Outcome r = Qfx({"info", "freeform"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Headings in order, each before its layer's rows.
  size_t at = 0;
  for (const char* heading : {"\n corners:", "\n colour key", "\n picture layer:",
                              "\n shadow layer:", "\n border layer:"}) {
    // Searching on from the previous heading makes one that is out of order count as missing.
    const size_t found = r.out.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading << "\n" << r.out;
    at = found;
  }
  struct Row {
    const char* id;
    const char* name;
  } rows[] = {{"P8", "key-enable"},      {"P11", "master-alpha"},   {"P12", "picture-enable"},
              {"P13", "picture-alpha"},  {"P15", "shadow-enable"},  {"P19", "shadow-alpha"},
              {"P23", "border-enable"},  {"P28", "border-alpha"},   {"P29", "border-blur-radius"},
              {"P9", "color-key"}};
  // The id is padded to five columns, so P8 is followed by three spaces and P11 by two. The space
  // after the name keeps a longer name with the same beginning from matching. Ids in the table
  // must not exceed five characters, since the subtraction is unsigned.
  for (const Row& row : rows)
    EXPECT_NE(r.out.find("  " + std::string(row.id) + std::string(5 - std::strlen(row.id), ' ') +
                         row.name + " "),
              std::string::npos)
        << row.id << " " << row.name;
  EXPECT_EQ(r.out.find("set by id"), std::string::npos);
  // Those names set exactly their rows: a render with the shadow's opacity at 0 equals one with
  // the shadow switched off, and differs from the default.
  ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
  ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=96x64", "-frames:v",
                 "1", P("a.png")})
                .status,
            0);
  // The same picture serves as both inputs and the offset is the same in each render, so a
  // difference between two results can come only from the settings passed in.
  auto render = [&](const std::vector<std::string>& sets) {
    std::vector<std::string> args = {"render", "freeform", "-i", P("a.png"), "-i", P("a.png"),
                                     "-o", P("ff.png"), "-y", "-q", "--set", "offset-x=0.1"};
    for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
    const Outcome o = Qfx(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return Slurp(P("ff.png"));
  };
  const std::string plain = render({});
  EXPECT_EQ(render({"shadow-alpha=0"}), render({"P15=off"}));
  EXPECT_EQ(render({"shadow-enable=off"}), render({"P15=off"}));
  // Without this check the equalities above would also hold if the shadow never showed in the
  // picture.
  EXPECT_NE(render({"shadow-alpha=0"}), plain);
  EXPECT_EQ(render({"master-alpha=0"}), render({"P11=0"}));
  // Four layers have an enable, so the bare word is ambiguous; it must be refused with the full
  // names listed, not applied to one of them.
  const Outcome shared = Qfx({"render", "freeform", "-i", P("a.png"), "-i", P("a.png"), "-o",
                              P("x.png"), "--set", "enable=off"});
  EXPECT_EQ(shared.status, 2);
  EXPECT_NE(shared.err.find("key-enable, picture-enable, shadow-enable, border-enable"),
            std::string::npos)
      << shared.err;
}

// Returns the pixels as tightly packed RGBA, or nothing when the file cannot be read. If the file
// does not even open as a PNG, w and h keep the caller's values.
std::vector<uint8_t> ReadRgba(const std::string& path, int* w, int* h) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> px;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return px;
  // The format must be set between the two read calls: it asks libpng to convert to four bytes a
  // pixel, and PNG_IMAGE_SIZE is worked out from it.
  png.format = PNG_FORMAT_RGBA;
  px.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) px.clear();
  *w = static_cast<int>(png.width);
  *h = static_cast<int>(png.height);
  return px;
}

// The gallery's first impression: the bubble cards show bubbles that have risen into the
// picture (not a couple at the bottom edge), their commands say how, and commands wrap.
TEST_F(CliOptionsTest, DemoShowsTheBubblesRisenIntoThePicture) {
  const Outcome r = Qfx({"demo", P("demo")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = Slurp(P("demo/index.html"));
  EXPECT_NE(html.find("white-space:pre-wrap"), std::string::npos);
  EXPECT_EQ(html.find("overflow-x:auto"), std::string::npos);
  int w = 0, h = 0, sw = 0, sh = 0;
  // This is the picture the commands take as input, so any difference from it in a card is the
  // effect's doing.
  const std::vector<uint8_t> sample = ReadRgba(P("demo/samples/a.png"), &sw, &sh);
  for (const char* alias : {"bubble", "refractive-bubble"}) {
    SCOPED_TRACE(alias);
    EXPECT_NE(html.find("qfx render " + std::string(alias) + " -i samples/a.png -o " + alias +
                        ".png --duration 16 --at 12"),
              std::string::npos);
    const std::vector<uint8_t> still = ReadRgba(P("demo/" + std::string(alias) + ".png"), &w, &h);
    ASSERT_EQ(still.size(), sample.size());
    // Two failed reads would both be empty and pass the size comparison, so emptiness is checked
    // separately.
    ASSERT_FALSE(still.empty());
    // Pixels changed in the upper half of the picture, far from the bottom edge.
    size_t changed = 0, total = 0;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w; ++x, ++total) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 4;
        int d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(still[i + c] - sample[i + c]);
        // The difference is summed over red, green and blue, with alpha left out. A change of 8 in
        // each makes 24 and does not count; 9, 8 and 8 make 25 and do.
        if (d > 24) ++changed;
      }
    // A tenth of the upper half must have changed, so a few stray bubbles are not enough.
    EXPECT_GT(changed, total / 10) << changed << " of " << total;
  }
}

// The demo's setup installs what building and `qfx demo` need and nothing of the test rig;
// CI's installs everything.
TEST_F(CliOptionsTest, SetupProfilesInstallWhatTheirUseNeeds) {
  const std::string setup = std::string(QFX_SOURCE_DIR) + "/tools/setup.sh";
  // Asks the script for its package list, one name a line. An empty profile runs it without an
  // argument, to see which profile is the default.
  auto list = [&](std::vector<std::string> profile) {
    std::vector<std::string> args = {"bash", setup, "--list"};
    args.insert(args.end(), profile.begin(), profile.end());
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  };
  const std::vector<std::string> demo = list({"demo"}), ci = list({"ci"}), plain = list({});
  EXPECT_EQ(plain, ci);
  auto has = [](const std::vector<std::string>& v, const std::string& p) {
    return std::find(v.begin(), v.end(), p) != v.end();
  };
  for (const char* needed : {"g++", "cmake", "ninja-build", "libpng-dev", "libavcodec-dev"}) {
    EXPECT_TRUE(has(demo, needed)) << needed;
    EXPECT_TRUE(has(ci, needed)) << needed;
  }
  // Each of these must be missing from the demo's list and present in CI's; the second half
  // catches a name that is misspelt here or dropped from the script.
  for (const char* rig : {"slurm-wlm", "munge", "clang", "libgtest-dev", "libbenchmark-dev",
                          "chromium-headless-shell", "libobs-dev", "python3-pytest", "melt"}) {
    EXPECT_FALSE(has(demo, rig)) << rig;
    EXPECT_TRUE(has(ci, rig)) << rig;
  }
  // The demo's list must be a subset of CI's, so CI installs whatever the demo relies on.
  for (const std::string& p : demo) EXPECT_TRUE(has(ci, p)) << p;
  EXPECT_EQ(Run({"bash", setup, "--list", "nonsense"}).status, 2);
  // Who runs which.
  const std::string demo_sh = Slurp(std::string(QFX_SOURCE_DIR) + "/tools/demo.sh");
  EXPECT_NE(demo_sh.find("tools/setup.sh\" demo\n"), std::string::npos);
  const std::string ci_run = Slurp(std::string(QFX_SOURCE_DIR) + "/.ci/run");
  // CI calls the script without an argument, which is enough because the default was shown above
  // to equal the ci profile.
  EXPECT_NE(ci_run.find("\ntools/setup.sh\n"), std::string::npos);
}

}  // namespace
