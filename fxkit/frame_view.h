// The view of a frame every effect works on: which buffer rows and columns one Process call
// reads and writes (stereo views side by side, field rows, the row pitch), the one frame-size
// rule, and the bound on pictures sized from the display aspect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fxkit/records.h"

namespace qfx {

// Whether a call works on the view stereoView names or on the whole buffer as one picture.
enum class StereoUse {
  kFollowView,  // stereoView 0: the frame; 1 / 2: left / right half of a double-width buffer
  kWholeFrame,  // stereoView is not looked at: the buffer is width x height pixels
};

// `width` x `height` view pixels; buffer rows are `stride` pixels apart (the width, or twice it
// for a side-by-side stereo frame) and the view starts `offset` pixels into each row.
struct FrameView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t offset = 0;
  int32_t view = 0;  // 0 mono (or a whole-frame call), 1 left, 2 right

  ptrdiff_t Pitch() const { return static_cast<ptrdiff_t>(stride) * 4; }  // bytes
  size_t OffsetBytes() const { return static_cast<size_t>(offset) * 4; }
  // Bytes of the whole host buffer (both views of a stereo frame).
  size_t BufferBytes() const {
    return static_cast<size_t>(stride) * static_cast<size_t>(height) * 4;
  }
  // The view's first pixel in a host buffer.
  uint8_t* At(uint8_t* buffer) const { return buffer + OffsetBytes(); }
  const uint8_t* At(const uint8_t* buffer) const { return buffer + OffsetBytes(); }
};

// The frame-size rule (stated in include/qfx/dsp_module.h): a frame is width >= 1 by
// height >= 1 pixels; a buffer row of `views` x width pixels, doubled for field rows, has a
// byte pitch that fits an int32 (8 x views x width <= INT32_MAX) and the buffer's pixel count
// fits an int32 (views x width x height <= INT32_MAX). Nothing else about the frame size is
// refused; the bound below applies only to pictures sized from the display aspect.
bool FrameSizeAllowed(int64_t width, int64_t height, int64_t views);

// Fills `view` for one Process call after the frame-size rule; E_FAIL (nothing written) for a
// size the rule refuses or, with kFollowView, a stereoView other than 0, 1 or 2.
DspResult ViewOfFrame(const DspFrameContext& ctx, StereoUse use, FrameView* view);

// Working pictures an effect sizes from host values other than the frame size (the display
// aspect) stay within reach of the frame: at most 4 times its width and height, and 16384
// pixels on a side. A host value beyond that is refused rather than allowed to claim gigabytes
// for one frame. A picture of the frame's own size is never held to this bound.
constexpr int64_t kMaxWorkingScale = 4;
constexpr int64_t kMaxWorkingSide = 16384;
constexpr bool WorkingSizeAllowed(int64_t width, int64_t height, int64_t frameWidth,
                                  int64_t frameHeight) {
  return width > 0 && height > 0 && width <= kMaxWorkingSide && height <= kMaxWorkingSide &&
         width <= kMaxWorkingScale * frameWidth && height <= kMaxWorkingScale * frameHeight;
}

// The picture of square display pixels a width x height frame stands for when shown at
// aspectX : aspectY (0 stands for the frame's own side). kKeepHeight keeps the frame's height;
// kKeepShorterSide keeps the height of a landscape frame and the width of any other. `square`
// says the frame has the display's shape (width x aspectY == height x aspectX); the size is then
// the frame's. False for a size the frame-size rule refuses, a negative aspect, or a picture
// of another size than the frame's that WorkingSizeAllowed refuses.
enum class DisplayFit { kKeepHeight, kKeepShorterSide };
struct DisplayCanvas {
  int32_t width = 0;
  int32_t height = 0;
  bool square = true;
};
bool DisplayCanvasFor(int64_t width, int64_t height, int64_t aspectX, int64_t aspectY,
                      DisplayFit fit, DisplayCanvas* canvas);

// The rows a call renders: every row, or in field mode 1 / 2 every second row from 0 / 1.
struct RowSet {
  int32_t first = 0;
  int32_t step = 1;
  int32_t count = 0;
};
RowSet FieldRows(int32_t fieldMode, int32_t height);

// The module's own handle for loading its embedded pictures, from the catalogue row the host
// passed; null when the context carries no row or the row no module record.
const void* ModuleHandleOf(const DspFrameContext& ctx);

}  // namespace qfx
