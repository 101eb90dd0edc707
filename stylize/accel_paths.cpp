// Path choice and wrapper bookkeeping of the stylize filters.
#include "stylize/accel_paths.h"

namespace qfx::stylize {

// Turns the host's mode number into a rendering path, and swaps an instance's wrapper pointers
// through the host's module. Acquiring releases first, so both pointers must be initialised, null
// or still held, on entry.
AccelPath RequestedPath(int32_t accelMode) {
  switch (accelMode) {
    case 2:
    case 4:
      return AccelPath::kCuda;
    case 8:
    case 16:
      return AccelPath::kBrook;
    case 128:
    case 256:
      return AccelPath::kHostB;
    case 512:
    case 1024:
      return AccelPath::kHostA;
    default:
      // Mode 1, which CudaChain::Settle stores after a failed call, lands here.
      return AccelPath::kProcessor;
  }
}

void AcquireWrappers(const DspFrameContext& ctx, CudaWrapper*& cuda, BrookWrapper*& brook) {
  ReleaseWrappers(ctx, cuda, brook);
  const GpuWrappers w = AcquireGpuWrappers(ctx.gpuModule);
  cuda = w.cuda;
  brook = w.brook;
}

void ReleaseWrappers(const DspFrameContext& ctx, CudaWrapper*& cuda, BrookWrapper*& brook) {
  ReleaseGpuWrappers(ctx.gpuModule, cuda, brook);
}

}  // namespace qfx::stylize
