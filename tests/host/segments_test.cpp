// Parts of a split render: the option, the split, the names, and what a render of one part
// does with the files earlier renders left.
#include "host/segments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/module_host.h"
#include "host/part_record.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

// The environment `FakeEnv` answers from. It has to be global because the lookup is a plain
// function with nowhere to carry state, and it must point at a live map before `ParseSegment` is
// called with it.
std::map<std::string, std::string>* g_env = nullptr;
// Answers like `getenv`: null for a name that is not set, but an empty string for one set to
// nothing, a difference the "auto" cases depend on. The pointer belongs to the map and lasts only
// as long as its entry.
const char* FakeEnv(const char* name) {
  const auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second.c_str();
}

TEST(ParseSegment, TakesKOfNOrThePartFromTheScheduler) {
  // With "auto", SLURM_ARRAY_TASK_ID wins when both variables are set (2 over 1), and an empty
  // value counts as not set, so the second variable is used. Parts run from 0 to N-1 and N from 1
  // to 100000. `index` and `count` are not looked at in the cases that expect a refusal.
  struct Case {
    const char* text;
    std::map<std::string, std::string> env;
    int64_t index, count;
    const char* error;  // start of the refusal, or null
  } cases[] = {
      {"3/16", {}, 3, 16, nullptr},
      {"0/1", {}, 0, 1, nullptr},
      {"auto/4", {{"SLURM_ARRAY_TASK_ID", "2"}, {"JOB_COMPLETION_INDEX", "1"}}, 2, 4, nullptr},
      {"auto/4", {{"SLURM_ARRAY_TASK_ID", ""}, {"JOB_COMPLETION_INDEX", "1"}}, 1, 4, nullptr},
      {"3/3", {}, 0, 0, "--segment: part '3' is not a whole number in 0..2"},
      {"-1/3", {}, 0, 0, "--segment: part '-1' is not a whole number in 0..2"},
      {"4", {}, 0, 0, "--segment wants K/N"},
      {"0/0", {}, 0, 0, "--segment wants K/N"},
      {"0/100001", {}, 0, 0, "--segment wants K/N"},
      {"auto/4", {{"SLURM_ARRAY_TASK_ID", "4"}}, 0, 0,
       "--segment auto/4: SLURM_ARRAY_TASK_ID=4 is not a part in 0..3"},
      {"auto/4", {}, 0, 0, "--segment auto/N takes the part from SLURM_ARRAY_TASK_ID"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    g_env = &c.env;
    if (c.error == nullptr) {
      const SegmentChoice s = ParseSegment(c.text, FakeEnv);
      EXPECT_EQ(s.index, c.index);
      EXPECT_EQ(s.count, c.count);
      continue;
    }
    try {
      ParseSegment(c.text, FakeEnv);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      // `rfind` from position 0 can match only at the start, so this compares a prefix and leaves
      // the rest of the message free to change.
      EXPECT_EQ(e.message.rfind(c.error, 0), 0u) << e.message;
    }
  }
}

TEST(SegmentSpan, PartsCoverEveryFrameOnceWithinAFrameOfEachOther) {
  for (int64_t total : {1, 2, 7, 10, 101, 10000000})
    for (int64_t count : {1, 2, 3, 7, 100000}) {
      // More parts than frames would leave some parts empty; `Plan` refuses such a split, so it is
      // not tried here.
      if (count > total) continue;
      SCOPED_TRACE(std::to_string(total) + " in " + std::to_string(count));
      int64_t next = 0;
      for (int64_t k = 0; k < count; ++k) {
        const FrameSpan s = SegmentSpan(total, k, count);
        // Each part must begin where the one before ended, which rules out gaps and overlaps
        // together; the check after the loop then shows that the last part reaches the end. For 10
        // frames in 3 parts the spans are 0-3, 3-6 and 6-10, with lengths 3, 3 and 4.
        ASSERT_EQ(s.begin, next);
        const int64_t length = s.end - s.begin;
        ASSERT_GE(length, total / count);
        ASSERT_LE(length, total / count + 1);
        next = s.end;
      }
      EXPECT_EQ(next, total);
    }
}

TEST(SegmentNames, PartsAndRecordsSitBesideTheOutput) {
  // Numbers have at least four digits and grow with the count, so 20000 parts get five and the
  // names still sort in order. A dot in a folder's name is not an extension. A sequence keeps its
  // own file names, since its parts write different frame numbers, and only the record's name
  // carries the part.
  struct Case {
    const char* output;
    int64_t index, count;
    const char* file;
    const char* record;
  } cases[] = {
      {"out.mkv", 3, 16, "out.part-0003-of-0016.mkv", "out.part-0003-of-0016.qfxpart"},
      {"dir/out.MP4", 0, 20000, "dir/out.part-00000-of-20000.MP4",
       "dir/out.part-00000-of-20000.qfxpart"},
      {"dir.v/out", 1, 2, "dir.v/out.part-0001-of-0002", "dir.v/out.part-0001-of-0002.qfxpart"},
      {"frames/f_%04d.png", 1, 2, "frames/f_%04d.png", "frames/f.part-0001-of-0002.qfxpart"},
      {"frames/%04d.png", 0, 2, "frames/%04d.png", "frames/frames.part-0000-of-0002.qfxpart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(SegmentOutputName(c.output, c.index, c.count), c.file);
    EXPECT_EQ(SegmentRecordName(c.output, c.index, c.count), c.record);
  }
  EXPECT_EQ(SegmentRecordPattern("dir/out.mkv"), "dir/out.part-K-of-N.qfxpart");
  EXPECT_EQ(Fingerprint(""), "cbf29ce484222325");
  EXPECT_NE(Fingerprint("a"), Fingerprint("b"));
}

// `Finish` leaves a part as a completed render would, and `Refusal` turns a refused call into its
// message. The tests then build new `SegmentPart` objects over those files, because what a later
// run does depends on the files found on disk and the chosen policy, not on a shared object.
class SegmentPartTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qfx_segments_test_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static void Touch(const std::string& path, const std::string& bytes = "x") {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Renders part `k` of `n` of a 10-frame render as far as its record.
  void Finish(const std::string& output, int64_t k, int64_t n) {
    SegmentPart part(output, SegmentChoice{k, n}, OutputPolicy::kOverwrite);
    int64_t total = 10;
    // The length is already known, so the measuring callback's -1 must not matter. Planning comes
    // first because the span decides which frame files are written below.
    const FrameSpan span = part.Plan(&total, false, [] { return -1; });
    if (KindOf(output) == MediaKind::kVideo) Touch(part.file(), "video bytes");
    for (int64_t f = span.begin; f < span.end && KindOf(output) == MediaKind::kSequence; ++f)
      Touch(SequenceName(output, f + 1));
    // Only what the renderer knows is filled in. The part's number, count, total, first frame and
    // byte size are left for `Commit` to add, which the test of a committed part checks.
    SegmentRecord r;
    r.job = "job";
    r.frames = span.end - span.begin;
    r.rate = {25, 1};
    r.inputs = {Path("in.mkv")};
    part.Commit(r);
  }
  // Gives an empty string when nothing was refused. Exceptions other than `UsageError` pass
  // through and fail the test.
  static std::string Refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const UsageError& e) {
      return e.message;
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(SegmentPartTest, TheWholeRenderOnlySkipsAnExistingOutput) {
  const std::string out = Path("out.mkv");
  SinkOptions sink;
  sink.audio.path = "in.mkv";
  for (OutputPolicy p : {OutputPolicy::kRefuse, OutputPolicy::kOverwrite, OutputPolicy::kSkip}) {
    SegmentPart part(out, SegmentChoice{}, p);
    EXPECT_FALSE(part.segmented());
    EXPECT_EQ(part.file(), out);
    EXPECT_FALSE(part.Skip(true));
    int64_t total = -1;
    // A whole render may run with an unknown length, so the callback fails the test if it is
    // called, and the span's end stays -1.
    const FrameSpan span = part.Plan(&total, false, [] {
      ADD_FAILURE() << "a whole render is not measured";
      return 5;
    });
    EXPECT_EQ(span.begin, 0);
    EXPECT_EQ(span.end, -1);
    part.ShapeSink(&sink);
    EXPECT_EQ(sink.audio.path, "in.mkv");
    // Holds under `kOverwrite` too: for a whole render `ShapeSink` leaves the caller's options
    // alone.
    EXPECT_FALSE(sink.overwrite);
  }
  Touch(out);
  EXPECT_FALSE(SegmentPart(out, SegmentChoice{}, OutputPolicy::kRefuse).Skip(true));
  EXPECT_TRUE(SegmentPart(out, SegmentChoice{}, OutputPolicy::kSkip).Skip(true));
}

TEST_F(SegmentPartTest, PlanSplitsTheRenderAndRefusesWhatCannotBeSplit) {
  const std::string out = Path("out.mkv");
  SegmentPart part(out, SegmentChoice{2, 3}, OutputPolicy::kRefuse);
  EXPECT_EQ(part.file(), Path("out.part-0002-of-0003.mkv"));
  int64_t total = -1;
  int measured = 0;
  // The length is unknown (-1), so `Plan` measures once and hands 11 back through `total`. Part 2
  // of 3 then begins at 11 * 2 / 3 = 7 and runs to the end.
  const FrameSpan span = part.Plan(&total, false, [&] { return ++measured, 11; });
  EXPECT_EQ(measured, 1);
  EXPECT_EQ(total, 11);
  EXPECT_EQ(span.begin, 7);
  EXPECT_EQ(span.end, 11);
  SinkOptions sink;
  sink.audio.path = "in.mkv";
  sink.encode.audio = AudioMode::kCopy;
  part.ShapeSink(&sink);
  // A part is rendered without sound even though copying was asked for. File numbers start at 1,
  // so the part that begins at frame 7 writes number 8 first.
  EXPECT_TRUE(sink.audio.path.empty());
  EXPECT_EQ(sink.encode.audio, AudioMode::kNone);
  EXPECT_EQ(sink.first_number, 8);
  EXPECT_FALSE(sink.overwrite);

  // A total of -1 sends `Plan` to the callback, where both -1 and 0 mean no usable length. The
  // limit of 10000000 frames holds whether the length was given or measured.
  struct Case {
    const char* output;
    int64_t total;
    bool still;
    int64_t measured;
    const char* error;
  } cases[] = {
      {"out.mkv", 10, true, -1, "--segment splits a clip; a still output is a single frame"},
      {"out.gif", 10, false, -1, "--segment: GIF outputs are rendered whole"},
      {"out.mkv", -1, false, -1, "--segment needs the render's length"},
      {"out.mkv", -1, false, 0, "--segment needs the render's length"},
      {"out.mkv", 2, false, -1, "--segment: 2 frames cannot be split into 3 parts"},
      {"out.mkv", 10000001, false, -1, "--segment: 10000001 frames are more than"},
      {"out.mkv", -1, false, 10000001, "--segment: 10000001 frames are more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SegmentPart p(Path(c.output), SegmentChoice{0, 3}, OutputPolicy::kRefuse);
    // `Plan` can write to the total, so it gets a copy.
    int64_t t = c.total;
    EXPECT_EQ(Refusal([&] { p.Plan(&t, c.still, [&] { return c.measured; }); })
                  .rfind(c.error, 0),
              0u);
  }
}

TEST_F(SegmentPartTest, ACommittedPartIsFinishedAndSkippedWithNo) {
  const std::string out = Path("out.mkv");
  Finish(out, 1, 2);
  SegmentRecord r;
  EXPECT_EQ(CheckPart(out, 1, 2, &r), "");
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.total, 10);
  // Part 1 of 2 of 10 frames covers 5 to 9. The 11 bytes are the length of the text `Finish` wrote
  // as the video. Input paths are stored in canonical form, so they do not depend on the folder a
  // later command runs in.
  EXPECT_EQ(r.begin, 5);
  EXPECT_EQ(r.frames, 5);
  EXPECT_EQ(r.bytes, 11);
  EXPECT_EQ(r.inputs, std::vector<std::string>{fs::weakly_canonical(Path("in.mkv")).string()});

  SegmentPart again(out, SegmentChoice{1, 2}, OutputPolicy::kSkip);
  EXPECT_TRUE(again.Skip(true));
  EXPECT_FALSE(SegmentPart(out, SegmentChoice{0, 2}, OutputPolicy::kSkip).Skip(true));
  // Rendered again, the part loses its record before its first frame.
  SegmentPart over(out, SegmentChoice{1, 2}, OutputPolicy::kOverwrite);
  EXPECT_FALSE(over.Skip(true));
  over.CheckOutputs({}, true);
  // The old record has to go before the old video is touched; a render that stops halfway would
  // otherwise still look finished. The video is still there at this point, and the part already
  // counts as unfinished.
  over.BeforeFirstFrame();
  EXPECT_FALSE(fs::exists(over.record()));
  EXPECT_NE(CheckPart(out, 1, 2, &r), "");
}

TEST_F(SegmentPartTest, LeftoversOfAnUnfinishedPartAreRefusedUnlessYesOrNo) {
  const std::string out = Path("out.mkv");
  SegmentPart probe(out, SegmentChoice{0, 2}, OutputPolicy::kRefuse);
  Touch(probe.file());
  SegmentPart refuse(out, SegmentChoice{0, 2}, OutputPolicy::kRefuse);
  EXPECT_EQ(Refusal([&] { refuse.CheckOutputs({}, true); }),
            probe.file() + " is not a finished part: part 0 of 2 is missing: " + probe.record() +
                " is not there (its render has not finished, or failed); -y (--overwrite) or -n "
                "(--no-overwrite) renders it again");
  // -n skips finished work only. A video without its record is unfinished, so both policies render
  // it again and the sink must be allowed to replace the file.
  for (OutputPolicy p : {OutputPolicy::kOverwrite, OutputPolicy::kSkip}) {
    SegmentPart part(out, SegmentChoice{0, 2}, p);
    EXPECT_FALSE(part.Skip(true));
    part.CheckOutputs({}, true);
    SinkOptions sink;
    part.ShapeSink(&sink);
    EXPECT_TRUE(sink.overwrite);
  }
  // A record alone is a leftover too, and is named.
  fs::remove(probe.file());
  Touch(probe.record(), "not a record");
  EXPECT_EQ(Refusal([&] {
              SegmentPart(out, SegmentChoice{0, 2}, OutputPolicy::kRefuse).CheckOutputs({}, true);
            }).rfind(probe.record() + " is not a finished part: " + probe.record() +
                         ": not a part record",
                     0),
            0u);
}

TEST_F(SegmentPartTest, TheJoinedVideoIsRefusedBeforeAnyPartIsRendered) {
  const std::string out = Path("out.mkv");
  Touch(out);
  SegmentPart refuse(out, SegmentChoice{0, 2}, OutputPolicy::kRefuse);
  EXPECT_FALSE(refuse.Skip(true));
  EXPECT_EQ(Refusal([&] { refuse.CheckOutputs({}, true); }),
            out + " exists; -y (--overwrite) renders the parts to replace it, -n skips them");
  // With the joined video in place there is nothing left for a part to add, so -n skips it
  // although the part itself has no files.
  EXPECT_TRUE(SegmentPart(out, SegmentChoice{0, 2}, OutputPolicy::kSkip).Skip(true));
  FileId id;
  ASSERT_TRUE(FileIdOf(out, &id));
  SegmentPart overwrite(out, SegmentChoice{0, 2}, OutputPolicy::kOverwrite);
  // The output is passed here as one of the render's inputs. Even -y must not replace a file that
  // is being read; the next call shows that the same policy passes without that clash.
  EXPECT_NE(Refusal([&] { overwrite.CheckOutputs({id}, true); }), "");
  overwrite.CheckOutputs({}, true);
}

TEST_F(SegmentPartTest, ASequencesFramesWithoutARecordMayBeAnotherRenders) {
  const std::string out = Path("f_%04d.png");
  // File 7 is frame 6 of the render, inside part 1's span of 5 to 9 (files 6 to 10) and outside
  // part 0's (files 1 to 5). The clash shows up in `Plan` because the span is not known before.
  Touch(SequenceName(out, 7));
  SegmentPart part(out, SegmentChoice{1, 2}, OutputPolicy::kRefuse);
  EXPECT_EQ(part.file(), out);
  int64_t total = 10;
  EXPECT_EQ(Refusal([&] { part.Plan(&total, false, [] { return -1; }); }),
            SequenceName(out, 7) + " exists, and part 1 of 2 has no record (" + part.record() +
                "): it may be another render's frame; -y (--overwrite) renders the part over it");
  // Part 0's frames are not part 1's business.
  SegmentPart other(out, SegmentChoice{0, 2}, OutputPolicy::kRefuse);
  EXPECT_EQ(other.Plan(&total, false, [] { return -1; }).end, 5);
  SegmentPart over(out, SegmentChoice{1, 2}, OutputPolicy::kOverwrite);
  EXPECT_EQ(over.Plan(&total, false, [] { return -1; }).begin, 5);

  Finish(out, 1, 2);
  SegmentRecord r;
  EXPECT_EQ(CheckPart(out, 1, 2, &r), "");
  // There is no single video whose size could be recorded; -1 tells `CheckPart` to look for the
  // frames.
  EXPECT_EQ(r.bytes, -1);
  EXPECT_TRUE(SegmentPart(out, SegmentChoice{1, 2}, OutputPolicy::kSkip).Skip(true));
}

TEST_F(SegmentPartTest, FindsOnlyRecordsNamedAsQfxNamesThem) {
  const std::string out = Path("out.mkv");
  // The first two names are the valid ones. The others fail on too few digits, a part equal to its
  // count, another extension, another output's name, a trailing suffix and a part that is no
  // number. The files hold no real record, so the search goes by name alone.
  for (const char* name :
       {"out.part-0001-of-0003.qfxpart", "out.part-0000-of-0002.qfxpart",
        "out.part-01-of-0003.qfxpart", "out.part-0003-of-0003.qfxpart",
        "out.part-0000-of-0003.mkv", "other.part-0000-of-0003.qfxpart",
        "out.part-0002-of-0003.qfxpart.tmp", "out.part-x-of-0003.qfxpart"})
    Touch(Path(name));
  // Records of different splits are reported together, so a caller can see leftovers of a 2-part
  // render beside a 3-part one.
  const std::set<std::pair<int64_t, int64_t>> want{{1, 3}, {0, 2}};
  EXPECT_EQ(FindSegmentRecords(out), want);
  EXPECT_NE(Refusal([&] { FindSegmentRecords(Path("missing/out.mkv")); }), "");
}

}  // namespace
}  // namespace qfx::host
