// The module record and its effects in host order, expanded from module/effect_list.h. Each
// effect's row, parameter rows and callbacks live in the effect's own file.
#include "module/catalogue.h"

#include "fxkit/effect.h"

namespace qfx {

#define QFX_EFFECT(ns, row, id, plugin) \
  namespace ns {                        \
  extern const DspEffectInfo kEffect;   \
  }
#include "module/effect_list.h"
#undef QFX_EFFECT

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

namespace {

// An effect's row as the catalogue lists it: pointing back to the module record, which the
// effect files below the catalogue do not know.
DspEffectInfo Listed(const DspEffectInfo& row) {
  DspEffectInfo e = row;
  e.module = &g_moduleInfo;
  return e;
}

}  // namespace

// The rows are copied in when the module loads; each effect's own row is constant data by then
// (it is built by constant expressions), so the order in which files initialise plays no part.
const DspEffectInfo g_effects[kEffectCount] = {
#define QFX_EFFECT(ns, row, id, plugin) Listed(ns::kEffect),
#include "module/effect_list.h"
#undef QFX_EFFECT
};

const DspEffectInfo* FindEffect(const char* id) {
  // This check must come first, since building a string_view from a null pointer for the
  // comparison is undefined.
  if (id == nullptr) return nullptr;
  // Compares whole ids, case included, and returns the first match in table order. The result
  // points into the static table, so the caller must not free it.
  for (const DspEffectInfo& e : g_effects)
    if (std::string_view(e.id) == id) return &e;
  // An unknown id ends here, and so does an empty one, as no row has an empty id.
  return nullptr;
}

}  // namespace qfx
