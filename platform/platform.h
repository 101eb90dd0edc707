// Our stand-ins for the operating-system facilities the module relies on: its own handle and
// file, the user's language, dynamic libraries and file existence. Nothing else in the tree
// calls dlopen, dlsym or dladdr.
#pragma once

#include <cstddef>
#include <string>

namespace qfx::platform {

// Load address of the module that contains `address_inside` (our instance handle), or null.
void* ModuleBaseOf(const void* address_inside);

// Full path of the module that contains `address_inside`; empty when unknown.
std::string ModuleFileOf(const void* address_inside);

// Three-letter language abbreviation of the user's locale (ENU, DEU, ...), taken from
// LC_ALL, then LC_MESSAGES, then LANG. Empty for C/POSIX or an unknown language.
std::string UserLanguageAbbreviation();

// The same mapping for one locale name such as "de_DE.UTF-8" or "fr".
std::string LanguageAbbreviationFor(const char* locale_name);

bool FileExists(const char* path);

// dlopen / dlsym / dlclose; handles are opaque.
void* LoadLibrary(const char* path);
void* GetProcAddress(void* library, const char* name);
void FreeLibrary(void* library);

}  // namespace qfx::platform
