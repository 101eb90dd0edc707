// Colour temperature: shifts a frame towards blue (Degree > 0) or red (Degree < 0) through one
// table per channel and fades the shift out on bright pixels so highlights keep their colour.
// CompareImage 1 shows the source in the left half, 2 the centre half before and after. A
// threadCount of 2 or more maps the rows in that many strips.
#include <cmath>
#include <iterator>

#include "color/color_lut.h"
#include "color/color_render.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/params.h"

namespace qfx::temperature {
namespace {

// ---- parameters ----

enum Param : int32_t { kDegree, kCompareImage, kParamCount };

constexpr float degreeCells[6] = {-1, 1, 0, 0, 0, 0};
constexpr int32_t compareCells[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDegree, "P1", "IDS_Vi_Param_Degree_Name", "none", kTypeFloat, kEditSlider,
             kHostFlagOn, degreeCells),
    ParamRow(kCompareImage, "P2", "IDS_Co_Param_CompareImage_Name", "none", kTypeBool,
             kEditCheckBox, kHostFlagOff, compareCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 3112;

struct TemperatureInstance {
  uint8_t* input;
  uint8_t* output;
  int32_t blueTable[256];
  int32_t greenTable[256];
  int32_t redTable[256];
  float tableDegree;
  int32_t prepared;  // 1 from Prepare to Release: the tables are valid
  color::ColorWork* compareBuffer;  // owned: the comparison pixels and the strip pool
  int32_t compareBufferPixels;
  int32_t compareStereoReady;  // see color::CompareSlot
};
static_assert(sizeof(TemperatureInstance) <= kInstanceDataSize);
QFX_CHECK_OFFSET(TemperatureInstance, blueTable, 16);
QFX_CHECK_OFFSET(TemperatureInstance, redTable, 2064);
QFX_CHECK_OFFSET(TemperatureInstance, tableDegree, 3088);
QFX_CHECK_OFFSET(TemperatureInstance, prepared, 3092);
QFX_CHECK_OFFSET(TemperatureInstance, compareBuffer, 3096);
QFX_CHECK_OFFSET(TemperatureInstance, compareBufferPixels, 3104);

// Entry i = min(255, i k) truncated, k evaluated in double from the float Degree. Degrees
// beyond -1 .. 1 are not clamped; their entries are held to 0 .. 255.
void FillTable(int32_t* table, double k) {
  for (int i = 0; i < 256; ++i) {
    const double v = i * k;
    table[i] = v >= 255.0 ? 255 : (v > 0.0 ? static_cast<int32_t>(v) : 0);
  }
}

void BuildTables(TemperatureInstance& b, float degree) {
  const double d = degree;
  double kB, kG, kR;
  if (degree > 0.0f) {
    kB = 1.3 * d + (1.0 - d);
    kG = 1.06 * d + (1.0 - d);
    kR = 0.78 * d + (1.0 - d);
  } else {
    const double n = -degree;
    kB = 0.32 * n + (1.0 - n);
    kG = 1.01 * n + (1.0 - n);
    kR = 1.24 * n + (1.0 - n);
  }
  FillTable(b.blueTable, kB);
  FillTable(b.greenTable, kG);
  FillTable(b.redTable, kR);
  b.tableDegree = degree;
}

void SetIdentity(TemperatureInstance& b) {
  for (int32_t i = 0; i < 256; ++i) b.blueTable[i] = b.greenTable[i] = b.redTable[i] = i;
  b.tableDegree = 0.0f;
}

// The kernel tables of one frame and the kernel the frame's SIMD level picks.
struct FrameKernel {
  color::TemperatureLut lut;
  color::TemperatureKernel run;
};

void RunKernel(const void* frameKernel, uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
               ptrdiff_t srcStride, int width, int yBegin, int yEnd) {
  const auto& k = *static_cast<const FrameKernel*>(frameKernel);
  k.run(dst, dstStride, src, srcStride, width, yBegin, yEnd, k.lut);
}

DspResult ProcessFrame(DspFrameContext& c) {
  TemperatureInstance* b = InstanceOf<TemperatureInstance>(c);
  // Before Prepare (or after Release) the tables are zeros, not a colour mapping.
  if (b == nullptr || !b->prepared) return E_FAIL;
  b->output = c.frameBuffer;
  const ParamReader params(c);
  const float degree = params.Float(kDegree);
  const int32_t compare = params.Int(kCompareImage);
  FrameView g;
  if (DspResult r = color::CheckFrame(c, b->input, &g); r != S_OK) return r;
  if (!std::isfinite(degree)) return E_FAIL;

  if (degree == 0.0f && compare == 0) {
    if (g.view != 2) b->compareStereoReady = 0;  // this frame's views fill nothing
    color::CopyWholeFrame(g, b->input, b->output);
    return S_OK;
  }

  // With CompareImage 2 the comparison image stands in for the input.
  const uint8_t* input = color::PrepareComparison(color::SlotOf(*b), g, b->input, compare);

  if (degree != b->tableDegree) BuildTables(*b, degree);
  FrameKernel kernel;
  color::PackTemperatureLut(b->blueTable, b->greenTable, b->redTable, &kernel.lut);
  kernel.run = color::PickTemperatureLut(c.simdLevel);

  // In field mode only the field's rows are rendered and, for AYUV, converted back: the other
  // field keeps the host's bytes.
  const color::RenderJob job = color::ViewJob(c, g, input, b->output, c.fieldMode, compare);
  color::RenderRows(job, {&RunKernel, &kernel}, color::PoolOf(color::SlotOf(*b), c.threadCount),
                    c.threadCount);
  return S_OK;
}

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) { return color::ReleaseEffect<TemperatureInstance>(ctx); }

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult Prepare(DspFrameContext* ctx) {
  return color::PrepareEffect<TemperatureInstance, &SetIdentity>(ctx);
}

DspResult Process(DspFrameContext* ctx) { return Guarded(ctx, ProcessFrame); }

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Co_Temperature", "IDS_DSP_Co_Temperature_Name",
                          "IDS_DSP_Co_Temperature_Desc", "DSP Vi_Temperaturet Author",
                          "DSP Vi_Temperature Vendor"},
              ColorAttributes(), kParams, kInstanceDataSize,
              EffectCallbacks{&Release, &SetSingleInput<TemperatureInstance>, &Process, &Prepare,
                              &Unprepare});

}  // namespace qfx::temperature
