// Pixel storage for filter tests: exactly height x pitch bytes of random contents, viewed as
// ARGB or byte images at a chosen SIMD level.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "imageutil/image_utility.h"

namespace qfx_test {

struct Pixels {
  int width, height, pitch, bpp;
  std::vector<uint8_t> bytes;
  Pixels(int w, int h, int bpp_, int padding, uint32_t seed)
      : width(w), height(h), pitch(w * bpp_ + padding), bpp(bpp_), bytes(size_t(h) * pitch) {
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = uint8_t(rng());
  }
  uint8_t* at(int x, int y) { return bytes.data() + size_t(y) * pitch + size_t(x) * bpp; }
  const uint8_t* at(int x, int y) const {
    return bytes.data() + size_t(y) * pitch + size_t(x) * bpp;
  }
  QFXImageUtility::CImageARGB Argb(int level = 1) {
    QFXImageUtility::CImageARGB img(bytes.data(), width, height, pitch);
    img.SetSimdLevel(level);
    return img;
  }
  QFXImageUtility::CImageByte Byte(int level = 1) {
    QFXImageUtility::CImageByte img(bytes.data(), width, height, pitch);
    img.SetSimdLevel(level);
    return img;
  }
};

}  // namespace qfx_test
