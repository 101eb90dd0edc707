// A stand-in for a host's GPU wrapper library: exports the four wrapper entry points; its
// wrappers record every operation's arguments in one call log, and the CUDA wrapper returns
// the log's cudaResult (0 success) with the log's output handle.
#include "tests/module/recording_services.h"

namespace {

using qfx_test::CallLog;
using qfx_test::F;
using qfx_test::I;
using qfx_test::P;

CallLog g_log;
// Counts both kinds of wrapper together: acquiring one of each gives 2. Its address also serves as
// the fake device pointer that the CUDA Dreamy slot hands out.
int g_live = 0;

void CopyTables(const int32_t* x, const int32_t* y) {
  g_log.tableX.assign(x, x + 50);
  g_log.tableY.assign(y, y + 50);
}

class FakeCuda final : public qfx::CudaWrapper {
 public:
  int32_t LightRay(int32_t width, int32_t height, const uint8_t* in, uint8_t* out, int32_t samples,
                   float px, float py, const int32_t* scaleX, const int32_t* scaleY, uint8_t isArgb,
                   void* inDevice, void** outDevice, uint8_t copyToHost) override {
    g_log.calls.push_back({"cuda.LightRay",
                           {I(width), I(height), P(in), P(out), I(samples), F(px), F(py), P(scaleX),
                            P(scaleY), I(isArgb), P(inDevice), P(outDevice), I(copyToHost)}});
    return Finish(outDevice);
  }
  int32_t PencilSketch(int32_t width, int32_t height, const uint8_t* in, uint8_t* out, int32_t size,
                       int32_t threshold, int32_t edgeIntensity, int32_t top, int32_t bottom,
                       int32_t right, int32_t left, uint8_t* edges, uint8_t* snapshot,
                       void* inDevice, void** outDevice, uint8_t copyToHost) override {
    g_log.calls.push_back({"cuda.PencilSketch",
                           {I(width), I(height), P(in), P(out), I(size), I(threshold),
                            I(edgeIntensity), I(top), I(bottom), I(right), I(left), P(edges),
                            P(snapshot), P(inDevice), P(outDevice), I(copyToHost)}});
    return Finish(outDevice);
  }
  int32_t Dreamy(int32_t width, int32_t height, const uint8_t* in, uint8_t* out, int32_t degree,
                 int32_t top, int32_t bottom, int32_t right, int32_t left, uint8_t isArgb,
                 int32_t maskType, float depth, uint8_t inverse, void* inDevice, void** outDevice,
                 uint8_t copyToHost) override {
    g_log.calls.push_back(
        {"cuda.Dreamy",
         {I(width), I(height), P(in), P(out), I(degree), I(top), I(bottom), I(right), I(left),
          I(isArgb), I(maskType), F(depth), I(inverse), P(inDevice), P(outDevice), I(copyToHost)}});
    return Finish(outDevice);
  }

 private:
  static int32_t Finish(void** outDevice) {
    *outDevice = g_log.cudaOutDevice;
    return g_log.cudaResult;
  }
};

class FakeBrook final : public qfx::BrookWrapper {
 public:
  int32_t LightRay(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, int32_t samples,
                   int32_t tableLength, int32_t centreX, int32_t centreY, int32_t* scaleX,
                   int32_t* scaleY, uint8_t isArgb) override {
    CopyTables(scaleX, scaleY);
    g_log.calls.push_back({"brook.LightRay",
                           {P(in), P(out), I(width), I(height), I(samples), I(tableLength),
                            I(centreX), I(centreY), P(scaleX), P(scaleY), I(isArgb)}});
    return 5;
  }
  int32_t Dreamy(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, int32_t degree,
                 int32_t top, int32_t bottom, int32_t right, int32_t left, uint8_t isArgb,
                 int32_t maskType, float depth, uint8_t inverse) override {
    g_log.calls.push_back({"brook.Dreamy",
                           {P(in), P(out), I(width), I(height), I(degree), I(top), I(bottom),
                            I(right), I(left), I(isArgb), I(maskType), F(depth), I(inverse)}});
    return 5;
  }
  int32_t PencilSketch(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, int32_t size,
                       int32_t threshold, int32_t edgeIntensity, uint8_t* scratch,
                       uint8_t* snapshot) override {
    g_log.calls.push_back({"brook.PencilSketch",
                           {P(in), P(out), I(width), I(height), I(size), I(threshold),
                            I(edgeIntensity), P(scratch), P(snapshot)}});
    return 5;
  }
};

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void* GetCudartWrapper(int32_t) {
  ++g_live;
  return static_cast<qfx::CudaWrapper*>(new FakeCuda);
}
EXPORT void ReleaseCudartWrapper(void* p) {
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
EXPORT CallLog* FakeGpuLog() { return &g_log; }
