// The module's two exports and its load-time entry: the own handle, and the choice of the
// localised string library "<module base>_<language>.DLL" with the "RES" fallback.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "module/catalogue.h"
#include "platform/platform.h"

namespace qfx {
namespace {

// The system's limit on a path, terminator included; the lookup's strings grow as needed.
constexpr size_t kMaxPath = PATH_MAX;

void ModuleEntry() { g_moduleInfo.moduleHandle = platform::ModuleBaseOf(&g_moduleInfo); }

// Plays the library entry point: runs once when the library is loaded, after the catalogue's
// constant data is in place.
__attribute__((constructor)) void OnLibraryLoad() { ModuleEntry(); }

// "<base>_<lang>.DLL", or empty when it is too long to name a file.
std::string CandidateName(const std::string& base, const std::string& language) {
  std::string name = base + "_" + language + ".DLL";
  return name.size() < kMaxPath ? name : std::string();
}

}  // namespace

// Removes the extension of the file-name part: /opt/fx/libqfxdsp.so -> /opt/fx/libqfxdsp.
std::string StripExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

void ChooseResourceLibrary() {
  const std::string path = platform::ModuleFileOf(&g_moduleInfo);
  if (!path.empty() && path.size() < kMaxPath) {
    const std::string base = StripExtension(path);
    const std::string language = platform::UserLanguageAbbreviation();
    std::string candidate;
    if (!language.empty() && language.size() < 8) {
      std::string localised = CandidateName(base, language);
      if (!localised.empty() && platform::FileExists(localised.c_str())) candidate = localised;
    }
    if (candidate.empty()) {
      std::string fallback = CandidateName(base, "RES");
      if (!fallback.empty() && platform::FileExists(fallback.c_str())) candidate = fallback;
    }
    if (!candidate.empty()) g_moduleInfo.resourceHandle = platform::LoadLibrary(candidate.c_str());
  }
  if (g_moduleInfo.resourceHandle == nullptr)
    g_moduleInfo.resourceHandle = g_moduleInfo.moduleHandle;
}

}  // namespace qfx

namespace qfx {
namespace {

// Several hosts in one process (plug-in wrappers, say) each pair their own Init and DeInit:
// the string library is opened by the first Init and closed by the DeInit that matches the
// last one, so no Init maps it again and no DeInit pulls it from under another host.
std::mutex g_initMutex;
int32_t g_initCount = 0;

}  // namespace
}  // namespace qfx

extern "C" __attribute__((visibility("default"))) DspResult QFX_DSP_InitModule(
    const DspModuleInfo** out) {
  if (out == nullptr) return qfx::E_FAIL;
  std::lock_guard<std::mutex> lock(qfx::g_initMutex);
  *out = &qfx::g_moduleInfo;
  if (qfx::g_moduleInfo.moduleHandle == nullptr) qfx::ModuleEntry();
  if (qfx::g_initCount == 0 || qfx::g_moduleInfo.resourceHandle == nullptr) {
    try {
      qfx::ChooseResourceLibrary();
    } catch (...) {
      // Not finding the strings is not an error: the module's own handle serves.
      if (qfx::g_moduleInfo.resourceHandle == nullptr)
        qfx::g_moduleInfo.resourceHandle = qfx::g_moduleInfo.moduleHandle;
    }
  }
  if (qfx::g_initCount < INT32_MAX) ++qfx::g_initCount;
  return 0;
}

extern "C" __attribute__((visibility("default"))) DspResult QFX_DSP_DeInitModule() {
  std::lock_guard<std::mutex> lock(qfx::g_initMutex);
  if (qfx::g_initCount > 0 && --qfx::g_initCount > 0) return 0;
  void* handle = qfx::g_moduleInfo.resourceHandle;
  if (handle != nullptr && handle != qfx::g_moduleInfo.moduleHandle)
    qfx::platform::FreeLibrary(handle);
  qfx::g_moduleInfo.resourceHandle = nullptr;
  return 0;
}
