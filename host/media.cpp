// Still, sequence and video sources and sinks.
#include "host/media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/child_process.h"
#include "host/module_host.h"
#include "imageutil/image_utility.h"

namespace qfx::host {
namespace {

// Opens pictures, numbered sequences and videos behind one reading and one writing interface.
// KindOf judges a path by its name alone; OpenSource and OpenSink use that to pick a class. A
// source gives frames of one fixed size until Read returns false, with ffmpeg decoding videos
// through a pipe. A sink writes under temporary names and gives the files their real names in
// Finish, which must be called after the last Write; a sink destroyed before that removes its
// temporary files. Outputs are compared with the inputs by file identity so that no input is
// overwritten.
std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

// Position and width of the %d / %0Nd conversion; false when there is none.
bool FindConversion(const std::string& pattern, size_t* at, size_t* len, int* width) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // A doubled percent sign stands for a literal one, so both characters are passed over.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    // Digits are read as a decimal number, so "%04d" and "%4d" both give width 4. In "a_%04d.png"
    // the result is at 2, len 4, width 4. Only the first match counts, and a width above 12 is not
    // taken as a conversion.
    size_t j = i + 1;
    int w = 0;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])))
      w = w * 10 + (pattern[j++] - '0');
    if (j < pattern.size() && pattern[j] == 'd' && w <= 12) {
      *at = i;
      *len = j + 1 - i;
      *width = w;
      return true;
    }
  }
  return false;
}

// Turns each "%%" into "%", so "100%%" becomes "100%". A lone percent sign is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

// Follows symbolic links and is true for folders as well. If stat fails for any reason, the path
// counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// ".qfx-tmp-<pid>-<name>" beside the target; the extension stays last so encoders that go by
// the name still recognise it.
// Local paths go to ffmpeg and ffprobe as file: URLs, so that a name that starts with '-' or
// looks like a protocol ("http:", "concat:") can only ever mean the file itself.
std::string FileUrl(const std::string& path) { return "file:" + path; }

// The temporary file stays in the target's folder because rename cannot move a file between file
// systems. For process 42, "out/a.png" becomes "out/.qfx-tmp-42-a.png".
std::string TempNameFor(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + ".qfx-tmp-" + std::to_string(getpid()) + "-" + base;
}

// rename replaces an existing target in one step, so readers see either the old file or the
// finished new one. If it fails, the temporary file is left for the sink's destructor.
void Commit(const std::string& temp, const std::string& final_name) {
  if (std::rename(temp.c_str(), final_name.c_str()) != 0)
    throw RenderError{"cannot rename " + temp + " to " + final_name + ": " + std::strerror(errno)};
}

// Compares device and inode rather than names, so another spelling, a symbolic link or a hard link
// to an input is caught too. A path that does not exist yet cannot be an input and passes.
void CheckNotInput(const std::string& path, const std::set<FileId>& inputs) {
  FileId id;
  if (FileIdOf(path, &id) && inputs.count(id))
    throw UsageError{"refusing to write " + path + ": it is one of the inputs"};
}

// Bilinear scaling through the image library (used only when input sizes differ).
Frame Fit(const Frame& in, int32_t w, int32_t h) {
  // A width or height of 0 or less asks for no scaling. Both this case and a matching size return
  // a plain copy.
  if (w <= 0 || h <= 0 || (in.width == w && in.height == h)) return in;
  Frame out;
  out.Resize(w, h);
  // The const_cast lets the source picture be wrapped, since the image class is given a writable
  // pointer here. Rows are packed, 4 bytes a pixel with no padding.
  QFXImageUtility::CImageARGB src(const_cast<uint8_t*>(in.data()), in.width, in.height,
                                  in.width * 4);
  QFXImageUtility::CImageARGB dst(out.data(), w, h, w * 4);
  if (src.ResizeTo(dst, QFXImageUtility::ResizeBilinear) != 0)
    throw RenderError{"cannot scale a " + std::to_string(in.width) + "x" +
                      std::to_string(in.height) + " picture to " + std::to_string(w) + "x" +
                      std::to_string(h)};
  return out;
}

// Loads and scales the picture in the constructor, so a bad file is reported on opening. It yields
// that picture once; still_ marks the source as a still.
class StillSource : public FrameSource {
 public:
  StillSource(const std::string& path, int32_t w, int32_t h) {
    frame_ = Fit(LoadStill(path), w, h);
    width_ = frame_.width;
    height_ = frame_.height;
    count_ = 1;
    still_ = true;
    files_.push_back(path);
  }
  bool Read(Frame& frame) override {
    if (done_) return false;
    frame = frame_;
    done_ = true;
    return true;
  }

 private:
  Frame frame_;
  bool done_ = false;
};

// Collects the file names on opening but loads pictures one at a time in Read, so a long sequence
// does not fill memory.
class SequenceSource : public FrameSource {
 public:
  SequenceSource(const std::string& pattern, int32_t w, int32_t h) {
    // Numbering may start at 0 or 1 (or a little later).
    int64_t start = -1;
    for (int64_t i = 0; i <= 5 && start < 0; ++i)
      if (Exists(SequenceName(pattern, i))) start = i;
    if (start < 0)
      throw UsageError{"no frames match " + pattern + " (looked for numbers 0 to 5 first)"};
    // Stops at the first missing number: files 1, 2 and 4 give two frames. The pattern must
    // contain a conversion, which OpenSource ensures through KindOf; otherwise the name would stay
    // the same and the loop would not end.
    for (int64_t i = start; Exists(SequenceName(pattern, i)); ++i)
      files_.push_back(SequenceName(pattern, i));
    count_ = static_cast<int64_t>(files_.size());
    // The first frame gives the size; it is kept for the first Read.
    first_ = LoadStill(files_[0]);
    // Without a requested size the first picture decides, and Read scales later pictures of
    // another size to match it.
    width_ = w > 0 ? w : first_.width;
    height_ = h > 0 ? h : first_.height;
  }
  bool Read(Frame& frame) override {
    if (next_ >= files_.size()) return false;
    // first_ is moved out for frame 0 and not used again, which saves loading that file twice.
    frame = Fit(next_ == 0 ? std::move(first_) : LoadStill(files_[next_]), width_, height_);
    ++next_;
    return true;
  }

 private:
  Frame first_;
  size_t next_ = 0;
};

// Reads "30000/1001" as about 29.97. A plain "25" leaves den at 1 and gives 25. "0/0" and
// unreadable text give 0, which Probe treats as no rate.
double ParseRate(const std::string& text) {
  double num = 0, den = 1;
  if (std::sscanf(text.c_str(), "%lf/%lf", &num, &den) >= 1 && den > 0 && num > 0) return num / den;
  return 0.0;
}

class VideoSource : public FrameSource {
 public:
  VideoSource(const std::string& path, int32_t w, int32_t h) {
    if (!Exists(path)) throw UsageError{"input " + path + " does not exist"};
    files_.push_back(path);
    // Must come before the arguments are built, because the scale filter below needs width_ and
    // height_.
    Probe(path);
    std::vector<std::string> argv = {"ffmpeg",      "-v",   "error", "-nostdin", "-i",
                                     FileUrl(path), "-map", "0:v:0", "-vsync",   "0"};
    if (w > 0 && h > 0) {
      width_ = w;
      height_ = h;
    }
    // Always scaled to the size we read frames at, so a stream whose decoded size differs from
    // what the probe said can never be misread.
    argv.insert(argv.end(),
                {"-vf", "scale=" + std::to_string(width_) + ":" + std::to_string(height_)});
    // Raw frames have no headers or separators, so Read finds the frame borders purely by counting
    // width * height * 4 bytes.
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    child_ = std::make_unique<ChildProcess>(argv, false, true);
  }
  bool Read(Frame& frame) override {
    // After the end of the stream the child is gone, and further calls keep returning false.
    if (child_ == nullptr) return false;
    if (frame.width != width_ || frame.height != height_) frame.Resize(width_, height_);
    size_t want = frame.pixels.size();
    size_t got = child_->Read(frame.data(), want);
    // A short read means the stream is over. It is a normal end only if no byte of a further frame
    // arrived and ffmpeg exited with 0; a partial frame or another status is an error.
    if (got == want) return true;
    const int status = child_->Wait();
    child_.reset();
    // Tested first because an interrupted ffmpeg also ends with a partial frame or a failure
    // status, which would otherwise be blamed on the file.
    if (Interrupted()) throw RenderError{"interrupted"};
    if (got != 0 || status != 0)
      throw RenderError{"ffmpeg could not decode " + files_[0] + " (exit status " +
                        std::to_string(status) + ")"};
    return false;
  }

 private:
  // Fills width_, height_, count_ and fps_ from ffprobe's key=value lines. Lines without '=' are
  // skipped and the order of the keys does not matter.
  void Probe(const std::string& path) {
    ChildProcess probe(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=width,height,avg_frame_rate,r_frame_rate,nb_read_packets:stream_tags=rotate:"
         "stream_side_data=rotation",
         "-of", "default=noprint_wrappers=1", FileUrl(path)},
        false, true);
    const std::string out = probe.ReadAll();
    const int status = probe.Wait();
    size_t start = 0;
    double avg = 0, real = 0;
    int rotation = 0;
    while (start < out.size()) {
      // On a last line without a newline, end is npos, so substr takes the rest and start is set
      // to the end of the text to stop the loop.
      size_t end = out.find('\n', start);
      std::string line = out.substr(start, end - start);
      start = end == std::string::npos ? out.size() : end + 1;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "width")
        width_ = std::atoi(value.c_str());
      else if (key == "height")
        height_ = std::atoi(value.c_str());
      else if (key == "avg_frame_rate")
        avg = ParseRate(value);
      else if (key == "r_frame_rate")
        real = ParseRate(value);
      else if (key == "nb_read_packets" && value != "N/A")
        count_ = std::atoll(value.c_str());
      else if (key == "rotation" || key == "TAG:rotate")
        rotation = std::atoi(value.c_str());
    }
    // The average rate is preferred; the other one is used when the average is missing or "0/0".
    fps_ = avg > 0 ? avg : real;
    // ffmpeg turns rotated (phone) videos upright while decoding.
    if (((rotation % 180) + 180) % 180 == 90) std::swap(width_, height_);
    if (status != 0 || width_ <= 0 || height_ <= 0)
      throw RenderError{"ffprobe found no video stream in " + path};
  }

  std::unique_ptr<ChildProcess> child_;
};

// Holds exactly one frame: a second Write throws, and so does Finish without any Write.
class StillSink : public FrameSink {
 public:
  StillSink(const std::string& path) : path_(path), temp_(TempNameFor(path)) {}
  ~StillSink() override {
    // Covers each way of leaving without a successful Finish, including exceptions. If nothing was
    // written, the removal simply fails and is ignored.
    if (!finished_) std::remove(temp_.c_str());
  }
  void Write(const Frame& frame) override {
    if (written_) throw RenderError{"a still image holds one frame"};
    SaveStill(frame, temp_);
    written_ = true;
  }
  void Finish() override {
    if (!written_) throw RenderError{"no frame was rendered for " + path_};
    Commit(temp_, path_);
    finished_ = true;
  }

 private:
  std::string path_, temp_;
  bool written_ = false, finished_ = false;
};

class SequenceSink : public FrameSink {
 public:
  SequenceSink(const std::string& pattern, const std::set<FileId>& inputs)
      : pattern_(pattern), inputs_(inputs) {}
  ~SequenceSink() override {
    if (!finished_)
      for (const auto& f : files_) std::remove(f.second.c_str());
  }
  void Write(const Frame& frame) override {
    // Output frames are numbered from 1.
    const std::string name = SequenceName(pattern_, static_cast<int64_t>(files_.size()) + 1);
    CheckNotInput(name, inputs_);
    // The name is recorded before the picture is saved, so the destructor also removes a file left
    // half written by a failing SaveStill.
    files_.emplace_back(name, TempNameFor(name));
    SaveStill(frame, files_.back().second);
  }
  void Finish() override {
    // Final names appear only here, after all frames have been saved.
    for (const auto& f : files_) Commit(f.second, f.first);
    finished_ = true;
  }

 private:
  std::string pattern_;
  std::set<FileId> inputs_;
  std::vector<std::pair<std::string, std::string>> files_;  // final, temporary
  bool finished_ = false;
};

// Encoders this ffmpeg offers, asked once.
bool HasEncoder(const std::string& name) {
  static std::string list;
  static bool asked = false;
  if (!asked) {
    // Set before the probe runs, so ffmpeg is asked at most once. If the probe throws, the list
    // stays empty and later calls answer false.
    asked = true;
    ChildProcess probe({"ffmpeg", "-hide_banner", "-encoders"}, false, true);
    list = probe.ReadAll();
    probe.Wait();
  }
  // The spaces make it a whole-word match: "libvpx" is not found inside "libvpx-vp9".
  return list.find(" " + name + " ") != std::string::npos;
}

// Video encoder arguments by container; yuv420p and even sizes keep the files playable
// everywhere. Falls back to encoders every ffmpeg build has.
std::vector<std::string> VideoArgs(const std::string& ext) {
  // yuv420p stores colour at half size in both directions, so odd sides are padded by one pixel:
  // 321 becomes 322.
  const std::string even = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
  // A gif has at most 256 colours a frame, so one copy of the stream is used to compute a palette
  // and the other is drawn with it. -loop 0 repeats without end.
  if (ext == "gif") return {"-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0"};
  if (ext == "webm") {
    if (HasEncoder("libvpx-vp9"))
      return {"-vf",  even, "-c:v",      "libvpx-vp9", "-pix_fmt",  "yuv420p", "-b:v",    "0",
              "-crf", "32", "-deadline", "realtime",   "-cpu-used", "8",       "-row-mt", "1"};
    return {"-vf", even, "-c:v", "libvpx", "-pix_fmt", "yuv420p", "-b:v", "2M"};
  }
  if (ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "m4v") {
    std::vector<std::string> args = {"-vf", even, "-pix_fmt", "yuv420p"};
    if (HasEncoder("libx264"))
      args.insert(args.end(), {"-c:v", "libx264", "-crf", "18", "-preset", "veryfast"});
    else
      args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "3"});
    // Moves the index to the front of the file so playback can start early. It is an option of the
    // MP4 family and does not apply to Matroska.
    if (ext != "mkv") args.insert(args.end(), {"-movflags", "+faststart"});
    return args;
  }
  // An .avi, which OpenSink accepts, ends here and leaves the choice of encoder to ffmpeg.
  return {};
}

// Audio encoder for a container, or empty when the sound is left out.
std::vector<std::string> AudioArgs(const std::string& ext) {
  if (ext == "webm") {
    if (HasEncoder("libopus")) return {"-c:a", "libopus"};
    if (HasEncoder("libvorbis")) return {"-c:a", "libvorbis"};
    return {};
  }
  if (ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "m4v") return {"-c:a", "aac"};
  // Containers not named above, gif and avi among them, are written without sound.
  return {};
}

class VideoSink : public FrameSink {
 public:
  VideoSink(const std::string& path, const SinkOptions& o) : path_(path), temp_(TempNameFor(path)) {
    char rate[32];
    // A rate of 0 or less means unknown and becomes 25. Six significant digits keep rates such as
    // 23.976 intact.
    std::snprintf(rate, sizeof rate, "%.6g", o.fps > 0 ? o.fps : 25.0);
    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "bgra",
                                     "-s",
                                     std::to_string(o.width) + "x" + std::to_string(o.height),
                                     "-framerate",
                                     rate,
                                     "-i",
                                     "-"};
    const std::string ext = Extension(path);
    const std::vector<std::string> audio =
        o.audio_from.empty() ? std::vector<std::string>() : AudioArgs(ext);
    // Explicit -map options are needed once there are two inputs: the picture comes from the pipe,
    // input 0, and the sound from the file, input 1.
    if (!audio.empty()) {
      // The sound of the first input comes along when it has any ('?': optional).
      argv.insert(argv.end(), {"-i", FileUrl(o.audio_from), "-map", "0:v:0", "-map", "1:a:0?"});
      argv.insert(argv.end(), audio.begin(), audio.end());
      // The sound is cut at the clip's end; a longer clip keeps its frames (-shortest would
      // drop those past the end of the sound).
      if (o.seconds > 0) {
        char length[32];
        std::snprintf(length, sizeof length, "%.6f", o.seconds);
        argv.insert(argv.end(), {"-t", length});
      } else {
        // With no known length the output stops at the end of the shorter stream, so sound does
        // not run on after the last frame.
        argv.push_back("-shortest");
      }
    }
    // ffmpeg applies options to the next file named, so the encoder arguments have to come before
    // the output.
    for (const std::string& a : VideoArgs(ext)) argv.push_back(a);
    argv.push_back(FileUrl(temp_));
    child_ = std::make_unique<ChildProcess>(argv, true, false);
  }
  ~VideoSink() override {
    // The child is dropped before the temporary file is removed, so the removal is the last step.
    child_.reset();
    if (!finished_) std::remove(temp_.c_str());
  }
  void Write(const Frame& frame) override {
    // A failed write usually means that ffmpeg has exited. An interruption is reported as such,
    // since it can be the cause.
    if (!child_->Write(frame.data(), frame.pixels.size())) {
      if (Interrupted()) throw RenderError{"interrupted"};
      throw RenderError{"ffmpeg stopped accepting frames for " + path_};
    }
  }
  void Finish() override {
    // The exit status is the only sign that the file was completed, so it is checked before the
    // rename. On failure the destructor removes the temporary file.
    const int status = child_->Wait();
    if (status != 0)
      throw RenderError{"ffmpeg could not write " + path_ + " (exit status " +
                        std::to_string(status) + ")"};
    Commit(temp_, path_);
    finished_ = true;
  }

 private:
  std::string path_, temp_;
  std::unique_ptr<ChildProcess> child_;
  bool finished_ = false;
};

}  // namespace

// The conversion is tested before the extension, so "a_%02d.png" is a sequence and not a still.
// Unknown extensions count as video, which leaves ffprobe to judge an input and the list in
// OpenSink to judge an output.
MediaKind KindOf(const std::string& path) {
  size_t at, len;
  int width;
  if (FindConversion(path, &at, &len, &width)) return MediaKind::kSequence;
  const std::string ext = Extension(path);
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" ||
      ext == "bmp")
    return MediaKind::kStill;
  return MediaKind::kVideo;
}

// For "f_%03d.png", 7 gives "f_007.png" and 1234 gives "f_1234.png", since the width is a minimum.
// A path without a conversion is returned unchanged.
std::string SequenceName(const std::string& pattern, int64_t index) {
  size_t at, len;
  int width;
  if (!FindConversion(pattern, &at, &len, &width)) return pattern;
  // Large enough, because FindConversion limits the width to 12 and a 64-bit number takes at most
  // 20 characters.
  char num[32];
  std::snprintf(num, sizeof num, "%0*lld", width, static_cast<long long>(index));
  return Unescape(pattern.substr(0, at)) + num + Unescape(pattern.substr(at + len));
}

// Follows symbolic links, so a link and its target have the same id. On failure *id is left alone.
bool FileIdOf(const std::string& path, FileId* id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// A size of 0 keeps the input's own size. A still is checked for existence here; the other two
// classes do their own check on opening.
std::unique_ptr<FrameSource> OpenSource(const std::string& path, int32_t fit_width,
                                        int32_t fit_height) {
  switch (KindOf(path)) {
    case MediaKind::kStill:
      if (!Exists(path)) throw UsageError{"input " + path + " does not exist"};
      return std::make_unique<StillSource>(path, fit_width, fit_height);
    case MediaKind::kSequence:
      return std::make_unique<SequenceSource>(path, fit_width, fit_height);
    case MediaKind::kVideo:
      break;
  }
  return std::make_unique<VideoSource>(path, fit_width, fit_height);
}

// Refuses an output that cannot work before the first frame is rendered, since the sinks write or
// rename files only later.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options) {
  const std::string ext = Extension(path);
  const size_t slash = path.find_last_of('/');
  // The slash is kept so that a file in the root folder gives "/" and not an empty name.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw UsageError{"cannot write " + path + ": the folder " + folder + " does not exist"};
  switch (KindOf(path)) {
    case MediaKind::kStill:
      CheckNotInput(path, options.inputs);
      return std::make_unique<StillSink>(path);
    case MediaKind::kSequence: {
      // The name with its number filled in has no conversion left, so KindOf judges its extension.
      // This refuses patterns such as "clip_%d.mp4".
      if (KindOf(SequenceName(path, 1)) != MediaKind::kStill)
        throw UsageError{"a numbered sequence must name still images (png, jpg, tif, bmp): " +
                         path};
      // Every frame's name is checked again before it is written.
      CheckNotInput(SequenceName(path, 1), options.inputs);
      return std::make_unique<SequenceSink>(path, options.inputs);
    }
    case MediaKind::kVideo:
      if (ext != "mp4" && ext != "m4v" && ext != "mov" && ext != "mkv" && ext != "webm" &&
          ext != "gif" && ext != "avi")
        throw UsageError{"cannot tell how to write " + path +
                         ": use .png, .jpg, .tif or .bmp for a still, a %04d pattern for a " +
                         "sequence, or .mp4, .mkv, .webm, .mov, .avi or .gif for a video"};
      CheckNotInput(path, options.inputs);
      return std::make_unique<VideoSink>(path, options);
  }
  return nullptr;
}

}  // namespace qfx::host
