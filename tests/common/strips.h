// Row-range kernels split into strips must give the bytes of one pass over the whole frame:
// what lets threads take any rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/pixel_buffer.h"

namespace qfx_test {

// Runs run(buffer, y_begin, y_end) over rows 0 .. dst.height on one copy of `dst`, and for each
// list of cuts over the strips between them (0, cut, ..., cut, height) on another copy; every
// split must leave the whole allocation, padding included, as the single pass left it.
template <class Run>
void ExpectStripsMatchWhole(const PixelBuffer& dst, const std::vector<std::vector<int>>& splits,
                            Run run, const std::string& what) {
  PixelBuffer whole = dst;
  run(whole, 0, dst.height);
  for (const std::vector<int>& cuts : splits) {
    PixelBuffer strips = dst;
    std::string where = what + ", cuts";
    int begin = 0;
    for (int cut : cuts) {
      run(strips, begin, cut);
      begin = cut;
      where += " " + std::to_string(cut);
    }
    run(strips, begin, dst.height);
    EXPECT_TRUE(SameBytes(strips, whole)) << where;
  }
}

}  // namespace qfx_test
