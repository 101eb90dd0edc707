// DSP_TR_TestAlpha, the iris wipe: B opens from a spot a little below the centre outwards
// through the mask picture BITMAP 113 (the bottom corners go last); with a threadCount of 2 or
// more the frame is mixed in that many strips on a pool its mask keeps.
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "transitions/mask_transition.h"

namespace qfx::test_alpha {
namespace {

using namespace transitions;  // the parameter positions both mask transitions share

// ---- parameters ----

constexpr MaskCells kCells = {{0, 1, 0.3f, 0, 0, 1},
                               {0, 40, 20, 20, 20, 20},
                               {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF},
                               {0, 0, 1, 1, 1, 1}};
constexpr const DspParamInfo (&kParams)[kMaskParamCount] = kMaskParams<kCells>;
static_assert(std::size(kParams) == kMaskParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr int32_t kMaskResource = 113;

struct Instance {
  MaskInstance head;
};
constexpr uint64_t kInstanceDataSize = 32;
// Four 8-byte pointers make 32; another field, or 4-byte pointers, stops the build instead of
// overrunning the host's block.
static_assert(sizeof(Instance) == kInstanceDataSize);

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (Instance* inst = InstanceOf<Instance>(c)) ReleaseInstance(inst->head);
    return S_OK;
  });
}

// Release leaves the head's pointers null, so a later Release finds no mask to delete twice.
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
    return PrepareMask(c, inst->head, kMaskResource);
  });
}

DspResult Process(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* inst = InstanceOf<Instance>(c);
    if (inst == nullptr) return E_FAIL;
    return ProcessFrame(c, inst->head, nullptr);
  });
}

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"DSP_TR_TestAlpha", "IDS_DSP_Tr_TestAlpha_Name", "IDS_DSP_Tr_TestAlpha_Desc",
                "DSP TR_TestAlpha Author", "DSP TR_TestAlpha Vendor"},
    TransitionAttributes(1), kParams, kInstanceDataSize,
    EffectCallbacks{&Release, &SetInput, &Process, &Prepare, &Unprepare});

}  // namespace qfx::test_alpha
