// The strip-wise AYUV round trip equals converting the whole frame, changing it and converting
// it back; rows outside the set and the row padding keep their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../common/pixel_buffer.h"
#include "fxkit/ayuv_strips.h"
#include "imageutil/image_utility.h"

namespace qfx {
namespace {

using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;

// Something per pixel the strip body and the whole-frame reference both do.
void Invert(uint8_t* rows, ptrdiff_t pitch, int32_t width, int32_t count) {
  for (int32_t y = 0; y < count; ++y)
    for (int32_t x = 0; x < width * 4; ++x)
      if (x % 4 != 3) rows[y * pitch + x] = static_cast<uint8_t>(255 - rows[y * pitch + x]);
}

TEST(AyuvStrips, StripRowsKeepAbout64KiB) {
  EXPECT_EQ(ArgbStripRows(1), 16384);
  EXPECT_EQ(ArgbStripRows(1920), 8);
  EXPECT_EQ(ArgbStripRows(16384), 1);
  EXPECT_EQ(ArgbStripRows(100000), 1);
  EXPECT_EQ(ArgbStripRows(0), 16384);
}

TEST(AyuvStrips, EqualsTheWholeFrameTrip) {
  struct Case {
    int32_t width, height, padPixels, step, first;
  };
  // 1000 pixels make 16-row strips, so 37 rows take three strips with a short last one.
  const Case cases[] = {{1000, 37, 3, 1, 0}, {1000, 37, 0, 2, 1}, {61, 5, 1, 1, 0},
                        {1, 1, 0, 1, 0},     {333, 301, 7, 2, 0}, {17000, 3, 5, 1, 0}};
  for (const Case& c : cases) {
    for (int32_t level : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " pad " << c.padPixels
                                        << " step " << c.step << " level " << level);
      const int32_t pitch = (c.width + c.padPixels) * 4;
      const size_t bytes = static_cast<size_t>(pitch) * c.height;
      const std::vector<uint8_t> input =
          qfx_test::RandomBytes(bytes, 7u + static_cast<uint32_t>(c.width));
      std::vector<uint8_t> output = qfx_test::RandomBytes(bytes, 99u);
      const std::vector<uint8_t> before = output;
      const int32_t rows = c.height > c.first ? (c.height - c.first + c.step - 1) / c.step : 0;
      const ptrdiff_t rowPitch = static_cast<ptrdiff_t>(pitch) * c.step;
      const size_t start = static_cast<size_t>(pitch) * c.first;

      std::vector<int32_t> firsts;
      const StripFrame frame{input.data() + start, rowPitch, output.data() + start, rowPitch,
                             c.width, rows, level};
      ThroughArgbStrips(frame, [&](uint8_t* strip, ptrdiff_t stripPitch, int32_t first,
                                   int32_t count) {
        firsts.push_back(first);
        Invert(strip, stripPitch, c.width, count);
      });

      // The reference: the whole set of rows at once.
      std::vector<uint8_t> expected = before;
      CImageAYUV whole(const_cast<uint8_t*>(input.data()) + start, c.width, rows,
                       static_cast<int32_t>(rowPitch));
      whole.SetSimdLevel(level);
      CImageARGB argb;
      argb.Create(c.width, rows);
      whole.ToARGB(argb);
      Invert(argb.GetBuffer(), argb.GetPitch(), c.width, rows);
      argb.SetSimdLevel(level);
      CImageAYUV target(expected.data() + start, c.width, rows, static_cast<int32_t>(rowPitch));
      argb.ToAYUV(target);

      EXPECT_EQ(output, expected);  // the rows of the set, and every other byte untouched
      ASSERT_FALSE(firsts.empty());
      EXPECT_EQ(firsts[0], 0);
      for (size_t i = 1; i < firsts.size(); ++i)
        EXPECT_EQ(firsts[i] - firsts[i - 1], ArgbStripRows(c.width));
    }
  }
}

TEST(AyuvStrips, InPlaceEqualsSeparateOutput) {
  constexpr int32_t kW = 700, kH = 50;
  const std::vector<uint8_t> input = qfx_test::RandomBytes(kW * kH * 4, 5);
  std::vector<uint8_t> separate(input.size(), 0);
  std::vector<uint8_t> inPlace = input;
  auto body = [](uint8_t* strip, ptrdiff_t pitch, int32_t, int32_t count) {
    Invert(strip, pitch, kW, count);
  };
  ThroughArgbStrips(StripFrame{input.data(), kW * 4, separate.data(), kW * 4, kW, kH, 1}, body);
  ThroughArgbStrips(StripFrame{inPlace.data(), kW * 4, inPlace.data(), kW * 4, kW, kH, 1}, body);
  EXPECT_EQ(inPlace, separate);
}

}  // namespace
}  // namespace qfx
