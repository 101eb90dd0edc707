// Owners, error texts, the interrupt hook and frame-rate arithmetic for the FFmpeg libraries.
#include "host/av_util.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include <cmath>
#include <cstdlib>
#include <new>

#include "host/file_messages.h"
#include "host/module_host.h"
#include "host/signals.h"

namespace qfx::host {
namespace {

// FFmpeg polls this during blocking I/O; a nonzero result makes the call in progress give up with
// an error. The opaque argument is ignored because the interrupt flag belongs to the whole
// process.
int InterruptRequested(void*) { return Interrupted() ? 1 : 0; }

// Unpacks FFmpeg's packed version number: major above bit 16, then one byte each for minor and
// micro. 3873636 gives 59.27.100.
std::string Version(const char* name, unsigned v) {
  return std::string(name) + " " + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

}  // namespace

AvFramePtr NewFrame() {
  AvFramePtr f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

PacketPtr NewPacket() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Positive results such as counts pass as success. The interrupt test comes before the library's
// text because I/O stopped by InterruptRequested returns as an ordinary error and would otherwise
// be reported as a fault of the file.
void CheckAv(int result, const std::string& what) {
  if (result >= 0) return;
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (Interrupted()) throw RenderError{"interrupted"};
  throw RenderError{what + ": " + AvErrorText(result)};
}

void QuietenLibraries() { av_log_set_level(AV_LOG_QUIET); }

AVIOInterruptCB InterruptCallback() { return AVIOInterruptCB{InterruptRequested, nullptr}; }

std::string FileUrl(const std::string& path) { return "file:" + path; }

InputContext OpenInput(const std::string& path) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) throw std::bad_alloc();
  // Has to be in place before the open call, which can itself block, for instance on a pipe.
  raw->interrupt_callback = InterruptCallback();
  // "-" is standard input (a pipe: read once, front to back).
  int r = avformat_open_input(&raw, path == "-" ? "pipe:0" : FileUrl(path).c_str(), nullptr,
                              nullptr);
  // On failure avformat_open_input has already freed the context, so `raw` must not be released
  // here. InputContext takes ownership only after success.
  if (r < 0) {
    if (Interrupted()) throw RenderError{"interrupted"};
    const std::string why = WhyNotAVideo(path);
    throw RenderError{"cannot read " + path + ": " + (why.empty() ? AvErrorText(r) : why)};
  }
  InputContext ctx(raw);
  r = avformat_find_stream_info(ctx.get(), nullptr);
  if (r < 0) {
    const std::string why = WhyNotAVideo(path);
    throw RenderError{"cannot read " + path + ": " + (why.empty() ? AvErrorText(r) : why)};
  }
  return ctx;
}

CodecContext OpenDecoder(const AVStream* stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr)
    throw RenderError{std::string("no decoder for ") +
                      avcodec_get_name(stream->codecpar->codec_id)};
  CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) throw std::bad_alloc();
  int r = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  if (r < 0) throw RenderError{"cannot set up the decoder: " + AvErrorText(r)};
  // The codec parameters carry no time base, so the decoder is told separately what unit the
  // packet timestamps are in.
  ctx->pkt_timebase = stream->time_base;
  ctx->thread_count = threads;
  // Slices only: frame threads conceal a damaged picture with whatever their neighbours have
  // decoded so far, so one damaged file gave other pictures, and was or was not found
  // damaged, from run to run. The decoder has a thread of its own beside the render anyway.
  ctx->thread_type = FF_THREAD_SLICE;
  r = avcodec_open2(ctx.get(), codec, nullptr);
  if (r < 0)
    throw RenderError{std::string("cannot open the ") + codec->name +
                      " decoder: " + AvErrorText(r)};
  return ctx;
}

double FramesToSeconds(int64_t frames, FrameRate rate) {
  if (!rate.known()) return 0.0;
  // Multiplies before dividing, in long double, to keep rates such as 30000/1001 accurate: 30
  // frames there last 1.001 s.
  return static_cast<double>(static_cast<long double>(frames) * rate.den / rate.num);
}

int64_t SecondsToFrames(double seconds, FrameRate rate) {
  if (!rate.known()) return 0;
  return std::llround(static_cast<long double>(seconds) * rate.num / rate.den);
}

int64_t FirstFrameFrom(double seconds, FrameRate rate) {
  if (!rate.known()) return 0;
  const long double frames = static_cast<long double>(seconds) * rate.num / rate.den;
  // The small allowance absorbs rounding noise just above a whole frame, while a real fraction
  // still moves on: 2.01 s at 25 fps is 50.25, so frame 51.
  return static_cast<int64_t>(std::ceil(frames - 1e-6L));
}

// Writes `rate` only on success, so after a false result the caller's value is unchanged.
bool ParseFrameRate(const std::string& text, FrameRate* rate) {
  AVRational q{0, 1};
  if (text.empty() || av_parse_video_rate(&q, text.c_str()) < 0 || q.num <= 0 || q.den <= 0)
    return false;
  // Decimal forms of the NTSC family (29.97, 23.976, 59.94) mean the exact 1000/1001 rates.
  if (text.find('.') != std::string::npos) {
    // For 29.97, k is 30 and 30/1.001 is within 0.006 of it, so the rate becomes 30000/1001. For
    // 12.5, k is 13 and 13/1.001 is far off, so it stays 25/2. The whole-number test protects
    // small rates: "5.0" lies within 0.006 of 5/1.001 and would otherwise change.
    const double v = av_q2d(q);
    const double k = std::round(v * 1.001);
    if (v != std::floor(v) && k >= 1 && k <= 1000 && std::fabs(v - k / 1.001) < 0.006)
      q = AVRational{static_cast<int>(k) * 1000, 1001};
  }
  // Lowest terms, so 14000/1001 is stored as 2000/143.
  av_reduce(&q.num, &q.den, q.num, q.den, INT32_MAX);
  rate->num = q.num;
  rate->den = q.den;
  return true;
}

std::string FormatFrameRate(FrameRate rate) {
  if (rate.den == 1) return std::to_string(rate.num);
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Asks the libraries themselves through function calls, so with shared libraries the answer is
// what was loaded, not the headers used to build.
std::string LibraryVersions() {
  return Version("libavformat", avformat_version()) + ", " +
         Version("libavcodec", avcodec_version()) + ", " +
         Version("libswscale", swscale_version()) + ", " +
         Version("libswresample", swresample_version()) + ", " +
         Version("libavutil", avutil_version());
}

}  // namespace qfx::host
