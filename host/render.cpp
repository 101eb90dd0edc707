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
#include "host/media.h"
#include "host/params.h"
#include "host/pipeline.h"
#include "host/signals.h"
#include "host/video_reader.h"
#include "imageutil/image_utility.h"
#include "qfx/dsp_module.h"

namespace qfx::host {
namespace {

// "[#######.......]  12/48 frames  23.4 fps  0:02 left" on standard error, terminals only.
class ProgressBar {
 public:
  ProgressBar(int64_t total, bool enabled)
      : total_(total), enabled_(enabled && isatty(2)), start_(Clock::now()) {}
  ~ProgressBar() {
    if (shown_) std::fputc('\n', stderr);
  }
  void Update(int64_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (shown_ && done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double fps = secs > 0 ? done / secs : 0.0;
    char line[160];
    if (total_ > 0) {
      const int width = 30;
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

void FromModuleFormat(Frame& f, int32_t simd) {
  QFXImageUtility::CImageARGB argb(f.data(), f.width, f.height, f.width * 4);
  QFXImageUtility::CImageAYUV ayuv(f.data(), f.width, f.height, f.width * 4);
  ayuv.SetSimdLevel(simd);
  ayuv.ToARGB(argb);
}

// `path` made absolute, links resolved; a sequence's pattern keeps its file name.
std::string Absolute(const std::string& path) {
  const auto resolve = [](const std::string& p) -> std::string {
    std::unique_ptr<char, void (*)(void*)> full(realpath(p.c_str(), nullptr), free);
    return full ? full.get() : "";
  };
  const std::string full = resolve(path);
  if (!full.empty()) return full;
  const size_t slash = path.find_last_of('/');
  const std::string dir = resolve(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  if (dir.empty()) return path;
  return (dir == "/" ? "" : dir) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// "has 50 frames (2.00 s at 25 fps)".
std::string Length(int64_t frames, FrameRate rate) {
  std::string out = std::to_string(frames) + " frame" + (frames == 1 ? "" : "s");
  if (rate.known())
    out += " (" + Seconds(FramesToSeconds(frames, rate)) + " at " + FormatFrameRate(rate) + " fps)";
  return out;
}

// Where the output's frames come from. Output frame n is drawn at n / rate seconds of the
// effect and shows frame first[i] + n of every clip input i (stills show their one picture).
// A render may cover any range of output frames with the same timeline, which is what lets
// pieces of one render be made apart.
struct Timeline {
  FrameRate rate;         // of the output, and of the effect's clock
  int64_t frames = -1;    // -1: until the first input ends
  int64_t expected = -1;  // frames the inputs should give; a transition runs over these
  double duration = 0;    // seconds the effect lasts (the module's duration)
  bool still_output = false;
  double at = 0;               // time of a still output
  std::vector<int64_t> first;  // per input
};

class Render {
 public:
  Render(const ModuleHost& host, const RenderOptions& o) : host_(host), o_(o) {}
  void Run();

 private:
  void Plan();
  void CheckLength(size_t i, int64_t needed);
  void Frames(int64_t begin, int64_t end, FrameSink& sink, dsp::Instance& instance);
  void Short(size_t i, int64_t read);
  std::string JobFingerprint() const;

  const ModuleHost& host_;
  const RenderOptions& o_;
  const DspEffectInfo* effect_ = nullptr;
  std::string alias_;
  dsp::Effect described_;
  std::vector<ParamSetting> settings_;
  const ParamRow* percentage_ = nullptr;
  bool percentage_set_ = false;
  std::vector<std::unique_ptr<FrameSource>> sources_;
  FrameRate input_rate_;  // of the first input's frames
  Timeline t_;
  dsp::Format format_;
  int64_t written_ = 0;
  bool cut_short_ = false;
};

void Render::Plan() {
  const std::vector<std::unique_ptr<FrameSource>>& s = sources_;
  bool all_still = true;
  for (const auto& src : s) all_still = all_still && src->is_still();
  const FrameSource& first = *s[0];
  t_.rate = o_.fps.known() ? o_.fps : first.rate().known() ? first.rate() : FrameRate{25, 1};
  input_rate_ = first.rate().known() ? first.rate() : t_.rate;
  t_.still_output = KindOf(o_.output) == MediaKind::kStill;
  t_.first.assign(s.size(), 0);

  // The part of the first input: --start, and --to or --duration.
  if (o_.start >= 0 || o_.to >= 0) {
    if (first.is_still())
      throw UsageError{"--start and --to pick a part of a clip; " + o_.inputs[0] + " is a still"};
    if (o_.to >= 0 && o_.duration >= 0) throw UsageError{"give --to or --duration, not both"};
    if (o_.to >= 0 && o_.frames >= 0) throw UsageError{"give --to or --frames, not both"};
  }
  // --start and --to take the frames that start in [start, to), as a player shows them.
  const int64_t start = o_.start >= 0 ? FirstFrameFrom(o_.start, input_rate_) : 0;
  t_.first[0] = start;
  if (start > 0 && first.frame_count() >= 0 && start >= first.frame_count())
    throw UsageError{"--start " + Seconds(o_.start) + " is past the end of " + o_.inputs[0] +
                     ", which has " + Length(first.frame_count(), input_rate_)};
  int64_t range = -1;  // frames between --start and --to
  if (o_.to >= 0) {
    range = FirstFrameFrom(o_.to, input_rate_) - start;
    if (range <= 0)
      throw UsageError{"--to " + Seconds(o_.to) + " must come after --start " +
                       Seconds(std::max(o_.start, 0.0))};
  }
  const int64_t available = first.frame_count() >= 0 ? first.frame_count() - start : -1;

  if (t_.still_output) {
    if (o_.frames > 1) throw UsageError{"a still output holds one frame; drop --frames"};
    t_.frames = 1;
    if (o_.duration >= 0)
      t_.duration = o_.duration;
    else if (range > 0)
      t_.duration = FramesToSeconds(range, t_.rate);
    else if (!all_still && available > 0)
      t_.duration = FramesToSeconds(available, t_.rate);
    else
      t_.duration = kDefaultStillClipSeconds;
    t_.at = o_.at >= 0 ? o_.at : t_.duration / 2;
    if (!all_still) {
      int64_t index = SecondsToFrames(t_.at, t_.rate);
      // Half of a clip's length can round to one past its last frame.
      if (o_.at < 0 && available > 0) index = std::min(index, available - 1);
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i]->is_still()) continue;
        const int64_t avail = s[i]->frame_count() >= 0 ? s[i]->frame_count() - t_.first[i] : -1;
        if (avail >= 0 && index >= avail) {
          if (!o_.hold_last)
            throw UsageError{"--at " + Seconds(t_.at) + " is past the end of " + o_.inputs[i] +
                             ", which has " + Length(avail, input_rate_) +
                             (i == 0 && start > 0 ? " after --start" : "") +
                             "; --hold-last takes its last frame"};
          t_.first[i] += avail - 1;
        } else {
          t_.first[i] += index;
        }
      }
    }
    return;
  }

  if (o_.at >= 0) throw UsageError{"--at sets the time of a still output; this output is a clip"};
  if (o_.frames >= 0)
    t_.frames = o_.frames;
  else if (o_.duration >= 0)
    t_.frames = SecondsToFrames(o_.duration, t_.rate);
  else if (range > 0)
    t_.frames = range;
  else if (all_still)
    t_.frames = SecondsToFrames(kDefaultStillClipSeconds, t_.rate);
  else if (first.count_exact())
    t_.frames = available;
  else
    t_.frames = -1;  // a length worked out from a duration: read to the end
  if (t_.frames == 0) throw UsageError{"nothing to render: zero frames"};
  t_.expected = t_.frames >= 0 ? t_.frames : available;
  if (o_.duration >= 0)
    t_.duration = o_.duration;
  else if (t_.expected > 0)
    t_.duration = FramesToSeconds(t_.expected, t_.rate);
  if (t_.frames >= 0)
    for (size_t i = 0; i < s.size(); ++i) CheckLength(i, t_.frames);
  else
    for (size_t i = 1; i < s.size(); ++i) CheckLength(i, t_.expected);
}

// Refuses a render longer than a clip input unless --hold-last asks for its last frame.
void Render::CheckLength(size_t i, int64_t needed) {
  const FrameSource& src = *sources_[i];
  if (src.is_still() || src.frame_count() < 0 || needed < 0 || o_.hold_last) return;
  const int64_t avail = src.frame_count() - t_.first[i];
  // A length worked out from a duration may be a frame out.
  const int64_t slack = src.count_exact() ? 0 : 1;
  if (needed <= avail + slack) return;
  const FrameRate rate = i == 0 ? input_rate_ : (src.rate().known() ? src.rate() : t_.rate);
  throw UsageError{o_.inputs[i] + " has " + Length(avail, rate) +
                   (t_.first[i] > 0 ? " after --start" : "") + "; the render needs " +
                   std::to_string(needed) + " (--frames, --duration or --to); --hold-last " +
                   "repeats its last frame"};
}

// An input gave out before it should have: a truncated or damaged file.
void Render::Short(size_t i, int64_t read) {
  const FrameSource& src = *sources_[i];
  const int64_t expected = src.frame_count() - t_.first[i];
  std::string what = o_.inputs[i] + " is truncated or damaged: " + std::to_string(read) + " of " +
                     std::to_string(expected) + " frames read";
  if (src.damaged() > 0) what += ", " + std::to_string(src.damaged()) + " damaged packets";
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
                "timeline %lld %d/%d %.17g %lld %d\nformat %d %d %d:%d %d %d %d %d\n",
                static_cast<long long>(t_.frames), t_.rate.num, t_.rate.den, t_.duration,
                static_cast<long long>(t_.first.empty() ? 0 : t_.first[0]), o_.hold_last ? 1 : 0,
                o_.pixel_format, o_.seed, o_.aspect_x, o_.aspect_y, o_.stereo ? 1 : 0, o_.field_mode,
                o_.encode.audio == AudioMode::kNone ? 0 : 1, static_cast<int>(o_.segment.count));
  t += numbers;
  char quality[40];
  std::snprintf(quality, sizeof quality, "%.17g", o_.encode.quality);
  t += "encode " + o_.encode.codec + " " + quality + " " + o_.encode.preset + " " +
       o_.encode.pix_fmt + "\noutput " + o_.output + "\n";
  return Fingerprint(t);
}

void Render::Frames(int64_t begin, int64_t end, FrameSink& sink, dsp::Instance& instance) {
  const size_t n_inputs = sources_.size();
  for (size_t i = 0; i < n_inputs; ++i) sources_[i]->SeekToFrame(t_.first[i] + begin);
  std::vector<Frame> current(n_inputs);
  std::vector<bool> ended(n_inputs, false);
  std::vector<int64_t> read(n_inputs, 0);
  std::vector<Frame> module_inputs(n_inputs);
  std::vector<dsp::ConstFrame> pointers(n_inputs);
  Frame output;
  ProgressBar progress(end >= 0 ? end - begin : t_.expected, !o_.quiet && end - begin != 1);
  for (int64_t n = begin; end < 0 || n < end; ++n) {
    if (Interrupted()) throw RenderError{"interrupted"};
    for (size_t i = 0; i < n_inputs; ++i) {
      if (ended[i]) continue;
      if (sources_[i]->Read(current[i])) {
        ++read[i];
        continue;
      }
      ended[i] = true;
      if (read[i] == 0 && n == begin)
        throw RenderError{"input " + o_.inputs[i] + " has no frames" +
                          (t_.first[i] > 0 ? " from there" : "")};
      if (sources_[i]->is_still()) continue;
      // A clip ran out. Open-ended renders stop with their first input; a shortfall against what
      // the file declares is a truncated input.
      const FrameSource& src = *sources_[i];
      const int64_t declared =
          src.frame_count() >= 0 ? src.frame_count() - t_.first[i] - begin : -1;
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

    const double seconds = t_.still_output ? t_.at : FramesToSeconds(n, t_.rate);
    const int64_t position = std::llround(seconds * kTicksPerSecond);
    double fraction = 0.0;
    if (t_.still_output)
      fraction = t_.duration > 0 ? t_.at / t_.duration : 0.0;
    else if (t_.expected > 1)
      fraction = static_cast<double>(n) / static_cast<double>(t_.expected - 1);
    fraction = std::clamp(fraction, 0.0, 1.0);

    for (size_t i = 0; i < n_inputs; ++i) {
      // The inputs are kept as read (a clip that ended shows its last frame again); the module
      // gets converted copies only when it works in AYUV.
      if (o_.pixel_format == QFX_PIXEL_AYUV) {
        module_inputs[i] = current[i];
        ToModuleFormat(module_inputs[i], format_.simd_level);
        pointers[i].data = module_inputs[i].data();
      } else {
        pointers[i].data = current[i].data();
      }
    }
    // The output starts as a copy of the first input: effects that leave rows alone (field
    // modes) or draw nothing show the picture underneath.
    output = o_.pixel_format == QFX_PIXEL_AYUV ? module_inputs[0] : current[0];
    for (const ParamSetting& s : settings_) s.Apply(instance.param_block(), seconds);
    if (percentage_ != nullptr && !percentage_set_) {
      const float value = static_cast<float>(fraction);
      std::memcpy(instance.param_block() + percentage_->offset, &value, sizeof value);
    }
    dsp::Time time;
    time.position = position;
    time.duration = std::llround(t_.duration * kTicksPerSecond);
    time.progress = static_cast<float>(fraction);
    instance.Render(pointers, {output.data(), 0}, time);
    if (o_.pixel_format == QFX_PIXEL_AYUV) FromModuleFormat(output, format_.simd_level);
    // Effects may leave any alpha where their host composites opaque video (pencil strokes
    // carry 0): over pictures without transparency the output is shown opaque, as an editor
    // would show it, instead of written as a transparent picture.
    bool opaque_inputs = true;
    for (size_t i = 0; i < n_inputs && opaque_inputs; ++i) opaque_inputs = IsOpaque(current[i]);
    if (opaque_inputs) MakeOpaque(output);
    sink.Write(output);
    ++written_;
    progress.Update(n + 1 - begin);
  }
  // Frames the decoder had to patch up count as damage too, even when none is missing.
  for (size_t i = 0; i < n_inputs && !cut_short_; ++i)
    if (sources_[i]->damaged() > 0) Short(i, read[i]);
}

void Render::Run() {
  const auto started = std::chrono::steady_clock::now();
  const int index = host_.FindEffect(o_.effect);
  if (index < 0) throw UsageError{"unknown effect '" + o_.effect + "' (see qfx list)"};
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
  if (o_.output.empty()) throw UsageError{"no output given (-o OUTPUT)"};
  // A part of the render writes its own file (or its frames of a sequence) and, when it is
  // complete, a record beside it; a finished part is one whose record describes it whole.
  const SegmentChoice& segment = o_.segment;
  const bool segmented = segment.count > 0;
  const bool video = KindOf(o_.output) == MediaKind::kVideo;
  const std::string output =
      segmented ? SegmentOutputName(o_.output, segment.index, segment.count) : o_.output;
  const std::string record =
      segmented ? SegmentRecordName(o_.output, segment.index, segment.count) : "";
  const bool joined_exists = segmented && video && OutputExists(o_.output);
  SegmentRecord earlier;
  const std::string unfinished =
      segmented ? CheckPart(o_.output, segment.index, segment.count, &earlier) : "";
  const bool finished = segmented && unfinished.empty();
  // What lies under this part's own names was left by a render of it that did not finish. A
  // sequence's frames carry the output's own names, as a joined sequence's do, so only a record
  // vouches for them.
  const bool part_file_left = segmented && video && !finished && OutputExists(output);
  const bool leftovers =
      part_file_left || (segmented && !finished && access(record.c_str(), F_OK) == 0);
  if (o_.existing == RenderOptions::Existing::kSkip &&
      (segmented ? joined_exists || finished : OutputExists(o_.output))) {
    if (!o_.quiet)
      std::fprintf(stderr, "qfx: %s exists; skipped (-n)\n",
                   (segmented && !joined_exists ? record : o_.output).c_str());
    return;
  }

  // Clips are decoded a couple of frames ahead on threads of their own.
  auto open = [&](const std::string& path, int32_t w, int32_t h) {
    std::unique_ptr<FrameSource> src = OpenSource(path, w, h);
    return src->is_still() ? std::move(src) : ReadAhead(std::move(src), 2);
  };
  sources_.push_back(open(o_.inputs[0], 0, 0));
  for (size_t i = 1; i < o_.inputs.size(); ++i)
    sources_.push_back(open(o_.inputs[i], sources_[0]->width(), sources_[0]->height()));
  std::set<FileId> input_ids;
  for (const auto& s : sources_)
    for (const std::string& f : s->files()) {
      FileId id;
      if (FileIdOf(f, &id)) input_ids.insert(id);
    }
  // The joined video is refused as the whole render's output would be, before any part is
  // rendered for a join that would refuse it.
  if (segmented && video) {
    CheckNotInput(o_.output, input_ids);
    if (joined_exists && o_.existing == RenderOptions::Existing::kRefuse)
      throw UsageError{o_.output + " exists; -y (--overwrite) renders the parts to replace it, " +
                       "-n skips them"};
  }
  const std::string left = part_file_left ? output : record;
  if (leftovers && o_.existing == RenderOptions::Existing::kRefuse)
    throw UsageError{left + " is not a finished part: " + unfinished +
                     "; -y (--overwrite) or -n (--no-overwrite) renders it again"};
  if (leftovers && o_.existing == RenderOptions::Existing::kSkip && !o_.quiet)
    std::fprintf(stderr, "qfx: %s is not a finished part: %s; rendering it again (-n)\n",
                 left.c_str(), unfinished.c_str());
  const int32_t width = sources_[0]->width();
  const int32_t height = sources_[0]->height();
  if (width <= 0 || height <= 0) throw RenderError{"input " + o_.inputs[0] + " has no pixels"};
  if (o_.stereo && width % 2 != 0)
    throw UsageError{"--stereo needs side-by-side input of even width; " + o_.inputs[0] + " is " +
                     std::to_string(width) + " pixels wide"};
  Plan();
  FrameSpan span{0, t_.frames};
  if (segmented) {
    if (t_.still_output)
      throw UsageError{"--segment splits a clip; a still output is a single frame"};
    if (ExtensionOf(o_.output) == "gif")
      throw UsageError{"--segment: GIF outputs are rendered whole (split into .mkv or a sequence)"};
    // A video that declares no frame count is counted, so that every part splits the same
    // range; the effect's clock stays the one the whole render would run on.
    if (t_.frames < 0 && KindOf(o_.inputs[0]) == MediaKind::kVideo) {
      t_.frames = std::max<int64_t>(CountVideoFrames(o_.inputs[0]) - t_.first[0], 0);
      // Fewer than the file declares: truncated, as the whole render would find at its end.
      const FrameSource& first = *sources_[0];
      if (first.frame_count() >= 0 && t_.frames + 1 < first.frame_count() - t_.first[0])
        Short(0, t_.frames);
    }
    if (t_.frames <= 0)
      throw UsageError{"--segment needs the render's length: give --frames, --duration or --to"};
    if (segment.count > t_.frames)
      throw UsageError{"--segment: " + std::to_string(t_.frames) + " frames cannot be split into " +
                       std::to_string(segment.count) + " parts"};
    span = SegmentSpan(t_.frames, segment.index, segment.count);
    // Frames of a sequence's part that no record vouches for may be another render's.
    if (!video && !finished && !leftovers && o_.existing != RenderOptions::Existing::kOverwrite)
      for (int64_t n = span.begin; n < span.end; ++n) {
        const std::string frame = SequenceName(o_.output, n + 1);
        if (access(frame.c_str(), F_OK) == 0)
          throw UsageError{frame + " exists, and part " + std::to_string(segment.index) + " of " +
                           std::to_string(segment.count) + " has no record (" + record +
                           "): it may be another render's frame; -y (--overwrite) renders the " +
                           "part over it"};
      }
  }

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
  format_.stereo = o_.stereo;

  SinkOptions sink_options;
  sink_options.width = width;
  sink_options.height = height;
  sink_options.rate = t_.rate;
  // -n renders an unfinished part again over what it left.
  sink_options.overwrite = o_.existing == RenderOptions::Existing::kOverwrite || leftovers;
  sink_options.encode = o_.encode;
  sink_options.depth = sources_[0]->depth();
  sink_options.inputs = input_ids;
  // A video made from a video keeps its sound when the timing is the input's own.
  const FrameSource& first = *sources_[0];
  const bool own_timing =
      !o_.fps.known() ||
      (first.rate().known() && o_.fps.num == first.rate().num && o_.fps.den == first.rate().den);
  if (KindOf(o_.inputs[0]) == MediaKind::kVideo && own_timing) {
    sink_options.audio.path = o_.inputs[0];
    sink_options.audio.begin = first.start_seconds() + FramesToSeconds(t_.first[0], input_rate_);
    sink_options.audio.from_start = t_.first[0] == 0;
  } else if (o_.encode.audio == AudioMode::kCopy || o_.encode.audio == AudioMode::kEncode) {
    if (KindOf(o_.output) == MediaKind::kVideo)
      throw UsageError{
          "--audio: the sound comes from a video input whose timing is kept; "
          "this render has none"};
  } else if (o_.encode.audio == AudioMode::kAuto && !o_.quiet &&
             KindOf(o_.inputs[0]) == MediaKind::kVideo && KindOf(o_.output) == MediaKind::kVideo) {
    std::fprintf(stderr,
                 "qfx: note: --fps %s re-times the frames of %s, so its sound is left out\n",
                 FormatFrameRate(o_.fps).c_str(), o_.inputs[0].c_str());
  }
  // A part carries no sound: the join adds the render's whole span of it in one piece, so no
  // seam can fall inside the sound.
  const AudioSpan whole_audio = sink_options.audio;
  if (segmented) {
    sink_options.audio = AudioSpan{};
    sink_options.encode.audio = AudioMode::kNone;
    sink_options.first_number = span.begin + 1;
  }
  std::unique_ptr<FrameSink> sink = OpenSink(output, sink_options);
  // A record left by an earlier render of this part goes before any frame is written.
  if (segmented) std::remove(record.c_str());
  // Clips are encoded or saved behind the render, on a thread of their own.
  if (!t_.still_output) sink = WriteBehind(std::move(sink), 2);

  dsp::Instance instance(*effect_, format_);
  for (const ParamSetting& s : settings_) s.Apply(instance.param_block(), 0.0);
  instance.Prepare();

  Frames(span.begin, span.end, *sink, instance);
  if (Interrupted()) throw RenderError{"interrupted"};
  sink->Finish();
  if (segmented) {
    SegmentRecord r;
    r.job = JobFingerprint();
    r.index = segment.index;
    r.count = segment.count;
    r.total = t_.frames;
    r.begin = span.begin;
    r.frames = written_;
    r.rate = t_.rate;
    if (KindOf(output) == MediaKind::kVideo) {
      struct stat st {};
      if (stat(output.c_str(), &st) != 0) throw RenderError{"cannot find " + output};
      r.bytes = static_cast<int64_t>(st.st_size);
    }
    r.audio = whole_audio;
    // The join may run elsewhere in the file system than this part did.
    if (!r.audio.path.empty()) r.audio.path = Absolute(r.audio.path);
    for (const std::string& in : o_.inputs) r.inputs.push_back(Absolute(in));
    r.audio_mode = o_.encode.audio;
    WriteSegmentRecord(record, r);
  }

  if (!o_.quiet) {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string kind = sink->Describe();
    std::string line = "qfx: wrote " + output + (kind.empty() ? "" : " (" + kind + ")") + ": " +
                       std::to_string(written_) + " frame" + (written_ == 1 ? "" : "s");
    if (segmented)
      line += " (" + std::to_string(span.begin) + ".." + std::to_string(span.end - 1) + " of " +
              std::to_string(t_.frames) + ")";
    if (!t_.still_output)
      line += ", " + Seconds(FramesToSeconds(written_, t_.rate)) + " at " +
              FormatFrameRate(t_.rate) + " fps";
    char tail[64];
    std::snprintf(tail, sizeof tail, ", in %.2f s (%.1f frames/s)", wall,
                  wall > 0 ? written_ / wall : 0.0);
    std::fprintf(stderr, "%s%s\n", line.c_str(), tail);
  }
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
