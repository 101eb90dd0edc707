// The one rectangle of pixel positions the effects use: [left, right) x [top, bottom).
#pragma once

#include <cstdint>

namespace qfx {

struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
};

}  // namespace qfx
