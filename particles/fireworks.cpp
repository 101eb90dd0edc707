// Qfx_Dsp_Pfx_Fireworks: bursts of sparks with ember trails over the picture. AYUV frames are
// drawn in ARGB; with useProgressTime a small frame previews on a 320 x 240 canvas.
#include <algorithm>
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "particles/particle_adapter.h"
#include "particles/particle_fireworks.h"

namespace qfx::fireworks {
namespace {

using namespace qfx::particles;

// ---- parameters ----

enum Param : int32_t {
  // These values index kCells, the parameter rows, ParticleFrame::params and Instance::previous
  // alike, so a new parameter needs its row and cells at the same position, before kParamCount.
  kSize,
  kDensity,
  kDepth,
  kParamCount,
};

// WithRanges takes cells 0 and 1 as the limits Process clamps to: a density of 1.4 reaches the
// engine as 1.
constexpr float kCells[kParamCount][6] = {
    {0, 1, 0.5f, 0.5f, 0.5f, 0.5f},  // kSize
    {0, 1, 0.5f, 0.5f, 0.5f, 0.5f},  // kDensity
    {-1, 1, 0, 0, 0, 0},             // kDepth
};
constexpr DspParamInfo kParams[] = {
    ParamRow(kSize, "P1", "IDS_Vi_Param_FireworksSize_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, kCells[kSize]),
    ParamRow(kDensity, "P2", "IDS_Vi_Param_FireworksDensity_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, kCells[kDensity]),
    ParamRow(kDepth, "P3", "IDS_Vi_Param_3DDepth_Name", nullptr, kTypeFloat, kEditDepth,
             kHostFlagOff, kCells[kDepth]),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

constexpr ParticleRowRules FireworksRules() {
  ParticleRowRules r;
  r.convertsAyuv = true;
  r.progressSpanMs = 7000;
  r.progressStartMs = 2000;
  // With useProgressTime, Process branches to ProcessPreview before it picks a canvas or converts
  // AYUV. The clock there is 7000 x progress + 2000, so progress 0.5 shows the burst at 5500 ms.
  r.previewPath = true;
  return WithRanges(r, kCells);
}
constexpr ParticleRowRules kRules = FireworksRules();

// ---- instance block ----

using FireworksEngine = RowEngine<CParticleFxFireworks>;

struct Instance {
  uint8_t* input;
  uint8_t* output;
  FireworksEngine* engine;
  // Holds the values as read, before clamping; Process writes them only once a frame has passed
  // its checks.
  float previous[kParamCount];  // the parameter values of the last frame
};
// Three pointers take 24 bytes and three floats 12; pointer alignment pads the 36 to 40.
constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, engine, 16);
QFX_CHECK_OFFSET(Instance, previous, 24);

// Made afresh for each Process call around the block it borrows. A null Engine(), as before
// Prepare, makes Process return S_OK without drawing.
class FireworksRow final : public ParticleRow {
 public:
  explicit FireworksRow(Instance& instance) : m_instance(instance) {}

  CParticleFxBase* Engine() const override { return m_instance.engine; }
  FrameImages& Images() const override { return m_instance.engine->images; }
  bool HasPictures() const override { return true; }  // the dot is made, not loaded
  // Runs after the input is copied to the canvas and before the engine advances, so the sparks
  // land on the picture.
  void Configure(const ParticleFrame& f) const override {
    FireworksSetup s{};
    s.density = f.params[kDensity];
    s.size = f.params[kSize];
    s.scale = f.scale;
    // Bursts anywhere on the canvas.
    s.spawnX = 0.0f;
    s.spawnY = 0.0f;
    s.spawnZ = f.params[kDepth];
    // Canvas size, not frame size: a small preview spawns across 320 x 240, with scale 320 / 720.
    s.spawnWidth = static_cast<float>(f.width);
    s.spawnHeight = static_cast<float>(f.height);
    s.viewWidth = static_cast<float>(f.width);
    s.viewHeight = static_cast<float>(f.height);
    s.canvas = f.canvas;
    s.simdLevel = f.simdLevel;
    s.threadCount = f.threadCount;
    m_instance.engine->Configure(s, f.view);
  }

 private:
  Instance& m_instance;
};

// ---- callbacks ----

// Frees the engine and clears every pointer of the block; Unprepare is Release.
DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (Instance* b = InstanceOf<Instance>(c)) {
      // Must precede the reset below, which would otherwise lose the only pointer to the engine
      // and its kept pictures.
      delete b->engine;
      *b = Instance{};
    }
    return S_OK;
  });
}

// A second Prepare starts afresh.
DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* b = InstanceOf<Instance>(c);
    if (b == nullptr) return E_FAIL;
    c.prepareFlagB = 1;
    delete b->engine;
    // Cleared before the allocation: if new throws, a later Release must not delete the old engine
    // again.
    b->engine = nullptr;
    std::fill(std::begin(b->previous), std::end(b->previous), 0.0f);
    b->engine = new FireworksEngine();
    return S_OK;
  });
}

DspResult Process(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* b = InstanceOf<Instance>(c);
    if (b == nullptr) return E_FAIL;
    return ProcessParticleFrame(c, kRules, b->input, &b->output, b->previous, FireworksRow(*b));
  });
}

}  // namespace

// A constexpr object at namespace scope has internal linkage by default; this declaration makes it
// visible to other source files.
extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_Fireworks", "IDS_DSP_Vi_Fireworks_Name",
                          "IDS_DSP_Vi_Fireworks_Desc", "jvp", "vantorel"},
              ParticleAttributes(true), kParams, kInstanceDataSize,
              EffectCallbacks{&Release, &SetSingleInput<Instance>, &Process, &Prepare, &Release});

}  // namespace qfx::fireworks
