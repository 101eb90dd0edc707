// Owners and small helpers for FFmpeg's library objects, shared by the video reader and writer.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>

#include "host/frame.h"

namespace qfx::host {

struct InputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using InputContext = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

AvFramePtr NewFrame();
PacketPtr NewPacket();

// "Invalid data found when processing input" and the like.
std::string AvErrorText(int error);

// Quietens the libraries (qfx reports problems in its own words); call once at start-up.
void QuietenLibraries();

// Blocking I/O in the libraries gives up when this is installed and qfx is interrupted.
AVIOInterruptCB InterruptCallback();

// Throws for a negative result of the libraries: std::bad_alloc for ENOMEM, RenderError
// "interrupted" after Ctrl-C, else RenderError "`what`: <the library's reason>".
void CheckAv(int result, const std::string& what);

// Local paths go to the libraries as file: URLs, so a name that starts with '-' or looks like
// a protocol ("http:", "concat:") can only ever mean the file itself.
std::string FileUrl(const std::string& path);

// Opens a local file ("-": standard input) for demuxing and reads its stream information.
// Throws RenderError.
InputContext OpenInput(const std::string& path);

// Decoder for a stream, opened, with the library's own threads. Throws RenderError.
CodecContext OpenDecoder(const AVStream* stream, int threads);

// Seconds of `frames` frames at `rate`, and the frame at `seconds` (rounded to the nearest).
double FramesToSeconds(int64_t frames, FrameRate rate);
int64_t SecondsToFrames(double seconds, FrameRate rate);
// The first frame that starts at or after `seconds` (a time a hair before a frame counts as
// that frame, so 2 s at 25 fps is frame 50 whatever the rounding of 2.0).
int64_t FirstFrameFrom(double seconds, FrameRate rate);

// "25", "30000/1001", "29.97" (taken as 30000/1001), "ntsc"; false for anything else.
bool ParseFrameRate(const std::string& text, FrameRate* rate);
std::string FormatFrameRate(FrameRate rate);

// "libavformat 59.27.100, libavcodec 59.37.100, ..." of the libraries in use.
std::string LibraryVersions();

}  // namespace qfx::host
