// Parameters as the command line shows them: the kit's rows and values with qfx's usage errors,
// and the text and JSON forms of `qfx info`.
#pragma once

#include <string>
#include <vector>

#include "host/module_host.h"
#include "qfx/dsp_host.hpp"

namespace qfx::host {

using ParamRow = dsp::Param;
using ParamSetting = dsp::Setting;
using dsp::ParamBlockSize;

std::vector<ParamRow> DescribeParams(const ModuleHost& host, const DspEffectInfo& effect);

// A run of an effect's parameter rows that belong together (a layer of the free-form effect),
// from the row with id `first` up to the next group. Rows in a group may also be set by the
// group's name and theirs ("shadow-alpha"), which tells apart names several layers share.
struct ParamGroup {
  std::string first;    // id of its first row
  std::string name;     // "shadow"
  std::string heading;  // "shadow layer: a gradient behind the picture, moved by the offset"
};
// The groups of `effect`, in row order; empty for an effect shown as one list.
std::vector<ParamGroup> ParamGroupsOf(const dsp::Effect& effect);
// The name that sets `row` alone: its own when no other row shares it, else its group's name
// and its own ("key-enable"); its id when neither is unique.
std::string UniqueName(const dsp::Effect& effect, const ParamRow& row);

// The kit's lookups and parsing, with their errors as UsageError; names UniqueName gives are
// found too.
const ParamRow& FindParam(const dsp::Effect& effect, const std::string& name);
// The name among `names` nearest to a misspelt `wanted` (a few letters added, dropped, changed
// or swapped), else "".
std::string DidYouMean(const std::string& wanted, const std::vector<std::string>& names);
// "unknown effect 'NAME' ...", with the nearest alias suggested.
std::string UnknownEffect(const ModuleHost& host, const std::string& name);
ParamSetting ParseSetting(const ParamRow& row, const std::string& value);

// Human-readable forms for `qfx info` and the gallery; "-" for a null value.
std::string FormatValue(const ParamRow& row, const void* value);
// "number -1..1", "on/off", "list box|circle".
std::string TypeAndRange(const ParamRow& row);

// The row as a JSON object: id, names, type, size, editor, flags, and the minimum, maximum and
// default typed as the values are set (numbers, true/false, "#RRGGBB", [l,t,r,b], [x,y], list
// item names); a bound the row does not declare is null.
std::string ParamJson(const ParamRow& row, const std::string& description);

// The transition's Percentage row qfx moves from 0 to 1; null for other effects.
const ParamRow* PercentageRow(const dsp::Effect& effect);

}  // namespace qfx::host
