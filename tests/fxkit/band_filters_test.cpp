// The band blurs: rows of BlurRowsTo / AlphaBlurRowsTo cut into any number of bands give the
// bytes of one BlurTo / AlphaBlurTo over the whole image, at every SIMD level, on odd sizes and
// padded pitches, and write nothing outside their rows; BandBlur's glow, in bands and in steps
// that carry their sums on, gives the bytes of BlurTo then ScreenBlend.
#include "fxkit/band_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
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

// BlurTo then ScreenBlend over the whole image.
void WholeGlow(const CImageARGB& src, CImageARGB& dst, int32_t radius) {
  src.BlurTo(dst, radius);
  dst.ScreenBlend(src);
}

// Bands of a strip runner, each worked in steps of `step` rows on one BandBlur per band, as an
// effect works them: the glow of every step but a band's first carries the sums on.
void BandedGlow(std::vector<BandBlur>& blurs, const CImageARGB& src, CImageARGB& dst,
                int32_t radius, int bands, int step) {
  for (int i = 0; i < bands; ++i) {
    BandBlur& blur = blurs[static_cast<size_t>(i)];
    blur.Restart();
    const StripRange rows = StripOf(i, bands, src.GetHeight());
    for (int y = rows.begin; y < rows.end; y += step)
      blur.GlowRows(src, dst, radius, y, std::min(y + step, rows.end));
  }
}

TEST(BandFilters, GlowInBandsAndStepsGivesTheBlurThenTheScreen) {
  struct Shape {
    int width, height, padding;
  };
  // Narrow sums (up to 256 pixels a window), wide ones (r 8 and up) and the radius limit.
  const Shape shapes[] = {{1, 1, 0}, {3, 5, 4}, {37, 23, 12}, {70, 41, 0}, {129, 67, 20}};
  uint32_t seed = 301;
  std::vector<BandBlur> blurs(8);
  for (const Shape& s : shapes)
    for (int level : {0, 3, 4})
      for (int radius : {0, 1, 3, 7, 9, 40}) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " pad " << s.padding
                                          << " level " << level << " radius " << radius);
        PixelBuffer source(s.width, s.height, 4, s.padding, seed++);
        PixelBuffer whole(s.width, s.height, 4, s.padding + 3, seed);
        const auto src = source.Argb(level);
        auto dst = whole.Argb(level);
        WholeGlow(src, dst, radius);
        for (int bands : {1, 2, 3, 8})
          for (int step : {1, 4, 9, 64}) {
            PixelBuffer banded(s.width, s.height, 4, s.padding + 3, seed);
            auto out = banded.Argb(level);
            BandedGlow(blurs, src, out, radius, bands, step);
            EXPECT_EQ(banded.bytes, whole.bytes) << bands << " bands, steps of " << step;
          }
        ++seed;
      }
}

// The sums carry on only where they are the sums of the rows asked for: after Restart, after a
// change of source, radius or level, and across a step that leaves rows out, the glow is that
// of a fresh start; so is a source whose pixels changed under the same pointer once Restart
// has been called, as a strip does on each frame.
TEST(BandFilters, GlowCarriesItsSumsOnlyOntoTheRowsBelowThem) {
  const int w = 45, h = 40;
  PixelBuffer one(w, h, 4, 4, 21), two(w, h, 4, 4, 22);
  struct Step {
    const PixelBuffer* source;
    int radius, level, y0, y1;
    bool restart;
    bool changeSource;  // new pixels in `one` before the step
    bool plainBlurBetween = false;  // the same scratch blurs another image before the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"carried", {{&one, 3, 4, 0, 12, false, false}, {&one, 3, 4, 12, 40, false, false}}},
      {"restarted on new pixels",
       {{&one, 3, 4, 0, 12, false, false}, {&one, 3, 4, 12, 40, true, true}}},
      {"other source", {{&one, 3, 4, 0, 12, false, false}, {&two, 3, 4, 12, 40, false, false}}},
      {"other radius", {{&one, 3, 4, 0, 12, false, false}, {&one, 5, 4, 12, 40, false, false}}},
      {"other level", {{&one, 3, 3, 0, 12, false, false}, {&one, 3, 0, 12, 40, false, false}}},
      {"rows left out", {{&one, 3, 4, 0, 12, false, false}, {&one, 3, 4, 15, 40, false, false}}},
      {"rows again", {{&one, 3, 4, 0, 12, false, false}, {&one, 3, 4, 6, 40, false, false}}},
      {"wide window", {{&one, 12, 4, 0, 12, false, false}, {&one, 12, 4, 12, 40, true, true}}},
      {"portable", {{&one, 3, 0, 0, 12, false, false}, {&one, 3, 0, 12, 40, true, true}}},
      {"plain blur between",
       {{&one, 3, 4, 0, 12, false, false}, {&one, 3, 4, 12, 40, false, false, true}}},
  };
  for (const Case& c : cases) {
    PixelBuffer source = one;
    PixelBuffer got(w, h, 4, 4, 23);
    BandBlur blur;
    for (const Step& st : c.steps) {
      if (st.changeSource) {
        std::mt19937 rng(24);
        qfx_test::FillRandom(source.bytes.data(), source.bytes.size(), rng);
      }
      PixelBuffer& from = st.source == &one ? source : two;
      PixelBuffer want = got;
      {
        // The step's rows as a fresh BandBlur gives them.
        auto src = from.Argb(st.level);
        auto dst = want.Argb(st.level);
        BandBlur fresh;
        fresh.GlowRows(src, dst, st.radius, st.y0, st.y1);
      }
      if (st.restart) blur.Restart();
      if (st.plainBlurBetween) {
        PixelBuffer other(w, h, 4, 4, 25);
        auto otherSource = two.Argb(st.level);
        auto otherBlurred = other.Argb(st.level);
        blur.AlphaBlurRows(otherSource, otherBlurred, 7, 0, h);
      }
      auto src = from.Argb(st.level);
      auto dst = got.Argb(st.level);
      blur.GlowRows(src, dst, st.radius, st.y0, st.y1);
      EXPECT_EQ(got.bytes, want.bytes) << c.name << ", rows " << st.y0 << ".." << st.y1;
    }
  }
}

// A source and destination at different levels get the two calls at their own levels.
TEST(BandFilters, GlowAtTwoLevelsTakesEachImagesLevel) {
  const int w = 33, h = 70;
  PixelBuffer source(w, h, 4, 8, 31);
  for (const auto& [srcLevel, dstLevel] : {std::pair{4, 0}, std::pair{0, 3}}) {
    PixelBuffer whole(w, h, 4, 0, 32), banded = whole;
    const auto src = source.Argb(srcLevel);
    auto dst = whole.Argb(dstLevel);
    WholeGlow(src, dst, 4);
    auto out = banded.Argb(dstLevel);
    std::vector<BandBlur> blurs(3);
    BandedGlow(blurs, src, out, 4, 3, 16);
    EXPECT_EQ(banded.bytes, whole.bytes) << srcLevel << " " << dstLevel;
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
