// The timeline of a render, worked out from the options and what the inputs declare: how many
// frames, which frame of every input each one shows, the effect's clock, and the span of sound a
// video output carries. No file is touched here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/video_writer.h"

namespace qfx::host {

// Length of a clip made from still inputs when neither --frames nor --duration is given.
constexpr double kDefaultStillClipSeconds = 2.0;

constexpr double kTicksPerSecond = 1e7;  // the module's 100-ns units

// What an input declares about itself once opened.
struct SourceFacts {
  bool still = false;
  int64_t frame_count = -1;  // -1 when unknown
  bool count_exact = true;   // counted, not worked out from a time
  FrameRate rate;            // unknown when the input has none
  double start_seconds = 0;  // of frame 0 on a video's clock
};

// The options that shape the timeline (seconds < 0 and counts < 0: unset).
struct TimelineOptions {
  std::vector<std::string> inputs;  // the inputs' names, for messages
  bool still_output = false;
  double duration = -1.0;
  double at = -1.0;
  double start = -1.0;
  double to = -1.0;
  FrameRate fps;  // unknown: unset
  bool retime = false;  // --retime: clips play one frame per output frame at --fps
  int64_t frames = -1;
  bool hold_last = false;
};

// Where the output's frames come from. Output frame n is drawn at n / rate seconds of the
// effect and shows frame first[i] + InputFrameOf(t, i, n) of every clip input i (stills show
// their one picture): the frame on screen at that time, so a clip at another rate keeps its
// length, its frames repeated or dropped. A render may cover any range of output frames with
// the same timeline, which is what lets pieces of one render be made apart.
struct Timeline {
  FrameRate rate;         // of the output, and of the effect's clock
  FrameRate input_rate;   // of the first input's frames
  int64_t frames = -1;    // -1: until the first input ends
  int64_t expected = -1;  // frames the inputs should give; a transition runs over these
  double duration = 0;    // seconds the effect lasts (the module's duration)
  bool still_output = false;
  double at = 0;               // time of a still output
  std::vector<int64_t> first;  // per input
  std::vector<FrameRate> input_rates;  // per input: the rate its frames are picked at
  std::vector<bool> convert;           // per input: picked by time (its rate is not the output's)
};

// One entry of `sources` per input, the first first. Throws UsageError naming the option that
// does not fit the inputs.
Timeline PlanTimeline(const TimelineOptions& options, const std::vector<SourceFacts>& sources);

// The effect's clock at output frame n.
struct FrameTime {
  double seconds = 0;    // what keyframed settings are read at
  int64_t position = 0;  // in kTicksPerSecond
  double fraction = 0;   // of the render, 0..1: the progress a transition shows
};
FrameTime TimeOfFrame(const Timeline& timeline, int64_t n);

// The frame of input i, counted from first[i], that output frame n shows.
int64_t InputFrameOf(const Timeline& timeline, size_t i, int64_t n);

// The frame of a clip at `rate` on screen at `seconds`: the last one that starts by then.
int64_t FrameOnScreen(double seconds, FrameRate rate);

// What the sound policy looks at.
struct SoundFacts {
  std::string first_input;
  bool video_input = false;   // the first input is a video
  bool video_output = false;  // the output is a video
  SourceFacts first;
  FrameRate fps;  // --fps; unknown: unset
  bool retime = false;  // --retime
  AudioMode mode = AudioMode::kAuto;
};

struct SoundPlan {
  AudioSpan audio;        // path empty: no sound
  bool re_timed = false;  // --retime drops the first input's sound (worth a note under kAuto)
};

// A video made from a video keeps its sound unless --retime changes its timing. Throws
// UsageError when --audio asks for a sound this render cannot have.
SoundPlan PlanSound(const Timeline& timeline, const SoundFacts& facts);

// "2.00 s".
std::string SecondsText(double seconds);

}  // namespace qfx::host
