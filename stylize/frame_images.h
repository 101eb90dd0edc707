// The ARGB source and result images of a stylize processor render, kept in the instance: views
// of the host's frame, or work images (AYUV frames, an untouched copy of an in-place input)
// made by the first frame of a size and reused by every later one, so a steady stream of
// frames allocates nothing.
#pragma once

#include <cstdint>

#include "fxkit/frame_view.h"
#include "fxkit/records.h"
#include "fxkit/work_images.h"
#include "imageutil/image_utility.h"

namespace qfx::stylize {

// The source A and result R of one render, always of one row pitch. ARGB: A is the
// input view and R the output view; when `untouchedSource` is asked for and the two share
// memory, A is a copy of the input with the view's row pitch, so that writing R cannot change
// what is still to be read. AYUV: the input is converted into A and R is a work image, written
// back by Finish. Every image carries the host's SIMD level.
class FrameImages {
 public:
  // Throws std::bad_alloc (the work images are then made again by the next frame).
  void Begin(const DspFrameContext& ctx, const FrameView& view, const uint8_t* input,
             uint8_t* output, bool untouchedSource);
  QFXImageUtility::CImageARGB& source() { return source_; }
  QFXImageUtility::CImageARGB& result() { return result_; }
  // AYUV frames: converts R into the output view. Nothing to do otherwise.
  void Finish();
  // Frees the work images (Release, Unprepare).
  void Clear();

 private:
  WorkImages<1> sourceStore_;  // A's pixels when converted or copied
  WorkImages<1> resultStore_;  // R's pixels for AYUV frames
  QFXImageUtility::CImageARGB source_;
  QFXImageUtility::CImageARGB result_;
  uint8_t* output_ = nullptr;
  FrameView view_;
  bool ayuv_ = false;
  int32_t simdLevel_ = 1;
};

// The is-ARGB byte most accelerated calls carry: 0 for AYUV frames, else 1.
inline uint8_t IsArgbByte(const DspFrameContext& ctx) {
  return ctx.pixelFormat == QFX_PIXEL_AYUV ? 0 : 1;
}

}  // namespace qfx::stylize
