// DSP_TR_AlphaTransition, the fan wipe: B sweeps in from twelve o'clock both ways round to six
// through the mask picture BITMAP 140; with a threadCount of 2 or more the frame is mixed in
// that many strips on the instance's pool.
#include <cstddef>
#include <iterator>
#include <memory>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "platform/worker_pool.h"
#include "transitions/mask_transition.h"

namespace qfx::alpha_transition {
namespace {

using namespace transitions;  // the parameter positions both mask transitions share

// ---- parameters ----

constexpr MaskCells kCells = {{0, 1, 0.3f, 0, 0, 1},
                               {0, 40, 20, 20, 20, 20},
                               {0, 0, 0x0019C878, 0x0019C878, 0x0019C878, 0x0019C878},
                               {0, 0, 0, 0, 0, 0}};
constexpr const DspParamInfo (&kParams)[kMaskParamCount] = kMaskParams<kCells>;
static_assert(std::size(kParams) == kMaskParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr int32_t kMaskResource = 140;

struct Instance {
  MaskInstance head;
  WorkerPool* pool;  // owned
};
constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, pool, 32);

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (Instance* inst = InstanceOf<Instance>(c)) {
      // Joins the pool's threads; no job is in flight between callbacks.
      delete inst->pool;
      inst->pool = nullptr;
      ReleaseInstance(inst->head);
    }
    return S_OK;
  });
}

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult SetInput(int32_t index, DspFrameContext* ctx) {
  return Guarded(ctx, [index](DspFrameContext& c) {
    Instance* inst = InstanceOf<Instance>(c);
    return inst != nullptr ? transitions::SetInput(index, inst->head, c) : E_FAIL;
  });
}

DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* inst = InstanceOf<Instance>(c);
    if (inst == nullptr) return E_FAIL;
    c.prepareFlagA = 1;
    // A second Prepare keeps the pool it has instead of leaking it.
    if (inst->pool == nullptr) inst->pool = std::make_unique<WorkerPool>().release();
    return PrepareMask(c, inst->head, kMaskResource);
  });
}

DspResult Process(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* inst = InstanceOf<Instance>(c);
    if (inst == nullptr) return E_FAIL;
    return ProcessFrame(c, inst->head, inst->pool);
  });
}

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"DSP_TR_AlphaTransition", "IDS_DSP_Tr_AlphaTransition",
                "IDS_DSP_Tr_AlphaTransition", "DSP TR_TestAlpha Author", "DSP TR_TestAlpha Vendor"},
    TransitionAttributes(2), kParams, kInstanceDataSize,
    EffectCallbacks{&Release, &SetInput, &Process, &Prepare, &Unprepare});

}  // namespace qfx::alpha_transition
