// Mask transition engine: threshold and band, the per-value mix table, the row kernel and the
// working pictures for non-square pixels; frames run in strips through the kit's runner.
#include "transitions/mask_transition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fxkit/boundary.h"
#include "fxkit/frame_view.h"
#include "fxkit/image_result.h"
#include "fxkit/params.h"
#include "fxkit/strip_runner.h"
#include "fxkit/work_images.h"

namespace qfx::transitions {

using QFXImageUtility::CImageARGB;

namespace {

constexpr int32_t kMaxSmoothness = 1 << 20;
constexpr float kMaxThreshold = static_cast<float>(1 << 24);

struct StripShared {
  uint8_t* dst;
  ptrdiff_t dstStride;
  const uint8_t* a;
  ptrdiff_t aStride;
  const uint8_t* b;
  ptrdiff_t bStride;
  const uint8_t* mask;
  ptrdiff_t maskStride;
  int width;
  int height;
  const MixTable* table;
};

}  // namespace

bool MixBandFor(float percentage, int32_t smoothness, MixBand* band) {
  if (!std::isfinite(percentage)) return false;
  const int32_t s = std::clamp(smoothness, -kMaxSmoothness, kMaxSmoothness);
  const float t = percentage * static_cast<float>(2 * s + 255) - static_cast<float>(s);
  band->threshold = static_cast<int32_t>(std::clamp(t, -kMaxThreshold, kMaxThreshold));
  band->smoothness = s;
  return true;
}

void BuildMixTable(const MixBand& band, bool border, const uint8_t borderColor[3],
                   MixTable* table) {
  const int32_t t = band.threshold;
  const int32_t s = band.smoothness;
  table->border = border;
  std::memcpy(table->borderColor, borderColor, 3);
  for (int32_t m = 0; m < 256; ++m) {
    table->weightB[m] = 0;
    table->tint[m] = 0;
    table->tintOuter[m] = 0;
    table->tintMiddle[m] = 0;
    if (m >= t + s) {
      table->kind[m] = MixTable::kShowA;
      continue;
    }
    if (m <= t - s) {
      table->kind[m] = MixTable::kShowB;
      continue;
    }
    // Inside the open band s >= 1 and |t - m| < s, so k and n stay within 0..255.
    const int32_t k =
        static_cast<int32_t>(static_cast<float>(t + s - m) / static_cast<float>(2 * s) * 256.0f);
    if (k == 0) {
      table->kind[m] = MixTable::kShowA;
    } else if (k == 255) {
      table->kind[m] = MixTable::kShowB;
    } else {
      table->kind[m] = MixTable::kBlend;
      table->weightB[m] = static_cast<uint8_t>(k);
      const uint32_t n = static_cast<uint32_t>(static_cast<float>(std::abs(t - m)) /
                                               static_cast<float>(s) * 256.0f);
      table->tint[m] = static_cast<uint8_t>(n);
      table->tintOuter[m] =
          (borderColor[0] | (static_cast<uint32_t>(borderColor[2]) << 16)) * (256 - n);
      table->tintMiddle[m] = borderColor[1] * (256 - n);
    }
  }
  table->lowestNotB = 0;
  while (table->lowestNotB < 256 && table->kind[table->lowestNotB] == MixTable::kShowB)
    ++table->lowestNotB;
  table->lowestA = table->lowestNotB;
  while (table->lowestA < 256 && table->kind[table->lowestA] != MixTable::kShowA) ++table->lowestA;
}

void BorderColorBytes(uint32_t color, bool ayuv, uint8_t out[3]) {
  int32_t r = static_cast<int32_t>(color & 0xFF);
  int32_t g = static_cast<int32_t>((color >> 8) & 0xFF);
  int32_t b = static_cast<int32_t>((color >> 16) & 0xFF);
  if (ayuv) {
    int32_t y = 0, u = 0, v = 0;
    QFXImageUtility::RGBToYUV(r, g, b, &y, &u, &v);
    r = y;  // byte order V, U, Y: Y sits where R does
    g = u;
    b = v;
  }
  out[0] = static_cast<uint8_t>(b);
  out[1] = static_cast<uint8_t>(g);
  out[2] = static_cast<uint8_t>(r);
}

namespace {

// Bit 24 of each 32-bit half carries when its pixel's red byte plus (256 - threshold) reaches
// 256, i.e. when the red byte is at least `threshold` (0..256).
constexpr uint64_t kRedBytes = 0x00FF000000FF0000ull;
constexpr uint64_t kCarries = 0x0100000001000000ull;
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint64_t AtLeastCarries(const uint8_t* pixels, uint64_t add) {
  uint64_t w;
  std::memcpy(&w, pixels, 8);
  return ((w & kRedBytes) + add) & kCarries;
}

// First x' >= x below `width` whose red byte breaks the run: for an A run a value below
// lowestA, for a B run a value at or above lowestNotB. Four pixels per step on two 64-bit
// words, then one at a time.
int RunEnd(const uint8_t* row, int x, int width, int32_t threshold, bool atLeast) {
  if (kLittleEndian) {
    const uint64_t complement = static_cast<uint64_t>(256 - threshold);
    const uint64_t lanes = (complement << 16) | (complement << 48);
    for (; x + 4 <= width; x += 4) {
      const uint64_t c0 = AtLeastCarries(row + 4 * x, lanes);
      const uint64_t c1 = AtLeastCarries(row + 4 * x + 8, lanes);
      if (atLeast ? (c0 & c1) != kCarries : (c0 | c1) != 0) break;
    }
  }
  for (; x < width; ++x) {
    if ((row[4 * x + 2] >= threshold) != atLeast) break;
  }
  return x;
}

// Copies `count` whole pixels; short runs inline, long ones through memmove (dst may be src).
inline void CopyPixels(uint8_t* dst, const uint8_t* src, int count) {
  if (count < 8) {
    for (int i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, src + 4 * i, 4);
      std::memcpy(dst + 4 * i, &v, 4);
    }
  } else {
    std::memmove(dst, src, static_cast<size_t>(count) * 4);
  }
}

// Band pixels from x on, up to the first pixel outside the band: (k b + (255 - k) a) >> 8 per
// colour byte, then (q (256 - n) + n x) >> 8 toward the border colour, and the larger alpha.
// The tint weights sum to 256 so that the centre of the band (n = 0) is exactly the border
// colour. Bytes 0 and 2 share one 32-bit word in 16-bit lanes; each lane's sum is at most 255 *
// 256, so no lane carries into the next. Returns the end of the band run.
template <bool kBorder>
int BlendRun(uint8_t* d, const uint8_t* pa, const uint8_t* pb, const uint8_t* pm, int x, int width,
             const MixTable& table) {
  for (; x < width; ++x) {
    const uint8_t m = pm[4 * x];
    if (table.kind[m] != MixTable::kBlend) break;
    const uint32_t k = table.weightB[m];
    const uint32_t ka = 255 - k;
    uint32_t av, bv;
    std::memcpy(&av, pa + 4 * x, 4);
    std::memcpy(&bv, pb + 4 * x, 4);
    uint32_t outer = (((av & 0xFF00FFu) * ka + (bv & 0xFF00FFu) * k) >> 8) & 0xFF00FFu;
    uint32_t middle = (((av >> 8) & 0xFFu) * ka + ((bv >> 8) & 0xFFu) * k) >> 8;
    if (kBorder) {
      const uint32_t n = table.tint[m];
      outer = ((table.tintOuter[m] + outer * n) >> 8) & 0xFF00FFu;
      middle = (table.tintMiddle[m] + middle * n) >> 8;
    }
    const uint32_t alpha = std::max(av >> 24, bv >> 24);
    const uint32_t out = outer | (middle << 8) | (alpha << 24);
    std::memcpy(d + 4 * x, &out, 4);
  }
  return x;
}

}  // namespace

void mask_mix_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* a, ptrdiff_t a_stride,
                const uint8_t* b, ptrdiff_t b_stride, const uint8_t* mask, ptrdiff_t mask_stride,
                int width, int y_begin, int y_end, const MixTable& table) {
  for (int y = y_begin; y < y_end; ++y) {
    uint8_t* d = dst + y * dst_stride;
    const uint8_t* pa = a + y * a_stride;
    const uint8_t* pb = b + y * b_stride;
    const uint8_t* mrow = mask + y * mask_stride;
    const uint8_t* pm = mrow + 2;  // red byte of the mask pixel
    // Masks are smooth pictures: a row falls into long runs that show A, show B or blend.
    int x = 0;
    while (x < width) {
      const uint8_t kind = table.kind[pm[4 * x]];
      if (kind == MixTable::kShowA) {
        const int end = RunEnd(mrow, x + 1, width, table.lowestA, true);
        CopyPixels(d + 4 * x, pa + 4 * x, end - x);
        x = end;
      } else if (kind == MixTable::kShowB) {
        const int end = RunEnd(mrow, x + 1, width, table.lowestNotB, false);
        CopyPixels(d + 4 * x, pb + 4 * x, end - x);
        x = end;
      } else if (table.border) {
        x = BlendRun<true>(d, pa, pb, pm, x, width, table);
      } else {
        x = BlendRun<false>(d, pa, pb, pm, x, width, table);
      }
    }
  }
}

bool WorkingSizeFor(const DspFrameContext& ctx, WorkingSize* size) {
  const int64_t w = ctx.width;
  const int64_t h = ctx.height;
  if (!FrameSizeAllowed(w, h, 1)) return false;
  const int64_t ax = ctx.displayAspectX != 0 ? ctx.displayAspectX : w;
  const int64_t ay = ctx.displayAspectY != 0 ? ctx.displayAspectY : h;
  if (ax <= 0 || ay <= 0) return false;
  size->height = static_cast<int32_t>(h);
  if (w * ay == h * ax) {
    size->width = static_cast<int32_t>(w);
    size->square = true;
    return true;
  }
  const int64_t working = h * ax / ay;
  if (!WorkingSizeAllowed(working, h, w, h)) return false;
  size->width = static_cast<int32_t>(working);
  size->square = false;
  return true;
}

DspResult SetInput(int32_t index, MaskInstance& instance, const DspFrameContext& ctx) {
  (index == 0 ? instance.inputA : instance.inputB) = ctx.frameBuffer;
  return S_OK;
}

DspResult PrepareMask(DspFrameContext& ctx, MaskInstance& instance, int32_t resourceId) {
  ctx.prepareFlagA = 1;
  WorkingSize size{};
  if (!WorkingSizeFor(ctx, &size)) return E_FAIL;
  CImageARGB picture;
  picture.LoadBitmapResource(ModuleHandleOf(ctx), resourceId);
  if (picture.GetBuffer() == nullptr) return E_FAIL;
  if (instance.mask != nullptr) return S_OK;  // kept at the size of the first Prepare
  auto mask = std::make_unique<MaskPicture>();
  mask->Create(size.width, size.height);
  // A mask the scaler cannot fill (a picture or frame one pixel high or wide) is refused
  // rather than kept with undefined contents.
  const DspResult scaled = FromImageResult(picture.ResizeTo(*mask, QFXImageUtility::ResizeBilinear));
  if (scaled != S_OK) return scaled;
  instance.mask = mask.release();
  return S_OK;
}

DspResult ProcessFrame(DspFrameContext& ctx, MaskInstance& instance, WorkerPool* pool) {
  instance.output = ctx.frameBuffer;
  MaskPicture* mask = instance.mask;
  if (mask == nullptr || mask->GetBuffer() == nullptr) return S_OK;  // nothing to draw with
  if (instance.inputA == nullptr || instance.inputB == nullptr || instance.output == nullptr)
    return E_FAIL;
  WorkingSize size{};
  if (!WorkingSizeFor(ctx, &size)) return E_FAIL;
  // The mask keeps the size of the first Prepare; a frame of another size would read past it.
  if (mask->GetWidth() != size.width || mask->GetHeight() != size.height) return E_FAIL;

  const ParamReader params(ctx);
  MixBand band{};
  if (!MixBandFor(params.Float(kPercentage), params.Int(kSmoothness), &band)) return E_FAIL;
  uint8_t borderColor[3];
  BorderColorBytes(params.Color(kColor), ctx.pixelFormat == QFX_PIXEL_AYUV, borderColor);
  MixTable table;
  BuildMixTable(band, params.Byte(kBorder) != 0, borderColor, &table);

  // A side-by-side stereo frame has rows of two views; each view call mixes its own half.
  FrameView view;
  if (ViewOfFrame(ctx, StereoUse::kFollowView, &view) != S_OK) return E_FAIL;
  const int32_t w = view.width;
  const int32_t h = view.height;
  const int32_t pitch = static_cast<int32_t>(view.Pitch());  // the size rule bounds it
  CImageARGB frameA(view.At(instance.inputA), w, h, pitch);
  CImageARGB frameB(view.At(instance.inputB), w, h, pitch);
  CImageARGB frameOut(view.At(instance.output), w, h, pitch);
  const CImageARGB* srcA = &frameA;
  const CImageARGB* srcB = &frameB;
  CImageARGB* dst = &frameOut;
  if (!size.square) {
    // The scaler cannot draw a picture one pixel wide or high.
    if (w < 2 || h < 2 || size.width < 2) return E_FAIL;
    WorkImages<3>& work = mask->work;
    work.Fit(size.width, size.height, ctx.simdLevel);
    for (CImageARGB* image : {&frameA, &frameB, &frameOut}) image->SetSimdLevel(ctx.simdLevel);
    DspResult r = FromImageResult(frameA.ResizeTo(work[0], QFXImageUtility::ResizeBilinear));
    if (r == S_OK) r = FromImageResult(frameB.ResizeTo(work[1], QFXImageUtility::ResizeBilinear));
    if (r != S_OK) return r;
    srcA = &work[0];
    srcB = &work[1];
    dst = &work[2];
  }

  const StripShared shared{dst->GetBuffer(),  dst->GetPitch(),   srcA->GetBuffer(),
                           srcA->GetPitch(),  srcB->GetBuffer(), srcB->GetPitch(),
                           mask->GetBuffer(), mask->GetPitch(),  size.width,
                           size.height,       &table};
  if (pool == nullptr) pool = PoolFor(mask->pool, ctx.threadCount);
  const int32_t strips = StripsFor(pool, ctx.threadCount, size.height);
  RunStrips(pool, strips, [&shared](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, shared.height);
    mask_mix_c(shared.dst, shared.dstStride, shared.a, shared.aStride, shared.b, shared.bStride,
               shared.mask, shared.maskStride, shared.width, rows.begin, rows.end,
               *shared.table);
  });

  if (!size.square) return FromImageResult(dst->ResizeTo(frameOut, QFXImageUtility::ResizeBilinear));
  return S_OK;
}

void ReleaseInstance(MaskInstance& instance) {
  delete instance.mask;
  instance = MaskInstance{};
}

}  // namespace qfx::transitions
