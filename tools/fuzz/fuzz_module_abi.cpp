// Drives the module through its C interface as a careless or hostile host would: the input
// picks an effect, the context fields (sizes, format, views, field mode, aspect, SIMD level,
// threads, time), a parameter block, buffer placement and a sequence of callbacks. Checks
// that every result is one the interface defines, that a failed Process leaves its output as
// it was, that inputs are never written, and that nothing outside the frame buffers is
// written; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qfx/dsp_module.h"

// Linked in from the module's objects, as a host would find it with dlsym.
extern "C" DspResult QFX_DSP_InitModule(const DspModuleInfo** out);

namespace {

// Reads the fuzzer's bytes front to back; past the end everything reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <class T>
  T Value() {
    T v{};
    uint8_t raw[sizeof(T)] = {};
    for (uint8_t& b : raw) b = Byte();
    std::memcpy(&v, raw, sizeof(T));
    return v;
  }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A frame buffer with guard bytes on both sides and a chosen misalignment.
class Frame {
 public:
  Frame(size_t bytes, size_t misalign, uint8_t fill)
      : storage_(bytes + 2 * kGuard + misalign, kGuardByte), misalign_(misalign), bytes_(bytes) {
    std::memset(data(), fill, bytes_);
  }
  uint8_t* data() { return storage_.data() + kGuard + misalign_; }
  size_t size() const { return bytes_; }
  bool Holds(uint8_t fill) const {
    const uint8_t* p = storage_.data() + kGuard + misalign_;
    for (size_t i = 0; i < bytes_; ++i)
      if (p[i] != fill) return false;
    return true;
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard + misalign_; ++i)
      if (storage_[i] != kGuardByte) return false;
    for (size_t i = kGuard + misalign_ + bytes_; i < storage_.size(); ++i)
      if (storage_[i] != kGuardByte) return false;
    return true;
  }

 private:
  std::vector<uint8_t> storage_;
  size_t misalign_;
  size_t bytes_;
};

const DspModuleInfo* g_module = nullptr;

bool KnownResult(DspResult r) {
  return r == QFX_S_OK || r == QFX_E_FAIL || r == QFX_E_OUTOFMEMORY;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Check(QFX_DSP_InitModule(&g_module) == QFX_S_OK && g_module != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const DspEffectInfo& info = g_module->effects[in.Byte() % g_module->effectCount];

  DspFrameContext ctx{};
  ctx.effectInfo = &info;
  // Sizes stay small so that an execution takes milliseconds; odd and one-pixel sizes and a
  // zero size are all reachable.
  ctx.width = in.Byte() % 49;
  ctx.height = in.Byte() % 49;
  const uint8_t format = in.Byte();
  ctx.pixelFormat = format < 120 ? QFX_PIXEL_ARGB : format < 240 ? QFX_PIXEL_AYUV : format;
  ctx.stereoView = in.Byte() % 4;  // 3 is not a view
  ctx.fieldMode = in.Byte() % 4;
  ctx.displayAspectX = static_cast<int8_t>(in.Byte());
  ctx.displayAspectY = static_cast<int8_t>(in.Byte());
  ctx.simdLevel = in.Byte() % 6;
  ctx.threadCount = in.Byte() % 6;
  ctx.accelMode = 1;
  ctx.position = in.Value<int64_t>() % (int64_t{600} * 10000000);
  ctx.duration = in.Value<int64_t>() % (int64_t{600} * 10000000);
  ctx.useProgressTime = in.Byte() & 1;
  ctx.progress = in.Value<float>();
  ctx.randomSeed = in.Value<int32_t>();

  size_t paramBytes = 0;
  for (int32_t i = 0; i < info.paramCount; ++i)
    paramBytes += static_cast<size_t>(info.paramTable[i].paramSize);
  std::vector<uint8_t> params(paramBytes);
  for (uint8_t& b : params) b = in.Byte();
  ctx.params = params.data();

  std::vector<uint8_t> instance(info.instanceDataSize, 0);
  ctx.instanceData = instance.data();

  // Room for a side-by-side stereo frame whatever the view says.
  const size_t frameBytes = static_cast<size_t>(ctx.width) * ctx.height * 4 * 2;
  const uint8_t placement = in.Byte();
  Frame inputA(frameBytes, placement & 3, 0x40);
  Frame inputB(frameBytes, (placement >> 2) & 3, 0xC0);
  Frame output(frameBytes, (placement >> 4) & 3, 0x11);
  const bool inPlace = (placement & 0x40) != 0;  // output is input A
  const bool sameInputs = (placement & 0x80) != 0;  // both inputs are input A's buffer

  for (int step = 0; step < 24 && !in.Empty(); ++step) {
    const uint8_t op = in.Byte();
    DspResult r = QFX_S_OK;
    switch (op % 9) {
      case 0:
        r = info.callbacks.Reset(&ctx);
        break;
      case 1:
        r = info.callbacks.Prepare(&ctx);
        break;
      case 2:
      case 3:
        ctx.frameBuffer = inputA.data();
        r = info.callbacks.SetInput(0, &ctx);
        if (r == QFX_S_OK && info.inputCount > 1) {
          ctx.frameBuffer = sameInputs ? inputA.data() : inputB.data();
          r = info.callbacks.SetInput(1, &ctx);
        }
        break;
      case 4:
      case 5: {
        uint8_t* target = inPlace ? inputA.data() : output.data();
        const std::vector<uint8_t> before(target, target + frameBytes);
        ctx.frameBuffer = target;
        r = info.callbacks.Process(&ctx);
        // A refused frame is left as it was (running out of memory midway may not be).
        if (r == QFX_E_FAIL && frameBytes != 0)
          Check(std::memcmp(before.data(), target, frameBytes) == 0);
        // Inputs are read, never written, whatever the result: B always, A unless it is the
        // output.
        Check((sameInputs || inputB.Holds(0xC0)) && (inPlace || inputA.Holds(0x40)));
        break;
      }
      case 6:
        r = info.callbacks.Release(&ctx);
        break;
      case 7:
        r = info.callbacks.Unprepare(&ctx);
        break;
      case 8: {
        // The host changes its mind between calls: a parameter byte, the time, the view.
        const uint8_t what = in.Byte();
        if (!params.empty()) params[what % params.size()] = in.Byte();
        ctx.position += static_cast<int8_t>(in.Byte()) * int64_t{330000};
        ctx.stereoView = in.Byte() % 3;
        break;
      }
    }
    Check(KnownResult(r));
    Check(inputA.GuardsIntact() && inputB.GuardsIntact() && output.GuardsIntact());
  }
  Check(info.callbacks.Release(&ctx) == QFX_S_OK);
  return 0;
}
