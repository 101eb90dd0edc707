// Loading the module beside the plug-in, describing the effect to frei0r and rendering its
// frames, all through the host kit.
#include "frei0r/plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

// Installed: lib/frei0r-1/ beside lib/qfx/; in the build tree the module sits one folder up;
// QFX_MODULE after both. Names and explanations in English, whatever the user's language.
dsp::ModuleSearch Search() {
  const std::string self = dsp::FolderOf(reinterpret_cast<const void*>(&Search));
  dsp::ModuleSearch s;
  s.folders = {self + "/../qfx", self + "/.."};
  s.environment = dsp::ModuleSearch::Environment::kLast;
  s.language = "ENU";
  return s;
}

bool Opaque(const uint32_t* frame, size_t pixels) {
  uint32_t all = 0xFF000000u;
  for (size_t i = 0; i < pixels; ++i) all &= frame[i];
  return (all & 0xFF000000u) == 0xFF000000u;
}

dsp::Format FormatOf(int width, int height) {
  dsp::Format f;
  f.width = width;
  f.height = height;
  f.pixel_format = QFX_PIXEL_ARGB;  // bytes B, G, R, A: frei0r's BGRA8888
  return f;
}

}  // namespace

// ---- Instance ----

Instance::Instance(const Plugin& plugin, int width, int height)
    : plugin_(plugin),
      fx_(plugin.effect(), FormatOf(width, height)),
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height)) {
  fx_.Prepare();
}

void Instance::Set(int index, const void* value) {
  const std::vector<Param>& params = plugin_.params();
  if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  WriteParam(params[static_cast<size_t>(index)], value, fx_.param_block());
}

void Instance::Get(int index, void* value) {
  const std::vector<Param>& params = plugin_.params();
  if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  ReadParam(params[static_cast<size_t>(index)], fx_.param_block(), value);
}

void Instance::Update(double seconds, const uint32_t* in1, const uint32_t* in2, uint32_t* out) {
  if (in1 == nullptr || out == nullptr) return;
  if (in2 == nullptr) in2 = in1;
  // One frame at a time: a host that slices a frame across threads calls this concurrently on
  // one instance, whose buffers and parameter block are not to be shared.
  std::lock_guard<std::mutex> guard(mutex_);
  const bool two = plugin_.effect().inputs >= 2;
  const size_t bytes = pixels_ * 4;
  // The output starts as the first clip, as in the qfx host: effects that leave pixels alone
  // show the picture underneath. Not when the output is an input the effect still has to read.
  const bool fresh = out != in1 && !(two && out == in2);
  // Over clips without transparency the result is made opaque, as in the qfx host: effects may
  // leave any alpha (pencil strokes carry 0), which would make the clip see-through where the
  // host composites by alpha.
  const bool opaque_inputs = Opaque(in1, pixels_) && (!two || Opaque(in2, pixels_));
  if (fresh) std::memcpy(out, in1, bytes);

  std::vector<dsp::ConstFrame> inputs = {{reinterpret_cast<const uint8_t*>(in1), 0}};
  if (two) inputs.push_back({reinterpret_cast<const uint8_t*>(in2), 0});
  // frei0r gives no length: the particle effects then run without fades and without end.
  dsp::Time time;
  time.position = dsp::Time::Ticks(seconds);
  try {
    fx_.Render(inputs, {reinterpret_cast<uint8_t*>(out), 0}, time);
  } catch (const dsp::Error& e) {
    // frei0r has no way to report it: say so once and hand back the first clip unchanged.
    if (!reported_)
      std::fprintf(stderr, "qfx frei0r %s: rendering failed: %s\n", plugin_.id().c_str(), e.what());
    reported_ = true;
    if (fresh) std::memcpy(out, in1, bytes);
    return;
  }
  if (opaque_inputs)
    for (size_t i = 0; i < pixels_; ++i) out[i] |= 0xFF000000u;
}

// ---- Plugin ----

Plugin::Plugin(const char* effect_id) : id_(effect_id ? effect_id : "") {}

Plugin::~Plugin() {
  if (live_.load() != 0) (void)module_.release();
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
  name_ = id_;
  explanation_ = "The qfx effect module (libqfxdsp.so) could not be loaded.";
  try {
    module_ = std::make_unique<dsp::Module>(Search());
  } catch (const dsp::Error& e) {
    const std::string why = e.what();
    const char* env = std::getenv("QFX_MODULE");
    const bool missing = why.rfind("cannot load", 0) == 0;
    std::fprintf(stderr, "qfx frei0r plug-in %s: %s%s\n", id_.c_str(), why.c_str(),
                 missing && (env == nullptr || *env == '\0') ? "\n  (QFX_MODULE is not set)" : "");
    return false;
  }
  for (const dsp::Effect& e : module_->effects())
    if (e.id == id_) effect_ = &e;
  if (effect_ == nullptr || effect_->info->paramCount < 0 ||
      (effect_->info->paramCount > 0 && effect_->info->paramTable == nullptr)) {
    std::fprintf(stderr, "qfx frei0r plug-in %s: the module %s has no effect %s\n", id_.c_str(),
                 module_->path().c_str(), id_.c_str());
    effect_ = nullptr;
    return false;
  }

  const dsp::Strings& strings = module_->strings();
  const Face face = DescribePlugin(*effect_, strings);
  name_ = face.name;
  explanation_ = face.explanation;
  author_ = face.author;
  params_ = MapParams(*effect_, strings);
  return true;
}

void Plugin::Info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  const bool ok = Load();
  info->name = name_.c_str();
  info->author = author_.c_str();
  info->plugin_type = ok && effect_->inputs >= 2 ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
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
  try {
    instance = std::make_unique<Instance>(*this, static_cast<int>(width), static_cast<int>(height));
  } catch (const dsp::Error& e) {
    std::fprintf(stderr, "qfx frei0r %s: %s\n", id_.c_str(), e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qfx frei0r %s: out of memory for a %ux%u instance\n", id_.c_str(), width,
                 height);
    return nullptr;
  }
  ++live_;
  return instance.release();  // owned by the host until f0r_destruct
}

void Plugin::Destruct(Instance* instance) {
  if (instance == nullptr) return;
  std::unique_ptr<Instance> owned(instance);
  owned.reset();
  --live_;
}

}  // namespace qfx::frei0r
