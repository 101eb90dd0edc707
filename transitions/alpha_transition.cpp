// DSP_TR_AlphaTransition: wipes from A to B through the mask picture BITMAP 140; with a
// threadCount of 2 or more the frame is mixed in that many strips on the instance's pool.
#include <cstddef>
#include <memory>

#include "module/boundary.h"
#include "module/effect_callbacks.h"
#include "platform/worker_pool.h"
#include "transitions/mask_transition.h"

namespace qfx::alpha_transition {
namespace {

constexpr int32_t kMaskResource = 140;

struct Instance {
  transitions::MaskInstance head;
  WorkerPool* pool;  // owned
};
// The host allocates the catalogue row's instanceDataSize.
constexpr size_t kInstanceDataSize = 40;
static_assert(sizeof(Instance) == kInstanceDataSize);
static_assert(offsetof(Instance, pool) == 32);

Instance* InstanceOf(DspFrameContext& c) { return static_cast<Instance*>(c.instanceData); }

}  // namespace

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (Instance* inst = InstanceOf(c)) {
      // Joins the pool's threads; no job is in flight between callbacks.
      delete inst->pool;
      inst->pool = nullptr;
      transitions::ReleaseInstance(inst->head);
    }
    return S_OK;
  });
}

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
    c.prepareFlagA = 1;
    // A second Prepare keeps the pool it has instead of leaking it.
    if (inst->pool == nullptr) inst->pool = std::make_unique<WorkerPool>().release();
    return transitions::PrepareMask(c, inst->head, kMaskResource);
  });
}

DspResult Process(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* inst = InstanceOf(c);
    if (inst == nullptr) return E_FAIL;
    return transitions::ProcessFrame(c, inst->head, inst->pool);
  });
}

}  // namespace qfx::alpha_transition
