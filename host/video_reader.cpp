// Demuxing, decoding, frame-exact seeking, rotation and BGRA conversion of one video stream.
#include "host/video_reader.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/module_host.h"
#include "host/signals.h"

namespace qfx::host {
namespace {

// The video stream frames are read from: the first that is not a cover picture; -1 if none.
int PictureStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

constexpr int64_t kNoIndex = INT64_MIN;
// Pictures a decoder may hold back to put them in order (the most H.264 and HEVC allow).
constexpr int64_t kMaxReorder = 16;

// The rate frames are read at: the stream's average, unless the stream varies its rate and
// the rate its timestamps are laid on (as the demuxer guesses it) is finer, so that no frame
// of a faster stretch is dropped.
FrameRate ReadRate(const AVStream* st, bool* variable) {
  const AVRational avg = st->avg_frame_rate, base = st->r_frame_rate;
  const bool have_avg = avg.num > 0 && avg.den > 0, have_base = base.num > 0 && base.den > 0;
  *variable = have_avg && have_base && av_q2d(base) > av_q2d(avg) * 1.001 && av_q2d(base) <= 240;
  if (*variable || (!have_avg && have_base)) return FrameRate{base.num, base.den};
  if (have_avg) return FrameRate{avg.num, avg.den};
  return FrameRate{};
}

// Frames at `rate` that `duration` (in `time_base`) lasts, at least one.
int64_t FramesOf(int64_t duration, AVRational time_base, FrameRate rate) {
  if (duration <= 0) return 1;
  return std::max<int64_t>(1, av_rescale_q(duration, time_base, AVRational{rate.den, rate.num}));
}

// a + b held to the int64 range: damaged times may lie anywhere in it.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The frame at `rate` that timestamp `ts` falls in, counted from `start`.
int64_t FrameAt(int64_t ts, int64_t start, AVRational time_base, FrameRate rate) {
  int64_t since = 0;
  if (__builtin_sub_overflow(ts, start, &since)) since = start < 0 ? INT64_MAX : INT64_MIN;
  const int64_t at = av_rescale_q(since, time_base, AVRational{rate.den, rate.num});
  // av_rescale_q gives INT64_MIN when the result does not fit; that value means no time here.
  if (at == INT64_MIN) return since > 0 ? INT64_MAX : INT64_MIN + 1;
  return at;
}

// A picture that starts past the declared length by more than the rounding of that length
// has a damaged timestamp (-1: nothing declared, nothing to tell by).
bool PastTheEnd(int64_t at, int64_t declared) { return declared >= 0 && at > declared + 1; }

// Clockwise degrees (0, 90, 180, 270) the picture must turn to be seen upright.
int RotationOf(const AVStream* st) {
  double theta = 0;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
    theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  } else if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
    theta = std::atof(tag->value);
  }
  if (!std::isfinite(theta)) return 0;
  const int quarter = static_cast<int>(std::lround(theta / 90.0));
  return ((quarter % 4) + 4) % 4 * 90;
}

// "01:02:03.500000000" (the per-stream DURATION tag of Matroska files) in seconds, or -1.
double TagSeconds(const AVStream* st) {
  const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0);
  if (tag == nullptr) return -1;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(tag->value, "%d:%d:%lf", &h, &m, &s) != 3 || h < 0 || m < 0 || s < 0) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

// The length in frames at `rate` that the stream declares or its duration implies; -1 when
// unknown. *exact: counted by the container rather than worked out from a duration.
int64_t DeclaredFrames(const AVFormatContext* input, const AVStream* st, FrameRate rate,
                       bool variable, bool* exact) {
  *exact = false;
  // A variable-rate stream's packets are not its frames at the rate it is read at.
  if (st->nb_frames > 0 && !variable) {
    *exact = true;
    return st->nb_frames;
  }
  if (!rate.known()) return -1;
  const double start_seconds =
      (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) * av_q2d(st->time_base);
  double seconds = -1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    seconds = st->duration * av_q2d(st->time_base);
  else if (TagSeconds(st) > 0)
    seconds = TagSeconds(st);
  else if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
    seconds = input->duration / static_cast<double>(AV_TIME_BASE) -
              (input->start_time != AV_NOPTS_VALUE
                   ? start_seconds - input->start_time / double(AV_TIME_BASE)
                   : 0.0);
  return seconds > 0 ? SecondsToFrames(seconds, rate) : -1;
}

// The full-range formats FFmpeg keeps for JPEG are the ordinary ones with another range.
AVPixelFormat Dejpeg(AVPixelFormat f, bool* full_range) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
      *full_range = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *full_range = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *full_range = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      *full_range = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      *full_range = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return f;
  }
}

// Turns a BGRA picture clockwise by 90, 180 or 270 degrees into `out`.
void Rotate(const Frame& in, int degrees, Frame& out) {
  const int32_t w = in.width, h = in.height;
  const int32_t ow = degrees == 180 ? w : h, oh = degrees == 180 ? h : w;
  if (out.width != ow || out.height != oh) out.Resize(ow, oh);
  const uint32_t* src = reinterpret_cast<const uint32_t*>(in.data());
  uint32_t* dst = reinterpret_cast<uint32_t*>(out.data());
  for (int32_t y = 0; y < oh; ++y) {
    uint32_t* row = dst + static_cast<size_t>(y) * ow;
    for (int32_t x = 0; x < ow; ++x) {
      size_t from;
      if (degrees == 90)
        from = static_cast<size_t>(h - 1 - x) * w + y;
      else if (degrees == 180)
        from = static_cast<size_t>(h - 1 - y) * w + (w - 1 - x);
      else
        from = static_cast<size_t>(x) * w + (w - 1 - y);
      std::memcpy(row + x, src + from, 4);
    }
  }
}

}  // namespace

VideoReader::VideoReader(const std::string& path, int32_t out_width, int32_t out_height,
                         int threads)
    : path_(path), frame_(NewFrame()), held_(NewFrame()), packet_(NewPacket()) {
  input_ = OpenInput(path);
  const int index = PictureStream(input_.get());
  if (index < 0) throw RenderError{"no video stream in " + path};
  stream_ = input_->streams[index];
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) probe_.has_audio = true;
  // Nothing but the chosen stream's packets is needed.
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (static_cast<int>(i) != index) input_->streams[i]->discard = AVDISCARD_ALL;

  const AVCodecParameters* par = stream_->codecpar;
  if (par->width <= 0 || par->height <= 0)
    throw RenderError{"the video in " + path + " has no size"};
  bool variable = false;
  probe_.rate = ReadRate(stream_, &variable);
  probe_.rotation = RotationOf(stream_);
  start_pts_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
  probe_.start_seconds = start_pts_ * av_q2d(stream_->time_base);

  probe_.frames =
      DeclaredFrames(input_.get(), stream_, probe_.rate, variable, &probe_.frames_exact);

  const bool turned = probe_.rotation == 90 || probe_.rotation == 270;
  probe_.width = turned ? par->height : par->width;
  probe_.height = turned ? par->width : par->height;
  if (out_width > 0 && out_height > 0) {
    probe_.width = out_width;
    probe_.height = out_height;
  }
  convert_width_ = turned ? probe_.height : probe_.width;
  convert_height_ = turned ? probe_.width : probe_.height;

  decoder_ = OpenDecoder(stream_, threads);
}

int64_t VideoReader::IndexOf(const AVFrame* frame) const {
  const int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE || !probe_.rate.known()) return kNoIndex;
  return FrameAt(ts, start_pts_, stream_->time_base, probe_.rate);
}

int64_t VideoReader::NextStart() {
  if (next_start_known_) return next_start_;
  int64_t at = IndexOf(frame_.get());
  // Without a timestamp a picture follows the one before; one whose time lies past the
  // stream's end has a damaged timestamp and is taken as the next as well, rather than held
  // back until the frames reach it.
  const int64_t after = have_held_ ? held_index_ + 1 : next_index_;
  next_repaired_ = at != kNoIndex && PastTheEnd(at, probe_.frames) && at > after;
  if (next_repaired_) ++damaged_;
  if (at == kNoIndex || next_repaired_) at = after;
  next_start_ = at;
  next_start_known_ = true;
  return at;
}

bool VideoReader::Decode() {
  int failures = 0;
  for (;;) {
    if (Interrupted()) throw RenderError{"interrupted"};
    int r = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (r >= 0) {
      next_start_known_ = false;
      if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) ++damaged_;
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (r != AVERROR(EAGAIN)) {
      ++damaged_;
      if (++failures > 1000) throw RenderError{"cannot decode " + path_ + ": " + AvErrorText(r)};
      continue;
    }
    if (draining_) return false;
    r = av_read_frame(input_.get(), packet_.get());
    if (r < 0) {
      if (Interrupted()) throw RenderError{"interrupted"};
      // Like a read error, anything but the end of the file ends the stream early.
      if (r != AVERROR_EOF) ++damaged_;
      avcodec_send_packet(decoder_.get(), nullptr);
      draining_ = true;
      continue;
    }
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_.get());
      continue;
    }
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) ++damaged_;
    r = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (r < 0 && r != AVERROR(EAGAIN)) ++damaged_;
  }
}

void VideoReader::Hold() {
  const int64_t at = NextStart();
  held_repaired_ = next_repaired_;
  av_frame_unref(held_.get());
  av_frame_move_ref(held_.get(), frame_.get());
  have_held_ = true;
  held_index_ = at;
  held_end_ = SaturatingAdd(at, FramesOf(held_->pkt_duration, stream_->time_base, probe_.rate));
}

void VideoReader::SeekToFrame(int64_t index) {
  if (index < 0) index = 0;
  if (index == next_index_) return;
  if (probe_.rate.known()) {
    const int64_t target =
        start_pts_ +
        av_rescale_q(index, AVRational{probe_.rate.den, probe_.rate.num}, stream_->time_base);
    if (avformat_seek_file(input_.get(), stream_->index, INT64_MIN, target, target, 0) >= 0) {
      avcodec_flush_buffers(decoder_.get());
      draining_ = ended_ = have_held_ = false;
      next_index_ = index;
      // The picture on screen at the target is the last that starts by then.
      while ((have_next_ = Decode()) && NextStart() <= index) Hold();
      ended_ = !have_next_;
      // Pictures before the target may lean on frames before the keyframe; only what is
      // shown from here counts as damage, a repaired timestamp included.
      damaged_ = (have_held_ && held_repaired_) + (have_next_ && next_repaired_);
      return;
    }
  }
  // Not seekable: read on (a reader starts at frame 0, so counting is exact).
  if (index < next_index_)
    throw RenderError{"cannot seek back in " + path_ + " to frame " + std::to_string(index)};
  Frame discard;
  while (next_index_ < index && Read(discard)) {
  }
}

bool VideoReader::Read(Frame& out) {
  if (!have_next_ && !ended_) ended_ = !(have_next_ = Decode());
  // Every picture that starts by this frame is taken; the last one taken is on screen.
  while (have_next_) {
    if (have_held_ && NextStart() > next_index_) break;
    Hold();
    ended_ = !(have_next_ = Decode());
  }
  // The last picture lasts as long as its packet says.
  if (!have_held_ || (!have_next_ && next_index_ >= held_end_)) return false;
  Convert(out);
  ++next_index_;
  return true;
}

void VideoReader::Convert(Frame& out) {
  bool full_range = held_->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = Dejpeg(static_cast<AVPixelFormat>(held_->format), &full_range);
  const bool fresh = held_->width != source_width_ || held_->height != source_height_ ||
                     format != source_format_ || !sws_;
  source_width_ = held_->width;
  source_height_ = held_->height;
  source_format_ = format;
  SwsContext* ctx = sws_getCachedContext(sws_.release(), held_->width, held_->height, format,
                                         convert_width_, convert_height_, AV_PIX_FMT_BGRA,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
  sws_.reset(ctx);
  if (ctx == nullptr)
    throw RenderError{std::string("cannot convert ") +
                      (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?") +
                      " pictures from " + path_};
  // Untagged video follows the usual convention: BT.709 for HD sizes, BT.601 below.
  int space = forced_space_ >= 0 ? forced_space_ : held_->colorspace;
  if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
    space = held_->height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB) &&
      (fresh || space != last_space_ || full_range != last_full_range_)) {
    sws_setColorspaceDetails(ctx, sws_getCoefficients(space), full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    last_space_ = space;
    last_full_range_ = full_range;
  }
  Frame& target = probe_.rotation == 0 ? out : upright_scratch_;
  if (target.width != convert_width_ || target.height != convert_height_)
    target.Resize(convert_width_, convert_height_);
  uint8_t* dst[4] = {target.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {convert_width_ * 4, 0, 0, 0};
  sws_scale(ctx, held_->data, held_->linesize, 0, held_->height, dst, dst_stride);
  if (probe_.rotation != 0) Rotate(upright_scratch_, probe_.rotation, out);
}

int64_t CountVideoFrames(const std::string& path, int* damaged) {
  *damaged = 0;
  InputContext input = OpenInput(path);
  const int index = PictureStream(input.get());
  if (index < 0) throw RenderError{"no video stream in " + path};
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* st = input->streams[index];
  bool variable = false;
  const FrameRate rate = ReadRate(st, &variable);
  bool exact = false;
  const int64_t declared = DeclaredFrames(input.get(), st, rate, variable, &exact);
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  PacketPtr packet = NewPacket();
  int64_t count = 0;  // packets
  int64_t end = 0;    // where the last picture's time is over, in frames at `rate`
  bool timed = rate.known();
  for (;;) {
    if (Interrupted()) throw RenderError{"interrupted"};
    const int r = av_read_frame(input.get(), packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) throw RenderError{"cannot read " + path + ": " + AvErrorText(r)};
    if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      ++count;
      if (packet->pts == AV_NOPTS_VALUE) timed = false;
      if (timed) {
        const int64_t at = FrameAt(packet->pts, start, st->time_base, rate);
        // As the reader takes it: a picture past the declared end, and past the others by more
        // than decoding order reorders them, has a damaged time that adds no frames.
        if (PastTheEnd(at, declared) && at > SaturatingAdd(end, kMaxReorder))
          ++*damaged;
        else
          end = std::max(end, SaturatingAdd(at, FramesOf(packet->duration, st->time_base, rate)));
      }
    }
    av_packet_unref(packet.get());
  }
  // As many frames as the pictures' times hold, which for a constant rate is one per packet.
  return timed ? end : count;
}

}  // namespace qfx::host
