// Catalogue rows as frei0r parameters: names and explanations with the real ranges; the values
// cross in the kit's normalised form, one component at a time.
#include "frei0r/param_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "frei0r/frei0r_api.h"

#ifndef QFX_FREI0R_AUTHOR
#define QFX_FREI0R_AUTHOR "qfx-dsp"
#endif

namespace qfx::frei0r {
namespace {

// Display names carry this, so "White Balance" never meets another package's element name.
constexpr char kNamePrefix[] = "qfx ";

// Written for the plug-ins where the string library has no description of its own.
struct Written {
  const char* effect_id;
  const char* text;
};
constexpr Written kDescriptions[] = {
    {"Qfx_Dsp_Co_WhiteBalance",
     "Removes a colour cast: the colour you pick as reference, which should be grey, becomes the "
     "grey of its own brightness, while black and white stay as they are."},
    {"DSP_TR_AlphaTransition",
     "A fan wipe: the next clip sweeps in from twelve o'clock both ways round to six, through a "
     "soft edge that can be coloured."},
};

// The free-form's rows fall into layers the catalogue does not name; from each row on, the
// rows belong to `layer` and, when `qualify`, their labels start with it ("Shadow blur radius").
struct LayerStart {
  const char* effect_id;
  const char* row_id;
  const char* layer;
  bool qualify;
};
constexpr LayerStart kLayers[] = {
    {"Qfx_Dsp_Pi_Freeform", "P0", "Corners", false},
    {"Qfx_Dsp_Pi_Freeform", "P8", "Key", true},
    {"Qfx_Dsp_Pi_Freeform", "P11", "Overall", true},  // the opacity every layer is under
    {"Qfx_Dsp_Pi_Freeform", "P12", "Picture", true},
    {"Qfx_Dsp_Pi_Freeform", "P15", "Shadow", true},
    {"Qfx_Dsp_Pi_Freeform", "P23", "Border", true},
};

// "Blur radius" under "Shadow" reads "Shadow blur radius"; "Shadow gradient" stays.
std::string Qualified(const std::string& layer, const std::string& label) {
  if (label.size() >= layer.size() &&
      std::equal(layer.begin(), layer.end(), label.begin(),
                 [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
    return label;
  std::string rest = label;
  // Lower the first letter unless the word is an abbreviation ("RGB", "3D").
  if (rest.size() > 1 && std::isupper(static_cast<unsigned char>(rest[0])) &&
      !std::isupper(static_cast<unsigned char>(rest[1])))
    rest[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
  return layer + " " + rest;
}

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

Face DescribePlugin(const dsp::Effect& effect, const dsp::Strings& strings) {
  Face face;
  std::string name = effect.info->nameKey ? strings.Lookup(effect.info->nameKey) : std::string();
  if (name.empty()) name = effect.id;
  face.name = kNamePrefix + name;
  face.author = QFX_FREI0R_AUTHOR;
  face.explanation = effect.description;
  if (face.explanation == name || face.explanation == name + ".") face.explanation.clear();
  for (const Written& w : kDescriptions)
    if (face.explanation.empty() && effect.id == w.effect_id) face.explanation = w.text;
  if (face.explanation.empty()) face.explanation = "The qfx effect " + name + ".";
  return face;
}

std::vector<Param> MapParams(const dsp::Effect& effect, const dsp::Strings& strings) {
  std::vector<Param> params;
  const LayerStart* layer = nullptr;
  for (const dsp::Param& row : effect.params) {
    for (const LayerStart& l : kLayers)
      if (effect.id == l.effect_id && row.id == l.row_id) layer = &l;
    if (!row.usable()) continue;
    std::string label = Label(row, strings);
    if (layer != nullptr && layer->qualify) label = Qualified(layer->layer, label);
    std::string desc = row.description;
    if (desc == label) desc.clear();
    const std::string lead = desc.empty() ? std::string() : desc + " ";
    double lo, hi;
    row.NormalRange(&lo, &hi);

    Param p;
    p.row = &row;
    p.name = label;
    if (layer != nullptr) p.layer = layer->layer;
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
      case dsp::Kind::kPoint: {
        // Two doubles, not a frei0r position: MLT passes no positions to its plug-ins, so only
        // numbers can be set and keyframed in every host.
        static const char* const kAxes[2] = {"X", "Y"};
        static const char* const kAcross[2] = {"width", "height"};
        for (int c = 0; c < 2; ++c) {
          Param e = p;
          e.type = F0R_PARAM_DOUBLE;
          e.component = c;
          e.name = label + " " + kAxes[c];
          e.explanation = lead + kAxes[c] + " from " + Num(lo) + " to " + Num(hi) +
                          " across the frame " + kAcross[c] + Unit(lo, hi);
          params.push_back(e);
        }
        continue;
      }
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

  // Hosts address parameters by name (GStreamer makes property names of them): a label that is
  // still shared is numbered in row order ("Opacity", "Opacity 2").
  std::map<std::string, int> uses, seen;
  for (const Param& p : params) ++uses[p.name];
  for (Param& p : params) {
    if (uses[p.name] < 2) continue;
    const int n = ++seen[p.name];
    if (n > 1) p.name += " " + std::to_string(n);
  }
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
    default:
      Put(value, p.row->LoadNormal(block, p.component));
      break;
  }
}

}  // namespace qfx::frei0r
