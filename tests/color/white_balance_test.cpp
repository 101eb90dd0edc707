// White balance through its callbacks: the worked reference colours seen in rendered pixels,
// identity references, every mode against a per-pixel reference, fields, stereo AYUV views,
// processor levels and parameter sizes.
#include "color_harness.h"

namespace {

using namespace qfx_test;

// Feeds frames to the white balance effect and checks that a reference colour comes out as its own
// grey, with the other levels moved to suit. Single pixels are held against hand-worked numbers;
// CheckMode renders frames, both views in order when stereo, beside the image that Reference
// builds from the harness tables. Unlike temperature, this effect leaves the output alone in field
// modes 1 and 2. One test writes into the instance block at byte 16, where the red table starts,
// and so depends on that layout.
constexpr int kReference = 0, kCompare = 1;

// 0x00BBGGRR, red in the low byte.
constexpr uint32_t Colour(int r, int g, int b) {
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

TEST(WhiteBalance, WorkedReferences) {
  struct Case {
    const char* what;
    uint32_t reference;
    uint8_t in[3];        // B, G, R
    uint8_t expected[3];  // B, G, R
  };
  // A channel below the grey follows two straight pieces through (0, 0), (reference, grey) and
  // (255, 255); a channel above it is scaled by grey / reference. For the lifted pieces, blue is
  // (255 x 75 + 150 x 130) / 205 = 188, green 40 x 125 / 100 = 50 and red 100 x 125 / 200 = 62. A
  // zero channel has only the upper piece: yellow takes blue 100 to (255 x 227 + 100 x 28) / 255 =
  // 237.
  const Case cases[] = {
      // (R, G, B) = (200, 100, 50): grey 125.
      {"reference itself", Colour(200, 100, 50), {50, 100, 200}, {125, 125, 125}},
      {"white", Colour(200, 100, 50), {255, 255, 255}, {255, 255, 159}},
      {"black", Colour(200, 100, 50), {0, 0, 0}, {0, 0, 0}},
      {"lifted pieces", Colour(200, 100, 50), {150, 40, 100}, {188, 50, 62}},
      // Pure yellow: grey 227; blue lifts 0 to 227, red and green scale 255 to 227.
      {"yellow itself", Colour(255, 255, 0), {0, 255, 255}, {227, 227, 227}},
      {"yellow, white", Colour(255, 255, 0), {255, 255, 255}, {255, 227, 227}},
      {"yellow, mid", Colour(255, 255, 0), {100, 100, 100}, {237, 89, 89}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance fx(qfx::kRowWhiteBalance);
    fx.Size(1, 1);
    ASSERT_EQ(fx.Prepare(), 0);
    fx.Set(kReference, c.reference);
    uint8_t src[4] = {c.in[0], c.in[1], c.in[2], 0x42}, dst[4] = {};
    ASSERT_EQ(fx.Run(src, dst), 0);
    EXPECT_EQ(dst[0], c.expected[0]);
    EXPECT_EQ(dst[1], c.expected[1]);
    EXPECT_EQ(dst[2], c.expected[2]);
    EXPECT_EQ(dst[3], 0x42);
  }
}

TEST(WhiteBalance, WhiteAndBlackReferencesGiveTheInput) {
  // Black after another reference: the tables must come back to identity, not stay.
  Instance fx(qfx::kRowWhiteBalance);
  fx.Size(17, 5);
  ASSERT_EQ(fx.Prepare(), 0);
  const Bytes in = RandomBytes(17 * 5 * 4, 5);
  // White has grey floor(77 + 150.45 + 28.05) = 255, so each entry is i x 255 / 255 = i. Black has
  // grey 0 and channels of 0, where scaling would divide by zero, so the rule there is identity.
  // The colour between them changes the tables first.
  for (uint32_t reference : {Colour(255, 255, 255), Colour(10, 200, 30), Colour(0, 0, 0)}) {
    fx.Set(kReference, reference);
    Bytes out(in.size(), 0);
    ASSERT_EQ(fx.Run(const_cast<uint8_t*>(in.data()), out.data()), 0);
    if (reference != Colour(10, 200, 30)) {
      EXPECT_EQ(FirstDifference(out, in), -1) << std::hex << reference;
    }
  }
}

TEST(WhiteBalance, TablesAreRebuiltOnlyWhenTheReferenceChanges) {
  Instance fx(qfx::kRowWhiteBalance);
  fx.Size(1, 1);
  ASSERT_EQ(fx.Prepare(), 0);
  // Offset 16 holds the red table here, while in the temperature block it holds the blue one.
  int32_t* redTable = reinterpret_cast<int32_t*>(fx.block() + 16);
  EXPECT_EQ(redTable[201], 201);  // Prepare leaves identity tables
  uint8_t px[4] = {50, 100, 200, 255}, out[4];
  fx.Set(kReference, Colour(200, 100, 50));
  ASSERT_EQ(fx.Run(px, out), 0);
  EXPECT_EQ(out[2], 125);
  redTable[200] = 3;  // a table that was not rebuilt shows this
  ASSERT_EQ(fx.Run(px, out), 0);
  EXPECT_EQ(out[2], 3);
  // The grey stays 125, so the red entry for 200 is rebuilt to the same 125. The rebuild must
  // therefore follow the reference itself and not the grey derived from it.
  fx.Set(kReference, Colour(200, 100, 51));
  ASSERT_EQ(fx.Run(px, out), 0);
  EXPECT_EQ(out[2], 125);  // grey (60.5 + 59 + 5.61) floored
}

Bytes Reference(const Bytes& input, const Bytes& output, const Frame& f, uint32_t reference,
                int compare) {
  Bytes out = output;
  // A field call is expected to succeed and write nothing, whatever the view or comparison mode.
  if (f.field == 1 || f.field == 2) return out;
  const Tables t = BalanceTables(reference);
  RenderReference(input, out, f, compare, true, [&](const Argb& c) { return BalancePixel(t, c); });
  return out;
}

struct Mode {
  bool ayuv;
  bool stereo;
  int field;
  int compare;
  bool inPlace;
  uint32_t reference;
};

void CheckMode(const Mode& m, int width, int height, int simdLevel, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "ayuv " << m.ayuv << " stereo " << m.stereo << " field "
                                  << m.field << " compare " << m.compare << " inPlace " << m.inPlace
                                  << " reference " << std::hex << m.reference << std::dec
                                  << " size " << width << "x" << height << " simd " << simdLevel
                                  << " seed " << seed);
  Instance fx(qfx::kRowWhiteBalance);
  fx.Size(width, height);
  fx.ctx.pixelFormat = m.ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
  fx.ctx.fieldMode = m.field;
  fx.ctx.simdLevel = simdLevel;
  ASSERT_EQ(fx.Prepare(), 0);
  fx.Set(kReference, m.reference);
  fx.Set(kCompare, m.compare);
  // View 1 gives the doubled stride, so the buffers are sized for both views before the loop sets
  // the real one.
  Frame f{width, height, m.stereo ? 1 : 0, m.field, m.ayuv};
  const Bytes original = RandomBytes(f.bytes(), seed);
  Bytes input = original;
  Bytes output = m.inPlace ? input : RandomBytes(f.bytes(), seed + 1);
  Bytes expected = output;
  for (int view : m.stereo ? std::vector<int>{1, 2} : std::vector<int>{0}) {
    f.view = view;
    fx.ctx.stereoView = view;
    if (m.inPlace) {
      // In place, the left call's result is the right call's input, so the expected image is
      // carried over. RenderReference writes only the current view, which leaves the right view
      // unrendered until its own call.
      expected = Reference(expected, expected, f, m.reference, m.compare);
      ASSERT_EQ(fx.Run(output.data(), output.data()), 0);
    } else {
      expected = Reference(input, expected, f, m.reference, m.compare);
      ASSERT_EQ(fx.Run(input.data(), output.data()), 0);
    }
  }
  EXPECT_EQ(FirstDifference(output, expected), -1);
  if (!m.inPlace) {
    EXPECT_EQ(FirstDifference(input, original), -1) << "input written";
  }
}

TEST(WhiteBalance, EveryModeMatchesTheReference) {
  uint32_t seed = 300;
  // These are 2 x 2 x 3 x 3 x 2 x 2 = 144 combinations with seeds 301 to 444. Yellow has blue 0
  // under a grey of 227, which sends the whole blue table through the upper piece.
  for (bool ayuv : {false, true})
    for (bool stereo : {false, true})
      for (int field : {0, 1, 2})
        for (int compare : {0, 1, 2})
          for (bool inPlace : {false, true})
            for (uint32_t reference : {Colour(200, 100, 50), Colour(255, 255, 0)})
              CheckMode({ayuv, stereo, field, compare, inPlace, reference}, 11, 6, 4, ++seed);
}

TEST(WhiteBalance, OddAndTinyWidths) {
  uint32_t seed = 700;
  // These runs are in place, where side by side reads columns that it also writes. At width 7 the
  // left half takes columns 1 to 3 into 0 to 2, and the right half takes columns 1 to 4 into 3 to
  // 6, so the source pixels must be saved before they are overwritten.
  for (int width : {1, 2, 3, 5, 7})
    for (int compare : {1, 2})
      for (bool ayuv : {false, true})
        CheckMode({ayuv, true, 0, compare, true, Colour(90, 140, 60)}, width, 3, 3, ++seed);
}

TEST(WhiteBalance, FieldModeLeavesTheOutputUntouched) {
  for (bool ayuv : {false, true})
    for (int field : {1, 2}) {
      Instance fx(qfx::kRowWhiteBalance);
      fx.Size(7, 4);
      fx.ctx.pixelFormat = ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
      fx.ctx.fieldMode = field;
      ASSERT_EQ(fx.Prepare(), 0);
      fx.Set(kReference, Colour(200, 100, 50));
      fx.Set(kCompare, 2);
      Bytes in = RandomBytes(7 * 4 * 4, 17), out(in.size(), 0x77);
      ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
      EXPECT_EQ(FirstDifference(out, Bytes(in.size(), 0x77)), -1) << ayuv << " " << field;
    }
}

TEST(WhiteBalance, AyuvRightViewKeepsTheLeftViewBytes) {
  const int w = 6, h = 3;
  Instance fx(qfx::kRowWhiteBalance);
  fx.Size(w, h);
  fx.ctx.pixelFormat = QFX_PIXEL_AYUV;
  fx.ctx.stereoView = 2;
  ASSERT_EQ(fx.Prepare(), 0);
  fx.Set(kReference, Colour(180, 120, 90));
  const Bytes original = RandomBytes(2 * w * h * 4, 19);
  // Both views share this buffer, 24 bytes of left view and then 24 of right in each row. A trip
  // through ARGB can change a pixel with no adjustment at all: Y = 0 with neutral chroma clamps to
  // black and comes back as Y = 16. The left view must therefore not be converted and written
  // back.
  Bytes frame = original;
  ASSERT_EQ(fx.Run(frame.data(), frame.data()), 0);
  bool rightChanged = false;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 2 * w * 4; ++i) {
      const size_t at = static_cast<size_t>(y) * 2 * w * 4 + i;
      if (i < w * 4) {
        EXPECT_EQ(frame[at], original[at]) << "left view, row " << y << " byte " << i;
      } else {
        rightChanged = rightChanged || frame[at] != original[at];
      }
    }
  // Without this check a call that wrote nothing would pass too.
  EXPECT_TRUE(rightChanged);
}

TEST(WhiteBalance, WideAyuvFramesGoThroughSeveralWorkingStrips) {
  // 4100 pixels of ARGB working rows make strips of 3 rows: 7 rows take three strips (two
  // in a field).
  uint32_t seed = 1300;
  // For field 2 the expected output is the buffer as it was, so those runs check that a wide frame
  // writes nothing.
  for (bool stereo : {false, true})
    for (int field : {0, 2})
      for (bool inPlace : {false, true})
        CheckMode({true, stereo, field, 2, inPlace, Colour(120, 200, 90)}, 4100, 7, 4, ++seed);
}

TEST(WhiteBalance, ProcessorLevelsGiveTheSameBytes) {
  for (bool ayuv : {false, true}) {
    std::vector<Bytes> results;
    // The levels are compared only with one another; agreement with the reference is checked in
    // CheckMode.
    for (int level : {1, 3, 4}) {
      Instance fx(qfx::kRowWhiteBalance);
      fx.Size(67, 9);
      fx.ctx.pixelFormat = ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
      fx.ctx.simdLevel = level;
      ASSERT_EQ(fx.Prepare(), 0);
      fx.Set(kReference, Colour(230, 180, 140));
      fx.Set(kCompare, 2);
      Bytes in = RandomBytes(67 * 9 * 4, 8), out(in.size(), 0);
      ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
      results.push_back(out);
    }
    EXPECT_EQ(FirstDifference(results[0], results[1]), -1) << "ayuv " << ayuv;
    EXPECT_EQ(FirstDifference(results[0], results[2]), -1) << "ayuv " << ayuv;
  }
}

TEST(WhiteBalance, ParameterWithAnotherSizeReadsAsZero) {
  struct Case {
    int widenedRow;
    uint32_t reference;
    int32_t compare;
    // The values the effect should act on: 0 for the widened parameter, the written value for the
    // other.
    uint32_t effectiveReference;
    int effectiveCompare;
  };
  // An unreadable reference is black (identity); an unreadable CompareImage is off.
  const Case cases[] = {
      {kReference, Colour(200, 100, 50), 0, 0, 0},
      {kCompare, Colour(200, 100, 50), 1, Colour(200, 100, 50), 0},
  };
  for (const Case& c : cases) {
    const DspEffectInfo& real = qfx::g_effects[qfx::kRowWhiteBalance];
    // The effect table only points at this array, so it must outlive `fx`.
    DspParamInfo rows[2] = {real.paramTable[0], real.paramTable[1]};
    rows[c.widenedRow].paramSize = 8;
    DspEffectInfo info = real;
    info.paramTable = rows;
    Instance fx(&info);
    fx.Size(4, 2);
    ASSERT_EQ(fx.Prepare(), 0);
    uint8_t* block = static_cast<uint8_t*>(fx.ctx.params);
    std::memcpy(block, &c.reference, 4);
    // CompareImage follows directly after the reference, at offset 8 when that row is widened and
    // at 4 otherwise.
    std::memcpy(block + rows[0].paramSize, &c.compare, 4);
    Bytes in = RandomBytes(32, 53), out(32, 0);
    ASSERT_EQ(fx.Run(in.data(), out.data()), 0);
    Frame f{4, 2, 0, 0, false};
    const Bytes expected = Reference(in, Bytes(32, 0), f, c.effectiveReference, c.effectiveCompare);
    EXPECT_EQ(FirstDifference(out, expected), -1) << "row " << c.widenedRow;
  }
}

TEST(WhiteBalance, UnusableFramesFailAndWriteNothing) {
  for (int width : {0, -3}) {
    Instance fx(qfx::kRowWhiteBalance);
    fx.Size(width, 2);
    // Prepare accepts a zero or negative width; the failure is expected from Run.
    ASSERT_EQ(fx.Prepare(), 0);
    Bytes in(32, 1), out(32, 0x33);
    EXPECT_EQ(fx.Run(in.data(), out.data()), qfx::E_FAIL);
    EXPECT_EQ(FirstDifference(out, Bytes(32, 0x33)), -1);
  }
  Instance fx(qfx::kRowWhiteBalance);
  fx.Size(2, 2);
  ASSERT_EQ(fx.Prepare(), 0);
  Bytes out(16, 0x33);
  // The size is usable and the instance is prepared, which leaves the null input as the reason to
  // fail.
  EXPECT_EQ(fx.Run(nullptr, out.data()), qfx::E_FAIL);
  EXPECT_EQ(FirstDifference(out, Bytes(16, 0x33)), -1);
}

}  // namespace
