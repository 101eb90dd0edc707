// The module record and the list of its twelve effects in host order. Each effect's row,
// parameter rows and callbacks live in the effect's own file; adding an effect adds one line
// to each list below.
#include "module/catalogue.h"

#include "module/effect.h"

namespace qfx {

namespace refractive_bubble {
extern const DspEffectInfo kEffect;
}  // namespace refractive_bubble
namespace water_ripple {
extern const DspEffectInfo kEffect;
}  // namespace water_ripple
namespace bubble {
extern const DspEffectInfo kEffect;
}  // namespace bubble
namespace fireworks {
extern const DspEffectInfo kEffect;
}  // namespace fireworks
namespace freeform {
extern const DspEffectInfo kEffect;
}  // namespace freeform
namespace iris_wipe {
extern const DspEffectInfo kEffect;
}  // namespace iris_wipe
namespace alpha_transition {
extern const DspEffectInfo kEffect;
}  // namespace alpha_transition
namespace dreamy {
extern const DspEffectInfo kEffect;
}  // namespace dreamy
namespace light_ray {
extern const DspEffectInfo kEffect;
}  // namespace light_ray
namespace pencil_sketch {
extern const DspEffectInfo kEffect;
}  // namespace pencil_sketch
namespace temperature {
extern const DspEffectInfo kEffect;
}  // namespace temperature
namespace white_balance {
extern const DspEffectInfo kEffect;
}  // namespace white_balance

DspModuleInfo g_moduleInfo = {
    10,
    0,
    "IDS_Module_Name",
    "IDS_Module_Desc",
    "Module Author",
    "Module Vendor",
    nullptr,
    nullptr,
    kEffectCount,
    0,
    g_effects,
};

// The rows are copied in when the module loads; each effect's own row is constant data by then
// (it is built by constant expressions), so the order in which files initialise plays no part.
const DspEffectInfo g_effects[kEffectCount] = {
    refractive_bubble::kEffect,  // kRowRefractiveBubble
    water_ripple::kEffect,       // kRowWaterRipple
    bubble::kEffect,             // kRowBubble
    fireworks::kEffect,          // kRowFireworks
    freeform::kEffect,           // kRowFreeform
    iris_wipe::kEffect,          // kRowTestAlpha
    alpha_transition::kEffect,   // kRowAlphaTransition
    dreamy::kEffect,             // kRowDreamy
    light_ray::kEffect,          // kRowLightRay
    pencil_sketch::kEffect,      // kRowPencilSketch
    temperature::kEffect,        // kRowTemperature
    white_balance::kEffect,      // kRowWhiteBalance
};

const DspEffectInfo* FindEffect(const char* id) {
  if (id == nullptr) return nullptr;
  for (const DspEffectInfo& e : g_effects)
    if (std::string_view(e.id) == id) return &e;
  return nullptr;
}

}  // namespace qfx
