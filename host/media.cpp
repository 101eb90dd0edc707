// Still, sequence and video sources and sinks.
#include "host/media.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/module_host.h"
#include "host/signals.h"
#include "host/still_saver.h"
#include "host/video_reader.h"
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

void CheckNotExisting(const std::string& path, bool overwrite) {
  if (!overwrite && Exists(path))
    throw UsageError{path + " exists; -y (--overwrite) replaces it, -n skips it"};
}

// Bilinear scaling through the image library (used only when input sizes differ).
Frame Fit(Frame in, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || (in.width == w && in.height == h)) return in;
  Frame out;
  out.Resize(w, h);
  QFXImageUtility::CImageARGB src(const_cast<uint8_t*>(in.data()), in.width, in.height,
                                  in.width * 4);
  QFXImageUtility::CImageARGB dst(out.data(), w, h, w * 4);
  if (src.ResizeTo(dst, QFXImageUtility::ResizeBilinear) != 0)
    throw RenderError{"cannot scale a " + std::to_string(in.width) + "x" +
                      std::to_string(in.height) + " picture to " + std::to_string(w) + "x" +
                      std::to_string(h)};
  return out;
}

class StillSource : public FrameSource {
 public:
  StillSource(const std::string& path, int32_t w, int32_t h) {
    frame_ = Fit(LoadStill(path, &depth_), w, h);
    if (frame_.width != depth_.width || frame_.height != depth_.height) depth_.residual.clear();
    width_ = frame_.width;
    height_ = frame_.height;
    count_ = 1;
    still_ = true;
    files_.push_back(path);
  }
  bool Read(Frame& frame) override {
    if (done_) return false;
    frame = std::move(frame_);  // read once: the render keeps it for every frame
    done_ = true;
    return true;
  }
  void SeekToFrame(int64_t) override {}

 private:
  Frame frame_;
  bool done_ = false;
};

// The highest number of a file in the folder that `pattern` names; -1 when there is none.
int64_t LastNumberOf(const std::string& pattern) {
  size_t at, len;
  int width;
  if (!FindConversion(pattern, &at, &len, &width)) return -1;
  const std::string stem = Unescape(pattern.substr(0, at));
  const std::string tail = Unescape(pattern.substr(at + len));
  if (tail.find('/') != std::string::npos) return -1;
  const size_t slash = stem.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
  const std::string head = slash == std::string::npos ? stem : stem.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int64_t last = -1;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (digits.size() > 15 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
      continue;
    const int64_t n = std::stoll(digits);
    // Only names the pattern itself makes (%04d writes 0010, never 10 or 00010).
    if (SequenceName(pattern, n) == (slash == std::string::npos ? "" : folder) + name)
      last = std::max(last, n);
  }
  closedir(dir);
  return last;
}

class SequenceSource : public FrameSource {
 public:
  SequenceSource(const std::string& pattern, int32_t w, int32_t h) {
    // Numbering may start at 0 or 1 (or a little later).
    int64_t start = -1;
    for (int64_t i = 0; i <= 5 && start < 0; ++i)
      if (Exists(SequenceName(pattern, i))) start = i;
    if (start < 0)
      throw UsageError{"no frames match " + pattern + " (looked for numbers 0 to 5 first)"};
    for (int64_t i = start; Exists(SequenceName(pattern, i)); ++i)
      files_.push_back(SequenceName(pattern, i));
    count_ = static_cast<int64_t>(files_.size());
    // Frames numbered past a missing one make the sequence that long: reading stops at the
    // gap, which the render reports as a truncated input.
    const int64_t last = LastNumberOf(pattern);
    if (last >= start + count_) {
      const int64_t missing = start + count_;
      gap_ = "frame " + std::to_string(missing) + " (" + SequenceName(pattern, missing) +
             ") is missing";
      count_ = last - start + 1;
    }
    // The first frame gives the size; it is kept for the first Read.
    StillDepth first_depth;
    first_ = LoadStill(files_[0], &first_depth);
    depth_.alpha = first_depth.alpha;  // whether stills made from it keep an alpha channel
    width_ = w > 0 ? w : first_.width;
    height_ = h > 0 ? h : first_.height;
  }
  bool Read(Frame& frame) override {
    if (next_ >= files_.size()) return false;
    frame = Fit(next_ == 0 && !first_.pixels.empty() ? std::move(first_) : LoadStill(files_[next_]),
                width_, height_);
    first_.pixels.clear();
    ++next_;
    return true;
  }
  void SeekToFrame(int64_t index) override {
    next_ = static_cast<size_t>(std::clamp<int64_t>(index, 0, count_));
  }

 private:
  Frame first_;
  size_t next_ = 0;
};

class VideoSource : public FrameSource {
 public:
  VideoSource(const std::string& path, int32_t w, int32_t h, int colorspace)
      : reader_(path, w, h, 0) {
    reader_.SetColorspace(colorspace);
    depth_.alpha = false;  // stills made from it get alpha only where a frame is transparent
    const VideoProbe& p = reader_.probe();
    files_.push_back(path);
    width_ = p.width;
    height_ = p.height;
    rate_ = p.rate;
    count_ = p.frames;
    count_exact_ = p.frames_exact;
    start_seconds_ = p.start_seconds;
  }
  bool Read(Frame& frame) override { return reader_.Read(frame); }
  void SeekToFrame(int64_t index) override { reader_.SeekToFrame(index); }
  int damaged() const override { return reader_.damaged_packets(); }

 private:
  VideoReader reader_;
};

class StillSink : public FrameSink {
 public:
  using FrameSink::Write;
  StillSink(const std::string& path, const StillDepth& depth, const StillSaving& saving)
      : path_(path), temp_(TempNameFor(path)), depth_(depth), saving_(saving) {}
  ~StillSink() override {
    if (!finished_) std::remove(temp_.c_str());
  }
  void Write(const Frame& frame) override {
    if (written_) throw RenderError{"a still image holds one frame"};
    SaveStill(frame, temp_, &depth_, saving_);
    written_ = true;
  }
  void Finish() override {
    if (!written_) throw RenderError{"no frame was rendered for " + path_};
    Commit(temp_, path_);
    finished_ = true;
  }

 private:
  std::string path_, temp_;
  StillDepth depth_;
  StillSaving saving_;
  bool written_ = false, finished_ = false;
};

class SequenceSink : public FrameSink {
 public:
  using FrameSink::Write;
  SequenceSink(const std::string& pattern, const SinkOptions& o)
      : pattern_(pattern),
        inputs_(o.inputs),
        overwrite_(o.overwrite),
        next_(o.first_number),
        saver_(std::make_unique<StillSaver>(0, o.depth, o.saving)) {}
  ~SequenceSink() override {
    saver_.reset();  // nothing is being written while the files are removed
    if (!finished_)
      for (const auto& f : files_) std::remove(f.second.c_str());
  }
  void Write(const Frame& frame) override { Write(Frame(frame)); }
  // Frames are encoded on several threads; the files are named and committed in order.
  void Write(Frame&& frame) override {
    const std::string name = SequenceName(pattern_, next_++);
    CheckNotInput(name, inputs_);
    CheckNotExisting(name, overwrite_);
    files_.emplace_back(name, TempNameFor(name));
    saver_->Save(std::move(frame), files_.back().second);
  }
  // A rename that fails midway takes back the frames this render already renamed, so a failed
  // render leaves no partial sequence under the real names.
  void Finish() override {
    saver_->Wait();
    std::vector<FileId> ids;  // of the frames renamed so far
    size_t replaced = 0;      // of those, how many took the place of an earlier file
    for (size_t i = 0; i < files_.size(); ++i) {
      const std::string& final_name = files_[i].first;
      FileId id{};
      struct stat st {};
      const bool known = FileIdOf(files_[i].second, &id);
      const bool existed = lstat(final_name.c_str(), &st) == 0;
      try {
        Commit(files_[i].second, final_name);
      } catch (const RenderError& e) {
        throw RenderError{e.message + TakeBack(ids, replaced)};
      }
      ids.push_back(known ? id : FileId{});
      if (existed) ++replaced;
    }
    finished_ = true;
  }

 private:
  std::string pattern_;
  std::set<FileId> inputs_;
  bool overwrite_;
  int64_t next_;  // number of the next frame's file
  std::vector<std::pair<std::string, std::string>> files_;  // final, temporary
  std::unique_ptr<StillSaver> saver_;
  bool finished_ = false;

  // Removes the first ids.size() frames, which Finish renamed to their final names, where each
  // name still holds the file renamed there; the rest of files_ stays for the destructor.
  // Returns what the error message adds.
  std::string TakeBack(const std::vector<FileId>& ids, size_t replaced) {
    const size_t done = ids.size();
    std::vector<std::string> kept;
    for (size_t i = 0; i < done; ++i) {
      const std::string& name = files_[i].first;
      struct stat st {};
      const bool same = lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        FileId{st.st_dev, st.st_ino} == ids[i];
      if (!same || std::remove(name.c_str()) != 0) kept.push_back(name);
    }
    if (done == 0) return "; no frame of the sequence was written";
    std::string text = "; removed ";
    text += kept.empty() ? "the " + std::to_string(done)
                         : std::to_string(done - kept.size()) + " of the " + std::to_string(done);
    text += done == 1 ? " frame" : " frames";
    text += " already renamed (" + files_[0].first;
    if (done > 1) text += " to " + files_[done - 1].first;
    text += ")";
    if (!kept.empty()) {
      text += "; could not remove " + kept.front();
      if (kept.size() > 1) text += " and " + std::to_string(kept.size() - 1) + " more";
    }
    if (replaced > 0)
      text += "; " + std::to_string(replaced) +
              (replaced == 1 ? " of them had replaced an existing file, which is gone"
                             : " of them had replaced existing files, which are gone");
    files_.erase(files_.begin(), files_.begin() + static_cast<ptrdiff_t>(done));
    return text;
  }
};

class VideoSink : public FrameSink {
 public:
  using FrameSink::Write;
  // "-" writes standard output directly: there is no file to rename.
  VideoSink(const std::string& path, const SinkOptions& o)
      : temp_(path == "-" ? path : TempNameFor(path)), path_(path) {
    // The writer creates the temporary file as soon as it opens; it must go on every failure.
    try {
      writer_ = std::make_unique<VideoWriter>(path, temp_, o.width, o.height, o.rate, o.encode,
                                              o.audio.path.empty() ? nullptr : &o.audio);
    } catch (...) {
      if (!piped()) std::remove(temp_.c_str());
      throw;
    }
  }
  ~VideoSink() override {
    writer_.reset();
    if (!finished_ && !piped()) std::remove(temp_.c_str());
  }
  void Write(const Frame& frame) override { writer_->Write(frame); }
  void Finish() override {
    writer_->Finish();
    if (!piped()) Commit(temp_, path_);
    finished_ = true;
  }
  std::string Describe() const override { return writer_->Describe(); }

 private:
  bool piped() const { return path_ == "-"; }
  std::string temp_, path_;
  std::unique_ptr<VideoWriter> writer_;
  bool finished_ = false;
};

}  // namespace

namespace {

constexpr char kTempPrefix[] = ".qfx-tmp-";

// When the process started, in clock ticks since boot (field 22 of /proc/PID/stat); "" when
// that cannot be read.
std::string ProcessStart(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return "";
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name in parentheses may hold spaces; the fields after it do not.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return "";
  int field = 2;
  for (++p; *p != '\0' && field < 22; ++p)
    if (*p == ' ') ++field;
  std::string start;
  while (std::isdigit(static_cast<unsigned char>(*p))) start += *p++;
  return start;
}

bool Running(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

constexpr size_t kBootTagLength = 8;

bool IsBootTag(const std::string& s, size_t at) {
  if (s.size() < at + kBootTagLength) return false;
  for (size_t i = at; i < at + kBootTagLength; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'a' || s[i] > 'f')) return false;
  return true;
}

// Where process ids mean what they say: this boot of this machine and this process-id namespace
// (containers on one machine share its boot but not their ids), as 8 hex digits of a hash of the
// boot id and the namespace; "" when either cannot be read. Outputs may be written into a folder
// that other machines or containers share.
const std::string& BootTag() {
  static const std::string tag = [] {
    std::string id;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
      char buf[64] = {};
      const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      for (size_t i = 0; i < n && buf[i] != '\n'; ++i) id += buf[i];
    }
    char ns[128] = {};
    const ssize_t len = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (id.empty() || len <= 0) return std::string();
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : id + "/" + std::string(ns, static_cast<size_t>(len)))
      h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", h);
    return std::string(hex);
  }();
  return tag;
}

// Leading digits of `s` from `at` as a number, moving `at` past them; -1 when there are none
// or too many.
int64_t Digits(const std::string& s, size_t* at) {
  const size_t from = *at;
  while (*at < s.size() && std::isdigit(static_cast<unsigned char>(s[*at]))) ++*at;
  if (*at == from || *at - from > 15) return -1;
  return std::stoll(s.substr(from, *at - from));
}

}  // namespace

std::string TempNameFor(const std::string& path) {
  // Without a boot the name says nothing a later run could prove dead, so none ever reaps it.
  static const std::string self =
      std::to_string(getpid()) + "-" + [] {
        const std::string start = ProcessStart(getpid());
        return start.empty() ? std::string("0") : start;
      }() + (BootTag().empty() ? "" : "." + BootTag());
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + kTempPrefix + self + "-" + base;
}

void RemoveStaleTemporaries(const std::string& path, bool quiet) {
  if (path == "-") return;  // standard output has no temporaries
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const bool sequence = KindOf(path) == MediaKind::kSequence;
  // A name this output writes: the output itself, or a frame of its pattern.
  const auto ours = [&](const std::string& name) {
    if (!sequence) return name == base;
    size_t at, len;
    int width;
    if (!FindConversion(base, &at, &len, &width)) return false;
    const std::string head = Unescape(base.substr(0, at)), tail = Unescape(base.substr(at + len));
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    size_t d = head.size();
    const int64_t n = Digits(name, &d);
    return n >= 0 && d == name.size() - tail.size() && SequenceName(base, n) == name;
  };
  // Only a temporary written on this boot of this machine can be proven abandoned.
  const std::string& boot = BootTag();
  if (boot.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const pid_t self = getpid();
  std::vector<std::string> removed;
  std::set<long long> owners;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) != 0) continue;
    // ".qfx-tmp-PID-START.BOOT-NAME"
    size_t at = sizeof kTempPrefix - 1;
    const int64_t pid = Digits(name, &at);
    if (pid <= 0 || pid > INT32_MAX || at >= name.size() || name[at] != '-') continue;
    const size_t after_pid = at + 1;
    size_t s = after_pid;
    if (Digits(name, &s) < 0 || s >= name.size() || name[s] != '.' || !IsBootTag(name, s + 1) ||
        name.compare(s + 1, boot.size(), boot) != 0)
      continue;
    const size_t after_boot = s + 1 + boot.size();
    if (after_boot >= name.size() || name[after_boot] != '-' || !ours(name.substr(after_boot + 1)))
      continue;
    // A name that the older formats would read as another of this output's is not told apart.
    if (ours(name.substr(after_pid))) continue;
    const std::string start = name.substr(after_pid, s - after_pid);
    const pid_t owner = static_cast<pid_t>(pid);
    if (owner == self) continue;
    if (Running(owner)) {
      // Its id is taken: by the same process, or by a later one when the starts differ.
      const std::string now = ProcessStart(owner);
      if (now.empty() || now == start) continue;
    }
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
      removed.push_back(name);
      owners.insert(pid);
    }
  }
  closedir(dir);
  if (removed.empty() || quiet) return;
  std::sort(removed.begin(), removed.end());
  std::string owner_list;
  for (long long pid : owners) owner_list += (owner_list.empty() ? "" : ", ") + std::to_string(pid);
  std::string what = (slash == std::string::npos ? "" : folder) + removed.front();
  if (removed.size() > 1) what += " and " + std::to_string(removed.size() - 1) + " more";
  std::fprintf(stderr, "qfx: removed %s, left by %s %s that %s gone\n", what.c_str(),
               owners.size() == 1 ? "process" : "processes", owner_list.c_str(),
               owners.size() == 1 ? "is" : "are");
}

// rename replaces an existing target in one step, so readers see either the old file or the
// finished new one. If it fails, the temporary file is left for the sink's destructor.
void Commit(const std::string& temp, const std::string& final_name) {
  if (std::rename(temp.c_str(), final_name.c_str()) != 0)
    throw RenderError{"cannot rename " + temp + " to " + final_name + ": " + std::strerror(errno)};
}

std::string ExtensionOf(const std::string& path) { return Extension(path); }

bool OutputExists(const std::string& path) {
  if (path == "-") return false;
  return Exists(KindOf(path) == MediaKind::kSequence ? SequenceName(path, 1) : path);
}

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

std::string SequenceStem(const std::string& pattern) {
  size_t at, len;
  int width;
  if (!FindConversion(pattern, &at, &len, &width)) return pattern;
  return Unescape(pattern.substr(0, at));
}

// Compares device and inode rather than names, so another spelling, a symbolic link or a hard link
// to an input is caught too. A path that does not exist yet cannot be an input and passes.
void CheckNotInput(const std::string& path, const std::set<FileId>& inputs) {
  FileId id;
  if (FileIdOf(path, &id) && inputs.count(id))
    throw UsageError{"refusing to write " + path + ": it is one of the inputs"};
}

// Follows symbolic links, so a link and its target have the same id. On failure *id is left alone.
bool FileIdOf(const std::string& path, FileId* id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

std::unique_ptr<FrameSource> OpenSource(const std::string& path, int32_t fit_width,
                                        int32_t fit_height, int colorspace) {
  switch (KindOf(path)) {
    case MediaKind::kStill:
      if (!Exists(path)) throw UsageError{"input " + path + " does not exist"};
      return std::make_unique<StillSource>(path, fit_width, fit_height);
    case MediaKind::kSequence:
      return std::make_unique<SequenceSource>(path, fit_width, fit_height);
    case MediaKind::kVideo:
      break;
  }
  return std::make_unique<VideoSource>(path, fit_width, fit_height, colorspace);
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options) {
  if (path == "-") return std::make_unique<VideoSink>(path, options);  // NUT on standard output
  const std::string ext = Extension(path);
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw UsageError{"cannot write " + path + ": the folder " + folder + " does not exist"};
  switch (KindOf(path)) {
    case MediaKind::kStill:
      CheckNotInput(path, options.inputs);
      CheckNotExisting(path, options.overwrite);
      return std::make_unique<StillSink>(path, options.depth, options.saving);
    case MediaKind::kSequence: {
      if (KindOf(SequenceName(path, 1)) != MediaKind::kStill)
        throw UsageError{"a numbered sequence must name still images (png, jpg, tif, bmp): " +
                         path};
      // Every frame's name is checked again before it is written.
      CheckNotInput(SequenceName(path, options.first_number), options.inputs);
      CheckNotExisting(SequenceName(path, options.first_number), options.overwrite);
      return std::make_unique<SequenceSink>(path, options);
    }
    case MediaKind::kVideo:
      if (!IsVideoContainer(ext))
        throw UsageError{"cannot tell how to write " + path +
                         ": use .png, .jpg, .tif or .bmp for a still, a %04d pattern for a " +
                         "sequence, or .mp4, .mkv, .webm, .mov, .avi or .gif for a video"};
      CheckNotInput(path, options.inputs);
      CheckNotExisting(path, options.overwrite);
      return std::make_unique<VideoSink>(path, options);
  }
  return nullptr;
}

}  // namespace qfx::host
