// What the three stylize filters share around their processor paths: the checks a frame must
// pass, frame-sized working buffers that remember their size, and the ARGB source and result
// images of one Process call (attached to the host's view, or converted for AYUV frames).
#pragma once

#include <cstdint>

#include "imageutil/image_utility.h"
#include "fxkit/records.h"

namespace qfx::stylize {

// One view of the host's frame: `width` x `height` pixels, rows `stride` pixels apart, starting
// `offset` pixels into each row (side-by-side stereo views have stride 2 x width).
struct FrameView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t offset = 0;
};

// The whole frame as one view (dreamy glow and pencil sketch ignore stereoView).
// E_FAIL, with nothing written, for a missing input or output, a size below 1 x 1, or a frame
// whose byte count the 32-bit pitches and pixel counts of the image library cannot hold.
DspResult CheckFrame(const DspFrameContext& ctx, const uint8_t* input, FrameView* view);
// The view stereoView picks (0 mono, 1 left, 2 right); other values are E_FAIL.
DspResult CheckStereoFrame(const DspFrameContext& ctx, const uint8_t* input, FrameView* view);

// True for a size of at least 1 x 1 whose frame the image library can address.
bool FrameSizeValid(int32_t width, int32_t height);

// A frame-sized ARGB working buffer (width x height x 4 bytes, 16-byte aligned) that remembers
// the size it was made for, so a Process after a size change without a new Prepare is refused
// instead of overrunning it. Throws std::bad_alloc.
uint8_t* AllocateFrameStore(int32_t width, int32_t height);
void FreeFrameStore(uint8_t*& pixels);
bool FrameStoreFits(const uint8_t* pixels, int32_t width, int32_t height);

// The source A and result R of a processor render, always of one row pitch. ARGB: A is the
// input view and R the output view; when `untouchedSource` is asked for and the two share
// memory, A is a private copy of the input with the view's row pitch, so that writing R cannot
// change what is still to be read. AYUV (pixelFormat 1): the input is converted into a new A
// and R is a new image, written back by Finish. Every image carries the host's SIMD level.
// Throws std::bad_alloc.
class FrameImages {
 public:
  FrameImages(const DspFrameContext& ctx, const FrameView& view, const uint8_t* input,
              uint8_t* output, bool untouchedSource);
  FrameImages(const FrameImages&) = delete;
  FrameImages& operator=(const FrameImages&) = delete;

  QFXImageUtility::CImageARGB& source() { return source_; }
  QFXImageUtility::CImageARGB& result() { return result_; }
  // AYUV frames: converts R into the output view. Nothing to do for ARGB.
  void Finish();

 private:
  QFXImageUtility::CImageARGB sourceStore_;  // owns the private copy A is attached to
  QFXImageUtility::CImageARGB source_;
  QFXImageUtility::CImageARGB result_;
  uint8_t* output_;
  FrameView view_;
  bool ayuv_;
  int32_t simdLevel_;
};

// The is-ARGB byte most accelerated calls carry: 0 for AYUV frames, else 1.
inline uint8_t IsArgbByte(const DspFrameContext& ctx) {
  return ctx.pixelFormat == QFX_PIXEL_AYUV ? 0 : 1;
}

}  // namespace qfx::stylize
