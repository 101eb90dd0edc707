// What every frei0r plug-in should show, worked out from the catalogue independently of the
// plug-ins: the plug-in table, the module loaded as a host would, and each row's frei0r form.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "qfx/dsp_module.h"
#include "tests/common/programs.h"

namespace qfx_test {

using qfx_test::BuildDir;

// ---- the plug-in table and the catalogue ----

struct PluginEntry {
  std::string file;  // without ".so"
  std::string id;    // catalogue effect id
};

inline std::vector<PluginEntry> PluginTable() {
  std::vector<PluginEntry> table;
  std::stringstream s(QFX_FREI0R_PLUGIN_TABLE);
  std::string item;
  while (std::getline(s, item, ',')) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) table.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return table;
}

inline void PrintTo(const PluginEntry& p, std::ostream* os) { *os << p.file << " (" << p.id << ")"; }

inline std::string PluginName(const ::testing::TestParamInfo<PluginEntry>& info) {
  return info.param.file;
}

// The module and its English strings, loaded once as a host would.
class Catalogue {
 public:
  static const Catalogue& Get() {
    static Catalogue c;
    return c;
  }
  const DspModuleInfo* info() const { return info_; }
  const DspEffectInfo* Find(const std::string& id) const {
    for (int i = 0; info_ != nullptr && i < info_->effectCount; ++i)
      if (id == info_->effects[i].id) return &info_->effects[i];
    return nullptr;
  }
  // Display text, or empty when the key is unknown.
  std::string Text(const std::string& key) const {
    const char* s = lookup_ != nullptr ? lookup_(key.c_str()) : nullptr;
    return s != nullptr ? s : "";
  }

 private:
  Catalogue() {
    module_ = dlopen((BuildDir() + "/libqfxdsp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) return;
    auto init = reinterpret_cast<QFX_DSP_InitModuleFn>(dlsym(module_, "QFX_DSP_InitModule"));
    if (init == nullptr || init(&info_) != 0) info_ = nullptr;
    strings_ = dlopen((BuildDir() + "/libqfxdsp_ENU.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (strings_ != nullptr)
      lookup_ = reinterpret_cast<QFX_DSP_LookupStringFn>(dlsym(strings_, "QFX_DSP_LookupString"));
  }
  void* module_ = nullptr;
  void* strings_ = nullptr;
  const DspModuleInfo* info_ = nullptr;
  QFX_DSP_LookupStringFn lookup_ = nullptr;
};

// The plug-ins whose effect takes `inputs` inputs: filters (1) or mixers (2). Worked out when
// the tests are registered, so each suite runs on the plug-ins it applies to; one whose effect
// the catalogue lacks is in neither, and fails in Frei0rPlugin.
inline std::vector<PluginEntry> PluginsWithInputs(int inputs) {
  std::vector<PluginEntry> out;
  for (const PluginEntry& p : PluginTable()) {
    const DspEffectInfo* effect = Catalogue::Get().Find(p.id);
    if (effect != nullptr && (effect->inputCount >= 2) == (inputs >= 2)) out.push_back(p);
  }
  return out;
}

// The entry points of one loaded plug-in.
struct Api {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*plugin_info)(f0r_plugin_info_t*) = nullptr;
  void (*param_info)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*) = nullptr;

  Api() = default;
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  ~Api() {
    if (handle != nullptr) dlclose(handle);
  }

  // Empty on success, else what is missing.
  std::string Open(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::string("dlopen: ") + dlerror();
    std::string missing;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (fn == nullptr) missing += std::string(" ") + name;
    };
    sym(init, "f0r_init");
    sym(deinit, "f0r_deinit");
    sym(plugin_info, "f0r_get_plugin_info");
    sym(param_info, "f0r_get_param_info");
    sym(construct, "f0r_construct");
    sym(destruct, "f0r_destruct");
    sym(set, "f0r_set_param_value");
    sym(get, "f0r_get_param_value");
    sym(update, "f0r_update");
    sym(update2, "f0r_update2");
    return missing.empty() ? "" : "missing:" + missing;
  }
};

// ---- what each catalogue row should look like to frei0r, worked out independently ----

// kAxis: a point's x or y, as two doubles; kEdge: a rectangle's edge, as four.
enum class Want { kReal, kWhole, kBool, kColor, kAxis, kEdge };

struct Expected {
  const DspParamInfo* row = nullptr;
  Want want = Want::kReal;
  int type = F0R_PARAM_DOUBLE;
  int component = 0;       // of a point or rectangle
  double lo = 0, hi = 1;  // real values at frei0r 0 and 1
  size_t list_items = 0;
};

template <typename T>
inline T Cell(const void* p, int index = 0) {
  T v{};
  std::memcpy(&v, static_cast<const T*>(p) + index, sizeof v);
  return v;
}

inline std::vector<std::string> KeyParts(const char* key) {
  std::vector<std::string> parts;
  std::stringstream s(key ? key : "");
  std::string part;
  while (std::getline(s, part, ';')) parts.push_back(part);
  if (parts.empty()) parts.emplace_back();
  return parts;
}

inline std::vector<Expected> ExpectedParams(const DspEffectInfo& effect) {
  std::vector<Expected> out;
  for (int i = 0; i < effect.paramCount; ++i) {
    const DspParamInfo& row = effect.paramTable[i];
    Expected e;
    e.row = &row;
    switch (row.paramType) {
      case QFX_PARAM_FLOAT:
        e.lo = Cell<float>(row.valueMin);
        e.hi = Cell<float>(row.valueMax);
        break;
      case QFX_PARAM_BYTE:
        e.want = Want::kWhole;
        e.lo = Cell<uint8_t>(row.valueMin);
        e.hi = Cell<uint8_t>(row.valueMax);
        break;
      case QFX_PARAM_INT:
      case QFX_PARAM_LIST:
        e.want = Want::kWhole;
        e.lo = Cell<int32_t>(row.valueMin);
        e.hi = Cell<int32_t>(row.valueMax);
        if (row.editorKind == QFX_EDITOR_LIST) {
          e.list_items = KeyParts(row.nameKey).size() - 1;
          e.lo = std::max(e.lo, 0.0);
          e.hi = std::min(e.hi, static_cast<double>(e.list_items) - 1);
        }
        break;
      case QFX_PARAM_BOOL:
        e.want = Want::kBool;
        e.type = F0R_PARAM_BOOL;
        break;
      case QFX_PARAM_COLOR:
        e.want = Want::kColor;
        e.type = F0R_PARAM_COLOR;
        break;
      case QFX_PARAM_POINT:
      case QFX_PARAM_RECT: {
        const int n = row.paramType == QFX_PARAM_RECT ? 4 : 2;
        e.lo = Cell<float>(row.valueMin);
        e.hi = Cell<float>(row.valueMax);
        for (int c = 1; c < n; ++c) {
          e.lo = std::min(e.lo, static_cast<double>(Cell<float>(row.valueMin, c)));
          e.hi = std::max(e.hi, static_cast<double>(Cell<float>(row.valueMax, c)));
        }
        e.want = n == 2 ? Want::kAxis : Want::kEdge;
        for (int c = 0; c < n; ++c) {
          e.component = c;
          out.push_back(e);
        }
        continue;
      }
      default:
        ADD_FAILURE() << effect.id << " row " << row.id << ": unexpected type " << row.paramType;
        continue;
    }
    out.push_back(e);
  }
  return out;
}

inline double Normalised(double v, const Expected& e) { return (v - e.lo) / (e.hi - e.lo); }

// What Reset writes, in frei0r's terms, for a double or bool parameter.
inline double DefaultValue(const Expected& e) {
  const DspParamInfo& row = *e.row;
  switch (row.paramType) {
    case QFX_PARAM_FLOAT:
      return Normalised(Cell<float>(row.valueDefault), e);
    case QFX_PARAM_BYTE:
      return Normalised(Cell<uint8_t>(row.valueDefault), e);
    case QFX_PARAM_INT:
    case QFX_PARAM_LIST:
      return Normalised(Cell<int32_t>(row.valueDefault), e);
    case QFX_PARAM_BOOL:
      return (row.paramSize == 1 ? Cell<uint8_t>(row.valueDefault)
                                 : Cell<int32_t>(row.valueDefault)) != 0;
    case QFX_PARAM_POINT:
    case QFX_PARAM_RECT:
      return Normalised(Cell<float>(row.valueDefault, e.component), e);
    default:
      return 0.0;
  }
}

// The value a whole-number parameter settles on for host value x.
inline double Stepped(double x, const Expected& e) {
  const double steps = e.hi - e.lo;
  return std::round(std::clamp(x, 0.0, 1.0) * steps) / steps;
}

inline bool IsPercentage(const DspEffectInfo& effect, const Expected& e) {
  return effect.inputCount >= 2 && effect.category == 20 && e.row->paramType == QFX_PARAM_FLOAT &&
         std::string(e.row->nameKey).find("Percentage") != std::string::npos;
}

}  // namespace qfx_test
