// Driving one effect instance through the public callback slots.
#include "host/instance.h"

#include <cstring>

#include "host/module_host.h"
#include "host/params.h"

namespace qfx::host {
namespace {

// The host object's first operation is a notification on Reset; the host has nothing to do.
int32_t HostNotify(DspHostObject*) { return 0; }
// The table and the host object are shared by all instances; they hold no state of an instance.
const DspHostOperationFn kHostOperations[] = {HostNotify};
DspHostObject g_hostObject = {kHostOperations};

}  // namespace

// Tests the higher level first because a processor with SSSE3 also has SSE2, and the first match
// decides. Builds for other processor families go straight to 0.
int32_t BestSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return 4;
  if (__builtin_cpu_supports("sse2")) return 3;
#endif
  return 0;
}

// The effect description is kept by reference and the context points to it, so it must outlive the
// instance. The format is copied. Both blocks are zero-filled and wired into the context before
// Reset, which is the first callback to see them.
EffectInstance::EffectInstance(const DspEffectInfo& effect, const FrameFormat& format)
    : effect_(effect), format_(format) {
  // Rounded up to whole 64-bit words so the block is pointer-aligned at every size.
  instance_.assign((effect.instanceDataSize + 7) / 8 * 8, 0);
  params_.assign(ParamBlockSize(effect), 0);

  ctx_.effectInfo = &effect_;
  ctx_.host = &g_hostObject;
  // An effect without instance data gets a null pointer. With a size of 20 the block above holds
  // (20 + 7) / 8 * 8 = 24 bytes.
  ctx_.instanceData = instance_.empty() ? nullptr : instance_.data();
  ctx_.params = params_.empty() ? nullptr : params_.data();
  ctx_.pixelFormat = format.pixel_format;
  ctx_.fieldMode = format.field_mode;
  ctx_.accelMode = 1;  // processor path
  ctx_.width = format.width;
  ctx_.height = format.height;
  ctx_.displayAspectX = format.aspect_x;
  ctx_.displayAspectY = format.aspect_y;
  ctx_.threadCount = format.thread_count;
  ctx_.simdLevel = format.simd_level;
  ctx_.randomSeed = format.random_seed;
  ctx_.stereoView = 0;

  if (effect_.callbacks.Reset == nullptr) throw RenderError{"the effect has no Reset callback"};
  Check("Reset", effect_.callbacks.Reset(&ctx_));
}

// Undoes the steps in reverse order: Unprepare if a Prepare was attempted, then Release. Both
// callbacks are optional.
EffectInstance::~EffectInstance() {
  if (prepared_ && effect_.callbacks.Unprepare) effect_.callbacks.Unprepare(&ctx_);
  if (effect_.callbacks.Release) effect_.callbacks.Release(&ctx_);
}

// Negative results are failures; zero and positive ones pass.
void EffectInstance::Check(const char* step, DspResult result) {
  if (result < 0) throw RenderError{std::string(step) + " failed: " + ResultText(result)};
}

void EffectInstance::Prepare() {
  if (effect_.callbacks.Prepare == nullptr) throw RenderError{"the effect has no Prepare callback"};
  // Preparing again first gives back what the previous Prepare set up, so the two callbacks stay
  // paired.
  if (prepared_ && effect_.callbacks.Unprepare) effect_.callbacks.Unprepare(&ctx_);
  prepared_ = true;  // a failed Prepare may still hold what it allocated
  Check("Prepare", effect_.callbacks.Prepare(&ctx_));
}

void EffectInstance::Render(const std::vector<const uint8_t*>& inputs, uint8_t* output,
                            int64_t position, int64_t duration, float progress) {
  // Callers may skip Prepare; the first frame then does it.
  if (!prepared_) Prepare();
  if (effect_.callbacks.SetInput == nullptr || effect_.callbacks.Process == nullptr)
    throw RenderError{"the effect has no SetInput or Process callback"};
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The context has a single frameBuffer slot, which carries each input in turn and the output
    // afterwards. That is why all SetInput calls must be finished before Process.
    ctx_.frameBuffer = const_cast<uint8_t*>(inputs[i]);
    Check("SetInput", effect_.callbacks.SetInput(static_cast<int32_t>(i), &ctx_));
  }
  ctx_.position = position;
  ctx_.duration = duration;
  ctx_.progress = progress;
  ctx_.useProgressTime = 0;
  if (!format_.stereo) {
    ctx_.stereoView = 0;
    ctx_.frameBuffer = output;
    Check("Process", effect_.callbacks.Process(&ctx_));
    return;
  }
  // The inputs are handed over once and Process runs for view 1 and view 2 on the same output
  // buffer.
  for (int32_t view = 1; view <= 2; ++view) {
    ctx_.stereoView = view;
    ctx_.frameBuffer = output;
    Check("Process", effect_.callbacks.Process(&ctx_));
  }
}

}  // namespace qfx::host
