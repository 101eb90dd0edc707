// The resampling kernels' edge values, their shared instances and the contributor lists.
#include "freeform/resample_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace qfx::freeform;

// Copies the bytes, since reading a float through a uint32_t pointer is undefined. Bits also tell
// apart what == does not, such as 0 and -0.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(ResampleFilter, KernelValuesAtTheirEdges) {
  struct Case {
    int32_t kind;
    float x, expected;
  };
  // The box takes in 0.5 but not -0.5, so a centre halfway between two pixels counts just one of
  // them. The values here must match exactly; rounded results are checked after the loop.
  const Case cases[] = {
      {kFilterPoint, 0.99f, 1.0f},
      {kFilterPoint, 1.0f, 0.0f},
      {kFilterPoint, -1.0f, 0.0f},
      {kFilterBox, -0.5f, 0.0f},
      {kFilterBox, 0.5f, 1.0f},
      {kFilterBox, 0.0f, 1.0f},
      {kFilterTriangle, 1.0f, 0.0f},
      {kFilterTriangle, -0.25f, 0.75f},
      {kFilterMitchell, 0.0f, 8.0f / 9.0f},
      {kFilterMitchell, 2.0f, 0.0f},
      {kFilterMitchell, -2.5f, 0.0f},
      {kFilterLanczos3, 0.0f, 1.0f},
      {kFilterLanczos3, 3.0f, 0.0f},
      {kFilterLanczos3, -3.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " x " << c.x);
    EXPECT_EQ(FilterOfKind(c.kind).Weight(c.x), c.expected);
  }
  // At a = 1 the outer polynomial gives 1/18 to single precision.
  EXPECT_NEAR(FilterOfKind(kFilterMitchell).Weight(1.0f), 1.0f / 18.0f, 1e-6f);
  EXPECT_NEAR(FilterOfKind(kFilterMitchell).Weight(-1.0f), 1.0f / 18.0f, 1e-6f);
  // Lanczos3 crosses zero at the whole numbers inside its support.
  EXPECT_NEAR(FilterOfKind(kFilterLanczos3).Weight(1.0f), 0.0f, 1e-6f);
  // sinc(0.5) * sinc(0.5 / 3) = 0.63662 * 0.95493 = 0.60793.
  EXPECT_NEAR(FilterOfKind(kFilterLanczos3).Weight(0.5f), 0.6079271f, 1e-6f);
}

TEST(ResampleFilter, SupportsAndSharedInstances) {
  // Indexed by kind number, so renumbering the kinds means reordering this table.
  const float supports[5] = {0.5f, 0.5f, 1.0f, 2.0f, 3.0f};
  for (int32_t kind = 0; kind < 5; ++kind) {
    EXPECT_EQ(FilterOfKind(kind).Support(), supports[kind]);
    // Equal addresses show that repeated calls hand out one object per kind.
    EXPECT_EQ(&FilterOfKind(kind), &FilterOfKind(kind));
  }
  // A kind outside 0..4, on either side, falls back to the Lanczos3 instance.
  EXPECT_EQ(&FilterOfKind(7), &FilterOfKind(kFilterLanczos3));
  EXPECT_EQ(&FilterOfKind(-1), &FilterOfKind(kFilterLanczos3));
}

TEST(ResampleFilter, MitchellCoefficientBits) {
  const ResampleFilterMitchell m;
  const uint32_t expected[7] = {0x3F638E39, 0xC0000000, 0x3F955555, 0x3FE38E39,
                                0xC0555555, 0x40000000, 0xBEC71C71};
  const float fields[7] = {m.p0, m.p2, m.p3, m.q0, m.q1, m.q2, m.q3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Bits(fields[i]), expected[i]) << i;
  EXPECT_EQ(Bits(0.999f), 0x3F7FBE77u);  // the map's upper clamp
}

// Returns what one call appended: the first pixel's index, the number of weights, then the
// weights. The count returned by AppendContributors covers all of these floats but not the -7
// already there.
std::vector<float> List(int32_t kind, float centre, int32_t extent, float scale) {
  std::vector<float> out = {-7.0f};  // lists append after what is there
  const int32_t n = AppendContributors(FilterOfKind(kind), centre, extent, scale, &out);
  EXPECT_EQ(static_cast<size_t>(n) + 1, out.size());
  return std::vector<float>(out.begin() + 1, out.end());
}

TEST(ResampleFilter, ContributorLists) {
  struct Case {
    const char* what;
    int32_t kind;
    float centre;
    int32_t extent;
    float scale;
    std::vector<float> expected;
  };
  // At half scale the triangle reaches 2 pixels each way: pixels 3 to 7 weigh 0, 0.5, 1, 0.5, 0,
  // and dividing by their sum of 2 gives the row below. When the sum is 0, as at scale 0, the
  // weights stay 0. A window wholly past the border keeps its start and has a count of 0.
  const Case cases[] = {
      {"triangle at a whole centre", kFilterTriangle, 5.0f, 10, 1.0f, {4, 3, 0, 1, 0}},
      {"scale above 1 is limited", kFilterTriangle, 5.0f, 10, 3.0f, {4, 3, 0, 1, 0}},
      {"clipped at the left border", kFilterTriangle, 0.0f, 10, 1.0f, {0, 2, 1, 0}},
      {"clipped at the right border", kFilterTriangle, 9.0f, 10, 1.0f, {8, 2, 0, 1}},
      {"half scale widens the window",
       kFilterTriangle,
       5.0f,
       10,
       0.5f,
       {3, 5, 0, 0.25f, 0.5f, 0.25f, 0}},
      {"box at the right border", kFilterBox, 10.0f, 10, 1.0f, {10, 0}},
      {"point at the right border", kFilterPoint, 10.0f, 10, 1.0f, {10, 0}},
      {"half-scale box at the border", kFilterBox, 10.0f, 10, 0.5f, {9, 1, 0}},
      {"zero span: every weight 0", kFilterTriangle, 2.0f, 4, 0.0f, {0, 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(List(c.kind, c.centre, c.extent, c.scale), c.expected);
  }
}

TEST(ResampleFilter, WeightsAreRenormalisedNearTheBorders) {
  for (int32_t kind : {kFilterTriangle, kFilterMitchell, kFilterLanczos3}) {
    for (float centre : {0.0f, 0.3f, 1.5f, 18.75f, 19.0f}) {
      for (float scale : {1.0f, 0.4f}) {
        SCOPED_TRACE(testing::Message() << kind << " " << centre << " " << scale);
        const std::vector<float> l = List(kind, centre, 20, scale);
        // Stops here if there is no weight, because the lines below read l[0] and l[1] and sum
        // from the third element.
        ASSERT_GE(l.size(), 3u);
        EXPECT_GE(l[0], 0.0f);
        EXPECT_LE(l[0] + l[1], 20.0f);
        EXPECT_NEAR(std::accumulate(l.begin() + 2, l.end(), 0.0f), 1.0f, 1e-5f);
      }
    }
  }
}

}  // namespace
