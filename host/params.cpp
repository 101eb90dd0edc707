// Parameter names, value parsing with range checks, keyframes and formatting.
#include "host/params.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/json.h"

namespace qfx::host {
namespace {

template <typename T>
T Read(const void* p) {
  T v{};
  if (p != nullptr) std::memcpy(&v, p, sizeof v);
  return v;
}

std::string Fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(Trim(s.substr(start, at - start)));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// A finite number written in full; false for anything else ("1x", "nan", "").
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "IDS_Vi_Param_MaskType_Name" -> "MaskType"; "IDS_Pi_Param_PointA_X_Name" -> "PointA_X".
std::string KeyStem(const std::string& key) {
  std::string stem = key;
  size_t p = stem.find("_Param_");
  if (p != std::string::npos)
    stem = stem.substr(p + 7);
  else if (stem.rfind("IDS_", 0) == 0)
    stem = stem.substr(4);
  for (const char* suffix : {"_Name", "_Desc"}) {
    const size_t n = std::strlen(suffix);
    if (stem.size() > n && stem.compare(stem.size() - n, n, suffix) == 0)
      stem.erase(stem.size() - n);
  }
  return stem;
}

// Range of a rectangle's or point's components: the smallest minimum and the largest maximum
// over all components (the rows give per-corner bounds that only make sense together).
void ComponentRange(const ParamRow& row, int count, float* lo, float* hi) {
  const float* mn = static_cast<const float*>(row.info->valueMin);
  const float* mx = static_cast<const float*>(row.info->valueMax);
  *lo = 0.0f;
  *hi = 0.0f;
  if (mn == nullptr || mx == nullptr) return;
  *lo = Read<float>(mn);
  *hi = Read<float>(mx);
  for (int i = 1; i < count; ++i) {
    *lo = std::min(*lo, Read<float>(mn + i));
    *hi = std::max(*hi, Read<float>(mx + i));
  }
}

// Numeric bounds of a scalar row as doubles; false when the row declares none (max <= min).
bool ScalarRange(const ParamRow& row, double* lo, double* hi) {
  const DspParamInfo& p = *row.info;
  if (p.valueMin == nullptr || p.valueMax == nullptr) return false;
  switch (p.paramType) {
    case QFX_PARAM_BYTE:
      *lo = Read<uint8_t>(p.valueMin);
      *hi = Read<uint8_t>(p.valueMax);
      break;
    case QFX_PARAM_LIST:
    case QFX_PARAM_INT:
      *lo = Read<int32_t>(p.valueMin);
      *hi = Read<int32_t>(p.valueMax);
      break;
    case QFX_PARAM_FLOAT:
      *lo = Read<float>(p.valueMin);
      *hi = Read<float>(p.valueMax);
      break;
    default:
      return false;
  }
  return *hi > *lo;
}

[[noreturn]] void Reject(const ParamRow& row, const std::string& value, const std::string& why) {
  throw UsageError{"parameter " + row.key_alias + " (" + std::string(row.info->id) + ", \"" +
                   row.label + "\"): value '" + value + "' " + why};
}

std::vector<uint8_t> Bytes(const void* p, size_t n, size_t size) {
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), p, std::min(n, size));
  return out;
}

// One scalar value for `row`, checked against its range and integrality.
double ParseScalar(const ParamRow& row, const std::string& text, const std::string& whole) {
  double v = 0.0;
  if (row.IsList()) {
    for (size_t i = 0; i < row.items.size(); ++i)
      if (Lower(text) == Lower(row.items[i]) || Lower(text) == Lower(row.item_texts[i]))
        return static_cast<double>(i);
  }
  if (!ParseNumber(text, &v))
    Reject(row, whole, row.IsList() ? "is not one of " + FormatRange(row) : "is not a number");
  const int type = row.info->paramType;
  if (type != QFX_PARAM_FLOAT && v != std::floor(v)) Reject(row, whole, "is not a whole number");
  double lo = 0, hi = 0;
  bool ranged = ScalarRange(row, &lo, &hi);
  if (type == QFX_PARAM_BYTE && !ranged) lo = 0, hi = 255, ranged = true;
  if (row.IsList() && !row.items.empty()) {
    lo = std::max(0.0, ranged ? lo : 0.0);
    hi = ranged ? std::min(hi, static_cast<double>(row.items.size() - 1))
                : static_cast<double>(row.items.size() - 1);
    ranged = true;
  }
  if (type == QFX_PARAM_FLOAT) {
    // Compare what the module will see: the value rounded to single precision.
    const float f = static_cast<float>(v);
    if (ranged && (f < static_cast<float>(lo) || f > static_cast<float>(hi)))
      Reject(row, whole, "is outside the allowed range " + FormatRange(row));
    return f;
  }
  if (ranged && (v < lo || v > hi))
    Reject(row, whole, "is outside the allowed range " + FormatRange(row));
  if (v < INT32_MIN || v > INT32_MAX) Reject(row, whole, "is too large");
  return v;
}

std::vector<uint8_t> ScalarBytes(const ParamRow& row, double v) {
  const size_t size = static_cast<size_t>(std::max(row.info->paramSize, 0));
  switch (row.info->paramType) {
    case QFX_PARAM_FLOAT: {
      const float f = static_cast<float>(v);
      return Bytes(&f, sizeof f, size);
    }
    case QFX_PARAM_BYTE: {
      const uint8_t b = static_cast<uint8_t>(std::lround(v));
      return Bytes(&b, 1, size);
    }
    default: {
      const int32_t i = static_cast<int32_t>(std::lround(v));
      return Bytes(&i, sizeof i, size);
    }
  }
}

}  // namespace

bool ParamRow::IsScalar() const {
  switch (info->paramType) {
    case QFX_PARAM_BYTE:
    case QFX_PARAM_INT:
    case QFX_PARAM_FLOAT:
      return true;
    case QFX_PARAM_LIST:
      return !IsList();
    default:
      return false;
  }
}

size_t ParamBlockSize(const DspEffectInfo& effect) {
  size_t size = 0;
  for (int i = 0; i < effect.paramCount; ++i)
    size += static_cast<size_t>(std::max(effect.paramTable[i].paramSize, 0));
  return size;
}

std::vector<ParamRow> DescribeParams(const ModuleHost& host, const DspEffectInfo& effect) {
  std::vector<ParamRow> rows;
  size_t offset = 0;
  for (int i = 0; i < effect.paramCount; ++i) {
    ParamRow row;
    row.info = &effect.paramTable[i];
    row.offset = offset;
    offset += static_cast<size_t>(std::max(row.info->paramSize, 0));
    std::vector<std::string> parts = Split(row.info->nameKey ? row.info->nameKey : "", ';');
    row.label = host.Text(parts[0].c_str());
    row.key_alias = Kebab(KeyStem(parts[0]));
    row.label_alias = Slug(row.label);
    for (size_t k = 1; k < parts.size(); ++k) {
      row.items.push_back(parts[k]);
      row.item_texts.push_back(host.Text(parts[k].c_str()));
    }
    rows.push_back(row);
  }
  return rows;
}

const ParamRow& FindParam(const std::vector<ParamRow>& rows, const std::string& name,
                          const std::string& effect_alias) {
  const std::string wanted = Lower(name);
  for (const ParamRow& row : rows)
    if (row.info->id && wanted == Lower(row.info->id)) return row;
  std::vector<const ParamRow*> hits;
  for (const ParamRow& row : rows)
    if (wanted == row.key_alias || Slug(name) == row.label_alias) hits.push_back(&row);
  if (hits.size() == 1) return *hits[0];
  if (hits.size() > 1) {
    std::string ids;
    for (const ParamRow* r : hits) ids += std::string(ids.empty() ? "" : ", ") + r->info->id;
    throw UsageError{"parameter name '" + name + "' is shared by " + ids + " of " + effect_alias +
                     "; use the id"};
  }
  std::string known;
  for (const ParamRow& row : rows)
    known += std::string(known.empty() ? "" : ", ") + row.info->id + " (" + row.key_alias + ")";
  throw UsageError{"effect " + effect_alias + " has no parameter '" + name + "'" +
                   (known.empty() ? std::string("; it has none") : "; it has " + known)};
}

ParamSetting ParseSetting(const ParamRow& row, const std::string& value) {
  ParamSetting s;
  s.row = &row;
  const DspParamInfo& p = *row.info;
  const size_t size = static_cast<size_t>(std::max(p.paramSize, 0));
  const std::string v = Trim(value);

  if (v.find('@') != std::string::npos) {
    if (!row.IsScalar())
      Reject(row, value, "has keyframes, but only numeric parameters can be animated");
    for (const std::string& key : Split(v, ',')) {
      size_t at = key.find('@');
      double t = 0.0;
      if (at == std::string::npos || !ParseNumber(Trim(key.substr(at + 1)), &t) || t < 0)
        Reject(row, value, "is not a keyframe list VALUE@SECONDS,VALUE@SECONDS,...");
      // A bad value names its own key, not the whole list.
      s.keys.emplace_back(t, ParseScalar(row, Trim(key.substr(0, at)), Trim(key)));
    }
    std::stable_sort(s.keys.begin(), s.keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    s.bytes = ScalarBytes(row, s.keys.front().second);
    return s;
  }

  switch (p.paramType) {
    case QFX_PARAM_BYTE:
    case QFX_PARAM_INT:
    case QFX_PARAM_FLOAT:
    case QFX_PARAM_LIST:
      s.bytes = ScalarBytes(row, ParseScalar(row, v, value));
      break;
    case QFX_PARAM_BOOL: {
      const std::string l = Lower(v);
      int32_t b;
      if (l == "on" || l == "true" || l == "yes" || l == "1")
        b = 1;
      else if (l == "off" || l == "false" || l == "no" || l == "0")
        b = 0;
      else
        Reject(row, value, "is not on or off");
      s.bytes = Bytes(&b, size == 1 ? 1 : sizeof b, size);
      break;
    }
    case QFX_PARAM_COLOR: {
      std::string hex = v[0] == '#' ? v.substr(1) : v;
      if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Reject(row, value, "is not a colour #RRGGBB");
      const uint32_t rgb = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
      // Colour words keep red in the low byte.
      const uint32_t word = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
      s.bytes = Bytes(&word, sizeof word, size);
      break;
    }
    case QFX_PARAM_RECT:
    case QFX_PARAM_POINT: {
      const int n = p.paramType == QFX_PARAM_RECT ? 4 : 2;
      std::vector<std::string> parts = Split(v, ',');
      if (static_cast<int>(parts.size()) != n)
        Reject(row, value,
               n == 4 ? "is not a rectangle left,top,right,bottom" : "is not a point x,y");
      float lo, hi;
      ComponentRange(row, n, &lo, &hi);
      float f[4] = {};
      for (int i = 0; i < n; ++i) {
        double d;
        if (!ParseNumber(parts[i], &d)) Reject(row, value, "has a component that is not a number");
        f[i] = static_cast<float>(d);
        if (hi > lo && (f[i] < lo || f[i] > hi))
          Reject(row, value, "is outside the allowed range " + FormatRange(row));
      }
      s.bytes = Bytes(f, sizeof(float) * n, size);
      break;
    }
    default:
      Reject(row, value, "cannot be set: unknown parameter type " + std::to_string(p.paramType));
  }
  return s;
}

void ParamSetting::Apply(uint8_t* block, double seconds) const {
  std::vector<uint8_t> now;
  const std::vector<uint8_t>* src = &bytes;
  if (!keys.empty()) {
    double v = keys.front().second;
    if (seconds >= keys.back().first) {
      v = keys.back().second;
    } else {
      for (size_t i = 1; i < keys.size(); ++i) {
        if (seconds < keys[i].first) {
          const auto& a = keys[i - 1];
          const auto& b = keys[i];
          if (seconds > a.first)
            v = a.second + (b.second - a.second) * (seconds - a.first) / (b.first - a.first);
          else
            v = a.second;
          break;
        }
      }
    }
    now = ScalarBytes(*row, v);
    src = &now;
  }
  std::memcpy(block + row->offset, src->data(), src->size());
}

std::string TypeName(const ParamRow& row) {
  switch (row.info->paramType) {
    case QFX_PARAM_BYTE:
      return "byte";
    case QFX_PARAM_LIST:
      return row.IsList() ? "list" : "integer";
    case QFX_PARAM_INT:
      return "integer";
    case QFX_PARAM_FLOAT:
      return "number";
    case QFX_PARAM_COLOR:
      return "colour";
    case QFX_PARAM_BOOL:
      return "on/off";
    case QFX_PARAM_RECT:
      return "rectangle";
    case QFX_PARAM_POINT:
      return "point";
    default:
      return "type " + std::to_string(row.info->paramType);
  }
}

std::string FormatValue(const ParamRow& row, const void* value) {
  if (value == nullptr) return "-";
  switch (row.info->paramType) {
    case QFX_PARAM_BYTE:
      return std::to_string(Read<uint8_t>(value));
    case QFX_PARAM_LIST: {
      const int32_t i = Read<int32_t>(value);
      if (row.IsList() && i >= 0 && static_cast<size_t>(i) < row.items.size()) return row.items[i];
      return std::to_string(i);
    }
    case QFX_PARAM_INT:
      return std::to_string(Read<int32_t>(value));
    case QFX_PARAM_FLOAT:
      return Fmt(Read<float>(value));
    case QFX_PARAM_COLOR: {
      const uint32_t w = Read<uint32_t>(value);
      char buf[16];
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
      return buf;
    }
    case QFX_PARAM_BOOL:
      return (row.info->paramSize == 1 ? Read<uint8_t>(value) : Read<int32_t>(value)) ? "on"
                                                                                      : "off";
    case QFX_PARAM_RECT:
    case QFX_PARAM_POINT: {
      const int n = row.info->paramType == QFX_PARAM_RECT ? 4 : 2;
      const float* f = static_cast<const float*>(value);
      std::string out;
      for (int i = 0; i < n; ++i) out += (i ? "," : "") + Fmt(Read<float>(f + i));
      return out;
    }
    default:
      return "?";
  }
}

std::string FormatRange(const ParamRow& row) {
  const DspParamInfo& p = *row.info;
  if (row.IsList()) {
    std::string out;
    for (size_t i = 0; i < row.items.size(); ++i) out += (i ? "|" : "") + row.items[i];
    return out;
  }
  switch (p.paramType) {
    case QFX_PARAM_BOOL:
      return "on|off";
    case QFX_PARAM_COLOR:
      return "#RRGGBB";
    case QFX_PARAM_RECT:
    case QFX_PARAM_POINT: {
      float lo, hi;
      const int n = p.paramType == QFX_PARAM_RECT ? 4 : 2;
      ComponentRange(row, n, &lo, &hi);
      std::string what = n == 4 ? "l,t,r,b" : "x,y";
      return hi > lo ? what + " each " + Fmt(lo) + ".." + Fmt(hi) : what;
    }
    default: {
      double lo, hi;
      if (ScalarRange(row, &lo, &hi)) return Fmt(lo) + ".." + Fmt(hi);
      if (p.paramType == QFX_PARAM_BYTE) return "0..255";
      return "any";
    }
  }
}

std::string TypeAndRange(const ParamRow& row) {
  const std::string type = TypeName(row), range = FormatRange(row);
  return range == "on|off" || range == "any" ? type : type + " " + range;
}

}  // namespace qfx::host

namespace qfx::host {
namespace {

// A value of the row's type as JSON; `bound` for minima and maxima (lists give indices).
std::string ValueJson(const ParamRow& row, const void* value, bool bound) {
  if (value == nullptr) return "null";
  switch (row.info->paramType) {
    case QFX_PARAM_BYTE:
      return std::to_string(Read<uint8_t>(value));
    case QFX_PARAM_LIST: {
      const int32_t i = Read<int32_t>(value);
      if (!bound && row.IsList() && i >= 0 && static_cast<size_t>(i) < row.items.size())
        return JsonString(row.items[i]);
      return std::to_string(i);
    }
    case QFX_PARAM_INT:
      return std::to_string(Read<int32_t>(value));
    case QFX_PARAM_FLOAT:
      return JsonFloat(Read<float>(value));
    case QFX_PARAM_COLOR:
      return JsonString(FormatValue(row, value));
    case QFX_PARAM_BOOL:
      return FormatValue(row, value) == "on" ? "true" : "false";
    case QFX_PARAM_RECT:
    case QFX_PARAM_POINT: {
      const int n = row.info->paramType == QFX_PARAM_RECT ? 4 : 2;
      const float* f = static_cast<const float*>(value);
      JsonArray a;
      for (int i = 0; i < n; ++i) a.Add(JsonFloat(Read<float>(f + i)));
      return a.str();
    }
    default:
      return "null";
  }
}

}  // namespace

std::string ParamJson(const ParamRow& row, const std::string& description) {
  const DspParamInfo& p = *row.info;
  JsonObject o;
  o.Text("id", p.id ? p.id : "")
      .Text("name", row.key_alias)
      .Text("label", row.label)
      .Text("type", TypeName(row))
      .Number("type_code", p.paramType)
      .Number("editor", p.editorKind)
      .Number("size", p.paramSize)
      .Number("flags", p.paramFlags)
      .Number("index", p.paramIndex);
  // Bounds the row does not really declare (max not above min) are null, as `info` shows them.
  std::string lo = "null", hi = "null";
  if (row.IsScalar()) {
    double a, b;
    if (ScalarRange(row, &a, &b)) {
      lo = ValueJson(row, p.valueMin, true);
      hi = ValueJson(row, p.valueMax, true);
    } else if (p.paramType == QFX_PARAM_BYTE) {
      lo = "0";
      hi = "255";
    }
  } else if (p.paramType == QFX_PARAM_RECT || p.paramType == QFX_PARAM_POINT) {
    float a, b;
    ComponentRange(row, p.paramType == QFX_PARAM_RECT ? 4 : 2, &a, &b);
    if (b > a) {
      lo = ValueJson(row, p.valueMin, true);
      hi = ValueJson(row, p.valueMax, true);
    }
  }
  o.Add("min", lo).Add("max", hi);
  o.Add("default", ValueJson(row, p.valueDefault, false));
  if (row.IsList()) {
    JsonArray items;
    for (size_t k = 0; k < row.items.size(); ++k)
      items.Add(JsonObject().Text("name", row.items[k]).Text("label", row.item_texts[k]).str());
    o.Add("items", items.str());
  }
  o.Bool("animatable", row.IsScalar());
  if (!description.empty()) o.Text("description", description);
  return o.str();
}

}  // namespace qfx::host
