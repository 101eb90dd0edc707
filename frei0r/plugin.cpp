// Loading the module beside the plug-in, describing the effect to frei0r and driving its
// callbacks in the module's calling order.
#include "frei0r/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/platform.h"

#ifndef QFX_VERSION_MAJOR
#define QFX_VERSION_MAJOR 0
#endif
#ifndef QFX_VERSION_MINOR
#define QFX_VERSION_MINOR 0
#endif

namespace qfx::frei0r {
namespace {

// frei0r asks for at most 2048; hosts pass larger frames, so only absurd sizes are refused.
constexpr unsigned kMaxSide = 32768;

// The particle engines keep time in 32-bit milliseconds; later times are held at the last one.
constexpr double kMaxTicks = 2147483647.0 * 10000.0;

// Effects that keep working state in the module rather than in their instance: their instances
// must not run Prepare or Process at the same time.
constexpr const char* kSharedStateEffects[] = {"Dsp_Vi_PencilSketch2"};

int32_t HostNotify(DspHostObject*) { return 0; }
const DspHostOperationFn kHostOperations[] = {HostNotify};
DspHostObject g_hostObject = {kHostOperations};

int32_t BestSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return 4;
  if (__builtin_cpu_supports("sse2")) return 3;
#endif
  return 0;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string StripExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string ResultText(DspResult r) {
  char buf[48];
  switch (static_cast<uint32_t>(r)) {
    case 0x80004005u:
      return "E_FAIL (0x80004005)";
    case 0x8007000Eu:
      return "E_OUTOFMEMORY (0x8007000E)";
    default:
      std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(r));
      return buf;
  }
}

// Seconds to the module's 100-ns units, to the nearest unit as the qfx host does.
int64_t Ticks(double seconds) {
  if (!(seconds > 0.0)) return 0;  // negative and NaN times are the start
  return std::llround(std::min(seconds * 1e7, kMaxTicks));
}

// Calls a callback slot, which may be missing in a module that does not fill it.
template <typename Fn, typename... Args>
DspResult Call(Fn fn, Args... args) {
  return fn != nullptr ? fn(args...) : QFX_E_FAIL;
}

}  // namespace

// ---- Instance ----

Instance::Instance(Plugin& plugin, int width, int height)
    : plugin_(plugin), effect_(plugin.effect()) {
  instance_.assign((effect_.instanceDataSize + 7) / 8, 0);
  params_.assign(ParamBlockSize(effect_), 0);
  frame_bytes_ = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  ctx_.effectInfo = &effect_;
  ctx_.host = &g_hostObject;
  ctx_.instanceData = instance_.empty() ? nullptr : instance_.data();
  ctx_.params = params_.empty() ? nullptr : params_.data();
  ctx_.pixelFormat = QFX_PIXEL_ARGB;  // bytes B, G, R, A: frei0r's BGRA8888
  ctx_.accelMode = 1;                 // processor
  ctx_.width = width;
  ctx_.height = height;
  ctx_.simdLevel = BestSimdLevel();
  ctx_.threadCount = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

Instance::~Instance() {
  std::mutex* lock = plugin_.shared_state_lock();
  std::unique_lock<std::mutex> hold;
  if (lock != nullptr) hold = std::unique_lock<std::mutex>(*lock);
  if (prepared_) Call(effect_.callbacks.Unprepare, &ctx_);
  Call(effect_.callbacks.Release, &ctx_);
}

bool Instance::Start(std::string* error) {
  const DspResult reset = Call(effect_.callbacks.Reset, &ctx_);
  if (reset < 0) {
    *error = "Reset failed: " + ResultText(reset);
    return false;
  }
  std::mutex* lock = plugin_.shared_state_lock();
  std::unique_lock<std::mutex> hold;
  if (lock != nullptr) hold = std::unique_lock<std::mutex>(*lock);
  prepared_ = true;  // a failed Prepare may still hold what it allocated
  const DspResult r = Call(effect_.callbacks.Prepare, &ctx_);
  if (r < 0) {
    *error = "Prepare failed: " + ResultText(r);
    return false;
  }
  return true;
}

void Instance::Set(int index, const void* value) {
  const std::vector<Param>& params = plugin_.params();
  if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
  WriteParam(params[static_cast<size_t>(index)], value, params_.data());
}

void Instance::Get(int index, void* value) const {
  const std::vector<Param>& params = plugin_.params();
  if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
  ReadParam(params[static_cast<size_t>(index)], params_.data(), value);
}

void Instance::Update(double seconds, const uint32_t* in1, const uint32_t* in2, uint32_t* out) {
  if (in1 == nullptr || out == nullptr) return;
  if (in2 == nullptr) in2 = in1;
  const bool two = effect_.inputCount >= 2;
  auto* dst = reinterpret_cast<uint8_t*>(out);
  // The output starts as the first clip, as in the qfx host: effects that leave pixels alone
  // show the picture underneath. Not when the output is an input the effect still has to read.
  const bool fresh = out != in1 && !(two && out == in2);
  // Over clips without transparency the result is made opaque, as in the qfx host: effects may
  // leave any alpha (pencil strokes carry 0), which would make the clip see-through where the
  // host composites by alpha.
  const size_t pixels = frame_bytes_ / 4;
  auto opaque = [pixels](const uint32_t* frame) {
    uint32_t all = 0xFF000000u;
    for (size_t i = 0; i < pixels; ++i) all &= frame[i];
    return (all & 0xFF000000u) == 0xFF000000u;
  };
  const bool opaque_inputs = opaque(in1) && (!two || opaque(in2));
  if (fresh) std::memcpy(dst, in1, frame_bytes_);

  std::mutex* lock = plugin_.shared_state_lock();
  std::unique_lock<std::mutex> hold;
  if (lock != nullptr) hold = std::unique_lock<std::mutex>(*lock);
  ctx_.frameBuffer = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(in1));
  DspResult r = Call(effect_.callbacks.SetInput, 0, &ctx_);
  if (r >= 0 && two) {
    ctx_.frameBuffer = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(in2));
    r = Call(effect_.callbacks.SetInput, 1, &ctx_);
  }
  if (r >= 0) {
    // frei0r gives no length: the particle effects then run without fades and without end.
    ctx_.position = Ticks(seconds);
    ctx_.duration = 0;
    ctx_.useProgressTime = 0;
    ctx_.progress = 0.0f;
    ctx_.stereoView = 0;
    ctx_.frameBuffer = dst;
    r = Call(effect_.callbacks.Process, &ctx_);
    if (r >= 0 && opaque_inputs)
      for (size_t i = 0; i < pixels; ++i) out[i] |= 0xFF000000u;
  }
  if (r < 0) {
    // frei0r has no way to report it: say so once and hand back the first clip unchanged.
    if (!reported_)
      std::fprintf(stderr, "qfx frei0r %s: rendering failed: %s\n", effect_.id,
                   ResultText(r).c_str());
    reported_ = true;
    if (fresh) std::memcpy(dst, in1, frame_bytes_);
  }
}

// ---- Plugin ----

Plugin::Plugin(const char* effect_id) : id_(effect_id ? effect_id : "") {
  for (const char* id : kSharedStateEffects)
    if (id_ == id) shares_state_ = true;
}

Plugin::~Plugin() {
  if (live_.load() != 0) return;
  if (module_ != nullptr) {
    auto deinit = reinterpret_cast<QFX_DSP_DeInitModuleFn>(
        platform::GetProcAddress(module_, "QFX_DSP_DeInitModule"));
    if (deinit != nullptr) deinit();
  }
  platform::FreeLibrary(strings_);
  platform::FreeLibrary(module_);
}

bool Plugin::Load() {
  std::lock_guard<std::mutex> guard(load_mutex_);
  if (!tried_) {
    tried_ = true;
    loaded_ = LoadLocked();
  }
  return loaded_;
}

bool Plugin::LoadLocked() {
  const std::string self = platform::ModuleFileOf(reinterpret_cast<const void*>(&HostNotify));
  const std::string folder = Folder(self);
  name_ = id_;
  explanation_ = "The qfx effect module (libqfxdsp.so) could not be loaded.";

  // Installed: lib/frei0r-1/ beside lib/qfx/; in the build tree the module sits one folder up.
  std::vector<std::string> candidates = {folder + "/../qfx/libqfxdsp.so",
                                         folder + "/../libqfxdsp.so"};
  const char* env = std::getenv("QFX_MODULE");
  if (env != nullptr && *env != '\0') candidates.push_back(env);
  std::string tried, path;
  for (const std::string& c : candidates) {
    if (!platform::FileExists(c.c_str())) {
      tried += "\n  " + c + " (not found)";
      continue;
    }
    module_ = platform::LoadLibrary(c.c_str());
    if (module_ != nullptr) {
      path = c;
      break;
    }
    tried += "\n  " + c + " (could not be loaded)";
  }
  if (module_ == nullptr) {
    std::fprintf(stderr,
                 "qfx frei0r plug-in %s: cannot find the effect module libqfxdsp.so; tried:%s%s\n",
                 self.c_str(), tried.c_str(),
                 env != nullptr && *env != '\0' ? "" : "\n  (QFX_MODULE is not set)");
    return false;
  }

  auto init = reinterpret_cast<QFX_DSP_InitModuleFn>(
      platform::GetProcAddress(module_, "QFX_DSP_InitModule"));
  const DspModuleInfo* info = nullptr;
  const DspResult r = init != nullptr ? init(&info) : QFX_E_FAIL;
  if (r < 0 || info == nullptr || info->effectCount < 0 ||
      (info->effectCount > 0 && info->effects == nullptr)) {
    std::fprintf(stderr, "qfx frei0r plug-in %s: %s is not a usable effect module\n", self.c_str(),
                 path.c_str());
    platform::FreeLibrary(module_);
    module_ = nullptr;
    return false;
  }
  for (int i = 0; i < info->effectCount && effect_ == nullptr; ++i)
    if (info->effects[i].id != nullptr && id_ == info->effects[i].id) effect_ = &info->effects[i];
  if (effect_ == nullptr || (effect_->paramCount > 0 && effect_->paramTable == nullptr) ||
      effect_->paramCount < 0) {
    std::fprintf(stderr, "qfx frei0r plug-in %s: the module %s has no effect %s\n", self.c_str(),
                 path.c_str(), id_.c_str());
    effect_ = nullptr;
    return false;
  }

  // Names and explanations in English, whatever the user's language.
  const std::string english = StripExtension(path) + "_ENU.DLL";
  QFX_DSP_LookupStringFn lookup = nullptr;
  if (platform::FileExists(english.c_str())) strings_ = platform::LoadLibrary(english.c_str());
  if (strings_ != nullptr)
    lookup = reinterpret_cast<QFX_DSP_LookupStringFn>(
        platform::GetProcAddress(strings_, "QFX_DSP_LookupString"));
  const TextLookup text = [lookup](const std::string& key) {
    const char* s = lookup != nullptr ? lookup(key.c_str()) : nullptr;
    return s != nullptr ? std::string(s) : std::string();
  };

  name_ = effect_->nameKey ? text(effect_->nameKey) : std::string();
  if (name_.empty()) name_ = id_;
  explanation_.clear();
  if (effect_->descKey != nullptr && std::strcmp(effect_->descKey, "none") != 0)
    explanation_ = text(effect_->descKey);
  if (explanation_.empty() || explanation_ == name_) explanation_ = name_ + ".";
  author_ = effect_->author ? effect_->author : "";
  params_ = MapParams(*effect_, text);
  return true;
}

void Plugin::Info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  const bool ok = Load();
  info->name = name_.c_str();
  info->author = author_.c_str();
  info->plugin_type =
      ok && effect_->inputCount >= 2 ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_BGRA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = QFX_VERSION_MAJOR;
  info->minor_version = QFX_VERSION_MINOR;
  info->num_params = ok ? static_cast<int>(params_.size()) : 0;
  info->explanation = explanation_.c_str();
}

void Plugin::ParamInfo(f0r_param_info_t* info, int index) {
  if (info == nullptr) return;
  if (!Load() || index < 0 || static_cast<size_t>(index) >= params_.size()) {
    // A host asking past the end still gets strings it can print.
    info->name = "";
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = "";
    return;
  }
  const Param& p = params_[static_cast<size_t>(index)];
  info->name = p.name.c_str();
  info->type = p.type;
  info->explanation = p.explanation.c_str();
}

Instance* Plugin::Construct(unsigned width, unsigned height) {
  if (!Load()) return nullptr;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    std::fprintf(stderr, "qfx frei0r %s: unusable frame size %ux%u\n", id_.c_str(), width, height);
    return nullptr;
  }
  std::unique_ptr<Instance> instance;
  std::string error;
  try {
    instance = std::make_unique<Instance>(*this, static_cast<int>(width), static_cast<int>(height));
    if (!instance->Start(&error)) {
      std::fprintf(stderr, "qfx frei0r %s: %s\n", id_.c_str(), error.c_str());
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qfx frei0r %s: out of memory for a %ux%u instance\n", id_.c_str(), width,
                 height);
    return nullptr;
  }
  ++live_;
  return instance.release();
}

void Plugin::Destruct(Instance* instance) {
  if (instance == nullptr) return;
  delete instance;
  --live_;
}

}  // namespace qfx::frei0r
