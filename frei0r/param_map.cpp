// Catalogue rows as frei0r parameters: names, explanations with the real ranges, and the
// conversions both ways.
#include "frei0r/param_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "frei0r/frei0r_api.h"

namespace qfx::frei0r {
namespace {

template <typename T>
T Load(const void* p) {
  T v{};
  if (p != nullptr) std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::vector<std::string> SplitList(const char* key) {
  std::vector<std::string> parts;
  std::string s = key ? key : "";
  size_t start = 0;
  for (;;) {
    size_t at = s.find(';', start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// "IDS_Vi_Param_MaskType_Name" -> "MaskType": a readable label when no strings are there.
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
  std::replace(stem.begin(), stem.end(), '_', ' ');
  return stem;
}

// Smallest minimum and largest maximum over a point's or rectangle's components: the rows give
// per-component bounds that only make sense together (a rectangle's maximum is (0, 0, 1, 1)).
void ComponentRange(const DspParamInfo& row, int count, double* lo, double* hi) {
  *lo = 0.0;
  *hi = 1.0;
  if (row.valueMin == nullptr || row.valueMax == nullptr) return;
  const float* mn = static_cast<const float*>(row.valueMin);
  const float* mx = static_cast<const float*>(row.valueMax);
  double a = Load<float>(mn), b = Load<float>(mx);
  for (int i = 1; i < count; ++i) {
    a = std::min(a, static_cast<double>(Load<float>(mn + i)));
    b = std::max(b, static_cast<double>(Load<float>(mx + i)));
  }
  if (std::isfinite(a) && std::isfinite(b) && b > a) *lo = a, *hi = b;
}

// A scalar row's bounds; false when it declares none (max not above min).
bool ScalarRange(const DspParamInfo& row, double* lo, double* hi) {
  if (row.valueMin == nullptr || row.valueMax == nullptr) return false;
  switch (row.paramType) {
    case QFX_PARAM_BYTE:
      *lo = Load<uint8_t>(row.valueMin);
      *hi = Load<uint8_t>(row.valueMax);
      break;
    case QFX_PARAM_LIST:
    case QFX_PARAM_INT:
      *lo = Load<int32_t>(row.valueMin);
      *hi = Load<int32_t>(row.valueMax);
      break;
    case QFX_PARAM_FLOAT:
      *lo = Load<float>(row.valueMin);
      *hi = Load<float>(row.valueMax);
      break;
    default:
      return false;
  }
  return std::isfinite(*lo) && std::isfinite(*hi) && *hi > *lo;
}

// How a real range reads in an explanation's last words.
std::string Unit(double lo, double hi) {
  return lo == 0.0 && hi == 1.0 ? "." : ", given as 0 to 1.";
}

// Host value in [0, 1] -> real value; NaN is caught by the callers.
double Denormalise(double x, double lo, double hi) {
  return lo + std::clamp(x, 0.0, 1.0) * (hi - lo);
}

double Normalise(double v, double lo, double hi) {
  if (!(hi > lo)) return 0.0;
  return std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
}

void WriteWhole(const Param& p, double x, uint8_t* at) {
  const double v = std::clamp(std::round(Denormalise(x, p.lo, p.hi)), p.lo, p.hi);
  if (p.size == 1)
    Store<uint8_t>(at, static_cast<uint8_t>(v));
  else
    Store<int32_t>(at, static_cast<int32_t>(v));
}

double ReadWhole(const Param& p, const uint8_t* at) {
  const double v = p.size == 1 ? Load<uint8_t>(at) : Load<int32_t>(at);
  return Normalise(v, p.lo, p.hi);
}

}  // namespace

size_t ParamBlockSize(const DspEffectInfo& effect) {
  size_t size = 0;
  for (int i = 0; i < effect.paramCount; ++i)
    size += static_cast<size_t>(std::max(effect.paramTable[i].paramSize, 0));
  return size;
}

std::vector<Param> MapParams(const DspEffectInfo& effect, const TextLookup& text) {
  std::vector<Param> params;
  std::vector<const char*> ids;  // row id of each parameter, to tell equal labels apart
  auto say = [&](const std::string& key) { return key.empty() ? std::string() : text(key); };
  size_t offset = 0;
  for (int i = 0; i < effect.paramCount; ++i) {
    const DspParamInfo& row = effect.paramTable[i];
    const size_t at = offset;
    offset += static_cast<size_t>(std::max(row.paramSize, 0));

    const std::vector<std::string> parts = SplitList(row.nameKey);
    std::string label = say(parts[0]);
    if (label.empty()) label = KeyStem(parts[0]);
    std::string desc;
    if (row.descKey != nullptr && std::strcmp(row.descKey, "none") != 0) {
      desc = say(row.descKey);
      if (desc == label) desc.clear();
    }
    const std::string lead = desc.empty() ? std::string() : desc + " ";

    Param p;
    p.offset = at;
    p.size = row.paramSize;
    p.name = label;
    double lo = 0.0, hi = 0.0;
    const bool ranged = ScalarRange(row, &lo, &hi);
    const bool list =
        row.paramType == QFX_PARAM_LIST && row.editorKind == QFX_EDITOR_LIST && parts.size() > 1;

    switch (row.paramType) {
      case QFX_PARAM_FLOAT:
        if (row.paramSize != 4) continue;
        p.kind = Kind::kNumber;
        p.type = F0R_PARAM_DOUBLE;
        if (ranged) p.lo = lo, p.hi = hi;
        p.explanation = lead + "Range " + Num(p.lo) + " to " + Num(p.hi) + Unit(p.lo, p.hi);
        break;
      case QFX_PARAM_BYTE:
      case QFX_PARAM_INT:
      case QFX_PARAM_LIST:
        if (row.paramSize != (row.paramType == QFX_PARAM_BYTE ? 1 : 4)) continue;
        p.type = F0R_PARAM_DOUBLE;
        if (list) {
          const double last = static_cast<double>(parts.size() - 2);
          p.kind = Kind::kList;
          p.lo = ranged ? std::clamp(lo, 0.0, last) : 0.0;
          p.hi = ranged ? std::clamp(hi, p.lo, last) : last;
          p.explanation = lead + "Choose by value:";
          for (int k = static_cast<int>(p.lo); k <= static_cast<int>(p.hi); ++k) {
            std::string item = say(parts[static_cast<size_t>(k) + 1]);
            if (item.empty()) item = parts[static_cast<size_t>(k) + 1];
            const double x = p.hi > p.lo ? (k - p.lo) / (p.hi - p.lo) : 0.0;
            p.explanation += (k > p.lo ? ", " : " ") + item + " " + Num(x);
          }
          p.explanation += ".";
        } else {
          p.kind = Kind::kInteger;
          if (ranged)
            p.lo = lo, p.hi = hi;
          else if (row.paramType == QFX_PARAM_BYTE)
            p.lo = 0, p.hi = 255;
          p.explanation = lead + "Whole numbers " + Num(p.lo) + " to " + Num(p.hi) +
                          ", given as 0 to 1 in steps of 1/" + Num(p.hi - p.lo) + ".";
        }
        break;
      case QFX_PARAM_BOOL:
        if (row.paramSize != 1 && row.paramSize != 4) continue;
        p.kind = Kind::kBool;
        p.type = F0R_PARAM_BOOL;
        p.explanation = desc.empty() ? "On or off." : desc;
        break;
      case QFX_PARAM_COLOR:
        if (row.paramSize != 4) continue;
        p.kind = Kind::kColor;
        p.type = F0R_PARAM_COLOR;
        p.explanation = desc.empty() ? label + " (red, green, blue)." : desc;
        break;
      case QFX_PARAM_POINT:
        if (row.paramSize != 8) continue;
        p.kind = Kind::kPosition;
        p.type = F0R_PARAM_POSITION;
        ComponentRange(row, 2, &p.lo, &p.hi);
        p.explanation = lead + "x and y from " + Num(p.lo) + " to " + Num(p.hi) +
                        " across the frame" + Unit(p.lo, p.hi);
        break;
      case QFX_PARAM_RECT: {
        if (row.paramSize != 16) continue;
        static const char* const kEdges[4] = {"left", "top", "right", "bottom"};
        static const char* const kAcross[4] = {"width", "height", "width", "height"};
        double clo, chi;
        ComponentRange(row, 4, &clo, &chi);
        for (int c = 0; c < 4; ++c) {
          Param e = p;
          e.kind = Kind::kRectEdge;
          e.type = F0R_PARAM_DOUBLE;
          e.component = c;
          e.lo = clo;
          e.hi = chi;
          e.name = label + " " + kEdges[c];
          e.explanation = lead + "The " + kEdges[c] + " edge, " + Num(clo) + " to " + Num(chi) +
                          " across the frame " + kAcross[c] + Unit(clo, chi);
          params.push_back(e);
          ids.push_back(row.id);
        }
        continue;
      }
      default:
        continue;
    }
    params.push_back(p);
    ids.push_back(row.id);
  }

  // Hosts address parameters by name: labels shared by several rows get the row's id.
  std::map<std::string, int> uses;
  for (const Param& p : params) ++uses[p.name];
  for (size_t i = 0; i < params.size(); ++i)
    if (uses[params[i].name] > 1 && ids[i] != nullptr)
      params[i].name += std::string(" (") + ids[i] + ")";
  return params;
}

void WriteParam(const Param& p, const void* value, uint8_t* block) {
  if (value == nullptr || block == nullptr) return;
  uint8_t* at = block + p.offset;
  switch (p.kind) {
    case Kind::kNumber: {
      const double x = Load<double>(value);
      if (std::isnan(x)) return;
      Store<float>(at, static_cast<float>(Denormalise(x, p.lo, p.hi)));
      break;
    }
    case Kind::kInteger:
    case Kind::kList: {
      const double x = Load<double>(value);
      if (std::isnan(x)) return;
      WriteWhole(p, x, at);
      break;
    }
    case Kind::kBool: {
      const double x = Load<double>(value);
      if (std::isnan(x)) return;
      const bool on = x >= 0.5;
      if (p.size == 1)
        Store<uint8_t>(at, on ? 1 : 0);
      else
        Store<int32_t>(at, on ? 1 : 0);
      break;
    }
    case Kind::kColor: {
      const f0r_param_color_t c = Load<f0r_param_color_t>(value);
      uint32_t word = Load<uint32_t>(at);
      const float parts[3] = {c.r, c.g, c.b};  // red in the low byte
      for (int k = 0; k < 3; ++k) {
        if (std::isnan(parts[k])) continue;
        const uint32_t byte =
            static_cast<uint32_t>(std::lround(std::clamp(parts[k], 0.0f, 1.0f) * 255.0f));
        word = (word & ~(0xFFu << (8 * k))) | (byte << (8 * k));
      }
      Store<uint32_t>(at, word & 0x00FFFFFFu);
      break;
    }
    case Kind::kPosition: {
      const f0r_param_position_t pos = Load<f0r_param_position_t>(value);
      if (!std::isnan(pos.x)) Store<float>(at, static_cast<float>(Denormalise(pos.x, p.lo, p.hi)));
      if (!std::isnan(pos.y))
        Store<float>(at + 4, static_cast<float>(Denormalise(pos.y, p.lo, p.hi)));
      break;
    }
    case Kind::kRectEdge: {
      const double x = Load<double>(value);
      if (std::isnan(x)) return;
      Store<float>(at + 4 * p.component, static_cast<float>(Denormalise(x, p.lo, p.hi)));
      break;
    }
  }
}

void ReadParam(const Param& p, const uint8_t* block, void* value) {
  if (value == nullptr || block == nullptr) return;
  const uint8_t* at = block + p.offset;
  switch (p.kind) {
    case Kind::kNumber: {
      const double x = Normalise(Load<float>(at), p.lo, p.hi);
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case Kind::kInteger:
    case Kind::kList: {
      const double x = ReadWhole(p, at);
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case Kind::kBool: {
      const bool on = p.size == 1 ? Load<uint8_t>(at) != 0 : Load<int32_t>(at) != 0;
      const double x = on ? 1.0 : 0.0;
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case Kind::kColor: {
      const uint32_t word = Load<uint32_t>(at);
      f0r_param_color_t c;
      c.r = static_cast<float>(word & 0xFF) / 255.0f;
      c.g = static_cast<float>((word >> 8) & 0xFF) / 255.0f;
      c.b = static_cast<float>((word >> 16) & 0xFF) / 255.0f;
      std::memcpy(value, &c, sizeof c);
      break;
    }
    case Kind::kPosition: {
      f0r_param_position_t pos;
      pos.x = Normalise(Load<float>(at), p.lo, p.hi);
      pos.y = Normalise(Load<float>(at + 4), p.lo, p.hi);
      std::memcpy(value, &pos, sizeof pos);
      break;
    }
    case Kind::kRectEdge: {
      const double x = Normalise(Load<float>(at + 4 * p.component), p.lo, p.hi);
      std::memcpy(value, &x, sizeof x);
      break;
    }
  }
}

}  // namespace qfx::frei0r
