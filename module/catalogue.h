// The module record and the effect catalogue, in host order (module/effect_list.h).
#pragma once

#include <string_view>

#include "fxkit/records.h"

namespace qfx {

// Row indices of the catalogue, one per entry of the effect list.
enum EffectRow : int32_t {
#define QFX_EFFECT(ns, row, id, plugin) row,
#include "module/effect_list.h"
#undef QFX_EFFECT
  kEffectRowEnd
};

constexpr int32_t kEffectCount = kEffectRowEnd;

// The effect ids and the row constants' names, in row order (tests and tools name rows by them).
inline constexpr const char* kEffectIds[kEffectCount] = {
#define QFX_EFFECT(ns, row, id, plugin) id,
#include "module/effect_list.h"
#undef QFX_EFFECT
};
inline constexpr const char* kEffectRowNames[kEffectCount] = {
#define QFX_EFFECT(ns, row, id, plugin) #row,
#include "module/effect_list.h"
#undef QFX_EFFECT
};

extern DspModuleInfo g_moduleInfo;
extern const DspEffectInfo g_effects[kEffectCount];

// The row with this id, or null.
const DspEffectInfo* FindEffect(const char* id);

}  // namespace qfx
