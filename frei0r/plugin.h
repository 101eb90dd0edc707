// One catalogue effect seen through frei0r: the module loaded by the host kit from beside the
// plug-in, the effect's frei0r parameters, and instances that render through the kit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "frei0r/param_map.h"
#include "qfx/dsp_host.hpp"

namespace qfx::frei0r {

class Plugin;

// One module instance per frei0r instance, prepared for a fixed frame size. Calls on one
// instance are serialised; calls on different instances run in parallel.
class Instance {
 public:
  // Reset and Prepare; throws dsp::Error naming the callback that failed.
  Instance(const Plugin& plugin, int width, int height);

  void Set(int index, const void* value);
  void Get(int index, void* value);

  // Renders one frame. `in2` is the second clip of two-input effects (the first stands in when
  // a host passes none); `out` may be one of the inputs.
  void Update(double seconds, const uint32_t* in1, const uint32_t* in2, uint32_t* out);

 private:
  const Plugin& plugin_;
  dsp::Instance fx_;
  size_t pixels_ = 0;
  bool reported_ = false;
  std::mutex mutex_;
};

class Plugin {
 public:
  explicit Plugin(const char* effect_id);
  // Unloads the module when no instance is left; a host that exits with live instances keeps it.
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Loads the module, its English strings and the effect's row on first use; false, with one
  // message on standard error, when the module or the effect is not there.
  bool Load();

  void Info(f0r_plugin_info_t* info);
  void ParamInfo(f0r_param_info_t* info, int index);
  // Null when the module is missing, the size is unusable or Prepare fails (reason on stderr).
  Instance* Construct(unsigned width, unsigned height);
  void Destruct(Instance* instance);

  const std::string& id() const { return id_; }
  const dsp::Effect& effect() const { return *effect_; }
  const std::vector<Param>& params() const { return params_; }

 private:
  bool LoadLocked();

  const std::string id_;
  std::mutex load_mutex_;
  bool tried_ = false;
  bool loaded_ = false;
  std::unique_ptr<dsp::Module> module_;
  const dsp::Effect* effect_ = nullptr;
  std::string name_, author_, explanation_;
  std::vector<Param> params_;
  std::atomic<int> live_{0};
};

}  // namespace qfx::frei0r
