// The part record's format: writing it whole, reading it back strictly, and checking a part
// against it.
#include "host/part_record.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/media.h"
#include "host/module_host.h"

namespace qfx::host {
namespace {

// ReadSegmentRecord compares the whole first line with this, so a change of layout needs a new
// number here; records in the other layout are then refused instead of misread.
constexpr const char* kRecordHeader = "qfx-part 2";
// More inputs than any effect takes: the record is damaged.
constexpr int64_t kMaxRecordedInputs = 8;

// Turns a path into one word without spaces or line breaks, which the reader can take with >>: "a
// b" becomes 612062. The bytes are taken as unsigned so that those above 127 still index the
// digits correctly.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      // Any other character, capitals included, adds -999, which keeps v negative wherever it
      // stands: after a first digit f, 15 * 16 - 999 = -759. One test after both digits is then
      // enough.
      v = v * 16 + (c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -999);
    }
    if (v < 0) return false;
    *out += static_cast<char>(v);
  }
  return true;
}

// ReadSegmentRecord compares against these same words, so the two must change together.
const char* AudioModeName(AudioMode m) {
  switch (m) {
    case AudioMode::kCopy:
      return "copy";
    case AudioMode::kEncode:
      return "encode";
    case AudioMode::kNone:
      return "none";
    case AudioMode::kAuto:
      break;
  }
  return "auto";
}

// `size` is written only when the path exists.
bool Exists(const std::string& path, int64_t* size = nullptr) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return true;
}

}  // namespace

void WriteSegmentRecord(const std::string& path, const SegmentRecord& r) {
  const std::string temp = TempNameFor(path);
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    char begin[40];
    // Seventeen significant digits bring a double back exactly when it is read, so the join sees
    // the same start of the sound as the render did.
    std::snprintf(begin, sizeof begin, "%.17g", r.audio.begin);
    f << kRecordHeader << "\n"
      << "job " << r.job << "\n"
      << "part " << r.index << " " << r.count << "\n"
      << "total " << r.total << "\n"
      << "frames " << r.begin << " " << r.frames << "\n"
      << "rate " << r.rate.num << " " << r.rate.den << "\n"
      << "bytes " << r.bytes << "\n"
      << "audio " << AudioModeName(r.audio_mode) << " " << begin << " "
      << (r.audio.from_start ? 1 : 0) << " " << (r.audio.path.empty() ? "-" : Hex(r.audio.path))
      << "\n"
      << "inputs " << r.inputs.size();
    // The count written above tells the reader how many words to expect. An empty path would leave
    // no word at all, so every input must be non-empty, and the reader accepts between 1 and
    // kMaxRecordedInputs of them.
    for (const std::string& in : r.inputs) f << " " << Hex(in);
    f << "\n";
    // Closing first flushes what is still buffered, so a full disk shows in the stream's state
    // before the rename.
    f.close();
    if (!f) {
      std::remove(temp.c_str());
      throw RenderError{"cannot write " + path};
    }
  }
  try {
    Commit(temp, path);
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
}

bool ReadSegmentRecord(const std::string& path, SegmentRecord* out, std::string* why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *why = "not found";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (text.size() > 64 * 1024) {
    *why = "too large to be a part record";
    return false;
  }
  std::istringstream in(text);
  std::string header, key;
  std::getline(in, header);
  // Fields are gathered in a local record and copied out only at the end, so a failed read leaves
  // the caller's record as it was.
  SegmentRecord r;
  std::string mode, path_hex;
  int from_start = -1;
  int64_t inputs = -1;
  // Each step runs only while ok holds, so the first mismatch stops the parsing. The keys must
  // come in the order WriteSegmentRecord writes them. Since >> skips any white space, the job must
  // be a single word.
  bool ok = header == kRecordHeader;
  ok = ok && (in >> key >> r.job) && key == "job";
  ok = ok && (in >> key >> r.index >> r.count) && key == "part";
  ok = ok && (in >> key >> r.total) && key == "total";
  ok = ok && (in >> key >> r.begin >> r.frames) && key == "frames";
  ok = ok && (in >> key >> r.rate.num >> r.rate.den) && key == "rate";
  ok = ok && (in >> key >> r.bytes) && key == "bytes";
  ok = ok && (in >> key >> mode >> r.audio.begin >> from_start >> path_hex) && key == "audio";
  // The count is bounded before the loop relies on it, so a damaged number cannot make the list
  // grow.
  ok =
      ok && (in >> key >> inputs) && key == "inputs" && inputs >= 1 && inputs <= kMaxRecordedInputs;
  for (int64_t i = 0; ok && i < inputs; ++i) {
    std::string hex, input;
    ok = (in >> hex) && Unhex(hex, &input) && !input.empty();
    r.inputs.push_back(input);
  }
  // The index counts from 0, so the last of 16 parts is 15. Only ranges are tested here; whether
  // begin and frames fit the part's place in the render is for CheckPart.
  ok = ok && (from_start == 0 || from_start == 1) && r.rate.known() && r.count >= 1 &&
       r.count <= kMaxSegments && r.index >= 0 && r.index < r.count && r.total >= 0 &&
       r.total <= kMaxSegmentedFrames && r.begin >= 0 && r.frames >= 0 && r.frames <= r.total;
  if (ok) {
    r.audio.from_start = from_start == 1;
    if (mode == "copy")
      r.audio_mode = AudioMode::kCopy;
    else if (mode == "encode")
      r.audio_mode = AudioMode::kEncode;
    else if (mode == "none")
      r.audio_mode = AudioMode::kNone;
    else if (mode == "auto")
      r.audio_mode = AudioMode::kAuto;
    else
      ok = false;
    // A lone "-" stands for no sound and leaves the path empty. Hex never produces it, so it
    // cannot be mistaken for a path.
    if (path_hex != "-" && !Unhex(path_hex, &r.audio.path)) ok = false;
  }
  if (!ok) {
    *why = "not a part record of this version of qfx";
    return false;
  }
  *out = r;
  return true;
}

std::string CheckPart(const std::string& output, int64_t index, int64_t count,
                      SegmentRecord* record) {
  const std::string which = "part " + std::to_string(index) + " of " + std::to_string(count);
  const std::string path = SegmentRecordName(output, index, count);
  std::string why;
  // The caller's record is filled directly, so once it has been read it stays filled even if a
  // later test fails.
  SegmentRecord& r = *record;
  if (!ReadSegmentRecord(path, &r, &why)) {
    // This matches the exact words ReadSegmentRecord gives for a file it cannot open; changing
    // them there would lose the fuller message.
    if (why == "not found")
      return which + " is missing: " + path +
             " is not there (its render has not finished, or failed)";
    return path + ": " + why;
  }
  // Catches a record that was renamed or copied to another part's name.
  if (r.index != index || r.count != count)
    return path + " describes part " + std::to_string(r.index) + " of " + std::to_string(r.count) +
           ", not " + which;
  // The expected range is worked out from the record's own total, and its end is exclusive: a span
  // from 100 to 150 needs 50 frames.
  const FrameSpan span = SegmentSpan(r.total, index, count);
  if (r.begin != span.begin)
    return path + " starts at frame " + std::to_string(r.begin) + ", not " +
           std::to_string(span.begin);
  if (r.frames != span.end - span.begin)
    return which + " is short: " + std::to_string(r.frames) + " of its " +
           std::to_string(span.end - span.begin) +
           " frames were rendered (an input gave out); render it again";
  if (KindOf(output) == MediaKind::kVideo) {
    const std::string file = SegmentOutputName(output, index, count);
    int64_t size = 0;
    if (!Exists(file, &size)) return which + " is missing: " + file + " is not there";
    // A recorded size of -1, the mark of a sequence, never equals a real size, so such a record
    // cannot vouch for a video.
    if (size != r.bytes)
      return file + " is not the file its render wrote (" + std::to_string(size) + " bytes, not " +
             std::to_string(r.bytes) + "): truncated or replaced";
  } else {
    for (int64_t n = span.begin; n < span.end; ++n) {
      // Spans count frames from 0 but the files are numbered from 1: a span from 0 to 3 looks for
      // frames 1, 2 and 3. The names come from the whole output, not from the part.
      const std::string frame = SequenceName(output, n + 1);
      if (!Exists(frame)) return which + " is short: " + frame + " is not there";
    }
  }
  return "";
}

}  // namespace qfx::host
