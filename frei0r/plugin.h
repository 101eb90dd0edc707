// One catalogue effect seen through frei0r: the module loaded at run time like any host, the
// effect's record and parameters, and instances that drive its callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "frei0r/param_map.h"
#include "qfx/dsp_module.h"

namespace qfx::frei0r {

class Plugin;

// One module instance per frei0r instance, prepared for a fixed frame size.
class Instance {
 public:
  Instance(Plugin& plugin, int width, int height);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Reset and Prepare; false with the reason in `error`.
  bool Start(std::string* error);

  void Set(int index, const void* value);
  void Get(int index, void* value) const;

  // Renders one frame. `in2` is the second clip of two-input effects (the first stands in when
  // a host passes none); `out` may be one of the inputs.
  void Update(double seconds, const uint32_t* in1, const uint32_t* in2, uint32_t* out);

 private:
  Plugin& plugin_;
  const DspEffectInfo& effect_;
  DspFrameContext ctx_{};
  std::vector<uint64_t> instance_;  // whole 64-bit words: the block holds pointers
  std::vector<uint8_t> params_;
  size_t frame_bytes_ = 0;
  bool prepared_ = false;
  bool reported_ = false;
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

  const DspEffectInfo& effect() const { return *effect_; }
  const std::vector<Param>& params() const { return params_; }
  // Held around Prepare and Process of effects whose working state is module-wide.
  std::mutex* shared_state_lock() { return shares_state_ ? &shared_state_ : nullptr; }

 private:
  bool LoadLocked();

  const std::string id_;
  std::mutex load_mutex_;
  bool tried_ = false;
  bool loaded_ = false;
  void* module_ = nullptr;
  void* strings_ = nullptr;
  const DspEffectInfo* effect_ = nullptr;
  std::string name_, author_, explanation_;
  std::vector<Param> params_;
  std::atomic<int> live_{0};
  bool shares_state_ = false;
  std::mutex shared_state_;
};

}  // namespace qfx::frei0r
