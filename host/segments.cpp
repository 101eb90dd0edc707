// Parts of a render: their names, and what a render of one does around its frames.
#include "host/segments.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/module_host.h"
#include "host/part_record.h"

namespace qfx::host {
namespace {

constexpr const char* kRecordExtension = ".qfxpart";

bool ParseWhole(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "0003": at least four digits, as many as the largest number needs.
std::string Number(int64_t value, int64_t count) {
  const size_t width = std::max<size_t>(4, std::to_string(count).size());
  const std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

std::string PartTag(int64_t index, int64_t count) {
  return ".part-" + Number(index, count) + "-of-" + Number(count, count);
}

// The name every part's record starts with: the video's name without its extension, or the
// text before a sequence's number without trailing separators ("frames" when nothing is left).
std::string RecordStem(const std::string& output) {
  if (KindOf(output) == MediaKind::kSequence) {
    std::string stem = SequenceStem(output);
    while (!stem.empty() && std::strchr("_-. ", stem.back()) != nullptr) stem.pop_back();
    if (stem.empty() || stem.back() == '/') stem += "frames";
    return stem;
  }
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return output;
  return output.substr(0, dot);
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

}  // namespace

SegmentChoice ParseSegment(const std::string& text, const char* (*getenv)(const char*)) {
  const size_t slash = text.find('/');
  SegmentChoice c;
  if (slash == std::string::npos ||
      !ParseWhole(text.substr(slash + 1), 1, kMaxSegments, &c.count))
    throw UsageError{"--segment wants K/N (part K of N, from 0) or auto/N with N from 1 to " +
                     std::to_string(kMaxSegments) + ", not '" + text + "'"};
  const std::string k = text.substr(0, slash);
  const std::string range = "0.." + std::to_string(c.count - 1);
  if (k != "auto") {
    if (!ParseWhole(k, 0, c.count - 1, &c.index))
      throw UsageError{"--segment: part '" + k + "' is not a whole number in " + range};
    return c;
  }
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    if (!ParseWhole(value, 0, c.count - 1, &c.index))
      throw UsageError{"--segment auto/" + std::to_string(c.count) + ": " + name + "=" + value +
                       " is not a part in " + range + " (number the tasks from 0)"};
    return c;
  }
  throw UsageError{"--segment auto/N takes the part from SLURM_ARRAY_TASK_ID or " +
                   std::string("JOB_COMPLETION_INDEX, and neither is set")};
}

FrameSpan SegmentSpan(int64_t total, int64_t index, int64_t count) {
  // total <= 10^7 and count <= 10^5: the products fit.
  return FrameSpan{total * index / count, total * (index + 1) / count};
}

std::string SegmentOutputName(const std::string& output, int64_t index, int64_t count) {
  if (KindOf(output) == MediaKind::kSequence) return output;
  // The record's stem is the video's name without its extension.
  const std::string stem = RecordStem(output);
  return stem + PartTag(index, count) + output.substr(stem.size());
}

std::string SegmentRecordName(const std::string& output, int64_t index, int64_t count) {
  return RecordStem(output) + PartTag(index, count) + kRecordExtension;
}

std::string Fingerprint(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

std::string SegmentRecordPattern(const std::string& output) {
  return RecordStem(output) + ".part-K-of-N" + kRecordExtension;
}

std::set<std::pair<int64_t, int64_t>> FindSegmentRecords(const std::string& output) {
  const std::string stem = RecordStem(output);
  const size_t slash = stem.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  std::set<std::pair<int64_t, int64_t>> found;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) throw UsageError{"cannot look for the parts of " + output + " in " + dir};
  const std::string prefix = base + ".part-";
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    const size_t ext = std::strlen(kRecordExtension);
    if (name.size() <= prefix.size() + ext || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext, ext, kRecordExtension) != 0)
      continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - ext);
    const size_t of = middle.find("-of-");
    int64_t k = 0, n = 0;
    if (of == std::string::npos || !ParseWhole(middle.substr(0, of), 0, kMaxSegments, &k) ||
        !ParseWhole(middle.substr(of + 4), 1, kMaxSegments, &n) || k >= n)
      continue;
    // Only names exactly as qfx writes them (no stray zeros) count.
    if (name != base + PartTag(k, n) + kRecordExtension) continue;
    found.insert({k, n});
  }
  return found;
}


SegmentPart::SegmentPart(const std::string& output, SegmentChoice choice, OutputPolicy existing)
    : choice_(choice), output_(output), existing_(existing) {
  const bool segmented = choice_.count > 0;
  video_ = KindOf(output_) == MediaKind::kVideo;
  file_ = segmented ? SegmentOutputName(output_, choice_.index, choice_.count) : output_;
  record_ = segmented ? SegmentRecordName(output_, choice_.index, choice_.count) : "";
  joined_exists_ = segmented && video_ && OutputExists(output_);
  SegmentRecord earlier;
  unfinished_ = segmented ? CheckPart(output_, choice_.index, choice_.count, &earlier) : "";
  finished_ = segmented && unfinished_.empty();
  // What lies under this part's own names was left by a render of it that did not finish. A
  // sequence's frames carry the output's own names, as a joined sequence's do, so only a record
  // vouches for them.
  part_file_left_ = segmented && video_ && !finished_ && OutputExists(file_);
  leftovers_ =
      part_file_left_ || (segmented && !finished_ && access(record_.c_str(), F_OK) == 0);
}

bool SegmentPart::Skip(bool quiet) const {
  const bool segmented = this->segmented();
  if (existing_ != OutputPolicy::kSkip ||
      !(segmented ? joined_exists_ || finished_ : OutputExists(output_)))
    return false;
  if (!quiet)
    std::fprintf(stderr, "qfx: %s exists; skipped (-n)\n",
                 (segmented && !joined_exists_ ? record_ : output_).c_str());
  return true;
}

void SegmentPart::CheckOutputs(const std::set<FileId>& inputs, bool quiet) const {
  // The joined video is refused as the whole render's output would be, before any part is
  // rendered for a join that would refuse it.
  if (segmented() && video_) {
    CheckNotInput(output_, inputs);
    if (joined_exists_ && existing_ == OutputPolicy::kRefuse)
      throw UsageError{output_ + " exists; -y (--overwrite) renders the parts to replace it, " +
                       "-n skips them"};
  }
  const std::string left = part_file_left_ ? file_ : record_;
  if (leftovers_ && existing_ == OutputPolicy::kRefuse)
    throw UsageError{left + " is not a finished part: " + unfinished_ +
                     "; -y (--overwrite) or -n (--no-overwrite) renders it again"};
  if (leftovers_ && existing_ == OutputPolicy::kSkip && !quiet)
    std::fprintf(stderr, "qfx: %s is not a finished part: %s; rendering it again (-n)\n",
                 left.c_str(), unfinished_.c_str());
}

FrameSpan SegmentPart::Plan(int64_t* total, bool still_output,
                            const std::function<int64_t()>& count) {
  span_ = FrameSpan{0, *total};
  total_ = *total;
  if (!segmented()) return span_;
  if (still_output) throw UsageError{"--segment splits a clip; a still output is a single frame"};
  if (ExtensionOf(output_) == "gif")
    throw UsageError{"--segment: GIF outputs are rendered whole (split into .mkv or a sequence)"};
  // A render that declares no length is measured, so that every part splits the same range.
  if (*total < 0) *total = count();
  if (*total <= 0)
    throw UsageError{"--segment needs the render's length: give --frames, --duration or --to"};
  if (*total > kMaxSegmentedFrames)
    throw UsageError{"--segment: " + std::to_string(*total) + " frames are more than a split " +
                     "render may have (" + std::to_string(kMaxSegmentedFrames) + ")"};
  if (choice_.count > *total)
    throw UsageError{"--segment: " + std::to_string(*total) + " frames cannot be split into " +
                     std::to_string(choice_.count) + " parts"};
  total_ = *total;
  span_ = SegmentSpan(*total, choice_.index, choice_.count);
  // Frames of a sequence's part that no record vouches for may be another render's.
  if (!video_ && !finished_ && !leftovers_ && existing_ != OutputPolicy::kOverwrite)
    for (int64_t n = span_.begin; n < span_.end; ++n) {
      const std::string frame = SequenceName(output_, n + 1);
      if (access(frame.c_str(), F_OK) == 0)
        throw UsageError{frame + " exists, and part " + std::to_string(choice_.index) + " of " +
                         std::to_string(choice_.count) + " has no record (" + record_ +
                         "): it may be another render's frame; -y (--overwrite) renders the " +
                         "part over it"};
    }
  return span_;
}

void SegmentPart::ShapeSink(SinkOptions* options) const {
  if (leftovers_) options->overwrite = true;
  if (!segmented()) return;
  options->audio = AudioSpan{};
  options->encode.audio = AudioMode::kNone;
  options->first_number = span_.begin + 1;
}

void SegmentPart::BeforeFirstFrame() const {
  if (segmented()) std::remove(record_.c_str());
}

void SegmentPart::Commit(const SegmentRecord& record) const {
  SegmentRecord r = record;
  r.index = choice_.index;
  r.count = choice_.count;
  r.total = total_;
  r.begin = span_.begin;
  if (video_) {
    struct stat st {};
    if (stat(file_.c_str(), &st) != 0) throw RenderError{"cannot find " + file_};
    r.bytes = static_cast<int64_t>(st.st_size);
  }
  // The join may run elsewhere in the file system than this part did.
  if (!r.audio.path.empty()) r.audio.path = Absolute(r.audio.path);
  for (std::string& in : r.inputs) in = Absolute(in);
  WriteSegmentRecord(record_, r);
}

}  // namespace qfx::host
