// The two bubble rows. Qfx_Dsp_Pfx_Bubble: soap bubbles drifting up over the picture, each
// carrying a miniature of the whole frame (mask PNG 142, a soft disc).
// Qfx_Dsp_Pfx_RefractiveBubble: bubbles that bend the picture behind them as they rise: each
// carries the picture behind it and a thin margin squeezed into its disc (mask PNG 143).
// Both draw on the host's bytes in either pixel format.
#include <algorithm>
#include <iterator>
#include <new>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "particles/particle_adapter.h"
#include "particles/particle_bubble.h"

namespace qfx::particles {
namespace {

using QFXImageUtility::CImageAYUV;

// ---- parameters ----

enum Param : int32_t {
  kMinSize,
  kMaxSize,
  kDensity,
  kDepth,
  kParamCount,
};

// The parameter rows of one bubble row. Each row has its own value cells (an instantiation
// per row), so that no two rows of the catalogue share storage.
template <int32_t kMask>
struct Rows {
  static constexpr float kCells[kParamCount][6] = {
      {0, 1, 0.2f, 0.2f, 0.2f, 0.2f},  // kMinSize
      {0, 1, 0.5f, 0.5f, 0.5f, 0.5f},  // kMaxSize
      {0, 1, 0.5f, 0.5f, 0.5f, 0.5f},  // kDensity
      {-1, 1, 0, 0, 0, 0},             // kDepth
  };
  static constexpr DspParamInfo kParams[] = {
      ParamRow(kMinSize, "P1", "IDS_Vi_Param_BubbleMinSize_Name", nullptr, kTypeFloat, kEditSlider,
               kHostFlagOff, kCells[kMinSize]),
      ParamRow(kMaxSize, "P2", "IDS_Vi_Param_BubbleMaxSize_Name", nullptr, kTypeFloat, kEditSlider,
               kHostFlagOff, kCells[kMaxSize]),
      ParamRow(kDensity, "P3", "IDS_Vi_Param_BubbleDensity_Name", nullptr, kTypeFloat, kEditSlider,
               kHostFlagOff, kCells[kDensity]),
      ParamRow(kDepth, "P4", "IDS_Vi_Param_3DDepth_Name", nullptr, kTypeFloat, kEditDepth,
               kHostFlagOff, kCells[kDepth]),
  };
  static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

  static constexpr ParticleRowRules BubbleRules() {
    ParticleRowRules r;
    r.orientedCanvas = true;
    r.progressSpanMs = 15000;
    r.progressStartMs = 10000;
    r.engineCopiesInput = true;
    return WithRanges(r, kCells);
  }
  static constexpr ParticleRowRules kRules = BubbleRules();
};

// ---- instance block ----

constexpr int32_t kSpriteResource = 141;
constexpr int32_t kBubbleMask = 142;
constexpr int32_t kRefractiveMask = 143;

using BubbleEngine = RowEngine<CParticleFxBubble>;

struct Instance {
  uint8_t* input;
  uint8_t* output;
  BubbleEngine* engine;
  CImageARGB* sprite;           // PNG 141, converted to AYUV in place for AYUV hosts
  CImageARGB* mask;             // PNG 142 or 143; only its alpha is used
  float previous[kParamCount];  // the parameter values of the last frame
};
constexpr uint64_t kInstanceDataSize = 56;
static_assert(sizeof(Instance) == kInstanceDataSize);
QFX_CHECK_OFFSET(Instance, engine, 16);
QFX_CHECK_OFFSET(Instance, sprite, 24);
QFX_CHECK_OFFSET(Instance, mask, 32);
QFX_CHECK_OFFSET(Instance, previous, 40);

class BubbleRow final : public ParticleRow {
 public:
  BubbleRow(Instance& instance, bool refractive) : m_instance(instance), m_refractive(refractive) {}

  CParticleFxBase* Engine() const override { return m_instance.engine; }
  FrameImages& Images() const override { return m_instance.engine->images; }
  bool HasPictures() const override {
    return m_instance.sprite != nullptr && m_instance.sprite->GetBuffer() != nullptr &&
           m_instance.mask != nullptr && m_instance.mask->GetBuffer() != nullptr;
  }
  void Configure(const ParticleFrame& f) const override {
    BubbleSetup s{};
    s.density = f.params[kDensity];
    s.minSize = f.params[kMinSize];
    s.maxSize = f.params[kMaxSize];
    s.refractive = m_refractive ? 1 : 0;
    s.displayAspectX = f.aspectX;
    s.displayAspectY = f.aspectY;
    s.scale = f.scale;
    // Born on the bottom line, anywhere across the canvas.
    s.spawnX = 0.0f;
    s.spawnY = static_cast<float>(f.height - 1);
    s.spawnZ = f.params[kDepth];
    s.spawnWidth = static_cast<float>(f.width);
    s.spawnHeight = 0.0f;
    s.viewWidth = static_cast<float>(f.width);
    s.viewHeight = static_cast<float>(f.height);
    s.canvas = f.canvas;
    s.input = f.input;
    s.sprite = m_instance.sprite;
    s.mask = m_instance.mask;
    s.simdLevel = f.simdLevel;
    s.threadCount = f.threadCount;
    s.copyInput = f.copyInput;
    m_instance.engine->Configure(s, f.view);
  }
  bool CopiedInput() const override { return m_instance.engine->InputCopied(); }

 private:
  Instance& m_instance;
  bool m_refractive;
};

// Frees mask, sprite and engine and forgets the last parameter values.
void FreeObjects(Instance& b) {
  delete b.mask;
  b.mask = nullptr;
  delete b.sprite;
  b.sprite = nullptr;
  delete b.engine;
  b.engine = nullptr;
  std::fill(std::begin(b.previous), std::end(b.previous), 0.0f);
}

// Loads the pictures; a second Prepare starts afresh. A refused frame geometry is E_FAIL, and
// the engine keeps it so that Process fails alike instead of leaving the frame undrawn.
template <int32_t kMask>
DspResult PrepareRow(DspFrameContext& c, Instance& b) {
  c.prepareFlagB = 1;
  FreeObjects(b);
  b.engine = new BubbleEngine();
  CanvasGeometry geometry{};
  if (!CanvasFor(Rows<kMask>::kRules, c.width, c.height, c.displayAspectX, c.displayAspectY, 0,
                 &geometry)) {
    b.engine->prepareResult = E_FAIL;
    return E_FAIL;
  }
  try {
    b.sprite = new CImageARGB();
    b.mask = new CImageARGB();
    const void* handle = ModuleHandleOf(c);
    // A picture that does not load leaves its image empty: Process then draws nothing.
    b.sprite->LoadPNGResource(handle, "PNG", kSpriteResource);
    b.mask->LoadPNGResource(handle, "PNG", kMask);
  } catch (const std::bad_alloc&) {
    b.engine->prepareResult = E_OUTOFMEMORY;
    throw;
  }
  CImageARGB& sprite = *b.sprite;
  // The library picks its kernels by each image's level, the scaler included.
  sprite.SetSimdLevel(c.simdLevel);
  b.mask->SetSimdLevel(c.simdLevel);
  if (c.pixelFormat == QFX_PIXEL_AYUV && sprite.GetBuffer() != nullptr) {
    // In place: the sprite's own buffer seen as AYUV.
    CImageAYUV asAyuv(sprite.GetBuffer(), sprite.GetWidth(), sprite.GetHeight(), sprite.GetPitch());
    sprite.ToAYUV(asAyuv);
  }
  return S_OK;
}

// ---- callbacks ----

template <int32_t kMask, bool kRefractive>
struct Callbacks {
  static DspResult Release(DspFrameContext* ctx) {
    return Guarded(ctx, [](DspFrameContext& c) {
      if (Instance* b = InstanceOf<Instance>(c)) {
        FreeObjects(*b);
        *b = Instance{};
      }
      return S_OK;
    });
  }
  static DspResult Prepare(DspFrameContext* ctx) {
    return Guarded(ctx, [](DspFrameContext& c) {
      Instance* b = InstanceOf<Instance>(c);
      return b != nullptr ? PrepareRow<kMask>(c, *b) : E_FAIL;
    });
  }
  static DspResult Process(DspFrameContext* ctx) {
    return Guarded(ctx, [](DspFrameContext& c) {
      Instance* b = InstanceOf<Instance>(c);
      if (b == nullptr) return E_FAIL;
      if (b->engine != nullptr && b->engine->prepareResult != S_OK) {
        b->output = c.frameBuffer;
        return b->engine->prepareResult;
      }
      return ProcessParticleFrame(c, Rows<kMask>::kRules, b->input, &b->output, b->previous,
                                  BubbleRow(*b, kRefractive));
    });
  }
  // Unprepare is Release.
  static constexpr EffectCallbacks Table() {
    return EffectCallbacks{&Release, &SetSingleInput<Instance>, &Process, &Prepare, &Release};
  }
};

}  // namespace
}  // namespace qfx::particles

namespace qfx::bubble {

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Qfx_Dsp_Pfx_Bubble", "IDS_DSP_Vi_Bubble_Name", "IDS_DSP_Vi_Bubble_Desc", "jvp",
                "vantorel"},
    ParticleAttributes(true), particles::Rows<particles::kBubbleMask>::kParams,
    particles::kInstanceDataSize, particles::Callbacks<particles::kBubbleMask, false>::Table());

}  // namespace qfx::bubble

namespace qfx::refractive_bubble {

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Qfx_Dsp_Pfx_RefractiveBubble", "IDS_DSP_Vi_RefractiveBubble_Name",
                "IDS_DSP_Vi_RefractiveBubble_Desc", "jvp", "vantorel"},
    ParticleAttributes(true), particles::Rows<particles::kRefractiveMask>::kParams,
    particles::kInstanceDataSize, particles::Callbacks<particles::kRefractiveMask, true>::Table());

}  // namespace qfx::refractive_bubble
