// The particle rows give the same bytes for every thread count the host asks for.
#include <gtest/gtest.h>

#include "particle_harness.h"

namespace {

using qfx_test::Bytes;
using qfx_test::Instance;
using qfx_test::RandomBytes;

TEST(ParticleThreads, OneTwoFourAndEightThreadsGiveTheSameBytes) {
  struct Case {
    int row;
    int density;  // the position of the row's density
    int w, h, format;
    int aspectX = 0, aspectY = 0;  // a display aspect other than the frame's resamples a canvas
  };
  // Odd sizes, so that strips differ in height and dots straddle their borders; AYUV goes
  // through the round trip.
  const Case cases[] = {
      {qfx::kRowFireworks, 1, 333, 197, QFX_PIXEL_ARGB},
      {qfx::kRowFireworks, 1, 641, 359, QFX_PIXEL_AYUV},
      {qfx::kRowWaterRipple, 0, 333, 197, QFX_PIXEL_ARGB},
      {qfx::kRowBubble, 2, 333, 197, QFX_PIXEL_ARGB},
      {qfx::kRowRefractiveBubble, 2, 333, 197, QFX_PIXEL_ARGB},
      {qfx::kRowBubble, 2, 641, 359, QFX_PIXEL_AYUV},
      {qfx::kRowRefractiveBubble, 2, 641, 359, QFX_PIXEL_AYUV},
      {qfx::kRowBubble, 2, 333, 197, QFX_PIXEL_ARGB, 4, 3},
      {qfx::kRowRefractiveBubble, 2, 333, 197, QFX_PIXEL_ARGB, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << qfx::g_effects[c.row].id << " " << c.w << "x" << c.h
                                    << " aspect " << c.aspectX << ":" << c.aspectY);
    Bytes input = RandomBytes(static_cast<size_t>(c.w) * c.h * 4, 7);
    for (size_t i = 3; i < input.size(); i += 4) input[i] = 255;
    std::vector<Bytes> one;
    for (int threads : {1, 2, 4, 8}) {
      Instance inst(c.row, c.w, c.h, c.format);
      inst.ctx.threadCount = threads;
      inst.ctx.displayAspectX = c.aspectX;
      inst.ctx.displayAspectY = c.aspectY;
      inst.Set(c.density, 1.0f);
      ASSERT_EQ(inst.Prepare(), 0);
      for (int n = 0; n < 4; ++n) {
        const Bytes out = inst.Render(input, 2500 + 1700 * n, 30000);
        if (threads == 1) {
          EXPECT_NE(out, input) << n;
          one.push_back(out);
        } else {
          EXPECT_EQ(out, one[static_cast<size_t>(n)]) << threads << " threads, frame " << n;
        }
      }
    }
  }
}

}  // namespace
