/*
 * A stereo depth library for the particle effects (see include/qfx/stereo_depth.h): a depth d
 * (-1 .. 1) shifts each view by d x 2% of the canvas width, so at depth 1 the left and right
 * pictures of a particle lie 4% of the width apart and the particle seems behind the screen;
 * negative depths bring it in front. Installed as Dimorph.dll beside the module.
 */
#include <stdlib.h>

#include "qfx/stereo_depth.h"

#define EXPORT __attribute__((visibility("default")))

/* Share of the canvas width one view moves at depth 1. */
#define PARALLAX_PER_DEPTH 0.02f

typedef struct SampleStereo {
  QfxStereoDepth base;  /* first, so the object's first word is its table */
  int32_t canvas_width; /* 0 until a display description arrives */
} SampleStereo;

static int32_t Unused(QfxStereoDepth* self) {
  (void)self;
  return 0;
}

static int32_t SetDisplay(QfxStereoDepth* self, const int32_t display[6]) {
  SampleStereo* s = (SampleStereo*)self;
  /* Only the description this library knows, with a usable canvas. */
  if (s == NULL || display == NULL || display[0] != QFX_STEREO_DISPLAY_VERSION || display[3] <= 0) {
    if (s != NULL) s->canvas_width = 0;
    return -1;
  }
  s->canvas_width = display[3];
  return 0;
}

static int32_t GetParallax(QfxStereoDepth* self, float depth, float* parallax) {
  const SampleStereo* s = (const SampleStereo*)self;
  if (s == NULL || parallax == NULL) return -1;
  if (!(depth >= -1.0f && depth <= 1.0f)) depth = depth > 1.0f ? 1.0f : -1.0f; /* NaN too */
  *parallax = depth * PARALLAX_PER_DEPTH * (float)s->canvas_width;
  return 0;
}

static const QfxStereoDepthOps kOps = {Unused, SetDisplay, Unused, Unused, GetParallax};

EXPORT QfxStereoDepth* GetDimorph(void) {
  SampleStereo* s = (SampleStereo*)calloc(1, sizeof(SampleStereo));
  if (s == NULL) return NULL;
  s->base.ops = &kOps;
  return &s->base;
}

EXPORT void ReleaseDimorph(QfxStereoDepth* object) { free(object); }
