// Kernels of the image filters by instruction set. Internal to imageutil/ and its tests.
// The _c kernels define the arithmetic; the _sse2 kernels must match them byte for byte (the
// box blur's SSE2 kernel matches box_blur_c in its rounding mode). The blurs divide window sums
// by multiplying with the reciprocals of Divider, which give the quotients of true division;
// only the SSE2 box blur of windows beyond 256 pixels keeps the single-precision formula.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QFXImageUtility {
namespace filters {

// Exact division by a constant: floor(n / divisor) == (n * mul) >> shift for every n from 0 to
// the largest numerator the divider was made for.
struct Divider {
  uint32_t mul;
  uint32_t shift;
};
// divisor >= 1, max_numerator <= INT32_MAX.
Divider MakeDivider(uint32_t divisor, uint32_t max_numerator);

// The quotient; static so that each file has its own copy, built with that file's flags.
static inline uint32_t Divide(uint32_t n, Divider d) {
  return static_cast<uint32_t>((uint64_t{n} * d.mul) >> d.shift);
}

// A divider with mul below 2^16 and shift 16 .. 31 for numerators below 2^16, so that a
// 16-bit multiply-high and a shift give the quotient: false when no such pair is exact for
// every numerator up to max_numerator.
bool MakeNarrowDivider(uint32_t divisor, uint32_t max_numerator, Divider* out);

// The divider of a box window of area cols x rows for channel sums up to 255 x area: an
// average is ((sum + bias) * mul) >> shift, with bias area / 2 when rounding, else 0. When the
// biased sums stay below 2^16 and a narrow divider exists, mul16 and shift16 give the same
// quotients; otherwise mul16 is 0.
struct AreaDivider {
  uint32_t mul;
  uint32_t shift;
  uint32_t bias;
  uint16_t mul16;
  uint16_t shift16;
};
// table[i] for window widths first_cols + i, i < count, all with `rows` rows.
void MakeAreaDividers(AreaDivider* table, int first_cols, int count, int rows, bool round);

// Rounded averages of areas up to this take the dividers: below 2^16 pixels the single-precision
// sum / area + 0.5f, truncated, is floor((sum + area / 2) / area) for every sum up to 255 x area.
// The float quotient of a sum below 2^24 lands on the same side of each k + 1/2 as the true one
// (a true k + 1/2 is exact; any other true quotient is at least 1 / (2 area) > 2^-17 from it,
// more than half a unit in the last place below 256), and adding 0.5f then loses nothing that
// matters to the truncation. From 2^16 on it can round up a quotient just below k + 1/2, so
// larger areas keep the float formula.
constexpr int64_t kMaxRoundedDividerArea = 65535;

// Int32 elements of 16-byte-aligned scratch the blur kernels need.
size_t BoxBlurScratch(int width, int radius);
size_t AlphaBlurScratch(int width, int height, int radius);

// The blurs' shape: destination rows [y_begin, y_end) of an image `height` rows high, radius
// already limited by the caller, 16-byte-aligned int32 scratch of the size the family names.
using BlurKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int height,
                            int radius, int32_t* scratch);

// Box blur of B, G, R over the (2r + 1)^2 window clipped at the borders; output alpha 0.
// `scratch`: BoxBlurScratch(width, r) int32. box_blur_c truncates sum / area; box_blur_round_c
// takes sum / area + 0.5f in single precision, truncated, and box_blur_sse2 matches it, so the
// images' blur rounds from level 3 on and truncates below (a documented difference).
void box_blur_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                int width, int y_begin, int y_end, int height, int radius, int32_t* scratch);
void box_blur_round_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int height, int radius, int32_t* scratch);
// Windows whose sums would pass 32 bits (SumsFit32) go to box_blur_round_c.
void box_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int radius, int32_t* scratch);
BlurKernel PickBoxBlur(int level);

// The glow: rows [y_begin, y_end) of the box blur screened with the picture they blur, the bytes
// of the level's box blur into dst followed by its screen blend of dst with src, in one pass.
// dst and src must not share pixels. `resume`: the scratch holds the column sums a call on the
// same images and radius left when it ended at row y_begin, and they carry on from there
// instead of being summed again from the rows around y_begin.
using GlowKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int height,
                            int radius, int32_t* scratch, bool resume);
// box_blur_c, then screen_blend_c (B, G, R screened, alpha 0).
void box_glow_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                int width, int y_begin, int y_end, int height, int radius, int32_t* scratch,
                bool resume);
// box_blur_round_c, then every byte screened as screen_blend_sse2 screens it (the blur's alpha
// 0 gives 255 - ((255 - a) x 255 >> 8)): the scalar form of the vector glow.
void box_glow_round_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int height, int radius, int32_t* scratch,
                      bool resume);
// box_blur_sse2, then screen_blend_sse2; windows whose sums would pass 32 bits go to
// box_glow_round_c. The AVX2 kernel gives the SSE2 kernel's bytes.
void box_glow_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int radius, int32_t* scratch,
                   bool resume);
void box_glow_avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int height, int radius, int32_t* scratch,
                   bool resume);
// Scratch: BoxBlurScratch(width, r).
GlowKernel PickBoxGlow(int level);

// True when every (2r + 1)^2 window sum of 8-bit values, clipped to the image, fits in int32;
// the SSE2 blurs need it, the portable ones then sum in 64 bits.
bool SumsFit32(int radius, int width, int height);

// Alpha-aware box blur: B, G, R average the window's pixels whose alpha is not 0, A is their
// alpha sum over the whole window area; a window without such pixels gives 0 0 0 0. Writes
// rows [y_begin, y_end). `scratch`: AlphaBlurScratch(width, height, r) int32.
void alpha_blur_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end, int height, int radius, int32_t* scratch);
// Windows whose sums would pass 32 bits go to alpha_blur_c.
void alpha_blur_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end, int height, int radius, int32_t* scratch);
BlurKernel PickAlphaBlur(int level);

// The parts of the blur scratch after the column accumulators (`perColumn` int32 per column):
// the area dividers of one row, then, for the alpha blur, the dividers by pixel count.
struct BlurScratchLayout {
  AreaDivider* areas;  // window widths first_cols .. last_cols
  int first_cols, last_cols;
  Divider* counts;  // counts 0 .. max_count, or null when that table would be too large
  int max_count;    // the largest window area
};
// Lays out the dividers after the accumulators; the count table, when there is one, is made.
BlurScratchLayout LayOutBlurScratch(int32_t* scratch, int width, int height, int radius,
                                    int perColumn, bool counts);
// The divider by a pixel count for sums of up to that many 8-bit values; count 0 (where every
// sum is 0) gives mul 0.
Divider CountDivider(int count);

// Edge marks on grey bytes for interior columns [x_begin, x_end) of one row: value where the
// squared 3 x 3 gradient exceeds `limit`, the destination byte left alone otherwise.
void edge_detect_row_c(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                       int x_begin, int x_end, int32_t limit, uint8_t value);
// Interior pixels (1 .. width - 2) of rows [y_begin, y_end), each row having one above and one
// below it.
void edge_detect_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                   int width, int y_begin, int y_end, int32_t limit, uint8_t value);
void edge_detect_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end, int32_t limit, uint8_t value);
using EdgeKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int32_t limit,
                            uint8_t value);
EdgeKernel PickEdgeDetect(int level);

// Per-pixel tone steps on B, G, R of ARGB rows [y_begin, y_end), alpha left alone; dst and src
// may be the same rows. `arg` is the step's one parameter.
using ToneKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int arg);
// Contrast about 128 with k in 1/4096 (0 .. 8192): ((k (v - 128) + 2048) >> 12) + 128, clamped.
void adjust_contrast_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, int k);
void adjust_contrast_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                          ptrdiff_t src_stride, int width, int y_begin, int y_end, int k);
ToneKernel PickAdjustContrast(int level);
// v + delta (-255 .. 255), clamped to 0 .. 255.
void adjust_brightness_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                         ptrdiff_t src_stride, int width, int y_begin, int y_end, int delta);
void adjust_brightness_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int delta);
ToneKernel PickAdjustBrightness(int level);
// v minus the grey byte of the same pixel (one byte a pixel in `gray`), not below 0.
void subtract_gray_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* gray, ptrdiff_t gray_stride,
                     int width, int y_begin, int y_end);
void subtract_gray_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* gray,
                        ptrdiff_t gray_stride, int width, int y_begin, int y_end);
using SubtractGrayKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* gray,
                                    ptrdiff_t gray_stride, int width, int y_begin, int y_end);
SubtractGrayKernel PickSubtractGray(int level);

}  // namespace filters
}  // namespace QFXImageUtility
