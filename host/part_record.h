// The record beside a finished part of a split render ("out.part-0003-of-0016.qfxpart"): it
// names the render the part belongs to (a fingerprint of everything that decides its frames),
// its frame range, the render's inputs (which the join must not write over) and what the join
// needs for the sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/segments.h"
#include "host/video_writer.h"

namespace qfx::host {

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

}  // namespace qfx::host
