// The one gate every effect callback goes through: a null context is refused and nothing
// thrown inside an effect crosses into the host.
#pragma once

#include <cstdint>
#include <new>

#include "module/records.h"

namespace qfx {

// Runs body(ctx) for a non-null context; std::bad_alloc becomes E_OUTOFMEMORY and any other
// exception E_FAIL.
template <class Body>
DspResult Guarded(DspFrameContext* ctx, Body&& body) noexcept {
  if (ctx == nullptr) return E_FAIL;
  try {
    return body(*ctx);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Working pictures an effect sizes from host values other than the frame size (the display
// aspect) stay within reach of the frame: at most 4 times its width and height, and 16384
// pixels on a side. A host value beyond that is refused rather than allowed to claim
// gigabytes for one frame.
constexpr int64_t kMaxWorkingScale = 4;
constexpr int64_t kMaxWorkingSide = 16384;
constexpr bool WorkingSizeAllowed(int64_t width, int64_t height, int64_t frameWidth,
                                  int64_t frameHeight) {
  return width > 0 && height > 0 && width <= kMaxWorkingSide && height <= kMaxWorkingSide &&
         width <= kMaxWorkingScale * frameWidth && height <= kMaxWorkingScale * frameHeight;
}

// SetInput of a one-input effect whose instance block names its input pointer `input`: the
// frame buffer is recorded for the next Process; a missing block is refused.
template <class Instance>
DspResult SetSingleInput(int32_t, DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    auto* block = static_cast<Instance*>(c.instanceData);
    if (block == nullptr) return E_FAIL;
    block->input = c.frameBuffer;
    return S_OK;
  });
}

// The instance block of every effect starts with its input pointers and then the output
// pointer; this view addresses them without knowing the rest of the block.
template <int kInputs>
struct InstanceHead {
  uint8_t* input[kInputs];
  uint8_t* output;
};

}  // namespace qfx
