// The kit's instance: frames of any stride render as packed ones, in place as apart, the
// calling order and the error it throws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"
#include "tests/common/pixel_buffer.h"

// Linked in from the module's objects: some effects find their resources through it.
extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

using qfx::dsp::ConstFrame;
using qfx::dsp::Error;
using qfx::dsp::Format;
using qfx::dsp::Frame;
using qfx::dsp::Instance;

// The frame one render uses. A stereo row holds both views side by side, so it takes width * 2 * 4
// bytes: the 5-wide stereo shape has rows of 40 bytes, against 20 for mono.
struct Shape {
  int effect;  // catalogue row
  int width, height;
  bool stereo;
  int pixel_format;
};

// Width, height and layout vary, so a mix-up of stride and row length shows as wrong pixels. An
// effect listed here must change random input with the settings RenderOnce gives it, or the check
// against a plain copy fails.
const Shape kShapes[] = {
    {qfx::kRowTemperature, 37, 11, false, QFX_PIXEL_ARGB},
    {qfx::kRowTemperature, 5, 3, true, QFX_PIXEL_AYUV},
    {qfx::kRowWhiteBalance, 64, 9, false, QFX_PIXEL_ARGB},
    {qfx::kRowAlphaTransition, 33, 17, false, QFX_PIXEL_ARGB},
    {qfx::kRowDreamy, 21, 13, false, QFX_PIXEL_ARGB},
};

// Renders `inputs` (packed) through a fresh instance; with `pad` extra bytes per row, through
// padded copies whose padding must come back untouched.
std::vector<uint8_t> RenderOnce(const Shape& s, const std::vector<std::vector<uint8_t>>& inputs,
                                size_t pad, bool in_place) {
  Format f;
  f.width = s.width;
  f.height = s.height;
  f.stereo = s.stereo;
  f.pixel_format = s.pixel_format;
  f.threads = 3;
  Instance fx(qfx::g_effects[s.effect], f);
  // Values are set only for the effects named here; another row renders with its default
  // parameters.
  if (s.effect == qfx::kRowTemperature) fx.Set("degree", "0.4");
  if (s.effect == qfx::kRowAlphaTransition) fx.Set("P1", "0.5");
  if (s.effect == qfx::kRowWhiteBalance) fx.Set("P1", "#C0A080");
  const size_t row = static_cast<size_t>(s.width) * (s.stereo ? 2 : 1) * 4;
  // With 12 bytes of padding, a 37-pixel mono row of 148 bytes starts every 160 bytes.
  const size_t stride = row + pad;
  std::vector<std::vector<uint8_t>> held;
  for (const auto& in : inputs) {
    // The marker fills the whole buffer first and the copy then covers only the pixel part of each
    // row, so the tail of each row still holds 0x5A when the effect runs.
    std::vector<uint8_t> b(stride * s.height, 0x5A);
    for (int y = 0; y < s.height; ++y) std::memcpy(&b[y * stride], &in[y * row], row);
    held.push_back(b);
  }
  // Copying the padded buffer, not the packed input, gives a separate output the same 0x5A tails.
  // Without them the padding check below would fail on untouched bytes.
  std::vector<uint8_t> out = held[0];  // the output starts as the first input
  std::vector<ConstFrame> frames;
  // Stride 0 stands for packed rows, so the unpadded runs also cover that default. The frames only
  // point into held, which must not grow or be reassigned from here on.
  for (const auto& b : held) frames.push_back({b.data(), pad ? static_cast<ptrdiff_t>(stride) : 0});
  // In place, the first input's own memory is the output, so writing a pixel destroys the source
  // the effect may still need for its neighbours.
  uint8_t* target = in_place ? held[0].data() : out.data();
  fx.Render(frames, {target, pad ? static_cast<ptrdiff_t>(stride) : 0}, {});
  const std::vector<uint8_t>& result = in_place ? held[0] : out;
  std::vector<uint8_t> packed(row * s.height);
  for (int y = 0; y < s.height; ++y) {
    std::memcpy(&packed[y * row], &result[y * stride], row);
    // With no padding, stride equals row and this loop does nothing. Otherwise a write past the
    // pixels of a row, even by one byte, is reported here.
    for (size_t x = row; x < stride; ++x) EXPECT_EQ(result[y * stride + x], 0x5A) << "padding";
  }
  return packed;
}

// The packed render into a separate buffer is the reference; the padded and in-place renders must
// match it byte for byte, which works because RenderOnce strips the padding before returning.
TEST(HostKitInstance, PaddedStridesAndInPlaceRenderAsPackedFrames) {
  const DspModuleInfo* info = nullptr;
  ASSERT_EQ(QFX_DSP_InitModule(&info), 0);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(qfx::g_effects[s.effect].id + std::string(" ") + std::to_string(s.width) + "x" +
                 std::to_string(s.height) + (s.stereo ? " stereo" : ""));
    const size_t bytes = static_cast<size_t>(s.width) * (s.stereo ? 2 : 1) * 4 * s.height;
    std::vector<std::vector<uint8_t>> inputs;
    // At least one input is made even if the catalogue gives a count of zero, since RenderOnce
    // builds its output from the first.
    for (int i = 0; i < std::max(qfx::g_effects[s.effect].inputCount, 1); ++i)
      inputs.push_back(qfx_test::RandomBytes(bytes, 7 + i));
    const std::vector<uint8_t> packed = RenderOnce(s, inputs, 0, false);
    EXPECT_NE(packed, inputs[0]) << "the effect changed nothing: the comparison proves nothing";
    EXPECT_EQ(RenderOnce(s, inputs, 12, false), packed);
    EXPECT_EQ(RenderOnce(s, inputs, 4, true), packed);
    EXPECT_EQ(RenderOnce(s, inputs, 0, true), packed);
  }
}

// A recording effect: which callbacks ran, in order, with what; Prepare fails on demand.
std::string g_calls;
// Shared by the tests that use FakePrepare, so each sets it before its first render instead of
// relying on what an earlier test left.
DspResult g_prepare_result = 0;
// Appends one token and a space: the letter, plus the width for Prepare or the view number for
// Process, such as "P4 " or "X1 ". It returns success, so among the fakes only Prepare can fail.
DspResult Rec(const char* what, DspFrameContext* ctx) {
  g_calls += what;
  if (std::strcmp(what, "P") == 0) g_calls += std::to_string(ctx->width);
  if (std::strcmp(what, "X") == 0) g_calls += std::to_string(ctx->stereoView);
  g_calls += ' ';
  return 0;
}
DspResult FakeReset(DspFrameContext* c) { return Rec("R", c); }
DspResult FakeRelease(DspFrameContext* c) { return Rec("L", c); }
// Any index other than 0 is logged as S1, which is enough for the two inputs FakeEffect declares.
DspResult FakeSetInput(int32_t i, DspFrameContext* c) { return Rec(i == 0 ? "S0" : "S1", c); }
DspResult FakeProcess(DspFrameContext* c) { return Rec("X", c); }
// The call is logged before the result is returned, so a failed attempt shows up in g_calls just
// like a successful one.
DspResult FakePrepare(DspFrameContext* c) {
  Rec("P", c);
  return g_prepare_result;
}
DspResult FakeUnprepare(DspFrameContext* c) { return Rec("U", c); }

// Value initialisation leaves the fields not set here zero or null. The two declared inputs are
// what make a render with a single input an error.
DspEffectInfo FakeEffect() {
  DspEffectInfo e{};
  e.id = "Qfx_Dsp_Te_Fake";
  e.inputCount = 2;
  e.instanceDataSize = 20;
  e.callbacks.Reset = FakeReset;
  e.callbacks.Release = FakeRelease;
  e.callbacks.SetInput = FakeSetInput;
  e.callbacks.Process = FakeProcess;
  e.callbacks.Prepare = FakePrepare;
  e.callbacks.Unprepare = FakeUnprepare;
  return e;
}

// The expected log reads as follows: construction resets, the first render prepares at width 4,
// and the second goes straight to its inputs. The new format unprepares and prepares at width 2,
// and the stereo render then sets the inputs once but processes twice, as views 1 and 2.
// Destruction unprepares and releases.
TEST(HostKitInstance, RunsTheCallingOrderAndPreparesAgainOnANewSize) {
  const DspEffectInfo e = FakeEffect();
  g_calls.clear();
  g_prepare_result = 0;
  // 128 bytes hold either format used here: 4x4 mono and 2x4 stereo both need 64.
  std::vector<uint8_t> a(4 * 4 * 2 * 4), b(a.size()), out(a.size());
  {
    Format f;
    f.width = 4;
    f.height = 4;
    Instance fx(e, f);
    EXPECT_EQ(fx.instance_block_size(), 20u);
    fx.Render({{a.data()}, {b.data()}}, {out.data()}, {});
    fx.Render({{a.data()}, {b.data()}}, {out.data()}, {});
    f.width = 2;
    f.stereo = true;
    fx.SetFormat(f);
    fx.Render({{a.data()}, {b.data()}}, {out.data()}, {});
    // The refused render leaves no token in the log, so the input count is checked before any
    // callback runs.
    EXPECT_THROW(fx.Render({{a.data()}}, {out.data()}, {}), Error);  // one input short
  }
  // Compared after the block closes, because the final "U L" comes from the instance's destructor.
  EXPECT_EQ(g_calls, "R P4 S0 S1 X0 S0 S1 X0 U P2 S0 S1 X1 X2 U L ");
}

// A failing callback must surface as an Error carrying the callback's name and code separately, as
// well as a message that joins them. The log then shows that neither inputs nor Process followed
// the failure.
TEST(HostKitInstance, AFailedCallbackThrowsOneErrorNamingItAndItsCode) {
  const DspEffectInfo e = FakeEffect();
  g_calls.clear();
  g_prepare_result = QFX_E_OUTOFMEMORY;
  std::vector<uint8_t> a(64), out(64);
  {
    Format f;
    f.width = 2;
    f.height = 2;
    Instance fx(e, f);
    try {
      fx.Render({{a.data()}, {a.data()}}, {out.data()}, {});
      ADD_FAILURE() << "no error";
    } catch (const Error& err) {
      EXPECT_EQ(err.kind(), Error::Kind::kCallback);
      EXPECT_EQ(err.callback(), "Prepare");
      EXPECT_EQ(err.result(), QFX_E_OUTOFMEMORY);
      EXPECT_STREQ(err.what(), "Prepare failed: E_OUTOFMEMORY (0x8007000E, out of memory)");
    }
    // Rows closer than a row apart are refused before any callback.
    EXPECT_THROW(fx.Render({{a.data(), 4}, {a.data()}}, {out.data()}, {}), Error);
  }
  // A failed Prepare may have allocated: Unprepare still runs.
  EXPECT_EQ(g_calls, "R P2 U L ");
  // Puts the shared result back to success for whatever runs next.
  g_prepare_result = 0;
}

TEST(HostKitInstance, RenderPreparesAgainAfterAFailedPrepare) {
  const DspEffectInfo e = FakeEffect();
  g_calls.clear();
  g_prepare_result = QFX_E_OUTOFMEMORY;
  std::vector<uint8_t> a(64), out(64);
  {
    Format f;
    f.width = 2;
    f.height = 2;
    Instance fx(e, f);
    EXPECT_THROW(fx.Render({{a.data()}, {a.data()}}, {out.data()}, {}), Error);
    // The second attempt must fail as the first did: the instance may not take a failed Prepare
    // for a finished one and go on to Process.
    EXPECT_THROW(fx.Render({{a.data()}, {a.data()}}, {out.data()}, {}), Error);
    g_prepare_result = 0;  // the failure passes
    fx.Render({{a.data()}, {a.data()}}, {out.data()}, {});
    fx.Render({{a.data()}, {a.data()}}, {out.data()}, {});
  }
  // Never Process after a failed Prepare; each retry releases what the last one held.
  EXPECT_EQ(g_calls, "R P2 U P2 U P2 S0 S1 X0 S0 S1 X0 U L ");
}

// A catalogue effect whose Prepare fails once before doing anything, as a transient shortage
// of memory would.
DspPrepareFn g_real_prepare = nullptr;
// How many of the coming Prepare calls are still to fail.
int g_prepare_failures = 0;
DspResult PrepareFailingOnce(DspFrameContext* c) {
  // Once the count is used up, calls go to the effect's own Prepare, so g_real_prepare must be set
  // before the instance renders.
  if (g_prepare_failures == 0) return g_real_prepare(c);
  --g_prepare_failures;
  return QFX_E_OUTOFMEMORY;
}

// Renders the same input twice, through an untouched instance and through one whose first Prepare
// fails, and expects identical bytes. As the fake effect's log shows, Unprepare follows a failed
// Prepare, so the real one must cope with state its Prepare had not filled.
TEST(HostKitInstance, AnEffectWhosePrepareFailedOnceRendersAsAFreshOne) {
  const DspModuleInfo* info = nullptr;
  ASSERT_EQ(QFX_DSP_InitModule(&info), 0);
  const Shape kRows[] = {
      {qfx::kRowTemperature, 19, 7, false, QFX_PIXEL_ARGB},
      {qfx::kRowPencilSketch, 45, 33, false, QFX_PIXEL_ARGB},
  };
  for (const Shape& s : kRows) {
    SCOPED_TRACE(qfx::g_effects[s.effect].id);
    // A copy, so swapping the callback leaves the shared catalogue as it was for the other tests.
    DspEffectInfo table = qfx::g_effects[s.effect];
    // The real callback has to be saved before it is replaced; the other way round, the wrapper
    // would end up calling itself.
    g_real_prepare = table.callbacks.Prepare;
    table.callbacks.Prepare = PrepareFailingOnce;
    Format f;
    f.width = s.width;
    f.height = s.height;
    f.threads = 2;
    const std::vector<uint8_t> in = qfx_test::RandomBytes(static_cast<size_t>(s.width) * s.height * 4, 3);
    // Both outputs start as the input, so the test can tell an untouched output from a rendered
    // one.
    std::vector<uint8_t> fresh = in, recovered = in;
    {
      Instance fx(qfx::g_effects[s.effect], f);
      if (s.effect == qfx::kRowTemperature) fx.Set("degree", "0.4");
      fx.Render({{in.data()}}, {fresh.data()}, {});
    }
    {
      // Set for each effect, as the previous round used the failure up.
      g_prepare_failures = 1;
      Instance fx(table, f);
      if (s.effect == qfx::kRowTemperature) fx.Set("degree", "0.4");
      EXPECT_THROW(fx.Render({{in.data()}}, {recovered.data()}, {}), Error);
      EXPECT_EQ(recovered, in) << "nothing is processed after a failed Prepare";
      fx.Render({{in.data()}}, {recovered.data()}, {});
    }
    EXPECT_NE(fresh, in) << "the effect changed nothing: the comparison proves nothing";
    EXPECT_EQ(recovered, fresh);
  }
}

// What the effect's Prepare saw of the context.
DspFrameContext g_prepared_context{};
// Copies the context by value, so the test can inspect it after the callback has returned.
DspResult PrepareRecordingContext(DspFrameContext* c) {
  g_prepared_context = *c;
  return Rec("P", c);
}

// For each field, a repeated SetFormat with equal values must not prepare again, while changing
// that one field must unprepare, prepare with the new value, and do so just once.
TEST(HostKitInstance, AnyFormatFieldChangedPreparesAgainWithIt) {
  struct Case {
    const char* field;
    void (*change)(Format&);
    bool (*seen)(const DspFrameContext&);
  };
  // Each row pairs an edit of one field with a check that the context carries the new value. The
  // starting value must differ from it, or the assertion before the edit stops the test.
  const Case kCases[] = {
      {"width", [](Format& f) { f.width = 3; }, [](const DspFrameContext& c) { return c.width == 3; }},
      {"height", [](Format& f) { f.height = 1; }, [](const DspFrameContext& c) { return c.height == 1; }},
      {"pixel format", [](Format& f) { f.pixel_format = QFX_PIXEL_AYUV; },
       [](const DspFrameContext& c) { return c.pixelFormat == QFX_PIXEL_AYUV; }},
      {"field mode", [](Format& f) { f.field_mode = 2; }, [](const DspFrameContext& c) { return c.fieldMode == 2; }},
      {"aspect x", [](Format& f) { f.aspect_x = 16; }, [](const DspFrameContext& c) { return c.displayAspectX == 16; }},
      {"aspect y", [](Format& f) { f.aspect_y = 9; }, [](const DspFrameContext& c) { return c.displayAspectY == 9; }},
      {"simd level", [](Format& f) { f.simd_level = qfx::dsp::kSimdScalar; },
       [](const DspFrameContext& c) { return c.simdLevel == qfx::dsp::kSimdScalar; }},
      {"threads", [](Format& f) { f.threads = 5; }, [](const DspFrameContext& c) { return c.threadCount == 5; }},
      {"seed", [](Format& f) { f.seed = 77; }, [](const DspFrameContext& c) { return c.randomSeed == 77; }},
  };
  DspEffectInfo e = FakeEffect();
  e.callbacks.Prepare = PrepareRecordingContext;
  g_prepare_result = 0;
  // Sized for the largest frame of the table, 3x2 pixels at 4 bytes each.
  std::vector<uint8_t> a(3 * 2 * 4), out(a.size());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    g_calls.clear();
    Format f;
    f.width = 2;
    f.height = 2;
    // Given explicitly so that the change to scalar is a real one.
    f.simd_level = qfx::dsp::kSimdSse2;
    f.threads = 1;
    {
      Instance fx(e, f);
      fx.Render({{a.data()}, {a.data()}}, {out.data()}, {});
      fx.SetFormat(f);  // the same format: nothing to prepare
      fx.Render({{a.data()}, {a.data()}}, {out.data()}, {});
      ASSERT_FALSE(c.seen(g_prepared_context)) << "the case changes nothing";
      c.change(f);
      fx.SetFormat(f);
      fx.Render({{a.data()}, {a.data()}}, {out.data()}, {});
      EXPECT_TRUE(c.seen(g_prepared_context));
    }
    // Taken after the edit, so the second Prepare is expected as P3 in the width case and as P2 in
    // the others.
    const std::string w = std::to_string(f.width);
    EXPECT_EQ(g_calls, "R P2 S0 S1 X0 S0 S1 X0 U P" + w + " S0 S1 X0 U L ");
  }
}

// An instance that already rendered with seed 1 must, once given seed 2, match a new instance
// started with seed 2. Random state left from the first render would make the bytes differ.
TEST(HostKitInstance, ANewSeedRendersAsAFreshInstanceWithThatSeed) {
  const DspModuleInfo* info = nullptr;
  ASSERT_EQ(QFX_DSP_InitModule(&info), 0);
  Format f;
  f.width = 61;
  f.height = 47;
  f.threads = 1;
  const std::vector<uint8_t> in = qfx_test::RandomBytes(static_cast<size_t>(f.width) * f.height * 4, 11);
  const auto fresh = [&](int32_t seed) {
    // Works on a copy, so the shared format keeps its own seed.
    Format g = f;
    g.seed = seed;
    Instance fx(qfx::g_effects[qfx::kRowPencilSketch], g);
    std::vector<uint8_t> out = in;
    fx.Render({{in.data()}}, {out.data()}, {});
    return out;
  };
  const std::vector<uint8_t> seed1 = fresh(1), seed2 = fresh(2);
  ASSERT_NE(seed1, seed2) << "the seed changes nothing: the comparison proves nothing";

  f.seed = 1;
  Instance fx(qfx::g_effects[qfx::kRowPencilSketch], f);
  std::vector<uint8_t> out = in;
  fx.Render({{in.data()}}, {out.data()}, {});
  EXPECT_EQ(out, seed1);
  f.seed = 2;
  fx.SetFormat(f);
  // Restores the starting contents, so the second render sees the same output buffer as the fresh
  // one did.
  out = in;
  fx.Render({{in.data()}}, {out.data()}, {});
  EXPECT_EQ(out, seed2);
}

// A known code reads as its name with the hex value and a phrase, success has no hex value, and an
// unknown code keeps its hex value with a general phrase.
TEST(HostKitInstance, ResultCodesReadInWords) {
  struct Case {
    DspResult code;
    const char* text;
  };
  const Case kCases[] = {
      {QFX_S_OK, "S_OK (success)"},
      {QFX_E_FAIL, "E_FAIL (0x80004005, unspecified failure)"},
      {QFX_E_INVALIDARG, "E_INVALIDARG (0x80070057, invalid argument)"},
      {QFX_E_TIMEOUT, "E_TIMEOUT (0xE0000102, timed out)"},
      {static_cast<DspResult>(0x80001234u), "0x80001234 (unknown failure)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(qfx::dsp::ResultText(c.code), c.text);
  EXPECT_STREQ(Error::Callback("SetInput", QFX_E_POINTER).what(),
               "SetInput failed: E_POINTER (0x80004003, invalid pointer)");
}

TEST(HostKitInstance, TimesConvertToTicksWithNaNAndNegativesAtTheStart) {
  // There are 10,000,000 ticks to a second, so 1.5 seconds become 15,000,000.
  EXPECT_EQ(qfx::dsp::Time::Ticks(1.5), 15000000);
  EXPECT_EQ(qfx::dsp::Time::Ticks(-2), 0);
  EXPECT_EQ(qfx::dsp::Time::Ticks(std::nan("")), 0);
  // Huge times stop at 2147483647 milliseconds of 10,000 ticks each. The product needs 64 bits,
  // hence the int64_t operand.
  EXPECT_EQ(qfx::dsp::Time::Ticks(1e300), int64_t{2147483647} * 10000);
}

}  // namespace
