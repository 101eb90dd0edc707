// Reading a video file in process: demux, decode with the decoder's slice threads, turn the
// picture upright by the stream's display matrix and convert it to BGRA.
#pragma once

#include <cstdint>
#include <string>

#include "host/av_util.h"
#include "host/frame.h"

namespace qfx::host {

struct VideoProbe {
  int32_t width = 0;  // upright, after the display rotation
  int32_t height = 0;
  FrameRate rate;
  int64_t frames = -1;        // the length the file declares or implies; -1 when unknown
  bool frames_exact = false;  // counted by the container rather than worked out from a duration
  int rotation = 0;           // clockwise degrees applied while reading: 0, 90, 180 or 270
  double start_seconds = 0;   // time of frame 0 on the file's clock
  bool has_audio = false;
};

class VideoReader {
 public:
  // Frames come out at out_width x out_height (0: the upright size of the stream), scaled when
  // the sizes differ. `threads` 0 lets the decoder pick. Throws RenderError.
  VideoReader(const std::string& path, int32_t out_width, int32_t out_height, int threads);
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  const VideoProbe& probe() const { return probe_; }
  // Reads the pictures with this colour matrix (an AVColorSpace) whatever the stream's tag
  // says; -1 (the default): by the tag, and untagged by the picture height.
  void SetColorspace(int space) { forced_space_ = space; }

  // Makes frame `index` (counted from 0) the next one read: seeks to the keyframe before it and
  // decodes and drops the frames in between. Frames are numbered by their timestamps.
  void SeekToFrame(int64_t index);

  // The next frame in BGRA; false at the end of the stream. Frames come at the probe's rate:
  // frame k is the picture on screen at k / rate, each picture taking the frame its timestamp
  // rounds to, so a stream of variable rate is read with its pictures repeated or dropped by
  // time and a constant-rate one picture by picture.
  bool Read(Frame& frame);

  // Number of the frame the next Read returns (the count read so far when reading from 0).
  int64_t next_index() const { return next_index_; }
  // Packets the demuxer or the decoder rejected as damaged.
  int damaged_packets() const { return damaged_; }

 private:
  bool Decode();  // the next decoded picture into frame_; false at the end
  int64_t IndexOf(const AVFrame* frame) const;  // kNoIndex without a timestamp
  // The frame the picture in frame_ is taken at, damaged or missing timestamps repaired;
  // worked out once per picture, so that its damage counts once.
  int64_t NextStart();
  void Hold();       // makes frame_ the picture on screen
  void Convert(Frame& out);

  std::string path_;
  VideoProbe probe_;
  InputContext input_;
  CodecContext decoder_;
  AVStream* stream_ = nullptr;
  AvFramePtr frame_;  // the next decoded picture, when have_next_
  AvFramePtr held_;   // the picture on screen, when have_held_
  PacketPtr packet_;
  SwsPtr sws_;
  Frame upright_scratch_;
  int32_t convert_width_ = 0, convert_height_ = 0;  // before the rotation
  int32_t source_width_ = 0, source_height_ = 0;
  int source_format_ = -1;
  int last_space_ = -1;
  int forced_space_ = -1;
  bool last_full_range_ = false;
  int64_t next_index_ = 0;
  int64_t start_pts_ = 0;
  bool have_next_ = false, have_held_ = false;
  int64_t held_index_ = 0;  // the frame held_ starts at
  int64_t held_end_ = 0;    // and the one where its time is over
  int64_t next_start_ = 0;  // NextStart() of frame_, when next_start_known_
  bool next_start_known_ = false;
  bool next_repaired_ = false, held_repaired_ = false;  // their timestamps were damaged
  bool draining_ = false;
  bool ended_ = false;
  int damaged_ = 0;
};

// Frames of the video stream VideoReader reads, counted from its packets' timestamps at the
// rate it reads at, without decoding (for files that declare no frame count). Packets whose
// time lies past the declared length, as VideoReader repairs them, add no frames and are
// counted in *damaged. Throws RenderError.
int64_t CountVideoFrames(const std::string& path, int* damaged);

}  // namespace qfx::host
