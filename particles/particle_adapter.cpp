// Process of the particle rows and the bubble rows' Prepare and Release.
#include "particles/particle_adapter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "fxkit/params.h"
#include "particles/particle_bubble.h"
#include "particles/particle_fireworks.h"
#include "particles/particle_waterripple.h"

namespace qfx::particles {

using QFXImageUtility::CImageAYUV;
using QFXImageUtility::ResizeBilinear;

namespace {

// Rows of a side-by-side frame hold 2 x width pixels of 4 bytes in an int32 pitch.
constexpr int32_t kMaxFrameSide = std::numeric_limits<int32_t>::max() / 8;

DspResult ResizeResult(int32_t r) {
  if (r == 0) return S_OK;
  return r == QFXImageUtility::kResultOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
}

// Stores the values and discards the checkpoints when any value differs from the stored one
// (an unordered comparison counts as a difference).
void NoteParameters(CParticleFxBase& engine, const float* values, float* previous, int32_t count) {
  bool changed = false;
  for (int32_t i = 0; i < count; ++i)
    if (!(values[i] == previous[i])) changed = true;
  if (!changed) return;
  engine.DiscardCheckpoints();
  std::copy(values, values + count, previous);
}

// The fireworks preview: a small frame is simulated on a 320 x 240 canvas and scaled down; no
// display canvas and no pixel-format conversion. A frame one pixel wide or high is refused
// (E_FAIL, output untouched), as CanvasFor refuses to resample one: the scaler can neither
// read it in nor write the canvas back to it.
DspResult ProcessPreview(DspFrameContext& c, const ParticleRowRules& rules, CImageARGB& inView,
                         CImageARGB& outView, const float* values, float* previous,
                         ParticleFrame& frame, const ParticleRow& row, float progress) {
  CParticleFxBase& engine = *row.Engine();
  const bool small = c.width < 100 || c.height < 100;
  if (small && (c.width < 2 || c.height < 2)) return E_FAIL;
  CImageARGB inCanvas, outCanvas;
  const CImageARGB* in = &inView;
  CImageARGB* out = &outView;
  frame.width = c.width;
  frame.height = c.height;
  if (small) {
    frame.width = 320;
    frame.height = 240;
    inCanvas.Create(frame.width, frame.height);
    const DspResult r = ResizeResult(inView.ResizeTo(inCanvas, ResizeBilinear));
    if (r != S_OK) return r;
    outCanvas.Create(frame.width, frame.height);
    in = &inCanvas;
    out = &outCanvas;
  }
  out->CopyFrom(*in);
  NoteParameters(engine, values, previous, rules.paramCount);
  frame.canvas = out;
  frame.input = in;
  frame.scale = static_cast<float>(frame.width) / 720.0f;
  row.Configure(frame);
  engine.SetDuration(HostMilliseconds(c.duration));
  engine.Advance(static_cast<int32_t>(7000.0f * progress) + 2000);
  engine.RenderParticles();
  if (small) return ResizeResult(outCanvas.ResizeTo(outView, ResizeBilinear));
  return S_OK;
}

}  // namespace

bool CanvasFor(const ParticleRowRules& rules, int32_t width, int32_t height, int32_t aspectX,
               int32_t aspectY, int32_t view, CanvasGeometry* canvas) {
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return false;
  const int64_t w = width, h = height;
  const int64_t d = aspectX != 0 ? aspectX : w;
  const int64_t e = aspectY != 0 ? aspectY : h;
  if (d <= 0 || e <= 0) return false;
  bool mismatch = w * e != h * d;
  int64_t cw = w, ch = h;
  if (rules.orientedCanvas) {
    if (view != 0) mismatch = false;  // stereo views draw on the view itself
    if (w > h) {
      ch = h;
      cw = d * ch / e;
    } else {
      cw = w;
      ch = e * cw / d;
    }
  } else if (mismatch) {
    ch = h;
    cw = d * ch / e;
  }
  // W' x H' sizes the canvas and scales every particle length, even where no canvas is made.
  // Only a size taken from the display aspect is held to the working bound: the frame's own
  // size is allowed whatever the kit's size rule allows.
  if ((cw != w || ch != h) && !WorkingSizeAllowed(cw, ch, w, h)) return false;
  // The scaler cannot fill or read a picture one pixel wide or high.
  if (mismatch && (w < 2 || h < 2 || cw < 2 || ch < 2)) return false;
  canvas->width = static_cast<int32_t>(cw);
  canvas->height = static_cast<int32_t>(ch);
  canvas->resample = mismatch;
  return true;
}

int32_t HostMilliseconds(int64_t time100ns) {
  const int64_t ms = time100ns / 10000;
  return static_cast<int32_t>(std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

DspResult ProcessParticleFrame(DspFrameContext& c, const ParticleRowRules& rules,
                               const uint8_t* input, uint8_t** outputSlot, float* previous,
                               const ParticleRow& row) {
  *outputSlot = c.frameBuffer;
  CParticleFxBase* engine = row.Engine();
  if (engine == nullptr || !row.HasPictures()) return S_OK;  // nothing prepared to draw with
  uint8_t* output = c.frameBuffer;
  if (input == nullptr || output == nullptr) return E_FAIL;
  const int32_t w = c.width, h = c.height;
  if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide) return E_FAIL;
  const int32_t view = rules.followsStereoView ? c.stereoView : 0;
  if (view < 0 || view > 2) return E_FAIL;

  // Parameters: the values as read for the change test, held to their ranges for the engine.
  const ParamReader reader(c);
  float values[kMaxParticleParams] = {};
  ParticleFrame frame{};
  for (int32_t i = 0; i < rules.paramCount; ++i) {
    values[i] = reader.Float(i);
    if (!std::isfinite(values[i])) return E_FAIL;
    frame.params[i] = std::clamp(values[i], rules.low[i], rules.high[i]);
  }
  float progress = 0.0f;
  if (c.useProgressTime != 0) {
    if (!std::isfinite(c.progress)) return E_FAIL;
    progress = std::clamp(c.progress, 0.0f, 1.0f);
  }
  frame.view = view;
  frame.aspectX = c.displayAspectX;
  frame.aspectY = c.displayAspectY;
  frame.simdLevel = c.simdLevel;
  frame.threadCount = c.threadCount;

  // Views of the host buffers: a stereo view is every other half-row of a double-width frame.
  const int32_t pitch = (view == 0 ? w : 2 * w) * 4;
  const size_t start = view == 2 ? static_cast<size_t>(w) * 4 : 0;
  uint8_t* inBytes = const_cast<uint8_t*>(input) + start;  // only ever read
  uint8_t* outBytes = output + start;
  CImageARGB inView(inBytes, w, h, pitch);
  CImageARGB outView(outBytes, w, h, pitch);
  // The library picks its kernels by each image's level, the scaler included.
  inView.SetSimdLevel(c.simdLevel);
  outView.SetSimdLevel(c.simdLevel);

  if (rules.previewPath && c.useProgressTime != 0)
    return ProcessPreview(c, rules, inView, outView, values, previous, frame, row, progress);

  CanvasGeometry geometry{};
  if (!CanvasFor(rules, w, h, c.displayAspectX, c.displayAspectY, view, &geometry)) return E_FAIL;

  const int32_t clock =
      c.useProgressTime != 0
          ? static_cast<int32_t>(static_cast<float>(rules.progressSpanMs) * progress) +
                rules.progressStartMs
          : HostMilliseconds(c.position);
  const int32_t durationMs = HostMilliseconds(c.duration);
  // The engines reach a time by stepping from the last checkpoint before it, and a first
  // frame far out steps all the way from 0: a time beyond any real timeline is refused rather
  // than allowed to cost minutes. Past the duration nothing is simulated, so that stays
  // allowed.
  if (clock > kMaxTimelineMs && !(durationMs > 0 && clock > durationMs)) return E_FAIL;

  // Pixel format: the bubble rows treat the four bytes of a pixel alike and work on the host's
  // bytes; the other rows draw in ARGB.
  const bool convert = rules.convertsAyuv && c.pixelFormat == QFX_PIXEL_AYUV;
  CImageARGB workIn, workOut;
  const CImageARGB* in = &inView;
  CImageARGB* out = &outView;
  if (convert) {
    CImageAYUV yuvIn(inBytes, w, h, pitch);
    yuvIn.SetSimdLevel(c.simdLevel);
    workIn.Create(w, h);
    workOut.Create(w, h);
    workIn.SetSimdLevel(c.simdLevel);
    workOut.SetSimdLevel(c.simdLevel);
    yuvIn.ToARGB(workIn);
    in = &workIn;
    out = &workOut;
  }
  out->CopyFrom(*in);
  NoteParameters(*engine, values, previous, rules.paramCount);

  // The canvas has the display's square pixels; it is the output itself when the frame does.
  CImageARGB resampled;
  CImageARGB* canvas = out;
  if (geometry.resample) {
    resampled.Create(geometry.width, geometry.height);
    const DspResult r = ResizeResult(out->ResizeTo(resampled, ResizeBilinear));
    if (r != S_OK) return r;
    canvas = &resampled;
  }
  frame.canvas = canvas;
  frame.input = in;
  frame.width = geometry.width;
  frame.height = geometry.height;
  frame.scale = static_cast<float>(geometry.width) / 720.0f;
  row.Configure(frame);

  engine->SetDuration(durationMs);
  engine->Advance(clock);
  engine->RenderParticles();

  if (geometry.resample) {
    const DspResult r = ResizeResult(resampled.ResizeTo(*out, ResizeBilinear));
    if (r != S_OK) return r;
  }
  if (convert) {
    CImageAYUV yuvOut(outBytes, w, h, pitch);
    workOut.SetSimdLevel(c.simdLevel);
    workOut.ToAYUV(yuvOut);
  }
  return S_OK;
}

// ---- the bubble rows ----

namespace {

class BubbleRow final : public ParticleRow {
 public:
  BubbleRow(BubbleInstance& instance, bool refractive)
      : m_instance(instance), m_refractive(refractive) {}

  CParticleFxBase* Engine() const override { return m_instance.engine; }
  bool HasPictures() const override {
    return m_instance.sprite != nullptr && m_instance.sprite->GetBuffer() != nullptr &&
           m_instance.mask != nullptr && m_instance.mask->GetBuffer() != nullptr;
  }
  void Configure(const ParticleFrame& f) const override {
    enum { kMinSize, kMaxSize, kDensity, kDepth };
    BubbleSetup s{};
    s.density = f.params[kDensity];
    s.minSize = f.params[kMinSize];
    s.maxSize = f.params[kMaxSize];
    s.refractive = m_refractive ? 1 : 0;
    s.displayAspectX = f.aspectX;
    s.displayAspectY = f.aspectY;
    s.scale = f.scale;
    // Born on the bottom line, anywhere across the canvas.
    s.spawnX = 0.0f;
    s.spawnY = static_cast<float>(f.height - 1);
    s.spawnZ = f.params[kDepth];
    s.spawnWidth = static_cast<float>(f.width);
    s.spawnHeight = 0.0f;
    s.viewWidth = static_cast<float>(f.width);
    s.viewHeight = static_cast<float>(f.height);
    s.canvas = f.canvas;
    s.input = f.input;
    s.sprite = m_instance.sprite;
    s.mask = m_instance.mask;
    s.simdLevel = f.simdLevel;
    m_instance.engine->Configure(s, f.view);
  }

 private:
  BubbleInstance& m_instance;
  bool m_refractive;
};

void FreeBubbleObjects(BubbleInstance& instance) {
  delete instance.mask;
  instance.mask = nullptr;
  delete instance.sprite;
  instance.sprite = nullptr;
  delete instance.engine;
  instance.engine = nullptr;
}

}  // namespace

DspResult PrepareBubble(DspFrameContext& c, BubbleInstance& instance, int32_t maskResource) {
  c.prepareFlagB = 1;
  // A second Prepare starts afresh.
  FreeBubbleObjects(instance);
  std::fill(std::begin(instance.previous), std::end(instance.previous), 0.0f);
  CanvasGeometry geometry{};
  if (!CanvasFor(kBubbleRules, c.width, c.height, c.displayAspectX, c.displayAspectY, 0, &geometry))
    return E_FAIL;

  instance.engine = new CParticleFxBubble();
  instance.sprite = new CImageARGB();
  instance.mask = new CImageARGB();
  const DspModuleInfo* module = c.effectInfo != nullptr ? c.effectInfo->module : nullptr;
  const void* handle = module != nullptr ? module->moduleHandle : nullptr;
  // A picture that does not load leaves its image empty: Process then draws nothing.
  instance.sprite->LoadPNGResource(handle, "PNG", kBubbleSpriteResource);
  instance.mask->LoadPNGResource(handle, "PNG", maskResource);
  CImageARGB& sprite = *instance.sprite;
  sprite.SetSimdLevel(c.simdLevel);
  instance.mask->SetSimdLevel(c.simdLevel);
  if (c.pixelFormat == QFX_PIXEL_AYUV && sprite.GetBuffer() != nullptr) {
    // In place: the sprite's own buffer seen as AYUV.
    CImageAYUV asAyuv(sprite.GetBuffer(), sprite.GetWidth(), sprite.GetHeight(), sprite.GetPitch());
    sprite.ToAYUV(asAyuv);
  }
  return S_OK;
}

DspResult ProcessBubble(DspFrameContext& c, BubbleInstance& instance, bool refractive) {
  const BubbleRow row(instance, refractive);
  return ProcessParticleFrame(c, kBubbleRules, instance.input, &instance.output, instance.previous,
                              row);
}

void ReleaseBubble(BubbleInstance& instance) {
  FreeBubbleObjects(instance);
  instance = BubbleInstance{};
}

// ---- the fireworks row ----

namespace {

class FireworksRow final : public ParticleRow {
 public:
  explicit FireworksRow(FireworksInstance& instance) : m_instance(instance) {}

  CParticleFxBase* Engine() const override { return m_instance.engine; }
  bool HasPictures() const override { return true; }  // the dot is made, not loaded
  void Configure(const ParticleFrame& f) const override {
    enum { kSize, kDensity, kDepth };
    FireworksSetup s{};
    s.density = f.params[kDensity];
    s.size = f.params[kSize];
    s.scale = f.scale;
    // Bursts anywhere on the canvas.
    s.spawnX = 0.0f;
    s.spawnY = 0.0f;
    s.spawnZ = f.params[kDepth];
    s.spawnWidth = static_cast<float>(f.width);
    s.spawnHeight = static_cast<float>(f.height);
    s.viewWidth = static_cast<float>(f.width);
    s.viewHeight = static_cast<float>(f.height);
    s.canvas = f.canvas;
    s.simdLevel = f.simdLevel;
    m_instance.engine->Configure(s, f.view);
  }

 private:
  FireworksInstance& m_instance;
};

}  // namespace

DspResult PrepareFireworks(DspFrameContext& c, FireworksInstance& instance) {
  c.prepareFlagB = 1;
  delete instance.engine;  // a second Prepare starts afresh
  instance.engine = nullptr;
  std::fill(std::begin(instance.previous), std::end(instance.previous), 0.0f);
  instance.engine = new CParticleFxFireworks();
  return S_OK;
}

DspResult ProcessFireworks(DspFrameContext& c, FireworksInstance& instance) {
  const FireworksRow row(instance);
  return ProcessParticleFrame(c, kFireworksRules, instance.input, &instance.output,
                              instance.previous, row);
}

void ReleaseFireworks(FireworksInstance& instance) {
  delete instance.engine;
  instance = FireworksInstance{};
}

// ---- the water-ripple row ----

namespace {

class RippleRow final : public ParticleRow {
 public:
  explicit RippleRow(RippleInstance& instance) : m_instance(instance) {}

  CParticleFxBase* Engine() const override { return m_instance.engine; }
  bool HasPictures() const override {
    return m_instance.overlay != nullptr && m_instance.overlay->GetBuffer() != nullptr;
  }
  void Configure(const ParticleFrame& f) const override {
    RippleSetup s{};
    s.canvas = f.canvas;
    s.input = f.input;
    s.overlay = m_instance.overlay;
    s.scale = f.scale;
    s.density = f.params[0];
    s.simdLevel = f.simdLevel;
    s.threadCount = f.threadCount;
    m_instance.engine->Configure(s);
  }

 private:
  RippleInstance& m_instance;
};

void FreeRippleObjects(RippleInstance& instance) {
  delete instance.overlay;
  instance.overlay = nullptr;
  delete instance.engine;
  instance.engine = nullptr;
}

}  // namespace

DspResult PrepareRipple(DspFrameContext& c, RippleInstance& instance) {
  FreeRippleObjects(instance);  // a second Prepare starts afresh
  instance.previous[0] = 0.0f;
  instance.engine = new CParticleFxWaterripple();
  instance.overlay = new CImageARGB();
  const DspModuleInfo* module = c.effectInfo != nullptr ? c.effectInfo->module : nullptr;
  const void* handle = module != nullptr ? module->moduleHandle : nullptr;
  // A texture that does not load leaves the overlay empty: Process then draws nothing.
  instance.overlay->LoadPNGResource(handle, "PNG", kWaterTextureResource);
  return S_OK;
}

DspResult ProcessRipple(DspFrameContext& c, RippleInstance& instance) {
  const RippleRow row(instance);
  return ProcessParticleFrame(c, kRippleRules, instance.input, &instance.output, instance.previous,
                              row);
}

void ReleaseRipple(RippleInstance& instance) {
  FreeRippleObjects(instance);
  instance = RippleInstance{};
}

}  // namespace qfx::particles
