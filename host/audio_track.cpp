// Copying or re-encoding an input's sound into a video output, cut to the rendered span.
#include "host/audio_track.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/module_host.h"
#include "host/signals.h"

namespace qfx::host {
namespace {

// Audio encoders by container, in order of preference; others use the container's default.
std::vector<const char*> AudioEncodersFor(const std::string& ext) {
  if (ext == "webm") return {"libopus", "libvorbis"};
  if (ext == "avi") return {"libmp3lame", "aac"};
  if (ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "mkv") return {"aac"};
  // An empty list sends Open straight to the container's default audio codec.
  return {};
}

}  // namespace

// Picks the input's best sound stream, decides between copying and encoding, seeks, and then sets
// up either a bare output stream or the chain of decoder, resampler, queue and encoder. Null means
// an output without sound. It adds a stream to the output, so it has to run before the output's
// header is written.
std::unique_ptr<AudioTrack> AudioTrack::Open(AVFormatContext* output, const std::string& ext,
                                             const AudioSpan& span, AudioMode mode) {
  if (mode == AudioMode::kNone) return nullptr;
  const AVOutputFormat* of = output->oformat;
  if (of->audio_codec == AV_CODEC_ID_NONE) {
    // With kAuto a container without sound is accepted quietly; a mode that asks for sound is an
    // error.
    if (mode != AudioMode::kAuto)
      throw UsageError{"." + ext + " files carry no sound; drop --audio or use --audio none"};
    return nullptr;
  }
  std::unique_ptr<AudioTrack> t(new AudioTrack);
  t->path_ = span.path;
  t->output_ = output;
  t->input_ = OpenInput(span.path);
  const int index = av_find_best_stream(t->input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return nullptr;  // a silent input makes a silent output
  // Lets the demuxer skip the other streams; ReadPacket still filters by index, as a demuxer may
  // return their packets anyway.
  for (unsigned i = 0; i < t->input_->nb_streams; ++i)
    if (static_cast<int>(i) != index) t->input_->streams[i]->discard = AVDISCARD_ALL;
  t->in_stream_ = t->input_->streams[index];
  const AVCodecParameters* par = t->in_stream_->codecpar;
  const AVRational tb = t->in_stream_->time_base;
  // Seconds become ticks of the input stream: 1.5 s at a time base of 1/48000 is 72000.
  t->begin_ts_ = std::llround(span.begin / av_q2d(tb));
  t->from_start_ = span.from_start;
  t->packet_ = NewPacket();

  // The answer is 1 for yes, 0 for no and negative when the muxer cannot tell. Only a definite 1
  // counts as a fit, so in the unclear case kAuto encodes and kCopy refuses.
  const int fits = avformat_query_codec(of, par->codec_id, FF_COMPLIANCE_NORMAL);
  if (mode == AudioMode::kCopy && fits != 1)
    throw UsageError{"." + ext + " files cannot carry " + avcodec_get_name(par->codec_id) +
                     " sound as it is; use --audio encode (or none)"};
  t->copy_ = mode == AudioMode::kCopy || (mode == AudioMode::kAuto && fits == 1);

  // The upper bound equals the target, so the seek lands at or before the span's start. The
  // surplus is dropped later, by CopyUntil as whole packets or by Queue to the sample.
  if (!t->from_start_) {
    const int r =
        avformat_seek_file(t->input_.get(), index, INT64_MIN, t->begin_ts_, t->begin_ts_, 0);
    if (r < 0)
      CheckAv(r, "cannot find the sound at " + std::to_string(span.begin) + " s in " + span.path);
  }

  if (t->copy_) {
    t->out_stream_ = avformat_new_stream(output, nullptr);
    if (t->out_stream_ == nullptr) throw std::bad_alloc();
    CheckAv(avcodec_parameters_copy(t->out_stream_->codecpar, par), "cannot copy the sound");
    // The tag belongs to the input's container; 0 lets the output's muxer choose its own.
    t->out_stream_->codecpar->codec_tag = 0;
    // Only a request: the muxer may change it when it writes the header, which is why packets are
    // rescaled to the stream's time base as they are written.
    t->out_stream_->time_base = tb;
    return t;
  }

  const AVCodec* codec = nullptr;
  for (const char* name : AudioEncodersFor(ext))
    if ((codec = avcodec_find_encoder_by_name(name)) != nullptr) break;
  if (codec == nullptr) codec = avcodec_find_encoder(of->audio_codec);
  if (codec == nullptr) {
    if (mode == AudioMode::kEncode)
      throw UsageError{"this build has no encoder for the sound of ." + ext + " files"};
    std::fprintf(stderr,
                 "qfx: warning: no encoder for the sound of .%s files; the output is "
                 "silent\n",
                 ext.c_str());
    return nullptr;
  }
  t->decoder_ = OpenDecoder(t->in_stream_, 1);
  const AVCodecContext* dec = t->decoder_.get();
  t->encoder_.reset(avcodec_alloc_context3(codec));
  if (!t->encoder_) throw std::bad_alloc();
  AVCodecContext* enc = t->encoder_.get();

  // Starts from the encoder's first format and moves to the decoder's own if that is listed, which
  // spares a conversion. An encoder without a list gets the decoder's format.
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : dec->sample_fmt;
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == dec->sample_fmt) enc->sample_fmt = *f;
  enc->sample_rate = dec->sample_rate > 0 ? dec->sample_rate : 48000;
  if (const int* rates = codec->supported_samplerates) {
    // The input's rate when the encoder takes it, else the nearest above, else the highest.
    const int want = enc->sample_rate;
    // With rates 24000 and 48000 on offer, an input of 44100 takes 48000 as the nearest above, and
    // one of 96000 finds none above and takes the highest, 48000.
    int above = 0, highest = 0;
    bool exact = false;
    for (const int* r = rates; *r; ++r) {
      exact = exact || *r == want;
      if (*r > want && (above == 0 || *r < above)) above = *r;
      highest = std::max(highest, *r);
    }
    enc->sample_rate = exact ? want : above ? above : highest;
  }
  AVChannelLayout in_layout{};
  // A stream may give a channel count without an order, or no count at all; the default layout for
  // at least one channel stands in.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec->ch_layout.nb_channels <= 0)
    av_channel_layout_default(&in_layout, std::max(1, dec->ch_layout.nb_channels));
  else
    av_channel_layout_copy(&in_layout, &dec->ch_layout);
  bool layout_ok = codec->ch_layouts == nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels; ++l)
    if (av_channel_layout_compare(l, &in_layout) == 0) layout_ok = true;
  if (layout_ok) {
    av_channel_layout_copy(&enc->ch_layout, &in_layout);
  } else {
    // The encoder does not take the input's layout, so stereo is wanted for two or more channels
    // and mono for one. The first listed layout holds unless the wanted one is listed too: 5.1
    // sound for an encoder that lists mono and stereo becomes stereo.
    AVChannelLayout want{};
    av_channel_layout_default(&want, in_layout.nb_channels >= 2 ? 2 : 1);
    av_channel_layout_copy(&enc->ch_layout, &codec->ch_layouts[0]);
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
      if (av_channel_layout_compare(l, &want) == 0) av_channel_layout_copy(&enc->ch_layout, &want);
  }
  av_channel_layout_uninit(&in_layout);
  enc->time_base = AVRational{1, enc->sample_rate};
  // Has to be set before the encoder is opened: it makes the encoder put its setup data in
  // extradata, from where avcodec_parameters_from_context takes it for the container's header.
  if (of->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  CheckAv(avcodec_open2(enc, codec, nullptr),
        std::string("cannot open the ") + codec->name + " encoder for the sound");

  t->out_stream_ = avformat_new_stream(output, nullptr);
  if (t->out_stream_ == nullptr) throw std::bad_alloc();
  CheckAv(avcodec_parameters_from_context(t->out_stream_->codecpar, enc), "cannot set up the sound");
  t->out_stream_->time_base = enc->time_base;
  // 4096 is only the starting room; av_audio_fifo_write enlarges the queue when needed.
  t->fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
  if (!t->fifo_) throw std::bad_alloc();
  t->decoded_ = NewFrame();
  t->converted_ = NewFrame();
  t->chunk_ = NewFrame();
  t->out_packet_ = NewPacket();
  return t;
}

// A channel layout can own an allocated channel map, so it has to be released by hand.
AudioTrack::~AudioTrack() { av_channel_layout_uninit(&in_layout_); }

std::string AudioTrack::Describe() const {
  const std::string from = avcodec_get_name(in_stream_->codecpar->codec_id);
  // Tested first because a copying track has no encoder to ask.
  if (copy_) return "sound " + from + " copied";
  return "sound " + from + " encoded as " + encoder_->codec->name;
}

// On true, packet_ holds a reference that the caller must release or pass on before the next read.
bool AudioTrack::ReadPacket() {
  for (;;) {
    const int r = av_read_frame(input_.get(), packet_.get());
    if (r < 0) {
      // A stop by signal can also end the read with an error; it must not pass for the end of the
      // sound.
      if (Interrupted()) throw RenderError{"interrupted"};
      return false;  // the end, or damage: the sound stops there
    }
    if (packet_->stream_index == in_stream_->index) return true;
    av_packet_unref(packet_.get());
  }
}

// Can be called repeatedly with growing times, counted from the span's start: a held packet or the
// sample counts carry over between calls.
void AudioTrack::WriteUntil(double seconds) {
  if (copy_)
    CopyUntil(seconds, false);
  else
    EncodeUntil(seconds, false);
}

// Writes what is left up to the span's end and sets done_, after which further calls write
// nothing.
void AudioTrack::Finish(double seconds) {
  if (copy_)
    CopyUntil(seconds, true);
  else
    EncodeUntil(seconds, true);
}

// Reads ahead by one packet. One that lies beyond the given time stays in packet_, with
// have_packet_ set, until a later call reaches it.
void AudioTrack::CopyUntil(double seconds, bool last) {
  const double tb = av_q2d(in_stream_->time_base);
  while (!done_) {
    if (!have_packet_) {
      if (!ReadPacket()) {
        done_ = true;
        break;
      }
      have_packet_ = true;
    }
    AVPacket* p = packet_.get();
    const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    // Packets that start before the span are left out (unless the span starts with the file,
    // where the first may hold the encoder's priming samples), so no timestamp goes negative.
    if (pts == AV_NOPTS_VALUE || (!from_start_ && pts < begin_ts_)) {
      av_packet_unref(p);
      have_packet_ = false;
      continue;
    }
    const double t = (pts - begin_ts_) * tb;
    // A packet that starts exactly at the given time is written while rendering goes on but left
    // out at the end: one at 2.0 s passes WriteUntil(2.0) and is dropped by Finish(2.0).
    if (last ? t >= seconds : t > seconds) {
      if (last) done_ = true;
      break;
    }
    // Moves the span's start to 0: with begin_ts_ at 72000, a packet at 73024 becomes 1024.
    if (p->pts != AV_NOPTS_VALUE) p->pts -= begin_ts_;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= begin_ts_;
    av_packet_rescale_ts(p, in_stream_->time_base, out_stream_->time_base);
    p->stream_index = out_stream_->index;
    // The byte position refers to the input file; -1 marks it as unknown.
    p->pos = -1;
    // Cleared before the write because av_interleaved_write_frame takes over the packet's
    // reference even when it fails.
    have_packet_ = false;
    CheckAv(av_interleaved_write_frame(output_, p), "cannot write the sound");
  }
  if (last) {
    if (have_packet_) av_packet_unref(packet_.get());
    have_packet_ = false;
    done_ = true;
  }
}

// Each round sends full frames first, then looks for the end, and only then decodes more, so the
// queue stays short.
void AudioTrack::EncodeUntil(double seconds, bool last) {
  const int rate = encoder_->sample_rate;
  const int64_t target = std::llround(seconds * rate);
  // From here on Push cuts the sound at the span's end; a negative limit_ means no limit.
  if (last) limit_ = target;
  while (!done_) {
    if (Interrupted()) throw RenderError{"interrupted"};
    // EncodeQueued sends every full frame it has, so sent_ can run past the target: at 48000 Hz, 2
    // s is 96000 samples, but 94 frames of 1024 make 96256. Later calls return here until the
    // target catches up.
    if (!last && sent_ >= target) return;
    if (av_audio_fifo_size(fifo_.get()) >= FrameSize()) {
      EncodeQueued(false);
      continue;
    }
    if (decoder_drained_ || (limit_ >= 0 && queued_ >= limit_)) {
      // The remainder is less than a full frame and waits for Finish.
      if (!last) return;
      // The order matters: the short tail goes in first, since the null frame after it ends the
      // encoder's input and brings out the packets it still holds.
      EncodeQueued(true);
      SendToEncoder(nullptr);
      done_ = true;
      return;
    }
    DecodeOne();
  }
}

int AudioTrack::FrameSize() const {
  const bool variable = encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  // Encoders that take frames of any size prescribe none, so 1024 samples serve as the chunk.
  return encoder_->frame_size > 0 && !variable ? encoder_->frame_size : 1024;
}

// Makes one step: queues a decoded frame, feeds the decoder a packet, or notes that an end was
// reached. EncodeUntil calls it again until enough is queued.
void AudioTrack::DecodeOne() {
  AVCodecContext* dec = decoder_.get();
  const int r = avcodec_receive_frame(dec, decoded_.get());
  if (r >= 0) {
    Queue(decoded_.get());
    av_frame_unref(decoded_.get());
    return;
  }
  if (r == AVERROR_EOF) {
    decoder_drained_ = true;
    if (resampler_) Queue(nullptr);  // what the resampler still holds
    return;
  }
  if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (r != AVERROR(EAGAIN)) return;  // a damaged packet: its sound is lost, the rest plays
  if (input_ended_) {
    decoder_drained_ = true;  // the decoder was flushed and still asks for more
    return;
  }
  if (!ReadPacket()) {
    input_ended_ = true;
    // A null packet puts the decoder into draining: the following calls receive its remaining
    // frames and then AVERROR_EOF.
    avcodec_send_packet(dec, nullptr);
    return;
  }
  const int s = avcodec_send_packet(dec, packet_.get());
  av_packet_unref(packet_.get());
  // Other errors are passed over, so a packet the decoder rejects costs only its own sound.
  if (s == AVERROR(ENOMEM)) throw std::bad_alloc();
}

// Converts a decoded frame to the encoder's format, rate and layout and queues it; null fetches
// the samples the resampler still holds.
void AudioTrack::Queue(const AVFrame* in) {
  AVCodecContext* enc = encoder_.get();
  if (in != nullptr) {
    // The sound's format can change in mid-stream, so each frame is compared with the one the
    // resampler was built for.
    const bool changed = !resampler_ || in->format != in_format_ || in->sample_rate != in_rate_ ||
                         av_channel_layout_compare(&in->ch_layout, &in_layout_) != 0;
    if (changed) {
      av_channel_layout_uninit(&in_layout_);
      CheckAv(av_channel_layout_copy(&in_layout_, &in->ch_layout), "cannot convert the sound");
      in_format_ = in->format;
      in_rate_ = in->sample_rate;
      AVChannelLayout layout{};
      if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, in->ch_layout.nb_channels);
      else
        av_channel_layout_copy(&layout, &in->ch_layout);
      SwrContext* swr = nullptr;
      const int r =
          swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &layout,
                              static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&layout);
      CheckAv(r, "cannot convert the sound");
      resampler_.reset(swr);
      CheckAv(swr_init(swr), "cannot convert the sound");
    }
  }
  // An upper bound that includes samples held back inside the resampler; swr_convert returns the
  // true count, which can be smaller.
  const int room = swr_get_out_samples(resampler_.get(), in ? in->nb_samples : 0);
  if (room <= 0) return;
  AVFrame* out = converted_.get();
  av_frame_unref(out);
  out->format = enc->sample_fmt;
  out->sample_rate = enc->sample_rate;
  out->nb_samples = room;
  CheckAv(av_channel_layout_copy(&out->ch_layout, &enc->ch_layout), "cannot convert the sound");
  CheckAv(av_frame_get_buffer(out, 0), "cannot convert the sound");
  const int n = swr_convert(resampler_.get(), out->extended_data, room,
                            in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                            in ? in->nb_samples : 0);
  CheckAv(n, "cannot convert the sound");
  int skip = 0;
  if (!started_) {
    // Where the first samples sit against the span's start: cut what lies before it (the
    // decoder has already dropped an encoder's priming samples), and lead in with silence when
    // the sound starts late, so it stays in step with the pictures.
    int64_t offset = 0;
    // The distance from the span's start, in encoder samples: at a time base of 1/1000, a frame 10
    // ticks early gives -480 at 48000 Hz, so 480 samples are skipped.
    if (in != nullptr && in->best_effort_timestamp != AV_NOPTS_VALUE)
      offset = std::llround((in->best_effort_timestamp - begin_ts_) *
                            av_q2d(in_stream_->time_base) * enc->sample_rate);
    if (offset < 0) skip = static_cast<int>(std::min<int64_t>(n, -offset));
    // The whole block lies before the span. started_ stays false, so the next block is measured
    // against the start again.
    if (skip == n) return;
    if (offset > 0) {
      // Sound that begins 0.25 s late gets 12000 samples of silence at 48000 Hz. The lead is held
      // to ten seconds, which bounds the buffer whatever the timestamp says.
      const int lead = static_cast<int>(std::min<int64_t>(offset, 10LL * enc->sample_rate));
      AvFramePtr silence = NewFrame();
      silence->format = enc->sample_fmt;
      silence->nb_samples = lead;
      CheckAv(av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout), "sound");
      CheckAv(av_frame_get_buffer(silence.get(), 0), "cannot convert the sound");
      av_samples_set_silence(silence->extended_data, 0, lead, enc->ch_layout.nb_channels,
                             enc->sample_fmt);
      Push(silence.get(), 0, lead);
    }
    started_ = true;
  }
  Push(out, skip, n - skip);
}

void AudioTrack::Push(const AVFrame* frame, int skip, int count) {
  // Keeps queued_ from passing the limit; once that is reached the count is 0 or less and nothing
  // is added.
  if (limit_ >= 0) count = static_cast<int>(std::min<int64_t>(count, limit_ - queued_));
  if (count <= 0) return;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bytes = av_get_bytes_per_sample(fmt);
  const bool planar = av_sample_fmt_is_planar(fmt);
  // Planar sound has one buffer per channel, interleaved sound a single one, so a sample step
  // there spans all channels: skipping 480 samples of 16-bit stereo moves 480 x 2 x 2 = 1920
  // bytes.
  std::vector<void*> data(planar ? channels : 1);
  for (size_t c = 0; c < data.size(); ++c)
    data[c] = frame->extended_data[c] + static_cast<size_t>(skip) * bytes * (planar ? 1 : channels);
  CheckAv(av_audio_fifo_write(fifo_.get(), data.data(), count), "cannot queue the sound");
  queued_ += count;
}

void AudioTrack::EncodeQueued(bool all) {
  AVCodecContext* enc = encoder_.get();
  const int size = FrameSize();
  const bool small_last =
      enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  for (;;) {
    const int have = av_audio_fifo_size(fifo_.get());
    if (have <= 0 || (have < size && !all)) return;
    const int n = std::min(have, size);
    AVFrame* f = chunk_.get();
    // The encoder may still hold a reference to the last chunk, so each one gets a new buffer.
    av_frame_unref(f);
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    // A last chunk of 300 samples at a frame size of 1024 goes out as 300 if the encoder takes
    // short frames; otherwise it is filled up with 724 samples of silence.
    f->nb_samples = n < size && !small_last ? size : n;
    CheckAv(av_channel_layout_copy(&f->ch_layout, &enc->ch_layout), "cannot encode the sound");
    CheckAv(av_frame_get_buffer(f, 0), "cannot encode the sound");
    if (f->nb_samples > n)
      av_samples_set_silence(f->extended_data, n, f->nb_samples - n, enc->ch_layout.nb_channels,
                             enc->sample_fmt);
    if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->extended_data), n) != n)
      throw RenderError{"cannot encode the sound: the queue lost samples"};
    // The time base is one sample, so the running count is the timestamp. It grows by the samples
    // taken from the queue, without the padding.
    f->pts = sent_;
    sent_ += n;
    SendToEncoder(f);
  }
}

void AudioTrack::SendToEncoder(AVFrame* frame) {
  AVCodecContext* enc = encoder_.get();
  int r = avcodec_send_frame(enc, frame);
  // The encoder has already been flushed and takes nothing more.
  if (r == AVERROR_EOF) return;
  CheckAv(r, "cannot encode the sound");
  // Takes out every finished packet, so the encoder has room for the next frame and does not
  // answer it with EAGAIN.
  for (;;) {
    r = avcodec_receive_packet(enc, out_packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    CheckAv(r, "cannot encode the sound");
    av_packet_rescale_ts(out_packet_.get(), enc->time_base, out_stream_->time_base);
    out_packet_->stream_index = out_stream_->index;
    CheckAv(av_interleaved_write_frame(output_, out_packet_.get()), "cannot write the sound");
  }
}

}  // namespace qfx::host
