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

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 180;
constexpr int kFrames = 24;
constexpr double kFps = 12.0;

void Put(Frame& f, int x, int y, int r, int g, int b) {
  uint8_t* p = f.data() + (static_cast<size_t>(y) * f.width + x) * 4;
  p[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
  p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
  p[3] = 255;
}

double Smooth(double edge, double x) { return std::clamp(0.5 - x / edge, 0.0, 1.0); }

}  // namespace

Frame DrawSample(int clip, int index, int32_t width, int32_t height) {
  Frame f;
  f.Resize(width, height);
  const double t = index / kFps;
  const double sx = width / 320.0, sy = height / 180.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x / sx, v = y / sy;  // 320 x 180 design space
      double r, g, b;
      if (clip == 0) {
        // Sky, a sun crossing it, two ranges of hills and a row of colour patches.
        const double k = v / 180.0;
        r = 90 + 120 * k, g = 140 + 70 * k, b = 235 - 40 * k;
        const double sun_x = 60 + 200 * t / 2.0, sun_y = 45 - 10 * std::sin(t * 1.5);
        const double d = std::hypot(u - sun_x, v - sun_y);
        const double sun = Smooth(2.0, d - 18);
        r += (255 - r) * sun, g += (220 - g) * sun, b += (120 - b) * sun;
        const double hill1 = 120 + 14 * std::sin(u / 37.0 + 0.5) + 6 * std::sin(u / 13.0);
        const double hill2 = 138 + 10 * std::sin(u / 23.0 + 2.0 + t);
        if (v > hill1) r = 60 + 0.1 * u, g = 120 - 0.3 * (v - hill1), b = 70;
        if (v > hill2) r = 40, g = 95 + 0.2 * u * 0.3, b = 45;
        if (v > 160) {
          static const int patches[8][3] = {{230, 40, 40},  {240, 150, 30}, {240, 230, 50},
                                            {60, 200, 70},  {40, 190, 220}, {50, 80, 220},
                                            {170, 60, 200}, {250, 250, 250}};
          const int* c = patches[std::min(7, static_cast<int>(u / 40))];
          r = c[0], g = c[1], b = c[2];
        }
      } else {
        // Diagonal stripes drifting sideways, with a dark disc in the middle.
        const double s = std::fmod(u + v + 40 * t, 40.0);
        const bool band = s < 20;
        r = band ? 240 : 200, g = band ? 110 : 60, b = band ? 60 : 120;
        const double d = std::hypot(u - 160, v - 90);
        const double disc = Smooth(2.0, d - 45);
        r += (30 - r) * disc, g += (40 - g) * disc, b += (90 - b) * disc;
        const double ring = Smooth(2.0, std::fabs(d - 45) - 3);
        r += (255 - r) * ring, g += (255 - g) * ring, b += (255 - b) * ring;
      }
      Put(f, x, y, static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    }
  }
  return f;
}

namespace {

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

void MakeDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw RenderError{"cannot create " + dir + ": " + std::strerror(errno)};
}

// Settings that show an effect off better than its defaults (which are neutral for the colour
// effects); effects not named here render with their defaults.
struct Showcase {
  const char* alias;
  std::vector<std::pair<std::string, std::string>> still, clip;
};
const Showcase kShowcases[] = {
    {"temperature", {{"degree", "-0.6"}}, {{"degree", "-1@0,1@2"}}},
    {"white-balance", {{"reference-point", "#C8D8FF"}}, {{"reference-point", "#C8D8FF"}}},
};

// The qfx command that makes the same picture, with paths relative to the gallery.
std::string CommandFor(const std::string& alias, const std::vector<std::string>& inputs,
                       const std::string& output, const std::string& timing,
                       const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string out = "qfx render " + alias;
  for (const std::string& in : inputs) out += " -i " + in;
  out += " -o " + output + " " + timing;
  for (const auto& [name, value] : settings) out += " --set " + name + "=" + value;
  return out;
}

struct Result {
  std::string alias, id, name, desc;
  std::vector<std::string> params;
  std::string still_command, clip_command;  // the same renders as qfx commands
  std::string still, clip, clip_kind;       // clip_kind: "video" or "image" (a GIF)
  std::string error;
};

// H.264 in mp4 plays in every browser; a GIF is the fallback every build can write.
std::string VideoExtension() { return HasEncoder("libx264") ? "mp4" : "gif"; }

}  // namespace

void RunDemo(const ModuleHost& host, const std::string& dir, const RenderOptions& base) {
  MakeDir(dir);
  MakeDir(dir + "/samples");
  const std::string video_ext = VideoExtension();

  // The samples: one still and one clip per scene, as files so every effect goes through the
  // same paths as `qfx render`.
  for (int clip = 0; clip < 2; ++clip) {
    const std::string name = clip == 0 ? "a" : "b";
    SaveStill(DrawSample(clip, kFrames / 2, kWidth, kHeight), dir + "/samples/" + name + ".png");
    for (int i = 0; i < kFrames; ++i)
      SaveStill(DrawSample(clip, i, kWidth, kHeight),
                dir + "/samples/" + name + "_" + std::to_string(100 + i).substr(1) + ".png");
  }

  std::vector<Result> results;
  int failures = 0;
  for (int i = 0; i < host.effect_count(); ++i) {
    if (Interrupted()) throw RenderError{"interrupted"};
    const DspEffectInfo& e = host.effect(i);
    Result res;
    res.alias = EffectAlias(e);
    res.id = e.id ? e.id : "";
    res.name = host.Text(e.nameKey);
    if (e.descKey && std::strcmp(e.descKey, "none") != 0 && std::strcmp(e.descKey, e.nameKey) != 0)
      res.desc = host.Text(e.descKey);
    for (const ParamRow& row : DescribeParams(host, e))
      res.params.push_back(std::string(row.info->id) + " " + row.key_alias +
                           (row.label != row.info->nameKey ? " (" + row.label + ")" : "") + " = " +
                           FormatValue(row, row.info->valueDefault) + "  (" + TypeAndRange(row) +
                           ")");
    std::fprintf(stderr, "qfx demo: %-18s ", res.alias.c_str());
    std::fflush(stderr);

    RenderOptions o = base;
    o.effect = res.id;
    o.quiet = true;
    o.settings.clear();
    const Showcase* showcase = nullptr;
    for (const Showcase& sc : kShowcases)
      if (res.alias == sc.alias) showcase = &sc;
    o.frames = -1;
    o.at = -1;
    o.duration = kFrames / kFps;
    o.fps = FrameRate{static_cast<int32_t>(kFps), 1};
    o.existing = RenderOptions::Existing::kOverwrite;
    const int inputs = std::max(1, e.inputCount);
    try {
      o.inputs = {dir + "/samples/a.png"};
      if (inputs > 1) o.inputs.push_back(dir + "/samples/b.png");
      o.output = dir + "/" + res.alias + ".png";
      if (showcase) o.settings = showcase->still;
      res.still_command =
          CommandFor(res.alias,
                     inputs > 1 ? std::vector<std::string>{"samples/a.png", "samples/b.png"}
                                : std::vector<std::string>{"samples/a.png"},
                     res.alias + ".png", "--duration 2", o.settings);
      RunRender(host, o);
      res.still = res.alias + ".png";

      o.inputs = {dir + "/samples/a_%02d.png"};
      if (inputs > 1) o.inputs.push_back(dir + "/samples/b_%02d.png");
      o.output = dir + "/" + res.alias + "." + video_ext;
      res.clip = res.alias + "." + video_ext;
      res.clip_kind = video_ext == "gif" ? "image" : "video";
      o.duration = -1;
      o.settings.clear();
      if (showcase) o.settings = showcase->clip;
      res.clip_command = CommandFor(
          res.alias,
          inputs > 1 ? std::vector<std::string>{"samples/a_%02d.png", "samples/b_%02d.png"}
                     : std::vector<std::string>{"samples/a_%02d.png"},
          o.output.substr(dir.size() + 1), "--fps 12", o.settings);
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
    results.push_back(res);
  }

  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       << "<title>qfx demo</title>\n<style>\n"
       << "body{font-family:sans-serif;margin:2em;background:#fafafa;color:#222}\n"
       << ".fx{background:#fff;border:1px solid #ddd;border-radius:6px;padding:1em;margin:1em 0}\n"
       << ".fx img,.fx video{margin-right:1em;vertical-align:top;border:1px solid #ccc}\n"
       << ".err{color:#b00;font-weight:bold}\ncode{background:#eee;padding:0 .3em}\n"
       << "ul{font-size:90%}\n</style></head><body>\n"
       << "<h1>" << Html(host.Text(host.info().nameKey)) << "</h1>\n"
       << "<p>Every effect of the module rendered by <code>qfx demo</code> on the built-in "
       << "sample (" << kWidth << "&times;" << kHeight << ", " << kFrames << " frames at " << kFps
       << " fps); under each, the commands that make the same pictures. "
       << (host.effect_count() - failures) << " of " << host.effect_count()
       << " effects rendered.</p>\n"
       << "<div class=\"fx\"><h2>Samples</h2><img src=\"samples/a.png\" alt=\"sample a\">"
       << "<img src=\"samples/b.png\" alt=\"sample b\"></div>\n";
  for (const Result& r : results) {
    html << "<div class=\"fx\" id=\"" << Html(r.alias) << "\"><h2>" << Html(r.name) << "</h2>\n"
         << "<p><code>" << Html(r.alias) << "</code> &middot; <code>" << Html(r.id)
         << "</code></p>\n";
    if (!r.desc.empty()) html << "<p>" << Html(r.desc) << "</p>\n";
    if (!r.error.empty()) html << "<p class=\"err\">Failed: " << Html(r.error) << "</p>\n";
    if (!r.still.empty())
      html << "<img src=\"" << Html(r.still) << "\" alt=\"" << Html(r.alias) << " still\">";
    if (r.clip_kind == "video")
      html << "<video src=\"" << Html(r.clip) << "\" autoplay loop muted playsinline></video>";
    else if (!r.clip.empty())
      html << "<img src=\"" << Html(r.clip) << "\" alt=\"" << Html(r.alias) << " clip\">";
    if (!r.still_command.empty()) html << "\n<p><code>" << Html(r.still_command) << "</code>";
    if (!r.clip_command.empty()) html << "<br><code>" << Html(r.clip_command) << "</code>";
    if (!r.still_command.empty()) html << "</p>";
    html << "\n<ul>";
    if (r.params.empty()) html << "<li>no parameters</li>";
    for (const std::string& p : r.params) html << "<li><code>" << Html(p) << "</code></li>";
    html << "</ul></div>\n";
  }
  html << "</body></html>\n";

  const std::string index = dir + "/index.html";
  const std::string temp = dir + "/.index.html.tmp";
  {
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
