// Parameters as the command line sees them: names and aliases, parsing and checking values
// against a row's range, keyframes, and writing values into the parameter block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_host.h"
#include "qfx/dsp_module.h"

namespace qfx::host {

// One row of an effect's schema, with the names a user may call it by.
struct ParamRow {
  const DspParamInfo* info = nullptr;
  size_t offset = 0;               // in the parameter block
  std::string label;               // display text of the label key
  std::string key_alias;           // from the key: "IDS_Vi_Param_MaskType_Name" -> "mask-type"
  std::string label_alias;         // from the display text: "Mask type" -> "mask-type"
  std::vector<std::string> items;  // list items (the ';' parts of the key), raw
  std::vector<std::string> item_texts;

  bool IsList() const {
    return info->paramType == QFX_PARAM_LIST && info->editorKind == QFX_EDITOR_LIST;
  }
  // Byte, integer, float and non-list type-3 rows; these may carry keyframes.
  bool IsScalar() const;
};

std::vector<ParamRow> DescribeParams(const ModuleHost& host, const DspEffectInfo& effect);

// Size of the parameter block (sum of every row's paramSize).
size_t ParamBlockSize(const DspEffectInfo& effect);

// Finds a row by id ("P1"), key alias or label alias, case-insensitive. Throws UsageError
// naming the candidates when the name is unknown or shared by several rows.
const ParamRow& FindParam(const std::vector<ParamRow>& rows, const std::string& name,
                          const std::string& effect_alias);

// A parsed value: the bytes to write into the block (paramSize of them), or for scalars a
// list of (time in seconds, value) keys interpolated linearly.
struct ParamSetting {
  const ParamRow* row = nullptr;
  std::vector<uint8_t> bytes;
  std::vector<std::pair<double, double>> keys;  // empty: constant `bytes`

  // Writes the value at `seconds` into `block`.
  void Apply(uint8_t* block, double seconds) const;
};

// Parses VALUE for `row`: numbers, on/off, #RRGGBB, l,t,r,b, x,y, list items by name or
// index, or keyframes V1@T1,V2@T2 for scalar rows. Throws UsageError naming the parameter,
// the value and the allowed range.
ParamSetting ParseSetting(const ParamRow& row, const std::string& value);

// Human-readable forms for `qfx info` and the gallery.
std::string TypeName(const ParamRow& row);
std::string FormatValue(const ParamRow& row, const void* value);
std::string FormatRange(const ParamRow& row);
// "number -1..1", "on/off", "list box|circle".
std::string TypeAndRange(const ParamRow& row);

// The row as a JSON object: id, names, type, size, editor, flags, and the minimum, maximum and
// default typed as the values are set (numbers, true/false, "#RRGGBB", [l,t,r,b], [x,y], list
// item names); a bound the row does not declare is null.
std::string ParamJson(const ParamRow& row, const std::string& description);

}  // namespace qfx::host
