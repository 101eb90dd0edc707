// The frame-size rule at its edges, the views it gives for each stereoView, and field rows.
#include <gtest/gtest.h>

#include <climits>

#include "fxkit/frame_view.h"

namespace qfx {
namespace {

TEST(FrameSizeRule, EdgesOfTheRule) {
  struct Case {
    int64_t width, height, views;
    bool allowed;
  };
  constexpr int64_t kMaxStride = INT32_MAX / 8;  // 8 x stride bytes fits an int32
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
  const Case cases[] = {
      {StereoUse::kFollowView, 0, S_OK, 7, 0, 0},
      {StereoUse::kFollowView, 1, S_OK, 14, 0, 1},
      {StereoUse::kFollowView, 2, S_OK, 14, 7, 2},
      {StereoUse::kFollowView, 3, E_FAIL, 0, 0, 0},
      {StereoUse::kFollowView, -1, E_FAIL, 0, 0, 0},
      {StereoUse::kWholeFrame, 2, S_OK, 7, 0, 0},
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
  EXPECT_EQ(ViewOfFrame(ctx, StereoUse::kFollowView, &v), E_FAIL);
  EXPECT_EQ(ViewOfFrame(ctx, StereoUse::kWholeFrame, &v), S_OK);
}

TEST(FieldRows, EveryRowOrEveryOther) {
  struct Case {
    int32_t fieldMode, height, first, step, count;
  };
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
  EXPECT_TRUE(WorkingSizeAllowed(16384, 1000, 4096, 1000));
  EXPECT_FALSE(WorkingSizeAllowed(16385, 1000, 20000, 1000));
  EXPECT_FALSE(WorkingSizeAllowed(4 * 720 + 1, 480, 720, 480));
}

TEST(ModuleHandle, ComesFromTheRowsModuleRecord) {
  DspFrameContext ctx{};
  EXPECT_EQ(ModuleHandleOf(ctx), nullptr);
  DspEffectInfo row{};
  ctx.effectInfo = &row;
  EXPECT_EQ(ModuleHandleOf(ctx), nullptr);
  DspModuleInfo module{};
  int marker = 0;
  module.moduleHandle = &marker;
  row.module = &module;
  EXPECT_EQ(ModuleHandleOf(ctx), &marker);
}

}  // namespace
}  // namespace qfx
