// Services a host may lend the module: the GPU wrapper objects from its wrapper library and
// its accelerator objects. Each is an interface whose virtual operations sit at fixed slots
// (counted from 0 in declaration order); the unnamed slots are operations the module never
// calls. None of them is required: without them every effect renders on the processor.
#pragma once

#include <cstdint>

namespace qfx {

// Object returned by the wrapper library's "GetCudartWrapper". Result 0 means success.
class CudaWrapper {
 public:
  virtual void Slot0() {}
  virtual void Slot1() {}
  // Slot 2: light rays (scale tables of 50 entries in 16.16, Position as fractions).
  virtual int32_t LightRay(int32_t width, int32_t height, const uint8_t* in, uint8_t* out,
                           int32_t samples, float px, float py, const int32_t* scaleX,
                           const int32_t* scaleY, uint8_t isArgb, void* inDevice, void** outDevice,
                           uint8_t copyToHost) = 0;
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  virtual void Slot8() {}
  virtual void Slot9() {}
  virtual void Slot10() {}
  virtual void Slot11() {}
  virtual void Slot12() {}
  // Slot 13: pencil sketch: the grey base, snapshot and edges of the drawing (mask fractions
  // truncated to integers; edges is a packed byte image of width x height that the module
  // subtracts afterwards, snapshot a frame-sized ARGB buffer).
  virtual int32_t PencilSketch(int32_t width, int32_t height, const uint8_t* in, uint8_t* out,
                               int32_t size, int32_t threshold, int32_t edgeIntensity, int32_t top,
                               int32_t bottom, int32_t right, int32_t left, uint8_t* edges,
                               uint8_t* snapshot, void* inDevice, void** outDevice,
                               uint8_t copyToHost) = 0;
  virtual void Slot14() {}
  virtual void Slot15() {}
  virtual void Slot16() {}
  virtual void Slot17() {}
  virtual void Slot18() {}
  virtual void Slot19() {}
  // Slot 20: dreamy glow (the effect rectangle in pixels).
  virtual int32_t Dreamy(int32_t width, int32_t height, const uint8_t* in, uint8_t* out,
                         int32_t degree, int32_t top, int32_t bottom, int32_t right, int32_t left,
                         uint8_t isArgb, int32_t maskType, float depth, uint8_t inverse,
                         void* inDevice, void** outDevice, uint8_t copyToHost) = 0;

 protected:
  ~CudaWrapper() = default;
};

// Object returned by "GetBrookWrapper". Results are ignored.
class BrookWrapper {
 public:
  virtual void Slot0() {}
  virtual void Slot1() {}
  // Slot 2: light rays (centre in pixels; copies of the scale tables, tableLength entries each,
  // that the wrapper may change).
  virtual int32_t LightRay(const uint8_t* in, uint8_t* out, int32_t width, int32_t height,
                           int32_t samples, int32_t tableLength, int32_t centreX, int32_t centreY,
                           int32_t* scaleX, int32_t* scaleY, uint8_t isArgb) = 0;
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  // Slot 8: dreamy glow (the effect rectangle in pixels).
  virtual int32_t Dreamy(const uint8_t* in, uint8_t* out, int32_t width, int32_t height,
                         int32_t degree, int32_t top, int32_t bottom, int32_t right, int32_t left,
                         uint8_t isArgb, int32_t maskType, float depth, uint8_t inverse) = 0;
  virtual void Slot9() {}
  virtual void Slot10() {}
  virtual void Slot11() {}
  virtual void Slot12() {}
  virtual void Slot13() {}
  virtual void Slot14() {}
  virtual void Slot15() {}
  virtual void Slot16() {}
  // Slot 17: pencil sketch: as the CUDA operation; the first width x height bytes of the
  // zero-filled scratch buffer (width x height x 4 bytes) are the edges the module subtracts.
  virtual int32_t PencilSketch(const uint8_t* in, uint8_t* out, int32_t width, int32_t height,
                               int32_t size, int32_t threshold, int32_t edgeIntensity,
                               uint8_t* scratch, uint8_t* snapshot) = 0;

 protected:
  ~BrookWrapper() = default;
};

// One pencil stroke: its place in the drawn rectangle, its darkness noise and whether the noise
// lightens (1) or darkens (0).
struct StrokeRecord {
  int32_t x, y, noise, sign;
};

// The arguments pencil sketch hands to accelerator A (slot 0): its frame, parameters, rectangle
// (Mask fractions), offset tables (size + 4 and size entries) and the three groups of stroke
// records, generated for the whole frame.
struct PencilSketchAccelArgs {
  const uint8_t* in;
  uint8_t* out;
  int32_t width, height;
  int32_t size, threshold, edgeIntensity;
  float left, top, right, bottom;
  int32_t maskType;
  float depth;
  uint8_t inverse, isArgb;
  const int32_t* offsetsA;
  const int32_t* offsetsB;
  const StrokeRecord* strokes[3];
  int32_t strokeCounts[3];
  void* argA;
  void* argB;
  int32_t optionB, optionC, option;
};

// Host accelerator A (DspFrameContext.accelDeviceA). Results are ignored.
class AcceleratorA {
 public:
  // Slot 0: pencil sketch.
  virtual int32_t PencilSketch(const PencilSketchAccelArgs& args) = 0;
  virtual void Slot1() {}
  virtual void Slot2() {}
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  virtual void Slot8() {}
  virtual void Slot9() {}
  virtual void Slot10() {}
  virtual void Slot11() {}
  virtual void Slot12() {}
  virtual void Slot13() {}
  virtual void Slot14() {}
  virtual void Slot15() {}
  virtual void Slot16() {}
  virtual void Slot17() {}
  virtual void Slot18() {}
  virtual void Slot19() {}
  virtual void Slot20() {}
  virtual void Slot21() {}
  virtual void Slot22() {}
  virtual void Slot23() {}
  virtual void Slot24() {}
  virtual void Slot25() {}
  virtual void Slot26() {}
  // Slot 27: light rays.
  virtual int32_t LightRay(const uint8_t* in, uint8_t* out, const int32_t* scaleX,
                           const int32_t* scaleY, int32_t width, int32_t height, int32_t samples,
                           float px, float py, uint8_t isArgb, void* argB, void* argA,
                           int32_t optionB, int32_t optionC, int32_t option) = 0;
  virtual void Slot28() {}
  virtual void Slot29() {}
  virtual void Slot30() {}
  virtual void Slot31() {}
  virtual void Slot32() {}
  virtual void Slot33() {}
  virtual void Slot34() {}
  virtual void Slot35() {}
  virtual void Slot36() {}
  // Slot 37: dreamy glow (the effect rectangle in pixels).
  virtual int32_t Dreamy(const uint8_t* in, uint8_t* out, int32_t width, int32_t height,
                         int32_t degree, int32_t maskType, float depth, uint8_t inverse,
                         int32_t left, int32_t right, int32_t top, int32_t bottom, uint8_t isArgb,
                         void* argB, void* argA, int32_t optionB, int32_t optionC,
                         int32_t option) = 0;

 protected:
  ~AcceleratorA() = default;
};

// Host accelerator B (DspFrameContext.accelDeviceB), light rays only. Result ignored.
class AcceleratorB {
 public:
  virtual void Slot0() {}
  virtual void Slot1() {}
  virtual void Slot2() {}
  // Slot 3: light rays.
  virtual int32_t LightRay(int32_t width, int32_t height, const uint8_t* in, uint8_t* out,
                           int32_t samples, float px, float py, const int32_t* scaleX,
                           const int32_t* scaleY, uint8_t isArgb) = 0;

 protected:
  ~AcceleratorB() = default;
};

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
