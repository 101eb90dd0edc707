// The one gate every effect callback goes through: a null context is refused and nothing
// thrown inside an effect crosses into the host.
#pragma once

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

// The instance block of every effect starts with its input pointers and then the output
// pointer; this view addresses them without knowing the rest of the block.
template <int kInputs>
struct InstanceHead {
  uint8_t* input[kInputs];
  uint8_t* output;
};

}  // namespace qfx
