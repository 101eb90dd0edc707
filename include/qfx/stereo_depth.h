/*
 * qfx/stereo_depth.h - the optional stereo depth library the particle effects consult.
 *
 * When a host renders one view of a side-by-side stereo frame (stereoView 1 = left, 2 = right)
 * the bubble and fireworks effects shift every particle horizontally by a parallax that the
 * stereo depth library computes from the particle's depth (the 3DDepth parameter, -1 .. 1).
 * The module loads the library by its plain file name, "Dimorph.dll", with the ordinary
 * shared-object lookup (LD_LIBRARY_PATH, the system folders) and, when that finds nothing, from
 * the module's own folder. Without it every parallax is 0.
 *
 * The library is an ordinary shared object despite its name. It exports two C functions:
 *   QfxStereoDepth* GetDimorph(void);            a new interface object, or NULL
 *   void ReleaseDimorph(QfxStereoDepth* object); frees it (also called with NULL)
 * Every particle renderer takes an object of its own and calls it from the thread running its
 * Process only, so an object needs no lock.
 *
 * An object starts with a pointer to its table of operations. The module calls two of them:
 *   slot 1, SetDisplay: once per frame of a stereo view, before any parallax, with six
 *     integers: 20 (the description's version), display width, display height, canvas width,
 *     canvas height and canvas pitch in bytes. The display size is the host's display aspect
 *     (or the canvas size when the host gave none).
 *   slot 4, GetParallax: the horizontal offset in canvas pixels for one depth. The module sets
 *     *parallax to 0 before the call and ignores the result code; the left view draws at
 *     x - parallax, the right view at x + parallax.
 * Slots 0, 2 and 3 are never called; a library fills them with functions of its own choice.
 */
#ifndef QFX_STEREO_DEPTH_H
#define QFX_STEREO_DEPTH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QFX_STEREO_LIBRARY_NAME "Dimorph.dll"
#define QFX_STEREO_GET_EXPORT "GetDimorph"
#define QFX_STEREO_RELEASE_EXPORT "ReleaseDimorph"
#define QFX_STEREO_DISPLAY_VERSION 20

typedef struct QfxStereoDepth QfxStereoDepth;

typedef struct QfxStereoDepthOps {
  int32_t (*Reserved0)(QfxStereoDepth* self);
  int32_t (*SetDisplay)(QfxStereoDepth* self, const int32_t display[6]);
  int32_t (*Reserved2)(QfxStereoDepth* self);
  int32_t (*Reserved3)(QfxStereoDepth* self);
  int32_t (*GetParallax)(QfxStereoDepth* self, float depth, float* parallax);
} QfxStereoDepthOps;

struct QfxStereoDepth {
  const QfxStereoDepthOps* ops;
};

typedef QfxStereoDepth* (*QfxGetStereoDepthFn)(void);
typedef void (*QfxReleaseStereoDepthFn)(QfxStereoDepth* object);

#ifdef __cplusplus
}
#endif

#endif /* QFX_STEREO_DEPTH_H */
