// Kdenlive and Shotcut descriptions of a plug-in, written from its frei0r parameters so that an
// editor shows real units and sends what the plug-in reads.
#include "frei0r/editor_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "frei0r/frei0r_api.h"

namespace qfx::frei0r {
namespace {

// Builds the text of the editor description files in memory; nothing is written to disk here.
// EditorFiles calls Kdenlive for each effect and Shotcut for those with fewer than two inputs.
// Both take the parameters from MapParams, their defaults as 0..1 values from DefaultNormals, and
// the shown range or list from ShowDouble, then walk the parameters in PanelOrder. A parameter's
// index in the MapParams result is the name the editor sends it under, so panel order may change
// but that index must not.
std::string Num(double v) {
  char buf[32];
  // Seven digits: the ranges come from single-precision rows ("0.4", not "0.400000006").
  std::snprintf(buf, sizeof buf, "%.7g", v == 0.0 ? 0.0 : v);  // no "-0"
  return buf;
}

// Escapes what would end element text or a double-quoted attribute. Apostrophes pass unchanged, so
// attributes built with this must use double quotes. Each input character is handled once, so the
// ampersands it adds are not escaped again.
std::string Xml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A string literal for QML/JavaScript.
std::string Js(const std::string& s) {
  // Single quotes delimit the literal, so a quote or backslash inside gets a backslash in front:
  // it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Where the free-form's layers come in the editors' panels, whatever their catalogue order.
int LayerRank(const std::string& layer) {
  // The position in this table is the rank, with the unnamed layer first; a layer not listed ranks
  // 7, after all of these.
  static const char* const kOrder[] = {"", "Corners", "Picture", "Overall", "Key", "Shadow", "Border"};
  for (int i = 0; i < static_cast<int>(std::size(kOrder)); ++i)
    if (layer == kOrder[i]) return i;
  return static_cast<int>(std::size(kOrder));
}

// Returns indices into params instead of a reordered copy, because callers still need the original
// index as the parameter's name. Layers Border, "", Border, Picture have ranks 6, 0, 6, 2 and give
// the order 1, 3, 0, 2.
std::vector<size_t> PanelOrder(const std::vector<Param>& params) {
  std::vector<size_t> order(params.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort must be stable so that parameters of one layer keep their order in params.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return LayerRank(params[a].layer) < LayerRank(params[b].layer);
  });
  return order;
}

// The label of a number shown shifted says which shown value is the real neutral one (0 when
// the range holds it, else its start): "Strength (0 shown as 1)".
std::string ShiftedLabel(const Param& p, const Shown& s) {
  if (s.list || s.shift == 0.0) return p.name;
  // A range of 1 to 10 does not hold 0, so its start is named: 1 shown as 0. For -100 to 100 it is
  // 0 shown as 100.
  const double real = s.real_lo < 0.0 && s.real_hi > 0.0 ? 0.0 : s.real_lo;
  return p.name + " (" + Num(real) + " shown as " + Num(real - s.shift) + ")";
}

// "0=0;-1=1": MLT keyframes from the first to the last frame of the transition.
constexpr char kForward[] = "0=0;-1=1";
constexpr char kReverse[] = "0=1;-1=0";

// Returns one complete XML document. An effect with two or more inputs becomes a transition, any
// other an effect, and the root element's name is used again for the closing tag. Numbers are
// shown from 0 to their factor, and Kdenlive divides by that factor before sending, so the plug-in
// receives 0..1.
std::string Kdenlive(const std::string& file, const dsp::Effect& effect,
                     const dsp::Strings& strings) {
  const Face face = DescribePlugin(effect, strings);
  const std::vector<Param> params = MapParams(effect, strings);
  const std::vector<double> defaults = DefaultNormals(effect, params);
  const bool mixer = effect.inputs >= 2;
  const char* root = mixer ? "transition" : "effect";
  const std::string service = "frei0r." + file;
  // Null for a single-input effect, or when the mixer has no such parameter; no parameter then
  // matches it in the loop.
  const dsp::Param* progress = mixer ? effect.progress_param() : nullptr;

  std::string x = "<!DOCTYPE kpartgui>\n";
  x += std::string("<") + root + " tag=\"" + service + "\" id=\"" + service + "\">\n";
  x += "  <name>" + Xml(face.name) + "</name>\n";
  x += "  <description>" + Xml(face.explanation) + "</description>\n";
  x += "  <author>" + Xml(face.author) + "</author>\n";
  for (size_t i : PanelOrder(params)) {
    const Param& p = params[i];
    // Taken from i, not from the place in the panel, so sorting by layer does not change which
    // parameter is driven.
    const std::string index = std::to_string(i);
    // The row's own description; frei0r's notes on 0..1 do not apply to what Kdenlive shows.
    const std::string desc = p.row->description == p.row->label ? "" : p.row->description;
    // An empty description leaves the comment element out altogether.
    const std::string comment =
        desc.empty() ? std::string() : "    <comment>" + Xml(desc) + "</comment>\n";
    // The progress parameter gets a switch between two keyframe strings in place of a slider;
    // continue keeps it from also getting the control of its type.
    if (p.row == progress) {
      // Driven over the composition; the switch runs it backwards.
      x += "  <parameter type=\"switch\" name=\"" + index + "\" default=\"" + kForward +
           "\" min=\"" + kForward + "\" max=\"" + kReverse + "\">\n    <name>Reverse</name>\n" +
           "    <comment>" + Xml(p.name) + " runs from 0 to 1 over the composition, or from 1 " +
           "to 0 when this is on.</comment>\n  </parameter>\n";
      continue;
    }
    switch (p.type) {
      case F0R_PARAM_BOOL:
        x += "  <parameter type=\"bool\" name=\"" + index + "\" default=\"" +
             Num(defaults[i] >= 0.5 ? 1 : 0) + "\">\n    <name>" + Xml(p.name) + "</name>\n" +
             comment + "  </parameter>\n";
        break;
      case F0R_PARAM_COLOR:
        x += "  <parameter type=\"color\" name=\"" + index + "\" default=\"" + DefaultColour(p) +
             "\">\n    <name>" + Xml(p.name) + "</name>\n" + comment + "  </parameter>\n";
        break;
      default: {
        const Shown s = ShowDouble(p, strings);
        if (s.list) {
          // Turns the normalised default back into a list position: 0.75 with five values is 0.75
          // x 4 = 3. Rounding absorbs the small error of the division, and a single value gives
          // position 0.
          const size_t k = static_cast<size_t>(std::lround(defaults[i] * (s.values.size() - 1)));
          std::string values, labels;
          for (size_t j = 0; j < s.values.size(); ++j) {
            values += (j ? ";" : "") + s.values[j];
            std::string label = s.labels[j];
            // Commas separate the labels in paramlistdisplay, so one inside a label would split it
            // and shift every later label against its value.
            std::replace(label.begin(), label.end(), ',', ' ');
            labels += (j ? "," : "") + label;
          }
          // The default must be one of the strings in paramlist, so it is taken from s.values
          // itself; the min keeps the position inside the list.
          x += "  <parameter type=\"list\" name=\"" + index + "\" default=\"" +
               s.values[std::min(k, s.values.size() - 1)] + "\" paramlist=\"" + values +
               "\">\n    <paramlistdisplay>" + Xml(labels) + "</paramlistdisplay>\n    <name>" +
               Xml(p.name) + "</name>\n" + comment + "  </parameter>\n";
          break;
        }
        std::string note = desc;
        // The slider starts at 0 whatever the real range, so a shifted range needs its conversion
        // spelled out. For -100 to 100 the note says the real value is the one shown less 100; a
        // range starting at 1 gets plus 1.
        if (s.shift != 0.0)
          note += std::string(note.empty() ? "" : " ") + "Shown from 0 to " + Num(s.factor) +
                  " for " + Num(s.real_lo) + " to " + Num(s.real_hi) +
                  ": the real value is the one shown " + (s.shift < 0 ? "less " : "plus ") +
                  Num(std::fabs(s.shift)) + ".";
        // Default and maximum are in shown units. For -100 to 100 with a real default of 0, the
        // normalised default 0.5 times the factor 200 shows 100 out of 200, and Kdenlive sends 100
        // / 200 = 0.5.
        x += "  <parameter type=\"animated\" name=\"" + index + "\" default=\"" +
             Num(defaults[i] * s.factor) + "\" min=\"0\" max=\"" + Num(s.factor) + "\" factor=\"" +
             Num(s.factor) + "\" decimals=\"" + std::to_string(s.decimals) + "\">\n    <name>" +
             Xml(ShiftedLabel(p, s)) + "</name>\n" +
             (note.empty() ? "" : "    <comment>" + Xml(note) + "</comment>\n") +
             "  </parameter>\n";
        break;
      }
    }
  }
  return x + "</" + root + ">\n";
}

// Shotcut: metadata naming the service and its keyframable parameters, and a panel with a
// control per parameter in real units. qfxParameters is the table both are made from.
std::vector<EditorFile> Shotcut(const std::string& file, const dsp::Effect& effect,
                                const dsp::Strings& strings) {
  const Face face = DescribePlugin(effect, strings);
  const std::vector<Param> params = MapParams(effect, strings);
  const std::vector<double> defaults = DefaultNormals(effect, params);
  const std::string folder = "shotcut/qml/filters/" + file + "/";

  // Filled together in the loop below: simple lists the number properties, keyed holds their
  // Parameter blocks for the metadata, table has one row for each parameter, and all lists every
  // property for presets.
  std::string simple, keyed, table, all;
  for (size_t i : PanelOrder(params)) {
    const Param& p = params[i];
    const std::string prop = Js(std::to_string(i));
    all += std::string(all.empty() ? "" : ", ") + prop;
    std::string row = "{property: " + prop + ", label: " + Js(p.name);
    if (p.type == F0R_PARAM_BOOL) {
      row += ", kind: 'bool', defaultValue: " + Num(defaults[i] >= 0.5 ? 1 : 0);
    } else if (p.type == F0R_PARAM_COLOR) {
      row += ", kind: 'colour', defaultValue: " + Js(DefaultColour(p));
    } else {
      const Shown s = ShowDouble(p, strings);
      if (s.list) {
        std::string values, labels;
        for (size_t j = 0; j < s.values.size(); ++j) {
          values += (j ? ", " : "") + s.values[j];
          labels += (j ? ", " : "") + Js(s.labels[j]);
        }
        // List values and their default are already the 0..1 numbers the plug-in reads, so the
        // panel's toPlugin passes them through unchanged.
        row += ", kind: 'list', values: [" + values + "], labels: [" + labels +
               "], defaultValue: " + Num(defaults[i]);
      } else {
        // Numbers carry real units here, so the normalised default is mapped back: 0.5 in -100 to
        // 100 becomes -100 + 0.5 x 200 = 0. The panel's toPlugin undoes this.
        row += ", kind: 'number', minimum: " + Num(s.real_lo) + ", maximum: " + Num(s.real_hi) +
               ", decimals: " + std::to_string(s.decimals) +
               ", defaultValue: " + Num(s.real_lo + defaults[i] * (s.real_hi - s.real_lo));
        // Only numbers can be keyframed; switches, colours and lists stay out of both keyframe
        // lists.
        simple += std::string(simple.empty() ? "" : ", ") + prop;
        // The keyframe range is 0 to 1 because keyframes hold the value sent to the plug-in, not
        // the real units on the slider.
        keyed += std::string(keyed.empty() ? "" : ",\n") +
                 "            Parameter {\n                name: qsTr(" + Js(p.name) +
                 ")\n                property: " + prop +
                 "\n                isSimple: true\n                isCurve: true\n" +
                 "                minimum: 0\n                maximum: 1\n            }";
      }
    }
    // Each row ends in a comma; in a JavaScript array the last one adds no element.
    table += "        " + row + "},\n";
  }

  // The property names listed here must be the same as those in the panel's table, since the
  // keyframes made from this metadata act on the values the panel sets.
  std::string meta =
      "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
      "Metadata {\n    type: Metadata.Filter\n    name: qsTr(" + Js(face.name) + ")\n" +
      "    keywords: qsTr(" + Js("qfx " + effect.alias) + ")\n" +
      "    mlt_service: " + Js("frei0r." + file) + "\n    qml: 'ui.qml'\n" +
      "    keyframes {\n        allowAnimateIn: true\n        allowAnimateOut: true\n" +
      "        simpleProperties: [" + simple + "]\n        parameters: [\n" + keyed +
      "\n        ]\n    }\n}\n";

  // A new filter first gets every default stored and saved as a preset, and only then are the
  // controls loaded, so they read values that exist. Each row creates all kinds of control and
  // shows the one for its kind; the visible checks keep a hidden slider or colour picker from
  // overwriting the property when its value changes. Controls are reloaded whenever the position
  // changes, so that they follow the keyframes.
  std::string ui =
      "// " + face.name + ": " + face.explanation + "\n"
      "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
      "import Shotcut.Controls 1.0 as Shotcut\n\n"
      "Shotcut.KeyframableFilter {\n"
      "    id: root\n"
      "    // Real units on the controls; the plug-in takes numbers and lists as 0..1.\n"
      "    readonly property var qfxParameters: [\n" + table + "    ]\n"
      "    property var defaultParameters: [" + all + "]\n"
      "    keyframableParameters: [" + simple + "]\n"
      "    width: 400\n    height: 40 + 30 * qfxParameters.length\n\n"
      "    function toPlugin(p, value) {\n"
      "        if (p.kind === 'number') return (value - p.minimum) / (p.maximum - p.minimum)\n"
      "        return value\n    }\n"
      "    function fromPlugin(p, value) {\n"
      "        if (p.kind === 'number') return p.minimum + value * (p.maximum - p.minimum)\n"
      "        return value\n    }\n\n"
      "    Component.onCompleted: {\n"
      "        if (filter.isNew) {\n"
      "            for (var i = 0; i < qfxParameters.length; ++i) {\n"
      "                var p = qfxParameters[i]\n"
      "                filter.set(p.property, p.kind === 'colour' ? p.defaultValue : toPlugin(p, p.defaultValue))\n"
      "            }\n"
      "            filter.savePreset(defaultParameters)\n"
      "        }\n"
      "        setControls()\n    }\n\n"
      "    function setControls() {\n"
      "        for (var i = 0; i < repeater.count; ++i) repeater.itemAt(i).load()\n    }\n\n"
      "    GridLayout {\n"
      "        anchors.fill: parent\n        anchors.margins: 8\n        columns: 2\n\n"
      "        Label { text: qsTr('Preset'); Layout.alignment: Qt.AlignRight }\n"
      "        Shotcut.Preset {\n            parameters: defaultParameters\n"
      "            Layout.fillWidth: true\n            onPresetSelected: setControls()\n        }\n\n"
      "        Repeater {\n            id: repeater\n            model: qfxParameters\n"
      "            delegate: RowLayout {\n"
      "                property var p: modelData\n"
      "                Layout.columnSpan: 2\n"
      "                function load() {\n"
      "                    var v = p.kind === 'number' ? filter.getDouble(p.property, getPosition()) : filter.get(p.property)\n"
      "                    if (p.kind === 'number') slider.value = fromPlugin(p, v)\n"
      "                    else if (p.kind === 'bool') check.checked = Number(v) >= 0.5\n"
      "                    else if (p.kind === 'colour') picker.value = v\n"
      "                    else combo.currentIndex = Math.round(Number(v) * (p.values.length - 1))\n"
      "                }\n"
      "                Label { text: p.label; Layout.minimumWidth: 140 }\n"
      "                Shotcut.SliderSpinner {\n"
      "                    id: slider\n                    visible: p.kind === 'number'\n"
      "                    minimumValue: p.kind === 'number' ? p.minimum : 0\n"
      "                    maximumValue: p.kind === 'number' ? p.maximum : 1\n"
      "                    decimals: p.kind === 'number' ? p.decimals : 0\n"
      "                    Layout.fillWidth: true\n"
      "                    onValueChanged: if (visible) updateFilter(p.property, toPlugin(p, value), keys, getPosition())\n"
      "                }\n"
      "                Shotcut.KeyframesButton {\n"
      "                    id: keys\n                    visible: p.kind === 'number'\n"
      "                    onToggled: toggleKeyframes(checked, p.property, toPlugin(p, slider.value))\n"
      "                }\n"
      "                CheckBox {\n"
      "                    id: check\n                    visible: p.kind === 'bool'\n"
      "                    onClicked: filter.set(p.property, checked ? 1 : 0)\n"
      "                }\n"
      "                Shotcut.ColorPicker {\n"
      "                    id: picker\n                    visible: p.kind === 'colour'\n"
      "                    onValueChanged: if (visible) filter.set(p.property, '' + value)\n"
      "                }\n"
      "                ComboBox {\n"
      "                    id: combo\n                    visible: p.kind === 'list'\n"
      "                    model: p.kind === 'list' ? p.labels : []\n"
      "                    onActivated: filter.set(p.property, p.values[index])\n"
      "                }\n"
      "                Shotcut.UndoButton {\n"
      "                    onClicked: {\n"
      "                        filter.set(p.property, p.kind === 'colour' ? p.defaultValue : toPlugin(p, p.defaultValue))\n"
      "                        load()\n                    }\n                }\n"
      "            }\n        }\n"
      "        Item { Layout.fillHeight: true }\n    }\n\n"
      "    Connections {\n        target: producer\n"
      "        function onPositionChanged() { setControls() }\n    }\n}\n";
  // The metadata refers to ui.qml by bare name, so both files must stay in the same folder under
  // these names.
  return {{folder + "meta.qml", meta}, {folder + "ui.qml", ui}};
}

}  // namespace

// Works out how a numeric parameter is shown. A list gets one 0..1 value and one label for each
// item; a number gets a shift and a factor such that shown = real - shift and the value sent is
// shown / factor. A list row without items is treated as a number.
Shown ShowDouble(const Param& p, const dsp::Strings& strings) {
  Shown s;
  p.row->NormalRange(&s.real_lo, &s.real_hi);
  if (p.row->is_list() && !p.row->items.empty()) {
    s.list = true;
    // For a list the ends of the range are item indices, both included, so items must reach at
    // least index hi.
    const int lo = static_cast<int>(s.real_lo), hi = static_cast<int>(s.real_hi);
    for (int k = lo; k <= hi; ++k) {
      // Spreads the items evenly over 0..1: indices 1 to 4 give 0, 0.3333333, 0.6666667 and 1. A
      // single item gives 0 instead of 0 / 0.
      s.values.push_back(Num(hi > lo ? static_cast<double>(k - lo) / (hi - lo) : 0.0));
      const std::string& key = p.row->items[static_cast<size_t>(k)];
      const std::string text = strings.Lookup(key);
      // A key without a text is shown as it is, so labels and values stay equal in number.
      s.labels.push_back(text.empty() ? key : text);
    }
    return s;
  }
  const bool whole = p.row->kind == dsp::Kind::kByte || p.row->kind == dsp::Kind::kInteger;
  // Whole-number kinds show no decimals, other numbers three.
  s.decimals = whole ? 0 : 3;
  s.shift = s.real_lo;
  // An empty range gets the factor 1, as the shown value is divided by it.
  s.factor = s.real_hi > s.real_lo ? s.real_hi - s.real_lo : 1.0;
  return s;
}

// Writes the defaults into a parameter block and reads them back through LoadNormal, so they pass
// through the row's own storage format. The result has one entry for each entry of params in the
// same order, which lets callers index both with the same i.
std::vector<double> DefaultNormals(const dsp::Effect& effect, const std::vector<Param>& params) {
  // The block starts zeroed, so bytes that no usable row stores into have a defined value.
  std::vector<uint8_t> block(effect.param_block_size);
  for (const dsp::Param& row : effect.params)
    if (row.usable()) row.Store(block.data(), row.default_value);
  std::vector<double> out;
  // One row can serve several parameters, told apart by component, so the block is filled
  // completely before anything is read.
  for (const Param& p : params) out.push_back(p.row->LoadNormal(block.data(), p.component));
  return out;
}

// Gives the row's default as # and six uppercase hex digits: red 255, green 128, blue 0 is
// #FF8000. The buffer holds exactly those seven characters and the terminator.
std::string DefaultColour(const Param& p) {
  const dsp::Value& v = p.row->default_value;
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", v.red(), v.green(), v.blue());
  return buf;
}

// The file argument becomes part of the output paths and, after the prefix frei0r., the service
// name the editors look up, so it has to be the name the plug-in is installed under. Returned
// paths are relative; the caller chooses the folder.
std::vector<EditorFile> EditorFiles(const std::string& file, const dsp::Effect& effect,
                                    const dsp::Strings& strings) {
  const bool mixer = effect.inputs >= 2;
  std::vector<EditorFile> files = {
      {std::string("kdenlive/") + (mixer ? "transitions/" : "effects/") + "frei0r_" + file + ".xml",
       Kdenlive(file, effect, strings)}};
  // The Shotcut metadata declares a filter, which works on one input, so effects with two or more
  // inputs get the Kdenlive file alone.
  if (!mixer)
    for (EditorFile& f : Shotcut(file, effect, strings)) files.push_back(std::move(f));
  return files;
}

}  // namespace qfx::frei0r
