// One effect instance driven in the module's calling order: Reset, Prepare, per frame
// SetInput for each input then Process, and Unprepare/Release at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qfx/dsp_module.h"

namespace qfx::host {

// What the host tells the module about the frames, fixed for the life of a prepared instance.
struct FrameFormat {
  int32_t width = 0;  // view width (half the buffer width in stereo)
  int32_t height = 0;
  int32_t pixel_format = QFX_PIXEL_ARGB;
  int32_t aspect_x = 0;
  int32_t aspect_y = 0;
  int32_t simd_level = 0;
  int32_t thread_count = 1;
  int32_t random_seed = 0;
  int32_t field_mode = 0;
  bool stereo = false;  // buffers hold two side-by-side views
};

// The best SIMD level this processor supports (4 SSSE3, 3 SSE2, 0 plain code).
int32_t BestSimdLevel();

class EffectInstance {
 public:
  // Allocates the context, instance block and parameter block, and calls Reset.
  EffectInstance(const DspEffectInfo& effect, const FrameFormat& format);
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  uint8_t* params() { return params_.data(); }
  size_t params_size() const { return params_.size(); }

  // Prepare; throws RenderError with the result code in words.
  void Prepare();

  // Renders one frame: SetInput for each of `inputs` (inputCount of them, each a buffer of the
  // format's size), then Process into `output` (twice in stereo). `output` may be an input.
  void Render(const std::vector<const uint8_t*>& inputs, uint8_t* output, int64_t position,
              int64_t duration, float progress);

 private:
  void Check(const char* step, DspResult result);

  const DspEffectInfo& effect_;
  FrameFormat format_;
  DspFrameContext ctx_{};
  std::vector<uint8_t> instance_;
  std::vector<uint8_t> params_;
  bool prepared_ = false;
};

}  // namespace qfx::host
