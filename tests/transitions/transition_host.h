// A small host for the mask transitions in tests: context, zeroed instance block, parameter
// block, frames, and a way to put a mask of the test's making into the instance block.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imageutil/image_utility.h"
#include "module/catalogue.h"
#include "platform/worker_pool.h"
#include "tests/common/pixel_buffer.h"
#include "transitions/mask_transition.h"

namespace qfx::testing {

using qfx_test::RandomBytes;
using QFXImageUtility::CImageARGB;

struct MixParams {
  float percentage = 0.5f;
  int32_t smoothness = 20;
  uint32_t color = 0x0019C878;
  uint8_t border = 1;
};

// A mask whose red bytes are random (other bytes random too: only red may count).
inline std::unique_ptr<transitions::MaskPicture> RandomMask(int32_t width, int32_t height,
                                                            uint32_t seed) {
  auto mask = std::make_unique<transitions::MaskPicture>();
  mask->Create(width, height);
  std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(width) * height * 4, seed);
  std::memcpy(mask->GetBuffer(), bytes.data(), bytes.size());
  return mask;
}

class TransitionHost {
 public:
  TransitionHost(int row, int32_t width, int32_t height, int32_t format = QFX_PIXEL_ARGB)
      : info_(g_effects[row]),
        instance_(info_.instanceDataSize, 0),
        params_(13, 0),
        a(RandomBytes(Bytes(width, height), 1)),
        b(RandomBytes(Bytes(width, height), 2)),
        out(Bytes(width, height), 0xEE) {
    ctx.effectInfo = &info_;
    ctx.instanceData = instance_.data();
    ctx.params = params_.data();
    ctx.width = width;
    ctx.height = height;
    ctx.pixelFormat = format;
    ctx.simdLevel = 4;
    ctx.threadCount = 1;
  }
  ~TransitionHost() { info_.callbacks.Release(&ctx); }

  static size_t Bytes(int32_t width, int32_t height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  }

  void SetParams(const MixParams& p) {
    std::memcpy(params_.data(), &p.percentage, 4);
    std::memcpy(params_.data() + 4, &p.smoothness, 4);
    std::memcpy(params_.data() + 8, &p.color, 4);
    params_[12] = p.border;
  }

  transitions::MaskInstance& Head() {
    return *reinterpret_cast<transitions::MaskInstance*>(instance_.data());
  }
  // The alpha transition's pool slot (after the four head words).
  void* PoolSlot() {
    void* pool;
    std::memcpy(&pool, instance_.data() + 32, sizeof pool);
    return pool;
  }

  // Gives the alpha transition its pool as Prepare would, without loading the module's mask
  // (the tests that bring their own mask need not pay for it).
  void AttachPool() {
    if (info_.instanceDataSize < 40 || PoolSlot() != nullptr) return;
    WorkerPool* pool = std::make_unique<WorkerPool>().release();
    std::memcpy(instance_.data() + 32, &pool, sizeof pool);
  }

  // Replaces whatever mask the instance holds.
  void InjectMask(std::unique_ptr<transitions::MaskPicture> mask) {
    delete Head().mask;
    Head().mask = mask.release();
  }

  DspResult Prepare() { return info_.callbacks.Prepare(&ctx); }
  DspResult Release() { return info_.callbacks.Release(&ctx); }
  // SetInput for A and B, then Process into `out` (or `target`).
  DspResult Render(uint8_t* target = nullptr) {
    ctx.frameBuffer = a.data();
    DspResult r = info_.callbacks.SetInput(0, &ctx);
    if (r != 0) return r;
    ctx.frameBuffer = b.data();
    r = info_.callbacks.SetInput(1, &ctx);
    if (r != 0) return r;
    ctx.frameBuffer = target != nullptr ? target : out.data();
    return info_.callbacks.Process(&ctx);
  }

  DspFrameContext ctx{};

 private:
  const DspEffectInfo& info_;
  std::vector<uint8_t> instance_;
  std::vector<uint8_t> params_;

 public:
  std::vector<uint8_t> a, b, out;
};

}  // namespace qfx::testing
