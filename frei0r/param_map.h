// How a catalogue row appears to a frei0r host: numbers, whole numbers and list choices as
// doubles in [0, 1] over the row's range, booleans, colours, points as two doubles (x, y) and
// rectangles as four edges. The values themselves go through the kit's normalised form.
#pragma once

#include <string>
#include <vector>

#include "qfx/dsp_host.hpp"

namespace qfx::frei0r {

struct Param {
  const dsp::Param* row = nullptr;
  int type = 0;       // F0R_PARAM_*
  int component = 0;  // point x, y (0, 1) or rectangle edge 0..3 (left, top, right, bottom)
  std::string name;   // unique within the plug-in, never the row id
  std::string explanation;
  std::string layer;  // the free-form's layer of the row ("Shadow"), else empty
};

// What a plug-in shows of its effect in a host's list.
struct Face {
  std::string name;         // "qfx White Balance": cannot collide with other frei0r packages
  std::string author;       // the project
  std::string explanation;  // never empty nor only the name
};

Face DescribePlugin(const dsp::Effect& effect, const dsp::Strings& strings);

// The frei0r parameters of `effect`, in row order (a point gives two, a rectangle four). Rows
// the module cannot read at their size, and rows of unknown types, are left out; the block
// keeps their defaults.
std::vector<Param> MapParams(const dsp::Effect& effect, const dsp::Strings& strings);

// Writes a host value (f0r_param_bool / double / color / position per `p.type`) into the
// parameter block, clamped to the row's range. A NaN leaves the stored value unchanged.
void WriteParam(const Param& p, const void* value, uint8_t* block);

// Reads the stored value back in frei0r's form.
void ReadParam(const Param& p, const uint8_t* block, void* value);

}  // namespace qfx::frei0r
