// qfx's forms of parameter rows and values, on the kit's descriptors.
#include "host/params.h"

#include <algorithm>

#include "host/json.h"

namespace qfx::host {

// Builds a new description on each call and returns only its rows, so the caller owns copies. They
// are not the objects in host.effects(), which matters below: GroupOf and NameShared tell rows
// apart by address and need a row taken from the same effect's params.
std::vector<ParamRow> DescribeParams(const ModuleHost& host, const DspEffectInfo& effect) {
  return dsp::DescribeEffect(effect, 0, host.strings()).params;
}

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of
// neighbours each count 1; letters compared without case.
size_t EditDistance(const std::string& a, const std::string& b) {
  const std::string x = Lower(a), y = Lower(b);
  // d[i][j] is the distance between the first i letters of x and the first j of y. The extra row
  // and column stand for an empty prefix, which is reached by deleting or inserting every letter.
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i)
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two crossed neighbours count as one slip: "ab" against "ba" costs 2 by substitution, but
      // d[0][0] + 1 = 1 here. The tests on i and j keep the -2 indexes inside the strings and the
      // table.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[x.size()][y.size()];
}

}  // namespace

std::string DidYouMean(const std::string& wanted, const std::vector<std::string>& names) {
  // A third of the word may be wrong (at least one letter, at most three).
  const size_t allowed = std::clamp<size_t>(wanted.size() / 3, 1, 3);
  const std::string* best = nullptr;
  // Starting one past the limit lets the single strict comparison below do two jobs: it refuses
  // names that are too far off and keeps the first of equally near ones. For a five-letter word,
  // allowed is 5 / 3 = 1, so the start is 2 and a name at distance 2 is not taken.
  size_t best_distance = allowed + 1;
  for (const std::string& n : names) {
    const size_t d = EditDistance(wanted, n);
    if (d < best_distance) best = &n, best_distance = d;
  }
  return best == nullptr ? "" : *best;
}

std::string UnknownEffect(const ModuleHost& host, const std::string& name) {
  std::vector<std::string> aliases;
  // Only aliases are offered as corrections, although FindEffect also accepts ids, display names
  // and indexes.
  for (const dsp::Effect& e : host.effects()) aliases.push_back(e.alias);
  const std::string hint = DidYouMean(name, aliases);
  return "unknown effect '" + name + "' (" + (hint.empty() ? "see qfx list" : "did you mean " + hint + "?") + ")";
}

std::vector<ParamGroup> ParamGroupsOf(const dsp::Effect& effect) {
  // The free-form rows: corners, then the key with the opacity of all the inserted clip, then
  // the picture, shadow and border layers, each with an enable and an opacity of its own.
  if (effect.id != "Qfx_Dsp_Pi_Freeform" || effect.params.size() != 30) return {};
  // Each entry names just its first row, and GroupOf extends the group to the next entry's first
  // row. P11 therefore lies in the key group, which P8 opens and P12 ends. The ids hold only for
  // the 30-row layout tested above.
  return {{"P0", "corner", "corners: where the picture's corners A to D go, as fractions of the frame"},
          {"P8", "key", "colour key, and (P11 master-alpha) the opacity of the whole inserted clip"},
          {"P12", "picture", "picture layer: the second input drawn into the corners"},
          {"P15", "shadow", "shadow layer: a gradient behind the picture, moved by the offset"},
          {"P23", "border", "border layer: a gradient stroke around the picture"}};
}

namespace {

// The group a row lies in; null outside any.
const ParamGroup* GroupOf(const std::vector<ParamGroup>& groups, const dsp::Effect& effect,
                          const ParamRow& row) {
  // Walks the rows in order, carrying the latest group opened. The group is updated before the row
  // is compared, so a first row belongs to the group it opens. The result points into `groups`,
  // which must outlive it.
  const ParamGroup* in = nullptr;
  for (const ParamRow& r : effect.params) {
    for (const ParamGroup& g : groups)
      if (r.id == g.first) in = &g;
    if (&r == &row) return in;
  }
  return nullptr;
}

// Compares without case and skips the row itself by address; a copy of the row would count as its
// own twin.
bool NameShared(const dsp::Effect& effect, const ParamRow& row) {
  for (const ParamRow& r : effect.params)
    if (&r != &row && Lower(r.name) == Lower(row.name)) return true;
  return false;
}

}  // namespace

std::string UniqueName(const dsp::Effect& effect, const ParamRow& row) {
  if (!NameShared(effect, row)) return row.name;
  const std::vector<ParamGroup> groups = ParamGroupsOf(effect);
  const ParamGroup* g = GroupOf(groups, effect, row);
  // A shared name with no group to qualify it leaves the id as the fallback.
  if (g == nullptr) return row.id;
  // The key group's opacity is the master one, over every layer.
  if (g->name == "key" && row.name == "alpha") return "master-alpha";
  return g->name + "-" + row.name;
}

// The kit's lookup goes first; the names UniqueName builds are tried only after it has thrown. The
// result refers into `effect`, so the effect must outlive it.
const ParamRow& FindParam(const dsp::Effect& effect, const std::string& name) {
  try {
    return effect.FindParam(name);
  } catch (const dsp::Error& e) {
    std::vector<std::string> names;
    std::string by_layer;  // the group names of a shared name
    for (const ParamRow& p : effect.params) {
      // Unusable rows are neither matched nor suggested in this fallback.
      if (!p.usable()) continue;
      const std::string unique = UniqueName(effect, p);
      // Only a name that differs from the row's own is accepted here, so the kit's refusal of a
      // plain name stands.
      if (unique != p.name && Lower(unique) == Lower(name)) return p;
      // An id makes a poor spelling hint, so a row known only by its id is suggested by its plain
      // name.
      names.push_back(unique != p.id ? unique : p.name);
      if (unique != p.name && unique != p.id && Lower(p.name) == Lower(name))
        by_layer += (by_layer.empty() ? "" : ", ") + unique;
    }
    // Comes before the spelling hint: the name was spelt correctly but fits several layers, so the
    // answer lists the names that tell them apart.
    if (!by_layer.empty()) throw UsageError{e.what() + std::string(" or a layer's name: ") + by_layer};
    const std::string hint = DidYouMean(name, names);
    throw UsageError{e.what() + (hint.empty() ? "" : "; did you mean " + hint + "?")};
  }
}

ParamSetting ParseSetting(const ParamRow& row, const std::string& value) {
  try {
    return dsp::ParseSetting(row, value);
  } catch (const dsp::Error& e) {
    // The kit's wording is kept and only the type changes, so a bad value ends the program as a
    // command-line mistake.
    throw UsageError{e.what()};
  }
}

std::string FormatValue(const ParamRow& row, const void* value) {
  return value == nullptr ? "-" : row.Format(row.Read(value));
}

std::string TypeAndRange(const ParamRow& row) {
  const std::string type = row.TypeName(), range = row.RangeText();
  // These two ranges add nothing to the type's name: a switch shows as "on/off" alone, while a
  // number keeps its bounds, as in "number -1..1".
  return range == "on|off" || range == "any" ? type : type + " " + range;
}

const ParamRow* PercentageRow(const dsp::Effect& effect) { return effect.progress_param(); }

namespace {

// A value of the row's type as JSON; `bound` for minima and maxima (lists give indices).
std::string ValueJson(const ParamRow& row, const dsp::Value& v, bool bound) {
  // The kind decides which member of the value holds the data: `number` for numbers and lists,
  // `on` for switches, `components` for rectangles and points.
  switch (row.kind) {
    case dsp::Kind::kByte:
    case dsp::Kind::kInteger:
      return std::to_string(static_cast<int64_t>(v.number));
    case dsp::Kind::kList: {
      const int64_t i = static_cast<int64_t>(v.number);
      // With items box and circle, a default of 1 is written as "circle". A bound, or an index
      // outside the list, stays a plain number, so the items are never read out of range.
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
  // Animatable rows give their bounds as two plain numbers, which are wrapped in values so that
  // ValueJson can write them in the row's type.
  if (row.animatable()) {
    if (row.Range(&a, &b)) {
      dsp::Value va, vb;
      va.number = a;
      vb.number = b;
      lo = ValueJson(row, va, true);
      hi = ValueJson(row, vb, true);
    }
  } else if (row.ComponentRange(&a, &b)) {
    // ComponentRange serves only as the test here; a and b are not used. The row's own minimum and
    // maximum are written instead, so rectangles and points keep a bound for each component.
    lo = ValueJson(row, *row.minimum, true);
    hi = ValueJson(row, *row.maximum, true);
  }
  o.Add("min", lo).Add("max", hi);
  // The default is passed as a value, not a bound, so a list's default appears as its item name.
  o.Add("default", p.valueDefault ? ValueJson(row, row.default_value, false) : "null");
  if (row.is_list()) {
    JsonArray items;
    // item_labels is read with the index of items, so the two must run in step.
    for (size_t k = 0; k < row.items.size(); ++k)
      items.Add(JsonObject().Text("name", row.items[k]).Text("label", row.item_labels[k]).str());
    o.Add("items", items.str());
  }
  o.Bool("animatable", row.animatable());
  // With no description the key is left out altogether, not written as an empty string.
  if (!description.empty()) o.Text("description", description);
  return o.str();
}

}  // namespace qfx::host
