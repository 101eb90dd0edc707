// The frei0r entry points of one plug-in. Every plug-in is built from this file with
// QFX_FREI0R_EFFECT_ID naming its catalogue effect; the work is done by frei0r/plugin.cpp.
#include <new>

#include "frei0r/frei0r_api.h"
#include "frei0r/plugin.h"

#ifndef QFX_FREI0R_EFFECT_ID
#error "QFX_FREI0R_EFFECT_ID must name the catalogue effect of this plug-in"
#endif

#define QFX_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Lives until the plug-in is unloaded. Hosts call f0r_get_plugin_info and f0r_construct
// without f0r_init, and f0r_deinit before destroying their instances, so loading happens on
// first use and unloading when the plug-in itself goes.
qfx::frei0r::Plugin& ThePlugin() {
  static qfx::frei0r::Plugin plugin(QFX_FREI0R_EFFECT_ID);
  return plugin;
}

qfx::frei0r::Instance* AsInstance(f0r_instance_t instance) {
  return static_cast<qfx::frei0r::Instance*>(instance);
}

}  // namespace

// Nothing may be thrown into the host: an allocation failure leaves the call without effect.
QFX_FREI0R_EXPORT int f0r_init() {
  try {
    return ThePlugin().Load() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QFX_FREI0R_EXPORT void f0r_deinit() {}

QFX_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  try {
    ThePlugin().Info(info);
  } catch (...) {
  }
}

QFX_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  try {
    ThePlugin().ParamInfo(info, param_index);
  } catch (...) {
  }
}

QFX_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    return ThePlugin().Construct(width, height);
  } catch (...) {
    return nullptr;
  }
}

QFX_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  ThePlugin().Destruct(AsInstance(instance));
}

QFX_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
  if (instance != nullptr) AsInstance(instance)->Set(param_index, param);
}

QFX_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
  if (instance != nullptr) AsInstance(instance)->Get(param_index, param);
}

QFX_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                  uint32_t* outframe) {
  try {
    if (instance != nullptr) AsInstance(instance)->Update(time, inframe, nullptr, outframe);
  } catch (...) {
  }
}

QFX_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                   const uint32_t* inframe2, const uint32_t* /*inframe3*/,
                                   uint32_t* outframe) {
  try {
    if (instance != nullptr) AsInstance(instance)->Update(time, inframe1, inframe2, outframe);
  } catch (...) {
  }
}
