// `qfx render`: one effect over stills, sequences or videos, frame by frame.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/frame.h"
#include "host/module_host.h"
#include "host/params.h"
#include "host/segments.h"
#include "host/still_io.h"
#include "host/timeline.h"
#include "host/video_writer.h"

namespace qfx::host {

struct RenderOptions {
  std::string effect;
  std::vector<std::string> inputs;
  std::string output;
  std::vector<std::pair<std::string, std::string>> settings;  // NAME, VALUE
  double duration = -1.0;                                     // seconds; < 0 unset
  double at = -1.0;                                           // seconds; < 0 unset
  double start = -1.0;       // seconds into the first input; < 0 unset
  double to = -1.0;          // seconds into the first input where the render stops; < 0 unset
  FrameRate fps;             // unknown: unset
  bool retime = false;       // --retime: play a clip's frames at --fps instead of converting
  int64_t frames = -1;       // < 0 unset
  int32_t pixel_format = 2;  // QFX_PIXEL_ARGB
  int32_t simd_level = -1;   // < 0: the best this processor supports
  int32_t threads = 0;       // 0: one per processor
  int32_t seed = 0;
  int32_t aspect_x = 0, aspect_y = 0;
  bool stereo = false;
  int32_t field_mode = 0;
  int colorspace = -1;       // --colorspace: the matrix videos are read with (AVColorSpace)
  bool quiet = false;
  bool hold_last = false;    // repeat an input's last frame when the render outlasts it
  bool allow_short = false;  // keep what a truncated or damaged input gave
  using Existing = OutputPolicy;
  Existing existing = Existing::kRefuse;
  EncodeSettings encode;
  StillSaving saving;  // stills and sequences
  SegmentChoice segment;  // count 0: the whole render
};


// Renders; throws UsageError or RenderError.
void RunRender(const ModuleHost& host, const RenderOptions& options);

}  // namespace qfx::host
