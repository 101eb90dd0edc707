// The demo: draws two short sample clips, renders every effect on them through the ordinary
// render path, and writes an index.html gallery.
#include "host/demo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/params.h"
#include "host/signals.h"
#include "host/still_io.h"
#include "host/video_writer.h"

namespace qfx::host {
namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;
// Together with kFps this makes a 2 s clip. RunDemo spells "--duration 2" and "--fps 12" out as
// text in the commands it shows, so those have to change with these constants. The sample file
// names have two digits, which limits this to 100 frames.
constexpr int kFrames = 24;
constexpr double kFps = 12.0;

// Stores one opaque pixel in B, G, R, A byte order, with rows packed at width * 4 bytes. Colours
// are clamped but coordinates are not checked, so x and y must lie inside the frame. In a 640-wide
// frame, (3, 2) starts at byte (2 * 640 + 3) * 4 = 5132.
void Put(Frame& f, int x, int y, int r, int g, int b) {
  uint8_t* p = f.data() + (static_cast<size_t>(y) * f.width + x) * 4;
  p[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
  p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
  p[3] = 255;
}

// Turns a signed distance from a shape's outline (negative inside) into coverage, which gives soft
// edges. With an edge of 2, a distance of -1 gives 1, 0 gives 0.5 and 1 gives 0.
double Smooth(double edge, double x) { return std::clamp(0.5 - x / edge, 0.0, 1.0); }

}  // namespace

// Computes each pixel from the arguments alone, so the same call gives the same picture. Clip 0 is
// the landscape and any other value the stripes. Shapes are laid down back to front: each later
// step blends over or replaces the colour left by the earlier ones, so their order matters.
Frame DrawSample(int clip, int index, int32_t width, int32_t height) {
  Frame f;
  f.Resize(width, height);
  const double t = index / kFps;
  // Shapes are placed in design units and scaled to the requested size. At 640 x 360 both factors
  // are 2, so pixel x = 320 is u = 160. A size that is not 16:9 stretches the picture.
  const double sx = width / 320.0, sy = height / 180.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x / sx, v = y / sy;  // 320 x 180 design space
      double r, g, b;
      if (clip == 0) {
        // Sky, a sun crossing it, two ranges of hills and a row of colour patches.
        const double k = v / 180.0;
        r = 90 + 120 * k, g = 140 + 70 * k, b = 235 - 40 * k;
        // The centre moves 100 units a second, from u = 60 at the start to 160 after one second.
        // The disc has a radius of 18.
        const double sun_x = 60 + 200 * t / 2.0, sun_y = 45 - 10 * std::sin(t * 1.5);
        const double d = std::hypot(u - sun_x, v - sun_y);
        const double sun = Smooth(2.0, d - 18);
        r += (255 - r) * sun, g += (220 - g) * sun, b += (120 - b) * sun;
        // The far range stands still; the near one has `t` in its phase, so its outline moves from
        // frame to frame.
        const double hill1 = 120 + 14 * std::sin(u / 37.0 + 0.5) + 6 * std::sin(u / 13.0);
        const double hill2 = 138 + 10 * std::sin(u / 23.0 + 2.0 + t);
        if (v > hill1) r = 60 + 0.1 * u, g = 120 - 0.3 * (v - hill1), b = 70;
        if (v > hill2) r = 40, g = 95 + 0.2 * u * 0.3, b = 45;
        if (v > 160) {
          static const int patches[8][3] = {{230, 40, 40},  {240, 150, 30}, {240, 230, 50},
                                            {60, 200, 70},  {40, 190, 220}, {50, 80, 220},
                                            {170, 60, 200}, {250, 250, 250}};
          // Eight patches of 40 units fill the 320-unit width: u = 319.5 gives index 7. The min
          // keeps the index inside the table should rounding bring u up to 320.
          const int* c = patches[std::min(7, static_cast<int>(u / 40))];
          r = c[0], g = c[1], b = c[2];
        }
      } else {
        // Diagonal stripes drifting sideways, with a dark disc in the middle.
        const double s = std::fmod(u + v + 40 * t, 40.0);
        // Each 40-unit period is half one colour and half the other. The pattern shifts by 40
        // units, one full period, per second, so the 2 s clip ends where it began and loops
        // without a jump.
        const bool band = s < 20;
        r = band ? 240 : 200, g = band ? 110 : 60, b = band ? 60 : 120;
        const double d = std::hypot(u - 160, v - 90);
        const double disc = Smooth(2.0, d - 45);
        r += (30 - r) * disc, g += (40 - g) * disc, b += (90 - b) * disc;
        // A white ring about 6 units wide, centred on the disc's outline at radius 45 and drawn
        // last so that it covers the seam.
        const double ring = Smooth(2.0, std::fabs(d - 45) - 3);
        r += (255 - r) * ring, g += (255 - g) * ring, b += (255 - b) * ring;
      }
      Put(f, x, y, static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    }
  }
  return f;
}

namespace {

// Makes text fit for element content and for attributes in double quotes. Single quotes pass
// through unchanged, so attributes filled from here have to use double quotes. Working character
// by character means an inserted &amp; is not escaped again.
std::string Html(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An existing directory is accepted, so a gallery can be made again in the same place. Only the
// last path component is created, which is why RunDemo makes `dir` before its samples directory.
void MakeDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw RenderError{"cannot create " + dir + ": " + std::strerror(errno)};
}

// Settings and times that show an effect off better than its defaults (which are neutral for
// the colour effects); effects not named here render with their defaults over 2 s.
struct Showcase {
  // Compared with the result of EffectAlias; an entry that matches no effect has no influence.
  const char* alias;
  std::vector<std::pair<std::string, std::string>> still, clip;
  double still_duration = 0;  // > 0: the still is taken at still_at of a render this long
  double still_at = 0;
  double clip_seconds = 0;    // > 0: the clip runs this long over the still sample
};

// Bubbles rise from the bottom edge: early on there are only a few there, so the still is
// taken once they fill the frame and the clip lasts long enough to see them get there.
const Showcase kShowcases[] = {
    {"temperature", {{"degree", "-0.6"}}, {{"degree", "-1@0,1@2"}}},
    {"white-balance", {{"reference-point", "#C8D8FF"}}, {{"reference-point", "#C8D8FF"}}},
    {"bubble", {{"bubble-density", "0.8"}}, {{"bubble-density", "0.8"}}, 16, 12, 10},
    {"refractive-bubble",
     {{"bubble-density", "0.8"}, {"bubble-max-size", "0.6"}},
     {{"bubble-density", "0.8"}, {"bubble-max-size", "0.6"}},
     16,
     12,
     10},
};

// The gallery's look: a grid of cards, each with a before/after comparison, the clip, the
// commands and the parameters folded away.
constexpr const char* kStyle =
    "*{box-sizing:border-box}\n"
    "body{margin:0;font-family:system-ui,sans-serif;background:#14161a;color:#e8e8ea}\n"
    ".top{padding:2rem 2rem 0;max-width:80rem}\n"
    "h1{margin:0 0 .5rem;font-size:1.8rem}\n"
    ".top p{color:#b4b7be;line-height:1.5}\n"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,34rem),1fr));"
    "gap:1.5rem;padding:1.5rem 2rem 2rem;align-items:start}\n"
    ".card{background:#1f2228;border-radius:12px;padding:1rem 1rem 1.2rem;"
    "box-shadow:0 2px 10px #0006}\n"
    ".card.failed{outline:2px solid #c0392b}\n"
    ".card header{display:flex;justify-content:space-between;align-items:baseline;gap:1rem}\n"
    "h2{margin:0 0 .4rem;font-size:1.2rem}\n"
    ".meta{margin:0;color:#8f94a0;font-size:.85rem;text-align:right}\n"
    ".id{font-size:.75rem;color:#6b707b}\n"
    ".desc{color:#c5c8ce;margin:.2rem 0 .8rem;font-size:.95rem}\n"
    ".err{background:#3b1a1a;color:#ffb3ab;padding:.6rem .8rem;border-radius:8px}\n"
    ".compare{position:relative;aspect-ratio:16/9;border-radius:8px;overflow:hidden;"
    "background:#000}\n"
    ".compare img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover}\n"
    ".compare .before{clip-path:inset(0 calc(100% - var(--at)) 0 0)}\n"
    ".compare input{position:absolute;inset:0;width:100%;height:100%;margin:0;opacity:0;"
    "cursor:ew-resize}\n"
    ".compare::after{content:'';position:absolute;top:0;bottom:0;left:var(--at);width:2px;"
    "background:#fff;pointer-events:none}\n"
    ".tag{position:absolute;top:.5rem;padding:.1rem .5rem;border-radius:6px;"
    "background:#000a;font-size:.75rem;pointer-events:none}\n"
    ".tag.l{left:.5rem}.tag.r{right:.5rem}\n"
    ".clip{display:block;width:100%;height:auto;margin-top:.8rem;border-radius:8px;"
    "background:#000}\n"
    ".cmd{background:#111317;border-radius:8px;padding:.6rem .8rem;white-space:pre-wrap;"
    "overflow-wrap:anywhere;font-size:.8rem;color:#9fe0a8;margin:.8rem 0}\n"
    "details summary{cursor:pointer;color:#b4b7be}\n"
    "table{border-collapse:collapse;width:100%;font-size:.85rem;margin-top:.5rem}\n"
    "td,th{text-align:left;padding:.25rem .4rem;border-bottom:1px solid #2c3038}\n"
    "footer{padding:0 2rem 2rem;color:#8f94a0;font-size:.85rem}\n"
    "a{color:#8ab4f8}\n";

// The qfx command that makes the same picture, with paths relative to the gallery.
// 12, 2.5: seconds as a command line takes them.
std::string Seconds(double s) {
  char buf[32];
  // %g drops trailing zeros and keeps six significant digits, so 16.0 becomes 16 and the buffer is
  // ample.
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

std::string CommandFor(const std::string& alias, const std::vector<std::string>& inputs,
                       const std::string& output, const std::string& timing,
                       const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string out = "qfx render " + alias;
  for (const std::string& in : inputs) out += " -i " + in;
  out += " -o " + output + " " + timing;
  for (const auto& [name, value] : settings) out += " --set " + name + "=" + value;
  return out;
}

struct ParamLine {
  std::string id, name, label, type, value;  // value: the default
};

// What the page needs to know about one effect, gathered while rendering and read once all renders
// are over. Empty strings mark what does not exist, and the page builder leaves out sections on
// that basis.
struct Result {
  std::string alias, id, name, desc, category;
  int inputs = 1;
  std::vector<ParamLine> params;
  std::string still_command, clip_command;  // the same renders as qfx commands
  std::string still, clip, clip_kind;       // clip_kind: "video" or "image" (a GIF)
  std::string error;
};

// H.264 in mp4 plays in every browser; a GIF is the fallback every build can write.
std::string VideoExtension() { return HasEncoder("libx264") ? "mp4" : "gif"; }

}  // namespace

// Works in three stages: write the samples, render a still and a clip per effect, then write the
// page. A RenderError or UsageError from one effect's renders is recorded on its card and the loop
// goes on; errors while making directories, samples or the page itself end the demo.
void RunDemo(const ModuleHost& host, const std::string& dir, const RenderOptions& base) {
  MakeDir(dir);
  MakeDir(dir + "/samples");
  const std::string video_ext = VideoExtension();

  // The samples: one still and one clip per scene, as files so every effect goes through the
  // same paths as `qfx render`.
  for (int clip = 0; clip < 2; ++clip) {
    const std::string name = clip == 0 ? "a" : "b";
    // The still is the middle frame, index 12, which shows the scene at 1 s.
    SaveStill(DrawSample(clip, kFrames / 2, kWidth, kHeight), dir + "/samples/" + name + ".png");
    // Adding 100 and dropping the first digit pads the number: 7 becomes 107 and then 07. This has
    // to agree with the %02d patterns given to the clip render below, and numbering starts at 00.
    for (int i = 0; i < kFrames; ++i)
      SaveStill(DrawSample(clip, i, kWidth, kHeight),
                dir + "/samples/" + name + "_" + std::to_string(100 + i).substr(1) + ".png");
  }

  std::vector<Result> results;
  int failures = 0;
  for (int i = 0; i < host.effect_count(); ++i) {
    // Stands outside the try block, so it leaves RunDemo before a page is written. An interruption
    // reported as a RenderError inside a render is caught below like any failure; this test then
    // stops the loop at the next effect.
    if (Interrupted()) throw RenderError{"interrupted"};
    const DspEffectInfo& e = host.effect(i);
    Result res;
    res.alias = EffectAlias(e);
    res.id = e.id ? e.id : "";
    res.name = host.Text(e.nameKey);
    // A description is kept only if its key exists, is not the placeholder "none" and differs from
    // the name's key, which would merely repeat the heading.
    if (e.descKey && std::strcmp(e.descKey, "none") != 0 && std::strcmp(e.descKey, e.nameKey) != 0)
      res.desc = host.Text(e.descKey);
    res.inputs = std::max(1, e.inputCount);
    res.category = CategoryName(e.category, "effect");
    // A label identical to the name key is left blank, so the table does not show a bare key.
    for (const ParamRow& row : DescribeParams(host, e))
      res.params.push_back({row.info->id, row.name,
                            row.label != row.info->nameKey ? row.label : "", TypeAndRange(row),
                            FormatValue(row, row.info->valueDefault)});
    // The line is left open on purpose; "ok" or "failed: ..." completes it after the renders.
    std::fprintf(stderr, "qfx demo: %-18s ", res.alias.c_str());
    std::fflush(stderr);

    // A fresh copy for each effect, so nothing set for one reaches the next. Fields of `base` that
    // are not overwritten below apply to both renders.
    RenderOptions o = base;
    o.effect = res.id;
    o.quiet = true;
    o.settings.clear();
    // Stays null for effects without an entry, which then render with their default settings.
    const Showcase* showcase = nullptr;
    for (const Showcase& sc : kShowcases)
      if (res.alias == sc.alias) showcase = &sc;
    o.frames = -1;
    o.at = -1;
    o.duration = kFrames / kFps;
    // The cast keeps whole rates only, so kFps has to be an integer value for the renders to match
    // the samples.
    o.fps = FrameRate{static_cast<int32_t>(kFps), 1};
    o.existing = RenderOptions::Existing::kOverwrite;
    const int inputs = std::max(1, e.inputCount);
    try {
      o.inputs = {dir + "/samples/a.png"};
      if (inputs > 1) o.inputs.push_back(dir + "/samples/b.png");
      o.output = dir + "/" + res.alias + ".png";
      if (showcase) o.settings = showcase->still;
      std::string still_timing = "--duration 2";
      // For bubble this asks for the picture at 12 s of a 16 s render, and the displayed command
      // gets the same two numbers.
      if (showcase && showcase->still_duration > 0) {
        o.duration = showcase->still_duration;
        o.at = showcase->still_at;
        still_timing = "--duration " + Seconds(o.duration) + " --at " + Seconds(o.at);
      }
      // Recorded before rendering, so the card of a failed effect still shows the command that was
      // tried.
      res.still_command =
          CommandFor(res.alias,
                     inputs > 1 ? std::vector<std::string>{"samples/a.png", "samples/b.png"}
                                : std::vector<std::string>{"samples/a.png"},
                     res.alias + ".png", still_timing, o.settings);
      RunRender(host, o);
      // Set only once the render has returned. If the still fails, the clip is not attempted; if
      // only the clip fails, the card keeps its still.
      res.still = res.alias + ".png";

      o.inputs = {dir + "/samples/a_%02d.png"};
      if (inputs > 1) o.inputs.push_back(dir + "/samples/b_%02d.png");
      o.output = dir + "/" + res.alias + "." + video_ext;
      res.clip = res.alias + "." + video_ext;
      res.clip_kind = video_ext == "gif" ? "image" : "video";
      // The still's duration and time must not carry over: the same options object is used again,
      // and the clip now takes the numbered sample frames at 12 fps.
      o.duration = -1;
      o.at = -1;
      o.settings.clear();
      if (showcase) o.settings = showcase->clip;
      std::vector<std::string> clip_inputs =
          inputs > 1 ? std::vector<std::string>{"samples/a_%02d.png", "samples/b_%02d.png"}
                     : std::vector<std::string>{"samples/a_%02d.png"};
      std::string clip_timing = "--fps 12";
      // Replaces the frame sequence with the single still, so the clip can outlast the 2 s of
      // samples: 10 s at 12 fps is 120 frames. Only the first sample is passed, so this suits
      // effects with one input.
      if (showcase && showcase->clip_seconds > 0) {
        clip_inputs = {"samples/a.png"};
        o.inputs = {dir + "/samples/a.png"};
        o.duration = showcase->clip_seconds;
        clip_timing = "--duration " + Seconds(o.duration) + " --fps 12";
      }
      // Cuts the directory and its slash off, as the commands are meant to be run from inside the
      // gallery: "out/bubble.mp4" becomes "bubble.mp4".
      res.clip_command = CommandFor(res.alias, clip_inputs, o.output.substr(dir.size() + 1),
                                    clip_timing, o.settings);
      RunRender(host, o);
      std::fprintf(stderr, "ok\n");
    } catch (const RenderError& err) {
      // The gallery and the line name the effect already.
      res.error = err.message.rfind(res.alias + ": ", 0) == 0
                      ? err.message.substr(res.alias.size() + 2)
                      : err.message;
      res.clip.clear();
      ++failures;
      std::fprintf(stderr, "failed: %s\n", res.error.c_str());
    } catch (const UsageError& err) {
      res.error = err.message;
      res.clip.clear();
      ++failures;
      std::fprintf(stderr, "failed: %s\n", err.message.c_str());
    }
    // Reached after success and failure alike, so the cards follow the host's order and failed
    // effects are listed too.
    results.push_back(res);
  }

  std::ostringstream html;
  // Built after the loop because the introduction states the success count. An effect counts as
  // failed even if its still was made and only the clip was not.
  html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       << "<title>" << Html(host.Text(host.info().nameKey)) << " &middot; qfx demo</title>\n"
       << "<style>\n"
       << kStyle << "</style></head><body>\n"
       << "<header class=\"top\"><h1>" << Html(host.Text(host.info().nameKey)) << "</h1>\n"
       << "<p>" << (host.effect_count() - failures) << " of " << host.effect_count()
       << " effects rendered by <code>qfx demo</code> on a sample it draws itself (" << kWidth
       << "&times;" << kHeight << ", " << kFrames << " frames at " << kFps
       << " fps). Drag across a picture to compare it with the sample; under each card, the "
       << "commands that make the same still and clip.</p></header>\n<main class=\"grid\">\n";
  for (const Result& r : results) {
    html << "<article class=\"card" << (r.error.empty() ? "" : " failed") << "\" id=\""
         << Html(r.alias) << "\">\n<header><h2>" << Html(r.name) << "</h2><p class=\"meta\"><code>"
         << Html(r.alias) << "</code> " << Html(r.category) << (r.inputs > 1 ? ", two inputs" : "")
         << "<br><span class=\"id\">" << Html(r.id) << "</span></p></header>\n";
    if (!r.desc.empty()) html << "<p class=\"desc\">" << Html(r.desc) << "</p>\n";
    if (!r.error.empty()) html << "<p class=\"err\">Failed: " << Html(r.error) << "</p>\n";
    // The custom property --at ties three parts together: the slider writes it, while the style
    // sheet uses it to clip the sample image and to place the dividing line. At 50% the left half
    // shows the sample.
    if (!r.still.empty()) {
      // The effect's still over the sample it started from; the slider uncovers the sample.
      html << "<div class=\"compare\" style=\"--at:50%\">"
           << "<img class=\"after\" src=\"" << Html(r.still) << "\" alt=\"" << Html(r.alias)
           << " (after)\" width=\"" << kWidth << "\" height=\"" << kHeight << "\">"
           << "<img class=\"before\" src=\"samples/a.png\" alt=\"sample (before)\" width=\""
           << kWidth << "\" height=\"" << kHeight << "\">"
           << "<span class=\"tag l\">before</span><span class=\"tag r\">after</span>"
           << "<input type=\"range\" min=\"0\" max=\"100\" value=\"50\" aria-label=\"before and "
           << "after\" oninput=\"this.parentNode.style.setProperty('--at', this.value + '%')\">"
           << "</div>\n";
    }
    if (r.clip_kind == "video")
      html << "<video class=\"clip\" src=\"" << Html(r.clip) << "\" width=\"" << kWidth
           << "\" height=\"" << kHeight << "\" autoplay loop muted playsinline></video>\n";
    else if (!r.clip.empty())
      html << "<img class=\"clip\" src=\"" << Html(r.clip) << "\" alt=\"" << Html(r.alias)
           << " clip\" width=\"" << kWidth << "\" height=\"" << kHeight << "\">\n";
    if (!r.still_command.empty() || !r.clip_command.empty()) {
      html << "<pre class=\"cmd\"><code>";
      if (!r.still_command.empty()) html << Html(r.still_command);
      if (!r.clip_command.empty()) html << "\n" << Html(r.clip_command);
      html << "</code></pre>\n";
    }
    html << "<details><summary>Parameters (" << r.params.size() << ")</summary>";
    if (r.params.empty()) {
      html << "<p>none</p>";
    } else {
      html << "<table><tr><th>id</th><th>name</th><th>type</th><th>default</th></tr>";
      // The strings come from the module's own descriptions, so each one goes through Html before
      // it enters the table.
      for (const ParamLine& p : r.params)
        html << "<tr><td>" << Html(p.id) << "</td><td><code>" << Html(p.name) << "</code>"
             << (p.label.empty() ? "" : " " + Html(p.label)) << "</td><td>" << Html(p.type)
             << "</td><td><code>" << Html(p.value) << "</code></td></tr>";
      html << "</table>";
    }
    html << "</details>\n</article>\n";
  }
  html << "</main>\n<footer><p>Samples: <a href=\"samples/a.png\">a.png</a>, "
       << "<a href=\"samples/b.png\">b.png</a> (the second input of transitions and "
       << "picture-in-picture) and their frames <code>samples/a_%02d.png</code>, "
       << "<code>samples/b_%02d.png</code>.</p></footer>\n</body></html>\n";

  const std::string index = dir + "/index.html";
  // In the same directory as the final page, so the rename stays on one file system and replaces
  // an older index.html in a single step; a reader sees the old page or the new one.
  const std::string temp = dir + "/.index.html.tmp";
  {
    // The enclosing block ends the stream's life, so buffered text is written out and the file
    // closed before the rename.
    std::ofstream out(temp, std::ios::binary);
    out << html.str();
    if (!out) throw RenderError{"cannot write " + temp};
  }
  if (std::rename(temp.c_str(), index.c_str()) != 0)
    throw RenderError{"cannot write " + index + ": " + std::strerror(errno)};
  std::fprintf(stderr, "qfx demo: %d of %d effects rendered; open %s\n",
               host.effect_count() - failures, host.effect_count(), index.c_str());
}

}  // namespace qfx::host
