// Drives the module through the host kit's bare callbacks as a careless or hostile host would:
// the input picks an effect, the context fields (sizes up to the frame and working-picture
// bounds, format, views, field mode, display aspect, SIMD level, threads, time), a parameter
// block, buffer placement (inputs A and B may overlap) and a sequence of callbacks. Checks that
// every result is one the interface defines, that a failed Process leaves its output as it was,
// that inputs are never written, and that nothing outside the frame buffers is written; the
// sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>
#include <vector>

#include "qfx/dsp_host.hpp"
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

// A frame buffer with guard bytes on both sides and a chosen misalignment, filled with a
// pattern of `seed` that Unchanged compares against.
class Frame {
 public:
  Frame(size_t bytes, size_t misalign, uint8_t seed)
      : storage_(bytes + 2 * kGuard + misalign, kGuardByte), misalign_(misalign), bytes_(bytes) {
    for (size_t i = 0; i < bytes_; ++i) data()[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    original_.assign(data(), data() + bytes_);
  }
  uint8_t* data() { return storage_.data() + kGuard + misalign_; }
  size_t size() const { return bytes_; }
  // Bytes [begin, end) hold what they were filled with.
  bool Unchanged(size_t begin, size_t end) const {
    const uint8_t* p = storage_.data() + kGuard + misalign_;
    return end <= begin || std::memcmp(p + begin, original_.data() + begin, end - begin) == 0;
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
  std::vector<uint8_t> original_;
  size_t misalign_;
  size_t bytes_;
};

// A frame size: mostly small (odd, one-pixel and zero sizes reachable); sometimes one side
// long (up to past the 16384 working bound) and the other a few pixels, so that a run stays
// fast.
void DrawSize(Input& in, int32_t* width, int32_t* height) {
  const uint8_t shape = in.Byte() % 8;
  if (shape < 6) {
    *width = in.Byte() % 49;
    *height = in.Byte() % 49;
    return;
  }
  const int32_t longSide = 1 + in.Value<uint16_t>() % 20000;
  const int32_t shortSide = in.Byte() % 5;
  *width = shape == 6 ? longSide : shortSide;
  *height = shape == 6 ? shortSide : longSide;
}

// A display aspect: small signed numbers, the frame's own, numbers of any size, or one that
// puts a side of the working picture at about 4 times the frame's (either side of the bound).
void DrawAspect(Input& in, int32_t width, int32_t height, int32_t* x, int32_t* y) {
  switch (in.Byte() % 6) {
    case 0:
    case 1:
      *x = static_cast<int8_t>(in.Byte());
      *y = static_cast<int8_t>(in.Byte());
      break;
    case 2:
      *x = *y = 0;
      break;
    case 3:
      *x = in.Value<int16_t>();
      *y = in.Value<int16_t>();
      break;
    case 4:
      *x = in.Value<int32_t>();
      *y = in.Value<int32_t>();
      break;
    default: {
      const int32_t delta = static_cast<int8_t>(in.Byte()) % 4;
      const int32_t scale = 1 + in.Byte() % 4;  // 4: at the bound
      if (in.Byte() & 1) {
        *x = scale * width + delta;
        *y = height;
      } else {
        *x = width;
        *y = scale * height + delta;
      }
    }
  }
}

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

  qfx::dsp::Format format;
  DrawSize(in, &format.width, &format.height);
  const uint8_t pixels = in.Byte();
  format.pixel_format = pixels < 120 ? QFX_PIXEL_ARGB : pixels < 240 ? QFX_PIXEL_AYUV : pixels;
  format.field_mode = in.Byte() % 4;  // 3 is not a mode
  DrawAspect(in, format.width, format.height, &format.aspect_x, &format.aspect_y);
  format.simd_level = in.Byte() % 6;
  const int32_t threads = in.Byte() % 6;
  format.threads = threads == 0 ? 1 : threads;
  format.seed = in.Value<int32_t>();
  qfx::dsp::Instance fx(info, format);  // Reset
  // What the kit would not send: no thread count, a view that is none.
  DspFrameContext& ctx = fx.context();
  ctx.threadCount = threads;
  ctx.stereoView = in.Byte() % 4;  // 3 is not a view
  ctx.position = in.Value<int64_t>() % (int64_t{600} * 10000000);
  ctx.duration = in.Value<int64_t>() % (int64_t{600} * 10000000);
  ctx.useProgressTime = in.Byte() & 1;
  ctx.progress = in.Value<float>();

  uint8_t* params = fx.param_block();
  const size_t paramBytes = fx.param_block_size();
  for (size_t i = 0; i < paramBytes; ++i) params[i] = in.Byte();

  // Room for a side-by-side stereo frame whatever the view says.
  const size_t frameBytes = static_cast<size_t>(format.width) * format.height * 4 * 2;
  const uint8_t placement = in.Byte();
  const bool inPlace = (placement & 0x40) != 0;  // output is input A
  // B may start inside A: at A itself, or shifted by some bytes (not only whole pixels).
  const bool overlap = (placement & 0x80) != 0;
  const size_t shift = overlap && frameBytes != 0 ? in.Value<uint32_t>() % frameBytes : 0;
  Frame inputA(frameBytes + shift, placement & 3, 0x40);
  Frame inputB(overlap ? 0 : frameBytes, (placement >> 2) & 3, 0xC0);
  Frame output(frameBytes, (placement >> 4) & 3, 0x11);
  uint8_t* const a = inputA.data();
  uint8_t* const b = overlap ? a + shift : inputB.data();

  for (int step = 0; step < 24 && !in.Empty(); ++step) {
    const uint8_t op = in.Byte();
    DspResult r = QFX_S_OK;
    switch (op % 9) {
      case 0:
        r = fx.CallReset();
        break;
      case 1:
        r = fx.CallPrepare();
        break;
      case 2:
      case 3:
        r = fx.CallSetInput(0, a);
        if (r == QFX_S_OK && info.inputCount > 1) r = fx.CallSetInput(1, b);
        break;
      case 4:
      case 5: {
        uint8_t* target = inPlace ? a : output.data();
        const std::vector<uint8_t> before(target, target + frameBytes);
        r = fx.CallProcess(target);
        // A refused frame is left as it was (running out of memory midway may not be).
        if (r == QFX_E_FAIL && frameBytes != 0)
          Check(std::memcmp(before.data(), target, frameBytes) == 0);
        // Inputs are read, never written, whatever the result: all of A and B unless A is the
        // output, then the part of B past A's frame.
        Check(inPlace ? inputA.Unchanged(frameBytes, frameBytes + shift)
                      : inputA.Unchanged(0, frameBytes + shift));
        Check(overlap || inputB.Unchanged(0, frameBytes));
        break;
      }
      case 6:
        r = fx.CallRelease();
        break;
      case 7:
        r = fx.CallUnprepare();
        break;
      case 8: {
        // The host changes its mind between calls: a parameter byte, the time, the view.
        const uint8_t what = in.Byte();
        if (paramBytes != 0) params[what % paramBytes] = in.Byte();
        ctx.position += static_cast<int8_t>(in.Byte()) * int64_t{330000};
        ctx.stereoView = in.Byte() % 3;
        break;
      }
    }
    Check(KnownResult(r));
    Check(inputA.GuardsIntact() && inputB.GuardsIntact() && output.GuardsIntact());
  }
  Check(fx.CallRelease() == QFX_S_OK);
  return 0;
}
