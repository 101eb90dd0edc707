// Finding, loading and initialising the module and choosing its string library.
#include <cstdlib>

#include "platform/platform.h"
#include "qfx/dsp_host.hpp"

#ifndef QFX_INSTALL_LIBDIR
#define QFX_INSTALL_LIBDIR "lib"
#endif

namespace qfx::dsp {

std::vector<std::string> ModuleCandidates(const ModuleSearch& search) {
  if (!search.path.empty()) return {search.path};
  const char* env = std::getenv("QFX_MODULE");
  const bool has_env = env != nullptr && *env != '\0';
  if (has_env && search.environment == ModuleSearch::Environment::kFirst) return {env};
  std::vector<std::string> out;
  if (search.folders.empty()) {
    const std::string dir = ProgramFolder();
    out.push_back(dir + "/libqfxdsp.so");
    out.push_back(dir + "/../" QFX_INSTALL_LIBDIR "/qfx/libqfxdsp.so");
  } else {
    for (const std::string& folder : search.folders) out.push_back(folder + "/libqfxdsp.so");
  }
  if (has_env && search.environment == ModuleSearch::Environment::kLast) out.push_back(env);
  return out;
}

Module::Module(const ModuleSearch& search) {
  // The destructor does not run for a constructor that throws: what it would close is closed
  // here (a failed description or a failed allocation must not leave the module initialised).
  try {
    Open(search);
  } catch (...) {
    Close();
    throw;
  }
}

void Module::Open(const ModuleSearch& search) {
  std::string tried;
  for (const std::string& candidate : ModuleCandidates(search)) {
    if (!platform::FileExists(candidate.c_str())) {
      tried += "\n  " + candidate + " (not found)";
      continue;
    }
    library_ = platform::LoadLibrary(candidate.c_str());
    if (library_ != nullptr) {
      path_ = candidate;
      break;
    }
    tried += "\n  " + candidate + " (could not be loaded)";
  }
  if (library_ == nullptr)
    throw Error(Error::Kind::kModule, "cannot load the effect module; tried:" + tried);

  auto init = reinterpret_cast<QFX_DSP_InitModuleFn>(
      platform::GetProcAddress(library_, "QFX_DSP_InitModule"));
  if (init == nullptr || platform::GetProcAddress(library_, "QFX_DSP_DeInitModule") == nullptr)
    throw Error(Error::Kind::kModule,
                path_ + " is not a usable effect module: its exports are missing");
  const DspModuleInfo* info = nullptr;
  const DspResult r = init(&info);
  if (r != 0 || info == nullptr || info->effectCount < 0 ||
      (info->effectCount > 0 && info->effects == nullptr))
    throw Error(Error::Kind::kModule,
                path_ + " is not a usable effect module: initialisation failed: " + ResultText(r),
                "QFX_DSP_InitModule", r);
  info_ = info;  // from here on the module is initialised: Close de-initialises it

  // The module chose a string library for the user's language; when it found none (its own
  // handle stands in), or another language is asked for, open that one beside it (English
  // by default), else show the keys.
  void* strings = info_->resourceHandle;
  const bool module_choice = !search.language.empty() ? false
                             : strings != nullptr && strings != info_->moduleHandle;
  if (!module_choice) {
    const std::string file =
        StripExtension(path_) + "_" + (search.language.empty() ? "ENU" : search.language) + ".DLL";
    if (platform::FileExists(file.c_str())) own_strings_ = platform::LoadLibrary(file.c_str());
    strings = own_strings_;
  }
  if (strings != nullptr)
    strings_ = Strings(reinterpret_cast<QFX_DSP_LookupStringFn>(
        platform::GetProcAddress(strings, "QFX_DSP_LookupString")));

  for (int i = 0; i < info_->effectCount; ++i)
    effects_.push_back(DescribeEffect(info_->effects[i], i, strings_));
}

Module::~Module() { Close(); }

void Module::Close() noexcept {
  if (info_ != nullptr) {
    auto deinit = reinterpret_cast<QFX_DSP_DeInitModuleFn>(
        platform::GetProcAddress(library_, "QFX_DSP_DeInitModule"));
    if (deinit) deinit();
  }
  if (own_strings_ != nullptr) platform::FreeLibrary(own_strings_);
  if (library_ != nullptr) platform::FreeLibrary(library_);
  info_ = nullptr;
  own_strings_ = nullptr;
  library_ = nullptr;
}

const Effect* Module::FindEffect(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const Effect& e : effects_)
    if (wanted == e.alias || (!e.id.empty() && wanted == Lower(e.id)) || wanted == Lower(e.name) ||
        wanted == Slug(e.name))
      return &e;
  char* end = nullptr;
  const long index = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0' && index >= 0 && index < static_cast<long>(effects_.size()))
    return &effects_[static_cast<size_t>(index)];
  return nullptr;
}

const Effect& Module::Find(const std::string& name) const {
  const Effect* e = FindEffect(name);
  if (e == nullptr) throw Error(Error::Kind::kValue, "unknown effect '" + name + "'");
  return *e;
}

}  // namespace qfx::dsp
