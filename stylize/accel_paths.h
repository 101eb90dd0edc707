// How the stylize filters reach the host's accelerated services: the path accelMode asks for,
// and the wrapper objects an instance holds from Prepare to Release.
#pragma once

#include <cstdint>

#include "fxkit/host_services.h"
#include "fxkit/records.h"

namespace qfx::stylize {

enum class AccelPath {
  kProcessor,
  kCuda,   // accelMode 2 or 4
  kBrook,  // 8 or 16
  kHostB,  // 128 or 256 (light rays only; the others render on the processor)
  kHostA,  // 512 or 1024
};

AccelPath RequestedPath(int32_t accelMode);

// Prepare: fetches both wrappers from the host's gpuModule (a wrapper still held from an
// earlier Prepare is handed back first, so a repeated Prepare strands nothing).
void AcquireWrappers(const DspFrameContext& ctx, CudaWrapper*& cuda, BrookWrapper*& brook);
// Release/Unprepare: hands both back through gpuModule and nulls them.
void ReleaseWrappers(const DspFrameContext& ctx, CudaWrapper*& cuda, BrookWrapper*& brook);

// The device-chaining arguments of a CUDA call and the handle it hands back.
struct CudaChain {
  void* inDevice;
  void* outDevice = nullptr;
  uint8_t copyToHost;
  explicit CudaChain(const DspFrameContext& ctx)
      : inDevice(ChainInputDevice(ctx.gpuChainMode, ctx.gpuBuffer)),
        copyToHost(ChainCopiesToHost(ctx.gpuChainMode)) {}
  // After the call: the output handle goes to gpuBuffer, and a failure lowers accelMode to 1
  // (the processor) for this and later frames. True when the call succeeded.
  bool Settle(DspFrameContext& ctx, int32_t result) const {
    ctx.gpuBuffer = outDevice;
    if (result == 0) return true;
    ctx.accelMode = 1;
    return false;
  }
};

// The option words accelerator A takes, folded.
struct HostAOptions {
  int32_t optionB, optionC, option;
  explicit HostAOptions(const DspFrameContext& ctx)
      : optionB(FoldOption2(ctx.accelOptionB)),
        optionC(FoldOption2(ctx.accelOptionC)),
        option(FoldOption3(ctx.accelOption)) {}
};

}  // namespace qfx::stylize
