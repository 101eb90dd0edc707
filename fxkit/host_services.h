// Services a host may lend the module: fetching and handing back the GPU wrapper objects and
// the option folds. The interfaces themselves are public, in qfx/dsp_accel.hpp.
#pragma once

#include <cstdint>

#include "qfx/dsp_accel.hpp"

namespace qfx {

// Wrapper objects fetched from the host's GPU wrapper library.
struct GpuWrappers {
  CudaWrapper* cuda = nullptr;
  BrookWrapper* brook = nullptr;
};

// Looks up "GetCudartWrapper" and "GetBrookWrapper" in gpuModule and calls each found with 0.
GpuWrappers AcquireGpuWrappers(void* gpuModule);

// Hands each non-null wrapper back through "ReleaseCudartWrapper" / "ReleaseBrookWrapper"
// (when found) and nulls the pointers.
void ReleaseGpuWrappers(void* gpuModule, CudaWrapper*& cuda, BrookWrapper*& brook);

// Host option words passed to accelerator A: folded to 0..3 / 0..2, anything outside is 0.
inline int32_t FoldOption3(int32_t v) { return v >= 0 && v <= 3 ? v : 0; }
inline int32_t FoldOption2(int32_t v) { return v >= 0 && v <= 2 ? v : 0; }

// Device chaining for the CUDA calls.
inline void* ChainInputDevice(int32_t gpuChainMode, void* gpuBuffer) {
  return gpuChainMode == 2 || gpuChainMode == 3 ? gpuBuffer : nullptr;
}
inline uint8_t ChainCopiesToHost(int32_t gpuChainMode) {
  return gpuChainMode == 0 || gpuChainMode == 3 ? 1 : 0;
}

}  // namespace qfx
