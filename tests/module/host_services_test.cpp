// Host services: wrapper lookup and hand-back through a host library, the operation slot
// positions the host relies on, and the option folds.
#include "fxkit/host_services.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/module/recording_services.h"

namespace {

using qfx_test::F;
using qfx_test::I;
using qfx_test::P;

// Tests the GPU wrapper helpers against a fake GPU library opened with dlopen, and the option and
// device-chaining helpers with plain values. The fixture opens the library for each test, keeps
// its live-wrapper counter and its call log, and clears the log so that recorded calls belong to
// one test. Tests take wrappers from the library handle, call them through raw virtual slots and
// compare the log with what was passed. Wrappers are released before TearDown closes the library
// they came from.
class GpuLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dlopen(QFX_FAKE_GPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    live_ = reinterpret_cast<qfx_test::FakeLiveWrappersFn>(dlsym(lib_, "FakeLiveWrappers"));
    // FakeGpuLog is called at once and the log pointer it returns is kept, while live_ stays a
    // function because the count changes during a test.
    log_ = reinterpret_cast<qfx_test::FakeGpuLogFn>(dlsym(lib_, "FakeGpuLog"))();
    log_->Clear();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when lib_ is still null.
    if (lib_) dlclose(lib_);
  }
  // Calls the object's raw virtual slot with the given signature, as a host-built object
  // would be called across the boundary.
  template <class Fn, class... Args>
  static auto CallSlot(void* object, int slot, Args... args) {
    // The object's first word points to its virtual table. Slots count from zero, and the object
    // itself goes in as the hidden first argument.
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[slot])(object, args...);
  }
  void* lib_ = nullptr;
  qfx_test::FakeLiveWrappersFn live_ = nullptr;
  qfx_test::CallLog* log_ = nullptr;
};

TEST_F(GpuLibrary, AcquireAndReleaseBothWrappers) {
  qfx::GpuWrappers w = qfx::AcquireGpuWrappers(lib_);
  ASSERT_NE(w.cuda, nullptr);
  ASSERT_NE(w.brook, nullptr);
  // One CUDA and one Brook wrapper.
  EXPECT_EQ(live_(), 2);
  qfx::ReleaseGpuWrappers(lib_, w.cuda, w.brook);
  EXPECT_EQ(live_(), 0);
  // The release call takes the pointers by reference and nulls them, which is what makes the
  // second release below harmless.
  EXPECT_EQ(w.cuda, nullptr);
  EXPECT_EQ(w.brook, nullptr);
  qfx::ReleaseGpuWrappers(lib_, w.cuda, w.brook);  // nothing held: nothing released
  EXPECT_EQ(live_(), 0);
}

TEST_F(GpuLibrary, OperationsSitAtTheirSlots) {
  qfx::GpuWrappers w = qfx::AcquireGpuWrappers(lib_);
  int device = 0;
  // The fake's result and output device are preset, so the 7 and &device seen after the call show
  // that the return value and the out parameter both cross the boundary.
  log_->cudaResult = 7;
  log_->cudaOutDevice = &device;
  void* out = nullptr;
  using CudaDreamy =
      int32_t (*)(void*, int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
                  int32_t, int32_t, uint8_t, int32_t, float, uint8_t, void*, void**, uint8_t);
  EXPECT_EQ(CallSlot<CudaDreamy>(w.cuda, 20, 1, 1, nullptr, nullptr, 5, 0, 1, 1, 0, uint8_t{1}, 0,
                                 0.f, uint8_t{0}, nullptr, &out, uint8_t{1}),
            7);
  EXPECT_EQ(out, &device);
  using BrookDreamy =
      int32_t (*)(void*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                  int32_t, int32_t, uint8_t, int32_t, float, uint8_t);
  CallSlot<BrookDreamy>(w.brook, 8, nullptr, nullptr, 1, 1, 5, 0, 1, 1, 0, uint8_t{1}, 0, 0.f,
                        uint8_t{0});
  using BrookPencil = int32_t (*)(void*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, uint8_t*, uint8_t*);
  CallSlot<BrookPencil>(w.brook, 17, nullptr, nullptr, 1, 1, 5, 60, 50, nullptr, nullptr);
  using BrookRay = int32_t (*)(void*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t*, int32_t*, uint8_t);
  // Fifty entries, matching the 50 passed as a count in the next call.
  int32_t table[50] = {};
  CallSlot<BrookRay>(w.brook, 2, nullptr, nullptr, 4, 3, 2, 50, 1, 1, table, table, uint8_t{1});
  using CudaPencil =
      int32_t (*)(void*, int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
                  int32_t, int32_t, int32_t, int32_t, uint8_t*, uint8_t*, void*, void**, uint8_t);
  CallSlot<CudaPencil>(w.cuda, 13, 1, 1, nullptr, nullptr, 5, 196, 50, 0, 1, 1, 0, nullptr, nullptr,
                       nullptr, &out, uint8_t{0});
  using CudaRay =
      int32_t (*)(void*, int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, float, float,
                  const int32_t*, const int32_t*, uint8_t, void*, void**, uint8_t);
  CallSlot<CudaRay>(w.cuda, 2, 1, 1, nullptr, nullptr, 3, 0.5f, 0.25f, table, table, uint8_t{1},
                    nullptr, &out, uint8_t{1});
  // Fatal on a wrong count, because the checks below index all six entries.
  ASSERT_EQ(log_->calls.size(), 6u);
  const char* ops[] = {"cuda.Dreamy",    "brook.Dreamy",      "brook.PencilSketch",
                       "brook.LightRay", "cuda.PencilSketch", "cuda.LightRay"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(log_->calls[i].op, ops[i]);
  // Arguments arrive in order and by value as passed.
  EXPECT_EQ(log_->calls[3].args[7], I(1));
  // Argument indices leave out the object: 1, 1, two nulls and 5 take indices 0 to 4, so 196 is
  // index 5.
  EXPECT_EQ(log_->calls[4].args[5], I(196));
  EXPECT_EQ(log_->calls[5].args[6], F(0.25f));
  EXPECT_EQ(log_->calls[5].args[7], P(table));
  qfx::ReleaseGpuWrappers(lib_, w.cuda, w.brook);
}

TEST(HostServices, NoLibraryMeansNoWrappers) {
  qfx::GpuWrappers w = qfx::AcquireGpuWrappers(nullptr);
  EXPECT_EQ(w.cuda, nullptr);
  EXPECT_EQ(w.brook, nullptr);
  // A library without the exports (the C runtime) gives none either.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only if the library is already mapped, as the C runtime is here.
  ASSERT_NE(libc, nullptr);
  w = qfx::AcquireGpuWrappers(libc);
  EXPECT_EQ(w.cuda, nullptr);
  EXPECT_EQ(w.brook, nullptr);
  dlclose(libc);
}

TEST(HostServices, OptionFoldsAndChaining) {
  struct Case {
    int32_t in, fold3, fold2;
  };
  // The value 3 tells the two folds apart: FoldOption3 keeps it and FoldOption2 turns it into 0.
  // Negative values and 4 become 0 in both.
  for (const Case& c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{2, 2, 2}, Case{3, 3, 0}, Case{4, 0, 0},
                        Case{INT32_MIN, 0, 0}}) {
    EXPECT_EQ(qfx::FoldOption3(c.in), c.fold3) << c.in;
    EXPECT_EQ(qfx::FoldOption2(c.in), c.fold2) << c.in;
  }
  // Left uninitialised because only its address is compared.
  int buffer;
  EXPECT_EQ(qfx::ChainInputDevice(0, &buffer), nullptr);
  EXPECT_EQ(qfx::ChainInputDevice(1, &buffer), nullptr);
  EXPECT_EQ(qfx::ChainInputDevice(2, &buffer), &buffer);
  EXPECT_EQ(qfx::ChainInputDevice(3, &buffer), &buffer);
  EXPECT_EQ(qfx::ChainCopiesToHost(0), 1);
  EXPECT_EQ(qfx::ChainCopiesToHost(1), 0);
  EXPECT_EQ(qfx::ChainCopiesToHost(2), 0);
  EXPECT_EQ(qfx::ChainCopiesToHost(3), 1);
}

}  // namespace
