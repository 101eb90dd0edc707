// Writing a video file in process: BGRA pictures converted and encoded, muxed with the sound of
// an input (copied when the container takes its codec, encoded otherwise).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/av_util.h"
#include "host/frame.h"

namespace qfx::host {

enum class AudioMode { kAuto, kCopy, kEncode, kNone };

// What the user chose on the command line; empty or NaN fields take the container's defaults.
struct EncodeSettings {
  std::string codec;
  double quality = NAN;  // --crf / --quality
  std::string preset;
  std::string pix_fmt;
  AudioMode audio = AudioMode::kAuto;
};

// The stretch of a file's sound that belongs with the rendered frames.
struct AudioSpan {
  std::string path;
  double begin = 0;         // seconds on the file's clock
  double length = -1;       // seconds; < 0 runs to the end of the sound
  bool from_start = false;  // the frames start at the file's first: keep everything before too
};

class AudioTrack;

class VideoWriter {
 public:
  // Creates `temp_path` as a video of the kind `final_path`'s extension names, with its
  // encoders open and the header written, so mistakes in the options show before any frame is
  // rendered. Throws UsageError for settings the encoder or the container refuse, RenderError
  // for everything else.
  VideoWriter(const std::string& final_path, const std::string& temp_path, int32_t width,
              int32_t height, FrameRate rate, const EncodeSettings& settings,
              const AudioSpan* audio);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Frames have the size given at construction; each starts a new picture on the output's
  // clock, numbered from 0. The first is a keyframe and groups of pictures are closed, so
  // pieces rendered apart can be joined without re-encoding.
  void Write(const Frame& frame);
  // Flushes the encoders and completes the file (still under its temporary name).
  void Finish();

  // "libx264 yuv420p, audio aac copied" for the closing line.
  std::string Describe() const;

 private:
  void Send(AVFrame* frame);  // null flushes
  void ToEncoderFrame(const Frame& in);

  std::string path_;
  OutputContext output_;
  CodecContext encoder_;
  AVStream* stream_ = nullptr;
  SwsPtr sws_;
  AvFramePtr picture_;
  PacketPtr packet_;
  Frame padded_;  // the picture grown to the encoder's size when the format needs even sizes
  std::unique_ptr<AudioTrack> audio_;
  FrameRate rate_;
  int32_t width_ = 0, height_ = 0;
  int64_t frames_ = 0;
  bool palette_ = false;  // GIF: pictures are quantised to 256 colours by qfx
  bool finished_ = false;
};

// True when this build of the libraries has the named encoder.
bool HasEncoder(const std::string& name);

// Video encoders worth listing in --help and trying in tests, among those this build has.
std::vector<std::string> AvailableVideoEncoders();

// Extensions of the containers qfx writes videos into.
bool IsVideoContainer(const std::string& extension);

}  // namespace qfx::host
