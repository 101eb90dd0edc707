// Catalogue rows as OBS properties and settings (see settings.h).
#include "obs/settings.h"

#include <algorithm>
#include <cmath>

namespace qfx::obs {
namespace {

using dsp::Lower;

// Entry i is both a key suffix and the index into v.components in StoreSettings and LoadSettings,
// so reordering an array swaps stored numbers, and a renamed entry no longer finds values saved
// under the old key.
const char* const kPointParts[] = {"x", "y"};
const char* const kRectParts[] = {"left", "top", "right", "bottom"};

// Bounds for a row's slider; rows that declare none get 0..1 for fractions and a wide span
// for whole numbers.
void Bounds(const dsp::Param& p, double* lo, double* hi) {
  // Points and rectangles ask for the range of a component, other kinds for that of the whole row;
  // the fallback below applies only when that call returns false.
  const bool parts = p.kind == dsp::Kind::kPoint || p.kind == dsp::Kind::kRect;
  if (parts ? p.ComponentRange(lo, hi) : p.Range(lo, hi)) return;
  *lo = 0.0;
  *hi = p.kind == dsp::Kind::kInteger ? 1000000.0 : 1.0;
}

// Fits a stored number to the same bounds the controls use: with 0..1, 1.7 becomes 1.0.
double Clamped(const dsp::Param& p, double v, double fallback) {
  double lo, hi;
  Bounds(p, &lo, &hi);
  // NaN has to be caught first: every comparison in std::clamp is false for it, so it would come
  // back unchanged and reach the block.
  if (std::isnan(v)) return fallback;
  return std::clamp(v, lo, hi);
}

// The label when the module has one, else the row's stem in words.
std::string Label(const dsp::Param& p) {
  // A label equal to its key counts as missing; a stem such as "edge_width" then reads "edge
  // width".
  if (p.label != p.name_key) return p.label;
  std::string s = p.stem;
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// OBS keeps colours as 0xAABBGGRR; the module as 0x00BBGGRR.
constexpr uint32_t kOpaque = 0xFF000000u;

}  // namespace

// AddProperties, SetDefaults, StoreSettings and LoadSettings all take their keys from here, which
// keeps a control and its value under one name. OBS saves settings by key, so changing the scheme
// orphans saved values.
std::vector<std::string> SettingKeys(const dsp::Effect& effect, const dsp::Param& p) {
  if (!p.usable()) return {};
  std::string base = p.name;
  // Rows are told apart by address, so p must be the element of effect.params itself; a copy would
  // clash with its own original. Every row sharing a name gets its id, not just the later ones, so
  // keys don't depend on row order.
  for (const dsp::Param& other : effect.params)
    if (&other != &p && other.name == p.name) base = p.name + "-" + Lower(p.id);
  std::vector<std::string> keys;
  if (p.kind == dsp::Kind::kPoint)
    for (const char* part : kPointParts) keys.push_back(base + "." + part);
  else if (p.kind == dsp::Kind::kRect)
    for (const char* part : kRectParts) keys.push_back(base + "." + part);
  else
    keys.push_back(base);
  return keys;
}

void AddProperties(const dsp::Effect& effect, obs_properties_t* props) {
  for (const dsp::Param& p : effect.params) {
    const std::vector<std::string> keys = SettingKeys(effect, p);
    if (keys.empty()) continue;
    const std::string label = Label(p);
    double lo, hi;
    Bounds(p, &lo, &hi);
    obs_property_t* prop = nullptr;
    switch (p.kind) {
      case dsp::Kind::kByte:
      case dsp::Kind::kInteger:
        prop = obs_properties_add_int_slider(props, keys[0].c_str(), label.c_str(),
                                             static_cast<int>(lo), static_cast<int>(hi), 1);
        break;
      case dsp::Kind::kFloat:
        // One step is a thousandth of the span: 0.001 for 0..1, 0.36 for 0..360.
        prop = obs_properties_add_float_slider(props, keys[0].c_str(), label.c_str(), lo, hi,
                                               (hi - lo) / 1000.0);
        break;
      case dsp::Kind::kList: {
        prop = obs_properties_add_list(props, keys[0].c_str(), label.c_str(), OBS_COMBO_TYPE_LIST,
                                       OBS_COMBO_FORMAT_INT);
        // The stored value is the item's index, so leaving out items beyond the bounds doesn't
        // renumber the rest: with bounds 1..3, the first entry shown still stores 1.
        for (size_t i = 0; i < p.item_labels.size(); ++i)
          if (i >= lo && i <= hi)
            obs_property_list_add_int(prop, p.item_labels[i].c_str(), static_cast<long long>(i));
        break;
      }
      case dsp::Kind::kBool: prop = obs_properties_add_bool(props, keys[0].c_str(), label.c_str()); break;
      case dsp::Kind::kColour: prop = obs_properties_add_color(props, keys[0].c_str(), label.c_str()); break;
      case dsp::Kind::kPoint:
      case dsp::Kind::kRect:
        for (size_t i = 0; i < keys.size(); ++i) {
          const char* part = p.kind == dsp::Kind::kPoint ? kPointParts[i] : kRectParts[i];
          const std::string text = label + " (" + part + ")";
          obs_property_t* q = obs_properties_add_float_slider(props, keys[i].c_str(), text.c_str(),
                                                              lo, hi, (hi - lo) / 1000.0);
          if (!p.description.empty()) obs_property_set_long_description(q, p.description.c_str());
        }
        break;
      case dsp::Kind::kUnknown: break;
    }
    // Still null for points and rectangles, whose sliders each got the description in the loop
    // above.
    if (prop != nullptr && !p.description.empty())
      obs_property_set_long_description(prop, p.description.c_str());
  }
}

// Stores the catalogue defaults in a temporary block and reads them back through LoadSettings, so
// they take the same form as values decoded from any other block.
void SetDefaults(const dsp::Effect& effect, obs_data_t* settings) {
  std::vector<uint8_t> block(effect.param_block_size);
  for (const dsp::Param& p : effect.params)
    if (p.usable()) p.Store(block.data(), p.default_value);
  obs_data_t* values = obs_data_create();
  LoadSettings(effect, block.data(), values);
  // Defaults are what OBS shows and resets to; the loaded values become just that.
  for (const dsp::Param& p : effect.params) {
    const std::vector<std::string> keys = SettingKeys(effect, p);
    for (const std::string& k : keys) {
      switch (p.kind) {
        case dsp::Kind::kBool: obs_data_set_default_bool(settings, k.c_str(), obs_data_get_bool(values, k.c_str())); break;
        case dsp::Kind::kFloat:
        case dsp::Kind::kPoint:
        case dsp::Kind::kRect:
          obs_data_set_default_double(settings, k.c_str(), obs_data_get_double(values, k.c_str()));
          break;
        case dsp::Kind::kUnknown: break;
        // Bytes, integers, lists and colours are all kept as integers; colours already carry the
        // opaque alpha that LoadSettings added.
        default: obs_data_set_default_int(settings, k.c_str(), obs_data_get_int(values, k.c_str())); break;
      }
    }
  }
  // obs_data_create handed this function a reference of its own, which it must give back.
  obs_data_release(values);
}

void StoreSettings(const dsp::Effect& effect, obs_data_t* settings, uint8_t* block) {
  for (const dsp::Param& p : effect.params) {
    const std::vector<std::string> keys = SettingKeys(effect, p);
    if (keys.empty()) continue;
    // Starting from the default gives Clamped its fallback, separately for each component of a
    // point or rectangle.
    dsp::Value v = p.default_value;
    const char* k = keys[0].c_str();
    switch (p.kind) {
      case dsp::Kind::kByte:
      case dsp::Kind::kInteger:
      case dsp::Kind::kList:
        // The setting is already whole, so rounding matters only after clamping to a fractional
        // bound: 9 against an upper bound of 7.6 becomes 7.6, then 8.
        v.number = std::round(Clamped(p, static_cast<double>(obs_data_get_int(settings, k)), v.number));
        break;
      case dsp::Kind::kFloat: v.number = Clamped(p, obs_data_get_double(settings, k), v.number); break;
      case dsp::Kind::kBool: v.on = obs_data_get_bool(settings, k); break;
      case dsp::Kind::kColour:
        // Drops the alpha byte: 0xFF3366CC is stored as 0x003366CC.
        v.colour = static_cast<uint32_t>(obs_data_get_int(settings, k)) & ~kOpaque;
        break;
      case dsp::Kind::kPoint:
      case dsp::Kind::kRect:
        for (size_t i = 0; i < keys.size(); ++i)
          v.components[i] = static_cast<float>(
              Clamped(p, obs_data_get_double(settings, keys[i].c_str()), v.components[i]));
        break;
      // Goes on to the next row and so skips p.Store, leaving the block as it was.
      case dsp::Kind::kUnknown: continue;
    }
    p.Store(block, v);
  }
}

void LoadSettings(const dsp::Effect& effect, const uint8_t* block, obs_data_t* settings) {
  for (const dsp::Param& p : effect.params) {
    const std::vector<std::string> keys = SettingKeys(effect, p);
    if (keys.empty()) continue;
    const dsp::Value v = p.Decode(block);
    const char* k = keys[0].c_str();
    switch (p.kind) {
      case dsp::Kind::kByte:
      case dsp::Kind::kInteger:
      case dsp::Kind::kList: obs_data_set_int(settings, k, std::llround(v.number)); break;
      case dsp::Kind::kFloat: obs_data_set_double(settings, k, v.number); break;
      case dsp::Kind::kBool: obs_data_set_bool(settings, k, v.on); break;
      // The OR is unsigned, so widening keeps the value positive: 0x003366CC becomes 0xFF3366CC
      // without sign extension.
      case dsp::Kind::kColour: obs_data_set_int(settings, k, static_cast<long long>(v.colour | kOpaque)); break;
      case dsp::Kind::kPoint:
      case dsp::Kind::kRect:
        for (size_t i = 0; i < keys.size(); ++i)
          obs_data_set_double(settings, keys[i].c_str(), v.components[i]);
        break;
      case dsp::Kind::kUnknown: break;
    }
  }
}

}  // namespace qfx::obs
