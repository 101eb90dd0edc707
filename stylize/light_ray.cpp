// Qfx_Dsp_Vi_LightRay: rays of light streaming out from a point of the picture. Every pixel
// becomes the mean of up to 30 samples on its line towards Position (a radial zoom blur),
// screen-blended with the picture. The rows can be shared by two jobs of the instance's worker
// pool; the host's CUDA or Brook wrapper or its accelerators A and B can take the work over.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "imageutil/image_utility.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/host_services.h"
#include "fxkit/params.h"
#include "platform/event.h"
#include "platform/worker_pool.h"
#include "stylize/accel_paths.h"
#include "stylize/frame_images.h"
#include "stylize/light_ray_kernels.h"

namespace qfx::light_ray {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kDegree,
  kPosition,
  kParamCount,
};

uint8_t degreeCells[6] = {0, 30, 15, 0, 0, 15};
ParamPoint positionCells[6] = {{0, 0},       {1, 1},       {0.5f, 0.5f},
                               {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDegree, "P1", "IDS_Vi_Param_Degree_Name", nullptr, kTypeByte, kEditSlider,
             kHostFlagOn, degreeCells),
    ParamRow(kPosition, "P2", "IDS_Vi_Param_Position_Name", "IDS_Vi_Param_Position_Desc",
             kTypePoint, kEditPoint, kHostFlagOn, positionCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 464;

using stylize::kRayTableLength;

struct LightRayInstance {
  uint8_t* input;
  uint8_t* output;
  int32_t scaleX[kRayTableLength];  // 16.16 sample scales, rebuilt by Prepare
  int32_t scaleY[kRayTableLength];
  WorkerPool* pool;  // owned
  CudaWrapper* cudaWrapper;
  BrookWrapper* brookWrapper;
  AcceleratorB* accelB;  // the host's accelDeviceB
  AcceleratorA* accelA;  // the host's accelDeviceA
  stylize::RayRoutine rayRoutine;
};
static_assert(sizeof(LightRayInstance) == kInstanceDataSize);
QFX_CHECK_OFFSET(LightRayInstance, scaleX, 16);
QFX_CHECK_OFFSET(LightRayInstance, scaleY, 216);
QFX_CHECK_OFFSET(LightRayInstance, pool, 416);
QFX_CHECK_OFFSET(LightRayInstance, cudaWrapper, 424);
QFX_CHECK_OFFSET(LightRayInstance, brookWrapper, 432);
QFX_CHECK_OFFSET(LightRayInstance, accelB, 440);
QFX_CHECK_OFFSET(LightRayInstance, accelA, 448);
QFX_CHECK_OFFSET(LightRayInstance, rayRoutine, 456);

LightRayInstance* Block(DspFrameContext& c) {
  return static_cast<LightRayInstance*>(c.instanceData);
}

using QFXImageUtility::CImageARGB;

// The rays of one frame: what every row range needs.
struct RayFrame {
  const LightRayInstance* b;
  int32_t n, width, height, cx, cy, pitch;
  const uint8_t* src;
  uint8_t* dst;
  int32_t Run(int32_t first, int32_t end) const {
    return b->rayRoutine(65536 / n, n, width, height, first, end, cx, cy, src, dst, b->scaleX,
                         b->scaleY, pitch);
  }
};

// One of the two strip jobs.
struct StripJob {
  const RayFrame* frame;
  int32_t index;
  int32_t count;
};

int32_t RunStrip(void* p) {
  const StripJob& job = *static_cast<const StripJob*>(p);
  const int64_t h = job.frame->height;
  return job.frame->Run(static_cast<int32_t>(job.index * h / job.count),
                        static_cast<int32_t>((job.index + 1) * h / job.count));
}

// Two strips on the pool, submitted and collected in order. A failed submission still waits for
// the strip already handed out (it points into this frame's memory).
DspResult RunOnPool(WorkerPool& pool, const RayFrame& frame) {
  constexpr int32_t kStrips = 2;
  StripJob jobs[kStrips];
  int32_t ids[kStrips];
  int32_t submitted = 0;
  DspResult status = S_OK;
  for (; submitted < kStrips; ++submitted) {
    jobs[submitted] = StripJob{&frame, submitted, kStrips};
    if (pool.Submit(RunStrip, &jobs[submitted], &ids[submitted], platform::kThreadPriorityNormal) !=
        S_OK) {
      status = E_OUTOFMEMORY;
      break;
    }
  }
  for (int32_t i = 0; i < submitted; ++i) {
    int32_t result = 0;
    pool.Wait(ids[i], WorkerPool::kWaitInfinite, &result);
  }
  return status;
}

DspResult RenderOnProcessor(DspFrameContext& c, LightRayInstance& b, const stylize::FrameView& v,
                            int32_t n, ParamPoint pos) {
  if (b.rayRoutine == nullptr) return E_FAIL;  // not prepared
  stylize::FrameImages io(c, v, b.input, b.output, /*untouchedSource=*/true);
  CImageARGB& a = io.source();
  CImageARGB& r = io.result();
  if (n == 1) {
    r.CopyFrom(a);
  } else {
    RayFrame frame{&b,
                   n,
                   v.width,
                   v.height,
                   static_cast<int32_t>(static_cast<float>(v.width) * pos.x),
                   static_cast<int32_t>(static_cast<float>(v.height) * pos.y),
                   a.GetPitch() / 4,
                   a.GetBuffer(),
                   r.GetBuffer()};
    // Source and result share one pitch: views of the host frame (or a copy with its pitch)
    // or both packed.
    if (a.GetPitch() != r.GetPitch()) return E_FAIL;
    // The plain routine leaves the alpha bytes alone: they take the picture's, not whatever
    // the output buffer (or a fresh AYUV working image) held before.
    if (b.rayRoutine == &stylize::light_ray_c) r.CopyAlphaFrom(a);
    if (c.threadCount < 2 || b.pool == nullptr) {
      frame.Run(0, v.height);
    } else if (DspResult status = RunOnPool(*b.pool, frame); status != S_OK) {
      return status;
    }
  }
  r.ScreenBlend(a);
  io.Finish();
  return S_OK;
}

// The do-nothing copy: a mono frame whole, a stereo frame whole in its view-2 call.
void CopyInput(const DspFrameContext& c, const LightRayInstance& b) {
  if (c.stereoView == 1 || b.input == b.output) return;
  const size_t views = c.stereoView == 2 ? 2 : 1;
  const size_t bytes = views * static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4;
  std::memmove(b.output, b.input, bytes);
}

DspResult ProcessFrame(DspFrameContext& c) {
  LightRayInstance* b = Block(c);
  if (b == nullptr) return E_FAIL;
  b->output = c.frameBuffer;
  const ParamReader params(c);
  const int32_t degree = params.Byte(kDegree);
  ParamPoint pos = params.Point(kPosition);
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return E_FAIL;
  // Within the row's range the centre stays inside the frame (or on its far edge), which keeps
  // every sample inside it.
  pos.x = std::clamp(pos.x, 0.0f, 1.0f);
  pos.y = std::clamp(pos.y, 0.0f, 1.0f);
  stylize::FrameView v;
  if (DspResult r = stylize::CheckStereoFrame(c, b->input, &v); r != S_OK) return r;
  const int32_t n =
      std::min(stylize::kMaxRaySamples, static_cast<int32_t>(int64_t{v.width} * degree / 320));

  const stylize::AccelPath path = stylize::RequestedPath(c.accelMode);
  if (path == stylize::AccelPath::kHostA) b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
  // Without samples there is nothing to draw, unless accelerator A takes the frame.
  if (n == 0 && (path != stylize::AccelPath::kHostA || b->accelA == nullptr)) {
    CopyInput(c, *b);
    return S_OK;
  }

  const size_t viewOffset = static_cast<size_t>(v.offset) * 4;
  const uint8_t* in = b->input + viewOffset;
  uint8_t* out = b->output + viewOffset;
  const uint8_t isArgb = stylize::IsArgbByte(c);
  switch (path) {
    case stylize::AccelPath::kCuda: {
      if (b->cudaWrapper == nullptr) break;
      stylize::CudaChain chain(c);
      const int32_t status =
          b->cudaWrapper->LightRay(v.width, v.height, in, out, n, pos.x, pos.y, b->scaleX,
                                   b->scaleY, c.pixelFormat == QFX_PIXEL_ARGB ? 1 : 0,
                                   chain.inDevice, &chain.outDevice, chain.copyToHost);
      if (chain.Settle(c, status)) return S_OK;
      break;  // accelMode is 1 now: the processor renders the frame
    }
    case stylize::AccelPath::kBrook: {
      if (b->brookWrapper == nullptr) break;
      // The wrapper may change its tables: it gets copies.
      std::array<int32_t, kRayTableLength> sx, sy;
      std::copy(std::begin(b->scaleX), std::end(b->scaleX), sx.begin());
      std::copy(std::begin(b->scaleY), std::end(b->scaleY), sy.begin());
      b->brookWrapper->LightRay(in, out, v.width, v.height, n, kRayTableLength,
                                static_cast<int32_t>(static_cast<float>(v.width) * pos.x),
                                static_cast<int32_t>(static_cast<float>(v.height) * pos.y),
                                sx.data(), sy.data(), isArgb);
      return S_OK;
    }
    case stylize::AccelPath::kHostB:
      b->accelB = static_cast<AcceleratorB*>(c.accelDeviceB);
      if (b->accelB == nullptr) break;
      b->accelB->LightRay(v.width, v.height, in, out, n, pos.x, pos.y, b->scaleX, b->scaleY,
                          isArgb);
      return S_OK;
    case stylize::AccelPath::kHostA: {
      if (b->accelA == nullptr) break;
      const stylize::HostAOptions o(c);
      b->accelA->LightRay(in, out, b->scaleX, b->scaleY, v.width, v.height, n, pos.x, pos.y, isArgb,
                          c.accelArgB, c.accelArgA, o.optionB, o.optionC, o.option);
      return S_OK;
    }
    default:
      break;
  }
  return RenderOnProcessor(c, *b, v, n, pos);
}

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (LightRayInstance* b = Block(c)) {
      // Joins the pool's threads; no job is in flight between callbacks.
      delete b->pool;
      b->pool = nullptr;
      stylize::ReleaseWrappers(c, b->cudaWrapper, b->brookWrapper);
      b->accelA = nullptr;
      b->accelB = nullptr;
      b->input = nullptr;
      b->output = nullptr;
    }
    return S_OK;
  });
}

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    c.prepareFlagB = 1;
    LightRayInstance* b = Block(c);
    if (b == nullptr || !stylize::FrameSizeValid(c.width, c.height)) return E_FAIL;
    // A second Prepare keeps the pool it has instead of leaking it.
    if (b->pool == nullptr) b->pool = std::make_unique<WorkerPool>().release();
    stylize::FillRayTables(c.width, c.height, b->scaleX, b->scaleY);
    stylize::AcquireWrappers(c, b->cudaWrapper, b->brookWrapper);
    b->accelB = static_cast<AcceleratorB*>(c.accelDeviceB);
    b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
    b->rayRoutine = stylize::PickRayRoutine(c.simdLevel);
    return S_OK;
  });
}

DspResult Process(DspFrameContext* ctx) { return Guarded(ctx, ProcessFrame); }

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Qfx_Dsp_Vi_LightRay", "IDS_DSP_Vi_LightRay_Name", "IDS_DSP_Vi_LightRay_Desc",
                "DSP Vi_LightRay Author", "DSP Vi_LightRay Vendor"},
    StylizeAttributes(1, kAccelProcessor | kAccelCuda | kAccelBrook | kAccelHostB | kAccelHostA),
    kParams, kInstanceDataSize,
    EffectCallbacks{&Release, &SetSingleInput<LightRayInstance>, &Process, &Prepare, &Unprepare});

}  // namespace qfx::light_ray
