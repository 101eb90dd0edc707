// Pieces of one render made apart (on several machines, by a cluster scheduler's array of tasks)
// and joined into the output: `qfx render ... --segment K/N` renders the K-th of N equal frame
// ranges of the whole render's timeline; `qfx join OUTPUT` checks and concatenates them.
//
// A part of a video output "out.mkv" is "out.part-0003-of-0016.mkv"; a part of a numbered
// sequence writes its frames under the sequence's own numbers. Beside each finished part lies
// its record ("out.part-0003-of-0016.qfxpart"), written last, which names the render it belongs
// to (a fingerprint of everything that decides its frames), its frame range, the render's
// inputs (which the join must not write over) and what the join needs for the sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/video_writer.h"

namespace qfx::host {

// Parts a render may be split into.
constexpr int64_t kMaxSegments = 100000;

struct SegmentChoice {
  int64_t index = -1;  // K, from 0
  int64_t count = 0;   // N; 0: the whole render
};

// "K/N", or "auto/N" with K from the environment: SLURM_ARRAY_TASK_ID (a Slurm job array), else
// JOB_COMPLETION_INDEX (a Kubernetes Indexed Job). `getenv` is std::getenv outside tests.
// Throws UsageError.
SegmentChoice ParseSegment(const std::string& text, const char* (*getenv)(const char*));

// Frames [begin, end) of part `index` of `count` of a `total`-frame render: equal ranges, the
// longer ones last.
struct FrameSpan {
  int64_t begin = 0;
  int64_t end = 0;
};
FrameSpan SegmentSpan(int64_t total, int64_t index, int64_t count);

// The file a part writes: "out.part-0003-of-0016.mkv" for a video; the pattern itself for a
// sequence. And the name of its record.
std::string SegmentOutputName(const std::string& output, int64_t index, int64_t count);
std::string SegmentRecordName(const std::string& output, int64_t index, int64_t count);

struct SegmentRecord {
  std::string job;  // fingerprint of the whole render
  int64_t index = 0, count = 0;
  int64_t total = 0;  // frames of the whole render
  int64_t begin = 0, frames = 0;
  FrameRate rate;
  int64_t bytes = -1;  // size of a video part; -1 for a sequence
  // The sound the joined video carries (path empty: none).
  AudioSpan audio;
  AudioMode audio_mode = AudioMode::kAuto;
  // The render's inputs as absolute paths, so that a join elsewhere can still tell them.
  std::vector<std::string> inputs;
};

// Written to a temporary name and renamed, so a record exists only whole. Throws RenderError.
void WriteSegmentRecord(const std::string& path, const SegmentRecord& record);
// False with the reason in `why` when the file is missing or not a record.
bool ReadSegmentRecord(const std::string& path, SegmentRecord* record, std::string* why);

// Empty when part `index` of `count` of OUTPUT is finished: its record reads and describes
// that part with all its frames, and its video has the recorded size (a sequence's part: each of
// its frames is there). Else what is wrong, naming the part. Fills `record` when it reads.
std::string CheckPart(const std::string& output, int64_t index, int64_t count,
                      SegmentRecord* record);

// A short hexadecimal fingerprint of `text` (64-bit FNV-1a), stable across builds and machines.
std::string Fingerprint(const std::string& text);

struct JoinOptions {
  std::string output;
  bool overwrite = false;
  bool keep_parts = false;
  bool quiet = false;
};

// Checks that every part of OUTPUT is there, whole and of one render, then concatenates the
// video parts without encoding again (with the sound cut to the render's span) or, for a
// sequence, confirms every frame; removes the parts unless asked to keep them. A video OUTPUT
// that is one of the render's inputs or one of its parts is refused. Nothing is written or
// removed when a check fails. Throws UsageError or RenderError.
void RunJoin(const JoinOptions& options);

}  // namespace qfx::host
