// dladdr/dlopen based module handling and locale lookup.
#include "platform/platform.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qfx::platform {

void* ModuleBaseOf(const void* address_inside) {
  Dl_info info{};
  // dladdr returns 0 on failure, the reverse of most libc calls.
  if (dladdr(address_inside, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string ModuleFileOf(const void* address_inside) {
  Dl_info info{};
  if (dladdr(address_inside, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

namespace {

struct LanguageEntry {
  const char* locale;  // "ll" or "ll_CC"
  const char* abbreviation;
};

// Territory-specific entries first; a bare language is the fallback for its other territories.
constexpr LanguageEntry kLanguages[] = {
    {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en_NZ", "ENZ"},
    {"en_IE", "ENI"}, {"en_ZA", "ENS"}, {"en", "ENU"},    {"de_AT", "DEA"}, {"de_CH", "DES"},
    {"de_LU", "DEL"}, {"de", "DEU"},    {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"},
    {"fr_LU", "FRL"}, {"fr", "FRA"},    {"it_CH", "ITS"}, {"it", "ITA"},    {"es_MX", "ESM"},
    {"es", "ESN"},    {"pt_BR", "PTB"}, {"pt", "PTG"},    {"nl_BE", "NLB"}, {"nl", "NLD"},
    {"ja", "JPN"},    {"ko", "KOR"},    {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"zh_SG", "ZHI"},
    {"zh", "CHS"},    {"ru", "RUS"},    {"pl", "PLK"},    {"cs", "CSY"},    {"sk", "SKY"},
    {"hu", "HUN"},    {"sv", "SVE"},    {"da", "DAN"},    {"nb", "NOR"},    {"no", "NOR"},
    {"nn", "NON"},    {"fi", "FIN"},    {"el", "ELL"},    {"tr", "TRK"},    {"ar", "ARA"},
    {"he", "HEB"},    {"th", "THA"},    {"uk", "UKR"},    {"ro", "ROM"},    {"bg", "BGR"},
    {"hr", "HRV"},    {"sl", "SLV"},    {"sr", "SRL"},    {"et", "ETI"},    {"lv", "LVI"},
    {"lt", "LTH"},    {"id", "IND"},    {"vi", "VIT"},    {"hi", "HIN"},    {"ca", "CAT"},
};

}  // namespace

std::string LanguageAbbreviationFor(const char* locale_name) {
  if (locale_name == nullptr) return {};
  // "ll[_CC][.codeset][@modifier]"
  std::string name;
  // Cuts the codeset and modifier, so "de_DE.UTF-8" and "de_DE@euro" both leave "de_DE".
  for (const char* p = locale_name; *p && *p != '.' && *p != '@'; ++p) name += *p;
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string language, territory;
  // Either separator is accepted and case is normalised below, so "PT-br" becomes "pt_BR", the
  // spelling the table uses.
  size_t sep = name.find_first_of("_-");
  language = name.substr(0, sep);
  if (sep != std::string::npos) territory = name.substr(sep + 1);
  // The cast to unsigned char matters: tolower and toupper are undefined for negative values other
  // than EOF.
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string full = territory.empty() ? language : language + "_" + territory;
  // The exact name is tried over the whole table before the bare language. "de_AT" gives DEA here;
  // "de_DE" has no row, so the second loop matches "de" and gives DEU.
  for (const LanguageEntry& e : kLanguages)
    if (full == e.locale) return e.abbreviation;
  for (const LanguageEntry& e : kLanguages)
    if (language == e.locale) return e.abbreviation;
  return {};
}

std::string UserLanguageAbbreviation() {
  // The first variable that is set and not empty decides, even when it maps to nothing: with
  // LC_ALL=C and LANG=de_DE the result is empty, not DEU.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return LanguageAbbreviationFor(value);
  }
  return {};
}

// True for whatever stat can reach, directories included; a dangling symbolic link counts as
// absent.
bool FileExists(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0;
}

// RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps a
// library's exports out of global lookup, which matters because each string library exports the
// same QFX_DSP_LookupString.
void* LoadLibrary(const char* path) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }

void* GetProcAddress(void* library, const char* name) {
  return library && name ? dlsym(library, name) : nullptr;
}

// dlclose drops one reference, so every successful LoadLibrary needs its own FreeLibrary.
void FreeLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace qfx::platform
