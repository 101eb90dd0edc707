// View geometry, comparison buffer and row rendering shared by the colour effects.
#include "color/color_render.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "fxkit/ayuv_strips.h"
#include "platform/aligned_memory.h"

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

void EnsureComparison(CompareSlot slot, int32_t pixels) {
  if (slot.buffer != nullptr && slot.pixels == pixels) return;
  FreeComparison(slot);
  platform::AlignedPtr<uint8_t> fresh(
      static_cast<uint8_t*>(platform::AlignedMalloc(static_cast<size_t>(pixels) * 4, 16)));
  if (!fresh) throw std::bad_alloc();
  // The instance block is a plain host-owned record: it holds the owner as a raw pointer,
  // and FreeComparison gives it back.
  slot.buffer = fresh.release();
  slot.pixels = pixels;
}

}  // namespace

void FreeComparison(CompareSlot slot) {
  platform::AlignedPtr<uint8_t> owned(slot.buffer);
  slot.buffer = nullptr;
  slot.pixels = 0;
  slot.stereoReady = 0;
}

const uint8_t* PrepareComparison(CompareSlot slot, const FrameView& g, const uint8_t* input,
                                 int32_t compare) {
  const int32_t pixels = g.stride * g.height;
  if (g.view == 2) {
    if (compare != 2) return input;
    if (slot.stereoReady && slot.buffer != nullptr && slot.pixels == pixels) return slot.buffer;
    // No view-1 call filled it for this frame: build both views now, as that call would have.
    EnsureComparison(slot, pixels);
    FillComparison(slot.buffer, g, input);
    slot.stereoReady = 1;
    return slot.buffer;
  }
  slot.stereoReady = 0;
  EnsureComparison(slot, pixels);
  if (compare != 2) return input;
  FillComparison(slot.buffer, g, input);
  slot.stereoReady = g.view == 1 ? 1 : 0;
  return slot.buffer;
}

void RenderRows(const RenderJob& job, const RowKernel& kernel) {
  const RowSet& rows = job.rows;
  if (rows.count <= 0) return;
  const ptrdiff_t inPitch = job.inputStride * rows.step;
  const ptrdiff_t outPitch = job.outputStride * rows.step;
  const uint8_t* in = job.input + job.inputStride * rows.first;
  uint8_t* out = job.output + job.outputStride * rows.first;
  const int32_t w = job.width;
  const int32_t split = std::min(job.split, w);
  const size_t splitBytes = static_cast<size_t>(split) * 4;

  if (!job.ayuv) {
    if (split > 0 && in != out) {
      for (int32_t y = 0; y < rows.count; ++y)
        std::memmove(out + y * outPitch, in + y * inPitch, splitBytes);
    }
    if (split < w)
      kernel.run(kernel.lut, out + splitBytes, outPitch, in + splitBytes, inPitch, w - split, 0,
                 rows.count);
    return;
  }

  // The split columns keep the source picture: the kernel maps the columns right of them.
  const StripFrame frame{in, inPitch, out, outPitch, w, rows.count, job.simdLevel};
  ThroughArgbStrips(frame, [&](uint8_t* strip, ptrdiff_t pitch, int32_t, int32_t count) {
    if (split < w)
      kernel.run(kernel.lut, strip + splitBytes, pitch, strip + splitBytes, pitch, w - split, 0,
                 count);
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
