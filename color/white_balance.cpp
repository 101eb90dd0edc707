// White balance: the user picks a reference colour that should be grey; one table per channel
// maps the reference onto the grey of its own brightness while black stays black and white
// stays white. CompareImage as in colour temperature; interlaced fields are left alone. A
// threadCount of 2 or more maps the rows in that many strips.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "color/color_lut.h"
#include "color/color_render.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/params.h"

namespace qfx::white_balance {
namespace {

// ---- parameters (constant cells: nothing writes them) ----

enum Param : int32_t { kReferencePoint, kCompareImage, kParamCount };

constexpr uint32_t kReferenceCells[6] = {0, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
constexpr int32_t kCompareCells[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kReferencePoint, "P1", "IDS_Vi_Param_ReferencePoint_Name", "none", kTypeColor,
             kEditColorPicker, kHostFlagOff, kReferenceCells),
    ParamRow(kCompareImage, "P2", "IDS_Co_Param_CompareImage_Name", "none", kTypeBool,
             kEditCheckBox, kHostFlagOff, kCompareCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 3112;

struct BalanceInstance {
  uint8_t* input;
  uint8_t* output;
  int32_t redTable[256];
  int32_t greenTable[256];
  int32_t blueTable[256];
  int32_t tableReference;  // 0x00BBGGRR
  int32_t prepared;        // 1 from Prepare to Release: the tables are valid
  color::ColorWork* compareBuffer;  // owned: the comparison pixels and the strip pool
  int32_t compareBufferPixels;
  int32_t compareStereoReady;  // see color::CompareSlot
};
static_assert(sizeof(BalanceInstance) <= kInstanceDataSize);
QFX_CHECK_OFFSET(BalanceInstance, redTable, 16);
QFX_CHECK_OFFSET(BalanceInstance, blueTable, 2064);
QFX_CHECK_OFFSET(BalanceInstance, tableReference, 3088);
QFX_CHECK_OFFSET(BalanceInstance, prepared, 3092);
QFX_CHECK_OFFSET(BalanceInstance, compareBuffer, 3096);
QFX_CHECK_OFFSET(BalanceInstance, compareBufferPixels, 3104);

// The reference's grey: ((R 0.3 + 0.5) + G 0.59) + B 0.11 in single precision, floored, so
// the weighted sum rounds half up (white 255, black 0).
int32_t GreyLevel(int32_t r, int32_t g, int32_t b) {
  float sum = static_cast<float>(r) * 0.3f;
  sum = sum + 0.5f;
  sum = sum + static_cast<float>(g) * 0.59f;
  sum = sum + static_cast<float>(b) * 0.11f;
  // Never above 255, which keeps 255 - reference non-zero in the lifting branch below.
  return std::min(255, static_cast<int32_t>(std::floor(sum)));
}

// Maps 0 -> 0, reference -> grey, 255 -> 255 in two straight pieces when the channel is too
// weak; scales through (reference, grey) when it is too strong; black reference: identity.
void FillTable(int32_t* table, int32_t reference, int32_t grey) {
  const int32_t in = reference;
  if (grey > in) {
    for (int32_t i = 0; i < in; ++i) table[i] = i * grey / in;
    for (int32_t i = in; i < 256; ++i)
      table[i] = (255 * (grey - in) + i * (255 - grey)) / (255 - in);
  } else if (in != 0) {
    for (int32_t i = 0; i < 256; ++i) table[i] = std::min(255, i * grey / in);
  } else {
    for (int32_t i = 0; i < 256; ++i) table[i] = i;
  }
}

void BuildTables(BalanceInstance& b, uint32_t reference) {
  const int32_t r = reference & 0xFF, g = (reference >> 8) & 0xFF, bl = (reference >> 16) & 0xFF;
  const int32_t grey = GreyLevel(r, g, bl);
  FillTable(b.redTable, r, grey);
  FillTable(b.greenTable, g, grey);
  FillTable(b.blueTable, bl, grey);
  b.tableReference = static_cast<int32_t>(reference);
}

void SetIdentity(BalanceInstance& b) {
  for (int32_t i = 0; i < 256; ++i) b.redTable[i] = b.greenTable[i] = b.blueTable[i] = i;
  b.tableReference = 0;
}

void RunKernel(const void* lut, uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
               ptrdiff_t srcStride, int width, int yBegin, int yEnd) {
  color::balance_lut_c(dst, dstStride, src, srcStride, width, yBegin, yEnd,
                       *static_cast<const color::BalanceLut*>(lut));
}

DspResult ProcessFrame(DspFrameContext& c) {
  BalanceInstance* b = InstanceOf<BalanceInstance>(c);
  // Before Prepare (or after Release) the tables are zeros, not a colour mapping.
  if (b == nullptr || !b->prepared) return E_FAIL;
  b->output = c.frameBuffer;
  const ParamReader params(c);
  const uint32_t reference = params.Color(kReferencePoint);
  const int32_t compare = params.Int(kCompareImage);
  FrameView g;
  if (DspResult r = color::CheckFrame(c, b->input, &g); r != S_OK) return r;

  // With CompareImage 2 the comparison image stands in for the input.
  const uint8_t* input = color::PrepareComparison(color::SlotOf(*b), g, b->input, compare);
  // A single field is left as the host gave it, in both formats.
  if (c.fieldMode == 1 || c.fieldMode == 2) return S_OK;

  if (reference != static_cast<uint32_t>(b->tableReference)) BuildTables(*b, reference);
  color::BalanceLut lut;
  color::PackBalanceLut(b->blueTable, b->greenTable, b->redTable, &lut);

  const color::RenderJob job = color::ViewJob(c, g, input, b->output, 0, compare);
  color::RenderRows(job, {&RunKernel, &lut}, color::PoolOf(color::SlotOf(*b), c.threadCount),
                    c.threadCount);
  return S_OK;
}

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) { return color::ReleaseEffect<BalanceInstance>(ctx); }

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult Prepare(DspFrameContext* ctx) {
  return color::PrepareEffect<BalanceInstance, &SetIdentity>(ctx);
}

DspResult Process(DspFrameContext* ctx) { return Guarded(ctx, ProcessFrame); }

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Qfx_Dsp_Co_WhiteBalance", "IDS_DSP_Co_WhiteBalance_Name", "none",
                "DSP Vi_ColorAdjust Author", "DSP Vi_ColorAdjust Vendor"},
    ColorAttributes(), kParams, kInstanceDataSize,
    EffectCallbacks{&Release, &SetSingleInput<BalanceInstance>, &Process, &Prepare, &Unprepare});

}  // namespace qfx::white_balance
