// Still images through the image-file layer of resources/ (BMP, PNG, JPEG, TIFF), and the
// depth of a still: grey pictures and 16-bit samples are written back as such where the
// output format holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame.h"

namespace qfx::host {

struct StillDepth {
  bool grey = false;  // one channel (and perhaps alpha)
  bool alpha = true;  // the file has an alpha channel
  int bits = 8;       // bits per sample: 8 or 16
  // 16-bit pictures: per sample (B, G, R, A of each pixel) the file's value less 257 times the
  // 8-bit value the effect saw (within a step either way, as the loaders round or truncate).
  // Added back on saving, it returns the detail below 8 bits wherever the effect left a pixel
  // alone, and moves no sample by more than a step.
  int32_t width = 0, height = 0;
  std::vector<int16_t> residual;
};

// How stills are written beyond what the picture decides.
struct StillSaving {
  bool png_best = false;  // smallest PNG files (slow) instead of the fast setting
};

// Throw RenderError on failure. `depth` (optional) receives what the file holds.
Frame LoadStill(const std::string& path, StillDepth* depth = nullptr);
// Writes 8-bit colour unless `depth` asks for grey or 16 bits and the format holds them: PNG
// and TIFF hold both, JPEG holds grey. A picture the effect coloured is written in colour. An
// alpha channel is written where the picture has transparency or `depth` says the input had
// one (without `depth`: where the picture has transparency).
void SaveStill(const Frame& frame, const std::string& path, const StillDepth* depth = nullptr,
               const StillSaving& saving = {});

}  // namespace qfx::host
