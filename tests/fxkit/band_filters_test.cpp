// The band blurs: rows of BlurRowsTo / AlphaBlurRowsTo cut into any number of bands give the
// bytes of one BlurTo / AlphaBlurTo over the whole image, at every SIMD level, on odd sizes and
// padded pitches, and write nothing outside their rows.
#include "fxkit/band_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../common/pixel_buffer.h"
#include "fxkit/strip_runner.h"

namespace qfx {
namespace {

using qfx_test::PixelBuffer;

using QFXImageUtility::CImageARGB;

struct Blur {
  const char* name;
  void (*whole)(const CImageARGB& src, CImageARGB& dst, int32_t radius);
  void (*band)(const CImageARGB& src, CImageARGB& dst, int32_t radius, int32_t y0, int32_t y1);
};
const Blur kBlurs[] = {
    {"box", [](const CImageARGB& a, CImageARGB& b, int32_t r) { a.BlurTo(b, r); }, &BlurRowsTo},
    {"alpha", [](const CImageARGB& a, CImageARGB& b, int32_t r) { a.AlphaBlurTo(b, r); },
     &AlphaBlurRowsTo},
};

TEST(BandFilters, BandsOfTheBlurGiveTheWholeBlur) {
  struct Shape {
    int width, height, padding;
  };
  const Shape shapes[] = {{1, 1, 0}, {3, 5, 4}, {37, 23, 12}, {65, 9, 0}, {129, 67, 20}};
  uint32_t seed = 11;
  for (const Blur& blur : kBlurs)
    for (const Shape& s : shapes)
      for (int level : {0, 3, 4})
        for (int radius : {0, 1, 2, 5, 40}) {
          SCOPED_TRACE(::testing::Message()
                       << blur.name << " " << s.width << "x" << s.height << " pad " << s.padding
                       << " level " << level << " radius " << radius << " seed " << seed);
          PixelBuffer source(s.width, s.height, 4, s.padding, seed++);
          PixelBuffer whole(s.width, s.height, 4, s.padding, seed);
          const auto src = source.Argb(level);
          auto dst = whole.Argb(level);
          blur.whole(src, dst, radius);
          for (int bands : {1, 2, 3, 7, 8}) {
            // Same padding bytes as `whole` before the blur, so the allocations compare whole.
            PixelBuffer banded(s.width, s.height, 4, s.padding, seed);
            auto out = banded.Argb(level);
            for (int i = 0; i < bands; ++i) {
              const StripRange rows = StripOf(i, bands, s.height);
              blur.band(src, out, radius, rows.begin, rows.end);
            }
            EXPECT_EQ(banded.bytes, whole.bytes) << bands << " bands";
          }
          ++seed;
        }
}

TEST(BandFilters, ABandWritesOnlyItsRows) {
  PixelBuffer source(41, 30, 4, 8, 5);
  const auto src = source.Argb(4);
  PixelBuffer out(41, 30, 4, 8, 6);
  const std::vector<uint8_t> before = out.bytes;
  auto dst = out.Argb(4);
  BlurRowsTo(src, dst, 3, 10, 17);
  for (int y = 0; y < 30; ++y) {
    const size_t begin = static_cast<size_t>(y) * out.pitch;
    const bool inBand = y >= 10 && y < 17;
    const bool same = std::equal(out.bytes.begin() + begin, out.bytes.begin() + begin + out.pitch,
                                 before.begin() + begin);
    EXPECT_EQ(same, !inBand) << "row " << y;
  }
  // Rows outside the image and sizes that differ do nothing.
  const std::vector<uint8_t> after = out.bytes;
  BlurRowsTo(src, dst, 3, 30, 40);
  BlurRowsTo(src, dst, 3, -5, 0);
  BlurRowsTo(src, dst, -1, 0, 30);
  PixelBuffer other(40, 30, 4, 8, 7);
  auto small = other.Argb(4);
  const std::vector<uint8_t> otherBefore = other.bytes;
  BlurRowsTo(src, small, 3, 0, 30);
  EXPECT_EQ(out.bytes, after);
  EXPECT_EQ(other.bytes, otherBefore);
}

TEST(BandFilters, BandOfViewsTheRowsAtTheLevel) {
  PixelBuffer buffer(9, 12, 4, 4, 3);
  auto image = buffer.Argb(3);
  QFXImageUtility::CImageARGB band;
  BandOf(band, image, 4, 9);
  EXPECT_EQ(band.GetBuffer(), buffer.at(0, 4));
  EXPECT_EQ(band.GetWidth(), 9);
  EXPECT_EQ(band.GetHeight(), 5);
  EXPECT_EQ(band.GetPitch(), buffer.pitch);
  EXPECT_EQ(band.GetSimdLevel(), image.GetSimdLevel());
}

}  // namespace
}  // namespace qfx
