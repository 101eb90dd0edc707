// The render loop: timeline, parameter animation, format conversion and the module's
// calling order for every frame.
#include "host/render.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "host/child_process.h"
#include "host/instance.h"
#include "host/media.h"
#include "host/params.h"
#include "imageutil/image_utility.h"
#include "qfx/dsp_module.h"

namespace qfx::host {
namespace {

// "[#######.......]  12/48 frames  23.4 fps  0:02 left" on standard error, terminals only.
class ProgressBar {
 public:
  // The clock starts at construction, so the frame rate and the time left count everything from
  // that moment on.
  ProgressBar(int64_t total, bool enabled)
      : total_(total), enabled_(enabled && isatty(2)), start_(Clock::now()) {}
  ~ProgressBar() {
    if (shown_) std::fputc('\n', stderr);
  }
  void Update(int64_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // The first and the final update are drawn regardless; the others are dropped when the last
    // drawing is less than 100 ms old, so fast renders don't spend their time on the terminal.
    if (shown_ && done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double fps = secs > 0 ? done / secs : 0.0;
    char line[160];
    if (total_ > 0) {
      const int width = 30;
      // With 12 of 48 frames done, 30 * 12 / 48 gives 7 marks and 23 dots. At 23.4 fps the
      // remaining 36 frames need 1.54 s, which the added 0.5 rounds to 2.
      const int filled = static_cast<int>(width * done / total_);
      std::string bar(static_cast<size_t>(filled), '#');
      bar.append(static_cast<size_t>(width - filled), '.');
      const int left = fps > 0 ? static_cast<int>((total_ - done) / fps + 0.5) : 0;
      std::snprintf(line, sizeof line, "\r[%s] %lld/%lld frames  %.1f fps  %d:%02d left ",
                    bar.c_str(), static_cast<long long>(done), static_cast<long long>(total_), fps,
                    left / 60, left % 60);
    } else {
      std::snprintf(line, sizeof line, "\r%lld frames  %.1f fps ", static_cast<long long>(done),
                    fps);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Negative while the length of the clip is unknown; Update then prints a plain frame count
  // without bar or time left.
  int64_t total_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

constexpr double kTicksPerSecond = 1e7;  // the module's 100-ns units

// Converts an ARGB frame in place to AYUV (or back) through the image library.
void ToModuleFormat(Frame& f, int32_t simd) {
  QFXImageUtility::CImageARGB argb(f.data(), f.width, f.height, f.width * 4);
  QFXImageUtility::CImageAYUV ayuv(f.data(), f.width, f.height, f.width * 4);
  argb.SetSimdLevel(simd);
  argb.ToAYUV(ayuv);
}

// The reverse step for the finished output. Both views wrap the same pixels with a pitch of width
// * 4, so no second buffer is involved.
void FromModuleFormat(Frame& f, int32_t simd) {
  QFXImageUtility::CImageARGB argb(f.data(), f.width, f.height, f.width * 4);
  QFXImageUtility::CImageAYUV ayuv(f.data(), f.width, f.height, f.width * 4);
  ayuv.SetSimdLevel(simd);
  ayuv.ToARGB(argb);
}

// Checks the request, opens the sources, settles the timeline, opens the sink and only then
// creates the instance, so a wrong option is reported before an output is opened.
void RenderEffect(const ModuleHost& host, const RenderOptions& o) {
  const int index = host.FindEffect(o.effect);
  if (index < 0) throw UsageError{"unknown effect '" + o.effect + "' (see qfx list)"};
  const DspEffectInfo& effect = host.effect(index);
  const std::string alias = EffectAlias(effect);
  const std::vector<ParamRow> rows = DescribeParams(host, effect);

  std::vector<ParamSetting> settings;
  bool percentage_set = false;
  const ParamRow* percentage = PercentageRow(effect, rows);
  // The settings keep the order in which they were given and are applied in that order every
  // frame, so of two settings for one row the later one wins.
  for (const auto& [name, value] : o.settings) {
    const ParamRow& row = FindParam(rows, name, alias);
    settings.push_back(ParseSetting(row, value));
    if (&row == percentage) percentage_set = true;
  }

  // An effect that declares no inputs still gets one, because the first input supplies the frame
  // size and the picture under the output.
  const int inputs_needed = std::max(effect.inputCount, 1);
  if (static_cast<int>(o.inputs.size()) != inputs_needed)
    throw UsageError{alias + " takes " + std::to_string(inputs_needed) + " input" +
                     (inputs_needed == 1 ? "" : "s (-i FIRST -i SECOND)") + ", " +
                     std::to_string(o.inputs.size()) + " given"};
  if (o.output.empty()) throw UsageError{"no output given (-o OUTPUT)"};

  std::vector<std::unique_ptr<FrameSource>> sources;
  // The first source is opened at its own size, and that size is handed to the others, so it has
  // to come first.
  sources.push_back(OpenSource(o.inputs[0]));
  for (size_t i = 1; i < o.inputs.size(); ++i)
    sources.push_back(OpenSource(o.inputs[i], sources[0]->width(), sources[0]->height()));
  const int32_t width = sources[0]->width();
  const int32_t height = sources[0]->height();
  if (width <= 0 || height <= 0) throw RenderError{"input " + o.inputs[0] + " has no pixels"};
  if (o.stereo && width % 2 != 0)
    throw UsageError{"--stereo needs side-by-side input of even width; " + o.inputs[0] + " is " +
                     std::to_string(width) + " pixels wide"};

  // Timeline.
  bool all_still = true;
  for (const auto& s : sources) all_still = all_still && s->is_still();
  // An explicit rate wins, then the first input's own rate, then 25.
  const double fps = o.fps > 0 ? o.fps : (sources[0]->fps() > 0 ? sources[0]->fps() : 25.0);
  const bool still_output = KindOf(o.output) == MediaKind::kStill;
  int64_t frames;
  double duration;
  int64_t first_frame = 0;  // of the inputs, for a still taken from a clip
  if (still_output) {
    if (o.frames > 1) throw UsageError{"a still output holds one frame; drop --frames"};
    frames = 1;
    if (o.duration >= 0)
      duration = o.duration;
    else if (!all_still && sources[0]->frame_count() > 0)
      duration = sources[0]->frame_count() / fps;
    else
      duration = kDefaultStillClipSeconds;
  } else {
    if (o.at >= 0) throw UsageError{"--at sets the time of a still output; this output is a clip"};
    // An explicit frame count beats a duration, which beats the lengths of the inputs. A duration
    // of 1.5 s at 25 fps is 37.5 frames and rounds to 38.
    if (o.frames >= 0)
      frames = o.frames;
    else if (o.duration >= 0)
      frames = std::llround(o.duration * fps);
    else if (all_still)
      frames = std::llround(kDefaultStillClipSeconds * fps);
    else
      frames = sources[0]->frame_count();  // may be unknown (-1): read to the end
    if (frames == 0) throw UsageError{"nothing to render: zero frames"};
    // Without an explicit duration it follows from the frame count: 48 frames at 24 fps make 2 s.
    // It stays 0 for a clip of unknown length.
    duration = o.duration >= 0 ? o.duration : (frames > 0 ? frames / fps : 0.0);
  }
  // A still shows the middle of the timeline unless a time is given: 1 s for the default 2 s clip.
  const double at = o.at >= 0 ? o.at : duration / 2;
  // At 1 s and 25 fps this skips 25 frames, so the loop below reads the one with index 25.
  if (still_output) first_frame = all_still ? 0 : std::llround(at * fps);
  const int64_t duration_ticks = std::llround(duration * kTicksPerSecond);

  FrameFormat format;
  // The module is told the width of one eye, while the frames and the sink keep the full
  // side-by-side width.
  format.width = o.stereo ? width / 2 : width;
  format.height = height;
  format.pixel_format = o.pixel_format;
  format.aspect_x = o.aspect_x;
  format.aspect_y = o.aspect_y;
  format.simd_level = o.simd_level >= 0 ? o.simd_level : BestSimdLevel();
  format.thread_count = o.threads > 0
                            ? o.threads
                            : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  format.random_seed = o.seed;
  format.field_mode = o.field_mode;
  format.stereo = o.stereo;

  SinkOptions sink_options;
  sink_options.width = width;
  sink_options.height = height;
  sink_options.fps = fps;
  sink_options.seconds = frames > 0 ? frames / fps : -1.0;
  for (const auto& s : sources)
    for (const std::string& f : s->files()) {
      FileId id;
      if (FileIdOf(f, &id)) sink_options.inputs.insert(id);
    }
  // A video made from a video keeps its sound when the timing is the input's own.
  if (KindOf(o.inputs[0]) == MediaKind::kVideo && o.fps <= 0) sink_options.audio_from = o.inputs[0];
  std::unique_ptr<FrameSink> sink = OpenSink(o.output, sink_options);

  EffectInstance instance(effect, format);
  // The values for time 0 go into the block before Prepare, so the instance is prepared with the
  // user's settings in place.
  for (const ParamSetting& s : settings) s.Apply(instance.params(), 0.0);
  instance.Prepare();

  std::vector<Frame> current(sources.size());
  std::vector<bool> ended(sources.size(), false);
  // Reads the next frame of one source. A source that has ended keeps its last frame in `current`;
  // one that ends before giving any frame is an error.
  auto advance = [&](size_t i) {
    if (ended[i]) return;
    Frame next;
    if (sources[i]->Read(next))
      current[i] = std::move(next);
    else
      ended[i] = true;
    if (current[i].pixels.empty()) throw RenderError{"input " + o.inputs[i] + " has no frames"};
  };
  for (int64_t skip = 0; skip < first_frame; ++skip)
    for (size_t i = 0; i < sources.size(); ++i) advance(i);

  ProgressBar progress(frames, !o.quiet && frames != 1);
  std::vector<Frame> module_inputs(sources.size());
  Frame output;
  // A negative count runs until the first source ends. That is tested after reading and before
  // rendering, so the held last frame isn't written twice.
  for (int64_t n = 0; frames < 0 || n < frames; ++n) {
    if (Interrupted()) throw RenderError{"interrupted"};
    for (size_t i = 0; i < sources.size(); ++i) advance(i);
    // Only the first input decides where an open-ended clip stops; shorter ones hold their last
    // frame.
    if (frames < 0 && ended[0] && n > 0) break;

    // Frame 12 at 24 fps lies at 0.5 s, which is position 5,000,000 in ticks.
    const double seconds = still_output ? at : n / fps;
    const int64_t position = std::llround(seconds * kTicksPerSecond);
    double fraction = 0.0;
    // The first frame of a clip gets 0 and the last exactly 1: five frames run 0, 0.25, 0.5, 0.75,
    // 1. A clip of one frame or of unknown length stays at 0.
    if (still_output)
      fraction = duration > 0 ? at / duration : 0.0;
    else if (frames > 1)
      fraction = static_cast<double>(n) / static_cast<double>(frames - 1);
    // A still time beyond the duration would otherwise give a fraction above 1.
    fraction = std::clamp(fraction, 0.0, 1.0);

    for (size_t i = 0; i < sources.size(); ++i) {
      // Works on a copy, since the conversion is done in place and a held frame in `current` is
      // used again in the next round.
      module_inputs[i] = current[i];
      if (o.pixel_format == QFX_PIXEL_AYUV) ToModuleFormat(module_inputs[i], format.simd_level);
    }
    // The output starts as a copy of the first input: effects that leave rows alone (field
    // modes) or draw nothing show the picture underneath.
    output = module_inputs[0];
    for (const ParamSetting& s : settings) s.Apply(instance.params(), seconds);
    // Written after the settings and only when the user left the row alone, so an explicit value
    // or keyframes are not overwritten.
    if (percentage != nullptr && !percentage_set) {
      const float value = static_cast<float>(fraction);
      std::memcpy(instance.params() + percentage->offset, &value, sizeof value);
    }
    std::vector<const uint8_t*> pointers;
    for (const Frame& f : module_inputs) pointers.push_back(f.data());
    instance.Render(pointers, output.data(), position, duration_ticks,
                    static_cast<float>(fraction));
    if (o.pixel_format == QFX_PIXEL_AYUV) FromModuleFormat(output, format.simd_level);
    sink->Write(output);
    progress.Update(n + 1);
  }
  // Reached only when the loop ends normally; an interruption or error leaves by exception without
  // finishing the sink.
  sink->Finish();
}

}  // namespace

// The result points into `rows`, which must outlive it; RenderEffect also compares it by address
// with the rows the user set. The type and size are checked because the render loop copies a
// four-byte float into the row's place.
const ParamRow* PercentageRow(const DspEffectInfo& effect, const std::vector<ParamRow>& rows) {
  const bool transition = effect.category == 20 || effect.attr9 == 1;
  if (!transition) return nullptr;
  for (const ParamRow& row : rows)
    if (row.key_alias == "percentage" && row.info->paramType == QFX_PARAM_FLOAT &&
        row.info->paramSize == 4)
      return &row;
  return nullptr;
}

void RunRender(const ModuleHost& host, const RenderOptions& o) {
  const int found = host.FindEffect(o.effect);
  try {
    RenderEffect(host, o);
  } catch (RenderError& e) {
    // Name the effect in errors that come from its callbacks or from the media.
    if (found >= 0) e.message = EffectAlias(host.effect(found)) + ": " + e.message;
    throw;
  }
}

}  // namespace qfx::host
