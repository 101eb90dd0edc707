// The editors' descriptions generated at build time: each agrees with its plug-in and the
// catalogue (index, type, the mapping of its range to 0..1, default); an MLT project made from
// a Kdenlive description, and one made from a Shotcut folder, render in melt what `qfx render`
// renders at the real values the description shows; `cmake --install` puts them where the
// editors look.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/programs.h"
#include "tests/frei0r/expected_params.h"

namespace {

namespace fs = std::filesystem;
using namespace qfx_test;  // NOLINT: the shared view of the catalogue
using qfx_test::HaveProgram;
using qfx_test::Slurp;

std::string Editors() { return BuildDir() + "/editors"; }

// Nine significant digits with no trailing zeros, so 50 prints as "50". The label check compares
// this text directly, so the format has to match the one used in the generated names.
std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// ---- reading the generated files ----

struct KdenliveParam {
  std::map<std::string, std::string> attr;
  std::string name, display;  // <name>, <paramlistdisplay>
  // Throws when the attribute is absent or does not start with a number, which gtest reports as a
  // failure. stod stops at the first character it cannot use, so keyframe text such as "0=0;-1=1"
  // would read as 0 and has to be compared as a string.
  double Attr(const std::string& key) const { return std::stod(attr.at(key)); }
};

struct KdenliveFile {
  std::string root, tag, name, description, author;
  std::vector<KdenliveParam> params;
  // Looks up by the name attribute, which holds the frei0r index as text, and not by position in
  // the file. Returns null when no parameter has that index. The pointer is into params, so it
  // lasts only while params is unchanged.
  const KdenliveParam* Find(int index) const {
    const KdenliveParam* found = nullptr;
    for (const KdenliveParam& p : params)
      if (p.attr.count("name") && p.attr.at("name") == std::to_string(index)) {
        EXPECT_EQ(found, nullptr) << "parameter " << index << " described twice";
        found = &p;
      }
    return found;
  }
};

std::string Unxml(std::string s) {
  // &amp; has to come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand
  // first would turn it into "<". Searching on from at + 1 keeps a character just written from
  // being decoded again.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, std::strlen(from), to);
  return s;
}

// Plain string scanning (the files are this build's own, one element per line): std::regex
// draws false warnings from g++ 12 in sanitizer builds.
std::map<std::string, std::string> Attributes(const std::string& tag) {
  std::map<std::string, std::string> attr;
  // Finds each =" and works outwards: back over the key, forward to the closing quote. For
  // name="3" the walk back stops at the space before "name". Keys may hold only letters, digits
  // and underscores; another character would cut the key short.
  for (size_t eq = tag.find("=\""); eq != std::string::npos; eq = tag.find("=\"", eq + 1)) {
    size_t key = eq;
    while (key > 0 && (std::isalnum(static_cast<unsigned char>(tag[key - 1])) || tag[key - 1] == '_'))
      --key;
    const size_t close = tag.find('"', eq + 2);
    if (close == std::string::npos) break;
    attr[tag.substr(key, eq - key)] = Unxml(tag.substr(eq + 2, close - eq - 2));
    // Goes on after the closing quote, so a =" inside a value is not taken for another attribute.
    eq = close;
  }
  return attr;
}

// The text of the first <name>...</name> in `text`.
std::string Element(const std::string& text, const std::string& name) {
  // Matches only a tag without attributes. A missing element and an empty one both give "".
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t a = text.find(open);
  if (a == std::string::npos) return "";
  const size_t b = text.find(close, a);
  return b == std::string::npos ? "" : Unxml(text.substr(a + open.size(), b - a - open.size()));
}

// Gives nullopt when neither root element is found or a parameter is not closed. Other missing
// pieces come back as empty strings, which the comparisons in the tests then catch.
std::optional<KdenliveFile> ReadKdenlive(const std::string& path) {
  const std::string text = Slurp(path);
  KdenliveFile f;
  for (const char* root : {"effect", "transition"}) {
    // The space after the name keeps longer element names that begin the same way from matching.
    const size_t at = text.find(std::string("<") + root + " ");
    if (at == std::string::npos) continue;
    f.root = root;
    f.tag = Attributes(text.substr(at, text.find('>', at) - at))["tag"];
  }
  if (f.root.empty()) return std::nullopt;
  // Parameters have <name> elements of their own, so the file's name is looked for only before the
  // first of them. With no parameter at all, find gives npos and the whole text is searched.
  const std::string head = text.substr(0, text.find("<parameter"));
  f.name = Element(head, "name");
  f.description = Element(head, "description");
  f.author = Element(head, "author");
  for (size_t at = text.find("<parameter "); at != std::string::npos;
       at = text.find("<parameter ", at + 1)) {
    // The opening tag ends at the first '>', so a '>' inside an attribute has to be written as
    // &gt;. Each parameter also needs its own closing tag.
    const size_t open_end = text.find('>', at), end = text.find("</parameter>", at);
    if (open_end == std::string::npos || end == std::string::npos) return std::nullopt;
    KdenliveParam p;
    p.attr = Attributes(text.substr(at, open_end - at));
    const std::string inner = text.substr(open_end + 1, end - open_end - 1);
    p.name = Element(inner, "name");
    p.display = Element(inner, "paramlistdisplay");
    f.params.push_back(p);
  }
  return f;
}

// One line of ui.qml's qfxParameters table: "{property: '3', label: '...', kind: ..., ...},".
struct ShotcutParam {
  // default_text is the default as written, quotes included. default_value is filled only from an
  // unquoted default, and minimum and maximum stay 0 when the row has none.
  std::string property, label, kind, default_text;
  double minimum = 0, maximum = 0, default_value = 0;
  std::vector<double> values;
};

// The value after "KEY: " in `row`: a quoted string (quotes kept), a [list] or a number.
std::string Field(const std::string& row, const std::string& key) {
  // The key must follow a space or the opening brace, so that it cannot match the tail of a longer
  // key. Either way one character comes before the mark, hence the 1 added below.
  const std::string mark = key + ": ";
  size_t at = row.find(" " + mark);
  if (at == std::string::npos) at = row.find("{" + mark);
  if (at == std::string::npos) return "";
  at += 1 + mark.size();
  size_t end;
  if (row[at] == '\'') {
    // A backslash skips the character after it as well, so an escaped quote does not end the
    // string.
    end = at + 1;
    while (end < row.size() && row[end] != '\'') end += row[end] == '\\' ? 2 : 1;
    ++end;
  } else if (row[at] == '[') {
    end = row.find(']', at) + 1;
  } else {
    end = row.find_first_of(",}", at);
  }
  return row.substr(at, end - at);
}

// Drops the first and last characters and resolves backslashes: 'it\'s' becomes it's. The empty
// text Field gives for a missing key stays empty.
std::string Unquote(const std::string& s) {
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) out += s[i] == '\\' ? s[++i] : s[i];
  return out;
}

std::vector<ShotcutParam> ReadShotcut(const std::string& ui) {
  std::vector<ShotcutParam> out;
  std::istringstream lines(ui);
  std::string row;
  while (std::getline(lines, row)) {
    if (row.find("{property: '") == std::string::npos) continue;
    ShotcutParam p;
    p.property = Unquote(Field(row, "property"));
    p.label = Unquote(Field(row, "label"));
    p.kind = Unquote(Field(row, "kind"));
    if (!Field(row, "minimum").empty()) p.minimum = std::stod(Field(row, "minimum"));
    if (!Field(row, "maximum").empty()) p.maximum = std::stod(Field(row, "maximum"));
    p.default_text = Field(row, "defaultValue");
    // An unquoted default has to be numeric, for booleans too: stod throws on a word such as true.
    if (!p.default_text.empty() && p.default_text[0] != '\'') p.default_value = std::stod(p.default_text);
    const std::string values = Field(row, "values");
    if (!values.empty()) {
      // Strips the brackets. stod skips the space after a comma, so "[0, 0.5, 1]" gives three
      // numbers.
      std::stringstream s(values.substr(1, values.size() - 2));
      std::string v;
      while (std::getline(s, v, ',')) p.values.push_back(std::stod(v));
    }
    out.push_back(p);
  }
  return out;
}

// Red is in the lowest byte: 0x000080FF gives "#FF8000". The top byte is left out, and the text
// with its terminator fills the buffer exactly.
std::string ColourOf(const Expected& e) {
  const uint32_t word = Cell<uint32_t>(e.row->valueDefault);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", word & 0xFF, (word >> 8) & 0xFF,
                (word >> 16) & 0xFF);
  return buf;
}

// ---- agreement ----

class Frei0rEditors : public ::testing::TestWithParam<PluginEntry> {
 protected:
  // The steps depend on each other: the catalogue row gives the expected parameters and the input
  // count, and the input count picks the folder to read. A fatal failure here makes gtest skip the
  // test body, so the tests can use effect_ and the plug-in's entry points without checking them.
  void SetUp() override {
    effect_ = Catalogue::Get().Find(GetParam().id);
    ASSERT_NE(effect_, nullptr);
    ASSERT_EQ(api_.Open(BuildDir() + "/frei0r-1/" + GetParam().file + ".so"), "");
    expected_ = ExpectedParams(*effect_);
    mixer_ = effect_->inputCount >= 2;
    const std::string path = Editors() + "/kdenlive/" + (mixer_ ? "transitions" : "effects") +
                             "/frei0r_" + GetParam().file + ".xml";
    ASSERT_TRUE(fs::exists(path)) << path;
    auto file = ReadKdenlive(path);
    ASSERT_TRUE(file.has_value()) << path;
    kdenlive_ = *file;
  }

  // The value the plug-in holds after Reset, in its 0..1 form.
  double PluginDefault(int index) {
    f0r_instance_t inst = api_.construct(64, 48);
    EXPECT_NE(inst, nullptr);
    // Starts outside 0..1, so a plug-in that writes nothing shows up as a mismatch. Only for
    // double and bool parameters: a frei0r colour is three floats, more than v can hold.
    double v = -1;
    api_.get(inst, &v, index);
    api_.destruct(inst);
    return v;
  }

  const DspEffectInfo* effect_ = nullptr;
  Api api_;
  // The position in this list is the frei0r parameter index. A point takes two places and a
  // rectangle four, so it is not the catalogue's row number.
  std::vector<Expected> expected_;
  bool mixer_ = false;
  KdenliveFile kdenlive_;
};

// One table over the twelve effects: every parameter of every plug-in, in Kdenlive and (for
// filters) Shotcut, has its index, its type, its range mapped onto the plug-in's 0..1 and its
// default.
TEST_P(Frei0rEditors, DescriptionsAgreeWithThePlugin) {
  f0r_plugin_info_t info{};
  api_.plugin_info(&info);
  EXPECT_EQ(kdenlive_.root, mixer_ ? "transition" : "effect");
  EXPECT_EQ(kdenlive_.tag, "frei0r." + GetParam().file);
  EXPECT_EQ(kdenlive_.name, info.name);
  EXPECT_EQ(kdenlive_.description, info.explanation);
  EXPECT_EQ(kdenlive_.author, info.author);
  // With equal sizes, finding every index in the loop below also proves that there is no extra or
  // repeated parameter.
  ASSERT_EQ(kdenlive_.params.size(), expected_.size()) << "every parameter, once";

  const std::string folder = Editors() + "/shotcut/qml/filters/" + GetParam().file;
  std::vector<ShotcutParam> shotcut;
  if (mixer_) {
    EXPECT_FALSE(fs::exists(folder)) << "Shotcut has no frei0r transitions";
  } else {
    const std::string meta = Slurp(folder + "/meta.qml");
    EXPECT_NE(meta.find("mlt_service: 'frei0r." + GetParam().file + "'"), std::string::npos);
    EXPECT_NE(meta.find("qml: 'ui.qml'"), std::string::npos);
    shotcut = ReadShotcut(Slurp(folder + "/ui.qml"));
    ASSERT_EQ(shotcut.size(), expected_.size());
  }

  for (size_t i = 0; i < expected_.size(); ++i) {
    const Expected& e = expected_[i];
    const int index = static_cast<int>(i);
    SCOPED_TRACE("parameter " + std::to_string(i) + " (row " + e.row->id + ")");
    f0r_param_info_t pi{};
    api_.param_info(&pi, index);
    const KdenliveParam* k = kdenlive_.Find(index);
    ASSERT_NE(k, nullptr);
    // Colours are compared with the catalogue only, because PluginDefault reads a single double.
    const double plugin_default = e.want == Want::kColor ? 0.0 : PluginDefault(index);
    const std::string type = k->attr.at("type");

    // Time -1 means the last frame, so the default runs forwards and "0=1;-1=0" runs backwards.
    // Only effects with two or more inputs have such a parameter, so the continue skips no Shotcut
    // check.
    if (IsPercentage(*effect_, e)) {
      // Driven from 0 to 1 over the composition; the switch reverses it.
      EXPECT_EQ(type, "switch");
      EXPECT_EQ(k->attr.at("default"), "0=0;-1=1");
      EXPECT_EQ(k->attr.at("min"), "0=0;-1=1");
      EXPECT_EQ(k->attr.at("max"), "0=1;-1=0");
      continue;
    }
    // Contained rather than equal, because the label of a number may carry a note about its real
    // values after the name.
    EXPECT_NE(k->name.find(pi.name), std::string::npos) << k->name << " vs " << pi.name;
    switch (e.want) {
      case Want::kBool:
        EXPECT_EQ(type, "bool");
        EXPECT_EQ(k->Attr("default"), DefaultValue(e));
        // Checked against both the catalogue and the running plug-in, so a difference between
        // those two shows up as well. The other kinds below, apart from colours, do the same.
        EXPECT_EQ(k->Attr("default"), plugin_default);
        break;
      case Want::kColor:
        EXPECT_EQ(type, "color");
        EXPECT_EQ(k->attr.at("default"), ColourOf(e));
        break;
      default:
        if (e.list_items > 0) {
          EXPECT_EQ(type, "list");
          std::vector<double> values;
          std::stringstream s(k->attr.at("paramlist"));
          std::string v;
          while (std::getline(s, v, ';')) values.push_back(std::stod(v));
          // ExpectedParams has limited the range to the items that have names. Three items
          // numbered 0 to 2 give values 0, 0.5 and 1.
          ASSERT_EQ(values.size(), static_cast<size_t>(e.hi - e.lo + 1));
          for (size_t j = 0; j < values.size(); ++j)
            EXPECT_NEAR(values[j], Normalised(e.lo + j, e), 1e-6) << "item " << j;
          EXPECT_NEAR(k->Attr("default"), DefaultValue(e), 1e-6);
          EXPECT_NEAR(k->Attr("default"), plugin_default, 1e-6);
          // The display names are separated by commas, so there is one more name than commas, and
          // no name may contain one.
          EXPECT_EQ(std::count(k->display.begin(), k->display.end(), ',') + 1u, values.size());
          break;
        }
        // A number: Kdenlive shows frei0r's value times factor, from 0 (frei0r 0, the real
        // start) to factor (frei0r 1, the real end); shown + start = real.
        EXPECT_EQ(type, "animated") << "numbers take keyframes";
        EXPECT_EQ(k->Attr("min"), 0.0);
        EXPECT_NEAR(k->Attr("max"), k->Attr("factor"), 1e-9);
        // For a range of -50 to 50 the factor is 100, and a real default of 0 is shown as 50,
        // which is 0.5 to the plug-in. The tolerance grows with the range, so wide and narrow
        // ranges are held to the same relative error.
        EXPECT_NEAR(k->Attr("factor"), e.hi - e.lo, 1e-6 * (e.hi - e.lo));
        EXPECT_NEAR(k->Attr("default") / k->Attr("factor"), DefaultValue(e), 1e-6);
        EXPECT_NEAR(k->Attr("default") / k->Attr("factor"), plugin_default, 1e-6);
        EXPECT_EQ(k->attr.at("decimals"), e.want == Want::kWhole ? "0" : "3");
        // A range of -50 to 50 needs "(0 shown as 50)". When 0 is not strictly between the ends,
        // the start is named instead: 1 to 10 needs "(1 shown as 0)".
        if (e.lo != 0.0) {
          // Kdenlive 22.12 ignores offsets: the label says where the real neutral value is.
          const double real = e.lo < 0 && e.hi > 0 ? 0.0 : e.lo;
          EXPECT_NE(k->name.find("(" + Num(real) + " shown as " + Num(real - e.lo) + ")"),
                    std::string::npos)
              << k->name;
        }
        break;
    }

    if (mixer_) continue;
    // Were two rows to share an index, another index would have none, since the sizes are equal;
    // the null check would then fail for that one.
    const ShotcutParam* sp = nullptr;
    for (const ShotcutParam& s : shotcut)
      if (s.property == std::to_string(i)) sp = &s;
    ASSERT_NE(sp, nullptr);
    // Equal here, unlike the Kdenlive label: Shotcut's slider shows real units, so its label needs
    // no note.
    EXPECT_EQ(sp->label, pi.name);
    switch (e.want) {
      case Want::kBool:
        EXPECT_EQ(sp->kind, "bool");
        EXPECT_EQ(sp->default_value, plugin_default);
        break;
      case Want::kColor:
        EXPECT_EQ(sp->kind, "colour");
        EXPECT_EQ(sp->default_text, "'" + ColourOf(e) + "'");
        break;
      default:
        if (e.list_items > 0) {
          EXPECT_EQ(sp->kind, "list");
          ASSERT_EQ(sp->values.size(), static_cast<size_t>(e.hi - e.lo + 1));
          for (size_t j = 0; j < sp->values.size(); ++j)
            EXPECT_NEAR(sp->values[j], Normalised(e.lo + j, e), 1e-6);
          EXPECT_NEAR(sp->default_value, plugin_default, 1e-6);
          break;
        }
        // Real units on the slider: its ends are the real range, frei0r's 0 and 1.
        EXPECT_EQ(sp->kind, "number");
        EXPECT_NEAR(sp->minimum, e.lo, 1e-6);
        EXPECT_NEAR(sp->maximum, e.hi, 1e-6);
        EXPECT_NEAR(Normalised(sp->default_value, e), plugin_default, 1e-6);
        break;
    }
  }
}

// The file name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, Frei0rEditors, ::testing::ValuesIn(PluginTable()), PluginName);

// ---- renders of projects made from the descriptions ----

// melt cannot load plug-ins built with sanitizers: such a build checks the descriptions only.
#ifndef QFX_SANITIZED

// Kdenlive's keyframe times: "00:00:00.400".
std::string Clock(double seconds) {
  // The minutes are fixed at 00, so this holds for times under a minute. Width 6 with three
  // decimals pads 0.4 to "00.400".
  char buf[32];
  std::snprintf(buf, sizeof buf, "00:00:%06.3f", seconds);
  return buf;
}


// The last frame is at (5 - 1) / 10 = 0.4 s. The rate is also written out as 10 in MakeClip, the
// project's profile and the qfx command, and all of them have to change together.
constexpr int kFrames = 5;
constexpr double kFps = 10;

class Frei0rEditorProjects : public Frei0rEditors {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from there, so the directory is still made.
    // TearDown removes it even when the test body is skipped.
    Frei0rEditors::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "qfx_frei0r_editors_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place. dir_ is set only once that has worked,
    // so TearDown never acts on a directory that was not made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // FREI0R_PATH points melt at the plug-ins of this build, so nothing has to be installed first.
  // The output is handed back for the failure messages.
  int Run(const std::vector<std::string>& args, std::string* output) {
    const std::string log = P("run.log");
    const int status =
        qfx_test::RunProgram(args, {"FREI0R_PATH=" + BuildDir() + "/frei0r-1"}, log, log);
    *output = Slurp(log);
    return status;
  }

  // One ffmpeg run writes the same pictures twice: numbered PNG files for qfx and a Matroska file
  // for melt. Both are PNG coded and so lossless, which the byte comparison relies on. The options
  // are appended to `source`, so it has to be a bare generator name. -frames:v is given twice
  // because it applies to one output at a time.
  void MakeClip(const std::string& name, const std::string& source) {
    std::string out;
    ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   source + "=size=64x48:rate=10", "-frames:v", std::to_string(kFrames),
                   P(name + "_%03d.png"), "-frames:v", std::to_string(kFrames), "-c:v", "png",
                   P(name + ".mkv")},
                  &out),
              0)
        << out;
  }

  // Frames NAME_001.png ... as BGRA bytes.
  std::string Frames(const std::string& name) {
    // The frames come back end to end: 64 * 48 * 4 = 12288 bytes each, 61440 for five. EXPECT is
    // used because ASSERT cannot return from a function that gives a value.
    std::string out;
    EXPECT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", P(name + "_%03d.png"), "-f", "rawvideo",
                   "-pix_fmt", "bgra", P(name + ".raw")},
                  &out),
              0)
        << out;
    return Slurp(P(name + ".raw"));
  }

  // Renders `properties` (name, value) on this effect as melt would from a saved project, and
  // the same through qfx with `qfx_sets`; the two must be equal.
  void RenderBoth(const std::vector<std::pair<std::string, std::string>>& properties,
                  const std::vector<std::string>& qfx_sets) {
    // The skip returns from this function only, so callers make this their last step.
    if (!HaveProgram("melt") || !HaveProgram("ffmpeg")) GTEST_SKIP();
    MakeClip("a", "testsrc2");
    if (mixer_) MakeClip("b", "smptebars");
    const std::string last = std::to_string(kFrames - 1);
    std::string props;
    // Values go into the XML unescaped. The callers pass numbers, colours, keyframe lists and a
    // file name, none of which needs escaping.
    for (const auto& [name, value] : properties)
      props += "      <property name=\"" + name + "\">" + value + "</property>\n";
    props += "      <property name=\"mlt_service\">frei0r." + GetParam().file + "</property>\n";
    std::string project =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt LC_NUMERIC=\"C\">\n"
        "  <profile width=\"64\" height=\"48\" frame_rate_num=\"10\" frame_rate_den=\"1\" "
        "progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" "
        "display_aspect_num=\"4\" display_aspect_den=\"3\" colorspace=\"601\"/>\n"
        "  <producer id=\"a\" in=\"0\" out=\"" + last + "\">\n"
        "    <property name=\"resource\">" + P("a.mkv") + "</property>\n";
    // A filter sits inside the producer it changes, while a mixer becomes a transition between two
    // tracks in the tractor below.
    if (!mixer_) project += "    <filter id=\"fx\" in=\"0\" out=\"" + last + "\">\n" + props + "    </filter>\n";
    project += "  </producer>\n";
    if (mixer_)
      project += "  <producer id=\"b\" in=\"0\" out=\"" + last + "\">\n"
                 "    <property name=\"resource\">" + P("b.mkv") + "</property>\n  </producer>\n";
    project += "  <playlist id=\"v1\"><entry producer=\"a\" in=\"0\" out=\"" + last + "\"/></playlist>\n";
    if (mixer_)
      project += "  <playlist id=\"v2\"><entry producer=\"b\" in=\"0\" out=\"" + last + "\"/></playlist>\n";
    project += "  <tractor id=\"timeline\" in=\"0\" out=\"" + last + "\">\n"
               "    <track producer=\"v1\"/>\n";
    // Tracks are numbered in the order they are listed, so a_track 0 is clip a and b_track 1 is
    // clip b. The qfx command has to name its inputs in the same order.
    if (mixer_)
      project += "    <track producer=\"v2\"/>\n    <transition id=\"composition\" in=\"0\" out=\"" +
                 last + "\">\n      <property name=\"a_track\">0</property>\n"
                 "      <property name=\"b_track\">1</property>\n" + props + "    </transition>\n";
    project += "  </tractor>\n</mlt>\n";
    // The temporary stream closes at the end of the statement, so the whole project is on disk
    // before melt starts.
    std::ofstream(P("project.mlt")) << project;

    std::string out;
    // real_time=0 makes melt render every frame in turn instead of dropping frames to keep time.
    ASSERT_EQ(Run({"melt", P("project.mlt"), "-consumer", "avformat:" + P("m_%03d.png"),
                   "vcodec=png", "real_time=0"},
                  &out),
              0)
        << out << project;
    std::vector<std::string> q = {BuildDir() + "/qfx", "render", GetParam().id, "-i",
                                  P("a_%03d.png")};
    if (mixer_) q.insert(q.end(), {"-i", P("b_%03d.png")});
    q.insert(q.end(), {"-o", P("q_%03d.png"), "--fps", "10", "--frames",
                       std::to_string(kFrames), "--quiet"});
    if (!mixer_) q.insert(q.end(), {"--duration", "0"});  // frei0r gives filters no length
    q.insert(q.end(), qfx_sets.begin(), qfx_sets.end());
    ASSERT_EQ(Run(q, &out), 0) << out;
    const std::string melt = Frames("m"), qfx = Frames("q");
    // The fixed size catches renders that are empty or short, which could otherwise compare equal.
    // Both size checks must pass before the loop indexes the two strings together.
    ASSERT_EQ(melt.size(), kFrames * 64u * 48u * 4u) << project;
    ASSERT_EQ(qfx.size(), melt.size());
    size_t differ = 0;
    // Counts every differing byte instead of stopping at the first, so the message tells a
    // rounding difference from a wrong picture.
    for (size_t i = 0; i < melt.size(); ++i) differ += melt[i] != qfx[i];
    EXPECT_EQ(differ, 0u) << "bytes that differ between melt and qfx render\n" << project;
  }

  std::string dir_;
};

// A project of the kind Kdenlive saves: every parameter at the default the description gives,
// and the first keyframable number animated from the description's minimum to its maximum in
// Kdenlive's time-stamped keyframes.
TEST_P(Frei0rEditorProjects, KdenliveProjectInMeltEqualsQfxRender) {
  std::vector<std::pair<std::string, std::string>> props;
  std::vector<std::string> sets;
  bool animated = false;
  for (size_t i = 0; i < expected_.size(); ++i) {
    const Expected& e = expected_[i];
    const KdenliveParam* k = kdenlive_.Find(static_cast<int>(i));
    ASSERT_NE(k, nullptr);
    const std::string type = k->attr.at("type");
    // Switches, lists, colours and percentage ramps go into the project as they are. Only
    // "animated" defaults are in shown units and have to be divided by the factor first.
    std::string value = k->attr.at("default");
    if (type == "animated") {
      const double factor = k->Attr("factor");
      const bool scalar = e.want == Want::kReal || e.want == Want::kWhole;
      // A point's x or y is not animated here, because qfx sets a point as one value with both
      // coordinates. Once one parameter is animated, the others stay at their defaults.
      if (scalar && !animated) {
        animated = true;
        const double from = k->Attr("min") / factor, to = k->Attr("max") / factor;
        const double end = (kFrames - 1) / kFps;
        // Gives "00:00:00.000=0;00:00:00.400=1": the factor turns the shown minimum and maximum
        // into frei0r's 0 and 1.
        value = Clock(0) + "=" + Num(from) + ";" + Clock(end) + "=" + Num(to);
        // The real values the description shows: shown + start.
        const double lo = k->Attr("min") + e.lo, hi = k->Attr("max") + e.lo;
        sets.insert(sets.end(), {"--set", std::string(e.row->id) + "=" + Num(lo) + "@0," +
                                              Num(hi) + "@" + Num(end)});
      } else {
        // This is a default, so qfx needs no --set for it; the two renders agree only if the
        // description's default is the effect's own.
        value = Num(k->Attr("default") / factor);
      }
    }
    props.push_back({std::to_string(i), value});
  }
  // White balance has only a colour and a switch; every other effect has a number to animate.
  bool scalar = false;
  for (const Expected& e : expected_) scalar |= e.want == Want::kReal || e.want == Want::kWhole;
  // Keeps the test from passing without any animation on an effect that has a number to animate.
  EXPECT_EQ(animated, scalar);
  RenderBoth(props, sets);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Frei0rEditorProjects, ::testing::ValuesIn(PluginTable()),
                         PluginName);

// A Shotcut project of light rays: the folder's defaults, as its panel writes them for a new
// filter, with the source point moved through X and Y in real units.
class Frei0rShotcutProject : public Frei0rEditorProjects {};

TEST_P(Frei0rShotcutProject, ShotcutProjectInMeltEqualsQfxRender) {
  const std::vector<ShotcutParam> params =
      ReadShotcut(Slurp(Editors() + "/shotcut/qml/filters/" + GetParam().file + "/ui.qml"));
  ASSERT_EQ(params.size(), expected_.size());
  std::vector<std::pair<std::string, std::string>> props = {
      {"shotcut:filter", GetParam().file}};
  std::vector<std::string> sets;
  std::string x, y;
  for (const ShotcutParam& p : params) {
    // The property name is the frei0r index as text, which is also the position in expected_.
    const Expected& e = expected_[std::stoul(p.property)];
    // Booleans and lists are written in frei0r's terms already, so their text is used unchanged.
    std::string value = p.default_text;
    if (p.kind == "number") {
      double real = p.default_value;
      if (e.want == Want::kAxis) real = e.component == 0 ? 0.3 : 0.8;  // the user's point
      if (e.want == Want::kAxis) (e.component == 0 ? x : y) = Num(real);
      // From slider units to 0..1: on a slider from -50 to 50, a real value of 0 becomes 0.5.
      value = Num((real - p.minimum) / (p.maximum - p.minimum));
    } else if (p.kind == "colour") {
      // Takes off the quotes that Field keeps.
      value = p.default_text.substr(1, p.default_text.size() - 2);
    }
    props.push_back({p.property, value});
  }
  ASSERT_FALSE(x.empty() || y.empty()) << "light rays has a point";
  // qfx gets the point in real units and the project gets it scaled to 0..1, so equal pictures
  // also confirm the slider's range.
  sets = {"--set", "position=" + x + "," + y};
  RenderBoth(props, sets);
}

INSTANTIATE_TEST_SUITE_P(LightRays, Frei0rShotcutProject,
                         ::testing::Values(PluginEntry{"qfx_light_ray", "Qfx_Dsp_Vi_LightRay"}),
                         PluginName);

#endif  // QFX_SANITIZED

// `cmake --install` puts the descriptions where the editors look.
TEST(Frei0rEditorsInstall, InstallPutsThemInShare) {
  std::string tmpl = (fs::temp_directory_path() / "qfx_frei0r_install_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string prefix = tmpl + "/prefix", log = tmpl + "/log";
  // --component limits the install to the frei0r part, and the prefix keeps it inside the
  // temporary directory.
  const int status = qfx_test::RunProgram(
      {QFX_CMAKE_COMMAND, "--install", BuildDir(), "--prefix", prefix, "--component", "frei0r"},
      {}, log, log);
  EXPECT_EQ(status, 0) << Slurp(log);
  int effects = 0, transitions = 0, folders = 0;
  for (const PluginEntry& p : PluginTable()) {
    const bool mixer = Catalogue::Get().Find(p.id)->inputCount >= 2;
    const std::string share = prefix + "/" + QFX_INSTALL_DATADIR;
    const std::string k = share + "/kdenlive/" + (mixer ? "transitions" : "effects") +
                          "/frei0r_" + p.file + ".xml";
    EXPECT_TRUE(fs::exists(k)) << k;
    (mixer ? transitions : effects) += fs::exists(k);
    const std::string s = share + "/shotcut/qml/filters/" + p.file;
    if (!mixer) {
      EXPECT_TRUE(fs::exists(s + "/meta.qml") && fs::exists(s + "/ui.qml")) << s;
      folders += fs::exists(s + "/ui.qml");
    }
  }
  // Fixed totals, so an empty plug-in table cannot pass by running the loop zero times. Adding a
  // plug-in means raising these numbers: a filter counts in effects and folders, a mixer in
  // transitions.
  EXPECT_EQ(effects, 9);
  EXPECT_EQ(transitions, 3);
  EXPECT_EQ(folders, 9);
  // The checks since the directory was made are all EXPECTs, which carry on after a failure, so a
  // failed check still reaches this cleanup.
  fs::remove_all(tmpl);
}

}  // namespace
