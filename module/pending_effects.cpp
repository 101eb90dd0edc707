// Rows whose renderers have not landed yet. Delete a row's line here when its effect file
// defines the callbacks.
#include "module/pending_effects.h"

#include "module/effect_callbacks.h"

QFX_PENDING_EFFECT(refractive_bubble, 1)
QFX_PENDING_EFFECT(water_ripple, 1)
QFX_PENDING_EFFECT(bubble, 1)
QFX_PENDING_EFFECT(fireworks, 1)
QFX_PENDING_EFFECT(freeform, 2)
QFX_PENDING_EFFECT(dreamy, 1)
QFX_PENDING_EFFECT(light_ray, 1)
QFX_PENDING_EFFECT(pencil_sketch, 1)
