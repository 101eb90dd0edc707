// What the four particle rows share on the host side: Process (frame views, parameters and
// their change test, the canvas of square display pixels, pixel formats, the clocks and the
// fireworks preview path) and the engine object an instance block owns. Each row's own file
// holds its instance block, parameter rows, rules and callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fxkit/frame_view.h"
#include "fxkit/records.h"
#include "fxkit/work_images.h"
#include "imageutil/image_utility.h"
#include "particles/particle_fx_base.h"

namespace qfx::particles {

using QFXImageUtility::CImageARGB;

// Where the four rows differ in Process.
constexpr int32_t kMaxParticleParams = 4;

struct ParticleRowRules {
  int32_t paramCount = 0;  // float parameters, in row order
  // Their rows' ranges: a finite value outside is held to them (a density above 1 would make
  // the emission period negative). Filled by WithRanges from the rows' value cells.
  float low[kMaxParticleParams] = {};
  float high[kMaxParticleParams] = {};
  StereoUse stereo = StereoUse::kFollowView;  // the water ripple works on the whole frame
  bool convertsAyuv = false;  // AYUV frames are converted to ARGB and back (not the bubble rows)
  // Bubble rows: the canvas shape comes from the frame's orientation and is made only in view
  // 0. Others: the frame size, or on a mismatch the display shape at the frame's height.
  bool orientedCanvas = false;
  // Clock with useProgressTime: trunc(progressSpanMs x progress) + progressStartMs.
  int32_t progressSpanMs = 0;
  int32_t progressStartMs = 0;
  // useProgressTime takes the preview path instead (fireworks).
  bool previewPath = false;
  // The engine copies the input over the canvas itself, band by band as it draws, when the
  // canvas is the output (ParticleFrame::copyInput); Process copies whatever it did not.
  bool engineCopiesInput = false;
};

// `rules` with the parameter count and ranges of float rows whose value cells are `cells`, in
// row order (minimum and maximum are cells 0 and 1).
template <size_t N>
constexpr ParticleRowRules WithRanges(ParticleRowRules rules, const float (&cells)[N][6]) {
  static_assert(N <= kMaxParticleParams);
  rules.paramCount = static_cast<int32_t>(N);
  for (size_t i = 0; i < N; ++i) {
    rules.low[i] = cells[i][0];
    rules.high[i] = cells[i][1];
  }
  return rules;
}

// What Process hands a row's Configure: the canvas of this frame, W' x H', the scale W' / 720
// and the row's parameters (clamped to their rows' ranges).
struct ParticleFrame {
  CImageARGB* canvas;
  const CImageARGB* input;  // the input view (ARGB), never the canvas
  int32_t width, height;    // W' x H'
  float scale;
  int32_t view;
  int32_t aspectX, aspectY;  // as the host gave them
  int32_t simdLevel;
  int32_t threadCount;  // as the host gave it
  float params[kMaxParticleParams];
  // The canvas still holds the host's bytes and the engine is to copy `input` over it
  // (ParticleRowRules::engineCopiesInput); ParticleRow::CopiedInput tells whether it did.
  bool copyInput;
};

// The pictures Process keeps between frames, made by the first frame of a size: the ARGB
// input and output of an AYUV frame (or the preview's 320 x 240 pair) and the display canvas.
struct FrameImages {
  WorkImages<2> argb;
  WorkImages<1> canvas;
};

// A row's engine as its instance block owns it: with the pictures Process keeps and what the
// last Prepare returned.
template <class Engine>
class RowEngine final : public Engine {
 public:
  FrameImages images;
  // A Process after a failed Prepare fails with the same code.
  DspResult prepareResult = S_OK;
};

// The row-specific part of Process, made by the effect file around its instance block.
class ParticleRow {
 public:
  virtual CParticleFxBase* Engine() const = 0;
  virtual FrameImages& Images() const = 0;  // only asked for once Engine() is not null
  // False when a picture the row draws with failed to load: Process then leaves the output
  // as the host gave it.
  virtual bool HasPictures() const = 0;
  virtual void Configure(const ParticleFrame& frame) const = 0;
  // After the drawing of a frame with ParticleFrame::copyInput: whether the engine copied the
  // input over the canvas.
  virtual bool CopiedInput() const { return false; }

 protected:
  ~ParticleRow() = default;
};

// The canvas W' x H' of a frame and whether it must be resampled from the output. False when
// the geometry is unusable or out of proportion to the frame (DisplayCanvasFor).
struct CanvasGeometry {
  int32_t width, height;
  bool resample;
};
bool CanvasFor(const ParticleRowRules& rules, int32_t width, int32_t height, int32_t aspectX,
               int32_t aspectY, int32_t view, CanvasGeometry* canvas);

// Milliseconds of a host time in 100-ns units (truncating), held to the int32 range.
int32_t HostMilliseconds(int64_t time100ns);

// The furthest time, in milliseconds, a particle effect simulates to: a day of timeline. A
// first frame there steps about 2.6 million times (the checkpoints kept on the way are thinned
// to at most kDefaultCheckpointLimit).
constexpr int32_t kMaxTimelineMs = 24 * 60 * 60 * 1000;

// Process of any particle row: stores frameBuffer in *outputSlot and renders from `input`;
// `previous` holds the row's last parameter values. Non-finite parameters or progress, a
// frame the kit's view of a frame refuses (in the fireworks preview also a side of 1 pixel),
// a refused canvas or a time beyond kMaxTimelineMs (short of the duration) give E_FAIL with
// the output untouched.
DspResult ProcessParticleFrame(DspFrameContext& ctx, const ParticleRowRules& rules,
                               const uint8_t* input, uint8_t** outputSlot, float* previous,
                               const ParticleRow& row);

}  // namespace qfx::particles
