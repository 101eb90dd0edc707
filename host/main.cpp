// qfx: renders the module's effects on images, sequences and videos from the command line.
// Exit codes: 0 success, 1 a render error, 2 a usage error, 128 + the signal when interrupted.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/parseutils.h>
#include <libavutil/pixfmt.h>
}

#include "host/av_util.h"
#include "host/demo.h"
#include "host/join.h"
#include "host/json.h"
#include "host/module_host.h"
#include "host/params.h"
#include "host/render.h"
#include "host/segments.h"
#include "host/signals.h"
#include "host/video_writer.h"

namespace qfx::host {
namespace {

// Turns the command line into one CommandLine, checks it against the chosen command and hands it
// to the code that joins, lists, describes, renders or makes the demo. Parse reads the options,
// then Run decides which command they may go with, and only after those checks is the module
// loaded; help, version and join finish without it. Listing and info read effect rows from the
// ModuleHost and print them as padded text or JSON. Errors travel as exceptions up to main, which
// turns them into a message on standard error and an exit code.
constexpr const char* kUsage =
    "usage: qfx [--module PATH] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  list [--json]             every effect with its alias, id, inputs and parameter count\n"
    "  info EFFECT [--json]      an effect's description and parameters\n"
    "  render EFFECT -i INPUT [-i INPUT2] -o OUTPUT [options]\n"
    "                            render one effect over a still, a sequence or a video\n"
    "  join OUTPUT [-y] [--keep-parts]\n"
    "                            check the parts rendered with --segment and put them together\n"
    "                            into OUTPUT without encoding again (removes the parts)\n"
    "  demo [DIR]                render every effect on a built-in sample into DIR\n"
    "                            (default ./qfx-demo) with an index.html gallery\n"
    "  --version                 versions of qfx and of the video libraries\n"
    "\n"
    "render options:\n"
    "  --set NAME=VALUE          set a parameter (id such as P1 or a name such as degree);\n"
    "                            numbers may be animated: NAME=V1@T1,V2@T2 (seconds)\n"
    "  --start TIME              begin at this time of the first input (a clip)\n"
    "  --to TIME                 end before this time of the first input\n"
    "  --duration TIME           length of the effect (a still input becomes a clip)\n"
    "  --frames N                number of frames to render\n"
    "  --fps RATE                frame rate, e.g. 25, 30000/1001 or 29.97 (default: the\n"
    "                            input's, else 25); a clip keeps its length and sound,\n"
    "                            its frames repeated or dropped by time\n"
    "  --retime                  with --fps: play a clip's frames one by one at that rate\n"
    "                            instead (faster or slower, without its sound)\n"
    "  --at TIME                 time of a still output (default: half the duration)\n"
    "  --hold-last               repeat an input's last frame when the render outlasts it\n"
    "                            (else a render longer than an input is refused)\n"
    "  --allow-short             keep what a truncated or damaged input gave (else it fails)\n"
    "  -y, --overwrite           replace an existing output (else it is refused)\n"
    "  -n, --no-overwrite        skip the render when the output exists (with --segment:\n"
    "                            when the part is finished; an unfinished one is rendered\n"
    "                            again)\n"
    "  --format argb|ayuv        pixel format the module works in (default argb)\n"
    "  --simd N                  SIMD level 0..4 (default: the best this processor has)\n"
    "  --threads N               worker threads (default: one per processor)\n"
    "  --seed N                  random seed (default 0)\n"
    "  --aspect X:Y              display aspect ratio (default: the frame's)\n"
    "  --colorspace NAME         colour matrix videos are read with, whatever they are tagged:\n"
    "                            bt601, bt709, bt2020, bt470bg, smpte240m or fcc (default:\n"
    "                            the tag; untagged: bt709 from 720 rows, bt601 below)\n"
    "  --stereo                  input holds two views side by side; render both\n"
    "  --field upper|lower       process only the even (upper) or odd (lower) rows\n"
    "  --quiet                   no progress bar and no closing line\n"
    "  --segment K/N             render only part K (from 0) of N equal frame ranges, on the\n"
    "                            whole render's timeline, into OUTPUT.part-K-of-N (a sequence\n"
    "                            writes its own frame numbers); `qfx join OUTPUT` joins them\n"
    "  --segment auto/N          K from SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX\n"
    "  TIME is seconds (2.5) or [HH:]MM:SS[.frac].\n"
    "\n"
    "video output options:\n"
    "  --codec NAME              video encoder (default: libx264 in mp4/mov/mkv, libvpx-vp9\n"
    "                            in webm); lossless: --codec ffv1 into .mkv\n"
    "  --crf Q, --quality Q      constant quality (libx264 default 18, libvpx-vp9 32), or\n"
    "                            the quantiser of mpeg4, prores_ks (1 best .. 31)\n"
    "  --preset NAME             encoder preset (libx264 default veryfast; libvpx: good,\n"
    "                            best or realtime)\n"
    "  --pix-fmt NAME            encoder pixel format (default yuv420p; lossless codecs keep\n"
    "                            BGRA)\n"
    "  --audio copy|encode|none  the first input's sound: copied when the container takes it,\n"
    "                            else encoded (default); always copied, re-encoded, or left out\n"
    "\n"
    "still output options:\n"
    "  --png-compression fast|best  PNG files written fast (default) or as small as possible\n"
    "\n"
    "inputs and outputs: .png .jpg .tif .bmp stills, numbered sequences (frame_%04d.png),\n"
    "and videos (.mp4 .mkv .webm .mov .avi .gif written; anything FFmpeg reads is read).\n"
    "-o - writes NUT (the rendered BGRA pictures, uncompressed) to standard output, e.g. for\n"
    "`| ffplay -`; -i - reads a video from standard input (no --start or --segment, no sound).\n"
    "`--` ends the options. Exit codes: 0 done (or skipped with -n), 1 a render error,\n"
    "2 a usage error, 130/143 interrupted by SIGINT/SIGTERM.\n"
    "The module is loaded from --module PATH, else $QFX_MODULE, else beside this program.\n";

// Ends parsing from any depth; main catches the exception and returns 2. Being noreturn, it lets a
// function such as ParseColorspace finish on this call without returning a value.
[[noreturn]] void Usage(const std::string& message) { throw UsageError{message}; }

// Accepts the value only if strtod consumes all of it: "18" passes, while "18x" stops at the x and
// is refused. lo is inclusive.
double ParseDouble(const std::string& option, const std::string& value, double lo) {
  char* end = nullptr;
  double v = std::strtod(value.c_str(), &end);
  // The empty test is needed because strtod leaves end on the terminator for "", which would
  // otherwise read as 0. strtod also accepts "inf" and "nan"; isfinite refuses both, and a NaN
  // would slip past v < lo.
  if (value.empty() || *end != '\0' || !std::isfinite(v) || v < lo)
    Usage(option + ": '" + value + "' is not a number" + (lo >= 0 ? " of at least 0" : ""));
  return v;
}

// Both bounds are inclusive. Callers that narrow the result to int32_t pass bounds within that
// type, so their casts lose nothing.
long long ParseInt(const std::string& option, const std::string& value, long long lo,
                   long long hi) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value from an
  // earlier call would refuse a good number.
  errno = 0;
  long long v = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    Usage(option + ": '" + value + "' is not a whole number in " + std::to_string(lo) + ".." +
          std::to_string(hi));
  return v;
}

// The colour matrices the scaler converts with, by the names FFmpeg gives them.
int ParseColorspace(const std::string& value) {
  // Two names may lead to one matrix: bt601 and smpte170m share a value, and so do bt2020 and
  // bt2020nc, the non-constant-luminance form.
  static const struct {
    const char* name;
    int space;
  } kSpaces[] = {{"bt601", AVCOL_SPC_SMPTE170M},   {"smpte170m", AVCOL_SPC_SMPTE170M},
                 {"bt470bg", AVCOL_SPC_BT470BG},   {"bt709", AVCOL_SPC_BT709},
                 {"smpte240m", AVCOL_SPC_SMPTE240M}, {"fcc", AVCOL_SPC_FCC},
                 {"bt2020", AVCOL_SPC_BT2020_NCL}, {"bt2020nc", AVCOL_SPC_BT2020_NCL}};
  const std::string v = Lower(value);
  for (const auto& s : kSpaces)
    if (v == s.name) return s.space;
  Usage("--colorspace must be bt601, bt709, bt2020, bt470bg, smpte170m, smpte240m or fcc, not '" +
        value + "'");
}

// What Parse gathers for Run. The first bare word becomes the command and later ones go to
// positional, whose count Run checks for each command.
struct CommandLine {
  // Empty when neither --module nor QFX_MODULE gives a path; ModuleHost receives it either way.
  std::string module;
  std::string command;
  std::vector<std::string> positional;
  bool json = false;
  bool keep_parts = false;
  // Used beyond render: join takes its existing and quiet fields, and demo is handed the whole
  // struct.
  RenderOptions render;
};

// Seconds, or [HH:]MM:SS[.frac]; never negative.
double ParseTime(const std::string& option, const std::string& value) {
  int64_t us = 0;
  // The last argument 1 makes FFmpeg read a duration rather than a date, in microseconds: "1:30.5"
  // gives 90500000, returned as 90.5. A leading minus is refused before parsing, so "-0" fails
  // too.
  if (value.empty() || value[0] == '-' || av_parse_time(&us, value.c_str(), 1) < 0 || us < 0)
    Usage(option + ": '" + value + "' is not a time (seconds such as 2.5, or [HH:]MM:SS[.frac])");
  return static_cast<double>(us) / 1e6;
}

// Walks argv once from left to right. A repeated option replaces its earlier value, except that -i
// and --set accumulate and a second -o is refused. Whether an option suits the command is left to
// Run, because the command may come after it.
CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  // Read before the arguments so that --module replaces it. A variable that is set but empty
  // counts as unset.
  if (const char* env = std::getenv("QFX_MODULE"); env && *env) cl.module = env;
  RenderOptions& r = cl.render;
  bool options_ended = false;
  bool said_y = false, said_n = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is a bare word here, although as the value of -i or -o it never reaches this
    // test, since next() has already consumed it. After "--" even a word such as "-x" is taken as
    // bare.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      if (cl.command.empty())
        cl.command = arg;
      else
        cl.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string value;
    bool has_inline = false;
    // Only long options take an inline value, so "-o=x" is not split and ends as an unknown
    // option. The split is at the first equals sign: "--set=P1=5" leaves arg as "--set" and value
    // as "P1=5".
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos && arg != "--set") {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    // Gives the option's value and, unless it was inline, moves i past it. The following argument
    // is taken whatever it starts with, so "--seed -5" and "-o -" work. An inline value may be
    // empty: "--codec=" yields "" and does not reach for the next argument.
    auto next = [&]() -> std::string {
      if (has_inline) return value;
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    // Called by the options that are plain switches, so that "--json=1" is refused rather than
    // having its value dropped.
    auto flag = [&]() {
      if (has_inline) Usage(arg + " takes no value");
    };
    // Help returns at once, so later arguments are not looked at and cannot raise an error; a bad
    // option before it still does. The version option behaves the same way.
    if (arg == "-h" || arg == "--help") {
      cl.command = "help";
      return cl;
    } else if (arg == "--version") {
      flag();
      cl.command = "version";
      return cl;
    } else if (arg == "--module") {
      cl.module = next();
    } else if (arg == "-i" || arg == "--input") {
      r.inputs.push_back(next());
    } else if (arg == "-o" || arg == "--output") {
      if (!r.output.empty()) Usage("only one output (-o) may be given");
      r.output = next();
    } else if (arg == "--set" || arg == "-s") {
      std::string setting = next();
      size_t eq = setting.find('=');
      // Splits at the first equals sign, so the value may hold more of them. "=5" is refused for
      // want of a name, while "P1=" passes with an empty value. Whether the effect has such a
      // parameter is not checked here, as no module is loaded yet.
      if (eq == std::string::npos || eq == 0)
        Usage("--set wants NAME=VALUE, not '" + setting + "'");
      r.settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
    } else if (arg == "--json") {
      flag();
      cl.json = true;
    } else if (arg == "--duration") {
      r.duration = ParseTime(arg, next());
    } else if (arg == "--at") {
      r.at = ParseTime(arg, next());
    } else if (arg == "--start") {
      r.start = ParseTime(arg, next());
    } else if (arg == "--to") {
      r.to = ParseTime(arg, next());
    } else if (arg == "--fps") {
      const std::string v = next();
      // The rate is compared with 1000 only when ParseFrameRate succeeds, so a failed parse never
      // reads r.fps.
      if (!ParseFrameRate(v, &r.fps) || r.fps.value() > 1000)
        Usage("--fps: '" + v + "' is not a frame rate above 0 and at most 1000 (25, 30000/1001, " +
              "29.97)");
    } else if (arg == "--frames") {
      r.frames = ParseInt(arg, next(), 1, 10000000);
    } else if (arg == "--retime") {
      flag();
      r.retime = true;
    } else if (arg == "--hold-last") {
      flag();
      r.hold_last = true;
    } else if (arg == "--allow-short") {
      flag();
      r.allow_short = true;
    } else if (arg == "-y" || arg == "--overwrite") {
      flag();
      // existing keeps just the later of -y and -n, so these two flags remember that both were
      // given for the check after the loop.
      said_y = true;
      r.existing = RenderOptions::Existing::kOverwrite;
    } else if (arg == "-n" || arg == "--no-overwrite") {
      flag();
      said_n = true;
      r.existing = RenderOptions::Existing::kSkip;
    } else if (arg == "--codec") {
      r.encode.codec = next();
      if (r.encode.codec.empty()) Usage("--codec needs an encoder name");
    } else if (arg == "--crf" || arg == "--quality") {
      r.encode.quality = ParseDouble(arg, next(), 0);
    } else if (arg == "--png-compression") {
      const std::string c = Lower(next());
      if (c != "fast" && c != "best") Usage("--png-compression takes fast or best");
      r.saving.png_best = c == "best";
    } else if (arg == "--preset") {
      r.encode.preset = next();
      if (r.encode.preset.empty()) Usage("--preset needs a name");
    } else if (arg == "--pix-fmt") {
      r.encode.pix_fmt = next();
      if (r.encode.pix_fmt.empty()) Usage("--pix-fmt needs a name");
    } else if (arg == "--audio") {
      const std::string a = Lower(next());
      if (a == "copy")
        r.encode.audio = AudioMode::kCopy;
      else if (a == "encode")
        r.encode.audio = AudioMode::kEncode;
      else if (a == "none")
        r.encode.audio = AudioMode::kNone;
      else if (a == "auto")
        r.encode.audio = AudioMode::kAuto;
      else
        Usage("--audio must be copy, encode or none, not '" + a + "'");
    } else if (arg == "--format") {
      std::string f = Lower(next());
      if (f == "argb")
        r.pixel_format = 2;
      else if (f == "ayuv")
        r.pixel_format = 1;
      else
        Usage("--format must be argb or ayuv, not '" + f + "'");
    } else if (arg == "--simd") {
      r.simd_level = static_cast<int32_t>(ParseInt(arg, next(), 0, 4));
    } else if (arg == "--threads") {
      r.threads = static_cast<int32_t>(ParseInt(arg, next(), 1, 256));
    } else if (arg == "--seed") {
      r.seed = static_cast<int32_t>(ParseInt(arg, next(), INT32_MIN, INT32_MAX));
    } else if (arg == "--aspect") {
      std::string a = next();
      // "16:9" gives 16 and 9. A second colon, as in "16:9:1", stays in the right half, where
      // ParseInt refuses "9:1".
      size_t colon = a.find(':');
      if (colon == std::string::npos) Usage("--aspect wants X:Y, not '" + a + "'");
      r.aspect_x = static_cast<int32_t>(ParseInt(arg, a.substr(0, colon), 1, 100000));
      r.aspect_y = static_cast<int32_t>(ParseInt(arg, a.substr(colon + 1), 1, 100000));
    } else if (arg == "--colorspace") {
      r.colorspace = ParseColorspace(next());
    } else if (arg == "--stereo") {
      flag();
      r.stereo = true;
    } else if (arg == "--field") {
      std::string f = Lower(next());
      if (f == "upper" || f == "even")
        r.field_mode = 1;
      else if (f == "lower" || f == "odd")
        r.field_mode = 2;
      else
        Usage("--field must be upper or lower, not '" + f + "'");
    } else if (arg == "--segment") {
      // ParseSegment gets the environment as a lookup function, for the auto/N form that takes K
      // from a scheduler's variable.
      r.segment = ParseSegment(next(), [](const char* name) -> const char* {
        return std::getenv(name);
      });
    } else if (arg == "--keep-parts") {
      flag();
      cl.keep_parts = true;
    } else if (arg == "-q" || arg == "--quiet") {
      flag();
      r.quiet = true;
    } else {
      // Any inline value has been cut off by now, so the message names the option alone.
      Usage("unknown option " + arg);
    }
  }
  // Tested after the loop, so the order of the two options makes no difference.
  if (said_y && said_n)
    Usage("-y (overwrite) and -n (skip existing outputs) contradict each other");
  return cl;
}

// At least one space follows the text, so neighbouring columns cannot run together: at width 8,
// "INPUTS" gains two spaces, and a text of eight or more gains one.
std::string Pad(const std::string& s, size_t width) {
  // Pads by display width, counting UTF-8 continuation bytes as nothing.
  size_t shown = 0;
  // An accented letter stored as the bytes C3 A9 counts once, because A9 has the top bits 10 of a
  // continuation byte.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++shown;
  return shown >= width ? s + " " : s + std::string(width - shown, ' ');
}

// Empty when the effect has no description key, when the key is "none", or when it is the same key
// as the name's, which would only print the name twice. Both Info and EffectJson rely on the empty
// result.
std::string Description(const ModuleHost& host, const DspEffectInfo& e) {
  if (e.descKey && std::strcmp(e.descKey, "none") != 0 &&
      (e.nameKey == nullptr || std::strcmp(e.descKey, e.nameKey) != 0))
    return host.Text(e.descKey);
  return "";
}

// Every field of an effect's catalogue row, typed; with its parameters for `info`.
std::string EffectJson(const ModuleHost& host, const DspEffectInfo& e, bool with_params) {
  JsonObject o;
  // The id, author and vendor pointers may be null and are replaced by "", since a std::string
  // cannot be built from a null pointer.
  o.Text("alias", EffectAlias(e))
      .Text("id", e.id ? e.id : "")
      .Text("name", host.Text(e.nameKey))
      .Text("description", Description(host, e))
      .Number("category", e.category)
      .Text("category_name", CategoryName(e.category, "other"))
      .Number("inputs", e.inputCount)
      .Bool("transition", e.category == 20 || e.attr9 == 1)
      .Bool("stereo_depth", e.stereo3D == 1)
      .Number("group", e.groupId)
      .Number("accel_caps", e.accelCaps)
      .Text("author", e.author ? e.author : "")
      .Text("vendor", e.vendor ? e.vendor : "")
      .Number("param_count", e.paramCount);
  // Parameters are described only for info; the list output gets by with param_count and skips
  // that work.
  if (with_params) {
    const dsp::Effect described = dsp::DescribeEffect(e, 0, host.strings());
    const std::vector<ParamRow>& rows = described.params;
    JsonArray params;
    for (const ParamRow& row : rows) {
      std::string tip;
      if (row.info->descKey && std::strcmp(row.info->descKey, "none") != 0 &&
          std::strcmp(row.info->descKey, row.info->nameKey) != 0) {
        tip = host.Text(row.info->descKey);
        // A text equal to its own key tells a reader nothing, so ParamJson gets an empty tip
        // instead.
        if (tip == row.info->descKey) tip.clear();
      }
      params.Add(ParamJson(row, tip));
    }
    o.Add("parameters", params.str());
    const ParamRow* p = PercentageRow(described);
    // Goes through Add rather than Text so that an effect without such a row yields a bare null,
    // not the string "null". For the same reason a name that is found has to be quoted here.
    o.Add("animated_by_qfx", p ? JsonString(p->name) : "null");
  }
  return o.str();
}

// The whole document is built before the single printf, so an exception on the way leaves standard
// output empty rather than holding half an object.
void ListJson(const ModuleHost& host) {
  JsonArray effects;
  for (int i = 0; i < host.effect_count(); ++i)
    effects.Add(EffectJson(host, host.effect(i), false));
  JsonObject o;
  o.Text("module", host.Text(host.info().nameKey))
      .Text("path", host.path())
      .Number("version", host.info().version)
      .Add("effects", effects.str());
  std::printf("%s\n", o.str().c_str());
}

// The header and the rows repeat the same widths, 19, 31, 8 and 8, and must be changed together.
// The name comes last and needs no padding.
void List(const ModuleHost& host) {
  std::printf("%s%s%s%s%s\n", Pad("ALIAS", 19).c_str(), Pad("ID", 31).c_str(),
              Pad("INPUTS", 8).c_str(), Pad("PARAMS", 8).c_str(), "NAME");
  for (int i = 0; i < host.effect_count(); ++i) {
    const DspEffectInfo& e = host.effect(i);
    std::printf("%s%s%s%s%s\n", Pad(EffectAlias(e), 19).c_str(), Pad(e.id ? e.id : "", 31).c_str(),
                Pad(std::to_string(e.inputCount), 8).c_str(),
                Pad(std::to_string(e.paramCount), 8).c_str(), host.Text(e.nameKey).c_str());
  }
}

// Prints one effect in full. A name that FindEffect cannot place throws a UsageError, so the exit
// code is 2 and nothing is printed.
void Info(const ModuleHost& host, const std::string& name, bool json) {
  const int index = host.FindEffect(name);
  if (index < 0) Usage(UnknownEffect(host, name));
  const DspEffectInfo& e = host.effect(index);
  if (json) {
    std::printf("%s\n", EffectJson(host, e, true).c_str());
    return;
  }
  std::printf("%s\n", host.Text(e.nameKey).c_str());
  std::printf("  alias: %s   id: %s\n", EffectAlias(e).c_str(), e.id);
  std::printf("  %s, %d input%s\n", CategoryName(e.category, "other"), e.inputCount,
              e.inputCount == 1 ? "" : "s");
  if (const std::string desc = Description(host, e); !desc.empty())
    std::printf("\n%s\n", desc.c_str());
  // rows refers into described, so described must stay alive until the last row is printed; the
  // helpers below also need it to compare a row with the others.
  const dsp::Effect described = dsp::DescribeEffect(e, 0, host.strings());
  const std::vector<ParamRow>& rows = described.params;
  std::printf("\nparameters (%d):\n", e.paramCount);
  bool shared_names = false;
  // UniqueName giving back the id is read as a sign that the plain name does not single out the
  // parameter. One such row is enough to print the closing hint about setting by id.
  for (const ParamRow& row : rows)
    if (UniqueName(described, row) == row.id) shared_names = true;
  const std::vector<ParamGroup> groups = ParamGroupsOf(described);
  for (const ParamRow& row : rows) {
    // A group's heading is printed just before the row whose id is the group's first, so rows keep
    // their order and are not sorted by group.
    for (const ParamGroup& g : groups)
      if (g.first == row.id) std::printf("\n %s\n", g.heading.c_str());
    const std::string name = UniqueName(described, row);
    std::printf("  %s%s%s%s  default %s\n", Pad(row.info->id, 5).c_str(),
                Pad(name == row.id ? row.name : name, 22).c_str(), Pad(row.label, 24).c_str(),
                Pad(TypeAndRange(row), 26).c_str(),
                FormatValue(row, row.info->valueDefault).c_str());
    if (!row.items.empty()) {
      std::string items;
      for (size_t k = 0; k < row.items.size(); ++k) {
        // item_labels is read with the same index as items and must be at least as long. A label
        // is added only where it differs: items a and b with labels a and Bee print as "a, b
        // (Bee)".
        items += (k ? ", " : "") + row.items[k];
        if (row.item_labels[k] != row.items[k]) items += " (" + row.item_labels[k] + ")";
      }
      std::printf("       items: %s\n", items.c_str());
    }
    if (row.info->descKey && std::strcmp(row.info->descKey, "none") != 0 &&
        std::strcmp(row.info->descKey, row.info->nameKey) != 0) {
      std::string tip = host.Text(row.info->descKey);
      if (tip != row.info->descKey) std::printf("       %s\n", tip.c_str());
    }
  }
  // The same row that EffectJson reports as animated_by_qfx; an effect without one prints no line.
  if (const ParamRow* p = PercentageRow(described))
    std::printf("\n%s (%s) runs from 0 to 1 over a render unless it is set.\n",
                p->name.c_str(), p->info->id);
  if (shared_names)
    std::printf("\nnames used by several parameters are set by id (--set P13=200).\n");
}

// Returns the exit code for the normal endings and lets errors leave as exceptions. The checks run
// from the general to the particular: known command, number of bare words, then options that
// belong elsewhere.
int Run(int argc, char** argv) {
  CommandLine cl = Parse(argc, argv);
  if (cl.command.empty() || cl.command == "help") {
    // Help that was asked for is a result, so it goes to standard output with code 0; a missing
    // command is an error, so the same text goes to standard error with code 2.
    std::fputs(kUsage, cl.command.empty() ? stderr : stdout);
    return cl.command.empty() ? 2 : 0;
  }
  const std::string& cmd = cl.command;
  if (cmd == "version") {
    std::string encoders;
    for (const std::string& e : AvailableVideoEncoders())
      encoders += (encoders.empty() ? "" : " ") + e;
    std::printf("qfx %s\n%s\nvideo encoders: %s\n", QFX_VERSION, LibraryVersions().c_str(),
                encoders.c_str());
    return 0;
  }
  // Must come before the chains below, whose last branch takes any remaining command to be demo.
  if (cmd != "list" && cmd != "info" && cmd != "render" && cmd != "demo" && cmd != "join")
    Usage("unknown command '" + cmd + "'");
  // lo and hi bound the count of bare words after the command, both inclusive; form is the usage
  // line shown when the count falls outside them.
  auto expect = [&](size_t lo, size_t hi, const char* form) {
    if (cl.positional.size() < lo || cl.positional.size() > hi)
      Usage(std::string("usage: qfx ") + form);
  };
  if (cmd == "render") {
    expect(1, 1, "render EFFECT -i INPUT [-i INPUT2] -o OUTPUT [options]");
  } else if (cmd == "info") {
    expect(1, 1, "info EFFECT [--json]");
  } else if (cmd == "list") {
    expect(0, 0, "list [--json]");
  } else if (cmd == "join") {
    expect(1, 1, "join OUTPUT [-y] [--keep-parts]");
  } else {
    expect(0, 1, "demo [DIR]");
  }
  // These checks refuse an option that the chosen command has no use for, rather than silently
  // ignoring it. A segment count above 0 is how a given --segment is recognised.
  if (cmd != "render" && (!cl.render.inputs.empty() || !cl.render.output.empty()))
    Usage("-i and -o belong to qfx render");
  if (cl.json && cmd != "list" && cmd != "info") Usage("--json belongs to qfx list and qfx info");
  if (cl.render.segment.count > 0 && cmd != "render") Usage("--segment belongs to qfx render");
  if (cl.keep_parts && cmd != "join") Usage("--keep-parts belongs to qfx join");
  if (cmd == "join") {
    // Joining needs no module: the parts are finished video.
    if (cl.render.existing == RenderOptions::Existing::kSkip)
      Usage("-n does not apply to qfx join");
    JoinOptions join;
    join.output = cl.positional[0];
    // Skipping has just been refused, so what remains is either an explicit -y or no choice, and
    // no choice leaves overwrite false.
    join.overwrite = cl.render.existing == RenderOptions::Existing::kOverwrite;
    join.keep_parts = cl.keep_parts;
    join.quiet = cl.render.quiet;
    RunJoin(join);
    return 0;
  }

  // Built only once the command line has passed, so a usage error does not wait for the module to
  // load. As a local it outlives whichever command runs and is destroyed even when that command
  // throws.
  ModuleHost host(cl.module);
  if (cmd == "list") {
    if (cl.json)
      ListJson(host);
    else
      List(host);
  } else if (cmd == "info") {
    Info(host, cl.positional[0], cl.json);
  } else if (cmd == "render") {
    // Parse stores the effect as an ordinary bare word because it does not interpret commands;
    // expect has made sure there is exactly one.
    cl.render.effect = cl.positional[0];
    RunRender(host, cl.render);
  } else {
    // The render options go along, but their inputs and output are empty, since -i and -o were
    // refused above. Without a bare word the directory is qfx-demo under the current one.
    RunDemo(host, cl.positional.empty() ? "qfx-demo" : cl.positional[0], cl.render);
  }
  return 0;
}

}  // namespace
}  // namespace qfx::host

// The one place where exceptions become exit codes. Run does the work, and each handler prints a
// single line starting with "qfx:" on standard error, which keeps standard output for results.
int main(int argc, char** argv) {
  using namespace qfx::host;
  // Both calls come before Run so that they are in force for everything it does, including loading
  // the module.
  InstallInterruptHandlers();
  QuietenLibraries();
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qfx: %s\n", e.message.c_str());
    return 2;
  } catch (const RenderError& e) {
    // Whatever broke after a Ctrl-C is a consequence of the interruption.
    if (Interrupted()) {
      std::fprintf(stderr, "qfx: interrupted\n");
      // Follows the shell's convention for a process ended by a signal: SIGINT is 2 and gives 130,
      // SIGTERM is 15 and gives 143.
      return 128 + InterruptSignal();
    }
    std::fprintf(stderr, "qfx: %s\n", e.message.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, from which bad_alloc derives;
    // the other way round the general one would take it and print what() instead.
    std::fprintf(stderr, "qfx: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qfx: %s\n", e.what());
    return 1;
  }
}
