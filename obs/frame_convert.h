// Frames as OBS hands them to a filter, to and from the packed BGRA the effects work in: the
// RGB layouts, planar and semi-planar YUV (4:2:0, 4:2:2, 4:4:4) and packed 4:2:2, by the
// frame's own YUV matrix (colour space and range) and row pitches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <obs.h>

namespace qfx::obs {

class StripPool;

// Integer forms of a YUV matrix, 16 fractional bits.
struct YuvCoefficients {
  // R, G, B from Y, U, V (0..255 each): row i = to_rgb[i][0..2] . (Y, U, V) + to_rgb_offset[i].
  int32_t to_rgb[3][3] = {};
  int32_t to_rgb_offset[3] = {};
  // Y, U, V from R, G, B, the inverse.
  int32_t to_yuv[3][3] = {};
  int32_t to_yuv_offset[3] = {};
};

// From OBS's colour matrix (row-major 4 x 4 taking normalised Y, U, V, 1 to R, G, B, 1, the
// range folded in). False when the matrix cannot be inverted (a frame that left it unset).
bool CoefficientsFromMatrix(const float matrix[16], YuvCoefficients* out);
// What OBS assumes for a frame without a matrix: BT.601 in the frame's range.
YuvCoefficients DefaultCoefficients(bool full_range);
// The frame's matrix, else the default for its range.
YuvCoefficients CoefficientsOf(const obs_source_frame& frame);

// True for the formats converted here: BGRA, BGRX, RGBA, BGR3, NV12, I420, I422, I444, YUY2,
// YVYU, UYVY.
bool IsConverted(video_format format);
// True when the format carries alpha the effects may change (BGRA, RGBA).
bool HasAlpha(video_format format);

// Empty when every plane the format needs is there with rows long enough for the width; else
// what is wrong, for the log.
const char* CheckPlanes(const obs_source_frame& frame);

// Working memory of the conversions beyond the frames (BGRA to YUV keeps the unrounded chroma
// of the row pair each strip is on). A caller converting frame after frame keeps one, so that
// frames of a steady size allocate nothing; it grows to the largest frame and strip count seen.
// One conversion at a time may use it.
class ConvertScratch {
 public:
  // Room for `strips` blocks of `each` values, one per strip.
  int32_t* Blocks(size_t strips, size_t each);

 private:
  std::vector<int32_t> values_;
};

// How a conversion runs: the kernels of a SIMD level (as the module's simdLevel: 0 portable, 3
// SSE2, 4 SSSE3), row strips on a pool, and the scratch it may keep (without one a conversion
// that needs memory allocates it for the call). Every choice gives the same bytes.
struct ConvertOptions {
  int simd_level = 0;
  StripPool* strips = nullptr;
  ConvertScratch* scratch = nullptr;
};

// The frame into `bgra` (width x height pixels, rows `stride` bytes apart). Formats without
// alpha give 255. The frame must be IsConverted and pass CheckPlanes.
//
// Chroma is interpolated as OBS's renderer draws such frames: horizontally halfway between
// samples sited on the even columns, vertically a quarter of the neighbouring row for
// samples centred between two rows.
void FrameToBgra(const obs_source_frame& frame, const YuvCoefficients& c, uint8_t* bgra,
                 ptrdiff_t stride, const ConvertOptions& options = {});
// `bgra` back into the frame's planes. Subsampled chroma is filtered 1 2 1 across columns (its
// samples sit on the even ones) and averaged over the two rows it covers.
void BgraToFrame(const uint8_t* bgra, ptrdiff_t stride, const YuvCoefficients& c,
                 obs_source_frame& frame, const ConvertOptions& options = {});

}  // namespace qfx::obs
