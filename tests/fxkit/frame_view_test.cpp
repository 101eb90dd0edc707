// The frame-size rule at its edges, the views it gives for each stereoView, and field rows.
#include "fxkit/frame_view.h"

#include <gtest/gtest.h>

#include <climits>

namespace qfx {
namespace {

// Pins the arithmetic that turns a frame's size, stereo call, field mode and aspect into what the
// effects work on; no pixels are rendered. Most tests walk a table of cases under one loop, with
// limits given as neighbouring pairs, the last accepted value next to the first refused one. A
// frame passes the size rule first, then gets a view with stride and offset, a row set, and a
// canvas with its own, tighter bound. The tests share no state, so each can be read and run alone.
TEST(FrameSizeRule, EdgesOfTheRule) {
  struct Case {
    int64_t width, height, views;
    bool allowed;
  };
  // INT32_MAX / 8 is 268435455, and 8 times that is 2147483640, which fits; one more pixel gives
  // 2147483648, which does not. With two views the stride is twice the width, so the widest frame
  // is 134217727.
  constexpr int64_t kMaxStride = INT32_MAX / 8;  // 8 x stride bytes fits an int32
  // The pixel count has its own limit: 2 x 1073741824 is 2^31, one over INT32_MAX, although the
  // row is short. The fields are 64-bit so that such sizes can be written down at all. A view
  // count other than 1 or 2 is refused.
  const Case cases[] = {
      {1, 1, 1, true},
      {20000, 1000, 1, true},  // wider than the working bound: the frame itself is never bound
      {20000, 1000, 2, true},
      {0, 1, 1, false},
      {1, 0, 1, false},
      {-5, 10, 1, false},
      {kMaxStride, 1, 1, true},
      {kMaxStride + 1, 1, 1, false},
      {kMaxStride / 2, 1, 2, true},
      {kMaxStride / 2 + 1, 1, 2, false},
      {1, INT32_MAX, 1, true},  // pixel count exactly INT32_MAX
      {2, INT32_MAX / 2 + 1, 1, false},
      {46341, 46341, 1, false},  // 2^31 + 81 pixels
      {46340, 46340, 1, true},
      {1, 1, 0, false},
      {1, 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " views " << c.views);
    EXPECT_EQ(FrameSizeAllowed(c.width, c.height, c.views), c.allowed);
  }
}

TEST(FrameSizeRule, ViewsOfEachStereoCall) {
  struct Case {
    StereoUse use;
    int32_t stereoView;
    DspResult result;
    int32_t stride, offset, view;
  };
  // With a width of 7, views 1 and 2 lie side by side in rows of 14 pixels, the second starting at
  // pixel 7. kWholeFrame ignores stereoView, so even 9 is accepted there.
  const Case cases[] = {
      {StereoUse::kFollowView, 0, S_OK, 7, 0, 0},    {StereoUse::kFollowView, 1, S_OK, 14, 0, 1},
      {StereoUse::kFollowView, 2, S_OK, 14, 7, 2},   {StereoUse::kFollowView, 3, E_FAIL, 0, 0, 0},
      {StereoUse::kFollowView, -1, E_FAIL, 0, 0, 0}, {StereoUse::kWholeFrame, 2, S_OK, 7, 0, 0},
      {StereoUse::kWholeFrame, 9, S_OK, 7, 0, 0},
  };
  for (const Case& c : cases) {
    DspFrameContext ctx{};
    ctx.width = 7;
    ctx.height = 5;
    ctx.stereoView = c.stereoView;
    FrameView v;
    v.width = -1;  // untouched on refusal
    SCOPED_TRACE(c.stereoView);
    ASSERT_EQ(ViewOfFrame(ctx, c.use, &v), c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(v.width, -1);
      continue;
    }
    EXPECT_EQ(v.width, 7);
    EXPECT_EQ(v.height, 5);
    EXPECT_EQ(v.stride, c.stride);
    EXPECT_EQ(v.offset, c.offset);
    EXPECT_EQ(v.view, c.view);
    EXPECT_EQ(v.Pitch(), c.stride * 4);
    // The byte count covers both halves of a stereo row: stride 14 over 5 rows at 4 bytes a pixel
    // is 280.
    EXPECT_EQ(v.BufferBytes(), static_cast<size_t>(c.stride) * 5 * 4);
    uint8_t buffer[4];
    EXPECT_EQ(v.At(buffer), buffer + c.offset * 4);
  }
}

TEST(FrameSizeRule, AStereoFrameIsBoundByItsDoubleRow) {
  DspFrameContext ctx{};
  ctx.width = INT32_MAX / 8;
  ctx.height = 1;
  FrameView v;
  EXPECT_EQ(ViewOfFrame(ctx, StereoUse::kFollowView, &v), S_OK);
  ctx.stereoView = 1;
  // The width alone is at the limit, so doubling it to 536870910 breaks the rule. The whole-frame
  // call on the same context keeps a stride of one width and still passes.
  EXPECT_EQ(ViewOfFrame(ctx, StereoUse::kFollowView, &v), E_FAIL);
  EXPECT_EQ(ViewOfFrame(ctx, StereoUse::kWholeFrame, &v), S_OK);
}

TEST(FieldRows, EveryRowOrEveryOther) {
  struct Case {
    int32_t fieldMode, height, first, step, count;
  };
  // With 5 rows, mode 1 takes rows 0, 2 and 4 and mode 2 takes rows 1 and 3. Mode 2 on a single
  // row has nothing to do: first is 1, past the end, and count is 0. Mode 3 acts like mode 0.
  const Case cases[] = {{0, 5, 0, 1, 5}, {1, 5, 0, 2, 3}, {2, 5, 1, 2, 2}, {2, 1, 1, 2, 0},
                        {1, 1, 0, 2, 1}, {3, 4, 0, 1, 4}, {0, 0, 0, 1, 0}};
  for (const Case& c : cases) {
    const RowSet rows = FieldRows(c.fieldMode, c.height);
    SCOPED_TRACE(::testing::Message() << "mode " << c.fieldMode << " height " << c.height);
    EXPECT_EQ(rows.first, c.first);
    EXPECT_EQ(rows.step, c.step);
    EXPECT_EQ(rows.count, c.count);
  }
}

TEST(WorkingBound, OnlyDerivedSizesAreBound) {
  // The derived size comes first, the frame second. 16384 meets both limits exactly, being 4 x
  // 4096; 16385 fails on the absolute limit although the frame is wider still; 2881 fails only for
  // exceeding 4 x 720.
  EXPECT_TRUE(WorkingSizeAllowed(16384, 1000, 4096, 1000));
  EXPECT_FALSE(WorkingSizeAllowed(16385, 1000, 20000, 1000));
  EXPECT_FALSE(WorkingSizeAllowed(4 * 720 + 1, 480, 720, 480));
}

TEST(DisplayCanvas, ShapeFitAndBound) {
  using F = DisplayFit;
  struct Case {
    int64_t w, h, ax, ay;
    DisplayFit fit;
    bool allowed;
    int32_t cw, ch;
    bool square;
  };
  // The free side is truncated: 240 x 16 / 9 gives 426 and, for the portrait frame, 240 x 9 / 16
  // gives 135. Square is decided by the shape and not the resulting size, so 200001:10000 gives
  // 20000 columns and is still not square.
  const Case cases[] = {
      {320, 240, 0, 0, F::kKeepHeight, true, 320, 240, true},  // 0 stands for the frame's side
      {320, 240, 8, 6, F::kKeepHeight, true, 320, 240, true},
      {320, 240, 16, 9, F::kKeepHeight, true, 426, 240, false},
      {240, 320, 16, 9, F::kKeepHeight, true, 568, 320, false},
      {240, 320, 16, 9, F::kKeepShorterSide, true, 240, 135, false},  // portrait: width kept
      {320, 240, 16, 9, F::kKeepShorterSide, true, 426, 240, false},
      // A frame of its own shape is never held to the working bound, wide as it may be.
      {20000, 1000, 0, 0, F::kKeepHeight, true, 20000, 1000, true},
      {20000, 1000, 20, 1, F::kKeepShorterSide, true, 20000, 1000, true},
      // Truncation may give the frame's size back for another shape: not square, not bound.
      {20000, 1000, 200001, 10000, F::kKeepHeight, true, 20000, 1000, false},
      {1920, 1080, 64, 9, F::kKeepHeight, true, 7680, 1080, false},  // 4 times: allowed
      {1920, 1080, 65, 9, F::kKeepHeight, false, 0, 0, false},
      {8000, 6000, 3, 1, F::kKeepHeight, false, 0, 0, false},      // over 16384
      {1920, 1080, 1, 10000, F::kKeepHeight, false, 0, 0, false},  // nothing wide
      {320, 240, -4, 3, F::kKeepHeight, false, 0, 0, false},
      {0, 240, 4, 3, F::kKeepHeight, false, 0, 0, false},
      {INT32_MAX / 8 + 1, 1, 0, 0, F::kKeepHeight, false, 0, 0, false},  // the frame-size rule
  };
  for (const Case& c : cases) {
    DisplayCanvas d;
    const bool allowed = DisplayCanvasFor(c.w, c.h, c.ax, c.ay, c.fit, &d);
    ASSERT_EQ(allowed, c.allowed) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
    if (!allowed) continue;
    EXPECT_EQ(d.width, c.cw) << c.w << "x" << c.h << " " << c.ax << ":" << c.ay;
    EXPECT_EQ(d.height, c.ch);
    EXPECT_EQ(d.square, c.square);
  }
}

TEST(ModuleHandle, ComesFromTheRowsModuleRecord) {
  DspFrameContext ctx{};
  EXPECT_EQ(ModuleHandleOf(ctx), nullptr);
  DspEffectInfo row{};
  ctx.effectInfo = &row;
  // The handle is reached through two links, effectInfo and then module, and a null at either one
  // gives null.
  EXPECT_EQ(ModuleHandleOf(ctx), nullptr);
  DspModuleInfo module{};
  int marker = 0;
  module.moduleHandle = &marker;
  row.module = &module;
  EXPECT_EQ(ModuleHandleOf(ctx), &marker);
}

}  // namespace
}  // namespace qfx
