// The OBS module: one asynchronous video filter per filter effect of the catalogue, named
// "qfx <display name>" in the module's language for OBS's locale.
//
// What OBS's CPU path does not allow, and so is not offered:
// - the free-form picture-in-picture: an asynchronous filter sees only its own source's frame.
//   The one CPU call for another source's frame (obs_source_get_frame) takes that frame away
//   from the source it belongs to, and this libobs has no frame callback on sources; the
//   second picture would have to be drawn and read back from the GPU.
// - the two transitions: OBS transitions render through obs_transition_video_render, whose
//   callback receives the two scenes as GPU textures only.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <obs-module.h>

#include "obs/filter.h"
#include "obs/settings.h"

OBS_DECLARE_MODULE()

namespace {

namespace dsp = qfx::dsp;
using qfx::obs::Filter;

struct Entry {
  const dsp::Effect* effect = nullptr;
  std::string id;       // "qfx_white_balance"
  std::string display;  // "qfx White Balance"
};

std::unique_ptr<dsp::Module> g_module;
std::map<std::string, Entry> g_entries;  // by id; filled once at load
const char* g_restart_label = "Restart";

// OBS's locale ("de-DE") as the module's string library ("DEU"); English otherwise.
std::string LanguageOf(const char* locale) {
  if (locale != nullptr && (std::strncmp(locale, "de", 2) == 0) &&
      (locale[2] == '\0' || locale[2] == '-' || locale[2] == '_'))
    return "DEU";
  return "ENU";
}

void ModuleAnchor() {}

std::unique_ptr<dsp::Module> LoadModule(const std::string& language) {
  dsp::ModuleSearch search;
  const std::string here = dsp::FolderOf(reinterpret_cast<const void*>(&ModuleAnchor));
  // Installed: lib/<arch>/obs-plugins/ beside lib/<arch>/qfx/ or below lib/qfx/; built:
  // obs-plugins/ inside the build folder; in the user's plug-in folder: the installed module.
  search.folders = {here + "/../qfx", here + "/../../qfx", here + "/..", QFX_OBS_MODULE_DIR};
  search.environment = dsp::ModuleSearch::Environment::kLast;
  search.language = language;
  return std::make_unique<dsp::Module>(search);
}

// Nothing may leave through OBS's C callbacks: a body that throws is logged and reported false.
template <class Body>
bool Guarded(const char* what, const Body& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    blog(LOG_ERROR, "[qfx] %s: %s", what, e.what());
  } catch (...) {
    blog(LOG_ERROR, "[qfx] %s: an unknown exception", what);
  }
  return false;
}

const char* GetName(void* type_data) { return static_cast<Entry*>(type_data)->display.c_str(); }

void* Create(obs_data_t* settings, obs_source_t* source) {
  Filter* filter = nullptr;
  Guarded("a filter cannot be created", [&] {
    const auto it = g_entries.find(obs_source_get_id(source));
    if (it != g_entries.end()) filter = new Filter(*it->second.effect, it->second.display, settings);
  });
  return filter;
}

void Destroy(void* data) { delete static_cast<Filter*>(data); }

void Update(void* data, obs_data_t* settings) {
  Guarded("the settings cannot be taken", [&] { static_cast<Filter*>(data)->Update(settings); });
}

obs_source_frame* FilterVideo(void* data, obs_source_frame* frame) {
  return static_cast<Filter*>(data)->Video(frame);
}

bool RestartClicked(obs_properties_t*, obs_property_t*, void* data) {
  Guarded("the effect cannot restart", [&] { static_cast<Filter*>(data)->Restart(); });
  return false;
}

obs_properties_t* GetProperties(void* data, void* type_data) {
  obs_properties_t* props = obs_properties_create();
  Guarded("the properties cannot be listed",
          [&] { qfx::obs::AddProperties(*static_cast<Entry*>(type_data)->effect, props); });
  if (data != nullptr) obs_properties_add_button2(props, "restart", g_restart_label, RestartClicked, data);
  return props;
}

void GetDefaults(void* type_data, obs_data_t* settings) {
  Guarded("the defaults cannot be set",
          [&] { qfx::obs::SetDefaults(*static_cast<Entry*>(type_data)->effect, settings); });
}

// A filter of the catalogue: one input, neither a transition nor a picture-in-picture.
bool IsFilter(const dsp::Effect& e) {
  return e.inputs == 1 && !e.transition &&
         e.category != static_cast<int32_t>(dsp::Category::kPictureInPicture);
}

std::string IdOf(const dsp::Effect& e) {
  std::string id = "qfx_" + e.alias;
  for (char& c : id)
    if (c == '-') c = '_';
  return id;
}

}  // namespace

MODULE_EXPORT const char* obs_module_name(void) { return "qfx effects"; }
MODULE_EXPORT const char* obs_module_description(void) {
  return "Video filters of the qfx effect module";
}

bool obs_module_load(void) {
  std::string language;
  const bool loaded = Guarded("the effect module cannot be loaded", [&] {
    language = LanguageOf(obs_get_locale());
    try {
      g_module = LoadModule(language);
    } catch (const dsp::Error& e) {
      if (language == "ENU") throw;
      blog(LOG_WARNING, "[qfx] no strings for %s, English instead: %s", language.c_str(), e.what());
      g_module = LoadModule("ENU");
    }
    for (const dsp::Effect& e : g_module->effects()) {
      if (!IsFilter(e)) continue;
      Entry entry{&e, IdOf(e), "qfx " + e.name};
      g_entries[entry.id] = entry;
    }
  });
  if (!loaded) {  // nothing is registered yet
    g_entries.clear();
    g_module.reset();
    return false;
  }
  g_restart_label = language == "DEU" ? "Neu starten" : "Restart";
  for (auto& [id, entry] : g_entries) {
    obs_source_info info{};
    info.id = entry.id.c_str();
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults2 = GetDefaults;
    info.get_properties2 = GetProperties;
    info.filter_video = FilterVideo;
    info.type_data = &entry;
    obs_register_source(&info);
  }
  blog(LOG_INFO, "[qfx] %zu filters from %s", g_entries.size(), g_module->path().c_str());
  return true;
}

void obs_module_unload(void) {
  g_entries.clear();
  g_module.reset();
}
