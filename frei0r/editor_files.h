// The editors' descriptions of the plug-ins, made from the same parameter mapping the plug-ins
// use: Kdenlive effect and transition files, and Shotcut filter folders.
#pragma once

#include <string>
#include <vector>

#include "frei0r/param_map.h"
#include "qfx/dsp_host.hpp"

namespace qfx::frei0r {

struct EditorFile {
  std::string path;  // relative: "kdenlive/effects/frei0r_qfx_dreamy.xml"
  std::string text;
};

// A frei0r double as an editor shows it: a list's values, or a number whose shown value is
// the real one less `shift` (Kdenlive applies a factor but no offset, so ranges that do not
// start at 0 are shown from 0), with the frei0r value = shown / factor.
struct Shown {
  bool list = false;
  double real_lo = 0, real_hi = 1;  // what frei0r's 0 and 1 mean
  double shift = 0;                 // real_lo
  double factor = 1;                // real_hi - real_lo (1 when the range is empty)
  int decimals = 3;                 // 0 for whole numbers
  std::vector<std::string> values;  // lists: the frei0r value of each item, as text
  std::vector<std::string> labels;  // lists: the item's English text
};
Shown ShowDouble(const Param& p, const dsp::Strings& strings);

// The frei0r value of every parameter at the row's default (doubles and booleans; colours as
// their first component, which callers do not use).
std::vector<double> DefaultNormals(const dsp::Effect& effect, const std::vector<Param>& params);

// "#RRGGBB" of a colour row's default.
std::string DefaultColour(const Param& p);

// The files for one plug-in: `file` is its file name without ".so" ("qfx_dreamy"). Filters get
// a Kdenlive effect and a Shotcut folder, mixers a Kdenlive transition (Shotcut has no frei0r
// transitions).
std::vector<EditorFile> EditorFiles(const std::string& file, const dsp::Effect& effect,
                                    const dsp::Strings& strings);

}  // namespace qfx::frei0r
