// Colour temperature through its callbacks: worked table values seen in rendered pixels, every
// mode against a per-pixel reference, the do-nothing copy, fields, stereo views, comparison
// images, processor levels, parameter sizes and bad frames.
#include <limits>

#include "color_harness.h"

namespace {

using namespace qfx_test;

// Drives the temperature effect through Prepare, SetInput and Process and compares the rendered
// bytes with hand-worked numbers or with a slow per-pixel reference. RenderOne handles single
// pixels; CheckMode handles frames, running views 1 and 2 in order on one instance while Reference
// advances the expected image in step. Some tests read or overwrite the instance block at fixed
// byte offsets, so they depend on its layout: the blue table at 16, a buffer pointer at 3096 and
// that buffer's pixel count at 3104. The last test also runs the white balance row, since both
// effects refuse to render without a Prepare.
constexpr int kDegree = 0, kCompare = 1;

struct Pixel {
  int b, g, r, a;
};

// Renders one ARGB pixel at `degree` on a fresh instance.
Pixel RenderOne(float degree, Pixel in) {
  Instance fx(qfx::kRowTemperature);
  fx.Size(1, 1);
  EXPECT_EQ(fx.Prepare(), 0);
  fx.Set(kDegree, degree);
  uint8_t src[4] = {uint8_t(in.b), uint8_t(in.g), uint8_t(in.r), uint8_t(in.a)};
  uint8_t dst[4] = {};
  EXPECT_EQ(fx.Run(src, dst), 0);
  return {dst[0], dst[1], dst[2], dst[3]};
}

TEST(Temperature, WorkedTableValues) {
  // Luma stays below 200 in every case, so the pixel shows the table entries themselves.
  struct Case {
    float degree;
    Pixel in;
    int channel;  // 0 blue, 1 green, 2 red
    int expected;
  };
  // The brightest case has luma (1053 x 100 + 2064 x 100 + 401 x 200 + 67584) >> 12 = 112, well
  // under the fade. A factor is |degree| x gain + (1 - |degree|), so blue at 0.5 gets 0.5 x 1.3 +
  // 0.5 = 1.15, and entries are truncated, not rounded.
  const Case cases[] = {
      {1.0f, {200, 100, 100, 255}, 0, 255},   // 200 x 1.3 clamps
      {1.0f, {100, 100, 100, 255}, 1, 106},   // x 1.06
      {1.0f, {100, 100, 100, 255}, 2, 78},    // x 0.78
      {-1.0f, {100, 100, 100, 255}, 0, 32},   // x 0.32
      {-1.0f, {100, 100, 100, 255}, 2, 124},  // x 1.24
      {0.5f, {100, 100, 100, 255}, 0, 114},   // 1.15 x 100 is just below 115 in double
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "degree " << c.degree << " channel " << c.channel);
    const Pixel out = RenderOne(c.degree, c.in);
    const int got[3] = {out.b, out.g, out.r};
    EXPECT_EQ(got[c.channel], c.expected);
    EXPECT_EQ(out.a, 255);
  }
}

TEST(Temperature, HighlightsFadeTowardsTheInput) {
  struct Case {
    Pixel in, expected;
  };
  // The fade weighs the table entry by 255 - Y and the input by Y - 200, over 55, so at Y = 200
  // the entry still counts alone. Entries are truncated before they are mixed: 255 x 0.78 = 198.9
  // enters the sum as 198. Each case has its own alpha, which must come back unchanged.
  const Case cases[] = {
      // Y = 235: blue (255 x 20 + 255 x 35) / 55 = 255, green likewise, red
      // (198 x 20 + 255 x 35) / 55 = 234.
      {{255, 255, 255, 9}, {255, 255, 234, 9}},
      // Y = 215: blue (255 x 40 + 220 x 15) / 55 = 245, green (243 x 40 + 230 x 15) / 55 = 239,
      // red (187 x 40 + 240 x 15) / 55 = 201.
      {{220, 230, 240, 77}, {245, 239, 201, 77}},
  };
  for (const Case& c : cases) {
    const Pixel out = RenderOne(1.0f, c.in);
    EXPECT_EQ(out.b, c.expected.b);
    EXPECT_EQ(out.g, c.expected.g);
    EXPECT_EQ(out.r, c.expected.r);
    EXPECT_EQ(out.a, c.expected.a);
  }
}

// What one Process call should leave in `output`.
Bytes Reference(const Bytes& input, const Bytes& output, const Frame& f, float degree,
                int compare) {
  // Working on a copy lets a caller pass the same buffer as input and output, as the in-place runs
  // do: the input stays whole while `out` is being written.
  Bytes out = output;
  // With degree 0 and no comparison the frame is copied, not rendered. The copy takes both views
  // and all rows whatever the field, and it belongs to the mono or left call, so a right-view call
  // leaves the output alone. With a comparison on, degree 0 still renders, which for AYUV means a
  // trip through ARGB that can change bytes.
  if (degree == 0.0f && compare == 0) {
    if (f.view != 2) out = input;
    return out;
  }
  const Tables t = TemperatureTables(degree);
  // The `false` keeps the field rule: field 1 renders rows 0, 2, 4 and so on, field 2 rows 1, 3, 5
  // and so on, and the rows between keep what `out` held.
  RenderReference(input, out, f, compare, false,
                  [&](const Argb& c) { return TemperaturePixel(t, c); });
  return out;
}

struct Mode {
  bool ayuv;
  bool stereo;
  int field;
  int compare;
  bool inPlace;
  float degree;
};

// Renders a frame (both views in turn when stereo) and compares every byte of the output with
// the reference, and the input with what it was.
void CheckMode(const Mode& m, int width, int height, int simdLevel, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "ayuv " << m.ayuv << " stereo " << m.stereo << " field "
                                  << m.field << " compare " << m.compare << " inPlace " << m.inPlace
                                  << " degree " << m.degree << " size " << width << "x" << height
                                  << " simd " << simdLevel << " seed " << seed);
  Instance fx(qfx::kRowTemperature);
  fx.Size(width, height);
  fx.ctx.pixelFormat = m.ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
  fx.ctx.fieldMode = m.field;
  fx.ctx.simdLevel = simdLevel;
  ASSERT_EQ(fx.Prepare(), 0);
  fx.Set(kDegree, m.degree);
  fx.Set(kCompare, m.compare);
  // View 1 stands in for stereo here because it doubles the stride, so bytes() covers both views:
  // 13 x 7 in stereo takes 2 x 13 x 7 x 4 = 728 bytes. The loop sets the real view before each
  // call.
  Frame f{width, height, m.stereo ? 1 : 0, m.field, m.ayuv};
  const Bytes original = RandomBytes(f.bytes(), seed);
  Bytes input = original;
  // Out of place, the output starts with different random bytes, so a pixel that was skipped, or
  // written where it should not be, shows up in the comparison.
  Bytes output = m.inPlace ? input : RandomBytes(f.bytes(), seed + 1);
  Bytes expected = output;
  for (int view : m.stereo ? std::vector<int>{1, 2} : std::vector<int>{0}) {
    f.view = view;
    fx.ctx.stereoView = view;
    if (m.inPlace) {
      // In place, the right-view call reads what the left-view call left behind, so its reference
      // starts from the expected image so far and not from the original.
      expected = Reference(expected, expected, f, m.degree, m.compare);
      ASSERT_EQ(fx.Run(output.data(), output.data()), 0);
    } else {
      expected = Reference(input, expected, f, m.degree, m.compare);
      ASSERT_EQ(fx.Run(input.data(), output.data()), 0);
    }
  }
  EXPECT_EQ(FirstDifference(output, expected), -1);
  if (!m.inPlace) {
    EXPECT_EQ(FirstDifference(input, original), -1) << "input written";
  }
}

TEST(Temperature, EveryModeMatchesTheReference) {
  uint32_t seed = 100;
  // These are 2 x 2 x 3 x 3 x 2 x 3 = 216 combinations with seeds 101 to 316. The odd width makes
  // the halves uneven: side by side, the left copy has 6 pixels and the right one 7, both starting
  // at column 13 / 4 = 3.
  for (bool ayuv : {false, true})
    for (bool stereo : {false, true})
      for (int field : {0, 1, 2})
        for (int compare : {0, 1, 2})
          for (bool inPlace : {false, true})
            for (float degree : {0.0f, 0.7f, -0.45f})
              CheckMode({ayuv, stereo, field, compare, inPlace, degree}, 13, 7, 4, ++seed);
}

TEST(Temperature, OddAndTinyWidths) {
  uint32_t seed = 900;
  // At width 1 the left half has 1 / 2 = 0 columns, so the only pixel is adjusted. At width 3 the
  // centre starts at column 0: side by side, the left half shows column 0 and the right half
  // columns 0 and 1.
  for (int width : {1, 2, 3, 5, 6, 9})
    for (int compare : {1, 2})
      for (bool ayuv : {false, true})
        CheckMode({ayuv, true, 0, compare, false, 1.0f}, width, 3, 1, ++seed);
}

TEST(Temperature, WideAyuvFramesGoThroughSeveralWorkingStrips) {
  // 4100 pixels of ARGB working rows make strips of 3 rows: 7 rows take three strips (two
  // in a field).
  uint32_t seed = 1300;
  // The 7 rows split as 3 + 3 + 1, so the last strip is a short one. The comparison takes columns
  // 1025 to 3074 of each view.
  for (bool stereo : {false, true})
    for (int field : {0, 2})
      for (bool inPlace : {false, true})
        CheckMode({true, stereo, field, 2, inPlace, -0.7f}, 4100, 7, 4, ++seed);
}

TEST(Temperature, ProcessorLevelsGiveTheSameBytes) {
  for (bool ayuv : {false, true}) {
    std::vector<Bytes> results;
    // Level 1 is the baseline for the other two. Width 67 = 4 x 16 + 3 leaves a remainder for a
    // loop that takes pixels in groups, and the adjusted half starts at the odd column 33.
    for (int level : {1, 3, 4}) {
      Instance fx(qfx::kRowTemperature);
      fx.Size(67, 9);
      fx.ctx.pixelFormat = ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
      fx.ctx.simdLevel = level;
      ASSERT_EQ(fx.Prepare(), 0);
      fx.Set(kDegree, 0.8f);
      fx.Set(kCompare, 1);
      Bytes in = RandomBytes(67 * 9 * 4, 7), out(in.size(), 0);
      ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
      results.push_back(out);
    }
    EXPECT_EQ(FirstDifference(results[0], results[1]), -1) << "ayuv " << ayuv;
    EXPECT_EQ(FirstDifference(results[0], results[2]), -1) << "ayuv " << ayuv;
  }
}

TEST(Temperature, NothingToDoCopiesTheWholeFrameOnce) {
  for (bool ayuv : {false, true}) {
    SCOPED_TRACE(ayuv ? "AYUV" : "ARGB");
    Instance fx(qfx::kRowTemperature);
    fx.Size(6, 4);
    fx.ctx.pixelFormat = ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
    fx.ctx.fieldMode = 1;  // ignored by the copy
    ASSERT_EQ(fx.Prepare(), 0);
    // Size describes one view, but the buffers hold two: 2 x 6 x 4 pixels of 4 bytes. Both
    // parameters are still 0 from the zeroed block, which is what selects the copy.
    const Bytes in = RandomBytes(2 * 6 * 4 * 4, 11);
    Bytes input = in, out(in.size(), 0x5A);
    // The right view has to go first: after the left call the output already equals the input, and
    // a stray copy by the right view would no longer show.
    fx.ctx.stereoView = 2;  // the right view alone copies nothing
    ASSERT_EQ(fx.Run(input.data(), out.data()), 0);
    EXPECT_EQ(FirstDifference(out, Bytes(in.size(), 0x5A)), -1);
    fx.ctx.stereoView = 1;  // the left view copies both, alpha included
    ASSERT_EQ(fx.Run(input.data(), out.data()), 0);
    EXPECT_EQ(FirstDifference(out, in), -1);
  }
}

TEST(Temperature, FieldModeLeavesTheOtherFieldAsTheHostGaveIt) {
  // AYUV goes through ARGB working rows; only the field's rows may come back.
  for (int field : {1, 2}) {
    SCOPED_TRACE(field);
    Instance fx(qfx::kRowTemperature);
    fx.Size(5, 6);
    fx.ctx.pixelFormat = QFX_PIXEL_AYUV;
    fx.ctx.fieldMode = field;
    ASSERT_EQ(fx.Prepare(), 0);
    fx.Set(kDegree, -0.6f);
    Bytes in = RandomBytes(5 * 6 * 4, 21), out(in.size(), 0xA5);
    ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
    for (int y = 0; y < 6; ++y) {
      const bool inField = (y % 2) == (field - 1);
      bool untouched = true;
      // A row is 5 x 4 = 20 bytes and counts as untouched only while all of them hold the fill
      // value; one changed byte marks it as rendered.
      for (int i = 0; i < 5 * 4; ++i) untouched = untouched && out[y * 20 + i] == 0xA5;
      EXPECT_EQ(untouched, !inField) << "row " << y;
    }
  }
}

TEST(Temperature, SplitViewKeepsTheLeftHalfAndSideBySideShowsTheCentreTwice) {
  const int w = 8, h = 2;
  Bytes in = RandomBytes(w * h * 4, 31);
  for (int compare : {1, 2}) {
    Instance fx(qfx::kRowTemperature);
    fx.Size(w, h);
    ASSERT_EQ(fx.Prepare(), 0);
    fx.Set(kDegree, 1.0f);
    fx.Set(kCompare, compare);
    Bytes out(in.size(), 0);
    ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
    // The expected pixels are worked out here and not through RenderReference, so a mistake in
    // ComparisonImage could not hide the same mistake in the effect.
    const Tables t = TemperatureTables(1.0f);
    for (int y = 0; y < h; ++y)
      for (int j = 0; j < w; ++j) {
        // Split view: column j of the source. Side by side: columns 2..5 on both halves.
        const int from = compare == 1 ? j : 2 + j % 4;
        const uint8_t* s = &in[(y * w + from) * 4];
        const Argb c{s[0], s[1], s[2], s[3]};
        const Argb e = j < w / 2 ? c : TemperaturePixel(t, c);
        const uint8_t* o = &out[(y * w + j) * 4];
        EXPECT_EQ(o[0], e.b) << compare << " " << y << " " << j;
        EXPECT_EQ(o[1], e.g);
        EXPECT_EQ(o[2], e.r);
        EXPECT_EQ(o[3], e.a);
      }
  }
}

TEST(Temperature, RightViewWithoutALeftViewCallBuildsItsComparison) {
  Instance fx(qfx::kRowTemperature);
  fx.Size(9, 3);
  ASSERT_EQ(fx.Prepare(), 0);
  fx.Set(kDegree, 0.3f);
  fx.Set(kCompare, 2);
  // A mono frame first leaves a one-view buffer behind; the right view must not read it.
  Frame mono{9, 3, 0, 0, false};
  Bytes small = RandomBytes(mono.bytes(), 41), smallOut(small.size());
  ASSERT_EQ(fx.Run(small.data(), smallOut.data()), 0);
  // View 2 makes each row 18 pixels, so the comparison image spans 54 pixels against the 27 of the
  // mono frame. The left view in `out` must keep its random bytes.
  Frame f{9, 3, 2, 0, false};
  Bytes in = RandomBytes(f.bytes(), 42), out = RandomBytes(f.bytes(), 43);
  const Bytes expected = Reference(in, out, f, 0.3f, 2);
  fx.ctx.stereoView = 2;
  ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
  EXPECT_EQ(FirstDifference(out, expected), -1);
}

TEST(Temperature, TablesAreRebuiltOnlyWhenDegreeChanges) {
  Instance fx(qfx::kRowTemperature);
  fx.Size(1, 1);
  ASSERT_EQ(fx.Prepare(), 0);
  // The table is a run of int32 entries that starts after two 8-byte pointers at the head of the
  // block.
  int32_t* blueTable = reinterpret_cast<int32_t*>(fx.block() + 16);
  EXPECT_EQ(blueTable[37], 37);  // Prepare leaves identity tables
  uint8_t px[4] = {100, 100, 100, 255}, out[4];
  fx.Set(kDegree, 0.5f);
  ASSERT_EQ(fx.Run(px, out), 0);
  EXPECT_EQ(out[0], 114);
  // The expected 7 also means that Process takes its entries from the block on each call; a
  // separate copy kept since the rebuild would give 114 again.
  blueTable[100] = 7;  // a table that was not rebuilt shows this
  ASSERT_EQ(fx.Run(px, out), 0);
  EXPECT_EQ(out[0], 7);
  fx.Set(kDegree, 0.25f);
  ASSERT_EQ(fx.Run(px, out), 0);
  EXPECT_EQ(out[0], 107);  // 1.075 x 100
}

TEST(Temperature, ParameterWithAnotherSizeReadsAsZero) {
  struct Case {
    int widenedRow;
    bool expectInput;
  };
  // Degree unreadable: 0, identity tables, the output equals the input. CompareImage
  // unreadable: the whole frame is adjusted.
  for (const Case& c : {Case{kDegree, true}, Case{kCompare, false}}) {
    const DspEffectInfo& real = qfx::g_effects[qfx::kRowTemperature];
    // `info`, and the copy of it inside `fx`, only point at this array, so it must outlive both;
    // declaring it first ensures that.
    DspParamInfo rows[2] = {real.paramTable[0], real.paramTable[1]};
    rows[c.widenedRow].paramSize = 8;
    DspEffectInfo info = real;
    info.paramTable = rows;
    Instance fx(&info);
    fx.Size(4, 2);
    ASSERT_EQ(fx.Prepare(), 0);
    const float degree = 1.0f;
    const int32_t compare = 1;
    uint8_t* block = static_cast<uint8_t*>(fx.ctx.params);
    std::memcpy(block, &degree, 4);
    // Parameters lie back to back at the sizes in the table, so widening Degree to 8 bytes moves
    // CompareImage from offset 4 to offset 8.
    std::memcpy(block + rows[0].paramSize, &compare, 4);
    Bytes in = RandomBytes(32, 51), out(32, 0);
    ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
    Frame f{4, 2, 0, 0, false};
    // When Degree reads as 0 the split view still renders, yet identity entries pass through the
    // fade unchanged: (v x (255 - Y) + v x (Y - 200)) / 55 = v.
    const Bytes expected =
        c.expectInput ? in : Reference(in, Bytes(32, 0), f, degree, /*compare=*/0);
    EXPECT_EQ(FirstDifference(out, expected), -1) << "row " << c.widenedRow;
  }
}

TEST(Temperature, UnusableFramesFailAndWriteNothing) {
  struct Case {
    const char* what;
    int width, height, view;
    float degree;
    bool noInput;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"zero width", 0, 4, 0, 1.0f, false},      {"negative height", 4, -1, 0, 1.0f, false},
      {"unknown view", 4, 4, 3, 1.0f, false},    {"NaN degree", 4, 4, 0, nan, false},
      {"infinite degree", 4, 4, 0, -inf, false}, {"no input", 4, 4, 0, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance fx(qfx::kRowTemperature);
    fx.Size(c.width, c.height);
    fx.ctx.stereoView = c.view;
    // Prepare succeeds even with an impossible size; the failure is expected from the calls inside
    // Run.
    ASSERT_EQ(fx.Prepare(), 0);
    fx.Set(kDegree, c.degree);
    // There is room for two 4 x 4 views, so a mistaken write to either one lands inside `out` and
    // is caught.
    Bytes in = RandomBytes(2 * 16 * 4, 61), out(in.size(), 0x33);
    EXPECT_EQ(fx.Run(c.noInput ? nullptr : in.data(), out.data()), qfx::E_FAIL);
    EXPECT_EQ(FirstDifference(out, Bytes(in.size(), 0x33)), -1);
  }
  Instance fx(qfx::kRowTemperature);
  fx.Size(4, 4);
  uint8_t px[64] = {};
  fx.ctx.frameBuffer = px;
  ASSERT_EQ(fx.info().callbacks.SetInput(0, &fx.ctx), 0);
  fx.ctx.frameBuffer = nullptr;
  EXPECT_EQ(fx.info().callbacks.Process(&fx.ctx), qfx::E_FAIL) << "no output";
}

TEST(Temperature, PrepareAndReleaseLifecycle) {
  Instance fx(qfx::kRowTemperature);
  fx.Size(6, 2);
  ASSERT_EQ(fx.Prepare(), 0);
  EXPECT_EQ(fx.ctx.prepareFlagA, 1);
  EXPECT_EQ(fx.ctx.prepareFlagB, 1);
  fx.Set(kDegree, 0.5f);
  // Side by side needs a buffer that the effect keeps in its block; for this frame it holds 6 x 2
  // = 12 pixels.
  fx.Set(kCompare, 2);
  Bytes in = RandomBytes(48, 71), out(48);
  ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
  uint8_t* buffer;
  int32_t pixels;
  std::memcpy(&buffer, fx.block() + 3096, 8);
  std::memcpy(&pixels, fx.block() + 3104, 4);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(pixels, 12);
  // A second Prepare without Release must not strand the buffer (the leak checker watches).
  ASSERT_EQ(fx.Prepare(), 0);
  ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
  ASSERT_EQ(fx.Release(), 0);
  std::memcpy(&buffer, fx.block() + 3096, 8);
  EXPECT_EQ(buffer, nullptr);
  for (int slot = 0; slot < 2; ++slot) {
    uint8_t* p;
    std::memcpy(&p, fx.block() + 8 * slot, 8);
    EXPECT_EQ(p, nullptr);
  }
  // Release must accept being repeated: the destructor of Instance calls it once more and also
  // expects 0.
  EXPECT_EQ(fx.Release(), 0);
}

TEST(ColorEffects, ProcessOutsidePrepareFailsAndWritesNothing) {
  // Before Prepare the tables are zeros: rendering with them would blacken the picture.
  for (int row : {qfx::kRowTemperature, qfx::kRowWhiteBalance}) {
    SCOPED_TRACE(row);
    Instance fx(row);
    fx.Size(5, 3);
    if (row == qfx::kRowTemperature)
      fx.Set(kDegree, 0.5f);
    else
      fx.Set(0, 0x00406080u);
    const Bytes in = RandomBytes(5 * 3 * 4, 81);
    const Bytes untouched(in.size(), 0x5A);
    Bytes out = untouched;
    Bytes input = in;
    EXPECT_EQ(fx.Run(input.data(), out.data()), qfx::E_FAIL) << "before Prepare";
    EXPECT_EQ(out, untouched);
    ASSERT_EQ(fx.Prepare(), 0);
    ASSERT_EQ(fx.Run(input.data(), out.data()), 0);
    // A changed output shows that the frame and the parameter were usable, so the earlier failure
    // came from the missing Prepare alone.
    EXPECT_NE(out, untouched);
    // The first pass leaves the prepared state through Release, the second through Unprepare. Each
    // ends with a Prepare, so the next one starts from a prepared instance.
    for (int release = 0; release < 2; ++release) {
      out = untouched;
      ASSERT_EQ(release == 0 ? fx.Release() : fx.info().callbacks.Unprepare(&fx.ctx), 0);
      EXPECT_EQ(fx.Run(input.data(), out.data()), qfx::E_FAIL) << "after Release/Unprepare";
      EXPECT_EQ(out, untouched);
      ASSERT_EQ(fx.Prepare(), 0);
    }
  }
}

}  // namespace
