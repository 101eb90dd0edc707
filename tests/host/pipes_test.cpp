// qfx in real pipes: ffmpeg producing into `-i -`, `-o -` read by ffprobe and ffmpeg, the same
// pictures as through files, and what a pipe cannot do (seek, split, count ahead) refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/programs.h"

namespace {

namespace fs = std::filesystem;
using qfx_test::Outcome;
using qfx_test::Slurp;

class PipesTest : public qfx_test::ProgramFolderTest {
 protected:
  PipesTest() : ProgramFolderTest("qfx_pipes_") {}
  void SetUp() override {
    ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
    ASSERT_TRUE(qfx_test::HaveProgram("ffprobe"));
    ProgramFolderTest::SetUp();
  }
  // `script` run by sh with $1 = qfx and $2 = the test folder: the pipe is the shell's, every
  // name is an argument, never spliced into the script.
  Outcome Shell(const std::string& script) {
    return Run({"sh", "-c", "set -e; " + script, "sh", qfx_test::BuildDir() + "/qfx", dir_});
  }
  // Per-frame checksums of a video's pictures as BGRA.
  std::string Frames(const std::string& file) {
    const Outcome r = Run({"ffmpeg", "-v", "error", "-i", file, "-f", "framemd5", "-pix_fmt",
                           "bgra", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string sums;
    for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; ++at) {
      const size_t end = r.out.find('\n', at + 1);
      const std::string line = r.out.substr(at + 1, end - at - 1);
      if (!line.empty() && line[0] != '#') sums += line.substr(line.rfind(',') + 1) + "\n";
    }
    return sums;
  }
  int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }
};

constexpr const char* kSource =
    "ffmpeg -v error -f lavfi -i testsrc=s=96x64:r=25:d=2 -pix_fmt yuv420p";

TEST_F(PipesTest, APipedInputGivesThePicturesOfTheSameFile) {
  ASSERT_EQ(Shell(std::string(kSource) + " -c:v ffv1 \"$2/clip.mkv\"").status, 0);
  const Outcome file = Shell(
      "\"$1\" render temperature -i \"$2/clip.mkv\" -o \"$2/from-file.mkv\" --codec ffv1 -q "
      "--set degree=-0.5");
  ASSERT_EQ(file.status, 0) << file.err;
  // ffmpeg writing straight into qfx, in two containers that carry no length ahead.
  for (const char* format : {"yuv4mpegpipe", "nut -c:v rawvideo"}) {
    SCOPED_TRACE(format);
    const Outcome piped = Shell("ffmpeg -v error -i \"$2/clip.mkv\" -f " + std::string(format) +
                                " - | \"$1\" render temperature -i - -o \"$2/from-pipe.mkv\" "
                                "--codec ffv1 -y --set degree=-0.5");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("50 frames"), std::string::npos) << piped.err;
    const std::string sums = Frames(P("from-pipe.mkv"));
    EXPECT_EQ(Lines(sums), 50);
    EXPECT_EQ(sums, Frames(P("from-file.mkv")));
  }
  // A still at a time is read up to there.
  const Outcome still = Shell(std::string(kSource) +
                              " -f yuv4mpegpipe - | \"$1\" render temperature -i - -o "
                              "\"$2/at.png\" --at 1.2 -q");
  EXPECT_EQ(still.status, 0) << still.err;
  EXPECT_TRUE(fs::exists(P("at.png")));
}

TEST_F(PipesTest, StandardOutputIsNutWithTheRenderedBgraPictures) {
  ASSERT_EQ(Shell(std::string(kSource) + " -c:v ffv1 \"$2/clip.mkv\"").status, 0);
  ASSERT_EQ(Shell("\"$1\" render dreamy -i \"$2/clip.mkv\" -o \"$2/file.mkv\" --codec ffv1 -q")
                .status,
            0);
  const Outcome probe = Shell(
      "\"$1\" render dreamy -i \"$2/clip.mkv\" -o - -q | ffprobe -v error -count_frames "
      "-show_entries format=format_name:stream=codec_name,pix_fmt,nb_read_frames,r_frame_rate "
      "-of default=nw=1 -");
  ASSERT_EQ(probe.status, 0) << probe.err;
  for (const char* field : {"format_name=nut", "codec_name=rawvideo", "pix_fmt=bgra",
                            "r_frame_rate=25/1", "nb_read_frames=50"})
    EXPECT_NE(probe.out.find(field), std::string::npos) << field << "\n" << probe.out;
  // The pictures through the pipe are those of the lossless file; nothing else is on the pipe.
  const Outcome piped = Shell("\"$1\" render dreamy -i \"$2/clip.mkv\" -o - | ffmpeg -v error "
                              "-f nut -i - -c:v ffv1 \"$2/piped.mkv\"");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("qfx: wrote - (rawvideo bgra): 50 frames"), std::string::npos)
      << piped.err;
  EXPECT_EQ(Frames(P("piped.mkv")), Frames(P("file.mkv")));
  // Both ends piped, with nothing on disk between.
  const Outcome both = Shell(std::string(kSource) +
                             " -f yuv4mpegpipe - | \"$1\" render temperature -i - -o - -q | "
                             "ffprobe -v error -count_frames -show_entries "
                             "stream=nb_read_frames -of csv=p=0 -");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "50\n");
  // No file named "-" and no temporary is left behind.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().rfind(".qfx-tmp", 0), std::string::npos);
}

TEST_F(PipesTest, WhatAPipeCannotDoIsRefusedUpFront) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"-i - -o \"$2/o.mp4\" --start 1", "--start cannot skip into a piped input (-i -)"},
      {"-i - -o \"$2/o.mp4\" --segment 0/2", "--segment cannot split a render from a piped input"},
      {"-i \"$2/clip.mkv\" -o - --segment 0/2", "--segment cannot split a render to standard output"},
      {"-i - -o \"$2/o.mp4\" --audio copy", "the sound of a piped input (-i -) cannot be carried"},
  };
  ASSERT_EQ(Shell(std::string(kSource) + " -c:v ffv1 \"$2/clip.mkv\"").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Shell(std::string(kSource) +
                            " -f yuv4mpegpipe - 2>/dev/null | \"$1\" render temperature " +
                            c.args + " || echo \"status $?\" >&2");
    EXPECT_NE(r.err.find("status 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("o.mp4")));
  }
  const Outcome two = Shell("\"$1\" render freeform -i - -i - -o \"$2/o.mp4\" < /dev/null || "
                            "echo \"status $?\" >&2");
  EXPECT_NE(two.err.find("only one input can come from standard input"), std::string::npos)
      << two.err;
  EXPECT_NE(two.err.find("status 2"), std::string::npos) << two.err;
}

}  // namespace
