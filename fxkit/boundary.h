// The one gate every effect callback goes through (a null context is refused and nothing
// thrown inside an effect crosses into the host), the instance accessor and the shared
// SetInput of one-input effects.
#pragma once

#include <cstdint>
#include <new>

#include "fxkit/records.h"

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

// The instance block of an effect, as the type the effect declares it with; null when the host
// gave none. Every callback reaches its block through this one accessor.
template <class Instance>
Instance* InstanceOf(DspFrameContext& ctx) {
  return static_cast<Instance*>(ctx.instanceData);
}

// SetInput of a one-input effect whose instance block names its input pointer `input`: the
// frame buffer is recorded for the next Process; a missing block is refused.
template <class Instance>
DspResult SetSingleInput(int32_t, DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    auto* block = InstanceOf<Instance>(c);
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
