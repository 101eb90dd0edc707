// View geometry, comparison buffer and row rendering shared by the colour effects.
#include "color/color_render.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "fxkit/ayuv_strips.h"
#include "fxkit/strip_runner.h"

namespace qfx::color {

DspResult CheckFrame(const DspFrameContext& ctx, const uint8_t* input, FrameView* view) {
  if (ctx.frameBuffer == nullptr || input == nullptr) return E_FAIL;
  // The size rule keeps the comparison buffer's pixel count within its 32-bit field.
  return ViewOfFrame(ctx, StereoUse::kFollowView, view);
}

void CopyWholeFrame(const FrameView& g, const uint8_t* input, uint8_t* output) {
  if (g.view == 2 || input == output) return;
  const size_t bytes = static_cast<size_t>(g.stride) * static_cast<size_t>(g.height) * 4;
  std::memmove(output, input, bytes);
}

namespace {

// Row `y` of a comparison image: the view's centre half (width / 2 pixels from width / 4)
// twice. For an odd width the right copy takes one pixel more, so every column is set.
void FillComparisonRow(uint8_t* dst, const uint8_t* src, int32_t width) {
  const int32_t half = width / 2;
  const uint8_t* centre = src + static_cast<size_t>(width / 4) * 4;
  std::memcpy(dst, centre, static_cast<size_t>(half) * 4);
  std::memcpy(dst + static_cast<size_t>(half) * 4, centre, static_cast<size_t>(width - half) * 4);
}

// Fills the buffer for the whole stereo frame (views side by side) or the mono frame.
void FillComparison(uint8_t* buffer, const FrameView& g, const uint8_t* input) {
  const int32_t views = g.view == 0 ? 1 : 2;
  const size_t rowBytes = static_cast<size_t>(g.stride) * 4;
  const size_t viewBytes = static_cast<size_t>(g.width) * 4;
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t v = 0; v < views; ++v)
      FillComparisonRow(buffer + y * rowBytes + v * viewBytes, input + y * rowBytes + v * viewBytes,
                        g.width);
  }
}

ColorWork& WorkOf(CompareSlot slot) {
  // The instance block is a plain host-owned record: it holds the owner as a raw pointer, and
  // FreeComparison gives it back.
  if (slot.work == nullptr) slot.work = std::make_unique<ColorWork>().release();
  return *slot.work;
}

// The comparison pixels at the frame's size; the buffer, null when there is none.
uint8_t* EnsureComparison(CompareSlot slot, int32_t pixels) {
  ColorWork& work = WorkOf(slot);
  if (work.pixels && slot.pixels == pixels) return work.pixels.get();
  work.pixels.reset();
  slot.pixels = 0;
  slot.stereoReady = 0;
  work.pixels.reset(
      static_cast<uint8_t*>(platform::AlignedMalloc(static_cast<size_t>(pixels) * 4, 16)));
  if (!work.pixels) throw std::bad_alloc();
  slot.pixels = pixels;
  return work.pixels.get();
}

}  // namespace

void FreeComparison(CompareSlot slot) {
  // Joins the pool's threads; no job is in flight between callbacks.
  std::unique_ptr<ColorWork> owned(slot.work);
  slot.work = nullptr;
  slot.pixels = 0;
  slot.stereoReady = 0;
}

WorkerPool* PoolOf(CompareSlot slot, int32_t threadCount) {
  if (threadCount < 2) return nullptr;
  return PoolFor(WorkOf(slot).pool, threadCount);
}

const uint8_t* PrepareComparison(CompareSlot slot, const FrameView& g, const uint8_t* input,
                                 int32_t compare) {
  const int32_t pixels = g.stride * g.height;
  if (g.view == 2) {
    if (compare != 2) return input;
    if (slot.stereoReady && slot.work != nullptr && slot.work->pixels && slot.pixels == pixels)
      return slot.work->pixels.get();
    // No view-1 call filled it for this frame: build both views now, as that call would have.
    uint8_t* buffer = EnsureComparison(slot, pixels);
    FillComparison(buffer, g, input);
    slot.stereoReady = 1;
    return buffer;
  }
  slot.stereoReady = 0;
  uint8_t* buffer = EnsureComparison(slot, pixels);
  if (compare != 2) return input;
  FillComparison(buffer, g, input);
  slot.stereoReady = g.view == 1 ? 1 : 0;
  return buffer;
}

namespace {

// Rows [begin, end) of the job's row set, counted within the set.
void RenderBand(const RenderJob& job, const RowKernel& kernel, int32_t begin, int32_t end) {
  const RowSet& rows = job.rows;
  const ptrdiff_t inPitch = job.inputStride * rows.step;
  const ptrdiff_t outPitch = job.outputStride * rows.step;
  const uint8_t* in = job.input + job.inputStride * rows.first + inPitch * begin;
  uint8_t* out = job.output + job.outputStride * rows.first + outPitch * begin;
  const int32_t count = end - begin;
  const int32_t w = job.width;
  const int32_t split = std::min(job.split, w);
  const size_t splitBytes = static_cast<size_t>(split) * 4;

  if (!job.ayuv) {
    if (split > 0 && in != out) {
      for (int32_t y = 0; y < count; ++y)
        std::memmove(out + y * outPitch, in + y * inPitch, splitBytes);
    }
    if (split < w)
      kernel.run(kernel.lut, out + splitBytes, outPitch, in + splitBytes, inPitch, w - split, 0,
                 count);
    return;
  }

  // The split columns keep the source picture: the kernel maps the columns right of them.
  const StripFrame frame{in, inPitch, out, outPitch, w, count, job.simdLevel};
  ThroughArgbStrips(frame, [&](uint8_t* strip, ptrdiff_t pitch, int32_t, int32_t stripRows) {
    if (split < w)
      kernel.run(kernel.lut, strip + splitBytes, pitch, strip + splitBytes, pitch, w - split, 0,
                 stripRows);
  });
}

}  // namespace

void RenderRows(const RenderJob& job, const RowKernel& kernel, WorkerPool* pool,
                int32_t threadCount) {
  const int32_t rows = job.rows.count;
  if (rows <= 0) return;
  RunStripsMayThrow(pool, StripsFor(pool, threadCount, rows), [&](int32_t index, int32_t count) {
    const StripRange band = StripOf(index, count, rows);
    RenderBand(job, kernel, band.begin, band.end);
  });
}

RenderJob ViewJob(const DspFrameContext& ctx, const FrameView& g, const uint8_t* input,
                  uint8_t* output, int32_t fieldMode, int32_t compare) {
  RenderJob job{};
  job.input = g.At(input);
  job.output = g.At(output);
  job.inputStride = g.Pitch();
  job.outputStride = g.Pitch();
  job.width = g.width;
  job.rows = FieldRows(fieldMode, g.height);
  job.split = compare != 0 ? g.width / 2 : 0;
  job.ayuv = ctx.pixelFormat == QFX_PIXEL_AYUV;
  job.simdLevel = ctx.simdLevel;
  return job;
}

}  // namespace qfx::color
