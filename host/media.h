// Frames in and out: still images (the image library's loader and saver), numbered
// sequences, and videos through an ffmpeg child process with raw BGRA frames on pipes.
// Outputs go to a temporary name beside the target and are renamed only when complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qfx::host {

// Pixels as the module sees ARGB frames: bytes B, G, R, A, rows of width pixels, no padding.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;

  void Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  }
  uint8_t* data() { return pixels.data(); }
  const uint8_t* data() const { return pixels.data(); }
};

enum class MediaKind { kStill, kSequence, kVideo };

// By extension (png, jpg, jpeg, tif, tiff, bmp: still) or a %d pattern (sequence);
// anything else is a video for ffmpeg.
MediaKind KindOf(const std::string& path);

// Still images through the image library. Throw RenderError on failure.
Frame LoadStill(const std::string& path);
void SaveStill(const Frame& frame, const std::string& path);

// Identity (device, inode) of existing files, to refuse writing over an input.
using FileId = std::pair<dev_t, ino_t>;
bool FileIdOf(const std::string& path, FileId* id);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Next frame, false at the end. Frames of a source all have one size.
  virtual bool Read(Frame& frame) = 0;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  double fps() const { return fps_; }             // 0 when the source has no rate
  int64_t frame_count() const { return count_; }  // -1 when unknown
  bool is_still() const { return still_; }
  const std::vector<std::string>& files() const { return files_; }

 protected:
  int32_t width_ = 0;
  int32_t height_ = 0;
  double fps_ = 0.0;
  int64_t count_ = -1;
  bool still_ = false;
  std::vector<std::string> files_;
};

// Opens a still, sequence or video. With fit_width/fit_height set, frames are scaled to that
// size (used for a second input of another size).
std::unique_ptr<FrameSource> OpenSource(const std::string& path, int32_t fit_width = 0,
                                        int32_t fit_height = 0);

class FrameSink {
 public:
  virtual ~FrameSink() = default;  // removes unfinished temporary files
  virtual void Write(const Frame& frame) = 0;
  // Completes the output and moves it to its final name(s).
  virtual void Finish() = 0;
};

struct SinkOptions {
  int32_t width = 0;
  int32_t height = 0;
  double fps = 25.0;
  std::set<FileId> inputs;  // files that must not be written over
  std::string audio_from;   // a video whose sound a video output carries, if any
  double seconds = -1.0;    // length of the rendered clip when known
};

// Throws UsageError when the output would replace an input or its type is unknown.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options);

// Name of frame `index` of a %d pattern.
std::string SequenceName(const std::string& pattern, int64_t index);

}  // namespace qfx::host
