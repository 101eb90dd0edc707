// Work images are made once per size and kept: frames of a steady size reuse the same pixels.
#include <gtest/gtest.h>

#include "fxkit/work_images.h"

namespace qfx {
namespace {

TEST(WorkImages, KeptWhileTheSizeHolds) {
  WorkImages<2> work;
  EXPECT_TRUE(work.Fits(0, 0));
  work.Fit(33, 7, 0);
  ASSERT_TRUE(work.Fits(33, 7));
  const uint8_t* first = work[0].GetBuffer();
  const uint8_t* second = work[1].GetBuffer();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(work[1].GetWidth(), 33);
  EXPECT_EQ(work[1].GetHeight(), 7);
  for (int frame = 0; frame < 5; ++frame) {
    work.Fit(33, 7, frame % 2);
    EXPECT_EQ(work[0].GetBuffer(), first);
    EXPECT_EQ(work[1].GetBuffer(), second);
  }
  work.Fit(34, 7, 0);
  EXPECT_TRUE(work.Fits(34, 7));
  EXPECT_FALSE(work.Fits(33, 7));
  EXPECT_EQ(work[0].GetWidth(), 34);
  work.Clear();
  EXPECT_TRUE(work.Fits(0, 0));
  EXPECT_EQ(work[0].GetBuffer(), nullptr);
}

}  // namespace
}  // namespace qfx
