// How a catalogue row's value appears to a frei0r host: numbers as doubles in [0, 1] over the
// row's range, booleans, colours, points as positions, rectangles as four edges, lists as a
// double that picks an item. Values from the host are clamped, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qfx/dsp_module.h"

namespace qfx::frei0r {

enum class Kind {
  kNumber,    // float row: lo + x * (hi - lo)
  kInteger,   // byte, integer and non-list type-3 rows: rounded to a whole number
  kList,      // ';' list: item lo + round(x * (hi - lo))
  kBool,      // 32-bit or one-byte 0/1
  kColor,     // 0x00BBGGRR word <-> r, g, b in [0, 1]
  kPosition,  // point row: x, y each over the row's range
  kRectEdge,  // one of a rectangle's four floats
};

struct Param {
  Kind kind = Kind::kNumber;
  int type = 0;       // F0R_PARAM_*
  size_t offset = 0;  // of the row's value in the parameter block
  int size = 0;       // the row's paramSize
  int component = 0;  // rectangle edge 0..3 (left, top, right, bottom)
  double lo = 0.0;    // real value at frei0r 0 (numbers, lists, components)
  double hi = 1.0;    // real value at frei0r 1
  std::string name;   // unique within the plug-in
  std::string explanation;
};

// Display text of a string-table key, or empty when unknown.
using TextLookup = std::function<std::string(const std::string& key)>;

// The frei0r parameters of `effect`, in row order (a rectangle gives four). Rows of a type or
// size the adapter cannot show are left out; the block keeps their defaults.
std::vector<Param> MapParams(const DspEffectInfo& effect, const TextLookup& text);

// Writes a host value (f0r_param_bool / double / color / position per `p.type`) into the
// parameter block, clamped to the row's range. A NaN leaves the stored value unchanged.
void WriteParam(const Param& p, const void* value, uint8_t* block);

// Reads the stored value back in frei0r's form.
void ReadParam(const Param& p, const uint8_t* block, void* value);

// Size of the parameter block (sum of every row's paramSize).
size_t ParamBlockSize(const DspEffectInfo& effect);

}  // namespace qfx::frei0r
