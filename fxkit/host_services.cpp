// Fetching and handing back the host's GPU wrapper objects.
#include "fxkit/host_services.h"

#include "platform/platform.h"

namespace qfx {
namespace {
using GetWrapperFn = void* (*)(int32_t);
using ReleaseWrapperFn = void (*)(void*);

// An export that is not found gives null instead of a call, so a library with just one of the two
// exports still lends that one.
void* Fetch(void* gpuModule, const char* name) {
  auto get = reinterpret_cast<GetWrapperFn>(platform::GetProcAddress(gpuModule, name));
  return get ? get(0) : nullptr;
}

void HandBack(void* gpuModule, const char* name, void* object) {
  // Checked before the lookup, so a wrapper that was not fetched needs no release export.
  if (object == nullptr) return;
  auto release = reinterpret_cast<ReleaseWrapperFn>(platform::GetProcAddress(gpuModule, name));
  if (release) release(object);
}
}  // namespace

GpuWrappers AcquireGpuWrappers(void* gpuModule) {
  GpuWrappers w;
  // The members of GpuWrappers start as null, so without a module both wrappers come back null.
  if (gpuModule == nullptr) return w;
  w.cuda = static_cast<CudaWrapper*>(Fetch(gpuModule, "GetCudartWrapper"));
  w.brook = static_cast<BrookWrapper*>(Fetch(gpuModule, "GetBrookWrapper"));
  return w;
}

void ReleaseGpuWrappers(void* gpuModule, CudaWrapper*& cuda, BrookWrapper*& brook) {
  if (gpuModule != nullptr) {
    HandBack(gpuModule, "ReleaseCudartWrapper", cuda);
    HandBack(gpuModule, "ReleaseBrookWrapper", brook);
  }
  // Nulled even without a module, so a repeated call hands nothing back twice.
  cuda = nullptr;
  brook = nullptr;
}

}  // namespace qfx
