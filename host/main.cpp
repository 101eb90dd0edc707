// qfx: renders the module's effects on images, sequences and videos from the command line.
// Exit codes: 0 success, 1 a render error, 2 a usage error.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/demo.h"
#include "host/module_host.h"
#include "host/params.h"
#include "host/render.h"

namespace qfx::host {
namespace {

// Reads the command line, loads the module and runs one of the commands list, info, render or
// demo. Parse fills a CommandLine without judging which options suit which command; Run then
// checks the command and its words before it creates the ModuleHost, so a usage mistake is
// reported without loading anything. Errors travel as exceptions: helpers throw UsageError through
// Usage, rendering throws RenderError, and main turns each into a message on stderr and an exit
// code.
constexpr const char* kUsage =
    "usage: qfx [--module PATH] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  list                      every effect with its alias, id, inputs and parameter count\n"
    "  info EFFECT               an effect's description and parameters\n"
    "  render EFFECT -i INPUT [-i INPUT2] -o OUTPUT [options]\n"
    "                            render one effect over a still, a sequence or a video\n"
    "  demo [DIR]                render every effect on a built-in sample into DIR\n"
    "                            (default ./qfx-demo) with an index.html gallery\n"
    "\n"
    "render options:\n"
    "  --set NAME=VALUE          set a parameter (id such as P1 or a name such as degree);\n"
    "                            numbers may be animated: NAME=V1@T1,V2@T2 (seconds)\n"
    "  --duration SECONDS        length of the effect (a still input becomes a clip)\n"
    "  --frames N                number of frames to render\n"
    "  --fps RATE                frame rate (default: the input's, else 25)\n"
    "  --at SECONDS              time of a still output (default: half the duration)\n"
    "  --format argb|ayuv        pixel format the module works in (default argb)\n"
    "  --simd N                  SIMD level 0..4 (default: the best this processor has)\n"
    "  --threads N               worker threads (default: one per processor)\n"
    "  --seed N                  random seed (default 0)\n"
    "  --aspect X:Y              display aspect ratio (default: the frame's)\n"
    "  --stereo                  input holds two views side by side; render both\n"
    "  --field upper|lower       process only the even (upper) or odd (lower) rows\n"
    "  --quiet                   no progress bar\n"
    "\n"
    "inputs and outputs: .png .jpg .tif .bmp stills, numbered sequences (frame_%04d.png),\n"
    "and videos through ffmpeg (.mp4 .mkv .webm .mov .gif).\n"
    "The module is loaded from --module PATH, else $QFX_MODULE, else beside this program.\n";

// Throws instead of exiting, so destructors run and main alone decides the exit code. Being
// noreturn, it lets a caller use it as a guard without a return after it.
[[noreturn]] void Usage(const std::string& message) { throw UsageError{message}; }

// Accepts a value only if strtod consumed all of it, so "2s" is refused. The empty string needs
// its own test because strtod would stop at its end and give 0. isfinite turns away "inf", "nan"
// and numbers too large for a double; a NaN would pass the comparison with lo.
double ParseDouble(const std::string& option, const std::string& value, double lo) {
  char* end = nullptr;
  double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !std::isfinite(v) || v < lo)
    Usage(option + ": '" + value + "' is not a number" + (lo >= 0 ? " of at least 0" : ""));
  return v;
}

long long ParseInt(const std::string& option, const std::string& value, long long lo,
                   long long hi) {
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old value has
  // to be removed first.
  errno = 0;
  // Base 10 is fixed: "010" is ten, and "0x10" is refused because parsing stops at the x.
  long long v = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    Usage(option + ": '" + value + "' is not a whole number in " + std::to_string(lo) + ".." +
          std::to_string(hi));
  return v;
}

// The first bare word becomes the command and later ones the positional words, wherever options
// stand between them. The render options are filled for any command, and demo uses them as its
// base.
struct CommandLine {
  std::string module;
  std::string command;
  std::vector<std::string> positional;
  RenderOptions render;
};

CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  // Read before the arguments so that --module replaces it. An empty variable counts as not set.
  if (const char* env = std::getenv("QFX_MODULE"); env && *env) cl.module = env;
  RenderOptions& r = cl.render;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_inline = false;
    if (arg.rfind("--", 0) == 0) {
      // Splits --name=value at the first '=' only, so --set=degree=0.5 gives the option --set and
      // the value degree=0.5.
      size_t eq = arg.find('=');
      if (eq != std::string::npos && arg != "--set") {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    // Gives the inline value if there is one, otherwise takes the following word and advances i
    // past it. That word may begin with '-', which is what lets "--seed -5" work. It must be
    // called once per option, or a second word would be swallowed.
    auto next = [&]() -> std::string {
      if (has_inline) return value;
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    // Refuses forms such as --quiet=1 for options that are plain switches.
    auto flag = [&]() {
      if (has_inline) Usage(arg + " takes no value");
    };
    if (arg == "-h" || arg == "--help") {
      cl.command = "help";
      // Help ends parsing at once, so mistakes further along the line are not reported.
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
      // The name ends at the first '=' and must not be empty; the value may be empty or contain
      // more '=' signs. Settings are kept in the order given, repeats included.
      size_t eq = setting.find('=');
      if (eq == std::string::npos || eq == 0)
        Usage("--set wants NAME=VALUE, not '" + setting + "'");
      r.settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
    } else if (arg == "--duration") {
      r.duration = ParseDouble(arg, next(), 0);
    } else if (arg == "--at") {
      r.at = ParseDouble(arg, next(), 0);
    } else if (arg == "--fps") {
      r.fps = ParseDouble(arg, next(), 0);
      // ParseDouble lets 0 through, and a rate of 0 would give frames no length, so it is refused
      // here.
      if (r.fps <= 0 || r.fps > 1000) Usage("--fps must be above 0 and at most 1000");
    } else if (arg == "--frames") {
      r.frames = ParseInt(arg, next(), 1, 10000000);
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
      // "16:9" gives 16 and 9. "16:9:1" is refused, because ParseInt sees "9:1" and does not reach
      // its end.
      size_t colon = a.find(':');
      if (colon == std::string::npos) Usage("--aspect wants X:Y, not '" + a + "'");
      r.aspect_x = static_cast<int32_t>(ParseInt(arg, a.substr(0, colon), 1, 100000));
      r.aspect_y = static_cast<int32_t>(ParseInt(arg, a.substr(colon + 1), 1, 100000));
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
    } else if (arg == "-q" || arg == "--quiet") {
      flag();
      r.quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Usage("unknown option " + arg);
    } else if (cl.command.empty()) {
      cl.command = arg;
    } else {
      cl.positional.push_back(arg);
    }
  }
  return cl;
}

// Text that fills or exceeds the width gets one space, so neighbouring columns stay apart.
std::string Pad(const std::string& s, size_t width) {
  // Pads by display width, counting UTF-8 continuation bytes as nothing.
  size_t shown = 0;
  // UTF-8 continuation bytes have the top bits 10. An "é" is two bytes, C3 A9, of which only the
  // first counts, so it takes one column.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++shown;
  return shown >= width ? s + " " : s + std::string(width - shown, ' ');
}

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

const char* CategoryName(int32_t category) {
  switch (category) {
    case 10:
      return "video filter";
    case 20:
      return "transition";
    case 40:
      return "picture-in-picture";
    case 50:
      return "colour";
    default:
      return "other";
  }
}

// Looks the effect up first and treats an unknown name as a usage error, giving exit code 2.
void Info(const ModuleHost& host, const std::string& name) {
  const int index = host.FindEffect(name);
  if (index < 0) Usage("unknown effect '" + name + "' (see qfx list)");
  const DspEffectInfo& e = host.effect(index);
  std::printf("%s\n", host.Text(e.nameKey).c_str());
  std::printf("  alias: %s   id: %s\n", EffectAlias(e).c_str(), e.id);
  std::printf("  %s, %d input%s\n", CategoryName(e.category), e.inputCount,
              e.inputCount == 1 ? "" : "s");
  if (e.descKey && std::strcmp(e.descKey, "none") != 0 &&
      (e.nameKey == nullptr || std::strcmp(e.descKey, e.nameKey) != 0))
    std::printf("\n%s\n", host.Text(e.descKey).c_str());
  const std::vector<ParamRow> rows = DescribeParams(host, e);
  std::printf("\nparameters (%d):\n", e.paramCount);
  // Compares each pair of rows, by address to avoid matching a row with itself. One shared alias
  // is enough for the closing hint, since such a name does not single out one parameter.
  bool shared_names = false;
  for (const ParamRow& a : rows)
    for (const ParamRow& b : rows)
      if (&a != &b && a.key_alias == b.key_alias) shared_names = true;
  for (const ParamRow& row : rows) {
    std::printf("  %s%s%s%s  default %s\n", Pad(row.info->id, 5).c_str(),
                Pad(row.key_alias, 22).c_str(), Pad(row.label, 24).c_str(),
                Pad(TypeAndRange(row), 26).c_str(),
                FormatValue(row, row.info->valueDefault).c_str());
    if (!row.items.empty()) {
      std::string items;
      // items and item_texts run in parallel and must have the same length. The text is added in
      // brackets only where it differs from the item's own name.
      for (size_t k = 0; k < row.items.size(); ++k) {
        items += (k ? ", " : "") + row.items[k];
        if (row.item_texts[k] != row.items[k]) items += " (" + row.item_texts[k] + ")";
      }
      std::printf("       items: %s\n", items.c_str());
    }
    if (row.info->descKey && std::strcmp(row.info->descKey, "none") != 0 &&
        std::strcmp(row.info->descKey, row.info->nameKey) != 0) {
      std::string tip = host.Text(row.info->descKey);
      // A text equal to its key tells the reader nothing more, so it is not printed.
      if (tip != row.info->descKey) std::printf("       %s\n", tip.c_str());
    }
  }
  if (const ParamRow* p = PercentageRow(e, rows))
    std::printf("\n%s (%s) runs from 0 to 1 over a render unless it is set.\n",
                p->key_alias.c_str(), p->info->id);
  if (shared_names)
    std::printf("\nnames used by several parameters are set by id (--set P13=200).\n");
}

// Returns the exit code for the cases that end normally; failures leave as exceptions.
int Run(int argc, char** argv) {
  CommandLine cl = Parse(argc, argv);
  if (cl.command.empty() || cl.command == "help") {
    // Without a command the usage text goes to stderr with code 2, while requested help goes to
    // stdout with code 0, so it can be piped.
    std::fputs(kUsage, cl.command.empty() ? stderr : stdout);
    return cl.command.empty() ? 2 : 0;
  }
  const std::string& cmd = cl.command;
  if (cmd != "list" && cmd != "info" && cmd != "render" && cmd != "demo")
    Usage("unknown command '" + cmd + "'");
  // Checks the number of positional words against a range and shows the command's form if it is
  // outside.
  auto expect = [&](size_t lo, size_t hi, const char* form) {
    if (cl.positional.size() < lo || cl.positional.size() > hi)
      Usage(std::string("usage: qfx ") + form);
  };
  if (cmd == "render") {
    expect(1, 1, "render EFFECT -i INPUT [-i INPUT2] -o OUTPUT [options]");
  } else if (cmd == "info") {
    expect(1, 1, "info EFFECT");
  } else if (cmd == "list") {
    expect(0, 0, "list");
  } else {
    expect(0, 1, "demo [DIR]");
  }
  // RunDemo sets inputs and output itself for every effect, so values given here would have no
  // effect. The other render options stay allowed because demo takes them as its base.
  if (cmd != "render" && (!cl.render.inputs.empty() || !cl.render.output.empty()))
    Usage("-i and -o belong to qfx render");

  ModuleHost host(cl.module);
  if (cmd == "list") {
    List(host);
  } else if (cmd == "info") {
    Info(host, cl.positional[0]);
  } else if (cmd == "render") {
    // The effect name is a positional word, so it joins the render options here rather than in
    // Parse.
    cl.render.effect = cl.positional[0];
    RunRender(host, cl.render);
  } else {
    RunDemo(host, cl.positional.empty() ? "qfx-demo" : cl.positional[0], cl.render);
  }
  return 0;
}

}  // namespace
}  // namespace qfx::host

int main(int argc, char** argv) {
  using namespace qfx::host;
  // Installed before any work so that a Ctrl-C during loading or rendering is noted and
  // Interrupted can report it.
  InstallInterruptHandlers();
  // The bad_alloc handler has to stand before the one for std::exception, its base class, or it
  // would not be reached.
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qfx: %s\n", e.message.c_str());
    return 2;
  } catch (const RenderError& e) {
    // Whatever broke after a Ctrl-C (a pipe, a child) is a consequence of the interruption.
    std::fprintf(stderr, "qfx: %s\n", Interrupted() ? "interrupted" : e.message.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qfx: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qfx: %s\n", e.what());
    return 1;
  }
}
