// 256-colour pictures for GIF output: a median-cut palette per picture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfx::host {

// Chooses up to 256 colours for a BGRA picture (alpha ignored) by median cut over a 5-bit per
// channel histogram, writes them to `palette` as 0xAARRGGBB words (unused entries black) and
// the picture's indices to `indices` (rows `index_stride` bytes apart).
void QuantizeToPalette(const uint8_t* bgra, int32_t width, int32_t height, uint8_t* indices,
                       ptrdiff_t index_stride, uint32_t palette[256]);

}  // namespace qfx::host
