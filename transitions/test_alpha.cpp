// DSP_TR_TestAlpha: wipes from A to B through the mask picture BITMAP 113, always on the
// calling thread.
#include "module/boundary.h"
#include "module/effect_callbacks.h"
#include "transitions/mask_transition.h"

namespace qfx::test_alpha {
namespace {

// Adapts the host's callbacks to the shared mask engine: each body runs through Guarded, finds its
// state in instanceData and passes the head on. Without an instance block, SetInput, Prepare and
// Process return E_FAIL, while Release has nothing to free and succeeds.
constexpr int32_t kMaskResource = 113;

struct Instance {
  transitions::MaskInstance head;
};
// The host allocates the catalogue row's instanceDataSize.
constexpr size_t kInstanceDataSize = 32;
// Four 8-byte pointers make 32; another field, or 4-byte pointers, stops the build instead of
// overrunning the host's block.
static_assert(sizeof(Instance) == kInstanceDataSize);

Instance* InstanceOf(DspFrameContext& c) { return static_cast<Instance*>(c.instanceData); }

}  // namespace

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (Instance* inst = InstanceOf(c)) transitions::ReleaseInstance(inst->head);
    return S_OK;
  });
}

// Release leaves the head's pointers null, so a later Release finds no mask to delete twice.
DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult SetInput(int32_t index, DspFrameContext* ctx) {
  return Guarded(ctx, [index](DspFrameContext& c) {
    Instance* inst = InstanceOf(c);
    return inst != nullptr ? transitions::SetInput(index, inst->head, c) : E_FAIL;
  });
}

DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* inst = InstanceOf(c);
    if (inst == nullptr) return E_FAIL;
    return transitions::PrepareMask(c, inst->head, kMaskResource);
  });
}

DspResult Process(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* inst = InstanceOf(c);
    if (inst == nullptr) return E_FAIL;
    // The null pool keeps rendering inline, whatever threadCount says.
    return transitions::ProcessFrame(c, inst->head, nullptr);
  });
}

}  // namespace qfx::test_alpha
