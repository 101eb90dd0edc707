// The render's timeline and sound span, worked out from options and input facts alone.
#include "host/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/module_host.h"

namespace qfx::host {
namespace {

// Frame count and rate are enough to derive a length: 50 frames at 25 fps last 2 s. Passing false
// for exact describes a count estimated from a duration, which the planner treats more loosely
// than a counted one.
SourceFacts Clip(int64_t frames, FrameRate rate = {25, 1}, bool exact = true) {
  SourceFacts f;
  f.frame_count = frames;
  f.rate = rate;
  f.count_exact = exact;
  return f;
}

// No rate is set, so a plan made from a still takes its rate from --fps, or 25 when that is not
// given.
SourceFacts Still() {
  SourceFacts f;
  f.still = true;
  f.frame_count = 1;
  return f;
}

// Both names are present even where a case has a single source. Refusals quote the name of the
// input at fault, so a.mkv in an expected message means the first source and b.mkv the second.
TimelineOptions Options(bool still_output = false) {
  TimelineOptions o;
  o.inputs = {"a.mkv", "b.mkv"};
  o.still_output = still_output;
  return o;
}

// One row of the table. A row either expects a plan, checked field by field, or a refusal, and
// which of the two depends on whether error is empty.
struct Case {
  const char* name;
  TimelineOptions options;
  std::vector<SourceFacts> sources;
  // The plan, or the start of the refusal.
  int64_t frames = 0;
  // Differs from frames when the end is open: frames is then -1 while this still holds the
  // estimate. For a still output it is -1.
  int64_t expected = 0;
  // For a clip output this is frames over the output rate; for a still output it is the length of
  // the span the still is picked from.
  double duration = 0;
  // One entry per source, counted in that input's own frames rather than the output's.
  std::vector<int64_t> first;
  FrameRate rate{25, 1};
  // Measured from the start of the span, not of the clip, and compared for still outputs alone.
  double at = 0;
  std::string error;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // The sources are stored and the options reset before shape runs, so shape has to set just what
  // differs from the defaults. The auto parameter lets each row pass its own lambda type.
  const auto add = [&](const char* name, auto shape, std::vector<SourceFacts> sources) {
    Case c;
    c.name = name;
    c.options = Options();
    c.sources = std::move(sources);
    shape(c);
    cases.push_back(c);
  };
  add("a clip runs to its end", [](Case& c) { c.frames = 50, c.expected = 50, c.duration = 2;
        c.first = {0}; }, {Clip(50)});
  // 1 s at 25 fps skips 25 frames, which leaves 50 - 25 = 25 to render.
  add("--start skips into the clip", [](Case& c) { c.options.start = 1;
        c.frames = 25, c.expected = 25, c.duration = 1, c.first = {25}; }, {Clip(50)});
  // 0.5 s and 1.5 s fall inside frames 12 and 37: the frames that start in [0.5, 1.5).
  add("--start and --to take the frames that start between them", [](Case& c) {
        // In frames the span is 12.5 to 37.5. Both ends round up, to 13 and 38, and the end is
        // left out: 38 - 13 = 25 frames.
        c.options.start = 0.5, c.options.to = 1.5;
        c.frames = 25, c.expected = 25, c.duration = 1, c.first = {13}; }, {Clip(50)});
  add("--duration sets frames and the clock", [](Case& c) { c.options.duration = 1;
        c.frames = 25, c.expected = 25, c.duration = 1, c.first = {0}; }, {Clip(50)});
  // The length in seconds is what stays fixed: 2 s at 50 fps need 100 output frames, each input
  // frame being shown twice.
  add("--fps converts the clip, which keeps its length", [](Case& c) { c.options.fps = {50, 1};
        c.rate = {50, 1}, c.frames = 100, c.expected = 100, c.duration = 2, c.first = {0}; },
      {Clip(50)});
  // 50 frames at 30 fps last 1.67 s: 42 frames at 25 start before the end.
  add("--fps to a slower rate keeps every frame that starts in the clip", [](Case& c) {
        // The duration follows the whole frames, not the clip: 42 / 25 = 1.68 s, slightly more
        // than the 1.67 s of input.
        c.options.fps = {25, 1};
        c.frames = 42, c.expected = 42, c.duration = 1.68, c.first = {0}; },
      {Clip(50, {30, 1})});
  add("--fps converts a --start and --to span by time", [](Case& c) {
        // Two rates are at work. The 0.5 s span gives 0.5 x 50 = 25 output frames, while the first
        // frame is found at the clip's rate, 1 x 25 = 25.
        c.options.fps = {50, 1}, c.options.start = 1, c.options.to = 1.5;
        c.rate = {50, 1}, c.frames = 25, c.expected = 25, c.duration = 0.5, c.first = {25}; },
      {Clip(50)});
  add("--retime plays the clip's frames at --fps", [](Case& c) {
        // Here the frame count stays fixed instead of the length: 50 frames played at 50 fps last
        // 1 s.
        c.options.fps = {50, 1}, c.options.retime = true;
        c.rate = {50, 1}, c.frames = 50, c.expected = 50, c.duration = 1, c.first = {0}; },
      {Clip(50)});
  // The default for stills is a time, 2 s, not a number of frames: 50 frames at 25 fps here, 20 at
  // 10 fps in the next case.
  add("stills make a default clip", [](Case& c) {
        c.frames = 50, c.expected = 50, c.duration = 2, c.first = {0}; }, {Still()});
  add("stills at --fps", [](Case& c) { c.options.fps = {10, 1};
        c.rate = {10, 1}, c.frames = 20, c.expected = 20, c.duration = 2, c.first = {0}; },
      {Still()});
  // An estimated count must not cut the render short, so frames is -1 and the estimate of 50 goes
  // into expected and duration.
  add("a length worked out from a duration is read to the end", [](Case& c) {
        c.frames = -1, c.expected = 50, c.duration = 2, c.first = {0}; },
      {Clip(50, {25, 1}, false)});
  // Asking for 51 frames of an estimated 50 is accepted, since the estimate may be off by one. An
  // exact count is held to strictly, as the refusals below show.
  add("a worked-out length may be a frame short", [](Case& c) { c.options.frames = 51;
        c.frames = 51, c.expected = 51, c.duration = 2.04, c.first = {0}; },
      {Clip(50, {25, 1}, false)});
  // Both clips are too short for 60 frames, and the option lifts the length check for each of
  // them, not just the first.
  add("--hold-last outlasts the clip", [](Case& c) { c.options.frames = 60;
        c.options.hold_last = true;
        c.frames = 60, c.expected = 60, c.duration = 2.4, c.first = {0, 0}; },
      {Clip(50), Clip(30)});
  add("a second still input needs no length", [](Case& c) {
        c.frames = 50, c.expected = 50, c.duration = 2, c.first = {0, 0}; },
      {Clip(50), Still()});
  // The default time is half the span: 2 s / 2 = 1 s, which is frame 25.
  add("a still output from a clip is its middle frame", [](Case& c) {
        c.options.still_output = true;
        c.frames = 1, c.expected = -1, c.duration = 2, c.at = 1, c.first = {25}; }, {Clip(50)});
  // Half of 0.04 s is frame 0.5, which rounds to a frame the clip does not have.
  add("the middle of a one-frame clip is its frame", [](Case& c) {
        c.options.still_output = true;
        c.frames = 1, c.expected = -1, c.duration = 0.04, c.at = 0.02, c.first = {0}; },
      {Clip(1)});
  // 3 s would be frame 75, so the frame is held at 49, the last one. The time itself is not
  // clamped and stays 3.
  add("--at past the end takes the last frame with --hold-last", [](Case& c) {
        c.options.still_output = true, c.options.at = 3, c.options.hold_last = true;
        c.frames = 1, c.expected = -1, c.duration = 2, c.at = 3, c.first = {49}; }, {Clip(50)});
  // The middle of a 0.4 s span is 0.2 s after --start, so the frame is (1 + 0.2) x 25 = 30 while
  // at stays 0.2.
  add("a still output from --start and --to", [](Case& c) {
        c.options.still_output = true, c.options.start = 1, c.options.to = 1.4;
        c.frames = 1, c.expected = -1, c.duration = 0.4, c.at = 0.2, c.first = {30}; },
      {Clip(50)});
  // 1.5 s at 25 fps falls in frame 37, which is on screen from 1.48 s to 1.52 s.
  add("--at takes the frame on screen, not the nearest", [](Case& c) {
        c.options.still_output = true, c.options.at = 1.5;
        c.frames = 1, c.expected = -1, c.duration = 2, c.at = 1.5, c.first = {37}; },
      {Clip(50)});
  // A time on a boundary belongs to the frame that begins there: 0.12 x 25 = 3. As 0.12 has no
  // exact binary form, rounding down must not slip back to frame 2.
  add("--at on a frame's own start takes that frame", [](Case& c) {
        c.options.still_output = true, c.options.at = 0.12;
        c.frames = 1, c.expected = -1, c.duration = 2, c.at = 0.12, c.first = {3}; },
      {Clip(50)});
  // 1.5 s at the clip's 25 fps is frame 37; counting at the output's 10 fps would wrongly give 15.
  add("--at reads a clip at its own rate whatever --fps says", [](Case& c) {
        c.options.still_output = true, c.options.at = 1.5, c.options.fps = {10, 1};
        c.rate = {10, 1}, c.frames = 1, c.expected = -1, c.duration = 2, c.at = 1.5,
        c.first = {37}; },
      {Clip(50)});
  add("a still output from stills", [](Case& c) { c.options.still_output = true;
        c.frames = 1, c.expected = -1, c.duration = 2, c.at = 1, c.first = {0}; }, {Still()});

  // Builds the row through add, then marks the row just appended as a refusal, so nothing may be
  // added between the two steps. The text may be just the beginning of the full message.
  const auto refuse = [&](const char* name, auto shape, std::vector<SourceFacts> sources,
                          const char* error) {
    add(name, shape, std::move(sources));
    cases.back().error = error;
  };
  // The end is exclusive: 2 s is exactly the clip's length, and frame 50 does not exist.
  refuse("--start past the end", [](Case& c) { c.options.start = 2; }, {Clip(50)},
         "--start 2.00 s is past the end of a.mkv, which has 50 frames (2.00 s at 25 fps)");
  refuse("--to before --start", [](Case& c) { c.options.start = 1, c.options.to = 0.4; },
         {Clip(50)}, "--to 0.40 s must come after --start 1.00 s");
  refuse("--start on a still", [](Case& c) { c.options.start = 1; }, {Still()},
         "--start and --to pick a part of a clip; a.mkv is a still");
  refuse("--to with --duration", [](Case& c) { c.options.to = 1, c.options.duration = 1; },
         {Clip(50)}, "give --to or --duration, not both");
  refuse("--to with --frames", [](Case& c) { c.options.to = 1, c.options.frames = 3; },
         {Clip(50)}, "give --to or --frames, not both");
  // An explicit zero is an error, whereas leaving the option out means the whole clip, so the two
  // must stay distinguishable in the options.
  refuse("zero frames", [](Case& c) { c.options.frames = 0; }, {Clip(50)},
         "nothing to render: zero frames");
  refuse("--at on a clip output", [](Case& c) { c.options.at = 1; }, {Clip(50)},
         "--at sets the time of a still output; this output is a clip");
  refuse("--frames on a still output", [](Case& c) {
           c.options.still_output = true, c.options.frames = 2; }, {Clip(50)},
         "a still output holds one frame; drop --frames");
  refuse("--at past the end", [](Case& c) { c.options.still_output = true, c.options.at = 3; },
         {Clip(50)},
         "--at 3.00 s is past the end of a.mkv, which has 50 frames (2.00 s at 25 fps); "
         "--hold-last takes its last frame");
  refuse("longer than the clip", [](Case& c) { c.options.frames = 60; }, {Clip(50)},
         "a.mkv has 50 frames (2.00 s at 25 fps); the render needs 60 (--frames, --duration or "
         "--to); --hold-last repeats its last frame");
  // The count in the message is what remains after the skip, 50 - 25 = 25, not the clip's full 50.
  refuse("longer than what follows --start", [](Case& c) {
           c.options.start = 1, c.options.frames = 30; }, {Clip(50)},
         "a.mkv has 25 frames (1.00 s at 25 fps) after --start; the render needs 30");
  // The second input is measured at its own rate: 2 s of it are 20 frames.
  refuse("a shorter second input", [](Case& c) { (void)c; }, {Clip(50), Clip(15, {10, 1})},
         "b.mkv has 15 frames (1.50 s at 10 fps); the render needs 20");
  // Output frame 100, the 101st, falls at 2 s and needs input frame 50, the 51st, which a 50-frame
  // clip lacks. With 100 output frames it would fit.
  refuse("--fps past the end of a converted clip", [](Case& c) {
           c.options.fps = {50, 1}, c.options.frames = 101; }, {Clip(50)},
         "a.mkv has 50 frames (2.00 s at 25 fps); the render needs 51");
  refuse("--retime without --fps", [](Case& c) { c.options.retime = true; }, {Clip(50)},
         "--retime plays a clip's frames at --fps; give --fps");
  // Although the first input is read to its end, its estimated 50 frames still set the length that
  // the second one must cover.
  refuse("a second input shorter than an open-ended first", [](Case& c) { (void)c; },
         {Clip(50, {25, 1}, false), Clip(30)},
         "b.mkv has 30 frames (1.20 s at 25 fps); the render needs 50");
  return cases;
}

TEST(PlanTimeline, GivesFramesClockAndFirstFramesOrRefusesNamingTheOption) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (!c.error.empty()) {
      try {
        // A refusal has to arrive as UsageError; another exception type would escape this handler
        // and fail the test.
        PlanTimeline(c.options, c.sources);
        ADD_FAILURE() << "planned; expected: " << c.error;
      } catch (const UsageError& e) {
        // Cutting the message to the expected length compares the beginning alone, so rows can
        // leave out a trailing hint.
        EXPECT_EQ(e.message.substr(0, c.error.size()), c.error) << e.message;
      }
      continue;
    }
    const Timeline t = PlanTimeline(c.options, c.sources);
    EXPECT_EQ(t.frames, c.frames);
    EXPECT_EQ(t.expected, c.expected);
    EXPECT_NEAR(t.duration, c.duration, 1e-12);
    EXPECT_EQ(t.first, c.first);
    EXPECT_EQ(t.rate.num, c.rate.num);
    EXPECT_EQ(t.rate.den, c.rate.den);
    EXPECT_EQ(t.still_output, c.options.still_output);
    if (t.still_output) {
      EXPECT_NEAR(t.at, c.at, 1e-12);
    }
  }
}

// With a clip first, the input rate ignores --fps and keeps its fraction, 30000/1001. A still has
// no rate of its own, so it takes the output's 50.
TEST(PlanTimeline, InputRateIsTheFirstInputsOwnOrTheOutputs) {
  TimelineOptions o = Options();
  o.fps = {50, 1};
  EXPECT_EQ(PlanTimeline(o, {Clip(50, {30000, 1001})}).input_rate.num, 30000);
  const Timeline still = PlanTimeline(o, {Still()});
  EXPECT_EQ(still.input_rate.num, 50);
  EXPECT_EQ(PlanTimeline(Options(), {Still()}).rate.num, 25);
}

// Output frame n shows input frame n x input rate / output rate, rounded down. From 30 to 25 fps,
// frame 5 gives 6, so 5 is dropped; from 24 to 30, frame 5 gives 4, shown a second time. With
// --retime the number is unchanged.
TEST(InputFrameOf, PicksTheFrameOnScreenAtEachOutputFrame) {
  struct RateCase {
    const char* name;
    FrameRate input, output;
    bool retime;
    std::vector<int64_t> frames;  // of output frames 0, 1, ...
  } cases[] = {
      {"the same rate shows every frame once", {25, 1}, {25, 1}, false, {0, 1, 2, 3, 4}},
      {"twice the rate shows each frame twice", {25, 1}, {50, 1}, false, {0, 0, 1, 1, 2, 2}},
      {"half the rate drops every other frame", {50, 1}, {25, 1}, false, {0, 2, 4, 6}},
      {"30 to 25 drops one frame in six", {30, 1}, {25, 1}, false, {0, 1, 2, 3, 4, 6, 7, 8}},
      {"24 to 30 repeats one frame in five", {24, 1}, {30, 1}, false, {0, 0, 1, 2, 3, 4, 4, 5}},
      {"NTSC to its whole rate", {30000, 1001}, {30, 1}, false, {0, 0, 1, 2, 3}},
      {"--retime shows every frame once", {25, 1}, {50, 1}, true, {0, 1, 2, 3}},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimelineOptions o = Options();
    o.inputs = {"a.mkv"};
    o.fps = c.output;
    o.retime = c.retime;
    o.frames = static_cast<int64_t>(c.frames.size());
    // 1000 frames are far more than the few asked for, so the length check and the end of the clip
    // play no part in the mapping.
    const Timeline t = PlanTimeline(o, {Clip(1000, c.input)});
    std::vector<int64_t> got;
    for (int64_t n = 0; n < static_cast<int64_t>(c.frames.size()); ++n)
      got.push_back(InputFrameOf(t, 0, n));
    EXPECT_EQ(got, c.frames);
  }
  // A still input and a second clip at its own rate.
  TimelineOptions o = Options();
  o.fps = {50, 1};
  const Timeline t = PlanTimeline(o, {Still(), Clip(100, {25, 1})});
  // A still counts at the output's rate, so its frame number simply follows the output's and is
  // not pinned to 0.
  EXPECT_EQ(InputFrameOf(t, 0, 7), 7);
  // 7 x 25 / 50 = 3.5, rounded down to 3: the second input uses its own rate, not the first
  // input's.
  EXPECT_EQ(InputFrameOf(t, 1, 7), 3);
}

TEST(TimeOfFrame, ClockPositionAndProgress) {
  Timeline clip;
  clip.rate = {30000, 1001};
  clip.frames = clip.expected = 50;
  clip.duration = 50 * 1001 / 30000.0;
  Timeline still;
  still.still_output = true;
  still.frames = 1;
  still.duration = 2;
  still.at = 0.5;
  // With one expected frame the divisor expected - 1 is zero, and progress must come out as 0
  // rather than a division by zero.
  Timeline one = clip;
  one.frames = one.expected = 1;
  // A still's progress is at / duration, 0.5 / 2 = 0.25 above; a zero duration has to give 0 as
  // well.
  Timeline zero_length = still;
  zero_length.duration = 0;
  struct TimeCase {
    const char* name;
    const Timeline* t;
    int64_t n;
    double seconds;
    int64_t position;
    double fraction;
  } cases[] = {
      {"first frame", &clip, 0, 0, 0, 0},
      {"rational rate, rounded to the tick", &clip, 1, 1001 / 30000.0, 333667, 1 / 49.0},
      {"last frame is the end", &clip, 49, 49 * 1001 / 30000.0, 16349667, 1},
      {"past the expected frames stays at the end", &clip, 60, 60 * 1001 / 30000.0, 20020000, 1},
      {"a still output is at --at whatever the frame", &still, 3, 0.5, 5000000, 0.25},
      {"a one-frame clip does not move", &one, 0, 0, 0, 0},
      {"a still of no length", &zero_length, 0, 0.5, 5000000, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameTime time = TimeOfFrame(*c.t, c.n);
    EXPECT_DOUBLE_EQ(time.seconds, c.seconds);
    EXPECT_EQ(time.position, c.position);
    EXPECT_DOUBLE_EQ(time.fraction, c.fraction);
  }
}

// The sound survives --fps, which keeps the clip's length, and is lost with --retime, which
// changes it. Under kAuto the loss is just flagged in the plan; under kCopy or kEncode it is
// refused, provided there is a video output to carry sound.
TEST(PlanSound, KeepsTheSoundUnlessRetimeChangesItsTiming) {
  Timeline t;
  t.rate = t.input_rate = {25, 1};
  t.first = {0};
  Timeline started = t;
  started.first = {25};
  const auto facts = [](FrameRate fps, AudioMode mode, bool video_in, bool video_out) {
    SoundFacts f;
    f.first_input = "in.mkv";
    f.video_input = video_in;
    f.video_output = video_out;
    f.first = Clip(50);
    // A non-zero start time shows that the sound's beginning is the input's start plus the skipped
    // frames: 0.5 + 25 / 25 = 1.5 s for the timeline that starts at frame 25.
    f.first.start_seconds = 0.5;
    f.fps = fps;
    f.mode = mode;
    return f;
  };
  const auto retimed = [&](FrameRate fps, AudioMode mode, bool video_in, bool video_out) {
    SoundFacts f = facts(fps, mode, video_in, video_out);
    f.retime = true;
    return f;
  };
  struct SoundCase {
    const char* name;
    const Timeline* t;
    SoundFacts facts;
    std::string path;
    double begin;
    // True when no frames are skipped, even though begin is then 0.5 and not 0.
    bool from_start;
    // Set when sound is dropped because of --retime and the user should be told, so it stays false
    // for a still output or when kNone asked for no sound.
    bool re_timed;
    bool refused;
  } cases[] = {
      {"own timing keeps it from the start", &t, facts({}, AudioMode::kAuto, true, true),
       "in.mkv", 0.5, true, false, false},
      {"--start moves its beginning", &started, facts({}, AudioMode::kAuto, true, true),
       "in.mkv", 1.5, false, false, false},
      {"--fps equal to the input's keeps it", &t, facts({25, 1}, AudioMode::kCopy, true, true),
       "in.mkv", 0.5, true, false, false},
      {"--fps converts the frames and keeps it", &t, facts({50, 1}, AudioMode::kAuto, true, true),
       "in.mkv", 0.5, true, false, false},
      {"--retime drops it, with a note", &t, retimed({50, 1}, AudioMode::kAuto, true, true), "",
       0, false, true, false},
      {"no note without a video output", &t, retimed({50, 1}, AudioMode::kAuto, true, false), "",
       0, false, false, false},
      {"no note when no sound is wanted", &t, retimed({50, 1}, AudioMode::kNone, true, true), "",
       0, false, false, false},
      {"--audio copy without a sound to keep", &t,
       retimed({50, 1}, AudioMode::kCopy, true, true), "", 0, false, false, true},
      {"--audio encode from a sequence", &t, facts({}, AudioMode::kEncode, false, true), "", 0,
       false, false, true},
      {"--audio to a still output asks for nothing", &t,
       facts({}, AudioMode::kEncode, false, false), "", 0, false, false, false},
  };
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      try {
        PlanSound(*c.t, c.facts);
        ADD_FAILURE() << "not refused";
      } catch (const UsageError& e) {
        // The whole message is compared here, unlike the prefix check for the timeline, so a
        // change of wording has to be made in both places.
        EXPECT_EQ(e.message,
                  "--audio: the sound comes from a video input whose timing is kept; this "
                  "render has none");
      }
      continue;
    }
    const SoundPlan plan = PlanSound(*c.t, c.facts);
    EXPECT_EQ(plan.audio.path, c.path);
    EXPECT_DOUBLE_EQ(plan.audio.begin, c.begin);
    EXPECT_EQ(plan.audio.from_start, c.from_start);
    // Checked for rows without sound too: the length stays negative in each plan, whatever the
    // timeline's duration.
    EXPECT_LT(plan.audio.length, 0);
    EXPECT_EQ(plan.re_timed, c.re_timed);
  }
}

}  // namespace
}  // namespace qfx::host
