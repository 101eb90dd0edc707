// The module record and the effect catalogue, in host order.
#pragma once

#include <string_view>

#include "module/records.h"

namespace qfx {

constexpr int32_t kEffectCount = 12;

// Row indices of the catalogue.
enum EffectRow : int32_t {
  kRowRefractiveBubble = 0,
  kRowWaterRipple = 1,
  kRowBubble = 2,
  kRowFireworks = 3,
  kRowFreeform = 4,
  kRowTestAlpha = 5,
  kRowAlphaTransition = 6,
  kRowDreamy = 7,
  kRowLightRay = 8,
  kRowPencilSketch = 9,
  kRowTemperature = 10,
  kRowWhiteBalance = 11,
};

extern DspModuleInfo g_moduleInfo;
extern const DspEffectInfo g_effects[kEffectCount];

// The row with this id, or null.
const DspEffectInfo* FindEffect(const char* id);

}  // namespace qfx
