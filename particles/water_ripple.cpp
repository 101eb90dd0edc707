// Qfx_Dsp_Pfx_WaterRipple: rings spreading over the picture as on a water surface. Works on
// the whole buffer whatever stereoView says; AYUV frames are drawn in ARGB.
#include <iterator>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "particles/particle_adapter.h"
#include "particles/particle_waterripple.h"

namespace qfx::water_ripple {
namespace {

using namespace qfx::particles;

// ---- parameters ----

enum Param : int32_t {
  kDensity,
  kParamCount,
};

constexpr float kCells[kParamCount][6] = {
    {0, 1, 0.5f, 0.5f, 0.5f, 0.5f},  // kDensity
};
constexpr DspParamInfo kParams[] = {
    ParamRow(kDensity, "P1", "IDS_Vi_Param_RippleDensity_Name", nullptr, kTypeFloat, kEditSlider,
             kHostFlagOff, kCells[kDensity]),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

constexpr ParticleRowRules RippleRules() {
  ParticleRowRules r;
  r.stereo = StereoUse::kWholeFrame;
  r.convertsAyuv = true;
  r.progressSpanMs = 8000;
  r.progressStartMs = 12000;
  r.engineCopiesInput = true;
  return WithRanges(r, kCells);
}
constexpr ParticleRowRules kRules = RippleRules();

// ---- instance block ----

constexpr int32_t kWaterTextureResource = 145;

using RippleEngine = RowEngine<CParticleFxWaterripple>;

struct Instance {
  uint8_t* input;
  uint8_t* output;
  RippleEngine* engine;
  CImageARGB* overlay;          // PNG 145, the water texture as loaded
  float previous[kParamCount];  // the density of the last frame
};
constexpr uint64_t kInstanceDataSize = 40;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, engine, 16);
QFX_CHECK_OFFSET(Instance, overlay, 24);
QFX_CHECK_OFFSET(Instance, previous, 32);

class RippleRow final : public ParticleRow {
 public:
  explicit RippleRow(Instance& instance) : m_instance(instance) {}

  CParticleFxBase* Engine() const override { return m_instance.engine; }
  FrameImages& Images() const override { return m_instance.engine->images; }
  bool HasPictures() const override {
    return m_instance.overlay != nullptr && m_instance.overlay->GetBuffer() != nullptr;
  }
  void Configure(const ParticleFrame& f) const override {
    RippleSetup s{};
    s.canvas = f.canvas;
    s.input = f.input;
    s.overlay = m_instance.overlay;
    s.scale = f.scale;
    s.density = f.params[kDensity];
    s.simdLevel = f.simdLevel;
    s.threadCount = f.threadCount;
    s.copyInput = f.copyInput;
    m_instance.engine->Configure(s);
  }
  bool CopiedInput() const override { return m_instance.engine->InputCopied(); }

 private:
  Instance& m_instance;
};

// Frees overlay and engine.
void FreeObjects(Instance& b) {
  delete b.overlay;
  b.overlay = nullptr;
  delete b.engine;
  b.engine = nullptr;
}

// ---- callbacks ----

// Frees what Prepare made and clears every pointer of the block; Unprepare is Release.
DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (Instance* b = InstanceOf<Instance>(c)) {
      FreeObjects(*b);
      *b = Instance{};
    }
    return S_OK;
  });
}

// A second Prepare starts afresh. A texture that does not load leaves the overlay empty:
// Process then draws nothing.
DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* b = InstanceOf<Instance>(c);
    if (b == nullptr) return E_FAIL;
    FreeObjects(*b);
    b->previous[kDensity] = 0.0f;
    b->engine = new RippleEngine();
    b->overlay = new CImageARGB();
    b->overlay->LoadPNGResource(ModuleHandleOf(c), "PNG", kWaterTextureResource);
    b->overlay->SetSimdLevel(c.simdLevel);  // its resize to the canvas picks kernels by level
    return S_OK;
  });
}

DspResult Process(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    Instance* b = InstanceOf<Instance>(c);
    if (b == nullptr) return E_FAIL;
    return ProcessParticleFrame(c, kRules, b->input, &b->output, b->previous, RippleRow(*b));
  });
}

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect =
    EffectRow(EffectNames{"Qfx_Dsp_Pfx_WaterRipple", "IDS_DSP_Vi_WaterRipple_Name",
                          "IDS_DSP_Vi_WaterRipple_Desc", "jvp", "vantorel"},
              ParticleAttributes(false), kParams, kInstanceDataSize,
              EffectCallbacks{&Release, &SetSingleInput<Instance>, &Process, &Prepare, &Release});

}  // namespace qfx::water_ripple
