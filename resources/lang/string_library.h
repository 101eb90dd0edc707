// Shared lookup for the localised string libraries: each language file defines its table and
// this header turns it into the library's one export.
#pragma once

#include <cstring>

#include "qfx/dsp_module.h"

namespace qfx::strings {

struct Entry {
  const char* key;
  const char* text;
};

// Binary search would need a sorted table; the tables are small and looked up rarely.
template <size_t N>
const char* Lookup(const Entry (&table)[N], const char* key) {
  if (key == nullptr) return nullptr;
  for (const Entry& e : table)
    if (std::strcmp(e.key, key) == 0) return e.text;
  return nullptr;
}

}  // namespace qfx::strings

#define QFX_STRING_LIBRARY(table)                                                     \
  extern "C" __attribute__((visibility("default"))) const char* QFX_DSP_LookupString( \
      const char* key) {                                                              \
    return qfx::strings::Lookup(table, key);                                          \
  }
