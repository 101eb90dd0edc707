// Encoder choice and settings per container, BGRA to the encoder's format, encoding and muxing.
#include "host/video_writer.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/audio_track.h"
#include "host/gif_palette.h"
#include "host/module_host.h"
#include "host/signals.h"

namespace qfx::host {
namespace {

// Gives the text after the last dot in lower case and without the dot, so "clip.MP4" gives "mp4".
// A dot that belongs to a directory does not count: "out.d/clip" gives "", as does a name with no
// dot.
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

// Video encoders by container, in order of preference.
std::vector<const char*> VideoEncodersFor(const std::string& ext) {
  if (ext == "webm") return {"libvpx-vp9", "libvpx"};
  if (ext == "gif") return {"gif"};
  if (ext == "avi") return {"mpeg4"};
  // Standard output: the rendered BGRA pictures as they are, for a player or ffmpeg to take.
  if (ext == "nut") return {"rawvideo"};
  return {"libx264", "mpeg4"};  // mp4, m4v, mov, mkv
}

// What qfx uses unless told otherwise, per encoder: quality (crf or fixed quantiser), preset,
// and other settings. H.264 at crf 18 "veryfast" is close to transparent and quick; VP9 in
// real-time mode keeps webm output at interactive speed.
struct EncoderDefaults {
  // Compared with the chosen codec's own name, so the entry applies whether the user or the
  // container picked that encoder.
  const char* name;
  // NAN sets no quality at all and leaves rate control to the options or to the encoder. A number
  // here needs an encoder with a crf option or one TakesQuantiser names; otherwise the constructor
  // throws on every render that uses it.
  double quality;
  const char* preset;
  // Set before quality and preset, which replace an entry of the same key. A key the encoder does
  // not know makes the constructor throw once the encoder is open.
  std::vector<std::pair<const char*, const char*>> options;
};
const EncoderDefaults kDefaults[] = {
    {"libx264", 18, "veryfast", {}},
    {"libvpx-vp9", 32, "realtime", {{"b", "0"}, {"cpu-used", "8"}, {"row-mt", "1"}}},
    {"libvpx", NAN, nullptr, {{"b", "2M"}}},
    {"mpeg4", 3, nullptr, {}},
    {"libx265", NAN, nullptr, {{"x265-params", "log-level=error"}}},
    // Slices let the lossless encoder use every processor.
    {"ffv1", NAN, nullptr, {{"level", "3"}, {"slicecrc", "1"}}},
};

// Encoders whose quality is a fixed quantiser scale (1 best .. 31), as -q:v sets it.
bool TakesQuantiser(const std::string& name) {
  for (const char* n : {"mpeg4", "mpeg2video", "mpeg1video", "mjpeg", "msmpeg4", "msmpeg4v2",
                        "h263p", "prores_ks", "prores_aw"})
    if (name == n) return true;
  return false;
}

// Looks an option up in the codec's class without an encoder context, which is what the
// fake-object flag allows. The constructor can thus tell which settings an encoder has, and name
// the user's option in an error, before anything is opened.
const AVOption* PrivateOption(const AVCodec* codec, const char* name) {
  if (codec->priv_class == nullptr) return nullptr;
  return av_opt_find(const_cast<const AVClass**>(&codec->priv_class), name, nullptr, 0,
                     AV_OPT_SEARCH_FAKE_OBJ);
}

// Used for messages and for the crf value handed to the encoder, so it must stay a plain number:
// 18 gives "18", 22.5 gives "22.5".
std::string Fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The list ends at AV_PIX_FMT_NONE; a null list gives an empty string.
std::string PixFmtList(const AVPixelFormat* fmts) {
  std::string out;
  for (const AVPixelFormat* f = fmts; f && *f != AV_PIX_FMT_NONE; ++f)
    out += (out.empty() ? "" : ", ") + std::string(av_get_pix_fmt_name(*f));
  return out;
}

// Tells the constructor which encoders must not be given the closed-group flag.
bool UsesMpegVideoCore(AVCodecID id) {
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO ||
         id == AV_CODEC_ID_MSMPEG4V2 || id == AV_CODEC_ID_MSMPEG4V3 || id == AV_CODEC_ID_H263 ||
         id == AV_CODEC_ID_H263P || id == AV_CODEC_ID_MJPEG;
}

// A codec that can work both ways, as H.264 can, counts as lossy here and so gets 4:2:0 by
// default.
bool Lossless(const AVCodec* codec) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
  return d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

}  // namespace

bool HasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()); }

// These names are only suggestions for messages: --codec accepts other video encoders of the build
// too.
std::vector<std::string> AvailableVideoEncoders() {
  std::vector<std::string> out;
  for (const char* name : {"libx264", "libx265", "libvpx-vp9", "libvpx", "libaom-av1", "prores_ks",
                           "ffv1", "mpeg4", "gif"})
    if (HasEncoder(name)) out.push_back(name);
  return out;
}

// Expects the form Extension returns, lower case and without the dot. "nut" is not in the list,
// although the writer uses it for standard output.
bool IsVideoContainer(const std::string& ext) {
  for (const char* e : {"mp4", "m4v", "mov", "mkv", "webm", "gif", "avi"})
    if (ext == e) return true;
  return false;
}

// The order of the steps matters. The encoder is opened before its parameters are copied to the
// stream, sound is set up before the header is written, and the output itself is opened only when
// all settings have been accepted, so a refused option creates no file. The final path gives the
// extension and the messages; the bytes go to the temporary one.
VideoWriter::VideoWriter(const std::string& final_path, const std::string& temp_path, int32_t width,
                         int32_t height, FrameRate rate, const EncodeSettings& settings,
                         const AudioSpan* audio)
    : path_(final_path), packet_(NewPacket()), rate_(rate), width_(width), height_(height) {
  // "-" is standard output: NUT carries any pixel format, each frame's time and sound, and is
  // written front to back without seeking.
  const bool piped = final_path == "-";
  const std::string ext = piped ? "nut" : Extension(final_path);
  const std::string url = piped ? "pipe:1" : FileUrl(temp_path);
  const AVOutputFormat* format = av_guess_format(nullptr, ("x." + ext).c_str(), nullptr);
  if (format == nullptr) throw UsageError{"cannot tell how to write " + final_path};
  AVFormatContext* raw = nullptr;
  CheckAv(avformat_alloc_output_context2(&raw, format, nullptr, url.c_str()),
        "cannot write " + final_path);
  output_.reset(raw);
  output_->interrupt_callback = InterruptCallback();
  // The inverse of the rate becomes the encoder's time base below, so an unknown rate cannot go
  // further.
  if (!rate.known()) throw RenderError{"no frame rate for " + final_path};

  // The encoder: the user's, else the container's first that this build has.
  const AVCodec* codec = nullptr;
  if (!settings.codec.empty()) {
    codec = avcodec_find_encoder_by_name(settings.codec.c_str());
    // The lookup by name finds audio encoders as well, hence the test of the type.
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
      std::string known;
      for (const std::string& n : AvailableVideoEncoders())
        known += (known.empty() ? "" : ", ") + n;
      throw UsageError{"--codec: this build has no video encoder '" + settings.codec + "' (try " +
                       known + ")"};
    }
    // Only a definite 0 refuses the codec; a negative answer means the muxer cannot tell, and the
    // attempt goes on.
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
      throw UsageError{"--codec: ." + ext + " files cannot hold " + codec->name +
                       " video (.mkv holds most codecs)"};
  } else {
    for (const char* name : VideoEncodersFor(ext))
      if ((codec = avcodec_find_encoder_by_name(name)) != nullptr) break;
    // None of the preferred encoders is in this build: fall back on the codec the container itself
    // names as its default.
    if (codec == nullptr) codec = avcodec_find_encoder(format->video_codec);
    if (codec == nullptr) throw RenderError{"this build has no video encoder for ." + ext};
  }
  // Switches ToEncoderFrame from swscale to the palette quantiser; sws_ stays empty in that case.
  palette_ = codec->id == AV_CODEC_ID_GIF;
  const EncoderDefaults* defaults = nullptr;
  for (const EncoderDefaults& d : kDefaults)
    if (std::strcmp(d.name, codec->name) == 0) defaults = &d;

  // Pixel format: the user's; else 4:2:0 for the lossy codecs (plays everywhere); the
  // closest to BGRA for lossless ones, so nothing is lost.
  AVPixelFormat pix = AV_PIX_FMT_NONE;
  const AVPixelFormat* fmts = codec->pix_fmts;
  auto supports = [&](AVPixelFormat f) {
    // A codec without a list does not say what it takes, so any format passes here and opening the
    // encoder decides.
    if (fmts == nullptr) return true;
    for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == f) return true;
    return false;
  };
  if (!settings.pix_fmt.empty()) {
    pix = av_get_pix_fmt(settings.pix_fmt.c_str());
    // GIF refuses any --pix-fmt, even one from its list, because the quantiser writes PAL8 and
    // nothing else.
    if (pix == AV_PIX_FMT_NONE || !supports(pix) || palette_)
      throw UsageError{"--pix-fmt: " + std::string(codec->name) + " does not take '" +
                       settings.pix_fmt + "'" + (fmts ? "; it takes " + PixFmtList(fmts) : "")};
  } else if (palette_) {
    pix = AV_PIX_FMT_PAL8;
  } else if (!Lossless(codec) && supports(AV_PIX_FMT_YUV420P)) {
    pix = AV_PIX_FMT_YUV420P;
  } else if (!Lossless(codec) && supports(AV_PIX_FMT_YUV422P10)) {
    pix = AV_PIX_FMT_YUV422P10;  // the studio formats' usual choice (ProRes 422)
  } else if (fmts != nullptr) {
    // The 1 says that alpha matters, so losing it counts against a candidate. Lossy codecs that
    // take neither format above end up here too.
    pix = avcodec_find_best_pix_fmt_of_list(fmts, AV_PIX_FMT_BGRA, 1, nullptr);
  } else {
    // Raw video on standard output arrives here: it has no format list, so supports() would agree
    // to 4:2:0, and only the Lossless tests above keep its pictures in BGRA.
    pix = AV_PIX_FMT_BGRA;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
  // Palette formats count as RGB: they have no subsampled chroma and need no YUV matrix.
  const bool rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
  const bool grey = !rgb && desc->nb_components <= 2;
  // Subsampled chroma needs whole chroma samples: the picture grows by its edge pixels.
  const int32_t step_x = rgb ? 1 : 1 << desc->log2_chroma_w;
  const int32_t step_y = rgb ? 1 : 1 << desc->log2_chroma_h;
  // Rounds up to a multiple of the step. In 4:2:0 both steps are 2, so 1921x1081 becomes
  // 1922x1082; in 4:2:2 the vertical step is 1 and the height stays 1081.
  const int32_t enc_width = (width + step_x - 1) / step_x * step_x;
  const int32_t enc_height = (height + step_y - 1) / step_y * step_y;

  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) throw std::bad_alloc();
  AVCodecContext* enc = encoder_.get();
  enc->width = enc_width;
  enc->height = enc_height;
  enc->pix_fmt = pix;
  // One tick is one frame, which lets Write use the frame count as the timestamp. At 30000/1001
  // fps a tick lasts 1001/30000 s.
  enc->time_base = AVRational{rate.den, rate.num};
  enc->framerate = AVRational{rate.num, rate.den};
  enc->sample_aspect_ratio = AVRational{1, 1};
  enc->thread_count = 0;
  // Closed groups of pictures keep every piece of a render decodable on its own. The MPEG-1/2/4
  // encoders refuse the flag while they detect scene changes, and make no B-frames (so no open
  // groups) unless asked.
  if (!UsesMpegVideoCore(codec->id)) enc->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  // Such containers keep the codec's headers once, in the file's own header, so the encoder has to
  // be told before it is opened.
  if (format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (rgb) {
    enc->colorspace = AVCOL_SPC_RGB;
  } else if (!grey) {
    // These tags must agree with the matrix and range given to swscale at the end of the
    // constructor; changing one without the other shifts the colours on playback.
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->color_range = AVCOL_RANGE_MPEG;
  }

  AVDictionary* options = nullptr;
  // Frees the dictionary on every way out, the throws included. It holds the address of the
  // pointer because avcodec_open2 puts a different dictionary there.
  struct DictOwner {
    AVDictionary** d;
    ~DictOwner() { av_dict_free(d); }
  } owner{&options};
  // NaN means the user set no quality; only then does the table's value apply.
  double quality = settings.quality;
  if (std::isnan(quality) && defaults) quality = defaults->quality;
  if (defaults)
    for (const auto& [key, value] : defaults->options) av_dict_set(&options, key, value, 0);
  if (!std::isnan(quality)) {
    if (const AVOption* crf = PrivateOption(codec, "crf")) {
      // The option's own bounds are loose for some wrappers (x264's reach FLT_MAX); the
      // encoders' scales are 0..51 (H.264, HEVC) and 0..63 (VP8, VP9, AV1).
      double lo = std::max(crf->min, 0.0), hi = crf->max;
      if (codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC) hi = std::min(hi, 51.0);
      if (codec->id == AV_CODEC_ID_VP8 || codec->id == AV_CODEC_ID_VP9 ||
          codec->id == AV_CODEC_ID_AV1)
        hi = std::min(hi, 63.0);
      // By now a lower bound below zero has been raised to 0, so for H.264 the accepted range is
      // 0..51 with both ends included.
      if (quality < lo || quality > hi)
        throw UsageError{"--crf: " + Fmt(quality) + " is outside " + codec->name + "'s range " +
                         Fmt(lo) + ".." + Fmt(hi)};
      av_dict_set(&options, "crf", Fmt(quality).c_str(), 0);
    } else if (TakesQuantiser(codec->name)) {
      if (quality < 1 || quality > 31)
        throw UsageError{"--quality: " + Fmt(quality) + " is outside " + codec->name +
                         "'s quantiser range 1..31"};
      // The flag selects the fixed quantiser; without it global_quality would not set the scale.
      // The value is in lambda units, 118 to a step, so quality 3 becomes 354.
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(std::lround(quality * FF_QP2LAMBDA));
    } else {
      throw UsageError{"--crf/--quality: " + std::string(codec->name) + " has no quality setting" +
                       (Lossless(codec) ? " (it is lossless)" : "")};
    }
  }
  const char* preset =
      !settings.preset.empty() ? settings.preset.c_str() : (defaults ? defaults->preset : nullptr);
  if (preset != nullptr) {
    // The libvpx encoders call this setting "deadline", which is where the table's "realtime"
    // goes.
    const char* key = PrivateOption(codec, "preset")     ? "preset"
                      : PrivateOption(codec, "deadline") ? "deadline"
                                                         : nullptr;
    if (key == nullptr)
      throw UsageError{"--preset: " + std::string(codec->name) + " has no presets"};
    av_dict_set(&options, key, preset, 0);
  }
  // Takes the options it knows out of the dictionary and leaves the rest, which the check after
  // the error handling relies on.
  int r = avcodec_open2(enc, codec, &options);
  if (r < 0) {
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    // With any of these set, the user's choice may be the cause, so the failure is reported as a
    // usage error; with pure defaults it is a render error.
    const bool chosen = !settings.codec.empty() || !std::isnan(settings.quality) ||
                        !settings.preset.empty() || !settings.pix_fmt.empty();
    const std::string what = std::string("cannot open the ") + codec->name + " encoder for " +
                             std::to_string(width) + "x" + std::to_string(height) + " " +
                             av_get_pix_fmt_name(pix) + ": " + AvErrorText(r);
    if (chosen) throw UsageError{what + " (check --codec, --crf, --preset and --pix-fmt)"};
    throw RenderError{what};
  }
  // An empty key with the ignore-suffix flag matches any entry, so this finds the first option the
  // encoder did not take.
  if (const AVDictionaryEntry* left = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw RenderError{std::string(codec->name) + " has no setting '" + left->key + "'"};

  stream_ = avformat_new_stream(output_.get(), nullptr);
  if (stream_ == nullptr) throw std::bad_alloc();
  CheckAv(avcodec_parameters_from_context(stream_->codecpar, enc), "cannot set up " + final_path);
  // Only a wish: the muxer may choose another time base when the header is written, which is why
  // Send rescales each packet.
  stream_->time_base = enc->time_base;
  stream_->avg_frame_rate = enc->framerate;
  // HEVC in mp4 or mov is tagged hvc1 (parameter sets in the sample description), the tag
  // Apple's players require; the muxer's default hev1 is refused there.
  if (enc->codec_id == AV_CODEC_ID_HEVC && (ext == "mp4" || ext == "m4v" || ext == "mov"))
    stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  // Sound must be in place before the header, after which no stream can be added. Without a span,
  // only an explicit request to copy or encode is an error; the other modes give a silent output.
  if (audio != nullptr && !audio->path.empty())
    audio_ = AudioTrack::Open(output_.get(), ext, *audio, settings.audio);
  else if (settings.audio == AudioMode::kCopy || settings.audio == AudioMode::kEncode)
    throw UsageError{
        "--audio: there is no sound to carry (it comes from a video input whose "
        "timing is kept)"};

  AVIOInterruptCB interrupt = InterruptCallback();
  CheckAv(avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr),
        "cannot write " + final_path);
  if (piped) output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;  // a player sees each frame at once
  AVDictionary* mux = nullptr;
  struct MuxOwner {
    AVDictionary** d;
    ~MuxOwner() { av_dict_free(d); }
  } mux_owner{&mux};
  // Moves the index to the front of the file when the trailer is written, so playback can begin
  // before the whole file has arrived.
  if (ext == "mp4" || ext == "m4v" || ext == "mov") av_dict_set(&mux, "movflags", "+faststart", 0);
  CheckAv(avformat_write_header(output_.get(), &mux), "cannot write " + final_path);

  // One picture serves every frame. Its format and size have to be set before av_frame_get_buffer,
  // which works out the planes from them.
  picture_ = NewFrame();
  picture_->format = pix;
  picture_->width = enc_width;
  picture_->height = enc_height;
  // Some encoders (ProRes) take the colour description from each picture.
  picture_->colorspace = enc->colorspace;
  picture_->color_primaries = enc->color_primaries;
  picture_->color_trc = enc->color_trc;
  picture_->color_range = enc->color_range;
  CheckAv(av_frame_get_buffer(picture_.get(), 0), "cannot set up " + final_path);
  if (!palette_) {
    // Source and target have the same size because ToEncoderFrame pads the BGRA picture first;
    // only the pixel format changes here.
    sws_.reset(sws_getContext(enc_width, enc_height, AV_PIX_FMT_BGRA, enc_width, enc_height, pix,
                              SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_)
      throw RenderError{std::string("cannot convert pictures to ") + av_get_pix_fmt_name(pix)};
    if (!rgb && !grey)
      sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  }
}

// Does not complete the output: without a call to Finish, delayed packets and the trailer are not
// written.
VideoWriter::~VideoWriter() = default;

std::string VideoWriter::Describe() const {
  std::string out =
      std::string(encoder_->codec->name) + " " + av_get_pix_fmt_name(encoder_->pix_fmt);
  if (audio_) out += ", " + audio_->Describe();
  return out;
}

// Fills picture_ from a BGRA frame of the size Write has checked, padding it first when the
// encoder's size is larger.
void VideoWriter::ToEncoderFrame(const Frame& in) {
  AVFrame* pic = picture_.get();
  // The encoder may still hold the buffer of an earlier picture, for instance to look ahead. This
  // gives the picture a fresh buffer in that case, so frames already queued are not overwritten.
  CheckAv(av_frame_make_writable(pic), "cannot encode " + path_);
  const Frame* src = &in;
  if (pic->width != in.width || pic->height != in.height) {
    // Grow by repeating the last column and row.
    if (padded_.width != pic->width || padded_.height != pic->height)
      padded_.Resize(pic->width, pic->height);
    // For 1921x1081 grown to 1922x1082, row 1081 copies row 1080 and column 1921 repeats column
    // 1920. Chroma samples shared with the padding thus keep the colour of the edge.
    for (int32_t y = 0; y < pic->height; ++y) {
      const uint8_t* row =
          in.data() + static_cast<size_t>(std::min(y, in.height - 1)) * in.width * 4;
      uint8_t* out = padded_.data() + static_cast<size_t>(y) * pic->width * 4;
      std::memcpy(out, row, static_cast<size_t>(in.width) * 4);
      for (int32_t x = in.width; x < pic->width; ++x)
        std::memcpy(out + x * 4, row + (in.width - 1) * 4, 4);
    }
    src = &padded_;
  }
  if (palette_) {
    // In PAL8, plane 0 holds the indices and plane 1 the palette, so both are written for each
    // picture.
    QuantizeToPalette(src->data(), src->width, src->height, pic->data[0], pic->linesize[0],
                      reinterpret_cast<uint32_t*>(pic->data[1]));
    return;
  }
  const uint8_t* planes[4] = {src->data(), nullptr, nullptr, nullptr};
  const int strides[4] = {src->width * 4, 0, 0, 0};
  sws_scale(sws_.get(), planes, strides, 0, src->height, pic->data, pic->linesize);
}

void VideoWriter::Write(const Frame& frame) {
  if (frame.width != width_ || frame.height != height_)
    throw RenderError{"a frame of another size for " + path_};
  ToEncoderFrame(frame);
  picture_->pts = frames_;
  // The first picture is forced to be a keyframe. Later ones must be set back to NONE, since the
  // picture object is reused, so that the encoder chooses their type.
  picture_->pict_type = frames_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  ++frames_;
  Send(picture_.get());
  // The count already includes this picture, so sound is written up to its end: after the first
  // frame at 25 fps, up to 0.04 s. Sound and pictures thus advance together in the file.
  if (audio_) audio_->WriteUntil(FramesToSeconds(frames_, rate_));
}

// Hands over one picture, or null to drain the encoder, then takes every packet that is ready. One
// picture may yield none or several, as encoders delay and reorder them.
void VideoWriter::Send(AVFrame* frame) {
  AVCodecContext* enc = encoder_.get();
  int r = avcodec_send_frame(enc, frame);
  CheckAv(r, "cannot encode " + path_);
  for (;;) {
    r = avcodec_receive_packet(enc, packet_.get());
    // EAGAIN means the encoder wants another picture first; EOF comes once a drain is complete.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    CheckAv(r, "cannot encode " + path_);
    // From frame ticks to the stream's own: with 1/25 and 1/12800, timestamp 3 becomes 1536.
    av_packet_rescale_ts(packet_.get(), enc->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // Takes over the packet's data and leaves the packet blank, ready for the next round. The
    // muxer may hold packets back to put the streams in order of time.
    CheckAv(av_interleaved_write_frame(output_.get(), packet_.get()), "cannot write " + path_);
  }
}

// The order is fixed: the encoder's delayed packets, then sound up to the end of the last picture,
// then the trailer, which needs all packets written. A call after a successful one does nothing.
void VideoWriter::Finish() {
  if (finished_) return;
  Send(nullptr);
  if (audio_) audio_->Finish(FramesToSeconds(frames_, rate_));
  CheckAv(av_write_trailer(output_.get()), "cannot complete " + path_);
  // Closing flushes what is still buffered, so a late write error, such as a full disk, can show
  // up only here. The writer counts as finished only after this succeeds.
  CheckAv(avio_closep(&output_->pb), "cannot complete " + path_);
  finished_ = true;
}

}  // namespace qfx::host
