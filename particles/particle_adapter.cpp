// Process of the particle rows: the frame, its parameters, the display canvas and the AYUV
// round trip around a row's engine.
#include "particles/particle_adapter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fxkit/image_result.h"
#include "fxkit/params.h"

namespace qfx::particles {

using QFXImageUtility::CImageAYUV;
using QFXImageUtility::ResizeBilinear;

namespace {

// Stores the values of this frame. Nothing is discarded here: each engine keys its checkpoints
// by the values its steps read, and a value only the drawing reads changes no checkpoint.
void NoteParameters(const float* values, float* previous, int32_t count) {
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
  const CImageARGB* in = &inView;
  CImageARGB* out = &outView;
  frame.width = c.width;
  frame.height = c.height;
  if (small) {
    frame.width = 320;
    frame.height = 240;
    WorkImages<2>& canvases = row.Images().argb;
    canvases.Fit(frame.width, frame.height, c.simdLevel);
    const DspResult r = FromImageResult(inView.ResizeTo(canvases[0], ResizeBilinear));
    if (r != S_OK) return r;
    in = &canvases[0];
    out = &canvases[1];
  }
  out->CopyFrom(*in);
  NoteParameters(values, previous, rules.paramCount);
  frame.canvas = out;
  frame.input = in;
  frame.scale = static_cast<float>(frame.width) / 720.0f;
  row.Configure(frame);
  engine.SetDuration(HostMilliseconds(c.duration));
  engine.Advance(static_cast<int32_t>(7000.0f * progress) + 2000);
  engine.RenderParticles();
  if (small) return FromImageResult(out->ResizeTo(outView, ResizeBilinear));
  return S_OK;
}

}  // namespace

bool CanvasFor(const ParticleRowRules& rules, int32_t width, int32_t height, int32_t aspectX,
               int32_t aspectY, int32_t view, CanvasGeometry* canvas) {
  // W' x H' sizes the canvas and scales every particle length, even where no canvas is made.
  DisplayCanvas display;
  const DisplayFit fit =
      rules.orientedCanvas ? DisplayFit::kKeepShorterSide : DisplayFit::kKeepHeight;
  if (!DisplayCanvasFor(width, height, aspectX, aspectY, fit, &display)) return false;
  // Stereo views of the bubble rows draw on the view itself.
  const bool resample = !display.square && !(rules.orientedCanvas && view != 0);
  // The scaler cannot fill or read a picture one pixel wide or high.
  if (resample && (width < 2 || height < 2 || display.width < 2 || display.height < 2))
    return false;
  canvas->width = display.width;
  canvas->height = display.height;
  canvas->resample = resample;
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
  FrameView view;
  if (ViewOfFrame(c, rules.stereo, &view) != S_OK) return E_FAIL;
  const int32_t w = view.width, h = view.height;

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
  frame.view = view.view;
  frame.aspectX = c.displayAspectX;
  frame.aspectY = c.displayAspectY;
  frame.simdLevel = c.simdLevel;
  frame.threadCount = c.threadCount;

  const auto pitch = static_cast<int32_t>(view.Pitch());
  uint8_t* inBytes = view.At(const_cast<uint8_t*>(input));  // only ever read
  uint8_t* outBytes = view.At(output);
  CImageARGB inView(inBytes, w, h, pitch);
  CImageARGB outView(outBytes, w, h, pitch);
  // The library picks its kernels by each image's level, the scaler included.
  inView.SetSimdLevel(c.simdLevel);
  outView.SetSimdLevel(c.simdLevel);

  if (rules.previewPath && c.useProgressTime != 0)
    return ProcessPreview(c, rules, inView, outView, values, previous, frame, row, progress);

  CanvasGeometry geometry{};
  if (!CanvasFor(rules, w, h, c.displayAspectX, c.displayAspectY, view.view, &geometry))
    return E_FAIL;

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
  // bytes; the other rows draw in ARGB, on pictures kept from frame to frame. A particle
  // reaches across the frame, so the round trip is of whole frames.
  FrameImages& images = row.Images();
  const bool convert = rules.convertsAyuv && c.pixelFormat == QFX_PIXEL_AYUV;
  const CImageARGB* in = &inView;
  CImageARGB* out = &outView;
  if (convert) {
    images.argb.Fit(w, h, c.simdLevel);
    CImageAYUV yuvIn(inBytes, w, h, pitch);
    yuvIn.SetSimdLevel(c.simdLevel);
    yuvIn.ToARGB(images.argb[0]);
    in = &images.argb[0];
    out = &images.argb[1];
  }
  // An engine that copies the input itself does so in its bands, on the output as canvas.
  const bool engineCopies = rules.engineCopiesInput && !convert && !geometry.resample;
  if (!engineCopies) out->CopyFrom(*in);
  NoteParameters(values, previous, rules.paramCount);

  // The canvas has the display's square pixels; it is the output itself when the frame does.
  CImageARGB* canvas = out;
  if (geometry.resample) {
    images.canvas.Fit(geometry.width, geometry.height, c.simdLevel);
    canvas = &images.canvas[0];
    const DspResult r = FromImageResult(out->ResizeTo(*canvas, ResizeBilinear));
    if (r != S_OK) return r;
  }
  frame.canvas = canvas;
  frame.input = in;
  frame.width = geometry.width;
  frame.height = geometry.height;
  frame.scale = static_cast<float>(geometry.width) / 720.0f;
  frame.copyInput = engineCopies;
  row.Configure(frame);

  engine->SetDuration(durationMs);
  engine->Advance(clock);
  engine->RenderParticles();
  if (engineCopies && !row.CopiedInput()) out->CopyFrom(*in);

  if (geometry.resample) {
    const DspResult r = FromImageResult(canvas->ResizeTo(*out, ResizeBilinear));
    if (r != S_OK) return r;
  }
  if (convert) {
    CImageAYUV yuvOut(outBytes, w, h, pitch);
    out->SetSimdLevel(c.simdLevel);
    out->ToAYUV(yuvOut);
  }
  return S_OK;
}

}  // namespace qfx::particles
