// What the two colour effects share between their callbacks: the frame checks, the stereo view
// geometry, the side-by-side comparison buffer and the row renderer that runs a table kernel
// on ARGB frames directly and on AYUV frames through ARGB working rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fxkit/boundary.h"
#include "fxkit/frame_view.h"
#include "fxkit/records.h"
#include "platform/aligned_memory.h"
#include "platform/worker_pool.h"

namespace qfx::color {

// Checks what every Process needs from the host (an output, an input, a frame the kit's size
// rule allows, a known stereo view) and fills the view. E_FAIL when the frame cannot be
// rendered; nothing has been written then.
DspResult CheckFrame(const DspFrameContext& ctx, const uint8_t* input, FrameView* view);

// The do-nothing copy: the whole frame of a mono call, both views in the view-1 call, nothing
// in the view-2 call (view 1 already copied it). Format and field mode play no part.
void CopyWholeFrame(const FrameView& g, const uint8_t* input, uint8_t* output);

// What the instance block's comparison slot owns: the comparison pixels and the pool the
// frame's strips run on (made by the first frame asking for two threads or more). The block
// has no room for a second owner, so both live here.
struct ColorWork {
  platform::AlignedPtr<uint8_t> pixels;
  std::unique_ptr<WorkerPool> pool;
};

// The comparison fields of an instance block. `stereoReady` is 1 while the buffer holds both
// views of the current stereo frame, filled by its view-1 call.
struct CompareSlot {
  ColorWork*& work;
  int32_t& pixels;
  int32_t& stereoReady;
};

// Brings the buffer to the frame's size (mono and view-1 calls, whatever `compare` is) and,
// for compare mode 2, fills it with the centre half of every input row twice over and returns
// it as the input for the rest of the call; otherwise returns `input`. A view-2 call reuses
// what its view-1 call filled, and fills the buffer itself when there was no such call.
// Throws std::bad_alloc when the buffer cannot be had.
const uint8_t* PrepareComparison(CompareSlot slot, const FrameView& g, const uint8_t* input,
                                 int32_t compare);
// Frees the comparison pixels and the pool (Prepare, Release, Unprepare).
void FreeComparison(CompareSlot slot);

// The pool for `threadCount`, made when first needed; null below 2 threads. Throws
// std::bad_alloc.
WorkerPool* PoolOf(CompareSlot slot, int32_t threadCount);

// A table kernel over rows of ARGB pixels (see color_lut.h for the signature's meaning).
struct RowKernel {
  void (*run)(const void* lut, uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
              ptrdiff_t src_stride, int width, int y_begin, int y_end);
  const void* lut;
};

// One rendering job: the view's rows of `rows` read from `input` and written to `output`
// (both already pointing at the view's first pixel, strides in bytes).
struct RenderJob {
  const uint8_t* input;
  uint8_t* output;
  ptrdiff_t inputStride;
  ptrdiff_t outputStride;
  int32_t width;
  RowSet rows;
  int32_t split;  // columns 0 .. split - 1 keep the source picture (split view), 0 for none
  bool ayuv;      // pixelFormat 1: convert through ARGB around the kernel
  int32_t simdLevel;
};

// The job of one Process call over the view `g`: `input` and `output` are the whole host
// buffers; `fieldMode` picks the rows (0: all), `compare` non-zero keeps the left half.
RenderJob ViewJob(const DspFrameContext& ctx, const FrameView& g, const uint8_t* input,
                  uint8_t* output, int32_t fieldMode, int32_t compare);

// Renders the job's rows; only those rows of the output are written. For AYUV the rows go
// through the kit's ARGB strips (converted from the input, mapped, converted back), so the
// split-view columns also take that round trip. With a pool and `threadCount` of 2 or more
// the rows are cut into that many strips on it; every pixel is mapped alone, so the bytes are
// those of one thread. Throws std::bad_alloc when the working rows cannot be had.
void RenderRows(const RenderJob& job, const RowKernel& kernel, WorkerPool* pool = nullptr,
                int32_t threadCount = 1);

// The callbacks both effects share, over an instance block with `input`, `output`, `prepared`
// and the comparison fields; `resetTables` puts the block's tables back to identity.
template <class Instance>
CompareSlot SlotOf(Instance& b) {
  return {b.compareBuffer, b.compareBufferPixels, b.compareStereoReady};
}

template <class Instance>
DspResult ReleaseEffect(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (auto* b = InstanceOf<Instance>(c)) {
      FreeComparison(SlotOf(*b));
      b->input = nullptr;
      b->output = nullptr;
      b->prepared = 0;
    }
    return S_OK;
  });
}

template <class Instance, void (*resetTables)(Instance&)>
DspResult PrepareEffect(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    c.prepareFlagA = 1;
    c.prepareFlagB = 1;
    auto* b = InstanceOf<Instance>(c);
    if (b == nullptr) return E_FAIL;
    resetTables(*b);
    FreeComparison(SlotOf(*b));  // a repeated Prepare must not strand a buffer
    b->prepared = 1;
    return S_OK;
  });
}

}  // namespace qfx::color
