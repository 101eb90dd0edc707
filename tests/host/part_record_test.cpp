// The part record: written whole, read back strictly, and a part checked against it.
#include "host/part_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/media.h"
#include "host/module_host.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

// Each test works with real files in a folder of its own. The base case is `Sample()`, a
// consistent record that tests write with `WriteSegmentRecord`, change in one place, and read back
// through `ReadSegmentRecord` or `CheckPart`. A test that needs different facts changes its own
// copy, so the sample's numbers must keep agreeing with each other and with the expected messages.
class PartRecordTest : public testing::Test {
 protected:
  // The process id and the test's name keep test processes that run side by side out of each
  // other's files. The folder is emptied first, because a run that died before `TearDown` may have
  // left one under a reused id.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qfx_part_record_test_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
  // test reads the file or asks its size. A file already there is replaced.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Part 1 of 3 of a 10-frame render: it begins at 10 * 1 / 3 = 3 and the next part at 10 * 2 / 3
  // = 6, hence 3 frames. `bytes` is 4 to match the video "four" written by the `CheckPart` test.
  // The awkward values are deliberate: a space and a newline in a path would break a plain text
  // line, and 0.1 has no exact binary form, so a shortened number would read back different.
  static SegmentRecord Sample() {
    SegmentRecord r;
    r.job = "0123456789abcdef";
    r.index = 1;
    r.count = 3;
    r.total = 10;
    r.begin = 3;
    r.frames = 3;
    r.rate = {30000, 1001};
    r.bytes = 4;
    r.audio.path = "/in dir/sound\nwith a newline.mkv";
    r.audio.begin = 0.1;
    r.audio.from_start = false;
    r.audio_mode = AudioMode::kEncode;
    r.inputs = {"/a b.mkv", "/second.png"};
    return r;
  }

  fs::path dir_;
};

TEST_F(PartRecordTest, ReadsBackWhatWasWrittenAndLeavesNoTemporary) {
  const std::string path = Path("out.part-0001-of-0003.qfxpart");
  for (AudioMode mode : {AudioMode::kAuto, AudioMode::kCopy, AudioMode::kEncode,
                         AudioMode::kNone}) {
    SegmentRecord w = Sample();
    w.audio_mode = mode;
    // Without sound there is no path to keep, so this round also checks that an empty path
    // survives the trip.
    if (mode == AudioMode::kNone) w.audio.path.clear();
    WriteSegmentRecord(path, w);
    SegmentRecord r;
    std::string why;
    ASSERT_TRUE(ReadSegmentRecord(path, &r, &why)) << why;
    EXPECT_EQ(r.job, w.job);
    EXPECT_EQ(r.index, w.index);
    EXPECT_EQ(r.count, w.count);
    EXPECT_EQ(r.total, w.total);
    EXPECT_EQ(r.begin, w.begin);
    EXPECT_EQ(r.frames, w.frames);
    EXPECT_EQ(r.rate.num, w.rate.num);
    EXPECT_EQ(r.rate.den, w.rate.den);
    EXPECT_EQ(r.bytes, w.bytes);
    EXPECT_EQ(r.audio.path, w.audio.path);
    EXPECT_EQ(r.audio.begin, w.audio.begin);  // written with every digit
    EXPECT_EQ(r.audio.from_start, w.audio.from_start);
    EXPECT_EQ(r.audio_mode, w.audio_mode);
    EXPECT_EQ(r.inputs, w.inputs);
  }
  // Four records were written to the same name, so exactly one entry shows both that a rewrite
  // replaces the old record and that no helper file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_THROW(WriteSegmentRecord(Path("missing/x.qfxpart"), Sample()), RenderError);
}

TEST_F(PartRecordTest, DamagedRecordsAreNotRecords) {
  const std::string good = Path("good.qfxpart");
  WriteSegmentRecord(good, Sample());
  const std::string text = Read(good);
  // Changes the first match only. A pattern that is no longer in the text fails the test here;
  // otherwise the case would go on with an undamaged record and blame the reader.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // Each case breaks one rule and leaves the rest of the record valid, so a refusal can be traced
  // to that rule. For example "part 3 3" fails because parts count from 0 and the last of three is
  // 2, and "frames 3 11" claims 11 frames of a 10-frame render. Paths are stored as hex pairs, 2f
  // being the slash, which is why an odd digit count is damage.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"another version", replace("qfx-part 2\n", "qfx-part 1\n")},
      {"empty", ""},
      {"cut short", text.substr(0, text.find("inputs"))},
      {"a misspelt key", replace("total 10\n", "totals 10\n")},
      {"part past the count", replace("part 1 3", "part 3 3")},
      {"no parts", replace("part 1 3", "part 0 0")},
      {"more parts than allowed", replace("part 1 3", "part 1 100001")},
      {"unknown rate", replace("rate 30000 1001", "rate 0 1")},
      {"negative start", replace("frames 3 3", "frames -1 3")},
      // A join would look for every frame of a sequence this long.
      {"a render longer than a split one may be", replace("total 10\n", "total 10000001\n")},
      {"a part longer than a split render may be", replace("frames 3 3", "frames 3 10000001")},
      {"a part longer than its render", replace("frames 3 3", "frames 3 11")},
      {"unknown sound mode", replace("audio encode", "audio loud")},
      {"from_start not 0 or 1", replace(" 0 2f", " 2 2f")},
      {"odd hex in a path", replace("inputs 2 2f", "inputs 2 2")},
      {"a digit that is not hex", replace("inputs 2 2f", "inputs 2 zf")},
      {"no inputs", replace("inputs 2", "inputs 0")},
      {"too many inputs", replace("inputs 2", "inputs 9")},
      {"fewer inputs than counted", replace("inputs 2", "inputs 3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("bad.qfxpart");
    Write(path, c.bytes);
    SegmentRecord r;
    // A marker set beforehand shows that a failed read leaves the caller's record as it was, with
    // no half-parsed fields.
    r.job = "untouched";
    std::string why;
    EXPECT_FALSE(ReadSegmentRecord(path, &r, &why));
    EXPECT_EQ(why, "not a part record of this version of qfx");
    EXPECT_EQ(r.job, "untouched");
  }
  std::string why;
  SegmentRecord r;
  // The text in front is a valid record, so only the size can be the reason, and the message
  // differs from the one for damage.
  Write(Path("big.qfxpart"), text + std::string(64 * 1024, ' '));
  EXPECT_FALSE(ReadSegmentRecord(Path("big.qfxpart"), &r, &why));
  EXPECT_EQ(why, "too large to be a part record");
  EXPECT_FALSE(ReadSegmentRecord(Path("none.qfxpart"), &r, &why));
  EXPECT_EQ(why, "not found");
}

TEST_F(PartRecordTest, CheckPartNamesWhatIsWrong) {
  const std::string out = Path("out.mkv");
  const std::string record = SegmentRecordName(out, 1, 3);
  const std::string video = SegmentOutputName(out, 1, 3);
  // Writes both files afresh, the record with one change and a video of the 4 bytes it promises,
  // so nothing an earlier case removed or spoiled carries over to a case that uses it.
  const auto with = [&](auto change) {
    SegmentRecord r = Sample();
    change(r);
    WriteSegmentRecord(record, r);
    Write(video, "four");
  };
  // `make` runs just before the check, not when the table is built, since all cases share the same
  // two files. An empty `problem` means the part counts as finished.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string problem;
  } cases[] = {
      {"finished", [&] { with([](SegmentRecord&) {}); }, ""},
      {"no record", [&] { fs::remove(record); },
       "part 1 of 3 is missing: " + record +
           " is not there (its render has not finished, or failed)"},
      {"not a record", [&] { Write(record, "junk"); },
       record + ": not a part record of this version of qfx"},
      {"another part's record", [&] { with([](SegmentRecord& r) { r.index = 2; }); },
       record + " describes part 2 of 3, not part 1 of 3"},
      {"another start", [&] { with([](SegmentRecord& r) { r.begin = 4; }); },
       record + " starts at frame 4, not 3"},
      {"short", [&] { with([](SegmentRecord& r) { r.frames = 2; }); },
       "part 1 of 3 is short: 2 of its 3 frames were rendered (an input gave out); render it "
       "again"},
      {"no video", [&] { with([](SegmentRecord&) {}), fs::remove(video); },
       "part 1 of 3 is missing: " + video + " is not there"},
      {"replaced video", [&] { with([](SegmentRecord&) {}), Write(video, "other"); },
       video + " is not the file its render wrote (5 bytes, not 4): truncated or replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    SegmentRecord r;
    EXPECT_EQ(CheckPart(out, 1, 3, &r), c.problem);
  }

  // A sequence's part is finished when each of its frames is there.
  const std::string seq = Path("f_%03d.png");
  // A sequence has no single file to measure, so `bytes` is -1 and the frames themselves are
  // looked for. File numbers start at 1: frames 3 to 5 of the render are files 4 to 6, so with 4
  // and 5 written the message must name 6.
  SegmentRecord r = Sample();
  r.bytes = -1;
  WriteSegmentRecord(SegmentRecordName(seq, 1, 3), r);
  for (int64_t n = 4; n <= 5; ++n) Write(SequenceName(seq, n), "x");
  EXPECT_EQ(CheckPart(seq, 1, 3, &r), "part 1 of 3 is short: " + SequenceName(seq, 6) +
                                          " is not there");
  Write(SequenceName(seq, 6), "x");
  EXPECT_EQ(CheckPart(seq, 1, 3, &r), "");
}

}  // namespace
}  // namespace qfx::host
