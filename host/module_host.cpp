// Loading the module, reading its catalogue and resolving display strings.
#include "host/module_host.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

#ifndef QFX_INSTALL_LIBDIR
#define QFX_INSTALL_LIBDIR "lib"
#endif

namespace qfx::host {

std::string ResultText(DspResult result) {
  const char* words = "unknown failure";
  const char* name = "";
  switch (static_cast<uint32_t>(result)) {
    case 0:
      return "S_OK (success)";
    case 0x80004005u:
      name = "E_FAIL";
      words = "unspecified failure";
      break;
    case 0x8007000Eu:
      name = "E_OUTOFMEMORY";
      words = "out of memory";
      break;
    case 0x80004003u:
      name = "E_POINTER";
      words = "invalid pointer";
      break;
    case 0x80070057u:
      name = "E_INVALIDARG";
      words = "invalid argument";
      break;
    case 0x80004004u:
      name = "E_ABORT";
      words = "operation aborted";
      break;
    case 0xE0000102u:
      name = "E_TIMEOUT";
      words = "timed out";
      break;
    default:
      break;
  }
  char buf[96];
  if (*name)
    std::snprintf(buf, sizeof buf, "%s (0x%08X, %s)", name, static_cast<unsigned>(result), words);
  else
    std::snprintf(buf, sizeof buf, "0x%08X (%s)", static_cast<unsigned>(result), words);
  return buf;
}

const char* CategoryName(int32_t category, const char* other) {
  switch (category) {
    case 10:
      return "video filter";
    case 20:
      return "transition";
    case 40:
      return "picture-in-picture";
    case 50:
      return "colour";
    default:
      return other;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Kebab(const std::string& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(words[i]);
    if (c == '_' || c == ' ' || c == '-') {
      if (!out.empty() && out.back() != '-') out += '-';
      continue;
    }
    // A capital starts a word unless it follows a digit or another capital that is not
    // itself followed by lower case ("3DDepth" -> "3d-depth", "PointA_X" -> "point-a-x").
    if (std::isupper(c) && !out.empty() && out.back() != '-') {
      const unsigned char prev = static_cast<unsigned char>(words[i - 1]);
      const bool next_lower =
          i + 1 < words.size() && std::islower(static_cast<unsigned char>(words[i + 1]));
      if (std::islower(prev) || (std::isupper(prev) && next_lower)) out += '-';
    }
    out += static_cast<char>(std::tolower(c));
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string Slug(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (c >= 0x80) {
      out += static_cast<char>(c);  // keep UTF-8 letters of translated labels
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string EffectAlias(const DspEffectInfo& effect) {
  std::string id = effect.id ? effect.id : "";
  size_t cut = id.find_last_of('_');
  std::string tail = cut == std::string::npos ? id : id.substr(cut + 1);
  while (!tail.empty() && std::isdigit(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  return Kebab(tail);
}

std::string ProgramFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

namespace {

std::string StripExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

}  // namespace

ModuleHost::ModuleHost(const std::string& path) {
  std::vector<std::string> candidates;
  if (!path.empty()) {
    candidates.push_back(path);
  } else {
    const std::string dir = ProgramFolder();
    candidates.push_back(dir + "/libqfxdsp.so");
    candidates.push_back(dir + "/../" QFX_INSTALL_LIBDIR "/qfx/libqfxdsp.so");
  }
  std::string tried;
  for (const std::string& candidate : candidates) {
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
    throw RenderError{"cannot load the effect module; tried:" + tried +
                      "\n(use --module PATH or set QFX_MODULE)"};

  auto init = reinterpret_cast<QFX_DSP_InitModuleFn>(
      platform::GetProcAddress(library_, "QFX_DSP_InitModule"));
  if (init == nullptr || platform::GetProcAddress(library_, "QFX_DSP_DeInitModule") == nullptr) {
    platform::FreeLibrary(library_);
    throw RenderError{path_ + " is not an effect module (its exports are missing)"};
  }
  const DspModuleInfo* info = nullptr;
  const DspResult r = init(&info);
  if (r != 0 || info == nullptr || info->effectCount < 0 ||
      (info->effectCount > 0 && info->effects == nullptr)) {
    platform::FreeLibrary(library_);
    throw RenderError{path_ + ": module initialisation failed: " + ResultText(r)};
  }
  info_ = info;

  // The module chose a string library for the user's language; when it found none (its own
  // handle stands in), fall back to the English one beside it, else show the keys.
  void* strings = info_->resourceHandle;
  if (strings == nullptr || strings == info_->moduleHandle) {
    const std::string english = StripExtension(path_) + "_ENU.DLL";
    if (platform::FileExists(english.c_str()))
      own_strings_ = platform::LoadLibrary(english.c_str());
    strings = own_strings_;
  }
  if (strings != nullptr)
    lookup_ = reinterpret_cast<QFX_DSP_LookupStringFn>(
        platform::GetProcAddress(strings, "QFX_DSP_LookupString"));
}

ModuleHost::~ModuleHost() {
  auto deinit = reinterpret_cast<QFX_DSP_DeInitModuleFn>(
      platform::GetProcAddress(library_, "QFX_DSP_DeInitModule"));
  if (deinit) deinit();
  platform::FreeLibrary(own_strings_);
  platform::FreeLibrary(library_);
}

std::string ModuleHost::Text(const char* key) const {
  if (key == nullptr) return {};
  if (lookup_ != nullptr) {
    const char* text = lookup_(key);
    if (text != nullptr) return text;
  }
  return key;
}

int ModuleHost::FindEffect(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (int i = 0; i < effect_count(); ++i) {
    const DspEffectInfo& e = effect(i);
    if (wanted == EffectAlias(e) || (e.id && wanted == Lower(e.id)) ||
        wanted == Lower(Text(e.nameKey)) || wanted == Slug(Text(e.nameKey)))
      return i;
  }
  char* end = nullptr;
  long index = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0' && index >= 0 && index < effect_count())
    return static_cast<int>(index);
  return -1;
}

}  // namespace qfx::host
