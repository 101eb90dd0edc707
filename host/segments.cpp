// Parts of a render: names, records, and the join.
#include "host/segments.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "host/audio_track.h"
#include "host/av_util.h"
#include "host/media.h"
#include "host/module_host.h"
#include "host/signals.h"

namespace qfx::host {
namespace {

constexpr const char* kRecordHeader = "qfx-part 2";
constexpr const char* kRecordExtension = ".qfxpart";
// More inputs than any effect takes: the record is damaged.
constexpr int64_t kMaxRecordedInputs = 8;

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
      v = v * 16 + (c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -999);
    }
    if (v < 0) return false;
    *out += static_cast<char>(v);
  }
  return true;
}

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

bool Exists(const std::string& path, int64_t* size = nullptr) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return true;
}

// The parts' records present beside OUTPUT, as (index, count) pairs.
std::set<std::pair<int64_t, int64_t>> FindRecords(const std::string& output) {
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

// Removes the file at `path` when it goes out of scope, unless released.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

struct Part {
  std::string file;    // the video part, or empty for a sequence
  std::string record;  // its record's file
  SegmentRecord r;
};

bool SameCoding(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
         a->format == b->format && a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, static_cast<size_t>(a->extradata_size)) == 0);
}

// Copies the parts' video packets one after the other into `temp`, on the whole render's
// clock, with the sound of the render's span.
void Concatenate(const std::string& output, const std::string& temp,
                 const std::vector<Part>& parts) {
  const SegmentRecord& first = parts[0].r;
  const FrameRate rate = first.rate;
  const AVRational frame_tb{rate.den, rate.num};
  const std::string ext = ExtensionOf(output);
  const AVOutputFormat* format = av_guess_format(nullptr, ("x." + ext).c_str(), nullptr);
  if (format == nullptr) throw UsageError{"cannot tell how to write " + output};
  AVFormatContext* raw = nullptr;
  CheckAv(avformat_alloc_output_context2(&raw, format, nullptr, FileUrl(temp).c_str()),
        "cannot write " + output);
  OutputContext out(raw);
  out->interrupt_callback = InterruptCallback();
  PacketPtr packet = NewPacket();
  std::unique_ptr<AudioTrack> audio;
  AVStream* stream = nullptr;
  AVCodecParameters* coding = nullptr;  // of the first part, owned by `out`'s stream

  for (const Part& part : parts) {
    InputContext in = OpenInput(part.file);
    const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw RenderError{part.file + " holds no video"};
    const AVStream* src = in->streams[index];
    if (stream == nullptr) {
      stream = avformat_new_stream(out.get(), nullptr);
      if (stream == nullptr) throw std::bad_alloc();
      CheckAv(avcodec_parameters_copy(stream->codecpar, src->codecpar), "cannot set up " + output);
      stream->codecpar->codec_tag = 0;
      stream->time_base = frame_tb;
      stream->avg_frame_rate = AVRational{rate.num, rate.den};
      coding = stream->codecpar;
      if (!first.audio.path.empty() && first.audio_mode != AudioMode::kNone) {
        AudioSpan span = first.audio;
        span.length = FramesToSeconds(first.total, rate);
        audio = AudioTrack::Open(out.get(), ext, span, first.audio_mode);
      }
      AVIOInterruptCB interrupt = InterruptCallback();
      CheckAv(avio_open2(&out->pb, FileUrl(temp).c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr),
            "cannot write " + output);
      AVDictionary* mux = nullptr;
      if (ext == "mp4" || ext == "m4v" || ext == "mov")
        av_dict_set(&mux, "movflags", "+faststart", 0);
      const int r = avformat_write_header(out.get(), &mux);
      av_dict_free(&mux);
      CheckAv(r, "cannot write " + output);
    } else if (!SameCoding(coding, src->codecpar)) {
      throw RenderError{part.file + " is coded differently from the first part (codec, size, " +
                        "pixel format or encoder set-up); render the parts with the same options"};
    }
    const AVRational in_tb = src->time_base;
    const auto to_frames = [&](int64_t ts) {
      return av_rescale_q_rnd(ts, in_tb, frame_tb,
                              static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };
    // Timestamps are moved onto the whole render's clock in frames. Containers that store no
    // decoding times (Matroska) leave the first packets of a stream with reordered frames
    // without one: they are held back until a packet that has one, and numbered backwards from
    // it, one frame each, as the encoder numbered them.
    std::vector<PacketPtr> held;
    int64_t count = 0;
    const auto emit = [&](AVPacket* p, int64_t dts_frames) {
      if (dts_frames != AV_NOPTS_VALUE)
        p->dts = av_rescale_q(dts_frames + part.r.begin, frame_tb, stream->time_base);
      CheckAv(av_interleaved_write_frame(out.get(), p), "cannot write " + output);
    };
    const auto release = [&](int64_t next_dts_frames) {
      for (size_t i = 0; i < held.size(); ++i) {
        const int64_t dts = next_dts_frames == AV_NOPTS_VALUE
                                ? AV_NOPTS_VALUE
                                : next_dts_frames - static_cast<int64_t>(held.size() - i);
        if (dts == AV_NOPTS_VALUE) held[i]->dts = held[i]->pts;
        emit(held[i].get(), dts);
      }
      held.clear();
    };
    for (;;) {
      if (Interrupted()) throw RenderError{"interrupted"};
      const int r = av_read_frame(in.get(), packet.get());
      if (r == AVERROR_EOF) break;
      CheckAv(r, "cannot read " + part.file);
      if (packet->stream_index != index) {
        av_packet_unref(packet.get());
        continue;
      }
      if (count == 0 && !(packet->flags & AV_PKT_FLAG_KEY))
        throw RenderError{part.file + " does not start with a keyframe; it cannot be joined " +
                          "without encoding again"};
      if (++count > part.r.frames)
        throw RenderError{part.file + " holds more than the " + std::to_string(part.r.frames) +
                          " frames of its part of the render (replaced?)"};
      if (packet->pts != AV_NOPTS_VALUE)
        packet->pts =
            av_rescale_q(to_frames(packet->pts) + part.r.begin, frame_tb, stream->time_base);
      const int64_t dts_frames =
          packet->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : to_frames(packet->dts);
      packet->duration = av_rescale_q(packet->duration, in_tb, stream->time_base);
      packet->stream_index = stream->index;
      packet->pos = -1;
      if (dts_frames == AV_NOPTS_VALUE && held.size() < 64) {
        PacketPtr copy = NewPacket();
        av_packet_move_ref(copy.get(), packet.get());
        held.push_back(std::move(copy));
      } else {
        release(dts_frames);
        emit(packet.get(), dts_frames);
      }
      if (audio && held.empty()) audio->WriteUntil(FramesToSeconds(part.r.begin + count, rate));
    }
    release(AV_NOPTS_VALUE);
    if (count != part.r.frames)
      throw RenderError{part.file + " holds " + std::to_string(count) + " frames; its part of the " +
                        "render has " + std::to_string(part.r.frames) + " (damaged or replaced)"};
  }
  if (audio) audio->Finish(FramesToSeconds(first.total, rate));
  CheckAv(av_write_trailer(out.get()), "cannot complete " + output);
  CheckAv(avio_closep(&out->pb), "cannot complete " + output);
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

void WriteSegmentRecord(const std::string& path, const SegmentRecord& r) {
  const std::string temp = TempNameFor(path);
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    char begin[40];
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
    for (const std::string& in : r.inputs) f << " " << Hex(in);
    f << "\n";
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
  SegmentRecord r;
  std::string mode, path_hex;
  int from_start = -1;
  int64_t inputs = -1;
  bool ok = header == kRecordHeader;
  ok = ok && (in >> key >> r.job) && key == "job";
  ok = ok && (in >> key >> r.index >> r.count) && key == "part";
  ok = ok && (in >> key >> r.total) && key == "total";
  ok = ok && (in >> key >> r.begin >> r.frames) && key == "frames";
  ok = ok && (in >> key >> r.rate.num >> r.rate.den) && key == "rate";
  ok = ok && (in >> key >> r.bytes) && key == "bytes";
  ok = ok && (in >> key >> mode >> r.audio.begin >> from_start >> path_hex) && key == "audio";
  ok =
      ok && (in >> key >> inputs) && key == "inputs" && inputs >= 1 && inputs <= kMaxRecordedInputs;
  for (int64_t i = 0; ok && i < inputs; ++i) {
    std::string hex, input;
    ok = (in >> hex) && Unhex(hex, &input) && !input.empty();
    r.inputs.push_back(input);
  }
  ok = ok && (from_start == 0 || from_start == 1) && r.rate.known() && r.count >= 1 &&
       r.count <= kMaxSegments && r.index >= 0 && r.index < r.count && r.total >= 0 &&
       r.begin >= 0 && r.frames >= 0;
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
  SegmentRecord& r = *record;
  if (!ReadSegmentRecord(path, &r, &why)) {
    if (why == "not found")
      return which + " is missing: " + path +
             " is not there (its render has not finished, or failed)";
    return path + ": " + why;
  }
  if (r.index != index || r.count != count)
    return path + " describes part " + std::to_string(r.index) + " of " + std::to_string(r.count) +
           ", not " + which;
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
    if (size != r.bytes)
      return file + " is not the file its render wrote (" + std::to_string(size) + " bytes, not " +
             std::to_string(r.bytes) + "): truncated or replaced";
  } else {
    for (int64_t n = span.begin; n < span.end; ++n) {
      const std::string frame = SequenceName(output, n + 1);
      if (!Exists(frame)) return which + " is short: " + frame + " is not there";
    }
  }
  return "";
}

void RunJoin(const JoinOptions& o) {
  const std::string& output = o.output;
  const MediaKind kind = KindOf(output);
  if (kind == MediaKind::kStill)
    throw UsageError{"a still is one frame and is never split; there is nothing to join"};
  if (kind == MediaKind::kVideo && !IsVideoContainer(ExtensionOf(output)))
    throw UsageError{"cannot tell how to write " + output};

  const std::set<std::pair<int64_t, int64_t>> found = FindRecords(output);
  std::set<int64_t> splits;
  for (const auto& kn : found) splits.insert(kn.second);
  if (splits.empty())
    throw RenderError{"no finished parts of " + output + " (looked for " +
                      RecordStem(output) + ".part-K-of-N" + kRecordExtension + ")"};
  if (splits.size() > 1)
    throw RenderError{"parts of " + output + " from renders split " +
                      std::to_string(*splits.begin()) + " and " + std::to_string(*splits.rbegin()) +
                      " ways are both here; remove the stale ones"};
  const int64_t count = *splits.begin();

  std::vector<Part> parts(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    Part& p = parts[static_cast<size_t>(k)];
    p.record = SegmentRecordName(output, k, count);
    if (kind == MediaKind::kVideo) p.file = SegmentOutputName(output, k, count);
    const std::string problem = CheckPart(output, k, count, &p.r);
    if (!problem.empty()) throw RenderError{problem};
    const SegmentRecord& r = p.r;
    const SegmentRecord& r0 = parts[0].r;
    if (r.job != r0.job || r.total != r0.total || r.rate.num != r0.rate.num ||
        r.rate.den != r0.rate.den)
      throw RenderError{"part " + std::to_string(k) + " of " + std::to_string(count) +
                        " belongs to another render (other effect, inputs, settings or length " +
                        "than part 0): " + p.record};
  }

  const int64_t total = parts[0].r.total;
  const FrameRate rate = parts[0].r.rate;
  if (kind == MediaKind::kVideo) {
    // The output goes in by a rename, which would take the name of an input or a part away
    // from its file. Each part names the inputs as its own machine saw them.
    std::set<FileId> inputs;
    for (const Part& p : parts)
      for (const std::string& in : p.r.inputs) {
        FileId id;
        if (FileIdOf(in, &id)) inputs.insert(id);
      }
    CheckNotInput(output, inputs);
    FileId out_id, part_id;
    if (FileIdOf(output, &out_id))
      for (const Part& p : parts)
        if (FileIdOf(p.file, &part_id) && part_id == out_id)
          throw UsageError{"refusing to write " + output + ": it is " + p.file +
                           ", one of the parts"};
    if (!o.overwrite && Exists(output))
      throw UsageError{output + " exists; -y (--overwrite) replaces it"};
    TempFile temp(TempNameFor(output));
    Concatenate(output, temp.path(), parts);
    Commit(temp.path(), output);
    temp.Release();
  }
  if (!o.keep_parts)
    for (const Part& p : parts) {
      if (!p.file.empty()) std::remove(p.file.c_str());
      std::remove(p.record.c_str());
    }
  if (!o.quiet)
    std::fprintf(stderr, "qfx: joined %s from %lld part%s: %lld frames, %.2f s at %s fps\n",
                 output.c_str(), static_cast<long long>(count), count == 1 ? "" : "s",
                 static_cast<long long>(total), FramesToSeconds(total, rate),
                 FormatFrameRate(rate).c_str());
}

}  // namespace qfx::host
