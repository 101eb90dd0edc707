// The render loop: timeline, parameter animation, format conversion and the module's
// calling order for every frame.
#include "host/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "host/av_util.h"
#include "host/file_messages.h"
#include "host/media.h"
#include "host/params.h"
#include "host/part_record.h"
#include "host/pipeline.h"
#include "host/signals.h"
#include "host/timeline.h"
#include "host/video_reader.h"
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

SourceFacts FactsOf(const FrameSource& src) {
  return SourceFacts{src.is_still(), src.frame_count(), src.count_exact(), src.rate(),
                     src.start_seconds()};
}

class Render {
 public:
  Render(const ModuleHost& host, const RenderOptions& o) : host_(host), o_(o) {}
  void Run();

 private:
  void LookUpEffect();
  std::set<FileId> OpenInputs();
  void Plan();
  int64_t CountFrames();
  void CheckPipes() const;
  void SetFormat();
  std::unique_ptr<FrameSink> OpenOutput(const SegmentPart& part, const std::set<FileId>& inputs);
  void Frames(int64_t begin, int64_t end, FrameSink& sink,
              const std::vector<std::unique_ptr<dsp::Instance>>& instances);
  // more_damaged: damage found apart from the source's reading of it.
  void Short(size_t i, int64_t read, int more_damaged = 0);
  std::string JobFingerprint() const;
  SegmentRecord Record() const;
  void Summary(std::chrono::steady_clock::time_point started, const SegmentPart& part,
               FrameSpan span, const FrameSink& sink) const;

  const ModuleHost& host_;
  const RenderOptions& o_;
  const DspEffectInfo* effect_ = nullptr;
  std::string alias_;
  dsp::Effect described_;
  std::vector<ParamSetting> settings_;
  const ParamRow* percentage_ = nullptr;
  bool percentage_set_ = false;
  std::vector<std::unique_ptr<FrameSource>> sources_;
  Timeline t_;
  AudioSpan whole_audio_;  // the sound of the whole render
  dsp::Format format_;
  // Stereo for an effect without a depth parameter: each view is a picture of its own, rendered
  // by an instance of its own (effects that work on the whole buffer ignore the view calls).
  bool separate_views_ = false;
  int64_t written_ = 0;
  bool cut_short_ = false;
};

// An input gave out before it should have: a truncated or damaged file.
void Render::Short(size_t i, int64_t read, int more_damaged) {
  const FrameSource& src = *sources_[i];
  const int damaged = src.damaged() + more_damaged;
  const int64_t expected = src.frame_count() - t_.first[i];
  std::string what = o_.inputs[i] + " is truncated or damaged: " + std::to_string(read) + " of " +
                     std::to_string(expected) + " frames read";
  if (damaged > 0) what += ", " + std::to_string(damaged) + " damaged packets";
  if (!src.gap().empty()) what += ", " + src.gap();
  if (!o_.allow_short) throw RenderError{what + "; --allow-short keeps what could be read"};
  std::fprintf(stderr, "qfx: warning: %s\n", what.c_str());
  cut_short_ = true;
}

// Everything that decides the frames of the whole render, so that parts made apart can tell
// whether they belong together. Not the thread count or SIMD level, whose results agree.
std::string Render::JobFingerprint() const {
  std::string t = "effect " + alias_ + "\n";
  for (const std::string& in : o_.inputs) {
    struct stat st {};
    const bool there = stat(in.c_str(), &st) == 0;
    t += "input " + in + " " + std::to_string(there ? static_cast<int64_t>(st.st_size) : -1) + " " +
         std::to_string(there ? static_cast<int64_t>(st.st_mtime) : 0) + "\n";
  }
  for (const auto& [name, value] : o_.settings) t += "set " + name + "=" + value + "\n";
  char numbers[512];
  std::snprintf(numbers, sizeof numbers,
                "timeline %lld %d/%d %.17g %lld %d %d\nformat %d %d %d:%d %d %d %d %d\n",
                static_cast<long long>(t_.frames), t_.rate.num, t_.rate.den, t_.duration,
                static_cast<long long>(t_.first.empty() ? 0 : t_.first[0]), o_.hold_last ? 1 : 0,
                o_.retime ? 1 : 0,
                o_.pixel_format, o_.seed, o_.aspect_x, o_.aspect_y, o_.stereo ? 1 : 0, o_.field_mode,
                o_.encode.audio == AudioMode::kNone ? 0 : 1, static_cast<int>(o_.segment.count));
  t += numbers;
  char quality[40];
  std::snprintf(quality, sizeof quality, "%.17g", o_.encode.quality);
  t += "encode " + o_.encode.codec + " " + quality + " " + o_.encode.preset + " " +
       o_.encode.pix_fmt + "\noutput " + o_.output + "\n";
  return Fingerprint(t);
}

void Render::Frames(int64_t begin, int64_t end, FrameSink& sink,
                    const std::vector<std::unique_ptr<dsp::Instance>>& instances) {
  const size_t n_inputs = sources_.size();
  // shown[i]: the frame of input i in current[i], counted as InputFrameOf counts.
  std::vector<int64_t> shown(n_inputs);
  for (size_t i = 0; i < n_inputs; ++i) {
    const int64_t from = InputFrameOf(t_, i, begin);
    sources_[i]->SeekToFrame(t_.first[i] + from);
    shown[i] = from - 1;
  }
  const bool ayuv = o_.pixel_format == QFX_PIXEL_AYUV;
  std::vector<Frame> current(n_inputs);
  std::vector<bool> ended(n_inputs, false);
  std::vector<bool> fresh(n_inputs, false);  // read for this frame
  std::vector<int64_t> read(n_inputs, 0);
  // A frame that may be shown again (a still, a clip's frame repeated to another rate, or with
  // --hold-last a clip's last frame) is kept as read; any other is converted and rendered into
  // where it lies.
  std::vector<bool> kept(n_inputs);
  for (size_t i = 0; i < n_inputs; ++i)
    kept[i] = sources_[i]->is_still() || o_.hold_last || t_.convert[i];
  std::vector<Frame> module_inputs(n_inputs);  // AYUV versions of kept inputs
  std::vector<dsp::ConstFrame> pointers(n_inputs);
  Frame output;  // a copy of the first input, rendered into, when that must stay as it is
  ProgressBar progress(end >= 0 ? end - begin : t_.expected, !o_.quiet && end - begin != 1);
  for (int64_t n = begin; end < 0 || n < end; ++n) {
    if (Interrupted()) throw RenderError{"interrupted"};
    for (size_t i = 0; i < n_inputs; ++i) {
      fresh[i] = false;
      if (ended[i]) continue;
      // Frames between the shown ones are read and dropped.
      const int64_t want = sources_[i]->is_still() ? shown[i] + 1 : InputFrameOf(t_, i, n);
      bool got = shown[i] >= want && read[i] > 0;
      while (shown[i] < want && (got = sources_[i]->Read(current[i]))) {
        ++read[i];
        ++shown[i];
        fresh[i] = true;
      }
      if (got) continue;
      ended[i] = true;
      if (read[i] == 0 && n == begin)
        throw RenderError{"input " + o_.inputs[i] + " has no frames" +
                          (t_.first[i] > 0 ? " from there" : "")};
      if (sources_[i]->is_still()) continue;
      // A clip ran out. Open-ended renders stop with their first input; a shortfall against what
      // the file declares is a truncated input.
      const FrameSource& src = *sources_[i];
      const int64_t declared = src.frame_count() >= 0
                                   ? src.frame_count() - t_.first[i] - InputFrameOf(t_, i, begin)
                                   : -1;
      const int64_t slack = src.count_exact() ? 0 : 1;
      const bool short_of_declared = declared >= 0 && read[i] + slack < declared;
      if (end < 0 && i == 0) {
        if (short_of_declared || src.damaged() > 0) Short(i, read[i]);
        end = n;
        break;
      }
      if (short_of_declared) {
        Short(i, read[i]);
        end = n;
        break;
      }
      if (!o_.hold_last)
        throw RenderError{o_.inputs[i] + " ended after " + std::to_string(read[i]) +
                          " frames; the render needs " + std::to_string(end - begin) +
                          "; --hold-last repeats its last frame"};
    }
    if (end >= 0 && n >= end) break;

    const FrameTime frame_time = TimeOfFrame(t_, n);
    const double seconds = frame_time.seconds;
    const int64_t position = frame_time.position;
    const double fraction = frame_time.fraction;

    // Effects may leave any alpha where their host composites opaque video (pencil strokes
    // carry 0): over pictures without transparency the output is shown opaque, as an editor
    // would show it, instead of written as a transparent picture. Decided on the inputs as
    // read, before they are converted or rendered into.
    bool opaque_inputs = true;
    for (size_t i = 0; i < n_inputs && opaque_inputs; ++i) opaque_inputs = IsOpaque(current[i]);

    // What the module reads of input i: the frame as read, or in AYUV the frame converted in
    // place, or a converted copy when the frame is kept (made once per frame read).
    const auto module_input = [&](size_t i) {
      if (!ayuv) return &current[i];
      if (!kept[i]) {
        ToModuleFormat(current[i], format_.simd_level);
        return &current[i];
      }
      if (fresh[i]) {
        module_inputs[i] = current[i];
        ToModuleFormat(module_inputs[i], format_.simd_level);
      }
      return &module_inputs[i];
    };
    // The output starts as the first input (effects that leave rows alone, field modes, or draw
    // nothing show the picture underneath). Mono frames are rendered in place: into the first
    // input as read, or into a copy when it is kept; so are views rendered as pictures of their
    // own. With the module's view calls some effects give in place other bytes than into a
    // separate output, so there the output is a copy.
    Frame* work = &current[0];
    if (!o_.stereo || separate_views_) {
      if (kept[0]) {
        output = current[0];
        work = &output;
      }
      if (ayuv) ToModuleFormat(*work, format_.simd_level);
      pointers[0].data = work->data();
    } else {
      const Frame* first = module_input(0);
      pointers[0].data = first->data();
      output = *first;
      work = &output;
    }
    for (size_t i = 1; i < n_inputs; ++i) pointers[i].data = module_input(i)->data();
    for (const auto& instance : instances) {
      for (const ParamSetting& s : settings_) s.Apply(instance->param_block(), seconds);
      if (percentage_ != nullptr && !percentage_set_) {
        const float value = static_cast<float>(fraction);
        std::memcpy(instance->param_block() + percentage_->offset, &value, sizeof value);
      }
    }
    dsp::Time time;
    time.position = position;
    time.duration = std::llround(t_.duration * kTicksPerSecond);
    time.progress = static_cast<float>(fraction);
    if (!separate_views_) {
      instances[0]->Render(pointers, {work->data(), 0}, time);
    } else {
      // The left and right halves as frames whose rows lie two views apart.
      const ptrdiff_t stride = static_cast<ptrdiff_t>(format_.width) * 8;
      for (size_t view = 0; view < 2; ++view) {
        const size_t at = view * static_cast<size_t>(format_.width) * 4;
        std::vector<dsp::ConstFrame> halves(pointers);
        for (dsp::ConstFrame& h : halves) h = {h.data + at, stride};
        instances[view]->Render(halves, {work->data() + at, stride}, time);
      }
    }
    if (ayuv) FromModuleFormat(*work, format_.simd_level);
    if (opaque_inputs) MakeOpaque(*work);
    // Handed over, not copied; a spent buffer may come back in its place.
    sink.Write(std::move(*work));
    ++written_;
    progress.Update(n + 1 - begin);
  }
  // Frames the decoder had to patch up count as damage too, even when none is missing.
  for (size_t i = 0; i < n_inputs && !cut_short_; ++i)
    if (sources_[i]->damaged() > 0) Short(i, read[i]);
}

void Render::LookUpEffect() {
  const int index = host_.FindEffect(o_.effect);
  if (index < 0) throw UsageError{UnknownEffect(host_, o_.effect)};
  effect_ = &host_.effect(index);
  alias_ = EffectAlias(*effect_);
  described_ = host_.described(index);
  percentage_ = PercentageRow(described_);
  for (const auto& [name, value] : o_.settings) {
    const ParamRow& row = FindParam(described_, name);
    settings_.push_back(host::ParseSetting(row, value));
    if (&row == percentage_) percentage_set_ = true;
  }

  const int inputs_needed = std::max(effect_->inputCount, 1);
  if (static_cast<int>(o_.inputs.size()) != inputs_needed)
    throw UsageError{alias_ + " takes " + std::to_string(inputs_needed) + " input" +
                     (inputs_needed == 1 ? "" : "s (-i FIRST -i SECOND)") + ", " +
                     std::to_string(o_.inputs.size()) + " given"};
}

// Opens the inputs, the second and later fitted to the first's size; the files they read.
std::set<FileId> Render::OpenInputs() {
  // Clips are decoded a couple of frames ahead on threads of their own.
  auto open = [&](const std::string& path, int32_t w, int32_t h) {
    std::unique_ptr<FrameSource> src = OpenSource(path, w, h, o_.colorspace);
    return src->is_still() ? std::move(src) : ReadAhead(std::move(src), 2);
  };
  sources_.push_back(open(o_.inputs[0], 0, 0));
  for (size_t i = 1; i < o_.inputs.size(); ++i)
    sources_.push_back(open(o_.inputs[i], sources_[0]->width(), sources_[0]->height()));
  std::set<FileId> input_ids;
  for (const auto& s : sources_)
    for (const std::string& f : s->files()) {
      if (f == "-") continue;  // standard input, not a file named "-"
      FileId id;
      if (FileIdOf(f, &id)) input_ids.insert(id);
    }
  return input_ids;
}

void Render::Plan() {
  const int32_t width = sources_[0]->width();
  const int32_t height = sources_[0]->height();
  if (width <= 0 || height <= 0) throw RenderError{"input " + o_.inputs[0] + " has no pixels"};
  if (o_.stereo && width % 2 != 0)
    throw UsageError{"--stereo needs side-by-side input of even width; " + o_.inputs[0] + " is " +
                     std::to_string(width) + " pixels wide"};
  TimelineOptions options;
  options.inputs = o_.inputs;
  options.still_output = KindOf(o_.output) == MediaKind::kStill;
  options.duration = o_.duration;
  options.at = o_.at;
  options.start = o_.start;
  options.to = o_.to;
  options.fps = o_.fps;
  options.retime = o_.retime;
  options.frames = o_.frames;
  options.hold_last = o_.hold_last;
  std::vector<SourceFacts> facts;
  for (const auto& src : sources_) facts.push_back(FactsOf(*src));
  t_ = PlanTimeline(options, facts);
}

// The length of a render from a video that declares no frame count, counted; -1 for others.
int64_t Render::CountFrames() {
  if (KindOf(o_.inputs[0]) != MediaKind::kVideo) return -1;
  int damaged = 0;
  const int64_t frames =
      std::max<int64_t>(CountVideoFrames(o_.inputs[0], &damaged) - t_.first[0], 0);
  // Fewer than the file declares: truncated, as the whole render would find at its end; and
  // damaged times, which every part must meet whichever frames it renders.
  const FrameSource& first = *sources_[0];
  if ((first.frame_count() >= 0 && frames + 1 < first.frame_count() - t_.first[0]) ||
      damaged > 0)
    Short(0, frames, damaged);
  return frames;
}

void Render::SetFormat() {
  const int32_t width = sources_[0]->width();
  const int32_t height = sources_[0]->height();
  format_.width = o_.stereo ? width / 2 : width;
  format_.height = height;
  format_.pixel_format = o_.pixel_format;
  format_.aspect_x = o_.aspect_x;
  format_.aspect_y = o_.aspect_y;
  format_.simd_level = o_.simd_level >= 0 ? o_.simd_level : dsp::BestSimdLevel();
  format_.threads = o_.threads > 0
                             ? o_.threads
                             : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  format_.seed = o_.seed;
  format_.field_mode = o_.field_mode;
  separate_views_ = o_.stereo && !described_.stereo3D;
  format_.stereo = o_.stereo && !separate_views_;
}

// The sink with the sound the sound policy gives, ready for the first frame.
std::unique_ptr<FrameSink> Render::OpenOutput(const SegmentPart& part,
                                              const std::set<FileId>& inputs) {
  SinkOptions sink_options;
  sink_options.width = sources_[0]->width();
  sink_options.height = sources_[0]->height();
  sink_options.rate = t_.rate;
  sink_options.overwrite = o_.existing == RenderOptions::Existing::kOverwrite;
  sink_options.encode = o_.encode;
  sink_options.depth = sources_[0]->depth();
  sink_options.saving = o_.saving;
  sink_options.inputs = inputs;
  const FrameSource& first = *sources_[0];
  SoundFacts sound;
  sound.first_input = o_.inputs[0];
  sound.video_input = KindOf(o_.inputs[0]) == MediaKind::kVideo;
  sound.video_output = KindOf(o_.output) == MediaKind::kVideo;
  sound.first = FactsOf(first);
  sound.fps = o_.fps;
  sound.retime = o_.retime;
  sound.mode = o_.encode.audio;
  const SoundPlan plan = PlanSound(t_, sound);
  if (plan.re_timed && !o_.quiet)
    std::fprintf(stderr,
                 "qfx: note: --retime plays the frames of %s at %s fps, so its sound is left out\n",
                 o_.inputs[0].c_str(), FormatFrameRate(o_.fps).c_str());
  sink_options.audio = plan.audio;
  // A piped clip is read once: its sound (read by a second reader of the file) is left out.
  if (o_.inputs[0] == "-" && !sink_options.audio.path.empty()) {
    if (o_.encode.audio == AudioMode::kCopy || o_.encode.audio == AudioMode::kEncode)
      throw UsageError{"--audio: the sound of a piped input (-i -) cannot be carried; pipe the "
                       "pictures only, or give the file"};
    sink_options.audio = AudioSpan{};
  }
  whole_audio_ = sink_options.audio;
  part.ShapeSink(&sink_options);
  std::unique_ptr<FrameSink> sink = OpenSink(part.file(), sink_options);
  part.BeforeFirstFrame();
  // Clips are encoded or saved behind the render, on a thread of their own.
  if (!t_.still_output) sink = WriteBehind(std::move(sink), 2);
  return sink;
}

// What a part's record says of this render; the part fills in where it lies in it.
SegmentRecord Render::Record() const {
  SegmentRecord r;
  r.job = JobFingerprint();
  r.frames = written_;
  r.rate = t_.rate;
  r.audio = whole_audio_;
  r.inputs = o_.inputs;
  r.audio_mode = o_.encode.audio;
  return r;
}

void Render::Summary(std::chrono::steady_clock::time_point started, const SegmentPart& part,
                     FrameSpan span, const FrameSink& sink) const {
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string kind = sink.Describe();
  std::string line = "qfx: wrote " + part.file() + (kind.empty() ? "" : " (" + kind + ")") + ": " +
                     std::to_string(written_) + " frame" + (written_ == 1 ? "" : "s");
  if (part.segmented())
    line += " (" + std::to_string(span.begin) + ".." + std::to_string(span.end - 1) + " of " +
            std::to_string(t_.frames) + ")";
  if (!t_.still_output)
    line += ", " + SecondsText(FramesToSeconds(written_, t_.rate)) + " at " +
            FormatFrameRate(t_.rate) + " fps";
  char tail[64];
  std::snprintf(tail, sizeof tail, ", in %.2f s (%.1f frames/s)", wall,
                wall > 0 ? written_ / wall : 0.0);
  std::fprintf(stderr, "%s%s\n", line.c_str(), tail);
}

// A pipe is read or written once, front to back: nothing can be counted ahead, seeked or split.
void Render::CheckPipes() const {
  const auto piped = std::count(o_.inputs.begin(), o_.inputs.end(), std::string("-"));
  if (piped > 1) throw UsageError{"only one input can come from standard input (-i -)"};
  if (piped == 1 && o_.start > 0)
    throw UsageError{"--start cannot skip into a piped input (-i -): it cannot be seeked; trim "
                     "it where it comes from"};
  if (o_.segment.count > 0 && (piped == 1 || o_.output == "-"))
    throw UsageError{"--segment cannot split a render " +
                     std::string(piped == 1 ? "from a piped input (-i -): its length is unknown"
                                            : "to standard output (-o -)")};
}

void Render::Run() {
  const auto started = std::chrono::steady_clock::now();
  LookUpEffect();
  if (o_.output.empty()) throw UsageError{"no output given (-o OUTPUT)"};
  CheckPipes();
  SegmentPart part(o_.output, o_.segment, o_.existing);
  // What a killed render of this output left goes first, whatever happens to this one.
  RemoveStaleTemporaries(part.file(), o_.quiet);
  if (part.segmented()) RemoveStaleTemporaries(part.record(), o_.quiet);
  if (part.Skip(o_.quiet)) return;
  const std::set<FileId> input_ids = OpenInputs();
  part.CheckOutputs(input_ids, o_.quiet);
  Plan();
  const FrameSpan span = part.Plan(&t_.frames, t_.still_output, [&] { return CountFrames(); });
  SetFormat();
  std::unique_ptr<FrameSink> sink = OpenOutput(part, input_ids);

  std::vector<std::unique_ptr<dsp::Instance>> instances;
  try {
    for (int i = 0; i < (separate_views_ ? 2 : 1); ++i) {
      instances.push_back(std::make_unique<dsp::Instance>(*effect_, format_));
      for (const ParamSetting& s : settings_) s.Apply(instances.back()->param_block(), 0.0);
      instances.back()->Prepare();
    }
    Frames(span.begin, span.end, *sink, instances);
  } catch (const dsp::Error& e) {
    // The module says only that it failed; say why when the frame is one it refuses.
    const std::string why =
        e.kind() == dsp::Error::Kind::kCallback && e.result() == QFX_E_FAIL
            ? WhyFrameRefused(format_.width, format_.height, format_.stereo ? 2 : 1,
                              format_.aspect_x, format_.aspect_y)
            : std::string();
    if (why.empty()) throw;
    throw RenderError{std::string(e.what()) + ": " + why};
  }
  if (Interrupted()) throw RenderError{"interrupted"};
  sink->Finish();
  if (part.segmented()) part.Commit(Record());
  if (!o_.quiet) Summary(started, part, span, *sink);
}

}  // namespace

void RunRender(const ModuleHost& host, const RenderOptions& o) {
  const int found = host.FindEffect(o.effect);
  try {
    Render(host, o).Run();
  } catch (RenderError& e) {
    // Name the effect in errors that come from its callbacks or from the media.
    if (found >= 0) e.message = EffectAlias(host.effect(found)) + ": " + e.message;
    throw;
  } catch (const dsp::Error& e) {
    if (e.kind() == dsp::Error::Kind::kValue) throw UsageError{e.what()};
    throw RenderError{(found >= 0 ? EffectAlias(host.effect(found)) + ": " : std::string()) + e.what()};
  }
}

}  // namespace qfx::host
