// The catalogue as typed descriptors: effects, their parameter rows, ranges and names.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "hostkit/internal.h"
#include "qfx/dsp_host.hpp"

namespace qfx::dsp {

// Turns a module's raw effect tables into descriptors that can be searched by name. DescribeEffect
// walks the parameter rows once, splitting each name key, deriving the short names, looking up
// translations and adding up byte offsets. The range, size and role queries then work on the
// finished descriptors, and FindParam resolves what a user typed to one of them. Descriptors keep
// pointers to the raw effect and its rows, so those tables must outlive them.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  const size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

namespace {

// "IDS_Vi_Param_MaskType_Name" -> "MaskType"; "IDS_Pi_Param_PointA_X_Name" -> "PointA_X".
std::string KeyStem(const std::string& key) {
  // The 7 is the length of "_Param_", so the stem starts right after it. Only keys without that
  // marker have a leading "IDS_" removed instead.
  std::string stem = key;
  const size_t p = stem.find("_Param_");
  if (p != std::string::npos)
    stem = stem.substr(p + 7);
  else if (stem.rfind("IDS_", 0) == 0)
    stem = stem.substr(4);
  // The suffixes are tried once each in this order, so "X_Desc_Name" loses both but "X_Name_Desc"
  // only the last. A key that consists of nothing but a suffix is kept, because the size must
  // exceed the suffix's.
  for (const char* suffix : {"_Name", "_Desc"}) {
    const size_t n = std::strlen(suffix);
    if (stem.size() > n && stem.compare(stem.size() - n, n, suffix) == 0)
      stem.erase(stem.size() - n);
  }
  return stem;
}

// A list row counts as a list only when its editor is a list too; with another editor it is
// handled as a plain integer.
Kind KindOf(const DspParamInfo& p) {
  switch (p.paramType) {
    case QFX_PARAM_BYTE:
      return Kind::kByte;
    case QFX_PARAM_LIST:
      return p.editorKind == QFX_EDITOR_LIST ? Kind::kList : Kind::kInteger;
    case QFX_PARAM_INT:
      return Kind::kInteger;
    case QFX_PARAM_FLOAT:
      return Kind::kFloat;
    case QFX_PARAM_COLOR:
      return Kind::kColour;
    case QFX_PARAM_BOOL:
      return Kind::kBool;
    case QFX_PARAM_RECT:
      return Kind::kRect;
    case QFX_PARAM_POINT:
      return Kind::kPoint;
    default:
      return Kind::kUnknown;
  }
}

// A bound is one only when both ends are finite and the maximum lies above the minimum.
bool Sound(double lo, double hi) { return std::isfinite(lo) && std::isfinite(hi) && hi > lo; }

}  // namespace

// Returns at least one part, even for an empty string, which is why DescribeEffect can use
// parts[0] unchecked. Empty parts are kept: "a; b;" gives "a", "b" and "".
std::vector<std::string> SplitTrimmed(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(Trim(s.substr(start, at == std::string::npos ? at : at - start)));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Bounds are read with the row's own storage type, and both must be present. The outputs may
// already be written when this returns false, as the last check comes after the loads, so callers
// must go by the result.
bool DeclaredRange(const Param& p, double* lo, double* hi) {
  const DspParamInfo& row = *p.info;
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
  return Sound(*lo, *hi);
}

bool Param::Range(double* lo, double* hi) const {
  if (kind != Kind::kByte && kind != Kind::kInteger && kind != Kind::kList && kind != Kind::kFloat)
    return false;
  bool ranged = DeclaredRange(*this, lo, hi);
  if (kind == Kind::kByte && !ranged) *lo = 0, *hi = 255, ranged = true;
  // For a list with items the values are indices, so declared bounds are clamped to the items
  // there are. With 4 items, a declared 1..10 becomes 1..3 and no declared range becomes 0..3. The
  // upper bound is clamped against the new lower one, which keeps the pair in order.
  if (kind == Kind::kList && !items.empty()) {
    const double last = static_cast<double>(items.size() - 1);
    *lo = ranged ? std::clamp(*lo, 0.0, last) : 0.0;
    *hi = ranged ? std::clamp(*hi, *lo, last) : last;
    ranged = true;
  }
  return ranged;
}

// One range serves all components: the smallest of the minimums and the largest of the maximums. A
// point with minimums 0 and -1 and maximums 1 and 2 gives -1..2. The outputs stay untouched on
// failure.
bool Param::ComponentRange(double* lo, double* hi) const {
  if (kind != Kind::kRect && kind != Kind::kPoint) return false;
  if (info->valueMin == nullptr || info->valueMax == nullptr) return false;
  const float* mn = static_cast<const float*>(info->valueMin);
  const float* mx = static_cast<const float*>(info->valueMax);
  float a = Load<float>(mn), b = Load<float>(mx);
  for (int i = 1; i < (kind == Kind::kRect ? 4 : 2); ++i) {
    a = std::min(a, Load<float>(mn + i));
    b = std::max(b, Load<float>(mx + i));
  }
  if (!Sound(a, b)) return false;
  *lo = a;
  *hi = b;
  return true;
}

// Range refuses rectangles and points, and ComponentRange refuses everything else, so at most one
// of them answers. The 0..1 fallback also overwrites anything a failed Range left in the outputs.
void Param::NormalRange(double* lo, double* hi) const {
  if (Range(lo, hi) || ComponentRange(lo, hi)) return;
  *lo = 0.0;
  *hi = 1.0;
}

// Checks that the size declared by the module fits the kind. The default branch covers integers,
// lists, floats and colours, which all take 4 bytes.
bool Param::usable() const {
  switch (kind) {
    case Kind::kByte:
      return size == 1;
    case Kind::kBool:
      return size == 1 || size == 4;
    case Kind::kPoint:
      return size == 8;
    case Kind::kRect:
      return size == 16;
    case Kind::kUnknown:
      return false;
    default:
      return size == 4;
  }
}

int Param::components() const {
  switch (kind) {
    case Kind::kPoint:
      return 2;
    case Kind::kColour:
      return 3;
    case Kind::kRect:
      return 4;
    default:
      return 1;
  }
}

// Adds up sizes by the same rule as the offsets in DescribeEffect, with negative sizes counted as
// 0, so both arrive at the same total.
size_t ParamBlockSize(const DspEffectInfo& effect) {
  size_t size = 0;
  for (int i = 0; i < effect.paramCount && effect.paramTable != nullptr; ++i)
    size += static_cast<size_t>(std::max(effect.paramTable[i].paramSize, 0));
  return size;
}

Effect DescribeEffect(const DspEffectInfo& e, int index, const Strings& strings) {
  Effect out;
  out.info = &e;
  out.index = index;
  out.id = e.id ? e.id : "";
  // The alias comes from the part of the id after the last underscore, without trailing digits:
  // "A_SoftGlow2" gives "SoftGlow" and then "soft-glow".
  const size_t cut = out.id.find_last_of('_');
  std::string tail = cut == std::string::npos ? out.id : out.id.substr(cut + 1);
  while (!tail.empty() && std::isdigit(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  out.alias = Kebab(tail);
  out.name = strings.Text(e.nameKey);
  // A description key that is "none" or merely repeats the name key counts as no description.
  // Lookup is used rather than Text so that an untranslated key does not show up as prose.
  if (e.descKey && std::strcmp(e.descKey, "none") != 0 &&
      (e.nameKey == nullptr || std::strcmp(e.descKey, e.nameKey) != 0))
    out.description = strings.Lookup(e.descKey);
  out.category = e.category;
  out.inputs = std::max(e.inputCount, 1);
  out.stereo3D = e.stereo3D == 1;
  out.transition = e.category == static_cast<int32_t>(Category::kTransition) || e.attr9 == 1;
  out.accel_caps = e.accelCaps;

  // Parameters lie back to back without padding. After a 1-byte row at offset 0, a 4-byte row
  // starts at offset 1, so a value's address need not be aligned for its type.
  size_t offset = 0;
  for (int i = 0; i < e.paramCount && e.paramTable != nullptr; ++i) {
    const DspParamInfo& row = e.paramTable[i];
    Param p;
    p.info = &row;
    p.index = i;
    p.offset = offset;
    p.size = static_cast<size_t>(std::max(row.paramSize, 0));
    offset += p.size;
    p.id = row.id ? row.id : "";
    // The name key holds the parameter's own key first and the keys of its list items after it,
    // separated by semicolons.
    const std::vector<std::string> parts = SplitTrimmed(row.nameKey ? row.nameKey : "", ';');
    p.name_key = parts[0];
    p.stem = KeyStem(parts[0]);
    p.name = Kebab(p.stem);
    p.label = strings.Text(parts[0].c_str());
    p.label_name = Slug(p.label);
    if (row.descKey && std::strcmp(row.descKey, "none") != 0 &&
        (row.nameKey == nullptr || std::strcmp(row.descKey, row.nameKey) != 0))
      p.description = strings.Lookup(row.descKey);
    p.kind = KindOf(row);
    for (size_t k = 1; k < parts.size(); ++k) {
      p.items.push_back(parts[k]);
      p.item_labels.push_back(strings.Text(parts[k].c_str()));
    }
    // ValueAt is handed the descriptor itself, so these lines come after its kind, size and items
    // are filled in. A null pointer in the row leaves the field as constructed.
    if (row.valueMin != nullptr) p.minimum = ValueAt(p, row.valueMin);
    if (row.valueMax != nullptr) p.maximum = ValueAt(p, row.valueMax);
    if (row.valueDefault != nullptr) p.default_value = ValueAt(p, row.valueDefault);
    out.params.push_back(std::move(p));
  }
  out.param_block_size = offset;
  return out;
}

InputRole Effect::input_role(int input) const {
  if (inputs < 2) return InputRole::kSource;
  if (category == static_cast<int32_t>(Category::kPictureInPicture))
    return input == 0 ? InputRole::kBackground : InputRole::kPicture;
  return input == 0 ? InputRole::kFrom : InputRole::kTo;
}

// Matches the derived name, not the id, and insists on a 4-byte float. The pointer refers into
// params, so it is good only while that vector is unchanged.
const Param* Effect::progress_param() const {
  if (!transition) return nullptr;
  for (const Param& p : params)
    if (p.name == "percentage" && p.info->paramType == QFX_PARAM_FLOAT && p.info->paramSize == 4)
      return &p;
  return nullptr;
}

// An id match, ignoring case, wins at once, even when the same text is also another parameter's
// name. Names and translated labels come second and must point to a single parameter; otherwise
// the error lists the ids to choose from. The reference returned belongs to this Effect.
const Param& Effect::FindParam(const std::string& wanted_name) const {
  const std::string wanted = Lower(wanted_name);
  for (const Param& p : params)
    if (!p.id.empty() && wanted == Lower(p.id)) return p;
  std::vector<const Param*> hits;
  const std::string slug = Slug(wanted_name);
  for (const Param& p : params)
    if (wanted == p.name || slug == p.label_name) hits.push_back(&p);
  if (hits.size() == 1) return *hits[0];
  if (hits.size() > 1) {
    std::string ids;
    for (const Param* p : hits) ids += (ids.empty() ? "" : ", ") + p->id;
    throw Error(Error::Kind::kValue, "parameter name '" + wanted_name + "' is shared by " + ids +
                                         " of " + alias + "; use the id");
  }
  std::string known;
  for (const Param& p : params) known += (known.empty() ? "" : ", ") + p.id + " (" + p.name + ")";
  throw Error(Error::Kind::kValue, "effect " + alias + " has no parameter '" + wanted_name + "'" +
                                       (known.empty() ? std::string("; it has none")
                                                      : "; it has " + known));
}

}  // namespace qfx::dsp
