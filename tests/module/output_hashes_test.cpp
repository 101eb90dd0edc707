// Whole-frame hashes of every effect's output, driven through the host kit the way a host
// drives it: a refactor that keeps these passing changed no output byte. A deliberate change of
// output is re-recorded by pasting the rows this prints over kGolden:
//   QFX_PRINT_OUTPUT_HASHES=1 module_test --gtest_filter='*OutputHashes.*' | grep '^    {"'
// A row names a scene (its scalar, one-thread render); rows with " simd=S threads=T" record the
// variants whose bytes differ from it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/catalogue.h"
#include "qfx/dsp_host.hpp"
#include "qfx/dsp_module.h"
#include "tests/common/picture.h"

// Renders every effect over a list of scenes and compares a 64-bit hash of the output bytes with
// kGolden. Plans gives the parameter sets for each effect, ScenesFor expands a plan into named
// scenes, and Instance renders one scene under one pair of SIMD level and thread count. The scalar
// one-thread variant runs first and is the reference; a variant without a row of its own is held
// to the scene's row. Scene names are the table's keys, so changing how they are built orphans
// recorded rows. A second test keeps plans, effect rows and table in step.
extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

using Bytes = std::vector<uint8_t>;
using qfx_test::Picture;

// ---- the cases ----

enum Kind { kParticle, kPip, kTransition, kStill, kColour };
// The order matters: ScenesFor uses the value as an index into its kLayouts names. Of these
// layouts, kStereo alone doubles the buffer width.
enum Layout { kMono, kStereo, kFieldEven, kFieldOdd, kInPlace };

// One parameter row set to a value; `v` holds as many numbers as the row's type has.
struct Override {
  // Index into the effect's paramTable, and equally into the host kit's params() list.
  int row;
  // Integers and colours travel as floats too. A float holds whole numbers exactly up to 16777216,
  // so a colour such as 0x00F0E0D0 (15786192) survives, but one with its top byte set could lose
  // low bits.
  float v[4];
};

// A named set of changes to the defaults. Rows that are not listed keep the value already in the
// instance's parameter block.
struct ParamSet {
  // Becomes part of the scene name, so renaming a set means renaming its rows in kGolden.
  const char* name;
  std::vector<Override> values;
  // Handed to the instance's format. Two pencil_sketch sets choose their own, 7 and 99, and the
  // other sets share this one.
  int32_t seed = 12345;
};

// Describes how one effect is tested. The scenes made from it keep pointers to it and to its
// parameter sets, so a plan has to outlive them.
struct Plan {
  // Has to equal the plan's position in Plans(), because the hash test looks a plan up by effect
  // row.
  int row;
  // The first part of each scene name of this effect.
  const char* name;
  // Selects the extra scenes that ScenesFor adds after the common ones.
  Kind kind;
  // At least one entry is required, because ScenesFor takes front(). That first entry also gets
  // the stereo and AYUV scenes; later ones get a mono ARGB scene, plus the field scenes for colour
  // effects.
  std::vector<ParamSet> alternatives;  // each takes a path the defaults do not
  // The pencil strokes' random state is derived per frame: frames drawn again on one instance
  // are hashed too, and must keep the first frame's bytes.
  bool historyDependent = false;
};

// Lives at namespace scope because scenes store its address. With no overrides, the instance's own
// starting values are what gets rendered.
const ParamSet kDefaults{"default", {}};

// The plans in effect-row order, built once on first use. The static vector is not changed
// afterwards, so references and pointers into it stay valid for the whole run. A new effect needs
// its plan at the position of its row.
const std::vector<Plan>& Plans() {
  // Each override reads as {row, {values}}: {1, {0.1f, 0.2f, 0.8f, 0.9f}} sets row 1 to a
  // rectangle. A number after a set's overrides is its seed, and the trailing true of
  // pencil_sketch sets historyDependent.
  static const std::vector<Plan> plans = {
      {qfx::kRowRefractiveBubble,
       "refractive_bubble",
       kParticle,
       {{"big_dense_deep", {{0, {0.4f}}, {1, {0.9f}}, {2, {1.0f}}, {3, {0.5f}}}}}},
      {qfx::kRowWaterRipple, "water_ripple", kParticle, {{"dense", {{0, {1.0f}}}}}},
      {qfx::kRowBubble,
       "bubble",
       kParticle,
       {{"big_dense_deep", {{0, {0.4f}}, {1, {0.9f}}, {2, {1.0f}}, {3, {-0.5f}}}}}},
      {qfx::kRowFireworks,
       "fireworks",
       kParticle,
       {{"big_dense_deep", {{0, {0.8f}}, {1, {1.0f}}, {2, {-0.5f}}}}}},
      {qfx::kRowFreeform,
       "freeform",
       kPip,
       {{"skewed_keyed_blurred",
         {{0, {0.1f}}, {1, {0.2f}}, {2, {0.9f}}, {3, {0.1f}}, {4, {0.8f}}, {5, {0.9f}},
          {6, {0.2f}}, {7, {0.7f}}, {9, {0}},  // key colour black-ish
          {10, {40}}, {11, {200}}, {14, {2}}, {16, {0x00204080}}, {17, {0x00F0E0D0}},
          {18, {3}}, {19, {200}}, {20, {3}}, {21, {-0.03f}}, {22, {0.05f}}, {24, {3}},
          {25, {0x0000FF00}}, {26, {0x00FF0000}}, {27, {5}}, {28, {180}}, {29, {2}}}},
        {"layers_off", {{8, {0}}, {12, {0}}, {15, {0}}, {23, {0}}}}}},
      {qfx::kRowTestAlpha,
       "test_alpha",
       kTransition,
       {{"hard_edge_plain", {{1, {0}}, {3, {0}}}},
        {"soft_coloured", {{1, {40}}, {2, {0x004080FF}}, {3, {1}}}}}},
      {qfx::kRowAlphaTransition,
       "alpha_transition",
       kTransition,
       {{"hard_edge_plain", {{1, {0}}}}, {"soft_coloured", {{1, {35}}, {3, {1}}}}}},
      {qfx::kRowDreamy,
       "dreamy",
       kStill,
       {{"ellipse_feathered_inverse",
         {{0, {20}}, {1, {0.1f, 0.2f, 0.8f, 0.9f}}, {2, {1}}, {3, {0.2f}}, {4, {1}}}},
        {"box_area", {{0, {40}}, {1, {0.3f, 0.1f, 0.7f, 0.6f}}}}}},
      {qfx::kRowLightRay, "light_ray", kStill, {{"strong_off_centre", {{0, {25}}, {1, {0.2f, 0.7f}}}}}},
      {qfx::kRowPencilSketch,
       "pencil_sketch",
       kStill,
       {{"ellipse_feathered_inverse",
         {{0, {3}}, {1, {120}}, {2, {80}}, {3, {0.2f, 0.1f, 0.9f, 0.8f}}, {4, {1}}, {5, {0.1f}},
          {6, {1}}},
         7},
        {"long_strokes", {{0, {10}}, {1, {20}}, {2, {100}}}, 99}},
       true},
      {qfx::kRowTemperature,
       "temperature",
       kColour,
       {{"warm", {{0, {0.7f}}}}, {"cool_compare", {{0, {-0.6f}}, {1, {1}}}},
        {"warm_compare_image", {{0, {0.4f}}, {1, {2}}}}}},
      {qfx::kRowWhiteBalance,
       "white_balance",
       kColour,
       {{"tinted", {{0, {0x00D0E0F0}}}}, {"tinted_compare", {{0, {0x00F0C0A0}}, {1, {1}}}},
        {"compare_image", {{0, {0x00E0F0FF}}, {1, {2}}}}}},
  };
  return plans;
}

// One picture to render, before the SIMD level and thread count are chosen. Whatever tells two
// scenes of an effect apart must also show in the name, or they would share one row.
struct Scene {
  std::string name;
  // Borrowed pointers: the plan comes from Plans(), the parameters from the plan, from kDefaults
  // or from a static list in ScenesFor.
  const Plan* plan;
  const ParamSet* params;
  int format = QFX_PIXEL_ARGB;
  // The size of one view. 97 and 61 are both odd, so a row is 24 groups of four pixels plus one
  // left over, and the two fields hold 31 and 30 lines.
  int width = 97, height = 61;
  Layout layout = kMono;
  // Milliseconds; Render converts them to the host's 100-ns units.
  int64_t positionMs = 0;
  // When set, the host is told to use progress as its clock. The time position is still passed
  // along.
  bool useProgressTime = false;
  float progress = 0.0f;
  // Passed to the format unchanged. One particle scene sets them, to 16:9, and the other scenes
  // leave both at 0.
  int aspectX = 0, aspectY = 0;
  int framesBefore = 0;  // renders of the same frame on the instance before the hashed one
};

// Every scene runs on a clip of this length, which is 50000000 in 100-ns units.
constexpr int64_t kDurationMs = 5000;
constexpr int64_t kParticleTimeMs = 1000;  // the time of particle scenes that vary something else

// Builds the scenes of one plan: seven common ones, one per alternative, one AYUV scene of the
// first alternative, then those of its kind. For dreamy, with two alternatives, that makes 7 + 2 +
// 1 = 10; temperature, with three, gets 7 + 3 + 1 and six field scenes, 17 in all. The order
// decides the order of the printed rows.
std::vector<Scene> ScenesFor(const Plan& plan) {
  std::vector<Scene> scenes;
  // Appends one scene and returns it for further changes. The parameter set is kept by address, so
  // a caller must pass one that outlives the returned scenes, not a temporary.
  auto add = [&](const ParamSet& params, int format, int w, int h, Layout layout,
                 const std::string& extra = "") {
    Scene s;
    s.plan = &plan;
    s.params = &params;
    s.format = format;
    s.width = w;
    s.height = h;
    s.layout = layout;
    // Particle scenes start at 1000 ms, while the other kinds render at time 0.
    s.positionMs = plan.kind == kParticle ? kParticleTimeMs : 0;
    // In the order of the Layout enumerators, which index this array.
    static const char* const kLayouts[] = {"mono", "stereo", "field_even", "field_odd",
                                           "in_place"};
    // Gives names such as "bubble/argb/45x33/stereo/default". Fields changed through the returned
    // pointer come too late to appear here, so the caller describes them in extra.
    s.name = std::string(plan.name) + "/" + (format == QFX_PIXEL_ARGB ? "argb" : "ayuv") + "/" +
             std::to_string(w) + "x" + std::to_string(h) + "/" + kLayouts[layout] + "/" +
             params.name + extra;
    scenes.push_back(s);
    // Good until the next add, because push_back may move the scenes. Callers use the pointer
    // before adding another.
    return &scenes.back();
  };
  // The first alternative stands for the non-default path in the stereo and AYUV scenes.
  const ParamSet& alt = plan.alternatives.front();
  add(kDefaults, QFX_PIXEL_ARGB, 97, 61, kMono);
  add(kDefaults, QFX_PIXEL_AYUV, 97, 61, kMono);
  add(kDefaults, QFX_PIXEL_ARGB, 45, 33, kMono);
  // Two views of 45x33 give a buffer of 90x33.
  add(kDefaults, QFX_PIXEL_ARGB, 45, 33, kStereo);
  add(alt, QFX_PIXEL_ARGB, 45, 33, kStereo);
  add(alt, QFX_PIXEL_AYUV, 45, 33, kStereo);
  // The recorded in-place hash equals that of the plain mono scene for each effect, so writing
  // over the input must not change the result.
  add(kDefaults, QFX_PIXEL_ARGB, 97, 61, kInPlace);
  for (const ParamSet& p : plan.alternatives) add(p, QFX_PIXEL_ARGB, 97, 61, kMono);
  add(alt, QFX_PIXEL_AYUV, 97, 61, kMono);

  switch (plan.kind) {
    case kColour:
      // Only the colour effects read the field mode.
      for (const ParamSet& p : plan.alternatives) {
        // Each alternative covers both fields: the even one in ARGB at the larger size, the odd
        // one in AYUV at the smaller. This crosses field, format and size without rendering all
        // combinations.
        add(p, QFX_PIXEL_ARGB, 97, 61, kFieldEven);
        add(p, QFX_PIXEL_AYUV, 45, 33, kFieldOdd);
      }
      break;
    case kParticle: {
      // Times around the default one, and the progress clock a host uses for previews.
      for (int64_t t : {int64_t{0}, int64_t{2500}}) {
        // The time goes both into the name and into the scene. Without the suffix these scenes
        // would repeat the name of the plain default scene.
        add(kDefaults, QFX_PIXEL_ARGB, 97, 61, kMono, "/t=" + std::to_string(t) + "ms")
            ->positionMs = t;
      }
      // Renders the first alternative at half of the 5000 ms clip, in AYUV.
      add(alt, QFX_PIXEL_AYUV, 97, 61, kMono, "/t=2500ms")->positionMs = 2500;
      // The pointer is used up before the next add below can move the scene.
      Scene* preview = add(kDefaults, QFX_PIXEL_ARGB, 97, 61, kMono, "/progress=0.4");
      // Both fields are needed: Render passes the flag and the value separately. The position
      // stays at 1000 ms.
      preview->useProgressTime = true;
      preview->progress = 0.4f;
      // Non-square display pixels put the particles on a resampled canvas.
      Scene* wide = add(kDefaults, QFX_PIXEL_ARGB, 97, 61, kMono, "/aspect=16:9");
      wide->aspectX = 16;
      wide->aspectY = 9;
      break;
    }
    case kTransition: {
      // The transitions take their progress from the first parameter.
      static const std::vector<ParamSet> progressSets = {{"progress=0", {{0, {0.0f}}}},
                                                          {"progress=0.5", {{0, {0.5f}}}},
                                                          {"progress=0.85", {{0, {0.85f}}}},
                                                          {"progress=1", {{0, {1.0f}}}}};
      // Covers both ends of the transition and two points between them.
      for (const ParamSet& p : progressSets) add(p, QFX_PIXEL_ARGB, 97, 61, kMono);
      // Index 1 is the set for progress 0.5, so reordering the list would change this scene.
      add(progressSets[1], QFX_PIXEL_AYUV, 45, 33, kMono);
      break;
    }
    case kPip:
    case kStill:
      // Holds for pencil_sketch alone. Stills without history and the picture-in-picture effect
      // get no scenes beyond the common ones.
      if (plan.historyDependent) {
        // Two discarded renders come before the hashed one. The recorded hash is the same as for
        // the plain default scene, which locks that drawing again changes nothing.
        add(kDefaults, QFX_PIXEL_ARGB, 97, 61, kMono, "/third_frame")->framesBefore = 2;
        add(alt, QFX_PIXEL_AYUV, 45, 33, kStereo, "/second_frame")->framesBefore = 1;
      }
      break;
  }
  return scenes;
}

// ---- rendering ----

// FNV-1a, 64 bits.
uint64_t Hash(const Bytes& b) {
  // The standard FNV-1a starting value, which is also the result for an empty buffer.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t v : b) {
    // The byte is mixed in before the multiplication. Swapping the two steps gives plain FNV-1, a
    // different hash, and no recorded row would match.
    h ^= v;
    // Unsigned overflow wraps modulo 2^64, as the algorithm requires.
    h *= 0x100000001b3ull;
  }
  return h;
}

// Returns the description of an effect from the module's own info, initialising the module on the
// first call. The row is not range-checked, so it must come from a plan.
const DspEffectInfo& Effect(int row) {
  // The lambda runs once and its result is kept. A failed init is therefore remembered as null and
  // not tried again.
  static const DspModuleInfo* info = [] {
    const DspModuleInfo* m = nullptr;
    return QFX_DSP_InitModule(&m) == 0 ? m : nullptr;
  }();
  // Thrown because a reference cannot be null; googletest reports the exception as a failure of
  // the running test.
  if (info == nullptr) throw std::runtime_error("the module did not initialise");
  return info->effects[row];
}

// Converts the floats of one override to the type of the parameter and writes them at its place in
// the parameter block. Numbers beyond what the type needs are ignored: a point takes v[0] and
// v[1], a rectangle all four.
void WriteValue(const DspParamInfo& p, const float* v, uint8_t* at) {
  auto put = [&](const void* src, size_t n) {
    // The size declared by the effect must match what is about to be written. On a mismatch the
    // assertion leaves only this lambda, so the block keeps its old value, the test is marked as
    // failed and the run goes on.
    ASSERT_EQ(static_cast<size_t>(p.paramSize), n) << p.id;
    std::memcpy(at, src, n);
  };
  switch (p.paramType) {
    case QFX_PARAM_FLOAT:
      // Floats are copied as they are, in native byte order.
      put(v, 4);
      break;
    case QFX_PARAM_RECT:
      put(v, 16);
      break;
    case QFX_PARAM_POINT:
      put(v, 8);
      break;
    case QFX_PARAM_COLOR: {
      // The number is converted, not its bits: 0x004080FF written as a float is 4227327.0 and
      // becomes 0x004080FF again.
      const uint32_t c = static_cast<uint32_t>(v[0]);
      put(&c, 4);
      break;
    }
    case QFX_PARAM_BYTE: {
      // Values have to lie within 0 to 255, since converting a float outside the target type's
      // range is undefined.
      const uint8_t c = static_cast<uint8_t>(v[0]);
      put(&c, 1);
      break;
    }
    default: {  // ints, lists and booleans of either size
      // Drops any fraction, and has to happen before the bytes are copied because v holds floats.
      const int32_t i = static_cast<int32_t>(v[0]);
      // The declared size decides between one byte and four. Any other size goes to the four-byte
      // branch and fails the check in put.
      if (p.paramSize == 1) {
        const uint8_t c = static_cast<uint8_t>(i);
        put(&c, 1);
      } else {
        put(&i, 4);
      }
    }
  }
}

// How a scene is computed, as opposed to what it shows. Both numbers go into the format unchanged
// and appear in the names of variant rows.
struct Variant {
  int simd;
  int threads;
};
// SIMD levels 0, 3 and 4, each with 1, 2 and 4 threads. The scalar one-thread entry must stay
// first, because the test takes the first element as the reference. The table has no rows for
// level 0 with 2 or 4 threads, so the thread count must not change the scalar output.
constexpr Variant kVariants[] = {{0, 1}, {0, 2}, {0, 4}, {3, 1}, {3, 2},
                                 {3, 4}, {4, 1}, {4, 2}, {4, 4}};

// One instance in the module's calling order on the host kit; the destructor unprepares and
// releases.
class Instance {
 public:
  // Creates the effect, writes the overrides into its parameter block and then prepares it. The
  // scene is used only during the call and is not kept.
  Instance(const Scene& s, Variant v) : fx_(Effect(s.plan->row), FormatOf(s, v)) {
    // Overrides are written before CallPrepare, so that whatever an effect derives from its
    // parameters while preparing is based on the scene's values. Writing them later could leave
    // such data at the defaults.
    for (const Override& o : s.params->values)
      WriteValue(fx_.effect().paramTable[o.row], o.v,
                 fx_.param_block() + fx_.params()[static_cast<size_t>(o.row)].offset);
    // Non-fatal, since ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(fx_.CallPrepare(), 0);
  }
  // Unprepare comes before Release, the reverse of the setup. Failures are reported as test
  // failures and do not throw.
  ~Instance() {
    EXPECT_EQ(fx_.CallUnprepare(), 0);
    EXPECT_EQ(fx_.CallRelease(), 0);
  }
  // Not copyable: the destructor ends the effect's life cycle, which must happen once per
  // instance.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // The output frame of `s` at `positionMs`, from fresh copies of the scene's inputs.
  Bytes Render(const Scene& s, int64_t positionMs) {
    // The scene's width is that of one view, so a stereo scene of width 45 needs rows of 90
    // pixels.
    const int bufferWidth = s.layout == kStereo ? 2 * s.width : s.width;
    // Drawn anew for every call, because an in-place render overwrites a and the next render must
    // start from the original picture.
    Bytes a = Picture(bufferWidth, s.height, 1);
    Bytes b = Picture(bufferWidth, s.height, 2);
    // The output starts with a picture instead of uninitialised memory. Pixels an effect leaves
    // alone thus have known values, and the hash stays repeatable. For in-place scenes the effect
    // writes to a, and this copy goes unused.
    Bytes out = s.layout == kInPlace ? a : Picture(bufferWidth, s.height, 3);
    // Both inputs are offered and then cut to the number the effect takes, so an effect with one
    // input gets a alone.
    std::vector<qfx::dsp::ConstFrame> inputs = {{a.data()}, {b.data()}};
    inputs.resize(static_cast<size_t>(fx_.effect().inputCount));
    qfx::dsp::Time time;
    // One millisecond is 10000 units of 100 ns: 2500 ms becomes 25000000.
    time.position = positionMs * 10000;
    time.duration = kDurationMs * 10000;
    time.use_progress = s.useProgressTime;
    time.progress = s.progress;
    // Views 1 and 2 of a stereo frame, view 0 otherwise; in place the output is input A.
    fx_.Render(inputs, {s.layout == kInPlace ? a.data() : out.data()}, time);
    // Returns the buffer that was actually written, which is input A for an in-place scene.
    return s.layout == kInPlace ? a : out;
  }

 private:
  // Static because the constructor calls it while initialising fx_, before the instance is
  // complete.
  static qfx::dsp::Format FormatOf(const Scene& s, Variant v) {
    qfx::dsp::Format f;
    // One view's width even for stereo; the stereo flag tells the host kit about the second view.
    f.width = s.width;
    f.height = s.height;
    f.stereo = s.layout == kStereo;
    f.pixel_format = s.format;
    // 1 for the even field, 2 for the odd one, and 0 for whole frames, which includes the stereo
    // and in-place layouts.
    f.field_mode = s.layout == kFieldEven ? 1 : s.layout == kFieldOdd ? 2 : 0;
    f.aspect_x = s.aspectX;
    f.aspect_y = s.aspectY;
    f.simd_level = v.simd;
    f.threads = v.threads;
    // The seed comes with the parameter set, so all variants of a scene use the same one.
    f.seed = s.params->seed;
    return f;
  }

  // Set up in the constructor's initialiser list, so it exists by the time the overrides are
  // written.
  qfx::dsp::Instance fx_;
};

// ---- the golden table ----

struct Golden {
  const char* name;  // a scene, or a scene plus " simd=S threads=T" where that variant differs
  // Hash over the whole buffer, covering both views of a stereo scene.
  uint64_t hash;
};

// clang-format off
const Golden kGolden[] = {
    {"refractive_bubble/argb/97x61/mono/default", 0x2cc2de2aa124531dull},
    {"refractive_bubble/ayuv/97x61/mono/default", 0x4f823a5accafd711ull},
    {"refractive_bubble/argb/45x33/mono/default", 0xa5a7f492e27c46b2ull},
    {"refractive_bubble/argb/45x33/stereo/default", 0xb7546ac15aa0249aull},
    {"refractive_bubble/argb/45x33/stereo/big_dense_deep", 0x85917146c013858full},
    {"refractive_bubble/ayuv/45x33/stereo/big_dense_deep", 0x7a7ef40a281aaec7ull},
    {"refractive_bubble/argb/97x61/in_place/default", 0x2cc2de2aa124531dull},
    {"refractive_bubble/argb/97x61/mono/big_dense_deep", 0x8354eaacf799c700ull},
    {"refractive_bubble/ayuv/97x61/mono/big_dense_deep", 0xa57f04b787d3209eull},
    {"refractive_bubble/argb/97x61/mono/default/t=0ms", 0xf907bc5affb59036ull},
    {"refractive_bubble/argb/97x61/mono/default/t=2500ms", 0xc04e88b7472f77e9ull},
    {"refractive_bubble/ayuv/97x61/mono/big_dense_deep/t=2500ms", 0x4b8eddc02038c100ull},
    {"refractive_bubble/argb/97x61/mono/default/progress=0.4", 0xf907bc5affb59036ull},
    {"refractive_bubble/argb/97x61/mono/default/aspect=16:9", 0x3dfc2e9e5b0cf9ccull},
    {"water_ripple/argb/97x61/mono/default", 0x23ce0d1791542082ull},
    {"water_ripple/ayuv/97x61/mono/default", 0xa3241be4ed13771cull},
    {"water_ripple/ayuv/97x61/mono/default simd=3 threads=1", 0x5dbe87df5bb0581eull},
    {"water_ripple/ayuv/97x61/mono/default simd=3 threads=2", 0x5dbe87df5bb0581eull},
    {"water_ripple/ayuv/97x61/mono/default simd=3 threads=4", 0x5dbe87df5bb0581eull},
    {"water_ripple/ayuv/97x61/mono/default simd=4 threads=1", 0x5dbe87df5bb0581eull},
    {"water_ripple/ayuv/97x61/mono/default simd=4 threads=2", 0x5dbe87df5bb0581eull},
    {"water_ripple/ayuv/97x61/mono/default simd=4 threads=4", 0x5dbe87df5bb0581eull},
    {"water_ripple/argb/45x33/mono/default", 0x873185b976d82899ull},
    {"water_ripple/argb/45x33/stereo/default", 0xfb748585165136b7ull},
    {"water_ripple/argb/45x33/stereo/default simd=3 threads=1", 0xb12ce4aad4f301f8ull},
    {"water_ripple/argb/45x33/stereo/default simd=3 threads=2", 0xb12ce4aad4f301f8ull},
    {"water_ripple/argb/45x33/stereo/default simd=3 threads=4", 0xb12ce4aad4f301f8ull},
    {"water_ripple/argb/45x33/stereo/default simd=4 threads=1", 0xb12ce4aad4f301f8ull},
    {"water_ripple/argb/45x33/stereo/default simd=4 threads=2", 0xb12ce4aad4f301f8ull},
    {"water_ripple/argb/45x33/stereo/default simd=4 threads=4", 0xb12ce4aad4f301f8ull},
    {"water_ripple/argb/45x33/stereo/dense", 0x98313c048ba2edf8ull},
    {"water_ripple/argb/45x33/stereo/dense simd=3 threads=1", 0x2062325cb546b226ull},
    {"water_ripple/argb/45x33/stereo/dense simd=3 threads=2", 0x2062325cb546b226ull},
    {"water_ripple/argb/45x33/stereo/dense simd=3 threads=4", 0x2062325cb546b226ull},
    {"water_ripple/argb/45x33/stereo/dense simd=4 threads=1", 0x2062325cb546b226ull},
    {"water_ripple/argb/45x33/stereo/dense simd=4 threads=2", 0x2062325cb546b226ull},
    {"water_ripple/argb/45x33/stereo/dense simd=4 threads=4", 0x2062325cb546b226ull},
    {"water_ripple/ayuv/45x33/stereo/dense", 0x72a98fb5c89c74f1ull},
    {"water_ripple/ayuv/45x33/stereo/dense simd=3 threads=1", 0x626ca4bb00fe6953ull},
    {"water_ripple/ayuv/45x33/stereo/dense simd=3 threads=2", 0x626ca4bb00fe6953ull},
    {"water_ripple/ayuv/45x33/stereo/dense simd=3 threads=4", 0x626ca4bb00fe6953ull},
    {"water_ripple/ayuv/45x33/stereo/dense simd=4 threads=1", 0x626ca4bb00fe6953ull},
    {"water_ripple/ayuv/45x33/stereo/dense simd=4 threads=2", 0x626ca4bb00fe6953ull},
    {"water_ripple/ayuv/45x33/stereo/dense simd=4 threads=4", 0x626ca4bb00fe6953ull},
    {"water_ripple/argb/97x61/in_place/default", 0x23ce0d1791542082ull},
    {"water_ripple/argb/97x61/mono/dense", 0x3e1af79ffead9407ull},
    {"water_ripple/ayuv/97x61/mono/dense", 0xb7447cbc6cf20fa7ull},
    {"water_ripple/ayuv/97x61/mono/dense simd=3 threads=1", 0x5f1e94ced6554ef2ull},
    {"water_ripple/ayuv/97x61/mono/dense simd=3 threads=2", 0x5f1e94ced6554ef2ull},
    {"water_ripple/ayuv/97x61/mono/dense simd=3 threads=4", 0x5f1e94ced6554ef2ull},
    {"water_ripple/ayuv/97x61/mono/dense simd=4 threads=1", 0x5f1e94ced6554ef2ull},
    {"water_ripple/ayuv/97x61/mono/dense simd=4 threads=2", 0x5f1e94ced6554ef2ull},
    {"water_ripple/ayuv/97x61/mono/dense simd=4 threads=4", 0x5f1e94ced6554ef2ull},
    {"water_ripple/argb/97x61/mono/default/t=0ms", 0xf907bc5affb59036ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms", 0x164caa0f231f6128ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms simd=3 threads=1", 0xef1d0cd70e5b7f85ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms simd=3 threads=2", 0xef1d0cd70e5b7f85ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms simd=3 threads=4", 0xef1d0cd70e5b7f85ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms simd=4 threads=1", 0xef1d0cd70e5b7f85ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms simd=4 threads=2", 0xef1d0cd70e5b7f85ull},
    {"water_ripple/argb/97x61/mono/default/t=2500ms simd=4 threads=4", 0xef1d0cd70e5b7f85ull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms", 0xc91566729009ebe8ull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms simd=3 threads=1", 0x49403c2c5411d83cull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms simd=3 threads=2", 0x49403c2c5411d83cull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms simd=3 threads=4", 0x49403c2c5411d83cull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms simd=4 threads=1", 0x49403c2c5411d83cull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms simd=4 threads=2", 0x49403c2c5411d83cull},
    {"water_ripple/ayuv/97x61/mono/dense/t=2500ms simd=4 threads=4", 0x49403c2c5411d83cull},
    {"water_ripple/argb/97x61/mono/default/progress=0.4", 0xf907bc5affb59036ull},
    {"water_ripple/argb/97x61/mono/default/aspect=16:9", 0x561d61e38565be9aull},
    {"bubble/argb/97x61/mono/default", 0x5bf9cbc43f14414full},
    {"bubble/ayuv/97x61/mono/default", 0x83ec8517218ea484ull},
    {"bubble/argb/45x33/mono/default", 0xcae86d8ca534a07aull},
    {"bubble/argb/45x33/stereo/default", 0x326eea3f9b47a9a4ull},
    {"bubble/argb/45x33/stereo/big_dense_deep", 0x42015bde9c378025ull},
    {"bubble/ayuv/45x33/stereo/big_dense_deep", 0x76ec21d9f45fa072ull},
    {"bubble/argb/97x61/in_place/default", 0x5bf9cbc43f14414full},
    {"bubble/argb/97x61/mono/big_dense_deep", 0x9dde4870baea9698ull},
    {"bubble/ayuv/97x61/mono/big_dense_deep", 0x0a5b03315f54e7f1ull},
    {"bubble/argb/97x61/mono/default/t=0ms", 0xf907bc5affb59036ull},
    {"bubble/argb/97x61/mono/default/t=2500ms", 0x42ab5be52d571469ull},
    {"bubble/ayuv/97x61/mono/big_dense_deep/t=2500ms", 0xe866f350d79dd8e6ull},
    {"bubble/argb/97x61/mono/default/progress=0.4", 0xf907bc5affb59036ull},
    {"bubble/argb/97x61/mono/default/aspect=16:9", 0xafcd86063af7b732ull},
    {"fireworks/argb/97x61/mono/default", 0x712495f5f4b696f6ull},
    {"fireworks/ayuv/97x61/mono/default", 0xdeb2145b76ba37eeull},
    {"fireworks/argb/45x33/mono/default", 0xd7f053f826620f04ull},
    {"fireworks/argb/45x33/stereo/default", 0x523b66c60153c8b5ull},
    {"fireworks/argb/45x33/stereo/big_dense_deep", 0xf1503058706ef909ull},
    {"fireworks/ayuv/45x33/stereo/big_dense_deep", 0x75fe11bf7ca443d6ull},
    {"fireworks/argb/97x61/in_place/default", 0x712495f5f4b696f6ull},
    {"fireworks/argb/97x61/mono/big_dense_deep", 0xb8c3490a78acf3c3ull},
    {"fireworks/ayuv/97x61/mono/big_dense_deep", 0x9fc72e496db60b9dull},
    {"fireworks/argb/97x61/mono/default/t=0ms", 0xe7b88f2ce7f55b8full},
    {"fireworks/argb/97x61/mono/default/t=2500ms", 0x36312dd32f64169full},
    {"fireworks/ayuv/97x61/mono/big_dense_deep/t=2500ms", 0x2836d527da87604bull},
    {"fireworks/argb/97x61/mono/default/progress=0.4", 0x93e5afe98746c25aull},
    {"fireworks/argb/97x61/mono/default/aspect=16:9", 0x8c609076c472feb2ull},
    {"freeform/argb/97x61/mono/default", 0x7474148990ad6bc8ull},
    {"freeform/ayuv/97x61/mono/default", 0x5a930dd3d7ca5156ull},
    {"freeform/argb/45x33/mono/default", 0x1731f938815d651cull},
    {"freeform/argb/45x33/stereo/default", 0x22d066fefae66facull},
    {"freeform/argb/45x33/stereo/skewed_keyed_blurred", 0xa71a9c9279eaa9b3ull},
    {"freeform/ayuv/45x33/stereo/skewed_keyed_blurred", 0x80512cbd9f3d9e77ull},
    {"freeform/argb/97x61/in_place/default", 0x7474148990ad6bc8ull},
    {"freeform/argb/97x61/mono/skewed_keyed_blurred", 0xfbaaaa8c91ca4a79ull},
    {"freeform/argb/97x61/mono/layers_off", 0xf907bc5affb59036ull},
    {"freeform/ayuv/97x61/mono/skewed_keyed_blurred", 0x0880932d2a4bea6eull},
    {"test_alpha/argb/97x61/mono/default", 0x1a50fdb1b8b9a485ull},
    {"test_alpha/ayuv/97x61/mono/default", 0xa710965ab57b87bbull},
    {"test_alpha/argb/45x33/mono/default", 0xc4dbb085cc5ebc3full},
    {"test_alpha/argb/45x33/stereo/default", 0x9224980b7f1cd962ull},
    {"test_alpha/argb/45x33/stereo/hard_edge_plain", 0xeb47f40b318813f6ull},
    {"test_alpha/ayuv/45x33/stereo/hard_edge_plain", 0xeb47f40b318813f6ull},
    {"test_alpha/argb/97x61/in_place/default", 0x1a50fdb1b8b9a485ull},
    {"test_alpha/argb/97x61/mono/hard_edge_plain", 0xcb6f0cce80f0759aull},
    {"test_alpha/argb/97x61/mono/soft_coloured", 0x27ae83c4495d146bull},
    {"test_alpha/ayuv/97x61/mono/hard_edge_plain", 0xcb6f0cce80f0759aull},
    {"test_alpha/argb/97x61/mono/progress=0", 0xf907bc5affb59036ull},
    {"test_alpha/argb/97x61/mono/progress=0.5", 0x1daf3e591dac4482ull},
    {"test_alpha/argb/97x61/mono/progress=0.85", 0xbbbf88352cc59e20ull},
    {"test_alpha/argb/97x61/mono/progress=1", 0x4e73045b019c9cdeull},
    {"test_alpha/ayuv/45x33/mono/progress=0.5", 0x9c6fa745e998b011ull},
    {"alpha_transition/argb/97x61/mono/default", 0x6c98061062c6ee91ull},
    {"alpha_transition/ayuv/97x61/mono/default", 0x6c98061062c6ee91ull},
    {"alpha_transition/argb/45x33/mono/default", 0xc3ab9434a1fee264ull},
    {"alpha_transition/argb/45x33/stereo/default", 0x0fca28a6d466ee30ull},
    {"alpha_transition/argb/45x33/stereo/hard_edge_plain", 0x4410947e475c0e58ull},
    {"alpha_transition/ayuv/45x33/stereo/hard_edge_plain", 0x4410947e475c0e58ull},
    {"alpha_transition/argb/97x61/in_place/default", 0x6c98061062c6ee91ull},
    {"alpha_transition/argb/97x61/mono/hard_edge_plain", 0x64951ea4b4bda079ull},
    {"alpha_transition/argb/97x61/mono/soft_coloured", 0x3a741976443afe6dull},
    {"alpha_transition/ayuv/97x61/mono/hard_edge_plain", 0x64951ea4b4bda079ull},
    {"alpha_transition/argb/97x61/mono/progress=0", 0xf907bc5affb59036ull},
    {"alpha_transition/argb/97x61/mono/progress=0.5", 0x6dfb8e7280502b76ull},
    {"alpha_transition/argb/97x61/mono/progress=0.85", 0x04fe7d43e063176bull},
    {"alpha_transition/argb/97x61/mono/progress=1", 0x4e73045b019c9cdeull},
    {"alpha_transition/ayuv/45x33/mono/progress=0.5", 0x4931f56f5cbdbb48ull},
    {"dreamy/argb/97x61/mono/default", 0xf71e5228acacda0aull},
    {"dreamy/argb/97x61/mono/default simd=3 threads=1", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/mono/default simd=3 threads=2", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/mono/default simd=3 threads=4", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/mono/default simd=4 threads=1", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/mono/default simd=4 threads=2", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/mono/default simd=4 threads=4", 0x4110108e2accbe10ull},
    {"dreamy/ayuv/97x61/mono/default", 0xe2035967a73c64cdull},
    {"dreamy/ayuv/97x61/mono/default simd=3 threads=1", 0x84940230f29075f8ull},
    {"dreamy/ayuv/97x61/mono/default simd=3 threads=2", 0x84940230f29075f8ull},
    {"dreamy/ayuv/97x61/mono/default simd=3 threads=4", 0x84940230f29075f8ull},
    {"dreamy/ayuv/97x61/mono/default simd=4 threads=1", 0x84940230f29075f8ull},
    {"dreamy/ayuv/97x61/mono/default simd=4 threads=2", 0x84940230f29075f8ull},
    {"dreamy/ayuv/97x61/mono/default simd=4 threads=4", 0x84940230f29075f8ull},
    {"dreamy/argb/45x33/mono/default", 0x8456c0a37d0b5276ull},
    {"dreamy/argb/45x33/mono/default simd=3 threads=1", 0x37bacb1987ceeb79ull},
    {"dreamy/argb/45x33/mono/default simd=3 threads=2", 0x37bacb1987ceeb79ull},
    {"dreamy/argb/45x33/mono/default simd=3 threads=4", 0x37bacb1987ceeb79ull},
    {"dreamy/argb/45x33/mono/default simd=4 threads=1", 0x37bacb1987ceeb79ull},
    {"dreamy/argb/45x33/mono/default simd=4 threads=2", 0x37bacb1987ceeb79ull},
    {"dreamy/argb/45x33/mono/default simd=4 threads=4", 0x37bacb1987ceeb79ull},
    {"dreamy/argb/45x33/stereo/default", 0xd704d8fc8a45a85cull},
    {"dreamy/argb/45x33/stereo/default simd=3 threads=1", 0x04cbfa8f535c8901ull},
    {"dreamy/argb/45x33/stereo/default simd=3 threads=2", 0x04cbfa8f535c8901ull},
    {"dreamy/argb/45x33/stereo/default simd=3 threads=4", 0x04cbfa8f535c8901ull},
    {"dreamy/argb/45x33/stereo/default simd=4 threads=1", 0x04cbfa8f535c8901ull},
    {"dreamy/argb/45x33/stereo/default simd=4 threads=2", 0x04cbfa8f535c8901ull},
    {"dreamy/argb/45x33/stereo/default simd=4 threads=4", 0x04cbfa8f535c8901ull},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse", 0x6b0d32d9452ba49full},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse simd=3 threads=1", 0x6d2c8308eccf2eacull},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse simd=3 threads=2", 0x6d2c8308eccf2eacull},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse simd=3 threads=4", 0x6d2c8308eccf2eacull},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse simd=4 threads=1", 0x6d2c8308eccf2eacull},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse simd=4 threads=2", 0x6d2c8308eccf2eacull},
    {"dreamy/argb/45x33/stereo/ellipse_feathered_inverse simd=4 threads=4", 0x6d2c8308eccf2eacull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse", 0xeed5084986c5ad82ull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse simd=3 threads=1", 0xc5e53cc68000d16dull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse simd=3 threads=2", 0xc5e53cc68000d16dull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse simd=3 threads=4", 0xc5e53cc68000d16dull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse simd=4 threads=1", 0xc5e53cc68000d16dull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse simd=4 threads=2", 0xc5e53cc68000d16dull},
    {"dreamy/ayuv/45x33/stereo/ellipse_feathered_inverse simd=4 threads=4", 0xc5e53cc68000d16dull},
    {"dreamy/argb/97x61/in_place/default", 0xf71e5228acacda0aull},
    {"dreamy/argb/97x61/in_place/default simd=3 threads=1", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/in_place/default simd=3 threads=2", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/in_place/default simd=3 threads=4", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/in_place/default simd=4 threads=1", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/in_place/default simd=4 threads=2", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/in_place/default simd=4 threads=4", 0x4110108e2accbe10ull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse", 0x3e6f29c06fc22aabull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse simd=3 threads=1", 0xc6d9c1c8cc2ff747ull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse simd=3 threads=2", 0xc6d9c1c8cc2ff747ull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse simd=3 threads=4", 0xc6d9c1c8cc2ff747ull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse simd=4 threads=1", 0xc6d9c1c8cc2ff747ull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse simd=4 threads=2", 0xc6d9c1c8cc2ff747ull},
    {"dreamy/argb/97x61/mono/ellipse_feathered_inverse simd=4 threads=4", 0xc6d9c1c8cc2ff747ull},
    {"dreamy/argb/97x61/mono/box_area", 0x8a7dbd1264be9dccull},
    {"dreamy/argb/97x61/mono/box_area simd=3 threads=1", 0x5e050f84deff639cull},
    {"dreamy/argb/97x61/mono/box_area simd=3 threads=2", 0x5e050f84deff639cull},
    {"dreamy/argb/97x61/mono/box_area simd=3 threads=4", 0x5e050f84deff639cull},
    {"dreamy/argb/97x61/mono/box_area simd=4 threads=1", 0x5e050f84deff639cull},
    {"dreamy/argb/97x61/mono/box_area simd=4 threads=2", 0x5e050f84deff639cull},
    {"dreamy/argb/97x61/mono/box_area simd=4 threads=4", 0x5e050f84deff639cull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse", 0x98c080f7f8e36557ull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse simd=3 threads=1", 0x7b37f3a9221c6ac0ull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse simd=3 threads=2", 0x7b37f3a9221c6ac0ull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse simd=3 threads=4", 0x7b37f3a9221c6ac0ull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse simd=4 threads=1", 0x7b37f3a9221c6ac0ull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse simd=4 threads=2", 0x7b37f3a9221c6ac0ull},
    {"dreamy/ayuv/97x61/mono/ellipse_feathered_inverse simd=4 threads=4", 0x7b37f3a9221c6ac0ull},
    {"light_ray/argb/97x61/mono/default", 0x8a987b841fa5d844ull},
    {"light_ray/argb/97x61/mono/default simd=3 threads=1", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/mono/default simd=3 threads=2", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/mono/default simd=3 threads=4", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/mono/default simd=4 threads=1", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/mono/default simd=4 threads=2", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/mono/default simd=4 threads=4", 0x0353d231149ec292ull},
    {"light_ray/ayuv/97x61/mono/default", 0x02c1a0bc2b17acd5ull},
    {"light_ray/ayuv/97x61/mono/default simd=3 threads=1", 0x5b50c6086132bbc3ull},
    {"light_ray/ayuv/97x61/mono/default simd=3 threads=2", 0x5b50c6086132bbc3ull},
    {"light_ray/ayuv/97x61/mono/default simd=3 threads=4", 0x5b50c6086132bbc3ull},
    {"light_ray/ayuv/97x61/mono/default simd=4 threads=1", 0x5b50c6086132bbc3ull},
    {"light_ray/ayuv/97x61/mono/default simd=4 threads=2", 0x5b50c6086132bbc3ull},
    {"light_ray/ayuv/97x61/mono/default simd=4 threads=4", 0x5b50c6086132bbc3ull},
    {"light_ray/argb/45x33/mono/default", 0x3cfb01babb12ab9bull},
    {"light_ray/argb/45x33/mono/default simd=3 threads=1", 0xfe1e7219d8a30f58ull},
    {"light_ray/argb/45x33/mono/default simd=3 threads=2", 0xfe1e7219d8a30f58ull},
    {"light_ray/argb/45x33/mono/default simd=3 threads=4", 0xfe1e7219d8a30f58ull},
    {"light_ray/argb/45x33/mono/default simd=4 threads=1", 0xfe1e7219d8a30f58ull},
    {"light_ray/argb/45x33/mono/default simd=4 threads=2", 0xfe1e7219d8a30f58ull},
    {"light_ray/argb/45x33/mono/default simd=4 threads=4", 0xfe1e7219d8a30f58ull},
    {"light_ray/argb/45x33/stereo/default", 0x6b00dd1c4dccab32ull},
    {"light_ray/argb/45x33/stereo/default simd=3 threads=1", 0x314ca9e7fa76f28cull},
    {"light_ray/argb/45x33/stereo/default simd=3 threads=2", 0x314ca9e7fa76f28cull},
    {"light_ray/argb/45x33/stereo/default simd=3 threads=4", 0x314ca9e7fa76f28cull},
    {"light_ray/argb/45x33/stereo/default simd=4 threads=1", 0x314ca9e7fa76f28cull},
    {"light_ray/argb/45x33/stereo/default simd=4 threads=2", 0x314ca9e7fa76f28cull},
    {"light_ray/argb/45x33/stereo/default simd=4 threads=4", 0x314ca9e7fa76f28cull},
    {"light_ray/argb/45x33/stereo/strong_off_centre", 0xb768b24d19a2b5caull},
    {"light_ray/argb/45x33/stereo/strong_off_centre simd=3 threads=1", 0x3a227ebd09b7c048ull},
    {"light_ray/argb/45x33/stereo/strong_off_centre simd=3 threads=2", 0x3a227ebd09b7c048ull},
    {"light_ray/argb/45x33/stereo/strong_off_centre simd=3 threads=4", 0x3a227ebd09b7c048ull},
    {"light_ray/argb/45x33/stereo/strong_off_centre simd=4 threads=1", 0x3a227ebd09b7c048ull},
    {"light_ray/argb/45x33/stereo/strong_off_centre simd=4 threads=2", 0x3a227ebd09b7c048ull},
    {"light_ray/argb/45x33/stereo/strong_off_centre simd=4 threads=4", 0x3a227ebd09b7c048ull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre", 0x69662fb985015d7dull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre simd=3 threads=1", 0xfd0071cc4bc0e343ull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre simd=3 threads=2", 0xfd0071cc4bc0e343ull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre simd=3 threads=4", 0xfd0071cc4bc0e343ull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre simd=4 threads=1", 0xfd0071cc4bc0e343ull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre simd=4 threads=2", 0xfd0071cc4bc0e343ull},
    {"light_ray/ayuv/45x33/stereo/strong_off_centre simd=4 threads=4", 0xfd0071cc4bc0e343ull},
    {"light_ray/argb/97x61/in_place/default", 0x8a987b841fa5d844ull},
    {"light_ray/argb/97x61/in_place/default simd=3 threads=1", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/in_place/default simd=3 threads=2", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/in_place/default simd=3 threads=4", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/in_place/default simd=4 threads=1", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/in_place/default simd=4 threads=2", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/in_place/default simd=4 threads=4", 0x0353d231149ec292ull},
    {"light_ray/argb/97x61/mono/strong_off_centre", 0xa7b9f5cfb5220811ull},
    {"light_ray/argb/97x61/mono/strong_off_centre simd=3 threads=1", 0xc778b8690a025d7cull},
    {"light_ray/argb/97x61/mono/strong_off_centre simd=3 threads=2", 0xc778b8690a025d7cull},
    {"light_ray/argb/97x61/mono/strong_off_centre simd=3 threads=4", 0xc778b8690a025d7cull},
    {"light_ray/argb/97x61/mono/strong_off_centre simd=4 threads=1", 0xc778b8690a025d7cull},
    {"light_ray/argb/97x61/mono/strong_off_centre simd=4 threads=2", 0xc778b8690a025d7cull},
    {"light_ray/argb/97x61/mono/strong_off_centre simd=4 threads=4", 0xc778b8690a025d7cull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre", 0xaa9a0b0a1a858c5aull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre simd=3 threads=1", 0xf375726a59b50f27ull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre simd=3 threads=2", 0xf375726a59b50f27ull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre simd=3 threads=4", 0xf375726a59b50f27ull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre simd=4 threads=1", 0xf375726a59b50f27ull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre simd=4 threads=2", 0xf375726a59b50f27ull},
    {"light_ray/ayuv/97x61/mono/strong_off_centre simd=4 threads=4", 0xf375726a59b50f27ull},
    {"pencil_sketch/argb/97x61/mono/default", 0x15e172700b3b2028ull},
    {"pencil_sketch/argb/97x61/mono/default simd=3 threads=1", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default simd=3 threads=2", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default simd=3 threads=4", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default simd=4 threads=1", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default simd=4 threads=2", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default simd=4 threads=4", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/ayuv/97x61/mono/default", 0xfbd8434d3bd52701ull},
    {"pencil_sketch/ayuv/97x61/mono/default simd=3 threads=1", 0x5ba260970a4c0cc0ull},
    {"pencil_sketch/ayuv/97x61/mono/default simd=3 threads=2", 0x5ba260970a4c0cc0ull},
    {"pencil_sketch/ayuv/97x61/mono/default simd=3 threads=4", 0x5ba260970a4c0cc0ull},
    {"pencil_sketch/ayuv/97x61/mono/default simd=4 threads=1", 0x5ba260970a4c0cc0ull},
    {"pencil_sketch/ayuv/97x61/mono/default simd=4 threads=2", 0x5ba260970a4c0cc0ull},
    {"pencil_sketch/ayuv/97x61/mono/default simd=4 threads=4", 0x5ba260970a4c0cc0ull},
    {"pencil_sketch/argb/45x33/mono/default", 0xb1c5d02e207b6835ull},
    {"pencil_sketch/argb/45x33/mono/default simd=3 threads=1", 0x7113088c2312d548ull},
    {"pencil_sketch/argb/45x33/mono/default simd=3 threads=2", 0x7113088c2312d548ull},
    {"pencil_sketch/argb/45x33/mono/default simd=3 threads=4", 0x7113088c2312d548ull},
    {"pencil_sketch/argb/45x33/mono/default simd=4 threads=1", 0x7113088c2312d548ull},
    {"pencil_sketch/argb/45x33/mono/default simd=4 threads=2", 0x7113088c2312d548ull},
    {"pencil_sketch/argb/45x33/mono/default simd=4 threads=4", 0x7113088c2312d548ull},
    {"pencil_sketch/argb/45x33/stereo/default", 0x179328389fc61994ull},
    {"pencil_sketch/argb/45x33/stereo/default simd=3 threads=1", 0x5ff234cf5b78eaa2ull},
    {"pencil_sketch/argb/45x33/stereo/default simd=3 threads=2", 0x5ff234cf5b78eaa2ull},
    {"pencil_sketch/argb/45x33/stereo/default simd=3 threads=4", 0x5ff234cf5b78eaa2ull},
    {"pencil_sketch/argb/45x33/stereo/default simd=4 threads=1", 0x5ff234cf5b78eaa2ull},
    {"pencil_sketch/argb/45x33/stereo/default simd=4 threads=2", 0x5ff234cf5b78eaa2ull},
    {"pencil_sketch/argb/45x33/stereo/default simd=4 threads=4", 0x5ff234cf5b78eaa2ull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse", 0x6d694ba8b5730dbaull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse simd=3 threads=1", 0x7819ba10e0701abeull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse simd=3 threads=2", 0x7819ba10e0701abeull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse simd=3 threads=4", 0x7819ba10e0701abeull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse simd=4 threads=1", 0x7819ba10e0701abeull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse simd=4 threads=2", 0x7819ba10e0701abeull},
    {"pencil_sketch/argb/45x33/stereo/ellipse_feathered_inverse simd=4 threads=4", 0x7819ba10e0701abeull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse", 0xf6952258b23d0f62ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse simd=3 threads=1", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse simd=3 threads=2", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse simd=3 threads=4", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse simd=4 threads=1", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse simd=4 threads=2", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse simd=4 threads=4", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/argb/97x61/in_place/default", 0x15e172700b3b2028ull},
    {"pencil_sketch/argb/97x61/in_place/default simd=3 threads=1", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/in_place/default simd=3 threads=2", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/in_place/default simd=3 threads=4", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/in_place/default simd=4 threads=1", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/in_place/default simd=4 threads=2", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/in_place/default simd=4 threads=4", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse", 0xaaa4a33924f23231ull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse simd=3 threads=1", 0xe6248fe2f72c8b3cull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse simd=3 threads=2", 0xe6248fe2f72c8b3cull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse simd=3 threads=4", 0xe6248fe2f72c8b3cull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse simd=4 threads=1", 0xe6248fe2f72c8b3cull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse simd=4 threads=2", 0xe6248fe2f72c8b3cull},
    {"pencil_sketch/argb/97x61/mono/ellipse_feathered_inverse simd=4 threads=4", 0xe6248fe2f72c8b3cull},
    {"pencil_sketch/argb/97x61/mono/long_strokes", 0x663aa05c83607d21ull},
    {"pencil_sketch/argb/97x61/mono/long_strokes simd=3 threads=1", 0xaac04bac54930048ull},
    {"pencil_sketch/argb/97x61/mono/long_strokes simd=3 threads=2", 0xaac04bac54930048ull},
    {"pencil_sketch/argb/97x61/mono/long_strokes simd=3 threads=4", 0xaac04bac54930048ull},
    {"pencil_sketch/argb/97x61/mono/long_strokes simd=4 threads=1", 0xaac04bac54930048ull},
    {"pencil_sketch/argb/97x61/mono/long_strokes simd=4 threads=2", 0xaac04bac54930048ull},
    {"pencil_sketch/argb/97x61/mono/long_strokes simd=4 threads=4", 0xaac04bac54930048ull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse", 0x09a26f00256d1b5cull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse simd=3 threads=1", 0xef70dc2db42e742cull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse simd=3 threads=2", 0xef70dc2db42e742cull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse simd=3 threads=4", 0xef70dc2db42e742cull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse simd=4 threads=1", 0xef70dc2db42e742cull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse simd=4 threads=2", 0xef70dc2db42e742cull},
    {"pencil_sketch/ayuv/97x61/mono/ellipse_feathered_inverse simd=4 threads=4", 0xef70dc2db42e742cull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame", 0x15e172700b3b2028ull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame simd=3 threads=1", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame simd=3 threads=2", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame simd=3 threads=4", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame simd=4 threads=1", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame simd=4 threads=2", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/argb/97x61/mono/default/third_frame simd=4 threads=4", 0x2c5e79d103f0e323ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame", 0xf6952258b23d0f62ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame simd=3 threads=1", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame simd=3 threads=2", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame simd=3 threads=4", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame simd=4 threads=1", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame simd=4 threads=2", 0x17ba71c8e7f7cad1ull},
    {"pencil_sketch/ayuv/45x33/stereo/ellipse_feathered_inverse/second_frame simd=4 threads=4", 0x17ba71c8e7f7cad1ull},
    {"temperature/argb/97x61/mono/default", 0xf907bc5affb59036ull},
    {"temperature/ayuv/97x61/mono/default", 0xf907bc5affb59036ull},
    {"temperature/argb/45x33/mono/default", 0xeffc043b9646cdf6ull},
    {"temperature/argb/45x33/stereo/default", 0x210c08f821befcfbull},
    {"temperature/argb/45x33/stereo/warm", 0xe284595947503d48ull},
    {"temperature/ayuv/45x33/stereo/warm", 0x0ae59d60d4bd0f07ull},
    {"temperature/argb/97x61/in_place/default", 0xf907bc5affb59036ull},
    {"temperature/argb/97x61/mono/warm", 0x89dd136667519a56ull},
    {"temperature/argb/97x61/mono/cool_compare", 0x0d790992d853c47cull},
    {"temperature/argb/97x61/mono/warm_compare_image", 0xd23307bf68eae371ull},
    {"temperature/ayuv/97x61/mono/warm", 0x5ad0b12c0ce7eba7ull},
    {"temperature/argb/97x61/field_even/warm", 0xe67a077d637c2dc7ull},
    {"temperature/ayuv/45x33/field_odd/warm", 0x31457004de8ff973ull},
    {"temperature/argb/97x61/field_even/cool_compare", 0x9ba63e62e032dc4eull},
    {"temperature/ayuv/45x33/field_odd/cool_compare", 0xe5388d0f1a2555deull},
    {"temperature/argb/97x61/field_even/warm_compare_image", 0x15be75ea3ca8fa4bull},
    {"temperature/ayuv/45x33/field_odd/warm_compare_image", 0x81c4cd092a270d3eull},
    {"white_balance/argb/97x61/mono/default", 0xf907bc5affb59036ull},
    {"white_balance/ayuv/97x61/mono/default", 0xba01489b6fd7acefull},
    {"white_balance/argb/45x33/mono/default", 0xeffc043b9646cdf6ull},
    {"white_balance/argb/45x33/stereo/default", 0x210c08f821befcfbull},
    {"white_balance/argb/45x33/stereo/tinted", 0x94e03a3db488ed62ull},
    {"white_balance/ayuv/45x33/stereo/tinted", 0x5cb0f8dcc01967f3ull},
    {"white_balance/argb/97x61/in_place/default", 0xf907bc5affb59036ull},
    {"white_balance/argb/97x61/mono/tinted", 0x7cb946d5d21d912eull},
    {"white_balance/argb/97x61/mono/tinted_compare", 0xe6f37f38342536f8ull},
    {"white_balance/argb/97x61/mono/compare_image", 0x6bbc29453ab45b13ull},
    {"white_balance/ayuv/97x61/mono/tinted", 0x04b88f15518605b4ull},
    {"white_balance/argb/97x61/field_even/tinted", 0x05c2222f2d075f13ull},
    {"white_balance/ayuv/45x33/field_odd/tinted", 0x7276c1d56b8b3686ull},
    {"white_balance/argb/97x61/field_even/tinted_compare", 0x05c2222f2d075f13ull},
    {"white_balance/ayuv/45x33/field_odd/tinted_compare", 0x7276c1d56b8b3686ull},
    {"white_balance/argb/97x61/field_even/compare_image", 0x05c2222f2d075f13ull},
    {"white_balance/ayuv/45x33/field_odd/compare_image", 0x7276c1d56b8b3686ull},
};
// clang-format on

std::string VariantName(const Scene& s, Variant v) {
  // The text must match the suffix used in kGolden character for character, because rows are found
  // by string comparison.
  return s.name + " simd=" + std::to_string(v.simd) + " threads=" + std::to_string(v.threads);
}

// True when the variable is set to something other than an empty string or "0". In this mode the
// test prints rows and does not report hashes that differ from the table.
bool Printing() {
  const char* e = std::getenv("QFX_PRINT_OUTPUT_HASHES");
  return e != nullptr && *e != '\0' && std::strcmp(e, "0") != 0;
}

const std::map<std::string, uint64_t>& GoldenMap() {
  // Built on first use and shared by all effects' tests.
  static const std::map<std::string, uint64_t> map = [] {
    std::map<std::string, uint64_t> m;
    // emplace keeps the first of two rows with one name, so a row pasted below an old one of the
    // same name has no effect until the old one is removed.
    for (const Golden& g : kGolden) m.emplace(g.name, g.hash);
    return m;
  }();
  return map;
}

// The parameter is an effect row, from 0 to kEffectCount - 1, so each effect passes or fails as a
// test of its own.
class OutputHashes : public ::testing::TestWithParam<int> {};

// Renders each scene of one effect under all nine variants, twice per variant on separate
// instances. The two renders must agree with each other first, and their hash is then compared
// with the table or printed.
TEST_P(OutputHashes, MatchTheRecordedTable) {
  // An effect added to the list without scenes here fails instead of going unlocked.
  ASSERT_LT(static_cast<size_t>(GetParam()), Plans().size())
      << qfx::kEffectRowNames[GetParam()] << " has no scenes in this table";
  // Indexing by row relies on the plans being in row order, which the last test in this file
  // checks.
  const Plan& plan = Plans()[GetParam()];
  const auto& golden = GoldenMap();
  // Rows are collected and printed in one go at the end, so that failure messages do not land
  // between them.
  std::string printed;
  // Counts variants, not scenes: a scene whose output changed everywhere adds nine.
  int mismatches = 0;
  for (const Scene& s : ScenesFor(plan)) {
    SCOPED_TRACE(s.name);
    // Set by the first variant of each scene and compared with the later ones.
    uint64_t reference = 0;
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(VariantName(s, v));
      Bytes first;
      {
        // The inner block destroys this instance, and so unprepares and releases the effect,
        // before the second one is created.
        Instance fresh(s, v);
        // Earlier frames are rendered for their effect on the instance and their bytes are
        // dropped.
        for (int i = 0; i < s.framesBefore; ++i) fresh.Render(s, s.positionMs);
        first = fresh.Render(s, s.positionMs);
      }
      // Again on an instance that rendered another frame first: for the particles another time
      // (later, so the wanted one is asked out of order), for the others the same frame.
      Bytes second;
      {
        Instance used(s, v);
        // Scenes on the progress clock are left out, since they are driven by progress and the
        // warm-up here varies only the position.
        const bool timed = plan.kind == kParticle && !s.useProgressTime;
        // An effect with history gets no extra frame, so both instances have drawn the same number
        // of frames before the compared one. For timed scenes the warm-up is at 2500 ms, or at
        // 4000 ms when 2500 is the wanted time, so it is later than the scenes at 0, 1000 and 2500
        // ms.
        if (!plan.historyDependent)
          used.Render(s, timed ? (s.positionMs == 2500 ? 4000 : 2500) : s.positionMs);
        for (int i = 0; i < s.framesBefore; ++i) used.Render(s, s.positionMs);
        second = used.Render(s, s.positionMs);
      }
      const uint64_t hash = Hash(first);
      // Fatal, because a hash that changes between two renders can be neither checked nor
      // recorded. It ends the test for this effect, and in printing mode the rows collected so far
      // are not printed.
      ASSERT_EQ(hash, Hash(second)) << "not deterministic: two renders of one case differ";

      // Compares addresses, which works because v is a reference into kVariants. Looping by value
      // would make this false for every variant, and the reference hash would stay 0.
      const bool isReference = &v == &kVariants[0];
      if (isReference) reference = hash;
      const std::string name = isReference ? s.name : VariantName(s, v);
      // A variant gets a row only where its bytes differ from the reference. This keeps the table
      // short: a bubble scene needs one row, while a dreamy scene needs seven, one for the
      // reference and six for levels 3 and 4.
      if (Printing() && (isReference || hash != reference)) {
        // The finished text takes 27 characters and a terminator, well within 64.
        char row[64];
        std::snprintf(row, sizeof row, "\", 0x%016" PRIx64 "ull},\n", hash);
        // The four leading spaces and the brace match both the layout of kGolden and the grep
        // pattern given at the top of the file.
        printed += "    {\"" + name + row;
      }
      // The variant's own row comes first and the scene's row is the fallback. For dreamy, simd=3
      // threads=2 finds its own row, while simd=0 threads=2 has none and must equal the scene's.
      // Searching in the opposite order would hide every variant row.
      auto it = golden.find(VariantName(s, v));
      if (it == golden.end()) it = golden.find(s.name);
      // Neither name is in the table, as happens for a newly added scene until its rows are
      // recorded.
      if (it == golden.end()) {
        ++mismatches;
        // Differences are expected while re-recording, so they are counted for the summary but do
        // not fail the test.
        if (!Printing()) ADD_FAILURE() << "no recorded hash for " << name;
      } else if (it->second != hash) {
        ++mismatches;
        if (!Printing())
          ADD_FAILURE() << "output of " << VariantName(s, v) << " changed: hash " << std::hex
                        << hash << ", recorded " << it->second;
      }
    }
  }
  if (Printing()) {
    std::printf("%s", printed.c_str());
    // The summary is printed as a C++ comment, so it does not match the grep pattern and stays out
    // of the pasted rows.
    std::printf("    // %s: %d of the rows above differ from the table\n", plan.name, mismatches);
  }
}

// Makes one test per effect row, named after the effect, so a single effect can be run or
// re-recorded with a filter.
INSTANTIATE_TEST_SUITE_P(EveryEffect, OutputHashes, ::testing::Range(0, qfx::kEffectCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(qfx::kEffectRowNames[info.param] + 4);  // no "kRow"
                         });

// Checks the lists against each other without rendering anything: one plan per effect in row
// order, unique scene names, and no table row that belongs to no scene. Rows that are absent from
// the table are found by the hash test instead.
TEST(OutputHashesTable, CoversEveryEffectAndHoldsNoStaleRow) {
  // Fatal, because the loop below indexes the plans by effect row.
  ASSERT_EQ(Plans().size(), static_cast<size_t>(qfx::kEffectCount));
  for (int i = 0; i < qfx::kEffectCount; ++i) EXPECT_EQ(Plans()[i].row, i) << Plans()[i].name;
  // Collects every name a table row may have: each scene, and each scene with each variant's
  // suffix.
  std::map<std::string, int> known;
  for (const Plan& plan : Plans())
    for (const Scene& s : ScenesFor(plan)) {
      // The count starts at 0, so the first use of a name gives 1 and a repeated one gives 2. Two
      // scenes with one name would be checked against the same row.
      EXPECT_EQ(++known[s.name], 1) << "two scenes named " << s.name;
      // Assigned instead of counted, since these entries serve only the lookup below.
      for (const Variant& v : kVariants) known[VariantName(s, v)] = 1;
    }
  // Catches rows left behind when a scene, parameter set or effect is renamed or removed. The hash
  // test looks rows up by current names and would not notice them.
  for (const Golden& g : kGolden) EXPECT_TRUE(known.count(g.name)) << "stale row " << g.name;
}

}  // namespace
