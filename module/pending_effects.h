// Callbacks for catalogue rows whose renderer is not built yet: the generic instance-block
// protocol for SetInput/Release/Unprepare, and E_FAIL (unsupported) for Prepare and Process.
#pragma once

#include <cstring>

#include "module/boundary.h"

namespace qfx::pending {

template <int kInputs>
DspResult SetInput(int32_t index, DspFrameContext* ctx) {
  return Guarded(ctx, [&](DspFrameContext& c) {
    auto* head = static_cast<InstanceHead<kInputs>*>(c.instanceData);
    if (head == nullptr) return E_FAIL;
    head->input[(kInputs > 1 && index != 0) ? kInputs - 1 : 0] = c.frameBuffer;
    return S_OK;
  });
}

template <int kInputs>
DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [&](DspFrameContext& c) {
    auto* head = static_cast<InstanceHead<kInputs>*>(c.instanceData);
    if (head != nullptr) std::memset(head, 0, sizeof(*head));
    return S_OK;
  });
}

inline DspResult Unsupported(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext&) { return E_FAIL; });
}

}  // namespace qfx::pending

// Defines the five callbacks of a pending effect in namespace qfx::ns.
#define QFX_PENDING_EFFECT(ns, inputs)                                                \
  namespace qfx::ns {                                                                 \
  DspResult Release(DspFrameContext* ctx) { return pending::Release<inputs>(ctx); }   \
  DspResult SetInput(int32_t index, DspFrameContext* ctx) {                           \
    return pending::SetInput<inputs>(index, ctx);                                     \
  }                                                                                   \
  DspResult Process(DspFrameContext* ctx) { return pending::Unsupported(ctx); }       \
  DspResult Prepare(DspFrameContext* ctx) { return pending::Unsupported(ctx); }       \
  DspResult Unprepare(DspFrameContext* ctx) { return pending::Release<inputs>(ctx); } \
  }
