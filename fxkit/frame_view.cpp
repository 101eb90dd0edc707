// The view of a frame, the frame-size rule and field rows.
#include "fxkit/frame_view.h"

#include <climits>

namespace qfx {

bool FrameSizeAllowed(int64_t width, int64_t height, int64_t views) {
  if (width <= 0 || height <= 0 || views < 1 || views > 2) return false;
  const int64_t stride = views * width;
  // Field rows are two buffer rows apart; pitches are int32 bytes, pixel counts int32.
  return stride <= INT32_MAX / 8 && stride * height <= INT32_MAX;
}

DspResult ViewOfFrame(const DspFrameContext& ctx, StereoUse use, FrameView* view) {
  const int32_t v = use == StereoUse::kFollowView ? ctx.stereoView : 0;
  if (v < 0 || v > 2) return E_FAIL;
  const int32_t views = v == 0 ? 1 : 2;
  if (!FrameSizeAllowed(ctx.width, ctx.height, views)) return E_FAIL;
  view->width = ctx.width;
  view->height = ctx.height;
  view->stride = views * ctx.width;
  view->offset = v == 2 ? ctx.width : 0;
  view->view = v;
  return S_OK;
}

bool DisplayCanvasFor(int64_t width, int64_t height, int64_t aspectX, int64_t aspectY,
                      DisplayFit fit, DisplayCanvas* canvas) {
  if (!FrameSizeAllowed(width, height, 1)) return false;
  const int64_t d = aspectX != 0 ? aspectX : width;
  const int64_t e = aspectY != 0 ? aspectY : height;
  if (d <= 0 || e <= 0) return false;
  int64_t cw = width, ch = height;
  if (fit == DisplayFit::kKeepHeight || width > height)
    cw = d * height / e;
  else
    ch = e * width / d;
  // Only a size taken from the display aspect is held to the working bound.
  if ((cw != width || ch != height) && !WorkingSizeAllowed(cw, ch, width, height)) return false;
  canvas->width = static_cast<int32_t>(cw);
  canvas->height = static_cast<int32_t>(ch);
  canvas->square = width * e == height * d;
  return true;
}

RowSet FieldRows(int32_t fieldMode, int32_t height) {
  RowSet rows;
  if (fieldMode == 1 || fieldMode == 2) {
    rows.first = fieldMode - 1;
    rows.step = 2;
  }
  rows.count = height > rows.first ? (height - rows.first + rows.step - 1) / rows.step : 0;
  return rows;
}

const void* ModuleHandleOf(const DspFrameContext& ctx) {
  if (ctx.effectInfo == nullptr || ctx.effectInfo->module == nullptr) return nullptr;
  return ctx.effectInfo->module->moduleHandle;
}

}  // namespace qfx
