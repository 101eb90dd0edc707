// The join: every part of a split render checked, then the video parts concatenated without
// encoding again, with the sound of the render's span.
#include "host/join.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "host/audio_track.h"
#include "host/av_util.h"
#include "host/media.h"
#include "host/module_host.h"
#include "host/part_record.h"
#include "host/segments.h"
#include "host/signals.h"

namespace qfx::host {
namespace {

// Removes the file at `path` when it goes out of scope, unless released.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // Runs on exceptions as well, so a join that fails or is interrupted leaves no half-written
  // temporary behind.
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  // Two owners of one path would each remove it, perhaps after the other had released the file.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  // An empty path is the released state; the destructor then leaves the file alone.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

struct Part {
  std::string file;    // the video part, or empty for a sequence
  std::string record;  // its record's file
  SegmentRecord r;
};

// The joined file has one video stream, described by the first part's parameters and extradata.
// Packets coded with another set-up could not be decoded with them, so the extradata must match
// byte for byte. Its size is tested first, as there may be no buffer when it is 0.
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
  // `parts` must not be empty: the first record supplies the rate, total length and sound settings
  // for the whole output.
  const SegmentRecord& first = parts[0].r;
  const FrameRate rate = first.rate;
  // One tick is one frame (1001/30000 s at 30000/1001 fps), so a timestamp in this base is simply
  // a frame number.
  const AVRational frame_tb{rate.den, rate.num};
  const std::string ext = ExtensionOf(output);
  const AVOutputFormat* format = av_guess_format(nullptr, ("x." + ext).c_str(), nullptr);
  if (format == nullptr) throw UsageError{"cannot tell how to write " + output};
  AVFormatContext* raw = nullptr;
  CheckAv(avformat_alloc_output_context2(&raw, format, nullptr, FileUrl(temp).c_str()),
        "cannot write " + output);
  OutputContext out(raw);
  // Lets an interrupt break off blocking reads and writes inside FFmpeg, not just the packet loop
  // below.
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
    // The first part sets up the output stream, the sound and the header; later parts are only
    // compared with it.
    if (stream == nullptr) {
      stream = avformat_new_stream(out.get(), nullptr);
      if (stream == nullptr) throw std::bad_alloc();
      CheckAv(avcodec_parameters_copy(stream->codecpar, src->codecpar), "cannot set up " + output);
      // The tag belongs to the part's container and may be wrong for the output's; 0 lets the
      // muxer choose.
      stream->codecpar->codec_tag = 0;
      // Only a wish: avformat_write_header may replace it with a base the container supports. The
      // code below therefore converts to stream->time_base and never assumes frame_tb there.
      stream->time_base = frame_tb;
      stream->avg_frame_rate = AVRational{rate.num, rate.den};
      coding = stream->codecpar;
      if (!first.audio.path.empty() && first.audio_mode != AudioMode::kNone) {
        AudioSpan span = first.audio;
        // The sound runs for the whole render, not just the first part. It is opened before the
        // header is written, because the header describes the output's streams.
        span.length = FramesToSeconds(first.total, rate);
        audio = AudioTrack::Open(out.get(), ext, span, first.audio_mode);
      }
      AVIOInterruptCB interrupt = InterruptCallback();
      CheckAv(avio_open2(&out->pb, FileUrl(temp).c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr),
            "cannot write " + output);
      AVDictionary* mux = nullptr;
      // Has the muxer move the index to the front of the file when the trailer is written, so
      // playback can start before the whole file has arrived.
      if (ext == "mp4" || ext == "m4v" || ext == "mov")
        av_dict_set(&mux, "movflags", "+faststart", 0);
      const int r = avformat_write_header(out.get(), &mux);
      // Freed before the result is checked, because CheckAv throws on failure and would leak it.
      av_dict_free(&mux);
      CheckAv(r, "cannot write " + output);
    } else if (!SameCoding(coding, src->codecpar)) {
      throw RenderError{part.file + " is coded differently from the first part (codec, size, " +
                        "pixel format or encoder set-up); render the parts with the same options"};
    }
    const AVRational in_tb = src->time_base;
    // Rounding to the nearest frame undoes coarse container clocks: at 30 fps in milliseconds, 33
    // is 0.99 and becomes frame 1. PASS_MINMAX lets AV_NOPTS_VALUE through unchanged.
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
    // `dts_frames` counts from the start of the part, and the part's first frame is added here: -1
    // in a part that begins at frame 100 becomes 99. The write takes over the packet's data and
    // leaves `p` blank for reuse.
    const auto emit = [&](AVPacket* p, int64_t dts_frames) {
      if (dts_frames != AV_NOPTS_VALUE)
        p->dts = av_rescale_q(dts_frames + part.r.begin, frame_tb, stream->time_base);
      CheckAv(av_interleaved_write_frame(out.get(), p), "cannot write " + output);
    };
    const auto release = [&](int64_t next_dts_frames) {
      for (size_t i = 0; i < held.size(); ++i) {
        // With two packets held and the next decoding time 0, they get -2 and -1.
        const int64_t dts = next_dts_frames == AV_NOPTS_VALUE
                                ? AV_NOPTS_VALUE
                                : next_dts_frames - static_cast<int64_t>(held.size() - i);
        // No later packet gave a time to count back from, so the presentation time stands in. It
        // is already on the output's clock, which is why emit leaves it alone.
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
        // av_read_frame does not free what the packet held before, so a skipped packet must be
        // released here.
        av_packet_unref(packet.get());
        continue;
      }
      // A part that starts on any other frame would need pictures from before it, which the
      // preceding part does not supply.
      if (count == 0 && !(packet->flags & AV_PKT_FLAG_KEY))
        throw RenderError{part.file + " does not start with a keyframe; it cannot be joined " +
                          "without encoding again"};
      // Counts one packet per frame. Stopping at the first one too many keeps it from landing on
      // the next part's frame numbers.
      if (++count > part.r.frames)
        throw RenderError{part.file + " holds more than the " + std::to_string(part.r.frames) +
                          " frames of its part of the render (replaced?)"};
      // Goes through whole frames, then onto the output's clock. At 30 fps, 33 ms in a part
      // beginning at frame 100 is frame 101, or 51712 in a time base of 1/15360.
      if (packet->pts != AV_NOPTS_VALUE)
        packet->pts =
            av_rescale_q(to_frames(packet->pts) + part.r.begin, frame_tb, stream->time_base);
      const int64_t dts_frames =
          packet->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : to_frames(packet->dts);
      packet->duration = av_rescale_q(packet->duration, in_tb, stream->time_base);
      packet->stream_index = stream->index;
      // The byte position refers to the part's file and means nothing in the output.
      packet->pos = -1;
      // The limit of 64 bounds the memory used when a part has no decoding times at all; past it,
      // the held packets go out with their presentation times.
      if (dts_frames == AV_NOPTS_VALUE && held.size() < 64) {
        PacketPtr copy = NewPacket();
        av_packet_move_ref(copy.get(), packet.get());
        held.push_back(std::move(copy));
      } else {
        release(dts_frames);
        emit(packet.get(), dts_frames);
      }
      // The sound follows the video up to the frames written so far, which keeps the two
      // interleaved. It waits while packets are held, since those frames are not yet in the
      // output.
      if (audio && held.empty()) audio->WriteUntil(FramesToSeconds(part.r.begin + count, rate));
    }
    // Must run before the next part opens: the held packets are to be shifted by this part's first
    // frame.
    release(AV_NOPTS_VALUE);
    // Too many frames were caught in the loop, so this finds a part that ends early and would
    // leave a gap.
    if (count != part.r.frames)
      throw RenderError{part.file + " holds " + std::to_string(count) + " frames; its part of the " +
                        "render has " + std::to_string(part.r.frames) + " (damaged or replaced)"};
  }
  // The order matters: the last sound packets, then the trailer with the index, then the close.
  // The close is checked as well, since buffered data may fail to reach the disk only then.
  if (audio) audio->Finish(FramesToSeconds(first.total, rate));
  CheckAv(av_write_trailer(out.get()), "cannot complete " + output);
  CheckAv(avio_closep(&out->pb), "cannot complete " + output);
}

}  // namespace

// Checks the records of all parts before writing anything. For an image sequence no output is
// written here: the parts are checked and their records removed.
void RunJoin(const JoinOptions& o) {
  const std::string& output = o.output;
  const MediaKind kind = KindOf(output);
  if (kind == MediaKind::kStill)
    throw UsageError{"a still is one frame and is never split; there is nothing to join"};
  if (kind == MediaKind::kVideo && !IsVideoContainer(ExtensionOf(output)))
    throw UsageError{"cannot tell how to write " + output};

  if (kind == MediaKind::kVideo) RemoveStaleTemporaries(output, o.quiet);
  const std::set<std::pair<int64_t, int64_t>> found = FindSegmentRecords(output);
  std::set<int64_t> splits;
  // Each pair is a part number and the number of parts. Only the second is kept here; the loop
  // below asks CheckPart about each number from 0 up, found or not.
  for (const auto& kn : found) splits.insert(kn.second);
  if (splits.empty())
    throw RenderError{"no finished parts of " + output + " (looked for " +
                      SegmentRecordPattern(output) + ")"};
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
    // Part 0 is compared with itself and passes. The rate is compared as a fraction, so 30/1 and
    // 60/2 count as different.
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
        // An input that cannot be identified on this machine is skipped, as it may exist only
        // where the part was rendered.
        if (FileIdOf(in, &id)) inputs.insert(id);
      }
    CheckNotInput(output, inputs);
    FileId out_id, part_id;
    // When the output does not exist yet it has no identity, and there is nothing to compare. File
    // identities are used because one file can be reached by several paths.
    if (FileIdOf(output, &out_id))
      for (const Part& p : parts)
        if (FileIdOf(p.file, &part_id) && part_id == out_id)
          throw UsageError{"refusing to write " + output + ": it is " + p.file +
                           ", one of the parts"};
    if (!o.overwrite && OutputExists(output))
      throw UsageError{output + " exists; -y (--overwrite) replaces it"};
    // Declared before the copying starts, so its destructor cleans up if Concatenate or Commit
    // throws. An existing output is untouched until Commit.
    TempFile temp(TempNameFor(output));
    Concatenate(output, temp.path(), parts);
    Commit(temp.path(), output);
    temp.Release();
  }
  // Reached only when the steps above have succeeded, because failures throw; a failed join
  // therefore keeps its parts and can be run again.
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
