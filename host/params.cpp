// qfx's forms of parameter rows and values, on the kit's descriptors.
#include "host/params.h"

#include "host/json.h"

namespace qfx::host {

std::vector<ParamRow> DescribeParams(const ModuleHost& host, const DspEffectInfo& effect) {
  return dsp::DescribeEffect(effect, 0, host.strings()).params;
}

const ParamRow& FindParam(const dsp::Effect& effect, const std::string& name) {
  try {
    return effect.FindParam(name);
  } catch (const dsp::Error& e) {
    throw UsageError{e.what()};
  }
}

ParamSetting ParseSetting(const ParamRow& row, const std::string& value) {
  try {
    return dsp::ParseSetting(row, value);
  } catch (const dsp::Error& e) {
    throw UsageError{e.what()};
  }
}

std::string FormatValue(const ParamRow& row, const void* value) {
  return value == nullptr ? "-" : row.Format(row.Read(value));
}

std::string TypeAndRange(const ParamRow& row) {
  const std::string type = row.TypeName(), range = row.RangeText();
  return range == "on|off" || range == "any" ? type : type + " " + range;
}

const ParamRow* PercentageRow(const dsp::Effect& effect) { return effect.progress_param(); }

namespace {

// A value of the row's type as JSON; `bound` for minima and maxima (lists give indices).
std::string ValueJson(const ParamRow& row, const dsp::Value& v, bool bound) {
  switch (row.kind) {
    case dsp::Kind::kByte:
    case dsp::Kind::kInteger:
      return std::to_string(static_cast<int64_t>(v.number));
    case dsp::Kind::kList: {
      const int64_t i = static_cast<int64_t>(v.number);
      if (!bound && i >= 0 && static_cast<size_t>(i) < row.items.size())
        return JsonString(row.items[static_cast<size_t>(i)]);
      return std::to_string(i);
    }
    case dsp::Kind::kFloat:
      return JsonFloat(static_cast<float>(v.number));
    case dsp::Kind::kColour:
      return JsonString(row.Format(v));
    case dsp::Kind::kBool:
      return v.on ? "true" : "false";
    case dsp::Kind::kRect:
    case dsp::Kind::kPoint: {
      JsonArray a;
      for (int i = 0; i < (row.kind == dsp::Kind::kRect ? 4 : 2); ++i) a.Add(JsonFloat(v.components[i]));
      return a.str();
    }
    case dsp::Kind::kUnknown:
      break;
  }
  return "null";
}

}  // namespace

std::string ParamJson(const ParamRow& row, const std::string& description) {
  const DspParamInfo& p = *row.info;
  JsonObject o;
  o.Text("id", row.id)
      .Text("name", row.name)
      .Text("label", row.label)
      .Text("type", row.TypeName())
      .Number("type_code", p.paramType)
      .Number("editor", p.editorKind)
      .Number("size", p.paramSize)
      .Number("flags", p.paramFlags)
      .Number("index", p.paramIndex);
  // Bounds the row does not really declare are null, as `info` shows them.
  std::string lo = "null", hi = "null";
  double a, b;
  if (row.animatable()) {
    if (row.Range(&a, &b)) {
      dsp::Value va, vb;
      va.number = a;
      vb.number = b;
      lo = ValueJson(row, va, true);
      hi = ValueJson(row, vb, true);
    }
  } else if (row.ComponentRange(&a, &b)) {
    lo = ValueJson(row, *row.minimum, true);
    hi = ValueJson(row, *row.maximum, true);
  }
  o.Add("min", lo).Add("max", hi);
  o.Add("default", p.valueDefault ? ValueJson(row, row.default_value, false) : "null");
  if (row.is_list()) {
    JsonArray items;
    for (size_t k = 0; k < row.items.size(); ++k)
      items.Add(JsonObject().Text("name", row.items[k]).Text("label", row.item_labels[k]).str());
    o.Add("items", items.str());
  }
  o.Bool("animatable", row.animatable());
  if (!description.empty()) o.Text("description", description);
  return o.str();
}

}  // namespace qfx::host
