// What the three stylize filters share around their arithmetic: a size the frame rule refuses
// is refused before anything frame-sized is made, and a steady stream of frames (either pixel
// format, in place or not, inverted areas, stereo views, the pool's strips) allocates nothing
// of size after its first frame.
#include <climits>

#include "allocation_probe.h"
#include "stylize_harness.h"

namespace {

using namespace qfx_test;

// The parameter that asks for an untouched copy of an in-place input, by row (-1: none).
struct Row {
  const char* name;
  int row;
  int inverseParam;
};
constexpr Row kRows[] = {
    {"dreamy", qfx::kRowDreamy, 4},
    {"light ray", qfx::kRowLightRay, -1},
    {"pencil sketch", qfx::kRowPencilSketch, 6},
};

TEST(StylizeFrames, ARefusedSizeIsRefusedBeforeAnythingFrameSized) {
  // 8 x 268435456 does not fit an int32 pitch; the buffers stay far smaller than the frame.
  constexpr int32_t kWide = INT32_MAX / 8 + 1;
  Bytes in(64, 1), out(64, 0xEE);
  for (const Row& r : kRows) {
    Instance p(r.row);
    {
      AllocationProbe probe;
      EXPECT_EQ(p.Prepare(kWide, 1), E_FAIL) << r.name;
      EXPECT_LT(probe.Largest(), size_t{1} << 20) << r.name;
    }
    // After a good Prepare, a frame of the refused size is refused too, untouched.
    ASSERT_EQ(p.Prepare(4, 4), 0) << r.name;
    p.ctx.width = kWide;
    p.ctx.height = 1;
    AllocationProbe probe;
    EXPECT_EQ(p.Run(in.data(), out.data()), E_FAIL) << r.name;
    EXPECT_LT(probe.Largest(), size_t{1} << 20) << r.name;
    EXPECT_EQ(out, Bytes(64, 0xEE)) << r.name;
  }
}

TEST(StylizeFrames, ASteadyStreamAllocatesNothingAfterItsFirstFrame) {
  const int w = 256, h = 128;
  constexpr size_t kSmall = 1024;
  const Bytes mono = Picture(w, h, 91);
  const Bytes stereo = SideBySide(mono, Picture(w, h, 92), w, h);
  for (const Row& r : kRows)
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV})
      for (bool inPlace : {false, true})
        for (int inverse : {0, 1})
          for (int view : {0, 2}) {
            if (inverse == 1 && r.inverseParam < 0) continue;
            if (view != 0 && r.row != qfx::kRowLightRay) continue;  // the others ignore views
            Instance p(r.row);
            p.ctx.pixelFormat = format;
            p.ctx.stereoView = view;
            p.ctx.threadCount = 2;
            if (r.row == qfx::kRowLightRay) p.Set(0, uint8_t{30});
            if (r.inverseParam >= 0) p.Set(r.inverseParam, int32_t{inverse});
            const Bytes& frame = view == 0 ? mono : stereo;
            Bytes input = frame, output(frame.size(), 0);
            uint8_t* out = inPlace ? input.data() : output.data();
            ASSERT_EQ(p.Prepare(w, h), 0);
            ASSERT_EQ(p.Run(input.data(), out), 0);  // the first frame may make work images
            AllocationProbe probe;
            for (int k = 0; k < 3; ++k) {
              input = frame;
              ASSERT_EQ(p.Run(input.data(), out), 0);
            }
            // Nothing but the pool's small job records.
            EXPECT_LE(probe.Largest(), kSmall)
                << r.name << " format " << format << " in place " << inPlace << " inverse "
                << inverse << " view " << view;
          }
}

}  // namespace
