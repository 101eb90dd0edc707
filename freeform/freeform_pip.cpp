// Qfx_Dsp_Pi_Freeform: draws the second clip into a free quadrilateral over the first,
// with colour key, drop shadow, border, blur and opacity. With a threadCount of 2 or more the
// sampling and the layer passes run in bands of rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "freeform/freeform_renderer.h"
#include "freeform/layers.h"
#include "imageutil/image_utility.h"
#include "fxkit/band_filters.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "fxkit/params.h"
#include "fxkit/rect.h"
#include "fxkit/strip_runner.h"
#include "fxkit/work_images.h"
#include "platform/worker_pool.h"

namespace qfx::freeform {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kPointAX,
  kPointAY,
  kPointBX,
  kPointBY,
  kPointCX,
  kPointCY,
  kPointDX,
  kPointDY,
  kKeyEnable,
  kKeyColor,
  kKeyTolerance,
  kKeyAlpha,
  kPictureEnable,
  kPictureAlpha,
  kPictureBlur,
  kShadowEnable,
  kShadowColor1,
  kShadowColor2,
  kShadowType,
  kShadowAlpha,
  kShadowBlur,
  kShadowOffsetX,
  kShadowOffsetY,
  kBorderEnable,
  kBorderSize,
  kBorderColor1,
  kBorderColor2,
  kBorderType,
  kBorderAlpha,
  kBorderBlur,
  kParamCount,
};

constexpr float pointAXCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
constexpr float pointAYCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
constexpr float pointBXCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
constexpr float pointBYCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
constexpr float pointCXCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
constexpr float pointCYCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
constexpr float pointDXCells[6] = {0, 1, 0.25f, 0.25f, 0.25f, 0.25f};
constexpr float pointDYCells[6] = {0, 1, 0.75f, 0.25f, 0.25f, 0.25f};
constexpr int32_t keyEnableCells[6] = {0, 0, 1, 0, 1, 1};
constexpr uint32_t keyColorCells[6] = {0, 0, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF};
constexpr uint8_t keyToleranceCells[6] = {0, 127, 0, 0, 0, 0};
constexpr uint8_t keyAlphaCells[6] = {0, 255, 255, 0, 0, 255};
constexpr int32_t pictureEnableCells[6] = {0, 0, 1, 0, 1, 1};
constexpr uint8_t pictureAlphaCells[6] = {0, 255, 255, 0, 0, 255};
constexpr int32_t pictureBlurCells[6] = {0, 10, 0, 0, 0, 0};
constexpr int32_t shadowEnableCells[6] = {0, 0, 1, 0, 1, 1};
constexpr uint32_t shadowColor1Cells[6] = {0, 0, 0, 0, 0, 0};
constexpr uint32_t shadowColor2Cells[6] = {0, 0, 0, 0, 0, 0};
constexpr int32_t shadowTypeCells[6] = {0, 7, 0, 0, 0, 0};
constexpr uint8_t shadowAlphaCells[6] = {0, 255, 128, 0, 0, 128};
constexpr int32_t shadowBlurCells[6] = {0, 10, 1, 0, 1, 1};
constexpr float shadowOffsetXCells[6] = {-1, 1, 0.01f, 0.01f, 0.01f, 0.01f};
constexpr float shadowOffsetYCells[6] = {-1, 1, 0.01f, 0.01f, 0.01f, 0.01f};
constexpr int32_t borderEnableCells[6] = {0, 0, 1, 0, 1, 1};
constexpr int32_t borderSizeCells[6] = {0, 10, 5, 0, 5, 5};
constexpr uint32_t borderColor1Cells[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
constexpr uint32_t borderColor2Cells[6] = {0, 0, 0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF};
constexpr int32_t borderTypeCells[6] = {0, 7, 0, 0, 0, 0};
constexpr uint8_t borderAlphaCells[6] = {0, 255, 255, 0, 0, 255};
constexpr int32_t borderBlurCells[6] = {0, 5, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kPointAX, "P0", "IDS_Pi_Param_PointA_X_Name", "IDS_Pi_Param_PointA_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointAXCells),
    ParamRow(kPointAY, "P1", "IDS_Pi_Param_PointA_Y_Name", "IDS_Pi_Param_PointA_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointAYCells),
    ParamRow(kPointBX, "P2", "IDS_Pi_Param_PointB_X_Name", "IDS_Pi_Param_PointB_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointBXCells),
    ParamRow(kPointBY, "P3", "IDS_Pi_Param_PointB_Y_Name", "IDS_Pi_Param_PointB_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointBYCells),
    ParamRow(kPointCX, "P4", "IDS_Pi_Param_PointC_X_Name", "IDS_Pi_Param_PointC_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointCXCells),
    ParamRow(kPointCY, "P5", "IDS_Pi_Param_PointC_Y_Name", "IDS_Pi_Param_PointC_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointCYCells),
    ParamRow(kPointDX, "P6", "IDS_Pi_Param_PointD_X_Name", "IDS_Pi_Param_PointD_X_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointDXCells),
    ParamRow(kPointDY, "P7", "IDS_Pi_Param_PointD_Y_Name", "IDS_Pi_Param_PointD_Y_Name", kTypeFloat,
             kEditSlider, kHostFlagOn, pointDYCells),
    ParamRow(kKeyEnable, "P8", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Name", kTypeBool,
             kEditCheckBox, kHostFlagOff, keyEnableCells),
    ParamRow(kKeyColor, "P9", "IDS_Pi_Param_ColorKey_Name", "IDS_Pi_Param_ColorKey_Desc",
             kTypeColor, kEditColorPicker, kHostFlagOn, keyColorCells),
    ParamRow(kKeyTolerance, "P10", "IDS_Pi_Param_Tolerance_Name", "IDS_Pi_Param_Tolerance_Desc",
             kTypeByte, kEditSlider, kHostFlagOn, keyToleranceCells),
    ParamRow(kKeyAlpha, "P11", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, keyAlphaCells),
    ParamRow(kPictureEnable, "P12", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc",
             kTypeBool, kEditCheckBox, kHostFlagOff, pictureEnableCells),
    ParamRow(kPictureAlpha, "P13", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, pictureAlphaCells),
    ParamRow(kPictureBlur, "P14", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc",
             kTypeInt, kEditSlider, kHostFlagOn, pictureBlurCells),
    ParamRow(kShadowEnable, "P15", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc",
             kTypeBool, kEditCheckBox, kHostFlagOff, shadowEnableCells),
    ParamRow(kShadowColor1, "P16", "IDS_Pi_Param_Color1_Name", "IDS_Pi_Param_Color1_Desc",
             kTypeColor, kEditColor, kHostFlagOn, shadowColor1Cells),
    ParamRow(kShadowColor2, "P17", "IDS_Pi_Param_Color2_Name", "IDS_Pi_Param_Color2_Desc",
             kTypeColor, kEditColor, kHostFlagOn, shadowColor2Cells),
    ParamRow(kShadowType, "P18", "IDS_Pi_Param_ShadowType_Name;Up;Dn;L;R;UL;UR;LL;LR",
             "IDS_Pi_Param_ShadowType_Desc", kTypeList, kEditList, kHostFlagOn, shadowTypeCells),
    ParamRow(kShadowAlpha, "P19", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, shadowAlphaCells),
    ParamRow(kShadowBlur, "P20", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc",
             kTypeInt, kEditSlider, kHostFlagOn, shadowBlurCells),
    ParamRow(kShadowOffsetX, "P21", "IDS_Pi_Param_OffsetX_Name", "IDS_Pi_Param_OffsetX_Desc",
             kTypeFloat, kEditSlider, kHostFlagOn, shadowOffsetXCells),
    ParamRow(kShadowOffsetY, "P22", "IDS_Pi_Param_OffsetY_Name", "IDS_Pi_Param_OffsetY_Desc",
             kTypeFloat, kEditSlider, kHostFlagOn, shadowOffsetYCells),
    ParamRow(kBorderEnable, "P23", "IDS_Pi_Param_Enable_Name", "IDS_Pi_Param_Enable_Desc",
             kTypeBool, kEditCheckBox, kHostFlagOff, borderEnableCells),
    ParamRow(kBorderSize, "P24", "IDS_Pi_Param_Size_Name", "IDS_Pi_Param_Size_Desc", kTypeInt,
             kEditSlider, kHostFlagOn, borderSizeCells),
    ParamRow(kBorderColor1, "P25", "IDS_Pi_Param_Color1_Name", "IDS_Pi_Param_Color1_Desc",
             kTypeColor, kEditColor, kHostFlagOn, borderColor1Cells),
    ParamRow(kBorderColor2, "P26", "IDS_Pi_Param_Color2_Name", "IDS_Pi_Param_Color2_Desc",
             kTypeColor, kEditColor, kHostFlagOn, borderColor2Cells),
    ParamRow(kBorderType, "P27", "IDS_Pi_Param_BorderType_Name;Up;Dn;L;R;UL;UR;LL;LR",
             "IDS_Pi_Param_BorderType_Desc", kTypeList, kEditList, kHostFlagOn, borderTypeCells),
    ParamRow(kBorderAlpha, "P28", "IDS_Pi_Param_Alpha_Name", "IDS_Pi_Param_Alpha_Desc", kTypeByte,
             kEditSlider, kHostFlagOn, borderAlphaCells),
    ParamRow(kBorderBlur, "P29", "IDS_Pi_Param_BlurRadius_Name", "IDS_Pi_Param_BlurRadius_Desc",
             kTypeInt, kEditSlider, kHostFlagOn, borderBlurCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 32;

// What Prepare makes: the renderer with its source map, and the whole-frame work images, made
// by the first frame of a size and reused by the frames after it.
struct FreeformState {
  CFreeformPiP renderer;
  WorkImages<3> layers;              // picture, border, shadow
  WorkImages<1> keyed;               // the RGB copy an AYUV picture layer is keyed on
  WorkImages<1> picture;             // the picture, when it is also the output
  WorkImages<1> blurSource;          // where the first blurred layer is blurred into
  std::unique_ptr<WorkerPool> pool;  // the bands' threads, made by the first frame asking
  // Per band of the blends: the silhouette blur's counts and table, and a chunk of its rows.
  std::vector<int32_t> bandScratch;
  // An even shadow's silhouette over the work rectangle, one byte a pixel.
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> shadowMask;
  // Per work row, the column blocks the border stroke may have written (TouchedBlocks).
  std::vector<uint64_t> borderBlocks;
  std::vector<BandBlur> blurBands;  // the layer blurs' scratch, one per band
};
enum Layers : size_t { kPictureLayer, kBorderLayer, kShadowLayer };

struct FreeformInstance {
  uint8_t* background;  // input 0
  uint8_t* picture;     // input 1, drawn into the quadrilateral
  uint8_t* output;
  FreeformState* state;  // made by Prepare, destroyed by Release / Unprepare
};
static_assert(sizeof(FreeformInstance) == kInstanceDataSize);
static_assert(sizeof(InstanceHead<2>) <= kInstanceDataSize);
QFX_CHECK_OFFSET(FreeformInstance, picture, 8);
QFX_CHECK_OFFSET(FreeformInstance, output, 16);
QFX_CHECK_OFFSET(FreeformInstance, state, 24);

using QFXImageUtility::CImageARGB;

// ---- one frame's settings ----

// Sizes and radii are given for a 320 x 240 frame.
constexpr float kReferenceWidth = 320.0f;
constexpr float kReferenceHeight = 240.0f;

struct Layer {
  bool on;
  uint8_t opacity;
  uint32_t colour1, colour2;
  int32_t direction;  // gradient layout
  int32_t radius;     // blur radius in pixels
};

struct Settings {
  PointI corners[4];  // A, B, C, D in pixels
  bool keyOn;
  uint32_t keyColour;
  int32_t keyTolerance;
  uint8_t master;
  Layer picture, shadow, border;
  int32_t dx, dy;       // shadow offset in pixels
  int32_t borderWidth;  // pixels
};

// A fraction of the frame in pixels, truncated; positions beyond the renderer's reach are
// held there (the fraction rows run 0-1, so this only tames absurd values).
int32_t ToPixels(float fraction, int32_t side, int32_t reach) {
  return std::clamp(TruncateToInt(fraction * static_cast<float>(side)), -reach, reach);
}

// An integer size row held to its declared range (0 .. max), then scaled to pixels.
int32_t Scaled(int32_t value, int32_t max, float scale) {
  return TruncateToInt(static_cast<float>(std::clamp(value, 0, max)) * scale);
}

// Reads the 30 parameters for a W x H frame; false when a coordinate or offset is not a
// finite number.
bool ReadSettings(const DspFrameContext& c, Settings* s) {
  const ParamReader params(c);
  const int32_t w = c.width, h = c.height;
  const float point[8] = {
      params.Float(kPointAX), params.Float(kPointAY), params.Float(kPointBX),
      params.Float(kPointBY), params.Float(kPointCX), params.Float(kPointCY),
      params.Float(kPointDX), params.Float(kPointDY),
  };
  const float offsetX = params.Float(kShadowOffsetX), offsetY = params.Float(kShadowOffsetY);
  for (float v : point)
    if (!std::isfinite(v)) return false;
  if (!std::isfinite(offsetX) || !std::isfinite(offsetY)) return false;

  const int32_t reach = CFreeformPiP::kCornerReach;
  for (int i = 0; i < 4; ++i)
    s->corners[i] = {ToPixels(point[2 * i], w, reach), ToPixels(point[2 * i + 1], h, reach)};
  // An offset of a whole frame or more already moves the shadow off it.
  s->dx = ToPixels(offsetX, w, w);
  s->dy = ToPixels(offsetY, h, h);

  const float sw = static_cast<float>(w) / kReferenceWidth;
  const float sh = static_cast<float>(h) / kReferenceHeight;
  const float scale = (sh + sw) * 0.5f;
  s->borderWidth = Scaled(params.Int(kBorderSize), 10, sw);

  s->keyOn = params.Bool(kKeyEnable);
  s->keyColour = params.Color(kKeyColor);
  s->keyTolerance = params.Byte(kKeyTolerance);
  s->master = params.Byte(kKeyAlpha);
  s->picture = {params.Bool(kPictureEnable),
                params.Byte(kPictureAlpha),
                0,
                0,
                0,
                Scaled(params.Int(kPictureBlur), 10, scale)};
  s->shadow = {params.Bool(kShadowEnable),  params.Byte(kShadowAlpha),
               params.Color(kShadowColor1), params.Color(kShadowColor2),
               params.Int(kShadowType),     Scaled(params.Int(kShadowBlur), 10, scale)};
  s->border = {params.Bool(kBorderEnable),  params.Byte(kBorderAlpha),
               params.Color(kBorderColor1), params.Color(kBorderColor2),
               params.Int(kBorderType),     Scaled(params.Int(kBorderBlur), 5, scale)};
  return true;
}

// The colour's R, G, B bytes replaced by its Y, U, V (byte 3 kept), for AYUV frames.
uint32_t ToYuvColour(uint32_t colour) {
  int32_t y, u, v;
  QFXImageUtility::RGBToYUV(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, &y, &u, &v);
  return (colour & 0xFF000000u) | (static_cast<uint32_t>(v & 0xFF) << 16) |
         (static_cast<uint32_t>(u & 0xFF) << 8) | static_cast<uint32_t>(y & 0xFF);
}

// A layer opacity under the master opacity.
uint8_t Opacity(uint8_t master, uint8_t layer) {
  return static_cast<uint8_t>((master * layer + layer) >> 8);
}

// ---- where the layers can hold anything ----

PixelRect Grow(const PixelRect& r, int32_t by) {
  return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}
PixelRect Union(const PixelRect& a, const PixelRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}
PixelRect Clip(const PixelRect& r, int32_t w, int32_t h) {
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w), std::min(r.bottom, h)};
}

// The radius AlphaBlur works with on a w x h image.
int32_t BlurReach(int32_t radius, int32_t w, int32_t h) {
  if (radius <= 0) return 0;
  const int32_t m = std::min(w, h);
  return 2 * int64_t{radius} >= m ? (m - 1) / 2 : radius;
}

// The part of the frame outside of which every layer stays transparent all through the frame:
// the picture and the stroke lie within the corners' box grown by the border width (the
// renderer clamps far corners onto the frame's edge), the shadow within that box moved by the
// offset, and each blur spreads them by its radius. Every layer operation runs on this part
// only. That gives the bytes of whole-frame layers: a blur window centred within its radius of
// a visible pixel lies inside the part (or is clipped by the frame, as it would be anyway), and
// a window further out sees only transparent pixels in both; key, gradient and blend change
// nothing where the layer is transparent.
PixelRect WorkRect(const Settings& s, int32_t w, int32_t h) {
  PixelRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  PixelRect clamped = box;
  for (const PointI& p : s.corners) {
    box = {std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x + 1),
           std::max(box.bottom, p.y + 1)};
    const int32_t cx = std::clamp(p.x, 0, w - 1), cy = std::clamp(p.y, 0, h - 1);
    clamped = {std::min(clamped.left, cx), std::min(clamped.top, cy),
               std::max(clamped.right, cx + 1), std::max(clamped.bottom, cy + 1)};
  }
  const PixelRect content = Union(clamped, Clip(Grow(box, s.borderWidth + 2), w, h));
  const int32_t spread =
      std::max({1, 2 * BlurReach(s.picture.radius, w, h), 2 * BlurReach(s.border.radius, w, h)});
  PixelRect work = Clip(Grow(content, spread), w, h);
  if (s.shadow.on) {
    const PixelRect moved =
        Clip({content.left + s.dx, content.top + s.dy, content.right + s.dx, content.bottom + s.dy},
             w, h);
    if (!moved.Empty())
      work = Union(work, Clip(Grow(moved, 2 * BlurReach(s.shadow.radius, w, h)), w, h));
  }
  return work;
}

// Rows of `width` pixels that make up about `bytes` (32 KiB: the first-level cache), at least
// one: a chunk that several steps run over one after the other while it is still in cache.
int32_t RowsPerChunk(int32_t width, int32_t bytes = 32 * 1024) {
  return std::max<int32_t>(1, bytes / (std::max(width, 1) * 4));
}

// Blends the runs of touched blocks of work row `row` of `layer` onto row `at` of `to` (both
// views of the work rectangle's columns).
void BlendBlocks(CImageARGB& to, const CImageARGB& layer, const TouchedBlocks& blocks, int32_t at,
                 int32_t row, int32_t columns, uint8_t opacity) {
  uint64_t bits = blocks.rows[row];
  CImageARGB d, s;
  while (bits != 0) {
    const int32_t first = __builtin_ctzll(bits);
    const uint64_t rest = ~(bits >> first);
    const int32_t run = rest == 0 ? 64 - first : __builtin_ctzll(rest);
    const int32_t x0 = first * blocks.size;
    const int32_t x1 = static_cast<int32_t>(
        std::min<int64_t>(columns, int64_t{first + run} * blocks.size));
    if (x0 >= x1) break;
    d.Attach(to.GetPixelAddress(x0, at), x1 - x0, 1, to.GetPitch());
    d.SetSimdLevel(to.GetSimdLevel());
    s.Attach(layer.GetPixelAddress(x0, row), x1 - x0, 1, layer.GetPitch());
    d.AlphaBlend(s, opacity);
    if (first + run >= 64) break;
    bits &= ~uint64_t{0} << (first + run);
  }
}

// Points `view` at `r` inside a whole-frame image, at the given processor level.
void AttachView(CImageARGB& view, const CImageARGB& image, const PixelRect& r, int32_t simdLevel) {
  view.Attach(image.GetPixelAddress(r.left, r.top), r.right - r.left, r.bottom - r.top,
              image.GetPitch());
  view.SetSimdLevel(simdLevel);
}

// Clears rows [yBegin, yEnd) of `work` in a whole-frame layer: the only part any layer
// operation reads.
void ClearWork(CImageARGB& layer, const PixelRect& work, int32_t yBegin, int32_t yEnd) {
  for (int32_t y = yBegin; y < yEnd; ++y)
    std::memset(layer.GetPixelAddress(work.left, y), 0,
                static_cast<size_t>(work.right - work.left) * 4);
}

// Copies `rows` rows of `rowBytes` bytes, in bands on the pool unless the two overlap at a
// shift (then top to bottom, as one memmove).
void MoveRows(uint8_t* to, const uint8_t* from, size_t rowBytes, int32_t rows, WorkerPool* pool,
              int32_t threadCount) {
  const size_t bytes = rowBytes * static_cast<size_t>(rows);
  if (to == from || bytes == 0) return;
  if (from < to + bytes && to < from + bytes) {
    std::memmove(to, from, bytes);
    return;
  }
  RunStrips(pool, StripsFor(pool, threadCount, rows), [&](int32_t index, int32_t count) {
    const StripRange band = StripOf(index, count, rows);
    std::memcpy(to + rowBytes * static_cast<size_t>(band.begin),
                from + rowBytes * static_cast<size_t>(band.begin),
                rowBytes * static_cast<size_t>(band.end - band.begin));
  });
}

// view.AlphaBlur(radius) for a view at `work` of the whole-frame layer `*layer`, without
// blurring in place: the blur writes the same place of `*spare` (in bands of rows on the
// pool), the view moves there, and the two images trade roles, so no frame copies a layer.
void BlurLayer(CImageARGB& view, int32_t radius, const PixelRect& work, CImageARGB*& layer,
               CImageARGB*& spare, std::vector<BandBlur>& bands, WorkerPool* pool,
               int32_t threads) {
  if (radius <= 0) return;
  const int32_t rows = view.GetHeight();
  CImageARGB blurred;
  AttachView(blurred, *spare, work, view.GetSimdLevel());
  const int32_t strips = StripsFor(pool, threads, rows);
  if (bands.size() < static_cast<size_t>(strips)) bands.resize(static_cast<size_t>(strips));
  RunStripsMayThrow(pool, strips, [&](int32_t index, int32_t count) {
    const StripRange band = StripOf(index, count, rows);
    bands[static_cast<size_t>(index)].AlphaBlurRows(view, blurred, radius, band.begin, band.end);
  });
  AttachView(view, *spare, work, view.GetSimdLevel());
  std::swap(layer, spare);
}

DspResult ProcessFrame(DspFrameContext& c) {
  FreeformInstance* b = InstanceOf<FreeformInstance>(c);
  if (b == nullptr) return E_FAIL;
  b->output = c.frameBuffer;
  // Both inputs and the output are whole frames: a stereo call draws over the whole buffer.
  FrameView view;
  if (b->output == nullptr || b->background == nullptr || b->state == nullptr ||
      ViewOfFrame(c, StereoUse::kWholeFrame, &view) != S_OK)
    return E_FAIL;
  const int32_t w = view.width, h = view.height;
  Settings s;
  if (!ReadSettings(c, &s)) return E_FAIL;
  const bool ayuv = c.pixelFormat == QFX_PIXEL_AYUV;
  if (ayuv) {
    for (Layer* l : {&s.shadow, &s.border}) {
      l->colour1 = ToYuvColour(l->colour1);
      l->colour2 = ToYuvColour(l->colour2);
    }
  }
  FreeformState& state = *b->state;
  const int32_t level = c.simdLevel;
  const int32_t threads = c.threadCount;
  WorkerPool* pool = PoolFor(state.pool, threads);
  const bool drawn = s.master != 0 && b->picture != nullptr;

  // A picture that is also the output would be overwritten by the background: keep a copy.
  const uint8_t* picture = b->picture;
  if (drawn && picture == b->output && b->background != b->output) {
    state.picture.Fit(w, h, level);
    MoveRows(state.picture[0].GetBuffer(), picture, static_cast<size_t>(view.Pitch()), h, pool,
             threads);
    picture = state.picture[0].GetBuffer();
  }

  MoveRows(b->output, b->background, static_cast<size_t>(view.Pitch()), h, pool, threads);
  if (!drawn) return S_OK;

  // Every allocation comes before the first blend, so a failure leaves the background.
  state.layers.Fit(w, h, level);
  if (s.keyOn && ayuv) state.keyed.Fit(w, h, level);
  const PixelRect work = WorkRect(s, w, h);
  const int32_t workRows = work.bottom - work.top, workCols = work.right - work.left;
  // An even shadow is a silhouette of one colour: its blur is worked out from counts of covered
  // pixels, a chunk of rows at a time as the blends need them, instead of as a layer.
  const bool silhouette = s.shadow.on && s.shadow.radius > 0 &&
                          s.shadow.colour1 == s.shadow.colour2 &&
                          SilhouetteBlur::Takes(workCols, workRows, s.shadow.radius);
  const bool blurred = (s.picture.on && s.picture.radius > 0) ||
                       (s.border.on && s.border.radius > 0) ||
                       (s.shadow.on && s.shadow.radius > 0 && !silhouette);
  if (blurred) state.blurSource.Fit(w, h, level);
  const int32_t chunkRows = RowsPerChunk(workCols);
  const int32_t blendStrips = StripsFor(pool, threads, workRows);
  const size_t bandInts = silhouette ? SilhouetteBlur::ScratchInts(workCols) +
                                           static_cast<size_t>(chunkRows) * workCols
                                     : 0;
  if (state.bandScratch.size() < bandInts * blendStrips)
    state.bandScratch.resize(bandInts * blendStrips);
  const size_t maskBytes = silhouette ? static_cast<size_t>(workCols) * workRows : 0;
  if (state.shadowMask.size() < maskBytes) state.shadowMask.resize(maskBytes);
  uint8_t* const shadowMask = state.shadowMask.data();
  // A sharp border of one colour is transparent but for its stroke: the blend then visits only
  // the column blocks each row's stroke touched (a transparent pixel blends to what it was).
  const bool borderGradient = s.border.on && s.border.colour1 != s.border.colour2;
  const bool borderBlocks = s.border.on && !borderGradient && s.border.radius <= 0;
  if (borderBlocks && state.borderBlocks.size() < static_cast<size_t>(workRows))
    state.borderBlocks.resize(static_cast<size_t>(workRows));
  const TouchedBlocks touched{state.borderBlocks.data(), work.top, work.left,
                              std::max<int32_t>(1, (workCols + 63) / 64)};

  // Bounding box of the corners grown by the border width: the gradients' rectangle.
  int32_t left = 99999, top = 99999, right = 0, bottom = 0;
  for (const PointI& p : s.corners) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  left -= s.borderWidth;
  top -= s.borderWidth;
  right += s.borderWidth;
  bottom += s.borderWidth;

  CImageARGB& pictureLayer = state.layers[kPictureLayer];
  CImageARGB& borderLayer = state.layers[kBorderLayer];
  CImageARGB& shadowLayer = state.layers[kShadowLayer];
  // Each blur hands its layer's image over as the next blur's destination; every frame starts
  // from the same assignment, so a frame does not depend on the frames before it.
  CImageARGB* blurImage[3] = {&pictureLayer, &borderLayer, &shadowLayer};
  CImageARGB* spare = blurred ? &state.blurSource[0] : nullptr;
  RunStrips(pool, StripsFor(pool, threads, workRows), [&](int32_t index, int32_t count) {
    const StripRange band = StripOf(index, count, workRows);
    const int32_t y0 = work.top + band.begin, y1 = work.top + band.end;
    ClearWork(pictureLayer, work, y0, y1);
    if (s.border.on) ClearWork(borderLayer, work, y0, y1);
    if (silhouette)
      std::memset(shadowMask + static_cast<size_t>(band.begin) * workCols, 0,
                  static_cast<size_t>(band.end - band.begin) * workCols);
    else if (s.shadow.on)
      ClearWork(shadowLayer, work, y0, y1);
  });

  CFreeformPiP& renderer = state.renderer;
  const int32_t sourceCorners[8] = {0, 0, w, 0, w, h, 0, h};
  const int32_t targetCorners[8] = {s.corners[0].x, s.corners[0].y, s.corners[1].x, s.corners[1].y,
                                    s.corners[2].x, s.corners[2].y, s.corners[3].x, s.corners[3].y};
  renderer.SetFrameSize(w, h, w, h);
  renderer.SetSimdLevel(level);
  renderer.SetSourceCorners(sourceCorners, 4);
  renderer.SetTargetCorners(targetCorners, 4);
  if (renderer.Render(picture, pictureLayer.GetBuffer(), pool, threads) == 0) return E_FAIL;

  // Views of the work rectangle; gradient rectangles move with the view's origin. The blurs and
  // blends give the same bytes at every processor level, so the layers use the frame's.
  CImageARGB pictureView, borderView, shadowView;
  AttachView(pictureView, pictureLayer, work, level);
  if (s.border.on) AttachView(borderView, borderLayer, work, level);
  // Bands of the work rows: nothing outside them is read.
  auto drawBorder = [&](const StripRange& band) {
    if (borderBlocks)
      std::fill(touched.rows + band.begin, touched.rows + band.end, uint64_t{0});
    DrawQuadBorderRows(s.corners, borderLayer.GetBuffer(), pictureLayer.GetBuffer(), w, h,
                       s.borderWidth, s.border.colour1, work.top + band.begin,
                       work.top + band.end, borderBlocks ? &touched : nullptr);
  };
  // A band of source rows stamps the same band of rows moved by dy: bands stay apart.
  auto stamp = [&](int32_t begin, int32_t end) {
    const PixelRect scan{work.left, work.top + begin, work.right, work.top + end};
    const uint8_t* first = s.picture.on ? pictureLayer.GetBuffer() : nullptr;
    const uint8_t* second = s.border.on ? borderLayer.GetBuffer() : nullptr;
    if (silhouette)
      StampMask(shadowMask, workCols, work, first, second, w, h, s.dx, s.dy, scan);
    else
      StampSilhouettes(shadowLayer.GetBuffer(), first, second, w, h, s.dx, s.dy,
                       s.shadow.colour1, scan);
  };
  if (!borderGradient && !(s.keyOn && ayuv)) {
    // Stroke, key and stamps in one pass: each band draws its stroke, then keys and stamps a
    // chunk of rows at a time while the chunk is in cache. The key of a band's last row reads
    // the colours of the next band's first, which nothing writes any more.
    const int32_t passRows = RowsPerChunk(workCols, 64 * 1024);
    RunStrips(pool, StripsFor(pool, threads, workRows), [&](int32_t index, int32_t count) {
      const StripRange band = StripOf(index, count, workRows);
      if (s.border.on) drawBorder(band);
      for (int32_t y0 = band.begin; y0 < band.end; y0 += passRows) {
        const int32_t y1 = std::min(band.end, y0 + passRows);
        // The border was cut out with the unkeyed picture, so keyed areas do not open it.
        if (s.keyOn) KeyRows(pictureView, s.keyColour, s.keyTolerance, y0, y1);
        if (s.shadow.on) stamp(y0, y1);
      }
    });
  } else {
    if (s.border.on) {
      RunStrips(pool, StripsFor(pool, threads, workRows), [&](int32_t index, int32_t count) {
        drawBorder(StripOf(index, count, workRows));
      });
      if (borderGradient)
        borderView.GradientFill(left - work.left, top - work.top, right - work.left,
                                bottom - work.top, s.border.direction, s.border.colour1,
                                s.border.colour2);
    }
    if (s.keyOn && !KeyPictureLayer(pictureView, s.keyColour, s.keyTolerance, ayuv, level,
                                    state.keyed[0], pool, threads))
      return E_FAIL;
    if (s.shadow.on) {
      RunStrips(pool, StripsFor(pool, threads, workRows), [&](int32_t index, int32_t count) {
        const StripRange band = StripOf(index, count, workRows);
        stamp(band.begin, band.end);
      });
    }
  }
  if (s.shadow.on && !silhouette) {
    AttachView(shadowView, shadowLayer, work, level);
    if (s.shadow.colour1 != s.shadow.colour2)
      shadowView.GradientFill(left + s.dx - work.left, top + s.dy - work.top,
                              right + s.dx - work.left, bottom + s.dy - work.top,
                              s.shadow.direction, s.shadow.colour1, s.shadow.colour2);
    BlurLayer(shadowView, s.shadow.radius, work, blurImage[kShadowLayer], spare, state.blurBands,
              pool, threads);
  }
  if (s.border.on)
    BlurLayer(borderView, s.border.radius, work, blurImage[kBorderLayer], spare, state.blurBands,
              pool, threads);
  if (s.picture.on)
    BlurLayer(pictureView, s.picture.radius, work, blurImage[kPictureLayer], spare,
              state.blurBands, pool, threads);

  // Bottom to top: shadow, border, picture; each band of rows blends its own pixels, a few
  // rows at a time through all three layers, so the output rows stay in cache between them.
  CImageARGB out(b->output, w, h, static_cast<int32_t>(view.Pitch()));
  CImageARGB outView;
  AttachView(outView, out, work, level);
  RunStrips(pool, blendStrips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, workRows);
    int32_t* scratch = state.bandScratch.data() + bandInts * static_cast<size_t>(index);
    std::optional<SilhouetteBlur> shadowBlur;
    CImageARGB shadowChunk;
    if (silhouette) {
      shadowBlur.emplace(shadowMask, workCols, workCols, workRows, s.shadow.radius,
                         s.shadow.colour1, scratch);
      scratch += SilhouetteBlur::ScratchInts(workCols);
    }
    CImageARGB to, from;
    for (int32_t y0 = rows.begin; y0 < rows.end; y0 += chunkRows) {
      const int32_t y1 = std::min(rows.end, y0 + chunkRows);
      BandOf(to, outView, y0, y1);
      auto blend = [&](const CImageARGB& layer, uint8_t opacity) {
        BandOf(from, layer, y0, y1);
        to.AlphaBlend(from, opacity);
      };
      if (silhouette) {
        shadowChunk.Attach(reinterpret_cast<uint8_t*>(scratch), workCols, y1 - y0, workCols * 4);
        shadowChunk.SetSimdLevel(level);
        shadowBlur->Rows(y0, y1, shadowChunk);
        to.AlphaBlend(shadowChunk, Opacity(s.master, s.shadow.opacity));
      } else if (s.shadow.on) {
        blend(shadowView, Opacity(s.master, s.shadow.opacity));
      }
      if (borderBlocks) {
        for (int32_t y = y0; y < y1; ++y)
          BlendBlocks(to, borderView, touched, y - y0, y, workCols,
                      Opacity(s.master, s.border.opacity));
      } else if (s.border.on) {
        blend(borderView, Opacity(s.master, s.border.opacity));
      }
      if (s.picture.on) blend(pictureView, Opacity(s.master, s.picture.opacity));
    }
  });
  return S_OK;
}

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (FreeformInstance* b = InstanceOf<FreeformInstance>(c)) {
      delete b->state;
      *b = FreeformInstance{};
    }
    return S_OK;
  });
}

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult SetInput(int32_t index, DspFrameContext* ctx) {
  return Guarded(ctx, [index](DspFrameContext& c) {
    FreeformInstance* b = InstanceOf<FreeformInstance>(c);
    if (b == nullptr) return E_FAIL;
    (index == 0 ? b->background : b->picture) = c.frameBuffer;
    return S_OK;
  });
}

DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    FreeformInstance* b = InstanceOf<FreeformInstance>(c);
    if (b == nullptr) return E_FAIL;
    // A repeated Prepare replaces the state instead of stranding it.
    auto state = std::make_unique<FreeformState>();
    delete b->state;
    b->state = state.release();
    return S_OK;
  });
}

DspResult Process(DspFrameContext* ctx) { return Guarded(ctx, ProcessFrame); }

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pi_Freeform", "IDS_DSP_Pi_Freeform_Name",
                          "IDS_DSP_Pi_Freeform_Desc", "jvp", "vantorel"},
              PictureInPictureAttributes(), kParams, kInstanceDataSize,
              EffectCallbacks{&Release, &SetInput, &Process, &Prepare, &Unprepare});

}  // namespace qfx::freeform
