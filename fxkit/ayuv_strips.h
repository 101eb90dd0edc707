// The AYUV round trip of per-pixel effects, strip by strip: about 64 KiB of ARGB working rows
// are converted from the input, handed to the effect and converted back into the output, so
// the trip stays in the cache and no whole-frame image is made.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qfx {

// Rows of one ARGB working strip for a row of `width` pixels: 65536 / (4 width), at least 1.
int32_t ArgbStripRows(int32_t width);

// `rows` rows of `width` pixels, each `inPitch` / `outPitch` bytes after the one before (a
// field or a stereo view gives a pitch above the row). The output may be the input.
struct StripFrame {
  const uint8_t* input;
  ptrdiff_t inPitch;
  uint8_t* output;
  ptrdiff_t outPitch;
  int32_t width;
  int32_t rows;
  int32_t simdLevel;  // of the conversions, as the host gave it
};

// For AYUV input and output: converts strips of ArgbStripRows(width) rows to ARGB, calls
// body(userData, strip, stripPitch, firstRow, rowCount) to change them in place, and converts
// them back. Only the frame's `rows` rows of the output are written. Throws std::bad_alloc
// when the strip cannot be had.
using ArgbStripBody = void (*)(const void* userData, uint8_t* strip, ptrdiff_t stripPitch,
                               int32_t firstRow, int32_t rowCount);
void ThroughArgbStrips(const StripFrame& frame, ArgbStripBody body, const void* userData);

template <class Body>
void ThroughArgbStrips(const StripFrame& frame, const Body& body) {
  ThroughArgbStrips(
      frame,
      [](const void* p, uint8_t* strip, ptrdiff_t pitch, int32_t first, int32_t count) {
        (*static_cast<const Body*>(p))(strip, pitch, first, count);
      },
      &body);
}

}  // namespace qfx
