// Callbacks for catalogue rows whose renderer is not built yet: the generic instance-block
// protocol for SetInput/Release/Unprepare, and E_FAIL (unsupported) for Prepare and Process.
// An effect file uses PendingCallbacks<inputs>() in its row until its own callbacks land.
#pragma once

#include <cstring>

#include "module/boundary.h"
#include "module/effect.h"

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

namespace qfx {

template <int kInputs>
constexpr EffectCallbacks PendingCallbacks() {
  return EffectCallbacks{&pending::Release<kInputs>, &pending::SetInput<kInputs>,
                         &pending::Unsupported, &pending::Unsupported, &pending::Release<kInputs>};
}

}  // namespace qfx
