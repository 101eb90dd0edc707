// VideoReader and CountVideoFrames on clips whose one picture carries a damaged timestamp far
// past the end: the picture keeps its place, the damage is counted once, nothing freezes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/video_reader.h"
#include "tests/common/programs.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 25;
constexpr int kDamaged = 10;  // a keyframe: every fifth picture is one

class VideoReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
    std::string tmpl = (fs::temp_directory_path() / "qfx_video_reader_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  int Ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    return qfx_test::RunProgram(args, {}, P("ffmpeg.txt"), P("ffmpeg.txt"));
  }

  // clip.EXT, 25 distinct pictures without reordering, and damaged.EXT: the same packets with
  // the presentation time of picture 10 moved 4000 s ahead.
  void MakeClips(const std::string& ext) {
    ASSERT_EQ(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                      std::to_string(kFrames), "-c:v", "mpeg4", "-bf", "0", "-g", "5",
                      "-pix_fmt", "yuv420p", P("clip." + ext)}),
              0);
    ASSERT_EQ(Ffmpeg({"-i", P("clip." + ext), "-c", "copy", "-bsf:v",
                      "setts=pts='if(eq(N," + std::to_string(kDamaged) + "),PTS+4000/TB,PTS)'",
                      P("damaged." + ext)}),
              0);
  }

  // Up to `limit` frames from `index` on (a frozen reader would give far more than the clip).
  static std::vector<std::vector<uint8_t>> Frames(VideoReader& reader, int64_t index,
                                                  int limit) {
    if (index > 0) reader.SeekToFrame(index);
    std::vector<std::vector<uint8_t>> frames;
    Frame f;
    while (static_cast<int>(frames.size()) < limit && reader.Read(f))
      frames.emplace_back(f.pixels.begin(), f.pixels.begin() + f.width * f.height * 4);
    return frames;
  }

  std::string dir_;
};

// mp4 counts its pictures; MPEG-TS declares only a duration.
const char* const kContainers[] = {"mp4", "ts"};

TEST_F(VideoReaderTest, APictureTimedPastTheEndKeepsItsPlaceAndCountsAsDamage) {
  for (const char* ext : kContainers) {
    SCOPED_TRACE(ext);
    MakeClips(ext);
    VideoReader intact(P(std::string("clip.") + ext), 0, 0, 1);
    VideoReader damaged(P(std::string("damaged.") + ext), 0, 0, 1);
    ASSERT_EQ(damaged.probe().frames, kFrames);
    const auto want = Frames(intact, 0, 4 * kFrames);
    ASSERT_EQ(want.size(), size_t{kFrames});
    EXPECT_TRUE(want[kDamaged] != want[kDamaged - 1]);
    const auto got = Frames(damaged, 0, 4 * kFrames);
    ASSERT_EQ(got.size(), want.size());
    for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(got[k] == want[k]) << "frame " << k;
    EXPECT_EQ(intact.damaged_packets(), 0);
    EXPECT_EQ(damaged.damaged_packets(), 1);
  }
}

TEST_F(VideoReaderTest, SeekingGivesTheFramesAndDamageOfReadingThrough) {
  MakeClips("mp4");
  struct Case {
    int64_t target;
    int damage;  // the damaged picture is shown among the five frames read
  };
  const Case cases[] = {
      {3, 0},
      {8, 1},   // from the keyframe before, through the damaged one
      {10, 1},  // onto the damaged keyframe itself
      {12, 0},  // past it: the seek decodes it but does not show it
  };
  VideoReader whole(P("clip.mp4"), 0, 0, 1);
  const auto all = Frames(whole, 0, kFrames);
  ASSERT_EQ(all.size(), size_t{kFrames});
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.target));
    VideoReader damaged(P("damaged.mp4"), 0, 0, 1);
    const auto got = Frames(damaged, c.target, 5);
    ASSERT_EQ(got.size(), 5u);
    for (int k = 0; k < 5; ++k)
      EXPECT_TRUE(got[k] == all[c.target + k]) << "frame " << c.target + k;
    EXPECT_EQ(damaged.damaged_packets(), c.damage);
  }
}

TEST_F(VideoReaderTest, CountingLeavesOutTimesPastTheEndAndCountsThemAsDamage) {
  MakeClips("ts");
  int damaged = -1;
  EXPECT_EQ(CountVideoFrames(P("clip.ts"), &damaged), kFrames);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(CountVideoFrames(P("damaged.ts"), &damaged), kFrames);
  EXPECT_EQ(damaged, 1);
}

}  // namespace
}  // namespace qfx::host
