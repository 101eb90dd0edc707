// The input pictures of the module's whole-frame tests (output hashes, thread bytes). The hashes
// recorded in output_hashes_test.cpp are of effects run on exactly these bytes: any change here
// is a change of every recorded hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qfx_test {

// A smooth w x h ARGB picture with seeded noise and varied alpha, so edges, flat areas and
// translucency all occur; `seed` makes a second input differ everywhere.
inline std::vector<uint8_t> Picture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 4];
      const uint32_t noise = rng();
      p[0] = static_cast<uint8_t>(x * 255 / w + (noise & 15) + seed * 37);
      p[1] = static_cast<uint8_t>(y * 255 / h + ((noise >> 4) & 15));
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2 ? 200 : 40) + ((noise >> 8) & 31));
      p[3] = static_cast<uint8_t>(x < w / 4 ? (noise >> 16) : 255 - (x * y) % 64);
    }
  return b;
}

}  // namespace qfx_test
