// The sound of an input carried into a video output: its packets copied unchanged when the
// container takes the codec, else decoded, cut to the span and encoded again.
#pragma once

#include <memory>
#include <string>

#include "host/av_util.h"
#include "host/video_writer.h"

namespace qfx::host {

class AudioTrack {
 public:
  // Adds the audio stream to `output` (before its header is written). Returns null when the
  // file has no sound, the mode is none, or the container carries no sound and the user did not
  // ask for it; throws UsageError when the user asked for something the container refuses.
  static std::unique_ptr<AudioTrack> Open(AVFormatContext* output, const std::string& extension,
                                          const AudioSpan& span, AudioMode mode);
  ~AudioTrack();
  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  // Writes the sound up to `seconds` on the output's clock (call after the header).
  void WriteUntil(double seconds);
  // Writes the sound that starts before `seconds`, the length of the pictures, and flushes.
  void Finish(double seconds);

  // "aac copied" or "aac encoded as opus".
  std::string Describe() const;

 private:
  AudioTrack() = default;
  bool ReadPacket();  // the next packet of the stream into packet_; false at the end
  void CopyUntil(double seconds, bool last);
  void EncodeUntil(double seconds, bool last);
  int FrameSize() const;               // samples per frame the encoder takes
  void DecodeOne();                    // one step of decoding: a frame queued or a packet sent
  void Queue(const AVFrame* decoded);  // converts and queues; null drains the resampler
  void Push(const AVFrame* frame, int skip, int count);
  void EncodeQueued(bool all);
  void SendToEncoder(AVFrame* frame);  // null flushes

  std::string path_;
  AVFormatContext* output_ = nullptr;
  InputContext input_;
  AVStream* in_stream_ = nullptr;
  AVStream* out_stream_ = nullptr;
  PacketPtr packet_;
  bool have_packet_ = false;
  bool input_ended_ = false;
  bool done_ = false;
  int64_t begin_ts_ = 0;  // span in the input stream's time base
  bool from_start_ = false;
  bool copy_ = false;
  // Encoding.
  CodecContext decoder_;
  CodecContext encoder_;
  SwrPtr resampler_;
  FifoPtr fifo_;
  AvFramePtr decoded_;
  AvFramePtr converted_;
  AvFramePtr chunk_;
  PacketPtr out_packet_;
  AVChannelLayout in_layout_{};  // what the resampler was set up for
  int in_format_ = -1;
  int in_rate_ = 0;
  bool started_ = false;  // the first samples have been placed against the span's start
  int64_t queued_ = 0;    // samples put into the queue (output rate), from the span's start
  int64_t limit_ = -1;    // samples the output holds, -1 while still unknown
  int64_t sent_ = 0;      // samples given to the encoder
  bool decoder_drained_ = false;
};

}  // namespace qfx::host
