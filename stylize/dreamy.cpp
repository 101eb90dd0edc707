// Qfx_Dsp_Vi_Dreamy: a soft glow screened over the picture inside a feathered box or ellipse:
// the picture's box blur of radius Degree screen-blended with the picture, or, inverted, the
// glow everywhere except inside the shape. The host's CUDA or Brook wrapper or its accelerator
// A can take the work over; a failing CUDA wrapper hands the frame back to the processor. On
// the processor a threadCount of 2 or more blurs and screens in that many bands of rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "imageutil/image_utility.h"
#include "fxkit/band_filters.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "fxkit/host_services.h"
#include "fxkit/params.h"
#include "fxkit/strip_runner.h"
#include "fxkit/work_images.h"
#include "platform/worker_pool.h"
#include "stylize/accel_paths.h"
#include "stylize/effect_area.h"
#include "stylize/frame_images.h"

namespace qfx::dreamy {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kDegree,
  kMask,
  kMaskType,
  kDepth,
  kInverse,
  kParamCount,
};

constexpr uint8_t degreeCells[6] = {1, 40, 5, 1, 1, 10};
constexpr ParamRect maskCells[6] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
                                    {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
constexpr int32_t maskTypeCells[6] = {0, 1, 0, 0, 0, 0};
constexpr float depthCells[6] = {0, 0.4f, 0, 0, 0, 0};
constexpr int32_t inverseCells[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDegree, "P1", "IDS_Vi_Param_Degree_Name", nullptr, kTypeByte, kEditSlider,
             kHostFlagOn, degreeCells),
    ParamRow(kMask, "P2", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", kTypeRect, kEditRect,
             kHostFlagOn, maskCells),
    ParamRow(kMaskType, "P3", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc",
             kTypeList, kEditList, kHostFlagOff, maskTypeCells),
    ParamRow(kDepth, "P4", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", kTypeFloat,
             kEditSlider, kHostFlagOn, depthCells),
    ParamRow(kInverse, "P5", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, kTypeBool,
             kEditCheckBox, kHostFlagOff, inverseCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 48;

// What the instance keeps from Prepare to Release: the glow's frame-sized destination (made by
// Prepare, whose size every frame must have) and the source and result images of the
// processor path, the pool its bands run on (made by the first frame asking for threads) and
// each band's blur scratch (made by the first frame with that many bands).
struct DreamyWork {
  WorkImages<1> glow;
  stylize::FrameImages frame;
  WorkImages<1> cudaSource;  // the CUDA path's untouched copy of an in-place input
  std::unique_ptr<WorkerPool> pool;
  std::vector<BandBlur> bands;

  // The scratch of `strips` bands, before they run.
  std::vector<BandBlur>& Bands(int32_t strips) {
    const size_t n = static_cast<size_t>(std::max(strips, 1));
    if (bands.size() < n) bands.resize(n);
    return bands;
  }
};

struct DreamyInstance {
  uint8_t* input;
  uint8_t* output;
  DreamyWork* workBuffer;  // owned: the glow inside the rectangle and the frame images
  CudaWrapper* cudaWrapper;
  BrookWrapper* brookWrapper;
  AcceleratorA* accelA;  // the host's accelDeviceA
};
static_assert(sizeof(DreamyInstance) == kInstanceDataSize);
QFX_CHECK_OFFSET(DreamyInstance, output, 8);
QFX_CHECK_OFFSET(DreamyInstance, workBuffer, 16);
QFX_CHECK_OFFSET(DreamyInstance, cudaWrapper, 24);
QFX_CHECK_OFFSET(DreamyInstance, brookWrapper, 32);
QFX_CHECK_OFFSET(DreamyInstance, accelA, 40);

void FreeWork(DreamyInstance& b) {
  std::unique_ptr<DreamyWork> owned(b.workBuffer);
  b.workBuffer = nullptr;
}

using QFXImageUtility::CImageARGB;

struct Settings {
  int32_t degree;
  ParamRect mask;
  int32_t maskType;
  float depth;
  bool inverse;
  PixelRect rect;
};

// Rows of a band worked at a time: a step's source rows (with the blur's halo), its glow and its
// result rows stay in the core's cache from the blur through the screen to the paste.
constexpr int32_t kStepRows = 64;

template <class Step>
void InSteps(const StripRange& rows, const Step& step) {
  for (int32_t y = rows.begin; y < rows.end; y += kStepRows)
    step(y, std::min(y + kStepRows, rows.end));
}

// Rows [begin, end) of `rows` that lie in the rectangle, counted from its top row.
StripRange RectRows(const PixelRect& rect, int32_t begin, int32_t end) {
  if (rect.Empty()) return {0, 0};
  return {std::max(begin, rect.top) - rect.top, std::min(end, rect.bottom) - rect.top};
}

// Source rows [begin, end) into the result, leaving out the rectangle's columns when `skipRect`.
void CopyRows(const CImageARGB& from, CImageARGB& to, const PixelRect& rect, bool skipRect,
              int32_t begin, int32_t end) {
  const int32_t w = from.GetWidth();
  for (int32_t y = begin; y < end; ++y) {
    if (skipRect && y >= rect.top && y < rect.bottom) {
      std::memcpy(to.GetPixelAddress(0, y), from.GetPixelAddress(0, y),
                  static_cast<size_t>(rect.left) * 4);
      std::memcpy(to.GetPixelAddress(rect.right, y), from.GetPixelAddress(rect.right, y),
                  static_cast<size_t>(w - rect.right) * 4);
    } else {
      std::memcpy(to.GetPixelAddress(0, y), from.GetPixelAddress(0, y), static_cast<size_t>(w) * 4);
    }
  }
}

// The processor path: the glow of the rectangle (or, inverted, of the whole result), then the
// feathered paste. `input` is b.input or an untouched copy of it. Each band works its rows in
// steps, copy, blur, screen and paste together; every band blurs from the whole unchanged source
// (its halo rows included), so the bytes are those of the whole-image calls for any number of
// bands. Only when source and result share pixels does the glow wait in the work buffer until
// every band has read the source.
DspResult RenderOnProcessor(DspFrameContext& c, DreamyInstance& b, const FrameView& v,
                            const Settings& s, const uint8_t* input) {
  if (b.workBuffer == nullptr || !b.workBuffer->glow.Fits(v.width, v.height)) return E_FAIL;
  stylize::FrameImages& io = b.workBuffer->frame;
  io.Begin(c, v, input, b.output, s.inverse);
  CImageARGB& a = io.source();
  CImageARGB& r = io.result();
  const int32_t level = c.simdLevel;
  const PixelRect& q = s.rect;
  const int32_t areaRows = q.Empty() ? 0 : q.Height();
  WorkerPool* pool = PoolFor(b.workBuffer->pool, c.threadCount);
  const int32_t frameStrips = StripsFor(pool, c.threadCount, v.height);
  auto paste = [&](const CImageARGB& picture, StripRange rows) {
    stylize::FeatherPasteRows(r, picture, q, s.maskType, s.depth, rows.begin, rows.end);
  };
  CImageARGB pasted;
  if (s.inverse) {
    // The source never shares pixels with the result here (FrameImages copied it if it did).
    if (!q.Empty()) stylize::ViewAt(pasted, a, q, level);
    std::vector<BandBlur>& bands = b.workBuffer->Bands(frameStrips);
    RunStripsMayThrow(pool, frameStrips, [&](int32_t i, int32_t n) {
      BandBlur& blur = bands[static_cast<size_t>(i)];
      blur.Restart();
      InSteps(StripOf(i, n, v.height), [&](int32_t y0, int32_t y1) {
        blur.GlowRows(a, r, s.degree, y0, y1);
        paste(pasted, RectRows(q, y0, y1));
      });
    });
    io.Finish();
    return S_OK;
  }
  CImageARGB area;
  if (!q.Empty()) {
    stylize::ViewAt(area, a, q, level);
    stylize::ViewAt(pasted, b.workBuffer->glow[0], q, level);
  }
  const uint8_t* from0 = a.GetBuffer();
  const uint8_t* to0 = r.GetBuffer();
  const size_t extent = static_cast<size_t>(a.GetPitch()) * static_cast<size_t>(a.GetHeight());
  const bool shared = from0 < to0 + extent && to0 < from0 + extent;
  if (!shared) {
    // A paste that copies takes the glow straight into the result, and the copy leaves the
    // rectangle out.
    const bool direct = !q.Empty() && stylize::PasteIsCopy(s.maskType, s.depth);
    CImageARGB glow;
    if (direct) stylize::ViewAt(glow, r, q, level);
    CImageARGB& target = direct ? glow : pasted;
    std::vector<BandBlur>& bands = b.workBuffer->Bands(frameStrips);
    RunStripsMayThrow(pool, frameStrips, [&](int32_t i, int32_t n) {
      BandBlur& blur = bands[static_cast<size_t>(i)];
      blur.Restart();
      InSteps(StripOf(i, n, v.height), [&](int32_t y0, int32_t y1) {
        CopyRows(a, r, q, direct, y0, y1);
        const StripRange rows = RectRows(q, y0, y1);
        blur.GlowRows(area, target, s.degree, rows.begin, rows.end);
        if (!direct) paste(pasted, rows);
      });
    });
    io.Finish();
    return S_OK;
  }
  // Source and result rows that overlap at a shift are copied in one band, top to bottom, and
  // the blur reads the source as that copy has left it, as one thread would.
  if (from0 != to0) {
    CImageARGB from, to;
    BandOf(from, a, 0, v.height);
    BandOf(to, r, 0, v.height);
    to.CopyFrom(from);
  }
  const int32_t areaStrips = StripsFor(pool, c.threadCount, areaRows);
  std::vector<BandBlur>& bands = b.workBuffer->Bands(areaStrips);
  RunStripsMayThrow(pool, areaStrips, [&](int32_t i, int32_t n) {
    if (areaRows == 0) return;
    const StripRange rows = StripOf(i, n, areaRows);
    BandBlur& blur = bands[static_cast<size_t>(i)];
    blur.Restart();
    blur.GlowRows(area, pasted, s.degree, rows.begin, rows.end);
  });
  RunStrips(pool, areaStrips, [&](int32_t i, int32_t n) {
    if (areaRows != 0) paste(pasted, StripOf(i, n, areaRows));
  });
  io.Finish();
  return S_OK;
}

// The CUDA path: the host's pixels as they are (no conversion) get the plain copy or, inverted,
// the whole-frame glow, and the wrapper works the rectangle. A failing wrapper has set accelMode
// to 1: the processor renders the frame from `source`, since in place the glow has already
// overwritten the input.
DspResult RenderOnCuda(DspFrameContext& c, DreamyInstance& b, const FrameView& v,
                       const Settings& s) {
  if (b.workBuffer == nullptr) return E_FAIL;
  const int32_t pitch = static_cast<int32_t>(v.Pitch());
  CImageARGB source;
  const size_t bytes = v.BufferBytes();
  const bool shared = b.input < b.output + bytes && b.output < b.input + bytes;
  if (s.inverse && shared) {  // the blur below must read the untouched input
    // Kept apart from the processor path's images: a fallback render reads from this copy.
    WorkImages<1>& copy = b.workBuffer->cudaSource;
    copy.Fit(v.width, v.height, c.simdLevel);
    source.Attach(copy[0].GetBuffer(), v.width, v.height, copy[0].GetPitch());
    source.CopyFrom(CImageARGB(b.input, v.width, v.height, pitch));
  } else {
    source.Attach(b.input, v.width, v.height, pitch);
  }
  CImageARGB result(b.output, v.width, v.height, pitch);
  source.SetSimdLevel(c.simdLevel);
  result.SetSimdLevel(c.simdLevel);
  if (!s.inverse) {
    result.CopyFrom(source);
  } else {
    source.BlurTo(result, s.degree);
    result.ScreenBlend(source);
  }
  if (s.rect.Empty()) return S_OK;
  stylize::CudaChain chain(c);
  const int32_t status = b.cudaWrapper->Dreamy(
      v.width, v.height, b.input, b.output, s.degree, s.rect.top, s.rect.bottom, s.rect.right,
      s.rect.left, stylize::IsArgbByte(c), s.maskType, s.depth, s.inverse ? 1 : 0, chain.inDevice,
      &chain.outDevice, chain.copyToHost);
  if (chain.Settle(c, status)) return S_OK;
  return RenderOnProcessor(c, b, v, s, source.GetBuffer());
}

DspResult ProcessFrame(DspFrameContext& c) {
  DreamyInstance* b = InstanceOf<DreamyInstance>(c);
  if (b == nullptr) return E_FAIL;
  b->output = c.frameBuffer;
  const ParamReader params(c);
  Settings s;
  s.degree = params.Byte(kDegree);
  s.mask = params.Rect(kMask);
  s.maskType = params.Int(kMaskType);
  s.depth = params.Float(kDepth);
  s.inverse = params.Bool(kInverse);
  if (!stylize::MaskIsFinite(s.mask) || !std::isfinite(s.depth)) return E_FAIL;
  if (b->input == nullptr || b->output == nullptr) return E_FAIL;
  FrameView v;
  if (DspResult r = ViewOfFrame(c, StereoUse::kWholeFrame, &v); r != S_OK) return r;
  s.rect = stylize::MaskToPixels(s.mask, v.width, v.height);

  const uint8_t isArgb = stylize::IsArgbByte(c);
  const uint8_t inverse = s.inverse ? 1 : 0;
  switch (stylize::RequestedPath(c.accelMode)) {
    case stylize::AccelPath::kCuda:
      if (b->cudaWrapper != nullptr) return RenderOnCuda(c, *b, v, s);
      break;
    case stylize::AccelPath::kBrook:
      if (b->brookWrapper == nullptr) break;
      b->brookWrapper->Dreamy(b->input, b->output, v.width, v.height, s.degree, s.rect.top,
                              s.rect.bottom, s.rect.right, s.rect.left, isArgb, s.maskType, s.depth,
                              inverse);
      return S_OK;
    case stylize::AccelPath::kHostA: {
      b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
      if (b->accelA == nullptr) break;
      const stylize::HostAOptions o(c);
      b->accelA->Dreamy(b->input, b->output, v.width, v.height, s.degree, s.maskType, s.depth,
                        inverse, s.rect.left, s.rect.right, s.rect.top, s.rect.bottom, isArgb,
                        c.accelArgB, c.accelArgA, o.optionB, o.optionC, o.option);
      return S_OK;
    }
    default:
      break;
  }
  return RenderOnProcessor(c, *b, v, s, b->input);
}

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (DreamyInstance* b = InstanceOf<DreamyInstance>(c)) {
      FreeWork(*b);
      stylize::ReleaseWrappers(c, b->cudaWrapper, b->brookWrapper);
      b->accelA = nullptr;
      b->input = nullptr;
      b->output = nullptr;
    }
    return S_OK;
  });
}

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    DreamyInstance* b = InstanceOf<DreamyInstance>(c);
    if (b == nullptr || !FrameSizeAllowed(c.width, c.height, 1)) return E_FAIL;
    // A repeated Prepare keeps what an earlier one made, remade only for another size.
    if (b->workBuffer == nullptr) b->workBuffer = std::make_unique<DreamyWork>().release();
    b->workBuffer->glow.Fit(c.width, c.height, c.simdLevel);
    stylize::AcquireWrappers(c, b->cudaWrapper, b->brookWrapper);
    b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
    return S_OK;
  });
}

DspResult Process(DspFrameContext* ctx) { return Guarded(ctx, ProcessFrame); }

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Qfx_Dsp_Vi_Dreamy", "IDS_DSP_Vi_Dreamy_Name", "IDS_DSP_Vi_Dreamy_Desc",
                "DSP Vi_Dreamy Author", "DSP Vi_Dreamy Vendor"},
    StylizeAttributes(2, kAccelProcessor | kAccelCuda | kAccelBrook | kAccelHostA), kParams,
    kInstanceDataSize,
    EffectCallbacks{&Release, &SetSingleInput<DreamyInstance>, &Process, &Prepare, &Unprepare});

}  // namespace qfx::dreamy
