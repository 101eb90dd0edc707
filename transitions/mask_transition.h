// The engine both mask transitions share: B appears where the mask is darker than a moving
// threshold, A stays where it is brighter, and a soft band around the threshold blends the
// two, optionally tinted with a border colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fxkit/effect.h"
#include "fxkit/work_images.h"
#include "imageutil/image_utility.h"
#include "fxkit/records.h"
#include "platform/worker_pool.h"

namespace qfx::transitions {

// The mask picture of an instance together with the frame-sized work images of the non-square
// path (A, B and the mix, at the working size): made by the first such frame and kept, so
// frames of a steady size allocate nothing. `pool` serves a transition whose block holds no
// pool of its own, made by its first frame that asks for two threads or more.
class MaskPicture final : public QFXImageUtility::CImageARGB {
 public:
  WorkImages<3> work;
  std::unique_ptr<WorkerPool> pool;
};

// The first words of both instance blocks, in host order.
struct MaskInstance {
  uint8_t* inputA;  // outgoing picture (SetInput index 0)
  uint8_t* inputB;  // incoming picture (any other index)
  uint8_t* output;
  MaskPicture* mask;  // owned; scaled to the working size
};

// The parameter positions both transitions declare their rows under.
enum MaskParam : int32_t { kPercentage, kSmoothness, kColor, kBorder, kMaskParamCount };

// The value cells of those rows; each transition has its own (their defaults differ).
struct MaskCells {
  float percentage[6];
  int32_t smoothness[6];
  uint32_t color[6];
  uint8_t border[6];  // one byte in the block
};

// The four rows both transitions declare, over one transition's cells.
template <const MaskCells& kCells>
inline constexpr DspParamInfo kMaskParams[kMaskParamCount] = {
    ParamRow(kPercentage, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOn, kCells.percentage),
    ParamRow(kSmoothness, "P2", "IDS_Tr_Param_Smoothness_Name", nullptr, kTypeInt, kEditSlider,
             kHostFlagOn, kCells.smoothness),
    ParamRow(kColor, "P3", "IDS_Tr_Param_Color_Name", nullptr, kTypeColor, kEditColorPicker,
             kHostFlagOn, kCells.color),
    ParamRow(kBorder, "P4", "IDS_Tr_Param_Border_Name", nullptr, kTypeBool, kEditCheckBox,
             kHostFlagOn, kCells.border),
};

// Threshold T and band half-width S: mask values at or above T + S show A, at or below T - S
// show B, values between blend.
struct MixBand {
  int32_t threshold;
  int32_t smoothness;
};

// T = trunc(percentage * (2S + 255) - S) in single precision. False for a NaN or infinite
// percentage. Smoothness is clamped to +-2^20 and T to +-2^24 so that the integer arithmetic
// stays in range (the parameter's own range is 0..40; a T that far out is all A or all B).
bool MixBandFor(float percentage, int32_t smoothness, MixBand* band);

// Per mask value: what the pixel becomes. Built once per frame so that the two single-precision
// divisions of the band are made 256 times instead of once per pixel.
struct MixTable {
  enum Kind : uint8_t { kShowA = 0, kShowB = 1, kBlend = 2 };
  uint8_t kind[256];
  uint8_t weightB[256];  // k: weight of B in the blend, 1..254
  uint8_t tint[256];     // n: weight of the blended byte against the border colour, 0..255
  // q (256 - n) for the colour bytes in 16-bit lanes: bytes 0 and 2 in tintOuter, byte 1 in
  // tintMiddle. Every lane sum of the kernel stays below 65536.
  uint32_t tintOuter[256];
  uint32_t tintMiddle[256];
  // The kind falls as m rises through the band (k shrinks), so mask values below lowestNotB
  // show B and values from lowestA up show A (256: none).
  int32_t lowestNotB;
  int32_t lowestA;
  bool border;
  uint8_t borderColor[3];  // in pixel byte order: B, G, R (ARGB) or V, U, Y (AYUV)
};

// borderColor as given (already in pixel byte order).
void BuildMixTable(const MixBand& band, bool border, const uint8_t borderColor[3], MixTable* table);

// Border colour bytes in pixel byte order from a 0x00BBGGRR colour; AYUV frames take the
// colour's Y, U, V in the places of R, G, B.
void BorderColorBytes(uint32_t color, bool ayuv, uint8_t out[3]);

// Mixes rows [y_begin, y_end) of A and B into dst through the red byte of each 4-byte mask
// pixel. dst may be a or b (each pixel is read before it is written).
void mask_mix_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride,
                const uint8_t* b, ptrdiff_t b_stride, const uint8_t* mask, ptrdiff_t mask_stride,
                int width, int y_begin, int y_end, const MixTable& table);

// Working size: the frame size with square pixels, else (height * aspectX / aspectY) x height.
// False when the geometry is unusable (empty frame, negative aspect) or the working picture
// would be out of proportion to the frame (WorkingSizeAllowed).
struct WorkingSize {
  int32_t width;
  int32_t height;
  bool square;
};
bool WorkingSizeFor(const DspFrameContext& ctx, WorkingSize* size);

// The callbacks' shared bodies (the effects add their pool and their resource id).
DspResult SetInput(int32_t index, MaskInstance& instance, const DspFrameContext& ctx);
// Raises prepareFlagA, loads BITMAP `resourceId` and scales it to the working size into a new
// mask (an existing mask is kept). E_FAIL when the picture cannot be loaded or the frame
// geometry is unusable.
DspResult PrepareMask(DspFrameContext& ctx, MaskInstance& instance, int32_t resourceId);
// Renders one frame. With `threadCount` of 2 or more, in that many strips through the kit's
// strip runner, on `pool` or, when that is null, on the mask's own pool; otherwise on the
// calling thread.
DspResult ProcessFrame(DspFrameContext& ctx, MaskInstance& instance, WorkerPool* pool);
// Deletes the mask and clears every pointer of the block's head.
void ReleaseInstance(MaskInstance& instance);

}  // namespace qfx::transitions
