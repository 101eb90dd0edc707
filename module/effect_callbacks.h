// The callbacks each effect provides. Reset is generic (module/reset.cpp); every effect
// implements the rest in its own folder, one namespace per catalogue row.
#pragma once

#include "module/records.h"

#define QFX_DECLARE_EFFECT_CALLBACKS(ns)                   \
  namespace qfx::ns {                                      \
  DspResult Release(DspFrameContext* ctx);                 \
  DspResult SetInput(int32_t index, DspFrameContext* ctx); \
  DspResult Process(DspFrameContext* ctx);                 \
  DspResult Prepare(DspFrameContext* ctx);                 \
  DspResult Unprepare(DspFrameContext* ctx);               \
  }

QFX_DECLARE_EFFECT_CALLBACKS(refractive_bubble)  // row 0, particles/
QFX_DECLARE_EFFECT_CALLBACKS(water_ripple)       // row 1, particles/
QFX_DECLARE_EFFECT_CALLBACKS(bubble)             // row 2, particles/
QFX_DECLARE_EFFECT_CALLBACKS(fireworks)          // row 3, particles/
QFX_DECLARE_EFFECT_CALLBACKS(freeform)           // row 4, freeform/
QFX_DECLARE_EFFECT_CALLBACKS(test_alpha)         // row 5, transitions/
QFX_DECLARE_EFFECT_CALLBACKS(alpha_transition)   // row 6, transitions/
QFX_DECLARE_EFFECT_CALLBACKS(dreamy)             // row 7, stylize/
QFX_DECLARE_EFFECT_CALLBACKS(light_ray)          // row 8, stylize/
QFX_DECLARE_EFFECT_CALLBACKS(pencil_sketch)      // row 9, stylize/
QFX_DECLARE_EFFECT_CALLBACKS(temperature)        // row 10, color/
QFX_DECLARE_EFFECT_CALLBACKS(white_balance)      // row 11, color/

namespace qfx {
// Slot 0 of every effect: notify the host object, then write every default into the block.
DspResult GenericReset(DspFrameContext* ctx);
}  // namespace qfx
