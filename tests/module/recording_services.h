// Test doubles of the host's services: GPU wrappers and accelerators whose operations record
// every call's arguments in order, and a CUDA wrapper that can be told to fail. The wrappers
// live in the fake wrapper library (fake_gpu_wrapper.cpp), the accelerators in the test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fxkit/host_services.h"

namespace qfx_test {

// One argument as the double received it.
struct Arg {
  enum Kind { kInt, kFloat, kPtr } kind;
  int64_t i = 0;
  double f = 0;
  const void* p = nullptr;
  bool operator==(const Arg& o) const { return kind == o.kind && i == o.i && f == o.f && p == o.p; }
};
inline Arg I(int64_t v) { return Arg{Arg::kInt, v, 0, nullptr}; }
inline Arg F(double v) { return Arg{Arg::kFloat, 0, v, nullptr}; }
inline Arg P(const void* v) { return Arg{Arg::kPtr, 0, 0, v}; }
inline void PrintTo(const Arg& a, std::ostream* os) {
  if (a.kind == Arg::kInt) *os << a.i;
  if (a.kind == Arg::kFloat) *os << a.f << 'f';
  if (a.kind == Arg::kPtr) *os << a.p;
}

struct Call {
  std::string op;  // "cuda.Dreamy", "hostA.LightRay", ...
  std::vector<Arg> args;
};

struct CallLog {
  std::vector<Call> calls;
  int32_t cudaResult = 0;         // what every CUDA operation returns
  void* cudaOutDevice = nullptr;  // the output handle CUDA operations hand back
  // Copies of table and record arguments, taken during the call (the module frees its copies).
  std::vector<int32_t> tableX, tableY;
  qfx::PencilSketchAccelArgs sketchArgs{};
  void Clear() {
    calls.clear();
    tableX.clear();
    tableY.clear();
    sketchArgs = {};
  }
};

class RecordingAcceleratorA final : public qfx::AcceleratorA {
 public:
  explicit RecordingAcceleratorA(CallLog& log) : log_(log) {}
  int32_t PencilSketch(const qfx::PencilSketchAccelArgs& a) override {
    log_.sketchArgs = a;
    log_.calls.push_back({"hostA.PencilSketch", {P(a.in), P(a.out), I(a.width), I(a.height)}});
    return 0;
  }
  int32_t LightRay(const uint8_t* in, uint8_t* out, const int32_t* scaleX, const int32_t* scaleY,
                   int32_t width, int32_t height, int32_t samples, float px, float py,
                   uint8_t isArgb, void* argB, void* argA, int32_t optionB, int32_t optionC,
                   int32_t option) override {
    log_.calls.push_back(
        {"hostA.LightRay",
         {P(in), P(out), P(scaleX), P(scaleY), I(width), I(height), I(samples), F(px), F(py),
          I(isArgb), P(argB), P(argA), I(optionB), I(optionC), I(option)}});
    return 5;
  }
  int32_t Dreamy(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, int32_t degree,
                 int32_t maskType, float depth, uint8_t inverse, int32_t left, int32_t right,
                 int32_t top, int32_t bottom, uint8_t isArgb, void* argB, void* argA,
                 int32_t optionB, int32_t optionC, int32_t option) override {
    log_.calls.push_back({"hostA.Dreamy",
                          {P(in), P(out), I(width), I(height), I(degree), I(maskType), F(depth),
                           I(inverse), I(left), I(right), I(top), I(bottom), I(isArgb), P(argB),
                           P(argA), I(optionB), I(optionC), I(option)}});
    return 5;
  }

 private:
  CallLog& log_;
};

class RecordingAcceleratorB final : public qfx::AcceleratorB {
 public:
  explicit RecordingAcceleratorB(CallLog& log) : log_(log) {}
  int32_t LightRay(int32_t width, int32_t height, const uint8_t* in, uint8_t* out, int32_t samples,
                   float px, float py, const int32_t* scaleX, const int32_t* scaleY,
                   uint8_t isArgb) override {
    log_.calls.push_back({"hostB.LightRay",
                          {I(width), I(height), P(in), P(out), I(samples), F(px), F(py), P(scaleX),
                           P(scaleY), I(isArgb)}});
    return 5;
  }

 private:
  CallLog& log_;
};

// Exports of the fake wrapper library.
using FakeGpuLogFn = CallLog* (*)();
using FakeLiveWrappersFn = int (*)();

}  // namespace qfx_test
