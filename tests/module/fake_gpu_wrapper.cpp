// A stand-in for a host's GPU wrapper library: exports the four wrapper entry points and
// records which operation slot was called.
#include <cstring>

#include "module/host_services.h"

namespace {

// The strcpy calls below are unbounded, so a slot name may have at most 31 characters; the longest
// now, "brook.PencilSketch", takes 18 plus its terminator.
char g_lastCall[32] = "";
// Counts both kinds of wrapper together: acquiring one of each gives 2. Its address also serves as
// the fake device pointer that the CUDA Dreamy slot hands out.
int g_live = 0;

class FakeCuda final : public qfx::CudaWrapper {
 public:
  int32_t LightRay(int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, float, float, const float*,
                   const float*, uint8_t, void*, void**, uint8_t) override {
    std::strcpy(g_lastCall, "cuda.LightRay");
    return 0;
  }
  int32_t PencilSketch(int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
                       int32_t, int32_t, int32_t, int32_t, void*, uint8_t*, void*, void**,
                       uint8_t) override {
    std::strcpy(g_lastCall, "cuda.PencilSketch");
    return 0;
  }
  int32_t Dreamy(int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, float, float, float, float,
                 uint8_t, int32_t, float, uint8_t, void*, void** outDevice, uint8_t) override {
    // Callers must pass a non-null outDevice, because the next statement writes through it.
    std::strcpy(g_lastCall, "cuda.Dreamy");
    *outDevice = &g_live;
    // Differs from the 0 that the other slots return, so a test can tell that the result came from
    // this method.
    return 7;
  }
};

class FakeBrook final : public qfx::BrookWrapper {
 public:
  int32_t LightRay(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                   float*, float*, uint8_t) override {
    std::strcpy(g_lastCall, "brook.LightRay");
    return 0;
  }
  int32_t Dreamy(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, float, float, float, float,
                 uint8_t, int32_t, float, uint8_t) override {
    std::strcpy(g_lastCall, "brook.Dreamy");
    return 0;
  }
  int32_t PencilSketch(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                       uint8_t*, uint8_t*) override {
    std::strcpy(g_lastCall, "brook.PencilSketch");
    return 0;
  }
};

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void* GetCudartWrapper(int32_t) {
  ++g_live;
  // The void pointer loses the type, so the object is converted to its interface first; the
  // release function casts back through the same interface before it reaches FakeCuda.
  return static_cast<qfx::CudaWrapper*>(new FakeCuda);
}
EXPORT void ReleaseCudartWrapper(void* p) {
  // The count drops even for a null argument, so one release too many shows up as a negative
  // total.
  --g_live;
  delete static_cast<FakeCuda*>(static_cast<qfx::CudaWrapper*>(p));
}
EXPORT void* GetBrookWrapper(int32_t) {
  ++g_live;
  return static_cast<qfx::BrookWrapper*>(new FakeBrook);
}
EXPORT void ReleaseBrookWrapper(void* p) {
  --g_live;
  delete static_cast<FakeBrook*>(static_cast<qfx::BrookWrapper*>(p));
}
EXPORT int FakeLiveWrappers() { return g_live; }
EXPORT const char* FakeLastCall() { return g_lastCall; }
