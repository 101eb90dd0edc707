// A small host for the mask transitions in tests: an instance on the host kit, frames, and a
// way to put a mask of the test's making into the instance block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imageutil/image_utility.h"
#include "module/catalogue.h"
#include "platform/worker_pool.h"
#include "qfx/dsp_host.hpp"
#include "tests/common/pixel_buffer.h"
#include "transitions/mask_transition.h"

namespace qfx_test {

using QFXImageUtility::CImageARGB;
using qfx::g_effects;
namespace dsp = qfx::dsp;
namespace transitions = qfx::transitions;
using qfx::WorkerPool;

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

// One transition instance on the host kit, with frames A and B and an output; tests reach its
// context through `ctx` and drive the callbacks one by one. The parameter block starts zeroed:
// SetParams writes every row.
class TransitionHost {
 public:
  TransitionHost(int row, int32_t width, int32_t height, int32_t format = QFX_PIXEL_ARGB)
      : fx_(g_effects[row], Geometry(width, height, format)),
        a(RandomBytes(Bytes(width, height), 1)),
        b(RandomBytes(Bytes(width, height), 2)),
        out(Bytes(width, height), 0xEE),
        ctx(fx_.context()) {
    std::memset(fx_.param_block(), 0, fx_.param_block_size());
  }

  static size_t Bytes(int32_t width, int32_t height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  }

  void SetParams(const MixParams& p) {
    Put(transitions::kPercentage, &p.percentage, sizeof p.percentage);
    Put(transitions::kSmoothness, &p.smoothness, sizeof p.smoothness);
    Put(transitions::kColor, &p.color, sizeof p.color);
    Put(transitions::kBorder, &p.border, sizeof p.border);
  }

  transitions::MaskInstance& Head() {
    return *reinterpret_cast<transitions::MaskInstance*>(fx_.instance_block());
  }
  // The alpha transition's pool slot (after the four head words).
  void* PoolSlot() {
    void* pool;
    std::memcpy(&pool, fx_.instance_block() + 32, sizeof pool);
    return pool;
  }

  // Gives the alpha transition its pool as Prepare would, without loading the module's mask
  // (the tests that bring their own mask need not pay for it).
  void AttachPool() {
    if (fx_.instance_block_size() < 40 || PoolSlot() != nullptr) return;
    WorkerPool* pool = std::make_unique<WorkerPool>().release();
    std::memcpy(fx_.instance_block() + 32, &pool, sizeof pool);
  }

  // Replaces whatever mask the instance holds.
  void InjectMask(std::unique_ptr<transitions::MaskPicture> mask) {
    delete Head().mask;
    Head().mask = mask.release();
  }

  DspResult Prepare() { return fx_.CallPrepare(); }
  DspResult Release() { return fx_.CallRelease(); }
  // SetInput for A and B, then Process into `out` (or `target`).
  DspResult Render(uint8_t* target = nullptr) {
    DspResult r = fx_.CallSetInput(0, a.data());
    if (r != 0) return r;
    r = fx_.CallSetInput(1, b.data());
    if (r != 0) return r;
    return fx_.CallProcess(target != nullptr ? target : out.data());
  }

 private:
  static dsp::Format Geometry(int32_t width, int32_t height, int32_t format) {
    dsp::Format f;
    f.width = width;
    f.height = height;
    f.pixel_format = format;
    f.simd_level = dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }
  // Raw bytes of a row, at the row's own size.
  void Put(int row, const void* value, size_t size) {
    const dsp::Param& p = fx_.params()[static_cast<size_t>(row)];
    ASSERT_EQ(p.size, size) << p.id;
    std::memcpy(fx_.param_block() + p.offset, value, size);
  }

  dsp::Instance fx_;

 public:
  std::vector<uint8_t> a, b, out;
  DspFrameContext& ctx;
};

}  // namespace qfx_test
