// Catalogue rows as frei0r parameters: names and explanations with the real ranges; the values
// cross in the kit's normalised form, one component at a time.
#include "frei0r/param_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "frei0r/frei0r_api.h"

namespace qfx::frei0r {
namespace {

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// How a real range reads in an explanation's last words.
std::string Unit(double lo, double hi) {
  return lo == 0.0 && hi == 1.0 ? "." : ", given as 0 to 1.";
}

// The English label, else the key's stem in words ("MaskType", "Edge Inten").
std::string Label(const dsp::Param& row, const dsp::Strings& strings) {
  std::string label = strings.Lookup(row.name_key);
  if (label.empty()) {
    label = row.stem;
    std::replace(label.begin(), label.end(), '_', ' ');
  }
  return label;
}

// What a number row says about its values after its description.
std::string Scalar(const dsp::Param& row, const dsp::Strings& strings) {
  double lo, hi;
  row.NormalRange(&lo, &hi);
  if (row.kind == dsp::Kind::kFloat) return "Range " + Num(lo) + " to " + Num(hi) + Unit(lo, hi);
  if (row.is_list() && !row.items.empty()) {
    std::string text = "Choose by value:";
    for (int k = static_cast<int>(lo); k <= static_cast<int>(hi); ++k) {
      const std::string& key = row.items[static_cast<size_t>(k)];
      std::string item = strings.Lookup(key);
      if (item.empty()) item = key;
      const double x = hi > lo ? (k - lo) / (hi - lo) : 0.0;
      text += (k > lo ? ", " : " ") + item + " " + Num(x);
    }
    return text + ".";
  }
  return "Whole numbers " + Num(lo) + " to " + Num(hi) + ", given as 0 to 1 in steps of 1/" +
         Num(hi - lo) + ".";
}

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Put(void* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

std::vector<Param> MapParams(const dsp::Effect& effect, const dsp::Strings& strings) {
  std::vector<Param> params;
  for (const dsp::Param& row : effect.params) {
    if (!row.usable()) continue;
    const std::string label = Label(row, strings);
    std::string desc = row.description;
    if (desc == label) desc.clear();
    const std::string lead = desc.empty() ? std::string() : desc + " ";
    double lo, hi;
    row.NormalRange(&lo, &hi);

    Param p;
    p.row = &row;
    p.name = label;
    switch (row.kind) {
      case dsp::Kind::kFloat:
      case dsp::Kind::kByte:
      case dsp::Kind::kInteger:
      case dsp::Kind::kList:
        p.type = F0R_PARAM_DOUBLE;
        p.explanation = lead + Scalar(row, strings);
        break;
      case dsp::Kind::kBool:
        p.type = F0R_PARAM_BOOL;
        p.explanation = desc.empty() ? "On or off." : desc;
        break;
      case dsp::Kind::kColour:
        p.type = F0R_PARAM_COLOR;
        p.explanation = desc.empty() ? label + " (red, green, blue)." : desc;
        break;
      case dsp::Kind::kPoint:
        p.type = F0R_PARAM_POSITION;
        p.explanation = lead + "x and y from " + Num(lo) + " to " + Num(hi) + " across the frame" +
                        Unit(lo, hi);
        break;
      case dsp::Kind::kRect: {
        static const char* const kEdges[4] = {"left", "top", "right", "bottom"};
        static const char* const kAcross[4] = {"width", "height", "width", "height"};
        for (int c = 0; c < 4; ++c) {
          Param e = p;
          e.type = F0R_PARAM_DOUBLE;
          e.component = c;
          e.name = label + " " + kEdges[c];
          e.explanation = lead + "The " + kEdges[c] + " edge, " + Num(lo) + " to " + Num(hi) +
                          " across the frame " + kAcross[c] + Unit(lo, hi);
          params.push_back(e);
        }
        continue;
      }
      case dsp::Kind::kUnknown:
        continue;
    }
    params.push_back(p);
  }

  // Hosts address parameters by name: labels shared by several rows get the row's id.
  std::map<std::string, int> uses;
  for (const Param& p : params) ++uses[p.name];
  for (Param& p : params)
    if (uses[p.name] > 1 && !p.row->id.empty()) p.name += " (" + p.row->id + ")";
  return params;
}

void WriteParam(const Param& p, const void* value, uint8_t* block) {
  if (value == nullptr || block == nullptr) return;
  switch (p.type) {
    case F0R_PARAM_COLOR: {
      const auto c = Load<f0r_param_color_t>(value);
      p.row->StoreNormal(block, c.r, 0);
      p.row->StoreNormal(block, c.g, 1);
      p.row->StoreNormal(block, c.b, 2);
      break;
    }
    case F0R_PARAM_POSITION: {
      const auto pos = Load<f0r_param_position_t>(value);
      p.row->StoreNormal(block, pos.x, 0);
      p.row->StoreNormal(block, pos.y, 1);
      break;
    }
    default:  // doubles and booleans (f0r_param_bool is a double)
      p.row->StoreNormal(block, Load<double>(value), p.component);
      break;
  }
}

void ReadParam(const Param& p, const uint8_t* block, void* value) {
  if (value == nullptr || block == nullptr) return;
  switch (p.type) {
    case F0R_PARAM_COLOR: {
      f0r_param_color_t c;
      c.r = static_cast<float>(p.row->LoadNormal(block, 0));
      c.g = static_cast<float>(p.row->LoadNormal(block, 1));
      c.b = static_cast<float>(p.row->LoadNormal(block, 2));
      Put(value, c);
      break;
    }
    case F0R_PARAM_POSITION: {
      f0r_param_position_t pos;
      pos.x = p.row->LoadNormal(block, 0);
      pos.y = p.row->LoadNormal(block, 1);
      Put(value, pos);
      break;
    }
    default:
      Put(value, p.row->LoadNormal(block, p.component));
      break;
  }
}

}  // namespace qfx::frei0r
