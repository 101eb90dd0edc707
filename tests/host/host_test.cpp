// Runs the built qfx program: listing, parameter errors, renders compared with the module
// driven directly, the calling order (through a logging test module), keyframes, sequences,
// videos, the output-safety rules and the demo gallery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imageutil/image_utility.h"
#include "platform/platform.h"
#include "qfx/dsp_host.hpp"
#include "qfx/dsp_module.h"
#include "tests/common/pixel_buffer.h"
#include "tests/common/programs.h"

namespace {

namespace fs = std::filesystem;

using qfx_test::BuildDir;
using qfx_test::HaveProgram;
using qfx_test::OnPath;
using qfx_test::Slurp;

std::string QfxPath() { return BuildDir() + "/qfx"; }
// Path of the logging test module that Fake() hands to qfx with --module. It offers the effects
// invert, wipe and broken, whose results the tests can work out themselves.
const std::string kFakeModule = QFX_FAKE_MODULE;

// What one finished run left behind. The status starts at -1, which matches none of the values the
// tests expect: 0 for success, 1 for a failed render or join, 2 for a usage error and 128 plus the
// signal number for a run stopped by a signal.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// An 8-bit picture held as rows without padding, four bytes a pixel in the order blue, green, red,
// alpha. Pixel (x, y) therefore starts at byte (y * width + x) * 4, which the tests use directly.
// Equality is exact and includes the alpha bytes.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  bool operator==(const Image& o) const {
    return width == o.width && height == o.height && bgra == o.bgra;
  }
};

// The ASSERT here returns from this helper only, so a test carries on after a failed write and
// meets the missing file later. A row stride of 0 tells libpng that the rows are packed without
// gaps.
void WritePng(const std::string& path, const Image& img) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(img.width);
  png.height = static_cast<png_uint_32>(img.height);
  png.format = PNG_FORMAT_BGRA;
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, img.bgra.data(), 0, nullptr)) << path;
}

// A function that returns a value cannot use ASSERT, so trouble is recorded with ADD_FAILURE and
// the caller still gets an Image. When the file cannot be opened as a PNG that image is 0 x 0 with
// no bytes, so a test that indexes pixels should check the size first.
Image ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image img;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path;
    return img;
  }
  // The format must be set between the two libpng calls. Beginning the read fills in the file's
  // own format, and PNG_IMAGE_SIZE and the decoding below both follow whatever is set here. Grey
  // and 16-bit files are thus converted to 8-bit BGRA too, so this reader cannot show whether a
  // file kept its depth.
  png.format = PNG_FORMAT_BGRA;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.bgra.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.bgra.data(), 0, nullptr))
    ADD_FAILURE() << "cannot decode " << path;
  return img;
}

// Random bytes make a shifted row, a swapped channel or a mixed-up input show as a difference.
// Unless random_alpha is set, each fourth byte from index 3 is forced to 255. That matters because
// qfx treats pictures without transparency differently from those with it.
Image Noise(int w, int h, uint32_t seed, bool random_alpha) {
  Image img{w, h, qfx_test::RandomBytes(static_cast<size_t>(w) * h * 4, seed)};
  if (!random_alpha) {
    for (size_t i = 3; i < img.bgra.size(); i += 4) img.bgra[i] = 255;
  }
  return img;
}

// What the invert effect of the test module makes of a pixel.
Image Inverted(const Image& in, uint8_t level) {
  // Starting from a copy keeps the alpha bytes, which the loop leaves alone. With level 7 the
  // pixel 10, 200, 30, 255 becomes 245, 55, 7, 255. Applying the function twice with one level
  // restores blue and green, while red stays at the level; the round-trip tests build on that.
  Image out = in;
  for (size_t i = 0; i < out.bgra.size(); i += 4) {
    out.bgra[i] = static_cast<uint8_t>(255 - in.bgra[i]);
    out.bgra[i + 1] = static_cast<uint8_t>(255 - in.bgra[i + 1]);
    out.bgra[i + 2] = level;
  }
  return out;
}

// Just enough JSON to read back what qfx prints: a strict recursive-descent reader.
struct Json {
  // The type starts as kNull, so a JSON null and an absent key look alike through operator[];
  // Has() tells them apart. Object members stay in the order read, and for a repeated key the
  // lookup finds the first one.
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;

  // An absent key gives a reference to one shared null value instead of an error, so lookups can
  // be chained and a wrong path ends in an empty text, a zero or no items. Other references point
  // into this object and last only as long as it does.
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    for (const auto& f : fields)
      if (f.first == key) return f.second;
    return missing;
  }
  bool Has(const std::string& key) const {
    for (const auto& f : fields)
      if (f.first == key) return true;
    return false;
  }
};

// Value() looks at the first character, calls String() for strings and member names, and calls
// itself for nested values. A syntax error clears ok_, and the callers unwind returning whatever
// they have gathered. Read() resets ok_ but not the offset, so a reader serves for one Read, and
// the text must outlive it because only a reference is kept.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // False (with the offset in `error`) unless the whole text is one value.
  bool Read(Json* out, std::string* error) {
    ok_ = true;
    *out = Value();
    Space();
    // Blank space after the value is fine, but any other character left over makes the whole text
    // malformed. This is what rejects two values in a row, or a stray message printed after the
    // JSON.
    if (ok_ && i_ != s_.size()) ok_ = false;
    if (!ok_) *error = "malformed JSON at offset " + std::to_string(i_);
    return ok_;
  }

 private:
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips blank space first, then consumes the character only when it matches. On a mismatch the
  // offset rests on the first character that is not blank, so the caller can try something else
  // there.
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  // Compares at the current offset without skipping blanks and does not look at what follows the
  // word. For truex it consumes true and leaves the x, which then fails as an unexpected character
  // in the caller.
  bool Word(const char* w) {
    const size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  std::string String() {
    std::string out;
    if (!Eat('"')) return ok_ = false, out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      // JSON allows control characters in a string only as escapes, so a raw newline or tab in the
      // output of qfx is an error here. The cast matters because a plain char may be signed, and
      // bytes from 0x80 up would then count as less than 0x20.
      if (static_cast<unsigned char>(c) < 0x20) return ok_ = false, out;
      if (c == '\\') {
        if (i_ >= s_.size()) return ok_ = false, out;
        const char e = s_[i_++];
        // The two strings run in parallel: the position of the escape letter in the first picks
        // its character from the second. The letter n is at index 5, and index 5 of the second
        // string is a newline.
        const char* from = "\"\\/bfnrt";
        const char* to = "\"\\/\b\f\n\r\t";
        const char* at = std::strchr(from, e);
        if (e == 'u' && i_ + 4 <= s_.size()) {
          c = static_cast<char>(std::stoi(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
        } else if (at != nullptr && e != '\0') {
          c = to[at - from];
        } else {
          return ok_ = false, out;
        }
      }
      out += c;
    }
    if (!Eat('"')) ok_ = false;
    return out;
  }
  Json Value() {
    Json v;
    Space();
    if (i_ >= s_.size()) return ok_ = false, v;
    const char c = s_[i_];
    if (c == '{') {
      v.type = Json::kObject;
      ++i_;
      // The empty object is handled before the loop, because the loop body demands a name. For the
      // same reason a trailing comma is malformed: after {"a":1, the next String() finds a brace
      // where it needs a quote.
      if (Eat('}')) return v;
      do {
        std::string key = String();
        if (!Eat(':')) return ok_ = false, v;
        v.fields.emplace_back(key, Value());
      } while (ok_ && Eat(','));
      if (!Eat('}')) ok_ = false;
    } else if (c == '[') {
      v.type = Json::kArray;
      ++i_;
      if (Eat(']')) return v;
      do v.items.push_back(Value());
      while (ok_ && Eat(','));
      if (!Eat(']')) ok_ = false;
    } else if (c == '"') {
      v.type = Json::kString;
      v.text = String();
    } else if (Word("true") || Word("false")) {
      v.type = Json::kBool;
      // Both words end in e, so the letter before it decides: u for true, s for false. The offset
      // already stands just past the word, and so these two look backwards.
      v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
    } else if (Word("null")) {
      v.type = Json::kNull;
    } else {
      const char* start = s_.c_str() + i_;
      char* end = nullptr;
      v.number = std::strtod(start, &end);
      // strtod accepts more than JSON does, for example nan, +1, .5 and leading blanks, so the
      // first character must be a minus sign or a digit as well. A value that printed as nan would
      // therefore fail here.
      if (end == start || !(c == '-' || std::isdigit(static_cast<unsigned char>(c))))
        return ok_ = false, v;
      v.type = Json::kNumber;
      i_ += static_cast<size_t>(end - start);
    }
    return v;
  }

  const std::string& s_;
  size_t i_ = 0;
  bool ok_ = true;
};

// Gives each test a fresh folder and runs qfx in it as a separate process. Qfx() runs the program
// with its built-in choice of module and Fake() with the test module; both end in Exec(), which
// captures status and output. Files(), TemporaryFiles() and LogLines() then show what the run left
// on disk.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the folder and writes the real name over the six X characters in the buffer,
    // so dir_ may be taken from tmpl only after the call.
    std::string tmpl = (fs::temp_directory_path() / "qfx_host_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/calls.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // Runs qfx with `args`; extra environment entries are NAME=VALUE.
  // `while_running` (if given) is called with the process id before waiting for it.
  Outcome Qfx(std::vector<std::string> args, std::vector<std::string> env_extra = {},
              const std::function<void(pid_t)>& while_running = nullptr) {
    args.insert(args.begin(), QfxPath());
    return Exec(args, env_extra, while_running);
  }

  // Runs a program (searched on PATH) with an argument vector, no shell.
  Outcome Exec(std::vector<std::string> args, std::vector<std::string> env_extra = {},
               const std::function<void(pid_t)>& while_running = nullptr) {
    // The path of the call log goes to each program through the environment, so the test module
    // writes into this test's own folder and tests do not read each other's calls.
    env_extra.insert(env_extra.begin(), "QFX_TEST_LOG=" + log_);
    // The output is captured in files inside the test folder, and both are removed again before
    // returning, so that Files() does not list them. A while_running callback, by contrast, runs
    // while they may still exist.
    const std::string out = P("stdout.txt"), err = P("stderr.txt");
    Outcome r;
    r.status = qfx_test::RunProgram(args, env_extra, out, err, while_running);
    r.out = Slurp(out);
    r.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // The option goes in front of the command word, so the arguments seen by qfx are --module, the
  // path, and then for example render and its options. The callers can therefore write their
  // arguments from the command on.
  Outcome Fake(std::vector<std::string> args, std::vector<std::string> env = {},
               const std::function<void(pid_t)>& while_running = nullptr) {
    args.insert(args.begin(), {"--module", kFakeModule});
    return Qfx(args, env, while_running);
  }

  // Counts names in the test folder itself that start with the prefix; subfolders are not
  // searched. A test that renders into a subfolder has to check that folder separately.
  int TemporaryFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(".qfx-tmp-", 0) == 0) ++n;
    return n;
  }

  // For a render with one input and one instance, the entries 0 to 3 are InitModule, Reset,
  // Prepare and the first SetInput, and the Process calls sit at 4, 6, 8 and so on. Tests that
  // index into the log depend on this layout.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::stringstream s(Slurp(log_));
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
  }

  // Files in the folder other than the test's own.
  std::vector<std::string> Files() {
    // Sorted because a directory iterator gives no particular order, while the tests compare whole
    // lists. Subfolders and leftover temporaries are listed as well, so comparing with an earlier
    // list also proves that nothing stray was left.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "calls.log") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A test clip from one of ffmpeg's generators (with a 440 Hz tone when `sound`).
  int MakeClip(const std::string& name, const std::string& source, double seconds, bool sound,
               const std::vector<std::string>& extra = {}) {
    // The order of the arguments matters to ffmpeg, where options apply to the next file named.
    // Each -f lavfi therefore precedes its own -i, and -t comes after the inputs to limit the
    // output, because these generators run without end. The extra options come last before the
    // file name.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440"});
    args.insert(args.end(), {"-t", std::to_string(seconds), "-pix_fmt", "yuv420p"});
    if (sound) args.insert(args.end(), {"-c:a", "aac"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(P(name));
    return Exec(args).status;
  }

  // Where the last packet of a stream ("a:0", "v:0") ends, in seconds.
  double StreamEnd(const std::string& name, const char* stream) {
    // Packets are stored in decoding order, so the last one in the file need not end last; the
    // maximum over pts plus duration is taken instead. A packet at 0.96 lasting 0.04 gives 1.0.
    // Rows without two numbers are skipped, and a stream with no usable rows gives 0.
    Outcome r = Exec({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                      "packet=pts_time,duration_time", "-of", "csv=p=0", P(name)});
    double end = 0, pts = 0, dur = 0;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
      if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &dur) == 2) end = std::max(end, pts + dur);
    return end;
  }

  int FrameCount(const std::string& name) {
    // The -count_frames option decodes the stream and counts what comes out, instead of trusting a
    // count written in the container. Without any output the result is 0.
    Outcome r = Exec({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                      "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", P(name)});
    return std::atoi(r.out.c_str());
  }

  std::string dir_, log_;
};

// ---- listing ----

TEST_F(HostTest, ListShowsEveryEffectWithAliasIdInputsAndParameterCount) {
  Outcome r = Qfx({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Row {
    const char* alias;
    const char* id;
    int inputs, params;
  };
  // The rows stand in the order in which the program must print them, since the test walks the
  // table and the output side by side. An effect added in the middle of the module needs its row
  // at the same place here.
  const Row rows[] = {
      {"refractive-bubble", "Qfx_Dsp_Pfx_RefractiveBubble", 1, 4},
      {"water-ripple", "Qfx_Dsp_Pfx_WaterRipple", 1, 1},
      {"bubble", "Qfx_Dsp_Pfx_Bubble", 1, 4},
      {"fireworks", "Qfx_Dsp_Pfx_Fireworks", 1, 3},
      {"freeform", "Qfx_Dsp_Pi_Freeform", 2, 30},
      {"test-alpha", "DSP_TR_TestAlpha", 2, 4},
      {"alpha-transition", "DSP_TR_AlphaTransition", 2, 4},
      {"dreamy", "Qfx_Dsp_Vi_Dreamy", 1, 5},
      {"light-ray", "Qfx_Dsp_Vi_LightRay", 1, 2},
      {"pencil-sketch", "Dsp_Vi_PencilSketch2", 1, 7},
      {"temperature", "Qfx_Dsp_Co_Temperature", 1, 2},
      {"white-balance", "Qfx_Dsp_Co_WhiteBalance", 1, 2},
  };
  std::stringstream lines(r.out);
  std::string header, line;
  std::getline(lines, header);
  for (const Row& row : rows) {
    // Only the first four words of a line are read: alias, id, inputs and parameter count.
    // Whatever follows them is free to contain spaces, and so display names are looked up in the
    // whole output afterwards.
    ASSERT_TRUE(std::getline(lines, line)) << "missing " << row.alias;
    std::stringstream words(line);
    std::string alias, id;
    int inputs = 0, params = 0;
    words >> alias >> id >> inputs >> params;
    EXPECT_EQ(alias, row.alias);
    EXPECT_EQ(id, row.id);
    EXPECT_EQ(inputs, row.inputs) << row.alias;
    EXPECT_EQ(params, row.params) << row.alias;
  }
  // Display names come from the English string library, not the keys.
  EXPECT_NE(r.out.find("White Balance"), std::string::npos);
  // Untranslated keys begin with IDS_, as the test with the fake module shows, so this catches a
  // single name that failed to resolve.
  EXPECT_EQ(r.out.find("IDS_"), std::string::npos);
}

TEST_F(HostTest, InfoShowsParametersWithRangesDefaultsAndListItems) {
  struct Case {
    const char* effect;
    std::vector<const char*> expected;
  };
  // An effect can be named by its alias, by its full id or in another letter case, and the cases
  // use one of each. The expected texts are searched for separately, so their order and layout in
  // the output are not checked.
  const Case cases[] = {
      {"dreamy",
       {"Qfx_Dsp_Vi_Dreamy", "P1", "degree", "1..40", "default 5", "P2", "mask", "default 0,0,1,1",
        "P3", "mask-type", "default box", "items: box", "circle", "P4", "0..0.4"}},
      {"Qfx_Dsp_Co_WhiteBalance", {"reference-point", "#FFFFFF", "compare-image", "default off"}},
      {"light-ray", {"position", "default 0.5,0.5", "0..30", "default 15"}},
      {"TEMPERATURE", {"Qfx_Dsp_Co_Temperature", "-1..1", "default 0"}},
      {"test-alpha", {"P4", "border", "default on", "percentage (P1) runs from 0 to 1"}},
  };
  for (const Case& c : cases) {
    Outcome r = Qfx({"info", c.effect});
    ASSERT_EQ(r.status, 0) << c.effect << ": " << r.err;
    for (const char* text : c.expected)
      EXPECT_NE(r.out.find(text), std::string::npos) << c.effect << " lacks " << text << "\n"
                                                     << r.out;
  }
  EXPECT_EQ(Qfx({"info", "no-such-effect"}).status, 2);
}

TEST_F(HostTest, WithoutStringLibraryShowsTheKeys) {
  Outcome r = Fake({"list"});
  // A module without a string library is not an error: the listing still succeeds and falls back
  // to the raw key in place of the display name.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("invert"), std::string::npos);
  EXPECT_NE(r.out.find("IDS_Test_Invert_Name"), std::string::npos);
}

// ---- command-line errors ----

TEST_F(HostTest, BadParametersAndOptionsAreUsageErrorsNamingTheProblem) {
  WritePng(P("in.png"), Noise(8, 6, 1, false));
  WritePng(P("in2.png"), Noise(8, 6, 2, false));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string in = P("in.png"), in2 = P("in2.png"), out = P("out.png"), mp4 = P("out.mp4");
  // The message must quote the piece that is wrong. For a keyframe list that is the single key, so
  // 0@0,2@1 is reported as 2@1 and not as the whole list. A parameter may be given by name or by
  // position, here also as p1 in lower case. A name shared by several parameters, like alpha in
  // freeform, is refused along with the positions to choose from.
  const Case cases[] = {
      {{"render", "temperature", "-i", in, "-o", out, "--set", "degree=1.5"},
       "value '1.5' is outside the allowed range -1..1"},
      {{"render", "temperature", "-i", in, "-o", out, "--set", "degree=warm"}, "is not a number"},
      {{"render", "temperature", "-i", in, "-o", out, "--set", "degree=nan"}, "is not a number"},
      {{"render", "temperature", "-i", in, "-o", out, "--set", "nosuch=1"},
       "has no parameter 'nosuch'"},
      {{"render", "temperature", "-i", in, "-o", out, "--set", "degree"}, "NAME=VALUE"},
      {{"render", "dreamy", "-i", in, "-o", out, "--set", "degree=0"},
       "outside the allowed range 1..40"},
      {{"render", "dreamy", "-i", in, "-o", out, "--set", "degree=5.5"}, "not a whole number"},
      {{"render", "dreamy", "-i", in, "-o", out, "--set", "mask-type=triangle"},
       "is not one of box|circle"},
      {{"render", "dreamy", "-i", in, "-o", out, "--set", "mask=0,0,1,1.5"},
       "outside the allowed range"},
      {{"render", "dreamy", "-i", in, "-o", out, "--set", "mask=0,0,1"}, "is not a rectangle"},
      {{"render", "light-ray", "-i", in, "-o", out, "--set", "position=0.5"}, "is not a point"},
      {{"render", "white-balance", "-i", in, "-o", out, "--set", "reference-point=#12345"},
       "is not a colour #RRGGBB"},
      {{"render", "white-balance", "-i", in, "-o", out, "--set", "p1=#FFFFFF@0,#000000@1"},
       "only numeric parameters can be animated"},
      {{"render", "temperature", "-i", in, "-o", out, "--set", "degree=0@0,2@1"},
       "value '2@1' is outside the allowed range -1..1"},
      {{"render", "freeform", "-i", in, "-i", in2, "-o", out, "--set", "alpha=3"},
       "shared by P11, P13, P19, P28"},
      {{"render", "test-alpha", "-i", in, "-o", out}, "takes 2 inputs"},
      {{"render", "temperature", "-i", in, "-i", in2, "-o", out}, "takes 1 input"},
      {{"render", "no-such-effect", "-i", in, "-o", out}, "unknown effect"},
      {{"render", "temperature", "-i", in, "-o", out, "--format", "rgb"}, "argb or ayuv"},
      {{"render", "temperature", "-i", in, "-o", out, "--simd", "9"}, "--simd"},
      {{"render", "temperature", "-i", in, "-o", out, "--frames", "2"}, "one frame"},
      {{"render", "temperature", "-i", in, "-o", P("o_%d.png"), "--at", "1"}, "--at sets the time"},
      {{"render", "temperature", "-i", P("missing.png"), "-o", out}, "does not exist"},
      {{"render", "temperature", "-i", in, "-o", out, "--bogus"}, "unknown option --bogus"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--fps", "fast"}, "is not a frame rate"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--fps", "25/0"}, "is not a frame rate"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--fps", "2000"}, "at most 1000"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--start", "soon"}, "is not a time"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--duration", "-2"}, "is not a time"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--start", "1"}, "pick a part of a clip"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--audio", "loud"}, "copy, encode or none"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--audio", "copy"}, "this render has none"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--codec", "nosuch"},
       "no video encoder 'nosuch'"},
      {{"render", "temperature", "-i", in, "-o", P("out.webm"), "--codec", "libx264"},
       "cannot hold libx264"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--crf", "99"}, "--crf: 99 is outside"},
      {{"render", "temperature", "-i", in, "-o", P("o.mkv"), "--codec", "ffv1", "--crf", "3"},
       "ffv1 has no quality setting (it is lossless)"},
      {{"render", "temperature", "-i", in, "-o", P("o.mkv"), "--codec", "ffv1", "--preset", "fast"},
       "ffv1 has no presets"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--preset", "warp9"}, "check --codec"},
      {{"render", "temperature", "-i", in, "-o", mp4, "--pix-fmt", "rgb24"},
       "libx264 does not take 'rgb24'"},
      {{"render", "temperature", "-i", in, "-o", out, "-y", "-n"}, "contradict"},
      {{"list", "--json", "--quiet", "-i", in}, "belong to qfx render"},
      {{"render", "temperature", "-i", in, "-o", out, "--json"}, "belongs to qfx list"},
      {{"frobnicate"}, "unknown command"},
      {{"render", "temperature", "-i", in, "-o", P("nowhere/out.png")}, "does not exist"},
      {{"render", "temperature", "-i", in, "-o", P("out.xyz")}, "cannot tell how to write"},
      {{"render", "temperature", "-i", in, "-o", P("out_%02d.mp4")}, "must name still images"},
  };
  for (const Case& c : cases) {
    Outcome r = Qfx(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    // Besides the status and the text, the folder must still hold just the two inputs. That makes
    // it a rule that arguments are checked before anything is created, be it an output, a
    // temporary or a folder.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", "in2.png"})) << shown;
  }
}

// ---- the calling order and the context (logging test module) ----

TEST_F(HostTest, DrivesTheCallbacksInOrderAndFillsTheContext) {
  // The alpha bytes are random here, so the comparison at the end also shows that they come
  // through the render unchanged.
  const Image in = Noise(6, 4, 3, true);
  WritePng(P("in.png"), in);
  Outcome r =
      Fake({"render", "invert", "-i",       P("in.png"), "-o",      P("f_%d.png"), "--frames",
            "3",      "--fps",  "4",        "--simd",    "3",       "--threads",   "5",
            "--seed", "42",     "--aspect", "16:9",      "--field", "upper",       "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Times are counted in ticks of 100 ns. Three frames at 4 fps last 0.75 s, hence dur=7500000,
  // and the frames start at 0, 0.25 and 0.5 s. Progress is the frame number over the last frame
  // number, so it reaches 1.0000 on frame 2 although that frame starts at two thirds of the
  // duration. Inputs are handed over again before each Process.
  const std::vector<std::string> expected = {
      "InitModule",
      "Reset",
      "Prepare w=6 h=4 format=2 simd=3 threads=5 seed=42 aspect=16:9 field=1 accel=1",
      "SetInput 0",
      "Process pos=0 dur=7500000 progress=0.0000 view=0 field=1",
      "SetInput 0",
      "Process pos=2500000 dur=7500000 progress=0.5000 view=0 field=1",
      "SetInput 0",
      "Process pos=5000000 dur=7500000 progress=1.0000 view=0 field=1",
      "Unprepare",
      "Release",
      "DeInitModule",
  };
  EXPECT_EQ(LogLines(), expected);
  // Upper field: odd rows keep the input.
  Image out = ReadPng(P("f_2.png"));
  // The expected picture is built by inverting everything and then copying rows 1 and 3 back from
  // the input, width * 4 bytes each. The second file of the sequence is examined, as numbering
  // starts at 1.
  Image want = Inverted(in, 0);
  for (int y = 1; y < in.height; y += 2)
    std::memcpy(&want.bgra[y * in.width * 4], &in.bgra[y * in.width * 4], in.width * 4);
  EXPECT_EQ(out, want);
}

TEST_F(HostTest, StereoRendersBothViewsOfTheSideBySideFrame) {
  // Ten pixels wide, so that each half is 5 wide. An odd half width also shows up any rounding of
  // the view to an even size.
  const Image in = Noise(10, 3, 4, false);
  WritePng(P("in.png"), in);
  Outcome r = Fake(
      {"render", "invert", "-i", P("in.png"), "-o", P("out.png"), "--stereo", "--set", "level=9"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Invert has no depth parameter: each view is a 5-pixel-wide picture of its own, rendered by
  // an instance of its own in mono calls.
  std::vector<std::string> lines = LogLines();
  // The log is counted, not compared as a whole, so the order in which the two instances are set
  // up and run is left open. What must hold is one Prepare and one Process for each view.
  int prepares = 0, processes = 0;
  for (const std::string& line : lines) {
    if (line.rfind("Prepare ", 0) == 0) {
      ++prepares;
      EXPECT_EQ(line.substr(0, 14), "Prepare w=5 h=");
    }
    if (line.rfind("Process ", 0) == 0) {
      ++processes;
      EXPECT_NE(line.find("view=0"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(prepares, 2);
  EXPECT_EQ(processes, 2);
  // Invert works on each pixel alone, so the two halves rendered apart must add up to the whole
  // picture inverted at once. A view written at the wrong offset would break the equality.
  EXPECT_EQ(ReadPng(P("out.png")), Inverted(in, 9));
  EXPECT_EQ(Fake({"render", "invert", "-i", P("in.png"), "-o", P("odd.png"), "--stereo"}).status,
            0);  // 10 wide: fine; an odd width is refused
  // Nine columns cannot be divided into two equal views, so this is a usage error with status 2
  // instead of a render with a column left over.
  WritePng(P("odd_in.png"), Noise(9, 3, 4, false));
  EXPECT_EQ(Fake({"render", "invert", "-i", P("odd_in.png"), "-o", P("o.png"), "--stereo"}).status,
            2);
}

TEST_F(HostTest, TransitionGetsBothInputsAndPercentageRunsFromZeroToOne) {
  const Image a = Noise(8, 2, 5, false), b = Noise(8, 2, 6, false);
  WritePng(P("a.png"), a);
  WritePng(P("b.png"), b);
  Outcome r = Fake(
      {"render", "wipe", "-i", P("a.png"), "-i", P("b.png"), "-o", P("w_%d.png"), "--frames", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 6u);
  // With two inputs the log has a SetInput for each after Prepare, in the order of the -i options.
  // Both have to be there before the first Process.
  EXPECT_EQ(lines[3], "SetInput 0");
  EXPECT_EQ(lines[4], "SetInput 1");
  for (int n = 0; n < 5; ++n) {
    Image out = ReadPng(P("w_" + std::to_string(n + 1) + ".png"));
    // Frame n of five has the percentage n / 4, and the edge lies at that share of 8 columns,
    // rounded: 0, 2, 4, 6 and 8. Columns left of the edge come from the second input. The first
    // frame is thus wholly the first picture and the last wholly the second. The loop compares the
    // top row.
    const int edge = static_cast<int>(n / 4.0f * 8 + 0.5f);
    for (int x = 0; x < 8; ++x) {
      const Image& src = x < edge ? b : a;
      EXPECT_EQ(std::memcmp(&out.bgra[x * 4], &src.bgra[x * 4], 4), 0)
          << "frame " << n << " x " << x;
    }
  }
  // A value given on the command line wins over the animation.
  ASSERT_EQ(Fake({"render", "wipe", "-i", P("a.png"), "-i", P("b.png"), "-o", P("half.png"),
                  "--set", "percentage=0.5"})
                .status,
            0);
  Image half = ReadPng(P("half.png"));
  // A second input of another size is scaled to the first one's.
  WritePng(P("big.png"), Noise(16, 5, 6, false));
  Outcome scaled =
      Fake({"render", "wipe", "-i", P("a.png"), "-i", P("big.png"), "-o", P("scaled.png")});
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  // The second input was 16 x 5 and the first 8 x 2; the output takes its size from the first.
  EXPECT_EQ(ReadPng(P("scaled.png")).width, 8);
  // At a percentage of 0.5 the edge is at column 4. The first 16 bytes are the four pixels from b
  // and the next 16 the four from a.
  EXPECT_EQ(std::memcmp(&half.bgra[0], &b.bgra[0], 16), 0);
  EXPECT_EQ(std::memcmp(&half.bgra[16], &a.bgra[16], 16), 0);
}

// ---- keyframes ----

TEST_F(HostTest, KeyframesInterpolateLinearlyAndHoldOutsideTheKeys) {
  WritePng(P("in.png"), Noise(4, 4, 7, false));
  struct Case {
    const char* value;
    std::vector<int> levels;  // at t = 0, 0.5, 1, 1.5, 2, 2.5
  };
  // At 2 fps frame n lies at n / 2 seconds. For the keys 0@2,255@0 the values at 0.5, 1 and 1.5 s
  // are 191.25, 127.5 and 63.75, which round to 191, 128 and 64. Before the first key and after
  // the last one the nearest key's value holds, so a single key is a constant.
  const Case cases[] = {
      {"0@0,200@2", {0, 50, 100, 150, 200, 200}},
      {"100@1,0@2", {100, 100, 100, 50, 0, 0}},
      {"30@0.5", {30, 30, 30, 30, 30, 30}},
      {"0@2,255@0", {255, 191, 128, 64, 0, 0}},  // keys in any order
  };
  for (const Case& c : cases) {
    // The folder is emptied for each case because qfx refuses to replace existing frames without
    // -y, and an old frame could otherwise be mistaken for a new one.
    fs::remove_all(P("k"));
    fs::create_directory(P("k"));
    Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", P("k/%02d.png"), "--fps", "2",
                      "--frames", "6", "--set", std::string("level=") + c.value});
    ASSERT_EQ(r.status, 0) << c.value << ": " << r.err;
    for (size_t n = 0; n < c.levels.size(); ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "k/%02zu.png", n + 1);
      Image out = ReadPng(P(name));
      ASSERT_FALSE(out.bgra.empty());
      // Invert writes the level into the red byte, so byte 2 of the first pixel reads back the
      // value the parameter had at that frame's time.
      EXPECT_EQ(out.bgra[2], c.levels[n]) << c.value << " frame " << n;
    }
  }
}

// ---- output safety ----

TEST_F(HostTest, RefusesToWriteOverAnInput) {
  const Image in = Noise(5, 5, 8, false);
  WritePng(P("in.png"), in);
  const std::string before = Slurp(P("in.png"));
  // A hard link is another name for the same file. Together with the ./ spelling below it shows
  // that the check has to compare the files themselves, since comparing path texts would let both
  // through.
  fs::create_hard_link(P("in.png"), P("link.png"));
  for (const std::string& target : {P("in.png"), dir_ + "/./in.png", P("link.png")}) {
    Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", target});
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_NE(r.err.find("one of the inputs"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(P("in.png")), before);
  // The second input of a transition and a frame of an input sequence are inputs too.
  WritePng(P("s_1.png"), in);
  WritePng(P("s_2.png"), in);
  EXPECT_EQ(
      Fake({"render", "wipe", "-i", P("s_1.png"), "-i", P("in.png"), "-o", P("in.png")}).status, 2);
  // Input and output use the same pattern, so each frame written would fall on a frame still to be
  // read. The check has to cover the files behind a pattern as well as single names.
  EXPECT_EQ(Fake({"render", "invert", "-i", P("s_%d.png"), "-o", P("s_%d.png")}).status, 2);
  EXPECT_EQ(Slurp(P("in.png")), before);
  EXPECT_EQ(Slurp(P("s_2.png")), before);
}

TEST_F(HostTest, FailingRenderLeavesNoOutputAndNoTemporaryFiles) {
  WritePng(P("in.png"), Noise(6, 6, 9, false));
  // The list taken here is the whole expectation: after each failing render the folder must be the
  // same as before, with neither an output nor a temporary added.
  const std::vector<std::string> before = Files();
  struct Case {
    std::vector<std::string> args;
    bool needs_ffmpeg;
  };
  // The cases cover a failure while preparing, a failure on a single still, and failures in
  // renders of six frames, where something may already have been written for earlier frames. Those
  // earlier frames must not stay behind either.
  const Case cases[] = {
      {{"render", "broken", "-i", P("in.png"), "-o", P("out.png")}, false},
      {{"render", "invert", "-i", P("in.png"), "-o", P("out.png"), "--set", "fail-at=0"}, false},
      {{"render", "invert", "-i", P("in.png"), "-o", P("seq_%03d.png"), "--fps", "4", "--frames",
        "6", "--set", "fail-at=1"},
       false},
      {{"render", "invert", "-i", P("in.png"), "-o", P("out.mkv"), "--fps", "4", "--frames", "6",
        "--set", "fail-at=1"},
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_ffmpeg && !HaveProgram("ffmpeg")) continue;
    Outcome r = Fake(c.args);
    // Status 1 stands for a render that was asked for correctly and then failed, as opposed to 2
    // for a wrong command line. The message has to carry the module's result code.
    EXPECT_EQ(r.status, 1) << c.args[3];
    EXPECT_NE(r.err.find("E_FAIL (0x80004005"), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before) << c.args[3];
  }
  // An existing output stays as it was when the render fails.
  std::ofstream(P("keep.png")) << "old";
  // The -y flag allows the replacement, but only a finished render may carry it out. The old
  // content therefore has to survive a render that fails.
  EXPECT_EQ(Fake({"render", "broken", "-i", P("in.png"), "-o", P("keep.png"), "-y"}).status, 1);
  EXPECT_EQ(Slurp(P("keep.png")), "old");
}

TEST_F(HostTest, InterruptedRenderRemovesItsTemporaryFiles) {
  WritePng(P("in.png"), Noise(16, 16, 14, false));
  struct Case {
    const char* output;
    int signal;
  };
  // A million frames keep the render busy far longer than the test needs to see its first
  // temporary, so the signal arrives while it is at work. One case is a frame sequence and the
  // other a single video file, stopped by different signals.
  for (const Case& c : {Case{"seq_%07d.png", SIGTERM}, Case{"clip.mkv", SIGINT}}) {
    if (std::string(c.output).find(".mkv") != std::string::npos && !HaveProgram("ffmpeg")) continue;
    int seen = 0;
    Outcome r =
        Fake({"render", "invert", "-i", P("in.png"), "-o", P(c.output), "--frames", "1000000"}, {},
             [&](pid_t pid) {
               // Wait until the render has written something, then stop it.
               for (int i = 0; i < 2000 && seen == 0; ++i) {
                 // Polls each 5 ms, up to 2000 times, so it gives up after about 10 seconds. The
                 // signal is sent in either case, because otherwise the test would go on waiting
                 // for the child.
                 usleep(5000);
                 seen = TemporaryFiles();
               }
               kill(pid, c.signal);
             });
    // Without this check the test could pass for a render stopped before it had created anything,
    // and the absence of temporaries below would prove nothing.
    EXPECT_GT(seen, 0) << c.output;
    // The shell's convention for a process ended by a signal: 128 + 15 = 143 for SIGTERM and 128 +
    // 2 = 130 for SIGINT.
    EXPECT_EQ(r.status, 128 + c.signal) << c.output << ": " << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(TemporaryFiles(), 0) << c.output;
    // Not even the frames already rendered may remain: an interrupted sequence leaves none of its
    // numbered files.
    EXPECT_EQ(Files(), std::vector<std::string>{"in.png"}) << c.output;
  }
}

TEST_F(HostTest, ExistingOutputsAreRefusedReplacedWithYesOrSkippedWithNo) {
  const Image in = Noise(5, 4, 21, false);
  WritePng(P("in.png"), in);
  for (const char* name : {"out.png", "out.mp4"}) std::ofstream(P(name)) << "old";
  // Only the first of the two frames exists beforehand. One frame in the way is enough for the
  // whole sequence to be refused, and the message names that file.
  WritePng(P("seq_1.png"), in);
  struct Case {
    std::string output;
    std::vector<std::string> flags;
    int status;
    const char* message;
    bool replaced;
  };
  // Without a flag an existing output is a usage error; with -n the run succeeds without
  // rendering; with -y it is replaced. The replacing cases stand last because they put a real
  // picture where the earlier ones expect the old bytes.
  const Case cases[] = {
      {P("out.png"), {}, 2, "out.png exists; -y (--overwrite) replaces it, -n skips it", false},
      {P("out.mp4"), {"--frames", "2"}, 2, "out.mp4 exists", false},
      {P("seq_%d.png"), {"--frames", "2"}, 2, "seq_1.png exists", false},
      {P("out.png"), {"-n"}, 0, "out.png exists; skipped (-n)", false},
      {P("out.mp4"), {"--no-overwrite", "--frames", "2"}, 0, "skipped", false},
      {P("out.png"), {"-y"}, 0, "qfx: wrote ", true},
      {P("seq_%d.png"), {"--overwrite", "--frames", "2"}, 0, "qfx: wrote ", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "invert", "-i", P("in.png"), "-o", c.output};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // An output pattern is not itself a file, so for sequences the first frame is the one watched
    // for change.
    const std::string first = c.output.find('%') != std::string::npos ? P("seq_1.png") : c.output;
    const std::string before = Slurp(first);
    Outcome r = Fake(args);
    EXPECT_EQ(r.status, c.status) << c.output << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.replaced) {
      EXPECT_EQ(ReadPng(first), Inverted(in, 0)) << c.output;
    } else {
      EXPECT_EQ(Slurp(first), before) << c.output;
    }
    EXPECT_EQ(TemporaryFiles(), 0);
  }
  // The closing line names the output, the frames and the time; --quiet keeps it back.
  Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", P("seq_%d.png"), "-y", "--frames",
                    "3", "--fps", "30000/1001"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing at position 0 means that nothing may be printed ahead of the closing line. Three
  // frames at 30000/1001 fps last 3 * 1001 / 30000 = 0.1001 s, shown as 0.10. The elapsed time
  // after it differs from run to run, so the fixed part ends there.
  EXPECT_EQ(
      r.err.rfind("qfx: wrote " + P("seq_%d.png") + ": 3 frames, 0.10 s at 30000/1001 fps, in ", 0),
      0u)
      << r.err;
  EXPECT_NE(r.err.find(" frames/s)\n"), std::string::npos) << r.err;
  r = Fake({"render", "invert", "-i", P("in.png"), "-o", P("out.png"), "-y", "--quiet"});
  EXPECT_EQ(r.status, 0);
  // Quiet means an empty error stream on success, which other tests rely on when they compare
  // complete outputs.
  EXPECT_EQ(r.err, "");
}

TEST_F(HostTest, VersionAndTheEndOfOptions) {
  Outcome v = Qfx({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("qfx ", 0), 0u) << v.out;
  EXPECT_NE(v.out.find("libavcodec "), std::string::npos) << v.out;
  WritePng(P("in.png"), Noise(3, 3, 22, false));
  // After `--` everything is a name: the effect here, even when it looks like an option.
  Outcome r = Fake({"render", "-i", P("in.png"), "-o", P("out.png"), "--", "invert"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Fake({"render", "-i", P("in.png"), "-o", P("o2.png"), "--", "--bogus"});
  // The error speaks of an unknown effect, not of an unknown option, which shows that the word
  // after -- was taken as a name.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown effect '--bogus'"), std::string::npos) << r.err;
}

TEST_F(HostTest, UnreadableInputIsAClearError) {
  WritePng(P("in.png"), Noise(16, 16, 15, false));
  const std::string bytes = Slurp(P("in.png"));
  // Half of the file keeps a valid PNG beginning, so it gets past any check of the signature and
  // breaks only in the picture data. The text file fails at the signature. Both must end in the
  // same kind of message.
  std::ofstream(P("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(P("text.png")) << "not a picture";
  for (const char* name : {"cut.png", "text.png"}) {
    Outcome r = Fake({"render", "invert", "-i", P(name), "-o", P("out.png")});
    // Status 1 and not 2: the command line names a file that exists, and the trouble is found on
    // reading it. An input that does not exist is a usage error, as the table of bad parameters
    // shows.
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("cannot read " + P(name)), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("out.png")));
  }
}

TEST_F(HostTest, VideoNeedsNoHelperProgram) {
  // Video goes through the libraries in process: with nothing on PATH a clip is written and
  // read back.
  WritePng(P("in.png"), Noise(4, 4, 10, false));
  // PATH points at the test folder, which holds no programs, so any attempt to start a helper by
  // name would fail.
  const std::vector<std::string> empty_path = {"PATH=" + dir_};
  Outcome made = Fake({"render", "invert", "-i", P("in.png"), "-o", P("out.mp4"), "--frames", "2"},
                      empty_path);
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome read = Fake({"render", "invert", "-i", P("out.mp4"), "-o", P("f_%d.png")}, empty_path);
  ASSERT_EQ(read.status, 0) << read.err;
  // The clip was written with two frames, and reading it back must give two frames and no third.
  // This also checks that the last frame is neither lost nor repeated.
  EXPECT_TRUE(fs::exists(P("f_2.png")));
  EXPECT_FALSE(fs::exists(P("f_3.png")));
}

// ---- sequences and video ----

TEST_F(HostTest, TenFrameSequenceRoundTrip) {
  const Image in = Noise(7, 5, 11, true);
  WritePng(P("in.png"), in);
  // Checks the two PNG helpers against each other first, alpha included. A later mismatch can then
  // be put down to qfx and not to the test's own reading and writing.
  ASSERT_EQ(ReadPng(P("in.png")), in);
  ASSERT_EQ(Fake({"render", "invert", "-i", P("in.png"), "-o", P("a_%04d.png"), "--frames", "10",
                  "--set", "level=7"})
                .status,
            0);
  // Output numbering starts at 1, so ten frames fill a_0001 to a_0010 and neither neighbour may
  // exist.
  EXPECT_FALSE(fs::exists(P("a_0000.png")));
  EXPECT_FALSE(fs::exists(P("a_0011.png")));
  ASSERT_EQ(
      Fake({"render", "invert", "-i", P("a_%04d.png"), "-o", P("b_%02d.png"), "--set", "level=7"})
          .status,
      0);
  // The second render takes its length from the input sequence. Inverting twice brings blue and
  // green back to the input, while red is 7 in both passes.
  Image twice = Inverted(Inverted(in, 7), 7);
  for (int n = 1; n <= 10; ++n) {
    char a[32], b[32];
    std::snprintf(a, sizeof a, "a_%04d.png", n);
    std::snprintf(b, sizeof b, "b_%02d.png", n);
    EXPECT_EQ(ReadPng(P(a)), Inverted(in, 7)) << a;
    EXPECT_EQ(ReadPng(P(b)), twice) << b;
  }
  EXPECT_FALSE(fs::exists(P("b_11.png")));
}

TEST_F(HostTest, ShortVideoRoundTrip) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  // A smooth picture survives lossy coding closely enough to compare.
  Image in{32, 24, std::vector<uint8_t>(32 * 24 * 4)};
  // Blue rises across from 40 to 40 + 5 * 31 = 195 and green down from 60 to 60 + 6 * 23 = 198.
  // The values fit a byte, and gentle slopes lose little in lossy coding, where noise would be
  // changed beyond comparison.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &in.bgra[(y * 32 + x) * 4];
      p[0] = static_cast<uint8_t>(40 + 5 * x), p[1] = static_cast<uint8_t>(60 + 6 * y);
      p[2] = 128, p[3] = 255;
    }
  WritePng(P("in.png"), in);
  for (const char* ext : {"mp4", "webm"}) {
    const std::string video = P(std::string("clip.") + ext);
    Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", video, "--frames", "10", "--fps",
                      "10", "--set", "level=128"});
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    // Emptied for each container, since the count below must be of this clip's frames only and
    // existing frames would be refused.
    fs::remove_all(P("frames"));
    fs::create_directory(P("frames"));
    r = Fake({"render", "invert", "-i", video, "-o", P("frames/%02d.png"), "--set", "level=128"});
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    int count = 0;
    for (const auto& e : fs::directory_iterator(P("frames"))) (void)e, ++count;
    EXPECT_EQ(count, 10) << ext;
    // The last frame is the one compared, because in codecs that predict from earlier frames
    // errors would have built up the most there. The clip was inverted on writing and again on
    // reading, so it can be held against the input directly.
    Image back = ReadPng(P("frames/10.png"));
    ASSERT_EQ(back.width, 32);
    ASSERT_EQ(back.height, 24);
    double diff = 0;
    // Only blue and green count, as red is set by the effect in both renders. The sum over 32 * 24
    // * 2 values is averaged, and a mean difference below 6 levels is accepted.
    for (size_t i = 0; i < back.bgra.size(); ++i)
      if (i % 4 < 2) diff += std::abs(back.bgra[i] - in.bgra[i]);
    EXPECT_LT(diff / (32 * 24 * 2), 6.0) << ext;
  }
  // A failing effect on a video reports its error alone, with no noise from the children.
  Outcome broken = Fake({"render", "broken", "-i", P("clip.mp4"), "-o", P("broken.mp4")});
  EXPECT_EQ(broken.status, 1);
  // Full equality of the error text: a single extra message from a video library would fail this.
  EXPECT_EQ(broken.err, "qfx: broken: Prepare failed: E_FAIL (0x80004005, unspecified failure)\n");
  EXPECT_FALSE(fs::exists(P("broken.mp4")));
  // A gif is written too.
  EXPECT_EQ(Fake({"render", "invert", "-i", P("in.png"), "-o", P("a.gif"), "--frames", "3"}).status,
            0);
  EXPECT_TRUE(fs::exists(P("a.gif")));
}

TEST_F(HostTest, VideoNamesThatLookLikeOptionsOrProtocolsAreJustFiles) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  WritePng(P("in.png"), Noise(16, 12, 5, false));
  // Relative names reach ffmpeg as they are typed, so run from the test's folder.
  const fs::path old = fs::current_path();
  // The child inherits the working folder, so changing it here lets the names be given without any
  // path. With a folder in front, the leading minus sign would no longer be at the start of the
  // argument.
  fs::current_path(dir_);
  // The first name begins like an option and has a colon like a protocol prefix; the second begins
  // with concat:, which ffmpeg's libraries know as a protocol. The second render reads the first
  // name as input, so both directions are covered.
  Outcome made = Fake({"render", "invert", "-i", "in.png", "-o", "-a:b.mp4", "--frames", "3",
                       "--set", "level=128"});
  Outcome read =
      Fake({"render", "invert", "-i", "-a:b.mp4", "-o", "concat:c.mp4", "--set", "level=128"});
  // Put back before any check, because later tests run in this same process and TearDown deletes
  // the folder.
  fs::current_path(old);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(fs::exists(P("-a:b.mp4")));
  EXPECT_TRUE(fs::exists(P("concat:c.mp4")));
  EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(HostTest, VideoOutputCarriesTheInputSoundCopiedOrEncoded) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_EQ(MakeClip("av.mp4", "testsrc=size=32x24:rate=10", 1.0, true), 0);
  // The packets of the input's sound, hashed: equal hashes mean the stream was copied unchanged.
  auto sound = [&](const std::string& file) {
    return Exec({"ffmpeg", "-v", "error", "-i", P(file), "-map", "0:a", "-c", "copy", "-f", "md5",
                 "-"})
        .out;
  };
  auto streams = [&](const std::string& file) {
    return Exec({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                 "csv=p=0", P(file)})
        .out;
  };
  const std::string original = sound("av.mp4");
  // If ffmpeg printed nothing, all the hashes would be equal empty strings and the comparisons
  // below would pass for no reason.
  ASSERT_NE(original.find("MD5="), std::string::npos);
  // A null streams field marks the case where the codec depends on what this build can encode; for
  // webm that may be opus or vorbis. The copied flag says whether the sound's packets must be the
  // very same as in the input.
  struct Case {
    const char* output;
    std::vector<std::string> extra;
    const char* streams;  // codecs, in order
    bool copied;
  };
  const Case cases[] = {
      {"copy.mp4", {}, "h264,video\naac,audio\n", true},
      {"copy.mkv", {"--audio", "copy"}, "h264,video\naac,audio\n", true},
      {"encode.mp4", {"--audio", "encode"}, "h264,video\naac,audio\n", false},
      {"silent.mp4", {"--audio", "none"}, "h264,video\n", false},
      // webm cannot hold AAC: the sound is encoded again.
      {"auto.webm", {}, nullptr, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "invert", "-i", P("av.mp4"), "-o", P(c.output)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = Fake(args);
    ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
    const std::string got = streams(c.output);
    if (c.streams != nullptr) {
      EXPECT_EQ(got, c.streams) << c.output;
    } else {
      EXPECT_TRUE(got == "vp9,video\nopus,audio\n" || got == "vp9,video\nvorbis,audio\n") << got;
    }
    if (c.copied) {
      EXPECT_EQ(sound(c.output), original) << c.output;
    }
    // Sound that was encoded again must have different packets but the same length. The margin of
    // 0.08 s leaves room for encoders, which work in blocks of samples and may pad the start or
    // the end.
    if (!c.copied && got.find("audio") != std::string::npos) {
      EXPECT_NE(sound(c.output), original) << c.output;
      EXPECT_NEAR(StreamEnd(c.output, "a:0"), 1.0, 0.08) << c.output;
    }
  }
  // Copying into a container that cannot hold the codec is refused.
  Outcome refused =
      Fake({"render", "invert", "-i", P("av.mp4"), "-o", P("x.webm"), "--audio", "copy"});
  // Asked for by name, copying is an order and fails when the container cannot take the codec.
  // Without the option the same pair of files falls back to encoding, as the auto.webm case shows.
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("cannot carry aac"), std::string::npos) << refused.err;
  // A part of the clip takes the sound of that part.
  ASSERT_EQ(
      Fake({"render", "invert", "-i", P("av.mp4"), "-o", P("part.mp4"), "--start", "0.5"}).status,
      0);
  // The clip lasts 1 s, so starting at 0.5 leaves half a second. The sound has the wider margin
  // because it can only be cut between packets, whereas the picture is cut at a frame.
  EXPECT_NEAR(StreamEnd("part.mp4", "a:0"), 0.5, 0.06);
  EXPECT_NEAR(StreamEnd("part.mp4", "v:0"), 0.5, 0.01);
  // A render longer than the sound keeps all its frames.
  ASSERT_EQ(Fake({"render", "invert", "-i", P("av.mp4"), "-o", P("long.mkv"), "--duration", "2",
                  "--hold-last"})
                .status,
            0);
  // Two seconds at the clip's 10 fps make 20 frames, although the sound ends after one second. The
  // shorter sound must not cut the picture.
  EXPECT_EQ(FrameCount("long.mkv"), 20);
  // Another frame rate keeps the clip's length, and so its sound.
  Outcome converted =
      Fake({"render", "invert", "-i", P("av.mp4"), "-o", P("converted.mp4"), "--fps", "25"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(streams("converted.mp4"), "h264,video\naac,audio\n");
  EXPECT_EQ(sound("converted.mp4"), original);
  // One second at 25 fps is 25 frames, made from the 10 in the clip by repeating some. The length
  // stays the same, and so the sound can be copied unchanged.
  EXPECT_EQ(FrameCount("converted.mp4"), 25);
  EXPECT_NEAR(StreamEnd("converted.mp4", "v:0"), 1.0, 0.01);
  // --retime plays the frames at that rate: the sound is left out, and the user is told.
  Outcome retimed = Fake({"render", "invert", "-i", P("av.mp4"), "-o", P("retimed.mp4"), "--fps",
                          "25", "--retime"});
  ASSERT_EQ(retimed.status, 0) << retimed.err;
  EXPECT_EQ(streams("retimed.mp4"), "h264,video\n");
  // The ten frames of the clip are played at 25 fps and last 0.4 s. The one second of sound no
  // longer fits, hence its removal and the message.
  EXPECT_EQ(FrameCount("retimed.mp4"), 10);
  EXPECT_NE(retimed.err.find("so its sound is left out"), std::string::npos) << retimed.err;
}

TEST_F(HostTest, RotatedVideoIsReadUpright) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  // Red with a blue top-left quarter, 32 x 16.
  ASSERT_EQ(MakeClip("flat.mp4",
                     "color=red:size=32x16:rate=10,drawbox=x=0:y=0:w=16:h=8:color=blue:t=fill", 0.3,
                     false),
            0);
  // Where the blue quarter lands after turning the picture clockwise by so many degrees.
  struct Turn {
    int degrees;
    int width, height;
    int blue_x, blue_y;  // a pixel inside the blue quarter
    int red_x, red_y;    // and one outside it
  };
  // In the flat clip blue covers columns 0 to 15 and rows 0 to 7. A quarter turn clockwise sends
  // (x, y) to (15 - y, x), so blue then covers columns 8 to 15 and rows 0 to 15, and the probe at
  // (12, 4) lies well inside it. The probes keep away from the edges, where lossy coding blurs the
  // colours.
  const Turn turns[] = {
      {90, 16, 32, 12, 4, 4, 4},    // top-left goes top-right
      {180, 32, 16, 28, 12, 4, 4},  // bottom-right
      {270, 16, 32, 4, 28, 4, 4},   // bottom-left
  };
  // Collects the turns really met, since the sign given to a rotate tag is not taken for granted.
  // At the end all three must have occurred, whichever tag produced which.
  std::set<int> seen;
  for (int tag : {90, 180, 270}) {
    const std::string turned = "turned" + std::to_string(tag) + ".mp4";
    // Phones store a rotation beside the stream: the display matrix, which ffprobe reports
    // counter-clockwise.
    Exec({"ffmpeg", "-v", "error", "-y", "-i", P("flat.mp4"), "-c", "copy", "-metadata:s:v:0",
          "rotate=" + std::to_string(tag), P(turned)});
    Outcome probe = Exec({"ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation",
                          "-of", "default=noprint_wrappers=1", P(turned)});
    const size_t at = probe.out.find("rotation=");
    // The ffmpeg setup installs takes the rotation as stream metadata; without it there is
    // nothing to test, which must not pass.
    ASSERT_NE(at, std::string::npos) << "ffmpeg wrote no rotation into " << turned << ": "
                                     << probe.out << probe.err;
    // Nine is the length of the text rotation=. The value is negated because ffprobe counts the
    // other way round, and then brought into 0 to 359: -90 gives 90, and 90 gives 270.
    const int clockwise = ((-std::atoi(probe.out.c_str() + at + 9)) % 360 + 360) % 360;
    const Turn* c = nullptr;
    for (const Turn& t : turns)
      if (t.degrees == clockwise) c = &t;
    ASSERT_NE(c, nullptr) << probe.out;
    seen.insert(clockwise);
    const std::string out = "up" + std::to_string(tag) + "_%d.png";
    Outcome r = Fake({"render", "invert", "-i", P(turned), "-o", P(out)});
    ASSERT_EQ(r.status, 0) << r.err;
    Image first = ReadPng(P("up" + std::to_string(tag) + "_1.png"));
    ASSERT_EQ(first.width, c->width) << clockwise;
    ASSERT_EQ(first.height, c->height) << clockwise;
    // The invert effect turns blue's blue byte to 0 and red's to 255.
    EXPECT_LT(first.bgra[(c->blue_y * c->width + c->blue_x) * 4], 60) << clockwise;
    // The limits 60 and 200 stand far apart, so loss from coding cannot turn one colour into the
    // other, while a wrong turn puts the probes on the opposite colours.
    EXPECT_GT(first.bgra[(c->red_y * c->width + c->red_x) * 4], 200) << clockwise;
    // 0.3 s at 10 fps is three frames, and all of them must be there after turning.
    EXPECT_TRUE(fs::exists(P("up" + std::to_string(tag) + "_3.png")));
  }
  EXPECT_EQ(seen, (std::set<int>{90, 180, 270}));
}

// ---- time: parts of clips, lengths, truncated inputs, frame rates ----

TEST_F(HostTest, StartAndToGiveExactlyThoseFrames) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  // Keyframes every 12 frames, with B-frames: a seek lands before the start and decodes on.
  ASSERT_EQ(MakeClip("clip.mp4", "testsrc=size=48x32:rate=25", 5.0, false, {"-g", "12"}), 0);
  fs::create_directory(P("all"));
  // The reference is the whole clip rendered once. Its files count from 1, so frame f of the clip,
  // counted from 0, is the file numbered f + 1, and 5 s at 25 fps end at 125.
  ASSERT_EQ(Fake({"render", "invert", "-i", P("clip.mp4"), "-o", P("all/%03d.png")}).status, 0);
  ASSERT_TRUE(fs::exists(P("all/125.png")));
  struct Case {
    std::vector<std::string> range;
    int first, count;  // first frame number (from 0) and count
  };
  // A time picks the first frame that starts at or after it. 1.04 s is frame 26 exactly, while 3.3
  // s falls at 82.5 and gives frame 83. From 2 to 4 s there are 50 frames, as the end is not
  // included, and from 4.8 s five are left of the 125.
  const Case cases[] = {
      {{"--start", "2", "--to", "4"}, 50, 50},
      {{"--start", "00:00:01.04", "--duration", "0.4"}, 26, 10},
      {{"--start", "3.3", "--frames", "7"}, 83, 7},
      {{"--start", "4.8"}, 120, 5},
  };
  for (const Case& c : cases) {
    // Lossless, so the frames can be compared byte for byte.
    std::vector<std::string> args = {"render",      "invert",  "-i",   P("clip.mp4"), "-o",
                                     P("part.mkv"), "--codec", "ffv1", "-y"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    Outcome r = Fake(args);
    ASSERT_EQ(r.status, 0) << c.range[1] << ": " << r.err;
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", P("part.mkv"), "-f", "rawvideo",
                    "-pix_fmt", "bgra", P("part.raw")})
                  .status,
              0);
    const std::string raw = Slurp(P("part.raw"));
    const size_t frame_bytes = 48 * 32 * 4;
    EXPECT_EQ(raw.size(), frame_bytes * c.count) << c.range[1];
    // The second condition keeps the comparison inside the data when the output is too short. The
    // size check above has then already recorded the failure.
    for (int k = 0; k < c.count && (k + 1) * frame_bytes <= raw.size(); ++k) {
      char want[32];
      std::snprintf(want, sizeof want, "all/%03d.png", c.first + k + 1);
      const Image all = ReadPng(P(want));
      ASSERT_EQ(std::memcmp(raw.data() + k * frame_bytes, all.bgra.data(), frame_bytes), 0)
          << c.range[1] << ": frame " << k << " is not " << want;
    }
  }
  // A still from a part of a clip: --at counts from --start.
  ASSERT_EQ(Fake({"render", "invert", "-i", P("clip.mp4"), "-o", P("at.png"), "--start", "1",
                  "--at", "2"})
                .status,
            0);
  // One second for --start and two for --at make 3 s, which is frame 75 and so the file 076.
  EXPECT_EQ(ReadPng(P("at.png")), ReadPng(P("all/076.png")));
}

TEST_F(HostTest, RendersLongerThanAClipAreRefusedUnlessHoldLast) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // Every frame of this generator differs from the one before.
  ASSERT_EQ(MakeClip("clip.mkv", "testsrc2=size=32x24:rate=25", 2.0, false), 0);
  WritePng(P("still.png"), Noise(32, 24, 3, false));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string clip = P("clip.mkv");
  // The clip has 50 frames. A duration of 2.5 s needs 62.5 frames, which is rounded up to 63.
  // After a start at 1 s only 25 frames are left for a render of 1.5 s. The counts in the message
  // are thus those after the start.
  const Case cases[] = {
      {{"-o", P("o.mkv"), "--frames", "60"}, "clip.mkv has 50 frames (2.00 s at 25 fps)"},
      {{"-o", P("o.mkv"), "--duration", "2.5"}, "the render needs 63"},
      {{"-o", P("o.mkv"), "--start", "1", "--duration", "1.5"},
       "has 25 frames (1.00 s at 25 fps) "
       "after --start"},
      {{"-o", P("o.mkv"), "--start", "2.5"}, "--start 2.50 s is past the end"},
      {{"-o", P("o.png"), "--at", "3"}, "--at 3.00 s is past the end"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "invert", "-i", clip};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Fake(args);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A render that wants more frames than there are must also suggest --hold-last. For times past
    // the end the suggestion is not demanded.
    if (std::string(c.message).find("past the end") == std::string::npos) {
      EXPECT_NE(r.err.find("--hold-last"), std::string::npos) << r.err;
    }
  }
  // Refused renders write nothing: only the clip and the still are in the folder.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.mkv", "still.png"}));
  // --hold-last repeats the last frame.
  fs::create_directory(P("all"));
  ASSERT_EQ(Fake({"render", "invert", "-i", clip, "-o", P("all/%02d.png")}).status, 0);
  fs::create_directory(P("held"));
  Outcome held = Fake(
      {"render", "invert", "-i", clip, "-o", P("held/%02d.png"), "--frames", "55", "--hold-last"});
  ASSERT_EQ(held.status, 0) << held.err;
  const Image last = ReadPng(P("all/50.png"));
  // Makes sure that the last two frames differ. If they were alike, the checks below could not
  // tell a held last frame from a held earlier one.
  EXPECT_FALSE(ReadPng(P("all/49.png")) == last);
  // Frame 50 is the clip's own last one, 51 the first repeat and 55 the final one.
  for (const char* name : {"held/50.png", "held/51.png", "held/55.png"})
    EXPECT_EQ(ReadPng(P(name)), last) << name;
  ASSERT_EQ(
      Fake({"render", "invert", "-i", clip, "-o", P("at.png"), "--at", "9", "--hold-last"}).status,
      0);
  EXPECT_EQ(ReadPng(P("at.png")), last);
  // A still input lasts as long as asked; a transition's second clip is held to the first's end.
  ASSERT_EQ(
      Fake({"render", "wipe", "-i", P("still.png"), "-i", clip, "-o", P("w.mkv"), "--frames", "60"})
          .status,
      2);
  EXPECT_EQ(Fake({"render", "wipe", "-i", P("still.png"), "-i", clip, "-o", P("w.mkv"), "--frames",
                  "60", "--hold-last"})
                .status,
            0);
}

TEST_F(HostTest, TruncatedInputWarnsAndFailsUnlessAllowShort) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char* file;
    double keep;  // share of the bytes kept
  };
  for (const Case& c : {Case{"clip.mp4", 0.6}, Case{"clip.mkv", 0.5}}) {
    // mp4 with its index first, as streaming files are; mkv declares its duration up front.
    ASSERT_EQ(
        MakeClip(c.file, "testsrc=size=32x24:rate=25", 2.0, false, {"-movflags", "+faststart"}), 0);
    // The index or the declared length sits at the front of the file and survives the cut, so the
    // reader knows that 50 frames were promised and can tell a cut clip from a short one.
    const std::string bytes = Slurp(P(c.file));
    const std::string cut = std::string("cut_") + c.file;
    std::ofstream(P(cut), std::ios::binary)
        << bytes.substr(0, static_cast<size_t>(bytes.size() * c.keep));
    fs::create_directory(P("out"));
    Outcome r = Fake({"render", "invert", "-i", P(cut), "-o", P("out/%02d.png")});
    EXPECT_EQ(r.status, 1) << cut << ": " << r.err;
    EXPECT_NE(r.err.find(cut + " is truncated or damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 50 frames read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--allow-short"), std::string::npos) << r.err;
    // Frames decoded before the break must not appear as a result: without the flag a damaged clip
    // gives nothing at all.
    EXPECT_TRUE(fs::is_empty(P("out"))) << cut;
    // With the flag the same clip succeeds, but still warns. Frame 1 is written, and frame 50 must
    // not be, since missing frames are not made up from the last one.
    r = Fake({"render", "invert", "-i", P(cut), "-o", P("out/%02d.png"), "--allow-short"});
    EXPECT_EQ(r.status, 0) << cut << ": " << r.err;
    EXPECT_NE(r.err.find("warning: " + P(cut) + " is truncated"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(P("out/01.png")));
    EXPECT_FALSE(fs::exists(P("out/50.png")));
    fs::remove_all(P("out"));
  }
}

TEST_F(HostTest, RationalFrameRatesTimeEveryFrameExactly) {
  WritePng(P("in.png"), Noise(4, 4, 1, false));
  for (const char* rate : {"30000/1001", "29.97"}) {
    // Cleared so that the fixed positions in the log below belong to this run alone.
    fs::remove(log_);
    Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", P("f_%d.png"), "--fps", rate,
                      "--frames", "3", "-y"});
    ASSERT_EQ(r.status, 0) << rate << ": " << r.err;
    const std::vector<std::string> lines = LogLines();
    // The rate 29.97 must be understood as 30000/1001. Taken literally, three frames would last 3
    // / 29.97 s, or 1001001 ticks, and the duration here would be off by one.
    ASSERT_GE(lines.size(), 9u);
    // 1001/30000 s in 100-ns ticks, rounded: 333667; three frames last 1001000.
    EXPECT_EQ(lines[4], "Process pos=0 dur=1001000 progress=0.0000 view=0 field=0") << rate;
    EXPECT_EQ(lines[6], "Process pos=333667 dur=1001000 progress=0.5000 view=0 field=0") << rate;
    // Two frames are 667333.3 ticks, rounded to 667333. Adding the rounded step twice would give
    // 667334, so this pins each position to being computed from the frame number, with no error
    // building up over a long render.
    EXPECT_EQ(lines[8], "Process pos=667333 dur=1001000 progress=1.0000 view=0 field=0") << rate;
  }
  if (!HaveProgram("ffprobe")) return;
  ASSERT_EQ(Fake({"render", "invert", "-i", P("in.png"), "-o", P("ntsc.mp4"), "--fps", "24000/1001",
                  "--frames", "5"})
                .status,
            0);
  Outcome probe = Exec({"ffprobe", "-v", "error", "-show_entries", "stream=r_frame_rate", "-of",
                        "csv=p=0", P("ntsc.mp4")});
  EXPECT_EQ(probe.out, "24000/1001\n");
}

// ---- encoding ----

TEST_F(HostTest, EveryVideoEncoderOfThisBuildRoundTrips) {
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  Outcome version = Qfx({"--version"});
  ASSERT_EQ(version.status, 0);
  const size_t at = version.out.find("video encoders: ");
  ASSERT_NE(at, std::string::npos) << version.out;
  // Sixteen is the length of the label. Everything after it is read as encoder names, so the list
  // has to be the last thing that --version prints; any further word would be taken for an unknown
  // encoder.
  std::stringstream names(version.out.substr(at + 16));
  // A smooth odd-sized picture: 4:2:0 codecs grow it by a column and a row. (Some encoders
  // refuse or mishandle pictures under 64 rows.)
  const int w = 65, h = 65;
  Image in{w, h, std::vector<uint8_t>(w * h * 4)};
  // Blue runs from 40 to 168 and green from 60 to 188, so nothing overflows or is clipped.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &in.bgra[(y * w + x) * 4];
      p[0] = static_cast<uint8_t>(40 + 2 * x), p[1] = static_cast<uint8_t>(60 + 2 * y);
      p[2] = 128, p[3] = 255;
    }
  WritePng(P("in.png"), in);
  struct Container {
    const char* codec;
    const char* ext;
    double tolerance;  // mean difference per channel
  };
  // Each encoder is paired with a container that can hold it and with the mean error it may cause.
  // A tolerance of 0 demands exact bytes, which only the lossless ffv1 is held to. An encoder new
  // to the build needs a row here, or the test stops at the lookup.
  const Container containers[] = {
      {"libx264", "mp4", 6}, {"libx265", "mp4", 6},    {"libvpx-vp9", "webm", 6},
      {"libvpx", "webm", 8}, {"libaom-av1", "mkv", 6}, {"prores_ks", "mov", 3},
      {"ffv1", "mkv", 0},    {"mpeg4", "avi", 8},      {"gif", "gif", 6},
  };
  std::string name;
  int tried = 0;
  while (names >> name) {
    const Container* c = nullptr;
    for (const Container& k : containers)
      if (name == k.codec) c = &k;
    ASSERT_NE(c, nullptr) << "no container known for " << name;
    const std::string video = P(std::string("v_") + c->codec + "." + c->ext);
    // Sanitizer builds: a leak inside a third-party encoder is not qfx's.
    const std::vector<std::string> env = {std::string("LSAN_OPTIONS=suppressions=") +
                                          QFX_LSAN_SUPPRESSIONS};
    Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", video, "--codec", c->codec,
                      "--frames", "3", "--set", "level=128"},
                     env);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    // The closing line must name the encoder that was used, which shows that --codec was obeyed
    // and not replaced by a default for the container.
    EXPECT_NE(r.err.find(std::string("(") + c->codec + " "), std::string::npos) << r.err;
    Outcome probe = Exec({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", video});
    EXPECT_EQ(probe.out, "3\n") << name;
    fs::remove_all(P("back"));
    fs::create_directory(P("back"));
    r = Fake({"render", "invert", "-i", video, "-o", P("back/%d.png"), "--set", "level=128"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    Image back = ReadPng(P("back/3.png"));
    // The picture read back may be one column and one row larger than the 65 x 65 input, so only a
    // lower bound is checked. In the sum below each picture is indexed with its own width for that
    // reason.
    ASSERT_GE(back.width, w) << name;
    ASSERT_GE(back.height, h) << name;
    double diff = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 2; ++k)
          diff += std::abs(back.bgra[(y * back.width + x) * 4 + k] - in.bgra[(y * w + x) * 4 + k]);
    EXPECT_LE(diff / (w * h * 2), c->tolerance) << name;
    // Only the lossless codec must also keep the odd width as it is.
    if (c->tolerance == 0) {
      EXPECT_EQ(back.width, w) << name;
    }
    ++tried;
  }
  // Guards against a build that lists hardly any encoders, where the loop would pass without
  // having tested much.
  EXPECT_GE(tried, 3);
}

// ---- the real module: still renders equal the module driven directly ----

struct DirectCase {
  const char* id;
  std::vector<std::string> args;         // qfx --set arguments
  std::function<void(uint8_t*)> params;  // the same values written into the block
};

// Loads the real module into the test process and keeps it for as long as the object lives. When
// loading or initialising fails, info stays null, so tests assert on it first. The effect tables
// belong to the module, so pointers from Find() must not be used after this object is gone.
struct Module {
  void* lib = nullptr;
  const DspModuleInfo* info = nullptr;
  Module() {
    lib = qfx::platform::LoadLibrary((BuildDir() + "/libqfxdsp.so").c_str());
    if (lib == nullptr) return;
    auto init = reinterpret_cast<QFX_DSP_InitModuleFn>(
        qfx::platform::GetProcAddress(lib, "QFX_DSP_InitModule"));
    if (init) init(&info);
  }
  ~Module() {
    if (lib == nullptr) return;
    // Both steps need the library still loaded: the function is looked up and called before the
    // library is released.
    auto deinit = reinterpret_cast<QFX_DSP_DeInitModuleFn>(
        qfx::platform::GetProcAddress(lib, "QFX_DSP_DeInitModule"));
    if (deinit) deinit();
    qfx::platform::FreeLibrary(lib);
  }
  // Gives null both for an unknown id and when the module did not load, as the loop condition
  // tests info first.
  const DspEffectInfo* Find(const char* id) const {
    for (int i = 0; info && i < info->effectCount; ++i)
      if (std::strcmp(info->effects[i].id, id) == 0) return &info->effects[i];
    return nullptr;
  }
};

void ToAyuv(Image& img, int simd) {
  // Both views are laid over the same buffer, since either format takes four bytes a pixel, and
  // the conversion is done in place. The SIMD level is the one the render itself uses, so that the
  // direct path and qfx convert alike.
  QFXImageUtility::CImageARGB argb(img.bgra.data(), img.width, img.height, img.width * 4);
  QFXImageUtility::CImageAYUV ayuv(img.bgra.data(), img.width, img.height, img.width * 4);
  argb.SetSimdLevel(simd);
  argb.ToAYUV(ayuv);
}

void ToArgb(Image& img, int simd) {
  // The way back, again in place on one buffer. Here the level is set on the AYUV view, because
  // that is the object doing the conversion.
  QFXImageUtility::CImageARGB argb(img.bgra.data(), img.width, img.height, img.width * 4);
  QFXImageUtility::CImageAYUV ayuv(img.bgra.data(), img.width, img.height, img.width * 4);
  ayuv.SetSimdLevel(simd);
  ayuv.ToARGB(argb);
}

// Renders one still the way a host does: Reset, the values, Prepare, SetInput, Process at
// `at` of `duration` seconds, into a copy of the first input. Returns the result of Prepare, or
// of Process when Prepare succeeded.
DspResult RenderDirect(const DspEffectInfo& e, std::vector<Image> inputs, int pixel_format,
                       int simd, double at, double duration,
                       const std::function<void(uint8_t*)>& params, Image* out) {
  // The inputs arrive by value because the AYUV mode converts them in place, and the caller needs
  // the originals again for its second mode. The output starts as a copy of the first input, so an
  // effect that leaves pixels alone shows the input there.
  qfx::dsp::Format format;
  format.width = inputs[0].width;
  format.height = inputs[0].height;
  format.pixel_format = pixel_format;
  format.simd_level = simd;
  format.threads = 1;
  qfx::dsp::Instance fx(e, format);
  // Transitions animate Percentage (P1) unless it is set.
  if (e.category == 20) {
    // With a time of 0.5 in a duration of 2 the percentage is 0.25. It is written before the
    // case's own values, so that a case which sets the percentage itself, like 0.6, wins, just as
    // on the command line.
    const float p = static_cast<float>(at / duration);
    std::memcpy(fx.param_block() + fx.params()[0].offset, &p, 4);
  }
  if (params) params(fx.param_block());
  DspResult r = fx.CallPrepare();
  if (r >= 0) {
    // The conversion has to happen before the output is copied and the inputs are handed over, so
    // that everything the effect sees is in the format announced to it.
    if (pixel_format == QFX_PIXEL_AYUV)
      for (Image& img : inputs) ToAyuv(img, simd);
    *out = inputs[0];
    for (size_t i = 0; i < inputs.size(); ++i)
      fx.CallSetInput(static_cast<int32_t>(i), inputs[i].bgra.data());
    DspFrameContext& ctx = fx.context();
    // Seconds become ticks of 100 ns: 0.5 s is 5000000 and 2 s is 20000000. Progress is the plain
    // share of the duration, here 0.25.
    ctx.position = std::llround(at * 1e7);
    ctx.duration = std::llround(duration * 1e7);
    ctx.progress = static_cast<float>(at / duration);
    r = fx.CallProcess(out->bgra.data());
    if (pixel_format == QFX_PIXEL_AYUV) ToArgb(*out, simd);
  }
  return r;  // the instance runs Unprepare and Release
}

template <typename T>
std::function<void(uint8_t*)> Value(size_t offset, T v) {
  // Copies bytes instead of writing through a typed pointer, because the block is packed and a
  // value need not be aligned; the position of light-ray, for example, begins at byte 1. The value
  // and offset are captured by copy, so the function can be kept in the table.
  return [=](uint8_t* block) { std::memcpy(block + offset, &v, sizeof v); };
}

TEST_F(HostTest, ListAndInfoJsonReadBackAsTheCatalogue) {
  Module module;
  ASSERT_NE(module.info, nullptr) << "cannot load " << BuildDir() << "/libqfxdsp.so";
  Outcome list = Qfx({"list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  Json doc;
  std::string error;
  ASSERT_TRUE(JsonReader(list.out).Read(&doc, &error)) << error << "\n" << list.out;
  const Json& effects = doc["effects"];
  ASSERT_EQ(effects.type, Json::kArray);
  // The module is the source of truth: as many rows as it has effects, in the same order, because
  // row i is compared with effect i.
  ASSERT_EQ(effects.items.size(), static_cast<size_t>(module.info->effectCount));
  for (int i = 0; i < module.info->effectCount; ++i) {
    const DspEffectInfo& e = module.info->effects[i];
    const Json& row = effects.items[i];
    EXPECT_EQ(row["id"].text, e.id);
    EXPECT_EQ(row["inputs"].number, e.inputCount) << e.id;
    EXPECT_EQ(row["param_count"].number, e.paramCount) << e.id;
    EXPECT_EQ(row["category"].number, e.category) << e.id;
    EXPECT_EQ(row["name"].type, Json::kString) << e.id;

    // The alias printed by the listing is fed back into info, so the test also proves that each
    // alias leads to its own effect and not to another one.
    Outcome info = Qfx({"info", row["alias"].text, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    Json one;
    ASSERT_TRUE(JsonReader(info.out).Read(&one, &error)) << error << "\n" << info.out;
    EXPECT_EQ(one["id"].text, e.id);
    const Json& params = one["parameters"];
    ASSERT_EQ(params.items.size(), static_cast<size_t>(e.paramCount)) << e.id;
    for (int k = 0; k < e.paramCount; ++k) {
      const DspParamInfo& p = e.paramTable[k];
      const Json& j = params.items[k];
      const std::string where = std::string(e.id) + " " + p.id;
      EXPECT_EQ(j["id"].text, p.id) << where;
      EXPECT_EQ(j["size"].number, p.paramSize) << where;
      EXPECT_EQ(j["type_code"].number, p.paramType) << where;
      // A missing key would read as a null value and could go unnoticed, so the presence of all
      // three is demanded before any is looked at.
      ASSERT_TRUE(j.Has("default") && j.Has("min") && j.Has("max")) << where;
      const Json& d = j["default"];
      // Defaults come back typed as values are written on the command line.
      switch (p.paramType) {
        case QFX_PARAM_FLOAT: {
          float f;
          std::memcpy(&f, p.valueDefault, 4);
          ASSERT_EQ(d.type, Json::kNumber) << where;
          // The number is narrowed to float before the exact comparison. The JSON must therefore
          // carry enough digits to bring back the same float, though not the digits of a double.
          EXPECT_EQ(static_cast<float>(d.number), f) << where;
          // The lower limit is compared only when the JSON gives it as a number; any other type is
          // passed over here.
          if (j["min"].type == Json::kNumber) {
            float lo;
            std::memcpy(&lo, p.valueMin, 4);
            EXPECT_EQ(static_cast<float>(j["min"].number), lo) << where;
          }
          break;
        }
        case QFX_PARAM_BYTE:
          ASSERT_EQ(d.type, Json::kNumber) << where;
          EXPECT_EQ(d.number, *static_cast<const uint8_t*>(p.valueDefault)) << where;
          break;
        case QFX_PARAM_INT:
        case QFX_PARAM_LIST: {
          int32_t v;
          std::memcpy(&v, p.valueDefault, 4);
          // A value with named choices has to give its default by name, as it is typed after
          // --set, and not as an index.
          if (j.Has("items")) {
            ASSERT_EQ(d.type, Json::kString) << where;
            // The cast also catches a negative index, which becomes a huge number, so the item
            // lookup below stays inside the list.
            ASSERT_LT(static_cast<size_t>(v), j["items"].items.size()) << where;
            EXPECT_EQ(d.text, j["items"].items[v]["name"].text) << where;
          } else {
            ASSERT_EQ(d.type, Json::kNumber) << where;
            EXPECT_EQ(d.number, v) << where;
          }
          break;
        }
        case QFX_PARAM_BOOL: {
          int32_t v = 0;
          // Booleans are stored in one byte or in four, depending on the parameter. Starting v at
          // zero keeps the bytes that are not copied from deciding the result.
          std::memcpy(&v, p.valueDefault, p.paramSize == 1 ? 1 : 4);
          ASSERT_EQ(d.type, Json::kBool) << where;
          EXPECT_EQ(d.boolean, v != 0) << where;
          break;
        }
        case QFX_PARAM_COLOR: {
          uint32_t w;
          std::memcpy(&w, p.valueDefault, 4);
          char hex[16];
          // The lowest byte of the word is red, then green, then blue. The word 0x00A0C0E0 is
          // therefore written #E0C0A0, the reverse of how it reads in hex.
          std::snprintf(hex, sizeof hex, "#%02X%02X%02X", w & 0xFF, (w >> 8) & 0xFF,
                        (w >> 16) & 0xFF);
          EXPECT_EQ(d.text, hex) << where;
          break;
        }
        case QFX_PARAM_RECT:
        case QFX_PARAM_POINT: {
          // A rectangle is four floats in a row and a point is two, and the JSON gives them as an
          // array of that many numbers.
          const size_t n = p.paramType == QFX_PARAM_RECT ? 4 : 2;
          ASSERT_EQ(d.items.size(), n) << where;
          for (size_t c = 0; c < n; ++c) {
            float f;
            std::memcpy(&f, static_cast<const float*>(p.valueDefault) + c, 4);
            EXPECT_EQ(static_cast<float>(d.items[c].number), f) << where << " [" << c << "]";
          }
          break;
        }
        default:
          // A parameter type added to the module ends up here until a case for it is written
          // above.
          ADD_FAILURE() << where << ": unknown type " << p.paramType;
      }
    }
  }
}

TEST_F(HostTest, StillsKeepGreyAndSixteenBitsWhereTheOutputCan) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  auto make = [&](const std::string& name, const char* pix_fmt) {
    return Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "gradients=s=40x30:seed=3",
                 "-frames:v", "1", "-pix_fmt", pix_fmt, P(name)})
        .status;
  };
  ASSERT_EQ(make("rgb16.png", "rgb48be"), 0);
  ASSERT_EQ(make("grey.png", "gray"), 0);
  ASSERT_EQ(make("grey16.tif", "gray16le"), 0);
  ASSERT_EQ(make("rgb.png", "rgba"), 0);
  auto pix_fmt = [&](const std::string& name) {
    return Exec({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0",
                 P(name)})
        .out;
  };
  // Any picture is brought to 16-bit RGB, so grey and colour files can be compared through the
  // same bytes. The raw file stays in the test folder under the picture's name plus .raw.
  auto samples16 = [&](const std::string& name) {
    Exec({"ffmpeg", "-v", "error", "-y", "-i", P(name), "-f", "rawvideo", "-pix_fmt", "rgb48le",
          P(name + ".raw")});
    return Slurp(P(name + ".raw"));
  };
  struct Case {
    const char* input;
    const char* output;
    const char* degree;  // of the temperature effect: 0 leaves the picture alone
    const char* pix_fmt;
  };
  // The order matters once: b.jpg is written by the fourth case and read by the seventh. The
  // expected 16-bit formats differ in byte order with the container, be for PNG and le for TIFF,
  // while the sample values stay the same.
  const Case cases[] = {
      {"rgb16.png", "a.png", "0", "rgb48be\n"}, {"rgb16.png", "a.tif", "0", "rgb48le\n"},
      {"grey.png", "b.png", "0", "gray\n"},     {"grey.png", "b.jpg", "0", "gray\n"},
      {"grey.png", "b.tif", "0", "gray\n"},     {"grey16.tif", "c.png", "0", "gray16be\n"},
      {"b.jpg", "d.png", "0", "gray\n"},        {"rgb.png", "e.png", "0", "rgba\n"},
      // Coloured by the effect: no longer grey; opaque without an alpha channel in the input.
      {"grey.png", "f.png", "0.8", "rgb24\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Qfx({"render", "temperature", "-i", P(c.input), "-o", P(c.output), "--set",
                     std::string("degree=") + c.degree});
    ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
    EXPECT_EQ(pix_fmt(c.output), c.pix_fmt) << c.input << " -> " << c.output;
  }
  // Untouched, the 16-bit samples come back exactly.
  EXPECT_TRUE(samples16("a.png") == samples16("rgb16.png"));
  EXPECT_TRUE(samples16("c.png") == samples16("grey16.tif"));
  // Where an effect leaves rows alone (the upper field mode keeps the odd rows), their 16-bit
  // samples are kept; the rows it drew are within a step of the 8-bit result.
  Outcome r = Fake({"render", "invert", "-i", P("rgb16.png"), "-o", P("field.png"), "--field",
                    "upper", "--set", "level=7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pix_fmt("field.png"), "rgb48be\n");
  const std::string in = samples16("rgb16.png"), out = samples16("field.png");
  ASSERT_EQ(in.size(), out.size());
  // Forty pixels of three 16-bit samples make 240 bytes a row.
  const size_t row = 40 * 6;
  for (size_t y = 0; y < 30; ++y) {
    if (y % 2 == 1) {
      EXPECT_EQ(in.compare(y * row, row, out, y * row, row), 0) << "row " << y;
    } else {
      uint16_t red;
      std::memcpy(&red, out.data() + y * row, 2);
      // The effect works in 8 bits. A level of 7 spread to 16 bits is 7 * 257 = 1799, and a margin
      // of 256 is just under one 8-bit step, which leaves the finer bits open. The first sample of
      // the row stands for the whole row.
      EXPECT_NEAR(red, 7 * 257, 256) << "row " << y;
    }
  }
}

TEST_F(HostTest, StillEqualsTheFrameTheModuleRendersDirectly) {
  Module module;
  ASSERT_NE(module.info, nullptr) << "cannot load " << BuildDir() << "/libqfxdsp.so";
  // The byte offsets are those of the packed block: compare-image of temperature follows its
  // 4-byte degree at 4, and smoothness follows the percentage at 4. The types must match the
  // module's too: the degree of dreamy is a single byte, that of temperature a float.
  const DirectCase cases[] = {
      {"Qfx_Dsp_Co_Temperature", {"--set", "degree=0.4"}, Value<float>(0, 0.4f)},
      {"Qfx_Dsp_Co_Temperature",
       {"--set", "P1=-0.7", "--set", "compare-image=on"},
       [](uint8_t* b) {
         const float d = -0.7f;
         const int32_t on = 1;
         std::memcpy(b, &d, 4);
         std::memcpy(b + 4, &on, 4);
       }},
      {"Qfx_Dsp_Co_WhiteBalance",
       {"--set", "reference-point=#E0C0A0"},
       Value<uint32_t>(0, 0x00A0C0E0u)},
      {"DSP_TR_TestAlpha", {"--set", "percentage=0.6"}, Value<float>(0, 0.6f)},
      {"DSP_TR_AlphaTransition", {"--set", "smoothness=5"}, Value<int32_t>(4, 5)},
      {"Qfx_Dsp_Vi_Dreamy", {"--set", "degree=9"}, Value<uint8_t>(0, 9)},
      {"Qfx_Dsp_Vi_LightRay",
       {"--set", "position=0.25,0.75"},
       [](uint8_t* b) {
         const float p[2] = {0.25f, 0.75f};
         std::memcpy(b + 1, p, 8);
       }},
      {"Dsp_Vi_PencilSketch2", {"--set", "size=3"}, Value<int32_t>(0, 3)},
      {"Qfx_Dsp_Pfx_Bubble", {}, nullptr},
      {"Qfx_Dsp_Pfx_RefractiveBubble", {}, nullptr},
      {"Qfx_Dsp_Pfx_Fireworks", {}, nullptr},
      {"Qfx_Dsp_Pfx_WaterRipple", {}, nullptr},
      {"Qfx_Dsp_Pi_Freeform", {}, nullptr},
  };
  // The width 37 is no multiple of 4, 8 or 16, so code that handles pixels in groups is left with
  // a remainder in each row, where mistakes tend to show.
  const Image a = Noise(37, 21, 12, false), b = Noise(37, 21, 13, false);
  WritePng(P("a.png"), a);
  WritePng(P("b.png"), b);
  int compared = 0;
  for (const DirectCase& c : cases) {
    const DspEffectInfo* e = module.Find(c.id);
    ASSERT_NE(e, nullptr) << c.id;
    std::vector<Image> inputs = {a};
    if (e->inputCount == 2) inputs.push_back(b);
    struct Mode {
      const char* format;
      int pixel_format, simd;
    };
    // Two combinations of pixel format and SIMD level for each effect, instead of each format with
    // each level. A failure in one mode alone points to the format or to the level.
    for (const Mode& m : {Mode{"argb", QFX_PIXEL_ARGB, 0}, Mode{"ayuv", QFX_PIXEL_AYUV, 4}}) {
      Image direct;
      const DspResult prepared =
          RenderDirect(*e, inputs, m.pixel_format, m.simd, 0.5, 2.0, c.params, &direct);
      if (prepared < 0) {
        // Records the failure and goes on, so one broken effect does not hide the results of those
        // after it. The count of comparisons at the end falls short as well.
        ADD_FAILURE() << c.id << " " << m.format << " fails to render directly: 0x" << std::hex
                      << static_cast<uint32_t>(prepared) << std::dec;
        continue;
      }
      // The inputs are opaque, and qfx shows the result over them opaque whatever alpha the
      // effect leaves.
      for (size_t i = 3; i < direct.bgra.size(); i += 4) direct.bgra[i] = 255;
      std::vector<std::string> args = {"render", c.id, "-i", P("a.png")};
      if (e->inputCount == 2) args.insert(args.end(), {"-i", P("b.png")});
      // These options repeat what RenderDirect was given: 0.5 s into a duration of 2 s, on one
      // thread, with the same SIMD level. If one side changes, the other has to follow, or effects
      // that depend on time will differ.
      args.insert(args.end(),
                  {"-o", P("out.png"), "--format", m.format, "--simd", std::to_string(m.simd),
                   "--threads", "1", "--at", "0.5", "--duration", "2"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      Outcome r = Qfx(args);
      ASSERT_EQ(r.status, 0) << c.id << " " << m.format << ": " << r.err;
      EXPECT_EQ(ReadPng(P("out.png")), direct) << c.id << " " << m.format;
      // The next run uses the same name without -y and would be refused if the file were still
      // there.
      fs::remove(P("out.png"));
      ++compared;
    }
  }
  // Makes sure that no case dropped out on the way: each has to be compared in both modes.
  EXPECT_EQ(compared, 2 * static_cast<int>(std::size(cases)));
  // Every effect of the module is among the cases.
  for (int i = 0; i < module.info->effectCount; ++i) {
    const std::string id = module.info->effects[i].id;
    bool found = false;
    for (const DirectCase& c : cases) found = found || id == c.id;
    // An effect added to the module fails here until it gets a row above, so the table cannot fall
    // behind.
    EXPECT_TRUE(found) << id << " has no case here";
  }
}

// ---- demo ----

TEST_F(HostTest, DemoWritesGalleryListingFailuresWithTheirError) {
  Outcome r = Fake({"demo", P("demo")});
  // One effect of the test module is broken on purpose, yet the command succeeds: a failing effect
  // is shown in the gallery with its error and does not stop the others.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = Slurp(P("demo/index.html"));
  ASSERT_FALSE(html.empty());
  // Among the texts are the command that repeats a picture and the still and clip of the working
  // effects. They are looked for in the raw HTML, so a change of markup there needs a change here.
  for (const char* text :
       {"Qfx_Test_Invert", "Qfx_Test_Wipe", "Qfx_Test_Broken", "invert.png", "wipe.png",
        "Failed: Prepare failed: E_FAIL", "<td><code>level</code>", "<td><code>0</code></td>",
        "samples/a.png", "qfx render invert -i samples/a.png -o invert.png --duration 2",
        "<details><summary>Parameters (", "<video class=\"clip\" src=\"invert.", "type=\"range\""})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(P("demo/invert.png")));
  EXPECT_TRUE(fs::exists(P("demo/wipe.png")));
  EXPECT_FALSE(fs::exists(P("demo/broken.png")));
  // A clip per working effect.
  EXPECT_TRUE(fs::exists(P("demo/invert.mp4")) || fs::exists(P("demo/invert.gif")));
  // The still is the invert of the sample the demo drew.
  Image sample = ReadPng(P("demo/samples/a.png"));
  // The expected picture is worked out from the sample the demo wrote, so the sample itself may
  // change without touching this test. Level 0 is the default of invert.
  EXPECT_EQ(ReadPng(P("demo/invert.png")), Inverted(sample, 0));
}

// The gallery in a real browser: every picture and clip decodes, and a screenshot is kept in
// the build folder (qfx-demo-gallery.png) for people to look at.
TEST_F(HostTest, DemoGalleryLoadsInAHeadlessBrowser) {
  std::string browser;
  for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"})
    if (browser.empty() && OnPath(name)) browser = name;
  if (browser.empty() && !HaveProgram("chromium-headless-shell"))
    GTEST_SKIP() << "no headless Chromium installed";
  ASSERT_EQ(Fake({"demo", P("demo")}).status, 0);
  // A page beside the gallery that loads it in a frame, waits for every picture and clip, and
  // writes what it found into the DOM the browser prints.
  std::ofstream(P("demo/check.html")) << R"(<!DOCTYPE html><html><body>
<iframe id="g" src="index.html" style="width:1400px;height:900px"></iframe>
<script>
const frame = document.getElementById('g');
function ok(m) {
  return m.tagName === 'IMG' ? m.complete && m.naturalWidth > 0 : m.readyState >= 2 && m.videoWidth > 0;
}
function report(media) {
  const broken = media.filter(m => !ok(m)).map(m => m.getAttribute('src'));
  document.body.setAttribute('data-result',
      'images=' + media.filter(m => m.tagName === 'IMG').length +
      ' videos=' + media.filter(m => m.tagName === 'VIDEO').length +
      ' broken=[' + broken.join(',') + ']');
}
frame.addEventListener('load', () => {
  const media = [...frame.contentDocument.querySelectorAll('img, video')];
  const settled = media.map(m => new Promise(done => {
    if (ok(m) || m.error) return done();
    m.addEventListener(m.tagName === 'IMG' ? 'load' : 'loadeddata', done);
    m.addEventListener('error', done);
  }));
  Promise.all(settled).then(() => report(media));
  setTimeout(() => report(media), 8000);
});
</script></body></html>
)";
  // The page that checks is itself a local file and looks into the frame's document, which the
  // browser allows only with the file access flag. The time budget of 10000 ms is longer than the
  // 8000 ms after which the page reports regardless, so a report exists when the DOM is printed.
  // The profile goes into the test folder.
  const std::vector<std::string> flags = {"--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--hide-scrollbars",
                                          "--allow-file-access-from-files",
                                          "--virtual-time-budget=10000",
                                          "--user-data-dir=" + P("browser-profile")};
  auto check = [&]() {
    std::vector<std::string> dump = {browser};
    dump.insert(dump.end(), flags.begin(), flags.end());
    dump.insert(dump.end(), {"--dump-dom", "file://" + P("demo/check.html")});
    Outcome r = Exec(dump);
    // Thirteen is the length of the attribute's name with the equals sign and the quote; the text
    // up to the closing quote is the result. If the page never reported, all the browser's output
    // is returned, so that the failing check below shows it.
    const size_t at = r.out.find("data-result=\"");
    if (at == std::string::npos) return "no result: " + r.out + r.err;
    return r.out.substr(at + 13, r.out.find('"', at + 13) - at - 13);
  };
  const std::string result = check();
  // The samples and, for each of the two working effects, its still over the sample.
  int images = 0, videos = 0;
  ASSERT_EQ(std::sscanf(result.c_str(), "images=%d videos=%d", &images, &videos), 2) << result;
  EXPECT_GE(images, 4) << result;
  EXPECT_GE(videos, 2) << result;
  EXPECT_NE(result.find("broken=[]"), std::string::npos) << result;
  // The check sees a picture that does not decode.
  {
    // The first 40 bytes hold the PNG signature and the header, 33 bytes together, and no picture
    // data. The check must name this file as broken, which proves that it can fail at all. The
    // full bytes are put back before the screenshot is taken.
    const std::string keep = Slurp(P("demo/wipe.png"));
    std::ofstream(P("demo/wipe.png"), std::ios::binary) << keep.substr(0, 40);
    EXPECT_NE(check().find("broken=[wipe.png]"), std::string::npos);
    std::ofstream(P("demo/wipe.png"), std::ios::binary) << keep;
  }

  const std::string shot = BuildDir() + "/qfx-demo-gallery.png";
  // An old screenshot from an earlier run would otherwise be read below and hide a browser that
  // took none.
  fs::remove(shot);
  std::vector<std::string> capture = {browser};
  capture.insert(capture.end(), flags.begin(), flags.end());
  capture.insert(capture.end(), {"--window-size=1400,1800", "--screenshot=" + shot,
                                 "file://" + P("demo/index.html")});
  Exec(capture);
  const Image picture = ReadPng(shot);
  // The size must equal the window asked for; an unreadable or missing file gives 0 x 0 and fails
  // here too.
  EXPECT_EQ(picture.width, 1400);
  EXPECT_EQ(picture.height, 1800);
}

}  // namespace

TEST_F(HostTest, OpaquePicturesStayOpaqueWhateverAlphaTheEffectLeaves) {
  // Pencil strokes carry alpha 0; an editor composites them opaque, and so does qfx when no
  // input has transparency. An input with transparency keeps the effect's alpha.
  struct Case {
    bool transparent_input;
    bool opaque_output;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    const Image in = Noise(33, 17, 4, c.transparent_input);
    WritePng(P("in.png"), in);
    Outcome r = Qfx({"render", "pencil-sketch", "-i", P("in.png"), "-o", P("out.png"), "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image out = ReadPng(P("out.png"));
    ASSERT_EQ(out.bgra.size(), in.bgra.size());
    bool opaque = true, changed = false;
    // Every alpha byte has to be 255 for the picture to count as opaque, while one differing
    // colour byte is enough to show that the effect did something. Without the second test an
    // effect that did nothing would pass the opaque case.
    for (size_t i = 0; i < out.bgra.size(); ++i) {
      if (i % 4 == 3) opaque = opaque && out.bgra[i] == 255;
      if (i % 4 != 3) changed = changed || out.bgra[i] != in.bgra[i];
    }
    EXPECT_EQ(opaque, c.opaque_output) << "transparent input: " << c.transparent_input;
    EXPECT_TRUE(changed);
  }
}

// ---- parts of a render made apart (--segment) and joined ----

class SegmentTest : public HostTest {
 protected:
  // Every frame of a video's picture stream as ffmpeg's frame hashes, with their timestamps.
  std::string FrameHashes(const std::string& name) {
    // Each row holds the stream, the timestamps, the duration, the size and the hash of one
    // decoded frame. Equal texts therefore mean equal pictures at equal times, whatever the
    // packets look like.
    return Exec({"ffmpeg", "-v", "error", "-i", P(name), "-map", "0:v", "-f", "framemd5", "-"}).out;
  }
  // "" when the texts agree, else the first line where they part.
  static std::string FirstDifference(const std::string& a, const std::string& b) {
    // Walks both texts in step. The two flags are kept apart from the lines, so a text that merely
    // stops early is reported with (end) instead of counting as equal. Returning the first
    // difference keeps a failure readable where whole lists would be printed.
    std::stringstream sa(a), sb(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
      const bool more_a = static_cast<bool>(std::getline(sa, la));
      const bool more_b = static_cast<bool>(std::getline(sb, lb));
      if (!more_a && !more_b) return "";
      if (more_a != more_b || la != lb)
        return "line " + std::to_string(line) + ": '" + (more_a ? la : "(end)") + "' vs '" +
               (more_b ? lb : "(end)") + "'";
    }
  }
  // The sound's packets, hashed (equal when copied unchanged).
  std::string Sound(const std::string& name) {
    return Exec({"ffmpeg", "-v", "error", "-i", P(name), "-map", "0:a", "-c", "copy", "-f", "md5",
                 "-"})
        .out;
  }
  // Renders part K of N for k in 0..N-1 and joins them; the qfx outcome of the join.
  Outcome RenderParts(const std::vector<std::string>& render, const std::string& output, int n) {
    // Parts count from 0 and are given the name of the joined output; qfx derives the part's own
    // file name from it. A part that fails is recorded but does not end the loop, so the outcome
    // of the join is still returned.
    for (int k = 0; k < n; ++k) {
      std::vector<std::string> args = render;
      args.insert(args.end(), {"-o", P(output), "--segment",
                               std::to_string(k) + "/" + std::to_string(n), "--quiet"});
      Outcome r = Qfx(args);
      EXPECT_EQ(r.status, 0) << output << " part " << k << "/" << n << ": " << r.err;
    }
    return Qfx({"join", P(output)});
  }
};

TEST_F(SegmentTest, PartsJoinIntoExactlyTheWholeRender) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  // 100 frames at 25 fps, with sound on the first clip; the clips declare no frame count.
  ASSERT_EQ(MakeClip("a.mkv", "testsrc=size=40x30:rate=25", 4.0, true), 0);
  ASSERT_EQ(MakeClip("b.mkv", "smptebars=size=40x30:rate=25", 4.0, false), 0);
  struct Case {
    const char* name;
    std::vector<std::string> render;  // without -o
    bool sequence;                    // PNG frames, else lossless video with the sound
  };
  const std::string a = P("a.mkv"), b = P("b.mkv");
  const std::vector<std::string> lossless = {"--codec", "ffv1"};
  const Case cases[] = {
      // Keyframed parameters are read on the whole render's clock.
      {"temperature", {"render", "temperature", "-i", a, "--set", "degree=-1@0,1@2.5,0.5@4",
                       "--codec", "ffv1"}, false},
      {"temperature-png", {"render", "temperature", "-i", a, "--set", "degree=-1@0,1@4"}, true},
      // The transition's percentage runs over the whole render, not over a part.
      {"wipe", {"render", "test-alpha", "-i", a, "-i", b, "--codec", "ffv1"}, false},
      // Late parts start with the particles in flight.
      {"bubble", {"render", "bubble", "-i", a, "--set", "bubble-density=1"}, true},
      {"fireworks", {"render", "fireworks", "-i", a, "--codec", "ffv1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // For a sequence this also makes the folder, and calling it again for a tag that already has
    // one does no harm. The name returned is relative to the test folder and still needs P().
    auto output = [&](const std::string& tag) {
      if (!c.sequence) return name + "-" + tag + ".mkv";
      fs::create_directory(P(name + "-" + tag));
      return name + "-" + tag + "/f_%04d.png";
    };
    std::vector<std::string> whole = c.render;
    whole.insert(whole.end(), {"-o", P(output("whole")), "--quiet"});
    Outcome r = Qfx(whole);
    ASSERT_EQ(r.status, 0) << r.err;
    // One part is the trivial split, and 3 and 7 do not divide 100, so the parts differ in length
    // and a mistake in rounding their borders would lose or repeat a frame.
    for (int n : {1, 3, 7}) {
      const std::string joined = output("in" + std::to_string(n));
      r = RenderParts(c.render, joined, n);
      ASSERT_EQ(r.status, 0) << n << " parts: " << r.err;
      if (c.sequence) {
        for (int f = 1; f <= 100; ++f) {
          char file[32];
          std::snprintf(file, sizeof file, "/f_%04d.png", f);
          ASSERT_TRUE(ReadPng(P(name + "-whole" + file)) ==
                      ReadPng(P(name + "-in" + std::to_string(n) + file)))
              << n << " parts, frame " << f;
        }
        // One frame too many would go unnoticed by the loop above, which stops at 100.
        EXPECT_FALSE(fs::exists(P(name + "-in" + std::to_string(n) + "/f_0101.png")));
      } else {
        const std::string whole_frames = FrameHashes(output("whole"));
        // A row for stream 0 must exist. Otherwise two empty lists, from an ffmpeg that failed
        // twice, would compare as equal.
        ASSERT_NE(whole_frames.find("\n0,"), std::string::npos) << whole_frames;
        EXPECT_EQ(FirstDifference(FrameHashes(joined), whole_frames), "") << n << " parts";
        EXPECT_EQ(FrameCount(joined), 100);
        EXPECT_EQ(Sound(joined), Sound(output("whole"))) << n << " parts";
        EXPECT_NEAR(StreamEnd(joined, "a:0"), StreamEnd(output("whole"), "a:0"), 1e-6) << n << " parts";
      }
    }
  }
  // The join removed every part and record; the sequences keep only their frames.
  for (const std::string& f : Files())
    EXPECT_TRUE(f.find(".part-") == std::string::npos && f.rfind(".qfx-tmp", 0) != 0) << f;
}

TEST_F(SegmentTest, LossyPartsJoinWithoutEncodingAgain) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_EQ(MakeClip("a.mp4", "testsrc=size=48x32:rate=25", 2.0, true), 0);
  // Inter-frame codecs: each part is a closed group of pictures from a keyframe; the joined file
  // holds the parts' packets unchanged, on one clock, and plays through.
  for (const char* out : {"x.mp4", "x.mkv", "x.webm"}) {
    SCOPED_TRACE(out);
    Outcome r = RenderParts({"render", "temperature", "-i", P("a.mp4"), "--set", "degree=0.5"},
                            out, 3);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FrameCount(out), 50);
    // With -xerror ffmpeg stops with a failing status at an error, so a break at a seam between
    // parts shows in the status.
    Outcome play = Exec({"ffmpeg", "-v", "error", "-xerror", "-i", P(out), "-f", "null", "-"});
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_NEAR(StreamEnd(out, "a:0"), 2.0, 0.08);
    Outcome keys = Exec({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "packet=flags", "-of", "csv=p=0", P(out)});
    std::stringstream lines(keys.out);
    std::string line;
    // The borders of the parts are the rounded-down shares of 50 frames: 50 / 3 = 16 and 2 * 50 /
    // 3 = 33. As no packet crosses a border, the first packet of a part stands at the number of
    // frames before it, and it must be flagged K for a keyframe.
    std::vector<int> keyframes;
    for (int i = 0; std::getline(lines, line); ++i)
      if (line.find('K') != std::string::npos) keyframes.push_back(i);
    // Parts start at frames 0, 16 and 33.
    EXPECT_TRUE(std::find(keyframes.begin(), keyframes.end(), 16) != keyframes.end());
    EXPECT_TRUE(std::find(keyframes.begin(), keyframes.end(), 33) != keyframes.end());
  }
}

TEST_F(SegmentTest, JoinRefusesMissingShortAndForeignPartsAndWritesNothing) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  WritePng(P("in.png"), Noise(24, 16, 3, false));
  const std::vector<std::string> render = {"render", "temperature", "-i", P("in.png"),
                                           "--frames", "30", "--set", "degree=0.3",
                                           "--codec", "ffv1"};
  // Renders one part of three with -y, so that it serves both to make the parts and to repair
  // them. The extra arguments come after the shared ones, which lets a case give another degree
  // and so make a part that does not belong.
  auto part = [&](int k, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = render;
    args.insert(args.end(), {"-o", P("out.mkv"), "--segment", std::to_string(k) + "/3", "-y",
                             "--quiet"});
    args.insert(args.end(), extra.begin(), extra.end());
    return Qfx(args).status;
  };
  for (int k = 0; k < 3; ++k) ASSERT_EQ(part(k), 0);
  const std::vector<std::string> all_parts = Files();
  ASSERT_EQ(all_parts.size(), 7u);  // the still, three parts and their records

  // Each case breaks the set of parts in one way and then mends it. The repair must lead back to
  // the same list of files, because the next case starts from it.
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<void()> repair;
    const char* message;
  };
  const std::string p1 = P("out.part-0001-of-0003.mkv");
  const Case cases[] = {
      {"missing part", [&] { fs::remove(P("out.part-0002-of-0003.qfxpart")); },
       [&] { ASSERT_EQ(part(2), 0); }, "part 2 of 3 is missing"},
      {"missing video", [&] { fs::remove(p1); }, [&] { ASSERT_EQ(part(1), 0); },
       "part 1 of 3 is missing"},
      {"truncated part", [&] { fs::resize_file(p1, fs::file_size(p1) / 2); },
       [&] { ASSERT_EQ(part(1), 0); }, "truncated or replaced"},
      {"part of another render", [&] { ASSERT_EQ(part(1, {"--set", "degree=0.4"}), 0); },
       [&] { ASSERT_EQ(part(1), 0); }, "belongs to another render"},
      // A part whose input gave out early (kept with --allow-short) records fewer frames.
      {"short part",
       [&] {
         // The record keeps the frames a part should have and those it got. Thirty frames in three
         // parts give 10 10; the replaced text is 13 characters with its newline. Only the record
         // changes, so the join must believe it without counting the frames in the video.
         const std::string rec = P("out.part-0001-of-0003.qfxpart");
         std::string text = Slurp(rec);
         const size_t at = text.find("frames 10 10\n");
         ASSERT_NE(at, std::string::npos) << text;
         text.replace(at, 13, "frames 10 7\n");
         std::ofstream(rec, std::ios::binary | std::ios::trunc) << text;
       },
       [&] { ASSERT_EQ(part(1), 0); }, "part 1 of 3 is short: 7 of its 10 frames"},
      {"parts of another split", [&] {
         std::vector<std::string> args = render;
         args.insert(args.end(), {"-o", P("out.mkv"), "--segment", "0/2", "--quiet"});
         ASSERT_EQ(Qfx(args).status, 0);
       },
       [&] {
         fs::remove(P("out.part-0000-of-0002.mkv"));
         fs::remove(P("out.part-0000-of-0002.qfxpart"));
       },
       "split 2 and 3 ways"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    // Taken after the damage, so a difference can only come from the join itself. A refused join
    // has to leave the parts as they are, for the missing one may still be rendered.
    const std::vector<std::string> before = Files();
    Outcome r = Qfx({"join", P("out.mkv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before) << "the join wrote or removed something";
    c.repair();
    EXPECT_EQ(Files(), all_parts);
  }
  // With --keep-parts the parts remain, which is what makes the second and third joins possible.
  // The last one runs without the flag and must clear away the parts and their records.
  Outcome r = Qfx({"join", P("out.mkv"), "--keep-parts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FrameCount("out.mkv"), 30);
  EXPECT_EQ(Qfx({"join", P("out.mkv")}).status, 2) << "an existing output needs -y";
  EXPECT_EQ(Qfx({"join", P("out.mkv"), "-y"}).status, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", "out.mkv"}));
}

TEST_F(SegmentTest, NeitherAPartNorTheJoinWritesOverAnInput) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_EQ(MakeClip("in.mkv", "testsrc=size=24x16:rate=10", 1.0, false), 0);
  const std::string before = Slurp(P("in.mkv"));
  // Two ways of reaching the input under another name: a second name for the file itself, and a
  // folder link that leads back to the test folder.
  fs::create_hard_link(P("in.mkv"), P("link.mkv"));
  fs::create_directory_symlink(dir_, P("here"));
  const std::vector<std::string> files = Files();
  auto part = [&](const std::vector<std::string>& inputs, const std::string& output, int k,
                  const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"render", inputs.size() == 1 ? "temperature" : "test-alpha"};
    for (const std::string& in : inputs) args.insert(args.end(), {"-i", in});
    args.insert(args.end(), {"-o", output, "--segment", std::to_string(k) + "/2", "--codec",
                             "ffv1", "--quiet"});
    args.insert(args.end(), flags.begin(), flags.end());
    return Qfx(args);
  };
  // The part's own name is free; the name its join would write is the input.
  struct RenderCase {
    std::vector<std::string> inputs;
    std::string joined;
  };
  // The names are those of the joined output, which a part does not write itself. The check has to
  // come this early, or all the parts would be rendered before the join is refused.
  const RenderCase renders[] = {
      {{P("in.mkv")}, P("in.mkv")},
      {{P("in.mkv")}, dir_ + "/./in.mkv"},
      {{P("in.mkv")}, P("link.mkv")},
      {{P("in.mkv")}, P("here/in.mkv")},
      {{P("link.mkv"), P("in.mkv")}, P("in.mkv")},  // the second input of a transition
  };
  for (const RenderCase& c : renders)
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"-y"}, {}}) {
      SCOPED_TRACE(c.joined + (flags.empty() ? "" : " -y"));
      Outcome r = part(c.inputs, c.joined, 1, flags);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("refusing to write " + c.joined + ": it is one of the inputs"),
                std::string::npos)
          << r.err;
      // Nothing may have been written, neither a part nor its record.
      EXPECT_EQ(Files(), files);
    }

  // Parts rendered into a folder that is then made a link to the input's folder: their join
  // would write over the input. And a join whose output is a link to one of its parts.
  fs::create_directory(P("sub"));
  for (int k = 0; k < 2; ++k) {
    // At this moment sub is a real folder, so the joined name sub/in.mkv is a different file from
    // the input and the parts are accepted.
    ASSERT_EQ(part({P("in.mkv")}, P("sub/in.mkv"), k, {}).status, 0);
    ASSERT_EQ(part({P("in.mkv")}, P("o.mkv"), k, {}).status, 0);
  }
  for (const auto& e : fs::directory_iterator(P("sub")))
    fs::rename(e.path(), P(e.path().filename().string()));
  // The parts have been moved beside the input, and sub now leads to that folder. A join of
  // sub/in.mkv finds its parts through the link, but its output has become the input. What was
  // allowed at render time must therefore be checked again when joining.
  fs::remove(P("sub"));
  fs::create_directory_symlink(dir_, P("sub"));
  const std::string part0 = P("o.part-0000-of-0002.mkv");
  // The output name now leads to a part that the join has to read, so writing through it would
  // destroy the data while it is being copied.
  fs::create_symlink(part0, P("o.mkv"));
  const std::string part0_bytes = Slurp(part0);
  const std::vector<std::string> parts = Files();
  struct JoinCase {
    std::string output;
    std::string message;
  };
  const JoinCase joins[] = {
      {P("sub/in.mkv"), "refusing to write " + P("sub/in.mkv") + ": it is one of the inputs"},
      {P("o.mkv"), "refusing to write " + P("o.mkv") + ": it is " + part0 + ", one of the parts"},
  };
  // Both with and without -y: the flag permits replacing an earlier output, not a file that the
  // join depends on.
  for (const JoinCase& c : joins)
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"-y"}, {}}) {
      SCOPED_TRACE(c.output + (flags.empty() ? "" : " -y"));
      std::vector<std::string> args = {"join", c.output};
      args.insert(args.end(), flags.begin(), flags.end());
      Outcome r = Qfx(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(Files(), parts) << "the join wrote or removed something";
    }
  EXPECT_EQ(Slurp(P("in.mkv")), before);
  EXPECT_EQ(Slurp(part0), part0_bytes);
}

TEST_F(SegmentTest, NoOverwriteRendersAnUnfinishedPartAgainAndSkipsAFinishedOne) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  WritePng(P("in.png"), Noise(24, 16, 5, false));
  auto part = [&](const std::string& output, int k, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"render", "temperature", "-i", P("in.png"), "-o", P(output),
                                     "--frames", "20", "--codec", "ffv1", "--segment",
                                     std::to_string(k) + "/2"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Qfx(args);
  };
  // Starts from two complete sets of 20 frames in two parts each, one as a video and one as
  // pictures. Part 1 of the sequence holds files 011 to 020.
  for (const char* output : {"out.mkv", "seq_%03d.png"})
    for (int k = 0; k < 2; ++k) ASSERT_EQ(part(output, k, {"--quiet"}).status, 0);
  // Every file's inode and bytes: a part rendered again is renamed into place.
  auto snapshot = [&] {
    std::map<std::string, std::pair<ino_t, std::string>> files;
    for (const std::string& name : Files()) {
      // A part rendered again may well have the same bytes as before, so the inode is what tells a
      // new file from one left alone.
      struct stat st {};
      if (stat(P(name).c_str(), &st) == 0) files[name] = {st.st_ino, Slurp(P(name))};
    }
    return files;
  };
  const std::string video = P("out.part-0000-of-0002.mkv");
  // The rendered field says whether files may change, and joins whether a join afterwards
  // succeeds. The two are separate: a finished part that is skipped changes nothing and still
  // joins.
  struct Case {
    const char* what;
    const char* output;
    int k;
    std::function<void()> damage;
    std::vector<std::string> flags;
    int status;
    std::string message;
    bool rendered;  // else nothing changes
    bool joins;     // the join takes what is left
  };
  // The cases differ in what -n may do. A video part has a name of its own, so one that is
  // unfinished is rendered again. Frames of a sequence already bear their final names, so without
  // a record they are refused. The missing frame 015 does have a record, which shows whose frames
  // they are, and its part is rendered again.
  const Case cases[] = {
      // Killed between renaming the video into place and writing its record.
      {"video without its record", "out.mkv", 0,
       [&] {
         fs::remove(P("out.part-0000-of-0002.qfxpart"));
         std::ofstream(video, std::ios::binary | std::ios::trunc) << "left over";
       },
       {"-n"}, 0, "is not a finished part: part 0 of 2 is missing: ", true, true},
      {"video without its record, no flag", "out.mkv", 0,
       [&] {
         fs::remove(P("out.part-0000-of-0002.qfxpart"));
         std::ofstream(video, std::ios::binary | std::ios::trunc) << "left over";
       },
       {}, 2, "-y (--overwrite) or -n (--no-overwrite) renders it again", false, false},
      {"video cut short", "out.mkv", 0, [&] { fs::resize_file(video, fs::file_size(video) / 2); },
       {"-n"}, 0, "truncated or replaced; rendering it again (-n)", true, true},
      {"finished video part", "out.mkv", 0, [] {}, {"-n"}, 0, "qfxpart exists; skipped (-n)",
       false, true},
      // A sequence's frames without a record may be another render's: refused, not replaced.
      {"sequence frames without their record", "seq_%03d.png", 1,
       [&] { fs::remove(P("seq.part-0001-of-0002.qfxpart")); }, {"-n"}, 2,
       "seq_011.png exists, and part 1 of 2 has no record", false, false},
      {"sequence frames without their record, no flag", "seq_%03d.png", 1,
       [&] { fs::remove(P("seq.part-0001-of-0002.qfxpart")); }, {}, 2,
       "-y (--overwrite) renders the part over it", false, false},
      {"sequence frame missing", "seq_%03d.png", 1, [&] { fs::remove(P("seq_015.png")); },
       {"-n"}, 0, "part 1 of 2 is short: " + P("seq_015.png"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the part back to a finished state, whatever the case before did to it.
    ASSERT_EQ(part(c.output, c.k, {"-y", "--quiet"}).status, 0);
    c.damage();
    const auto before = snapshot();
    Outcome r = part(c.output, c.k, c.flags);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The advice that -n skips the output fits ordinary renders. For parts it would mislead, as an
    // unfinished one is not skipped.
    EXPECT_EQ(r.err.find("-n skips it"), std::string::npos) << r.err;
    if (c.rendered)
      EXPECT_NE(snapshot(), before);
    else
      EXPECT_EQ(snapshot(), before);
    // Keeps the parts, because the following cases damage and rebuild the same ones.
    Outcome join = Qfx({"join", P(c.output), "--keep-parts", "--quiet"});
    EXPECT_EQ(join.status, c.joins ? 0 : 1) << join.err;
    // A joined output left in place would make the next part with -n be skipped for that reason,
    // and the state of the part itself would go untested.
    fs::remove(P("out.mkv"));
  }
}

TEST_F(SegmentTest, SegmentOptionErrorsAndThePartFromTheScheduler) {
  WritePng(P("in.png"), Noise(16, 12, 9, false));
  const std::vector<std::string> render = {"render", "temperature", "-i", P("in.png"), "-o",
                                           P("o.mkv"), "--frames", "10", "--codec", "ffv1",
                                           "--quiet"};
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> env;
    int status;
    const char* expect;  // in the error, or the part written
  };
  // With auto the part number comes from the environment. An empty variable counts as unset, and
  // when both are set the first one, 2 here, wins. Four parts are numbered 0 to 3, so task 4 is
  // refused. Numbers in file names have at least four digits and as many as the count needs, hence
  // five for 12000.
  const Case cases[] = {
      {{"--segment", "3/3"}, {}, 2, "is not a whole number in 0..2"},
      {{"--segment", "1/0"}, {}, 2, "--segment wants K/N"},
      {{"--segment", "-1/3"}, {}, 2, "is not a whole number"},
      {{"--segment", "0/11"}, {}, 2, "10 frames cannot be split into 11 parts"},
      {{"--segment", "auto/4"}, {"SLURM_ARRAY_TASK_ID=", "JOB_COMPLETION_INDEX="}, 2,
       "neither is set"},
      {{"--segment", "auto/4"}, {"SLURM_ARRAY_TASK_ID=4"}, 2, "number the tasks from 0"},
      {{"--segment", "auto/4"}, {"SLURM_ARRAY_TASK_ID=2", "JOB_COMPLETION_INDEX=1"}, 0,
       "o.part-0002-of-0004.mkv"},
      {{"--segment", "auto/4"}, {"SLURM_ARRAY_TASK_ID=", "JOB_COMPLETION_INDEX=3"}, 0,
       "o.part-0003-of-0004.mkv"},
      {{"--segment", "5/12000", "--frames", "20000"}, {}, 0, "o.part-00005-of-12000.mkv"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = render;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = Qfx(args, c.env);
    EXPECT_EQ(r.status, c.status) << c.expect << ": " << r.err;
    if (c.status == 0)
      EXPECT_TRUE(fs::exists(P(c.expect))) << c.expect;
    else
      EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
  }
  // A still output is one frame; a GIF is rendered whole; joining a still is meaningless.
  EXPECT_EQ(Qfx({"render", "temperature", "-i", P("in.png"), "-o", P("o.png"), "--segment",
                 "0/2"})
                .status,
            2);
  EXPECT_EQ(Qfx({"render", "temperature", "-i", P("in.png"), "-o", P("o.gif"), "--frames", "4",
                 "--segment", "0/2"})
                .status,
            2);
  // A still has no parts by its kind, so asking to join one is a usage error. A video name is a
  // proper request that fails because no parts are found, and that is status 1.
  EXPECT_EQ(Qfx({"join", P("o.png")}).status, 2);
  EXPECT_EQ(Qfx({"join", P("nothing.mkv")}).status, 1);
  // -n skips a part whose record is there, as a rerun of a job array would.
  Outcome again = Qfx({"render", "temperature", "-i", P("in.png"), "-o", P("o.mkv"), "--frames",
                       "10", "--codec", "ffv1", "--segment", "auto/4", "-n"},
                      {"SLURM_ARRAY_TASK_ID=2"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("skipped"), std::string::npos) << again.err;
  // A joined output already there is refused before any part is rendered, or skipped with -n.
  std::ofstream(P("done.mkv")) << "joined earlier";
  const std::vector<std::string> part = {"render", "temperature", "-i", P("in.png"), "-o",
                                         P("done.mkv"), "--frames", "10", "--segment", "1/2"};
  // The part's own file does not exist yet; it is the finished output that stands in the way.
  // Rendering would be wasted work, as the join would later be refused.
  Outcome refused = Qfx(part);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("done.mkv exists"), std::string::npos) << refused.err;
  std::vector<std::string> skip = part;
  skip.push_back("-n");
  EXPECT_EQ(Qfx(skip).status, 0);
  // With -n the run succeeds without rendering the part, since the joined result is already there.
  // With -y the part is rendered after all.
  EXPECT_FALSE(fs::exists(P("done.part-0001-of-0002.mkv")));
  std::vector<std::string> replace = part;
  replace.push_back("-y");
  EXPECT_EQ(Qfx(replace).status, 0);
  EXPECT_TRUE(fs::exists(P("done.part-0001-of-0002.mkv")));
}

// ---- damaged and unusual inputs ----

TEST_F(HostTest, ADamagedVideoGivesTheSameOutcomeEveryRun) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // Index first, so that the flipped bytes land in the pictures.
  ASSERT_EQ(MakeClip("clip.mp4", "testsrc2=size=320x240:rate=25", 4.0, false,
                     {"-c:v", "libx264", "-g", "25", "-movflags", "+faststart"}),
            0);
  const std::string bytes = Slurp(P("clip.mp4"));
  for (int percent : {20, 75}) {
    std::string damaged = bytes;
    // Flips a single bit at 20 or 75 percent of the file. The size and the index stay as they
    // were, so the damage is met only when that picture is decoded.
    damaged[damaged.size() * percent / 100] ^= 8;
    const std::string name = "flip" + std::to_string(percent) + ".mp4";
    std::ofstream(P(name), std::ios::binary) << damaged;
    for (bool allow_short : {false, true}) {
      std::set<std::string> outcomes;
      // Eight runs put their outcome into a set, so one entry at the end means that all agreed. An
      // outcome is the status, the messages and, on success, a hash of the decoded output. The
      // --quiet flag keeps out the closing line, whose elapsed time would differ in each run.
      for (int run = 0; run < 8; ++run) {
        std::vector<std::string> args = {"render", "invert", "-i",      P(name), "-o",
                                         P("out.mkv"), "--codec", "ffv1", "-y", "--quiet"};
        if (allow_short) args.push_back("--allow-short");
        Outcome r = Fake(args);
        std::string outcome = std::to_string(r.status) + " " + r.err;
        if (r.status == 0)
          outcome += Exec({"ffmpeg", "-v", "error", "-i", P("out.mkv"), "-f", "md5", "-"}).out;
        outcomes.insert(outcome);
      }
      EXPECT_EQ(outcomes.size(), 1u) << name << (allow_short ? " --allow-short" : "") << ":\n"
                                     << [&] {
                                          std::string all;
                                          for (const std::string& o : outcomes) all += o + "\n";
                                          return all;
                                        }();
    }
  }
}

TEST_F(HostTest, AFrameTimedFarPastTheEndIsDamageNotAFreeze) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // mp4 declares its frame count; MPEG-TS only a duration, so its length is counted when split.
  for (const char* ext : {"mp4", "ts"}) {
    SCOPED_TRACE(ext);
    const std::string clip = std::string("clip.") + ext, damaged = std::string("damaged.") + ext;
    // Without B-frames the packets are stored in the order shown, so packet 10 is frame 10. A
    // keyframe every 5 frames makes frame 10 one of them.
    ASSERT_EQ(MakeClip(clip, "testsrc=size=64x48:rate=25", 1.0, false,
                       {"-c:v", "mpeg4", "-bf", "0", "-g", "5"}),
              0);
    // Moves the timestamp of packet 10 alone by 4000 seconds and copies all the others. A reader
    // that trusted it would hold one picture for more than an hour.
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", P(clip), "-c", "copy", "-bsf:v",
                    "setts=pts='if(eq(N,10),PTS+4000/TB,PTS)'", P(damaged)})
                  .status,
              0);
    const std::vector<std::string> render = {"render", "invert", "-o", P("out.mkv"),
                                             "--codec", "ffv1", "-y"};
    const auto with = [&](const std::string& in, std::vector<std::string> extra) {
      std::vector<std::string> args = render;
      args.insert(args.end(), {"-i", P(in)});
      args.insert(args.end(), extra.begin(), extra.end());
      return Fake(args);
    };
    ASSERT_EQ(with(clip, {}).status, 0);
    // The frames and times of the undamaged clip, kept for the comparison with the damaged one
    // further down.
    const std::string want =
        Exec({"ffmpeg", "-v", "error", "-i", P("out.mkv"), "-f", "framemd5", "-"}).out;
    fs::remove(P("out.mkv"));
    Outcome r = with(damaged, {});
    EXPECT_EQ(r.status, 1) << r.err;
    // All 25 frames were read, so the count alone looks complete. It is the damaged packet that
    // makes the run fail.
    EXPECT_NE(r.err.find(damaged + " is truncated or damaged: 25 of 25 frames read, 1 damaged "
                                   "packets; --allow-short"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(P("out.mkv")));
    r = with(damaged, {"--allow-short"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + P(damaged) + " is truncated or damaged"), std::string::npos)
        << r.err;
    // With --allow-short the output must equal that of the clean clip. The picture with the wrong
    // time keeps its place among its neighbours, and neither it nor the length is lost.
    EXPECT_EQ(Exec({"ffmpeg", "-v", "error", "-i", P("out.mkv"), "-f", "framemd5", "-"}).out,
              want);
    // Split renders agree on the length. A counted length meets the damage whichever part is
    // rendered; a declared one only in the part that shows the picture (frame 10 of part 0).
    for (const char* part : {"0/2", "1/2"}) {
      SCOPED_TRACE(part);
      const bool damage = part[0] == '0' || std::string(ext) == "ts";
      r = with(damaged, {"--segment", part});
      EXPECT_EQ(r.status, damage ? 1 : 0) << r.err;
      EXPECT_EQ(r.err.find("1 damaged packets") != std::string::npos, damage) << r.err;
      r = with(damaged, {"--segment", part, "--allow-short"});
      EXPECT_EQ(r.status, 0) << r.err;
      // 25 frames in two parts meet at 25 / 2 = 12, rounded down, which gives 0 to 11 and 12 to
      // 24. Both parts have to arrive at 25, though the timestamp of one frame lies far outside.
      EXPECT_NE(r.err.find(part[0] == '0' ? "(0..11 of 25)" : "(12..24 of 25)"),
                std::string::npos)
          << r.err;
    }
  }
}

TEST_F(HostTest, ASequenceWithAMissingFrameFailsNamingItUnlessAllowShort) {
  const Image in = Noise(6, 4, 31, false);
  fs::create_directory(P("in"));
  // Writes the numbers 1 to 20 but leaves out 10, so there is one gap with frames on both sides.
  for (int n = 1; n <= 20; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "in/f_%04d.png", n);
    if (n != 10) WritePng(P(name), in);
  }
  // Names the pattern does not make are not frames of it.
  WritePng(P("in/f_99.png"), in);
  WritePng(P("in/f_0030.jpg.png"), in);
  fs::create_directory(P("out"));
  Outcome r = Fake({"render", "invert", "-i", P("in/f_%04d.png"), "-o", P("out/%02d.png")});
  EXPECT_EQ(r.status, 1) << r.err;
  // The highest number that fits the pattern gives the 20, and the gap at 10 leaves 9 that can be
  // read in a row. Ending quietly after 9 frames would pass for a complete render, hence the
  // failure.
  EXPECT_NE(r.err.find("is truncated or damaged: 9 of 20 frames read, frame 10 (" +
                       P("in/f_0010.png") + ") is missing; --allow-short"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(P("out")));
  EXPECT_EQ(TemporaryFiles(), 0);
  r = Fake({"render", "invert", "-i", P("in/f_%04d.png"), "-o", P("out/%02d.png"),
            "--allow-short"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + P("in/f_%04d.png") + " is truncated"), std::string::npos)
      << r.err;
  // With the flag the render stops at the gap. Frames 11 to 20 exist but are not moved up to fill
  // it.
  EXPECT_TRUE(fs::exists(P("out/09.png")));
  EXPECT_FALSE(fs::exists(P("out/10.png")));
  // The frames up to the gap are all there is when nothing follows it.
  fs::remove(P("in/f_0011.png"));
  for (int n = 12; n <= 20; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "in/f_%04d.png", n);
    fs::remove(P(name));
  }
  // Now nothing lies beyond frame 9, so the sequence simply ends there and no flag is needed. The
  // -y is for the frames written by the run before.
  r = Fake({"render", "invert", "-i", P("in/f_%04d.png"), "-o", P("out/%02d.png"), "-y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(": 9 frames"), std::string::npos) << r.err;
}

TEST_F(HostTest, FpsConvertsAClipByTimeAndRetimePlaysItsFrames) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // Every frame of this generator differs from the one before.
  ASSERT_EQ(MakeClip("clip.mkv", "testsrc2=size=32x24:rate=25", 1.0, false), 0);
  fs::create_directory(P("all"));
  ASSERT_EQ(Fake({"render", "invert", "-i", P("clip.mkv"), "-o", P("all/%02d.png")}).status, 0);
  struct Case {
    std::vector<std::string> flags;
    std::vector<int> frames;  // the clip's frame (from 1) that each output frame shows
  };
  // An output frame shows the clip's frame that is on screen at its time. At 10 fps, output frame
  // 1 is at 0.1 s, which is 2.5 frames into the clip, so it shows frame 2 from 0, the file 03. At
  // 50 fps each frame appears twice. With --retime the times are ignored and the frames follow one
  // another.
  const Case cases[] = {
      {{"--fps", "50"}, {1, 1, 2, 2, 3, 3}},
      {{"--fps", "10"}, {1, 3, 6, 8, 11, 13, 16, 18, 21, 23}},
      // The first frame that starts at or after 0.5 s is frame 13 (from 0).
      {{"--fps", "50", "--start", "0.5", "--frames", "3"}, {14, 14, 15}},
      {{"--fps", "50", "--retime"}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags[1] + (c.flags.size() > 2 ? " " + c.flags[2] : ""));
    fs::remove_all(P("out"));
    fs::create_directory(P("out"));
    std::vector<std::string> args = {"render", "invert", "-i", P("clip.mkv"), "-o",
                                     P("out/%03d.png")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome r = Fake(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      char got[32], want[32];
      std::snprintf(got, sizeof got, "out/%03zu.png", k + 1);
      std::snprintf(want, sizeof want, "all/%02d.png", c.frames[k]);
      EXPECT_EQ(ReadPng(P(got)), ReadPng(P(want))) << got << " is not " << want;
    }
  }
  // The whole clip keeps its length: 25 frames at 25 fps are 50 at 50 and 10 at 10.
  int count = 0;
  // The folder still holds the output of the last case, so the --retime case has to remain the
  // last in the table.
  for (const auto& e : fs::directory_iterator(P("out"))) (void)e, ++count;
  EXPECT_EQ(count, 25);  // --retime: every frame once
  for (const char* rate : {"50", "10"}) {
    Outcome r = Fake({"render", "invert", "-i", P("clip.mkv"), "-o", P("o.mkv"), "-y", "--fps",
                      rate});
    ASSERT_EQ(r.status, 0) << r.err;
    // The clip lasts one second, so the number of frames equals the rate.
    EXPECT_EQ(FrameCount("o.mkv"), std::atoi(rate)) << rate;
  }
}

TEST_F(HostTest, AVariableRateClipKeepsEachFramesTime) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // 50 frames: the first 25 at 25 fps, the other 25 at 12.5 fps (each shown for two frames
  // of 25 fps): 74 frames of 25 fps, the last one lasting one frame as its packet says.
  for (const char* ext : {"mkv", "webm", "mp4"}) {
    SCOPED_TRACE(ext);
    const std::string clip = std::string("vfr.") + ext;
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=96x64:rate=25", "-frames:v", "50", "-vf",
                    "setpts='if(lt(N,25),N,2*N-25)/(25*TB)'", "-fps_mode", "vfr", "-pix_fmt",
                    "yuv420p", P(clip)})
                  .status,
              0);
    Outcome r = Fake({"render", "invert", "-i", P(clip), "-o", P("out.mkv"), "--codec", "ffv1",
                      "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is 25 frames, then 24 pictures of two frames each, then the last one for a single
    // frame: 25 + 48 + 1 = 74, and 74 / 25 = 2.96 s.
    EXPECT_NE(r.err.find(": 74 frames, 2.96 s at 25 fps"), std::string::npos) << r.err;
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", P("out.mkv"), "-f", "rawvideo",
                    "-pix_fmt", "bgra", P("out.raw")})
                  .status,
              0);
    const std::string raw = Slurp(P("out.raw"));
    const size_t bytes = 96 * 64 * 4;
    ASSERT_EQ(raw.size(), 74 * bytes);
    const auto frame = [&](int k) { return raw.substr(k * bytes, bytes); };
    // Which of the 50 pictures output frame k shows.
    const auto picture = [](int k) { return k < 25 ? k : 25 + (k - 25) / 2; };
    // Each frame is compared with the one before it, which tests the pattern of repeats without
    // needing the pictures themselves.
    for (int k = 1; k < 74; ++k) {
      if (picture(k) == picture(k - 1)) {
        EXPECT_EQ(frame(k), frame(k - 1)) << "frame " << k << " repeats the one before";
      } else {
        EXPECT_NE(frame(k), frame(k - 1)) << "frame " << k << " is a new picture";
      }
    }
    // Parts of it are cut by time, frame-exact, as from a clip of constant rate.
    r = Fake({"render", "invert", "-i", P(clip), "-o", P("part.mkv"), "--codec", "ffv1", "-y",
              "--start", "1.2", "--frames", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", P("part.mkv"), "-f", "rawvideo",
                    "-pix_fmt", "bgra", P("part.raw")})
                  .status,
              0);
    // 1.2 s at 25 fps is frame 30 of the output, not picture 30 of the clip. The four frames from
    // there must be the same bytes as in the whole render.
    EXPECT_EQ(Slurp(P("part.raw")), raw.substr(30 * bytes, 4 * bytes));
  }
}

// This machine's boot as the temporaries' names carry it: the first 8 hex digits of boot_id.
// The tag temporaries carry: FNV-1a of the boot id and the process-id namespace, in hex.
std::string BootTag() {
  // The file ends in a newline, which must not enter the hash. This function repeats the
  // calculation of the program on purpose: if the two drift apart, the test below fails when it
  // looks for the tag in a real temporary's name.
  std::string id = Slurp("/proc/sys/kernel/random/boot_id");
  id = id.substr(0, id.find('\n'));
  const std::string ns = fs::read_symlink("/proc/self/ns/pid").string();
  uint32_t h = 2166136261u;
  for (char c : id + "/" + ns) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  char hex[9];
  // Padded with zeros to eight digits, so that a small hash still gives a tag of full length; the
  // names are recognised by it.
  std::snprintf(hex, sizeof hex, "%08x", h);
  return hex;
}

// The start of process `pid` as the temporaries' names carry it (field 22 of its stat).
std::string StartOf(pid_t pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the command in brackets and may itself contain spaces and brackets, so
  // counting starts at the last closing one. Each step moves to the blank before the next field,
  // and after 20 steps that is the one before field 22. A process that is gone gives an empty
  // text.
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  return at == std::string::npos ? "" : stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

TEST_F(HostTest, ALaterRunRemovesTheTemporariesOfKilledRendersOnly) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  WritePng(P("in.png"), Noise(16, 16, 41, false));
  // A render killed outright leaves its temporary behind.
  int seen = 0;
  Outcome killed =
      Fake({"render", "invert", "-i", P("in.png"), "-o", P("clip.mkv"), "--frames", "1000000"}, {},
           [&](pid_t pid) {
             // Waits as in the test of interrupted renders, up to about 10 seconds, until a
             // temporary exists. SIGKILL cannot be caught, so the render has no chance to tidy up.
             for (int i = 0; i < 2000 && seen == 0; ++i) {
               usleep(5000);
               seen = TemporaryFiles();
             }
             kill(pid, SIGKILL);
           });
  ASSERT_GT(seen, 0);
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  // One temporary must be left for the test to have something to clear. Its real name also shows
  // below that the tag worked out here is the one the program writes.
  ASSERT_EQ(TemporaryFiles(), 1);
  std::string left;
  for (const std::string& f : Files())
    if (f.rfind(".qfx-tmp-", 0) == 0) left = f;

  // A process that is gone, and this test's own, which runs on.
  pid_t gone = 0;
  // A process that has run and been waited for gives an id that was real and is now free. The
  // signal 0 below sends nothing and only asks whether the id exists, in case it has been given
  // out again already.
  Exec({"true"}, {}, [&](pid_t pid) { gone = pid; });
  ASSERT_GT(gone, 0);
  ASSERT_NE(kill(gone, 0), 0);
  const std::string dead = std::to_string(gone), live = std::to_string(getpid());
  const std::string live_start = StartOf(getpid());
  ASSERT_FALSE(live_start.empty());
  // Ids and starts mean something within one boot of one machine only: the names carry it.
  const std::string boot = BootTag();
  ASSERT_EQ(boot.size(), 8u);
  // Changes one hex digit, so the tag keeps its proper form and differs only in its value.
  std::string other_boot = boot;
  other_boot[0] = other_boot[0] == '0' ? '1' : '0';
  const std::string ours = "." + boot + "-", theirs = "." + other_boot + "-";
  EXPECT_NE(left.find(ours), std::string::npos) << left;
  struct Case {
    std::string name;
    bool removed;
  };
  // A name consists of the prefix, process id, start time, boot tag and output name. A temporary
  // goes only when all parts are well formed, the tag is this boot's, the output is the one being
  // written, and no process with that id and start time is running. The live id with start 1 shows
  // why the id alone is not enough.
  const Case cases[] = {
      {left, true},
      {".qfx-tmp-" + dead + "-12345" + ours + "clip.mkv", true},
      {".qfx-tmp-" + live + "-" + live_start + ours + "clip.mkv", false},  // still running
      {".qfx-tmp-" + live + "-1" + ours + "clip.mkv", true},  // its id taken by a later process
      // Another machine's (or boot's): its process may run there.
      {".qfx-tmp-" + dead + "-12345" + theirs + "clip.mkv", false},
      {".qfx-tmp-" + live + "-1" + theirs + "clip.mkv", false},
      // Named without a boot: nothing tells where they were written from, so they stay.
      {".qfx-tmp-" + dead + "-clip.mkv", false},
      {".qfx-tmp-" + dead + "-12345-clip.mkv", false},
      {".qfx-tmp-" + live + "-clip.mkv", false},
      {".qfx-tmp-" + dead + "-12345" + ours + "other.mkv", false},  // another output's
      {".qfx-tmp-" + dead + "-12345" + ours + "clip.mkv.bak", false},
      {".qfx-tmp-" + dead + "-x" + ours + "clip.mkv", false},
      {".qfx-tmp-" + dead + "-12345." + boot.substr(1) + "-clip.mkv", false},  // a short tag
      {".qfx-tmp--12345" + ours + "clip.mkv", false},
      {"qfx-tmp-" + dead + "-12345" + ours + "clip.mkv", false},
  };
  for (const Case& c : cases)
    if (c.name != left) std::ofstream(P(c.name)) << "partial";
  // A link is never followed nor removed, whatever it is called.
  std::ofstream(P("precious")) << "keep";
  // The names of this link and of the folder after it would both qualify for removal, so only the
  // kind of entry holds them back.
  fs::create_symlink(P("precious"), P(".qfx-tmp-" + dead + "-7" + ours + "clip.mkv"));
  fs::create_directory(P(".qfx-tmp-" + dead + "-8" + ours + "clip.mkv"));

  // -n skips the render and still clears what the killed one left.
  std::ofstream(P("clip.mkv")) << "done";
  Outcome r = Fake({"render", "invert", "-i", P("in.png"), "-o", P("clip.mkv"), "--frames", "2",
                    "-n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qfx: removed " + dir_ + "/.qfx-tmp-"), std::string::npos) << r.err;
  // Three entries of the table are to go: the real leftover, the one of the dead process, and the
  // one whose id now belongs to a later process. The message names one and counts the other two.
  EXPECT_NE(r.err.find(" and 2 more, left by processes "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" that are gone"), std::string::npos) << r.err;
  // Checks the whole table in both directions, so a file removed by mistake fails just as one left
  // behind does.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(P(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(P(".qfx-tmp-" + dead + "-7" + ours + "clip.mkv")));
  EXPECT_EQ(Slurp(P("precious")), "keep");
  EXPECT_TRUE(fs::is_directory(P(".qfx-tmp-" + dead + "-8" + ours + "clip.mkv")));

  // The frames of a sequence, and a join's output.
  const std::vector<std::string> frames = {".qfx-tmp-" + dead + "-5" + ours + "f_0003.png",
                                           ".qfx-tmp-" + dead + "-5" + ours + "f_0014.png"};
  const std::vector<std::string> kept = {".qfx-tmp-" + dead + "-5" + ours + "f_3.png",
                                         ".qfx-tmp-" + dead + "-5" + theirs + "f_0003.png",
                                         ".qfx-tmp-" + dead + "-5-f_0003.png"};
  for (const std::string& f : frames) std::ofstream(P(f)) << "partial";
  for (const std::string& f : kept) std::ofstream(P(f)) << "partial";
  r = Fake({"render", "invert", "-i", P("in.png"), "-o", P("f_%04d.png"), "--frames", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& f : frames) EXPECT_FALSE(fs::exists(P(f))) << f;
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(P(f))) << f;
  const std::string join_temp = ".qfx-tmp-" + dead + "-5" + ours + "j.mkv";
  std::ofstream(P(join_temp)) << "partial";
  // There are no parts to join, so the status is left unchecked. The clearing has to happen even
  // so, since a join that was killed leaves its temporary under the same rules.
  r = Qfx({"join", P("j.mkv")});
  EXPECT_NE(r.err.find("removed " + P(join_temp)), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(P(join_temp)));
}
