// Qfx_Dsp_Vi_LightRay: rays of light streaming out from a point of the picture. Every pixel
// becomes the mean of up to 30 samples on its line towards Position (a radial zoom blur),
// screen-blended with the picture. The rows can be shared by threadCount jobs of the instance's
// worker pool; the host's CUDA or Brook wrapper or its accelerators A and B can take the work over.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "imageutil/image_utility.h"
#include "fxkit/band_filters.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "fxkit/host_services.h"
#include "fxkit/params.h"
#include "fxkit/strip_runner.h"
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

constexpr uint8_t degreeCells[6] = {0, 30, 15, 0, 0, 15};
constexpr ParamPoint positionCells[6] = {{0, 0},       {1, 1},       {0.5f, 0.5f},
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

// The instance's worker pool, which also keeps the processor path's source and result images
// from frame to frame.
class RayPool final : public WorkerPool {
 public:
  stylize::FrameImages frame;
};

struct LightRayInstance {
  uint8_t* input;
  uint8_t* output;
  int32_t scaleX[kRayTableLength];  // 16.16 sample scales, rebuilt by Prepare
  int32_t scaleY[kRayTableLength];
  WorkerPool* pool;  // owned: a RayPool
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

DspResult RenderOnProcessor(DspFrameContext& c, LightRayInstance& b, const FrameView& v,
                            int32_t n, ParamPoint pos) {
  if (b.rayRoutine == nullptr || b.pool == nullptr) return E_FAIL;  // not prepared
  stylize::FrameImages& io = static_cast<RayPool*>(b.pool)->frame;
  io.Begin(c, v, b.input, b.output, /*untouchedSource=*/true);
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
    const bool copyAlpha = b.rayRoutine == &stylize::light_ray_c;
    // The rows are cut into threadCount strips; each reads the whole source and writes and
    // screens only its own rows, so the bytes are those of one call over the whole frame.
    RunStrips(b.pool, StripsFor(b.pool, c.threadCount, v.height),
              [&](int32_t index, int32_t count) {
                const StripRange rows = StripOf(index, count, frame.height);
                CImageARGB from, to;
                BandOf(from, a, rows.begin, rows.end);
                BandOf(to, r, rows.begin, rows.end);
                if (copyAlpha) to.CopyAlphaFrom(from);
                frame.Run(rows.begin, rows.end);
                to.ScreenBlend(from);
              });
    io.Finish();
    return S_OK;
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
  LightRayInstance* b = InstanceOf<LightRayInstance>(c);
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
  if (b->input == nullptr || b->output == nullptr) return E_FAIL;
  FrameView v;
  if (DspResult r = ViewOfFrame(c, StereoUse::kFollowView, &v); r != S_OK) return r;
  const int32_t n =
      std::min(stylize::kMaxRaySamples, static_cast<int32_t>(int64_t{v.width} * degree / 320));

  const stylize::AccelPath path = stylize::RequestedPath(c.accelMode);
  if (path == stylize::AccelPath::kHostA) b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
  // Without samples there is nothing to draw, unless accelerator A takes the frame.
  if (n == 0 && (path != stylize::AccelPath::kHostA || b->accelA == nullptr)) {
    CopyInput(c, *b);
    return S_OK;
  }

  const uint8_t* in = v.At(b->input);
  uint8_t* out = v.At(b->output);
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
    if (LightRayInstance* b = InstanceOf<LightRayInstance>(c)) {
      // Joins the pool's threads; no job is in flight between callbacks.
      delete static_cast<RayPool*>(b->pool);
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
    LightRayInstance* b = InstanceOf<LightRayInstance>(c);
    if (b == nullptr || !FrameSizeAllowed(c.width, c.height, 1)) return E_FAIL;
    // A second Prepare keeps the pool it has instead of leaking it.
    if (b->pool == nullptr) b->pool = std::make_unique<RayPool>().release();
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
