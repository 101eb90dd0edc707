// What the kit's files share and hosts never see.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "qfx/dsp_host.hpp"

namespace qfx::dsp {

template <typename T>
T Load(const void* p) {
  T v{};
  if (p != nullptr) std::memcpy(&v, p, sizeof v);
  return v;
}

// `s` without leading and trailing blanks.
std::string Trim(const std::string& s);

// `s` cut at every `sep`, each part without surrounding blanks.
std::vector<std::string> SplitTrimmed(const std::string& s, char sep);

// The row's own bounds (finite, max above min), without the byte and list defaults.
bool DeclaredRange(const Param& p, double* lo, double* hi);

// A value of the row's type stored at `p` (a catalogue value pointer, full size).
Value ValueAt(const Param& param, const void* p);

}  // namespace qfx::dsp
