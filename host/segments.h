// Pieces of one render made apart (on several machines, by a cluster scheduler's array of tasks)
// and joined into the output: `qfx render ... --segment K/N` renders the K-th of N equal frame
// ranges of the whole render's timeline; `qfx join OUTPUT` checks and concatenates them.
//
// A part of a video output "out.mkv" is "out.part-0003-of-0016.mkv"; a part of a numbered
// sequence writes its frames under the sequence's own numbers. Beside each finished part lies
// its record ("out.part-0003-of-0016.qfxpart", host/part_record.h), written last.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "host/media.h"

namespace qfx::host {

// Parts a render may be split into.
constexpr int64_t kMaxSegments = 100000;
// Frames a split render may have: as many as --frames takes. A part record claiming more is
// damaged, and the join, which looks for every frame of a sequence, never trusts one.
constexpr int64_t kMaxSegmentedFrames = 10000000;

struct SegmentChoice {
  int64_t index = -1;  // K, from 0
  int64_t count = 0;   // N; 0: the whole render
};

// "K/N", or "auto/N" with K from the environment: SLURM_ARRAY_TASK_ID (a Slurm job array), else
// JOB_COMPLETION_INDEX (a Kubernetes Indexed Job). `getenv` is std::getenv outside tests.
// Throws UsageError.
SegmentChoice ParseSegment(const std::string& text, const char* (*getenv)(const char*));

// Frames [begin, end) of part `index` of `count` of a `total`-frame render: ranges that differ
// by at most one frame, each beginning where the one before ends.
struct FrameSpan {
  int64_t begin = 0;
  int64_t end = 0;
};
FrameSpan SegmentSpan(int64_t total, int64_t index, int64_t count);

// The file a part writes: "out.part-0003-of-0016.mkv" for a video; the pattern itself for a
// sequence. And the name of its record.
std::string SegmentOutputName(const std::string& output, int64_t index, int64_t count);
std::string SegmentRecordName(const std::string& output, int64_t index, int64_t count);
// "out.part-K-of-N.qfxpart": what the records of OUTPUT's parts are called, for messages.
std::string SegmentRecordPattern(const std::string& output);
// The parts' records present beside OUTPUT, as (index, count) pairs. Throws UsageError when
// the folder cannot be read.
std::set<std::pair<int64_t, int64_t>> FindSegmentRecords(const std::string& output);

// A short hexadecimal fingerprint of `text` (64-bit FNV-1a), stable across builds and machines.
std::string Fingerprint(const std::string& text);

// What a render does with an output that is already there.
enum class OutputPolicy { kRefuse, kOverwrite, kSkip };

struct SegmentRecord;

// One render's outputs seen as a part of a split render (choice.count 0: the whole render,
// for which only Skip and Plan have anything to do). A part writes its own file (or its frames
// of a sequence) and, when it is complete, a record beside it; a finished part is one whose
// record describes it whole. Run the calls in this order.
class SegmentPart {
 public:
  // Looks at what earlier renders left under the part's names.
  SegmentPart(const std::string& output, SegmentChoice choice, OutputPolicy existing);

  bool segmented() const { return choice_.count > 0; }
  // The file this render writes.
  const std::string& file() const { return file_; }
  const std::string& record() const { return record_; }
  // True when -n leaves this render out (its output, the joined video or this finished part is
  // there); says so on standard error unless `quiet`.
  bool Skip(bool quiet) const;
  // Once the inputs are known and before anything is rendered: refuses a joined video that
  // would write over an input or an existing file, and what an unfinished render of this part
  // left unless -y or -n. Throws UsageError.
  void CheckOutputs(const std::set<FileId>& inputs, bool quiet) const;
  // The frames to render: all `*total` of them, or this part's. A render of unknown length
  // (*total < 0) is measured by `count`, which returns -1 when it cannot; the effect's clock
  // stays the one the whole render would run on. Throws UsageError.
  FrameSpan Plan(int64_t* total, bool still_output, const std::function<int64_t()>& count);
  // A part carries no sound (the join adds the render's whole span of it in one piece, so no
  // seam can fall inside the sound), and -n renders an unfinished part again over what it left.
  void ShapeSink(SinkOptions* options) const;
  // A record left by an earlier render of this part goes before any frame is written.
  void BeforeFirstFrame() const;
  // After the output is complete: writes the part's record, filling in the part's index, count,
  // total and first frame and the video's size, with the paths made absolute. Throws
  // RenderError.
  void Commit(const SegmentRecord& record) const;

 private:
  SegmentChoice choice_;
  std::string output_;  // of the whole render
  OutputPolicy existing_;
  bool video_ = false;
  std::string file_, record_;
  bool joined_exists_ = false;
  std::string unfinished_;  // why the part is not finished; empty when it is
  bool finished_ = false;
  bool part_file_left_ = false;
  bool leftovers_ = false;
  FrameSpan span_;
  int64_t total_ = 0;
};

}  // namespace qfx::host
