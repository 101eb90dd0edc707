// The host side of the four particle rows: frame views, parameters and their change test, the
// canvas of square display pixels, pixel formats, the clocks and the fireworks preview path.
// A row reaches its engine only through CParticleFxBase and its own Configure (ParticleRow).
#pragma once

#include <cstdint>

#include "imageutil/image_utility.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "fxkit/records.h"
#include "particles/particle_fx_base.h"

namespace qfx::particles {

class CParticleFxBubble;
class CParticleFxFireworks;
class CParticleFxWaterripple;
using QFXImageUtility::CImageARGB;

// Where the four rows differ in Process.
constexpr int32_t kMaxParticleParams = 4;

struct ParticleRowRules {
  int32_t paramCount;  // float parameters, in row order
  // Their rows' ranges: a finite value outside is held to them (a density above 1 would make
  // the emission period negative).
  float low[kMaxParticleParams];
  float high[kMaxParticleParams];
  bool followsStereoView;  // the frame views follow stereoView (water ripple: never)
  bool convertsAyuv;       // AYUV frames are converted to ARGB and back (not the bubble rows)
  // Bubble rows: the canvas shape comes from the frame's orientation and is made only in view
  // 0. Others: the frame size, or on a mismatch the display shape at the frame's height.
  bool orientedCanvas;
  // Clock with useProgressTime: trunc(progressSpanMs x progress) + progressStartMs.
  int32_t progressSpanMs;
  int32_t progressStartMs;
  // useProgressTime takes the preview path instead (fireworks).
  bool previewPath;
};

// MinSize, MaxSize, Density, 3DDepth.
inline constexpr ParticleRowRules kBubbleRules{4,    {0, 0, 0, -1}, {1, 1, 1, 1}, true, false,
                                               true, 15000,         10000,        false};
// Size, Density, 3DDepth.
inline constexpr ParticleRowRules kFireworksRules{3,     {0, 0, -1}, {1, 1, 1}, true, true,
                                                  false, 7000,       2000,      true};
// RippleDensity.
inline constexpr ParticleRowRules kRippleRules{1, {0}, {1}, false, true, false, 8000, 12000, false};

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
};

// The row-specific part of Process, made by the effect file around its instance block.
class ParticleRow {
 public:
  virtual CParticleFxBase* Engine() const = 0;
  // False when a picture the row draws with failed to load: Process then leaves the output
  // as the host gave it.
  virtual bool HasPictures() const = 0;
  virtual void Configure(const ParticleFrame& frame) const = 0;

 protected:
  ~ParticleRow() = default;
};

// The canvas W' x H' of a frame and whether it must be resampled from the output. False when
// the geometry is unusable or out of proportion to the frame (WorkingSizeAllowed).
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
// `previous` holds the row's last parameter values. Non-finite parameters or progress, an
// unusable frame geometry (in the fireworks preview also a side of 1 pixel), a refused canvas
// or a time beyond kMaxTimelineMs (short of the duration) give E_FAIL with the output
// untouched.
DspResult ProcessParticleFrame(DspFrameContext& ctx, const ParticleRowRules& rules,
                               const uint8_t* input, uint8_t** outputSlot, float* previous,
                               const ParticleRow& row);

// ---- the bubble rows ----

// Instance block of the bubble and refractive-bubble rows, in host order.
struct BubbleInstance {
  uint8_t* input;
  uint8_t* output;
  CParticleFxBubble* engine;
  CImageARGB* sprite;  // PNG 141, converted to AYUV in place for AYUV hosts
  CImageARGB* mask;    // PNG 142 or 143; only its alpha is used
  float previous[4];   // BubbleMinSize, BubbleMaxSize, BubbleDensity, 3DDepth
};
static_assert(sizeof(BubbleInstance) == 56);

constexpr int32_t kBubbleSpriteResource = 141;

DspResult PrepareBubble(DspFrameContext& ctx, BubbleInstance& instance, int32_t maskResource);
DspResult ProcessBubble(DspFrameContext& ctx, BubbleInstance& instance, bool refractive);
// Frees mask, sprite and engine and clears every pointer of the block.
void ReleaseBubble(BubbleInstance& instance);

// ---- the fireworks row ----

struct FireworksInstance {
  uint8_t* input;
  uint8_t* output;
  CParticleFxFireworks* engine;
  float previous[3];  // FireworksSize, FireworksDensity, 3DDepth
};
static_assert(sizeof(FireworksInstance) == 40);

DspResult PrepareFireworks(DspFrameContext& ctx, FireworksInstance& instance);
DspResult ProcessFireworks(DspFrameContext& ctx, FireworksInstance& instance);
// Frees the engine and clears every pointer of the block.
void ReleaseFireworks(FireworksInstance& instance);

// ---- the water-ripple row ----

constexpr int32_t kWaterTextureResource = 145;

struct RippleInstance {
  uint8_t* input;
  uint8_t* output;
  CParticleFxWaterripple* engine;
  CImageARGB* overlay;  // PNG 145, the water texture as loaded
  float previous[1];    // RippleDensity
};
static_assert(sizeof(RippleInstance) == 40);

DspResult PrepareRipple(DspFrameContext& ctx, RippleInstance& instance);
DspResult ProcessRipple(DspFrameContext& ctx, RippleInstance& instance);
// Frees overlay and engine and clears every pointer of the block.
void ReleaseRipple(RippleInstance& instance);

// ---- the callbacks of a particle row ----

// The five callbacks of a row whose instance block is `Head` (its input pointer first), over
// the row's Prepare, Process and Release bodies. Each goes through Guarded; a missing instance
// block is refused (Release and Unprepare find nothing to free).
template <class Head, DspResult (*prepare)(DspFrameContext&, Head&),
          DspResult (*process)(DspFrameContext&, Head&), void (*release)(Head&)>
struct ParticleCallbacks {
  static Head* HeadOf(DspFrameContext& c) { return static_cast<Head*>(c.instanceData); }
  static DspResult Release(DspFrameContext* ctx) {
    return Guarded(ctx, [](DspFrameContext& c) {
      if (Head* head = HeadOf(c)) release(*head);
      return S_OK;
    });
  }
  static DspResult Prepare(DspFrameContext* ctx) {
    return Guarded(ctx, [](DspFrameContext& c) {
      Head* head = HeadOf(c);
      return head != nullptr ? prepare(c, *head) : E_FAIL;
    });
  }
  static DspResult Process(DspFrameContext* ctx) {
    return Guarded(ctx, [](DspFrameContext& c) {
      Head* head = HeadOf(c);
      return head != nullptr ? process(c, *head) : E_FAIL;
    });
  }
  // Unprepare is Release.
  static constexpr EffectCallbacks Table() {
    return EffectCallbacks{&Release, &SetSingleInput<Head>, &Process, &Prepare, &Release};
  }
};

}  // namespace qfx::particles
