// `qfx demo`: every effect on a sample the program draws itself, with an HTML gallery.
#pragma once

#include <string>

#include "host/media.h"
#include "host/module_host.h"
#include "host/render.h"

namespace qfx::host {

// The built-in samples: frame `index` of clip 0 (a landscape with a moving sun) or clip 1
// (a second scene for transitions and picture-in-picture).
Frame DrawSample(int clip, int index, int32_t width, int32_t height);

// Renders into `dir`; `base` carries --format, --simd, --threads, --seed and --quiet.
// Effects that fail are listed in the gallery with their error; throws only when the gallery
// itself cannot be written.
void RunDemo(const ModuleHost& host, const std::string& dir, const RenderOptions& base);

}  // namespace qfx::host
