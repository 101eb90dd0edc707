// Frames in and out: still images (the image library's loader and saver), numbered sequences,
// and videos through FFmpeg's libraries in process. Outputs go to a temporary name beside the
// target and are renamed only when complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/frame.h"
#include "host/still_io.h"
#include "host/video_writer.h"

namespace qfx::host {

enum class MediaKind { kStill, kSequence, kVideo };

// By extension (png, jpg, jpeg, tif, tiff, bmp: still) or a %d pattern (sequence);
// anything else is a video.
MediaKind KindOf(const std::string& path);

// Lower-case extension without the dot, "" when there is none.
std::string ExtensionOf(const std::string& path);

// Identity (device, inode) of existing files, to refuse writing over an input.
using FileId = std::pair<dev_t, ino_t>;
bool FileIdOf(const std::string& path, FileId* id);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Next frame, false at the end. Frames of a source all have one size.
  virtual bool Read(Frame& frame) = 0;
  // Makes frame `index` (from 0) the next one read.
  virtual void SeekToFrame(int64_t index) = 0;
  // Frames the source could not read whole (damaged packets of a video).
  virtual int damaged() const { return 0; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  FrameRate rate() const { return rate_; }           // unknown when the source has none
  int64_t frame_count() const { return count_; }     // -1 when unknown
  bool count_exact() const { return count_exact_; }  // counted, not worked out from a time
  bool is_still() const { return still_; }
  double start_seconds() const { return start_seconds_; }  // of frame 0 on a video's clock
  const std::vector<std::string>& files() const { return files_; }
  const StillDepth& depth() const { return depth_; }  // of a still input
  // What is missing from the middle of a sequence ("frame 10 (f_0010.png) is missing"), or "".
  const std::string& gap() const { return gap_; }

 protected:
  int32_t width_ = 0;
  int32_t height_ = 0;
  FrameRate rate_;
  int64_t count_ = -1;
  bool count_exact_ = true;
  bool still_ = false;
  double start_seconds_ = 0;
  std::vector<std::string> files_;
  StillDepth depth_;
  std::string gap_;
};

// Opens a still, sequence or video. With fit_width/fit_height set, frames are scaled to that
// size (used for a second input of another size).
// `colorspace` (an AVColorSpace, -1 by the file's tag) is the colour matrix a video is read with.
std::unique_ptr<FrameSource> OpenSource(const std::string& path, int32_t fit_width = 0,
                                        int32_t fit_height = 0, int colorspace = -1);

class FrameSink {
 public:
  virtual ~FrameSink() = default;  // removes unfinished temporary files
  virtual void Write(const Frame& frame) = 0;
  // Writes a frame the caller no longer needs: a sink that keeps frames for later takes its
  // pixels instead of copying them, and may leave in `frame` the buffer of a frame it has
  // done with (its pixels unspecified) for the caller to reuse; otherwise `frame` is left
  // as it was or empty.
  virtual void Write(Frame&& frame) { Write(static_cast<const Frame&>(frame)); }
  // Completes the output and moves it to its final name(s).
  virtual void Finish() = 0;
  // What was written, for the closing line ("libx264 yuv420p"); may be empty.
  virtual std::string Describe() const { return ""; }
};

struct SinkOptions {
  int32_t width = 0;
  int32_t height = 0;
  FrameRate rate{25, 1};
  std::set<FileId> inputs;  // files that must not be written over
  bool overwrite = false;   // replace existing outputs (else they are refused)
  EncodeSettings encode;
  AudioSpan audio;   // path empty: no sound
  StillDepth depth;  // what a still output should keep of the first input's depth
  StillSaving saving;
  int64_t first_number = 1;  // a sequence's first file number (frames are numbered from 1)
};

// Throws UsageError when the output would replace an input or an existing file (without
// `overwrite`), or its type is unknown.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options);

// True when writing `path` would replace an existing file (for a sequence: its first frame).
bool OutputExists(const std::string& path);
// Throws UsageError when `path` is an existing file among `inputs`.
void CheckNotInput(const std::string& path, const std::set<FileId>& inputs);

// ".qfx-tmp-<pid>-<start>.<boot>-<name>" beside `path`: where an output is written until it is
// complete. <start> tells this process from a later one given the same id; <boot> (8 hex digits
// of a hash of this machine's boot id and its process-id namespace) says where both mean
// something, since machines and containers may share the folder. The extension stays last so savers that go by the name still recognise it.
std::string TempNameFor(const std::string& path);
// Removes the temporaries of `path` (for a pattern: of its frames) that processes now gone left
// beside it, killed before they could remove them; says so on standard error unless `quiet`.
// Only regular files of this user named as TempNameFor names them on this boot of this machine
// go, and only when their process is gone or its id now names a process with another start.
// Names of another boot, machine or container, and the older names without a boot, are kept: nothing here
// can tell whether their process still runs.
void RemoveStaleTemporaries(const std::string& path, bool quiet);
// Moves a completed temporary file to its final name; throws RenderError.
void Commit(const std::string& temp, const std::string& final_name);

// Name of frame `index` of a %d pattern.
std::string SequenceName(const std::string& pattern, int64_t index);
// What comes before the number in a %d pattern ("out/frame_" of "out/frame_%04d.png").
std::string SequenceStem(const std::string& pattern);

}  // namespace qfx::host
