// The timeline of a render and its sound span, from the options and the inputs' own facts.
#include "host/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/av_util.h"
#include "host/module_host.h"

namespace qfx::host {
namespace {

// "has 50 frames (2.00 s at 25 fps)".
std::string Length(int64_t frames, FrameRate rate) {
  std::string out = std::to_string(frames) + " frame" + (frames == 1 ? "" : "s");
  if (rate.known())
    out += " (" + SecondsText(FramesToSeconds(frames, rate)) + " at " + FormatFrameRate(rate) +
           " fps)";
  return out;
}

// Refuses a render longer than a clip input unless --hold-last asks for its last frame.
void CheckLength(const TimelineOptions& o, const std::vector<SourceFacts>& s, const Timeline& t,
                 size_t i, int64_t needed_frames) {
  const SourceFacts& src = s[i];
  if (src.still || src.frame_count < 0 || needed_frames <= 0 || o.hold_last) return;
  // In frames of the input.
  const int64_t needed = InputFrameOf(t, i, needed_frames - 1) + 1;
  const int64_t avail = src.frame_count - t.first[i];
  // A length worked out from a duration may be a frame out.
  const int64_t slack = src.count_exact ? 0 : 1;
  if (needed <= avail + slack) return;
  const FrameRate rate = t.input_rates[i];
  throw UsageError{o.inputs[i] + " has " + Length(avail, rate) +
                   (t.first[i] > 0 ? " after --start" : "") + "; the render needs " +
                   std::to_string(needed) + " (--frames, --duration or --to); --hold-last " +
                   "repeats its last frame"};
}

}  // namespace

std::string SecondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

Timeline PlanTimeline(const TimelineOptions& o, const std::vector<SourceFacts>& s) {
  if (o.retime && !o.fps.known()) throw UsageError{"--retime plays a clip's frames at --fps; give --fps"};
  Timeline t;
  bool all_still = true;
  for (const SourceFacts& src : s) all_still = all_still && src.still;
  const SourceFacts& first = s[0];
  t.rate = o.fps.known() ? o.fps : first.rate.known() ? first.rate : FrameRate{25, 1};
  t.input_rate = first.rate.known() ? first.rate : t.rate;
  t.still_output = o.still_output;
  t.first.assign(s.size(), 0);
  for (size_t i = 0; i < s.size(); ++i) {
    const FrameRate own = i == 0 ? t.input_rate : s[i].rate.known() ? s[i].rate : t.rate;
    // A clip is converted only when its known rate differs from the output's; --retime turns this
    // off, so its frames play one for one. An unconverted input is listed at the output rate,
    // while t.input_rate keeps the first input's own rate for --start, --to and the sound.
    const bool convert = !s[i].still && !o.retime && s[i].rate.known() &&
                         (own.num != t.rate.num || own.den != t.rate.den);
    t.input_rates.push_back(convert ? own : t.rate);
    t.convert.push_back(convert);
  }
  // Output frames that a span of the first input's frames lasts.
  const auto output_frames = [&](int64_t input_frames) -> int64_t {
    if (!t.convert[0]) return input_frames;
    const long double seconds = static_cast<long double>(input_frames) * t.input_rate.den /
                                t.input_rate.num;
    // Rounds up so that a partly filled last output frame counts: 10 frames at 24 fps last 10.42
    // frames at 25 fps, which gives 11. The small subtraction keeps rounding error on a whole
    // number from adding a frame.
    return static_cast<int64_t>(std::ceil(seconds * t.rate.num / t.rate.den - 1e-6L));
  };

  // The part of the first input: --start, and --to or --duration.
  if (o.start >= 0 || o.to >= 0) {
    if (first.still)
      throw UsageError{"--start and --to pick a part of a clip; " + o.inputs[0] + " is a still"};
    if (o.to >= 0 && o.duration >= 0) throw UsageError{"give --to or --duration, not both"};
    if (o.to >= 0 && o.frames >= 0) throw UsageError{"give --to or --frames, not both"};
  }
  // --start and --to take the frames that start in [start, to), as a player shows them.
  const int64_t start = o.start >= 0 ? FirstFrameFrom(o.start, t.input_rate) : 0;
  t.first[0] = start;
  if (start > 0 && first.frame_count >= 0 && start >= first.frame_count)
    throw UsageError{"--start " + SecondsText(o.start) + " is past the end of " + o.inputs[0] +
                     ", which has " + Length(first.frame_count, t.input_rate)};
  int64_t range = -1;  // frames between --start and --to
  if (o.to >= 0) {
    range = FirstFrameFrom(o.to, t.input_rate) - start;
    if (range <= 0)
      throw UsageError{"--to " + SecondsText(o.to) + " must come after --start " +
                       SecondsText(std::max(o.start, 0.0))};
  }
  // In the first input's frames after --start; -1 when its length is unknown.
  const int64_t available = first.frame_count >= 0 ? first.frame_count - start : -1;

  if (t.still_output) {
    if (o.frames > 1) throw UsageError{"a still output holds one frame; drop --frames"};
    t.frames = 1;
    // A still output also has a duration, that of the clip it stands for: it places the default
    // time at the middle and is the divisor for the fraction in TimeOfFrame.
    if (o.duration >= 0)
      t.duration = o.duration;
    else if (range > 0)
      t.duration = FramesToSeconds(range, t.input_rate);
    else if (!all_still && available > 0)
      t.duration = FramesToSeconds(available, t.input_rate);
    else
      t.duration = kDefaultStillClipSeconds;
    t.at = o.at >= 0 ? o.at : t.duration / 2;
    if (!all_still) {
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].still) continue;
        // Counted from the input's first used frame at the rate it plays at: at 1 s, a clip listed
        // at 50 fps gives 50, one listed at 25 fps gives 25.
        int64_t index = FrameOnScreen(t.at, t.input_rates[i]);
        // Half of a clip's length can fall on one past its last frame.
        if (i == 0 && o.at < 0 && available > 0) index = std::min(index, available - 1);
        const int64_t avail = s[i].frame_count >= 0 ? s[i].frame_count - t.first[i] : -1;
        if (avail >= 0 && index >= avail) {
          if (!o.hold_last)
            throw UsageError{"--at " + SecondsText(t.at) + " is past the end of " + o.inputs[i] +
                             ", which has " + Length(avail, t.input_rate) +
                             (i == 0 && start > 0 ? " after --start" : "") +
                             "; --hold-last takes its last frame"};
          t.first[i] += avail - 1;
        } else {
          // For a still output t.first ends as the very frame to show, since InputFrameOf returns
          // the output frame number unchanged there.
          t.first[i] += index;
        }
      }
    }
    return t;
  }

  if (o.at >= 0) throw UsageError{"--at sets the time of a still output; this output is a clip"};
  // --frames wins over --duration for the count, yet --duration still sets t.duration below, so
  // the two may describe different lengths.
  if (o.frames >= 0)
    t.frames = o.frames;
  else if (o.duration >= 0)
    t.frames = SecondsToFrames(o.duration, t.rate);
  else if (range > 0 && t.convert[0])
    // The output's frames that start in the span, from the first frame shown.
    t.frames = FirstFrameFrom(o.to - FramesToSeconds(start, t.input_rate), t.rate);
  else if (range > 0)
    t.frames = range;
  else if (all_still)
    t.frames = SecondsToFrames(kDefaultStillClipSeconds, t.rate);
  else if (first.count_exact)
    t.frames = output_frames(available);
  else
    t.frames = -1;  // a length worked out from a duration: read to the end
  if (t.frames == 0) throw UsageError{"nothing to render: zero frames"};
  // While frames stays -1, this estimate gives TimeOfFrame its fraction and the other inputs a
  // length to be checked against.
  t.expected = t.frames >= 0 ? t.frames : available >= 0 ? output_frames(available) : -1;
  if (o.duration >= 0)
    t.duration = o.duration;
  else if (t.expected > 0)
    t.duration = FramesToSeconds(t.expected, t.rate);
  // With an open length the first input is read to its end and sets the length itself, so only the
  // others are checked; CheckLength passes when the estimate is -1 too.
  if (t.frames >= 0)
    for (size_t i = 0; i < s.size(); ++i) CheckLength(o, s, t, i, t.frames);
  else
    for (size_t i = 1; i < s.size(); ++i) CheckLength(o, s, t, i, t.expected);
  return t;
}

FrameTime TimeOfFrame(const Timeline& t, int64_t n) {
  FrameTime time;
  time.seconds = t.still_output ? t.at : FramesToSeconds(n, t.rate);
  time.position = std::llround(time.seconds * kTicksPerSecond);
  double fraction = 0.0;
  if (t.still_output)
    fraction = t.duration > 0 ? t.at / t.duration : 0.0;
  else if (t.expected > 1)
    fraction = static_cast<double>(n) / static_cast<double>(t.expected - 1);
  time.fraction = std::clamp(fraction, 0.0, 1.0);
  return time;
}

int64_t FrameOnScreen(double seconds, FrameRate rate) {
  if (!rate.known() || seconds <= 0) return 0;
  const long double frames = static_cast<long double>(seconds) * rate.num / rate.den;
  // The small addition keeps a time that rounding left just under a frame's start on that frame.
  // At 25 fps, 0.04 s and 0.05 s both give frame 1.
  return static_cast<int64_t>(std::floor(frames + 1e-6L));
}

int64_t InputFrameOf(const Timeline& t, size_t i, int64_t n) {
  if (t.still_output || i >= t.convert.size() || !t.convert[i]) return n;
  // Exact in integers: the frame at rate r_in on screen at n / r_out seconds.
  const FrameRate in = t.input_rates[i];
  // The products can outgrow 64 bits, hence the wider type. Output frame 100 at 25 fps from a
  // 30000/1001 input is 3000000 / 25025, cut down to frame 119.
  const __int128 num = static_cast<__int128>(n) * t.rate.den * in.num;
  const __int128 den = static_cast<__int128>(t.rate.num) * in.den;
  return static_cast<int64_t>(num / den);
}

SoundPlan PlanSound(const Timeline& t, const SoundFacts& f) {
  SoundPlan plan;
  // The picture keeps pace with its sound unless --retime plays the frames at an --fps other than
  // the input's known rate; converting to --fps without --retime leaves the speed alone.
  const bool own_timing =
      !f.fps.known() || !f.retime ||
      (f.first.rate.known() && f.fps.num == f.first.rate.num && f.fps.den == f.first.rate.den);
  if (f.video_input && own_timing) {
    plan.audio.path = f.first_input;
    // Uses the input's own rate, not the output's: a first frame of 50 in a 25 fps clip starts the
    // sound 2 s after the clip's start time. PlanTimeline must have set t.first before this.
    plan.audio.begin = f.first.start_seconds + FramesToSeconds(t.first[0], t.input_rate);
    plan.audio.from_start = t.first[0] == 0;
  } else if (f.mode == AudioMode::kCopy || f.mode == AudioMode::kEncode) {
    if (f.video_output)
      throw UsageError{
          "--audio: the sound comes from a video input whose timing is kept; "
          "this render has none"};
  } else if (f.mode == AudioMode::kAuto && f.video_input && f.video_output) {
    // The automatic mode drops the sound and only flags it, where an explicit copy or encode is
    // refused above for a video output.
    plan.re_timed = true;
  }
  return plan;
}

}  // namespace qfx::host
