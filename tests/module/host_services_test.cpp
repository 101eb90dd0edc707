// Host services: wrapper lookup and hand-back through a host library, the operation slot
// positions the host relies on, and the option folds.
#include "module/host_services.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using LiveFn = int (*)();
using LastCallFn = const char* (*)();

class GpuLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves functions at load, so a library with an unresolved symbol fails here
    // instead of in mid-test. RTLD_LOCAL keeps its exports out of the global scope; they are
    // reached through lib_.
    lib_ = dlopen(QFX_FAKE_GPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    live_ = reinterpret_cast<LiveFn>(dlsym(lib_, "FakeLiveWrappers"));
    last_ = reinterpret_cast<LastCallFn>(dlsym(lib_, "FakeLastCall"));
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp fails, and lib_ is null then.
    if (lib_) dlclose(lib_);
  }
  // Calls the object's raw virtual slot with the given signature, as a host-built object
  // would be called across the boundary.
  template <class Fn, class... Args>
  static auto CallSlot(void* object, int slot, Args... args) {
    // Relies on the Itanium C++ ABI: the object's first word points at its table of virtual
    // functions, and the object itself travels as the hidden first argument. Fn must match the
    // slot's true signature, since the cast removes type checking.
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[slot])(object, args...);
  }
  void* lib_ = nullptr;
  LiveFn live_ = nullptr;
  LastCallFn last_ = nullptr;
};

TEST_F(GpuLibrary, AcquireAndReleaseBothWrappers) {
  qfx::GpuWrappers w = qfx::AcquireGpuWrappers(lib_);
  ASSERT_NE(w.cuda, nullptr);
  ASSERT_NE(w.brook, nullptr);
  EXPECT_EQ(live_(), 2);
  // Release sets the caller's pointers to null, and that turns the second call below into a no-op
  // that leaves the count at 0.
  qfx::ReleaseGpuWrappers(lib_, w.cuda, w.brook);
  EXPECT_EQ(live_(), 0);
  EXPECT_EQ(w.cuda, nullptr);
  EXPECT_EQ(w.brook, nullptr);
  qfx::ReleaseGpuWrappers(lib_, w.cuda, w.brook);  // nothing held: nothing released
  EXPECT_EQ(live_(), 0);
}

TEST_F(GpuLibrary, OperationsSitAtTheirSlots) {
  qfx::GpuWrappers w = qfx::AcquireGpuWrappers(lib_);
  void* out = nullptr;
  using CudaDreamy =
      int32_t (*)(void*, int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, float, float, float,
                  float, uint8_t, int32_t, float, uint8_t, void*, void**, uint8_t);
  // Slots count from 0. The 7 and the pointer stored in out show that result and arguments crossed
  // the call, which the recorded name alone would not.
  EXPECT_EQ(CallSlot<CudaDreamy>(w.cuda, 20, 1, 1, nullptr, nullptr, 5, 0.f, 1.f, 1.f, 0.f,
                                 uint8_t{1}, 0, 0.f, uint8_t{0}, nullptr, &out, uint8_t{1}),
            7);
  EXPECT_STREQ(last_(), "cuda.Dreamy");
  EXPECT_NE(out, nullptr);
  using BrookDreamy = int32_t (*)(void*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, float,
                                  float, float, float, uint8_t, int32_t, float, uint8_t);
  // The Brook slots return 0, so the recorded name is the evidence here.
  CallSlot<BrookDreamy>(w.brook, 8, nullptr, nullptr, 1, 1, 5, 0.f, 1.f, 1.f, 0.f, uint8_t{1}, 0,
                        0.f, uint8_t{0});
  EXPECT_STREQ(last_(), "brook.Dreamy");
  using BrookPencil = int32_t (*)(void*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, uint8_t*, uint8_t*);
  CallSlot<BrookPencil>(w.brook, 17, nullptr, nullptr, 1, 1, 5, 60, 50, nullptr, nullptr);
  EXPECT_STREQ(last_(), "brook.PencilSketch");
  qfx::ReleaseGpuWrappers(lib_, w.cuda, w.brook);
}

TEST(HostServices, NoLibraryMeansNoWrappers) {
  qfx::GpuWrappers w = qfx::AcquireGpuWrappers(nullptr);
  EXPECT_EQ(w.cuda, nullptr);
  EXPECT_EQ(w.brook, nullptr);
  // A library without the exports (the C runtime) gives none either.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle just when the library is already in the process, which holds for a
  // test linked against glibc.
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
  // Values outside the range fold to 0 and are not clamped to the nearest bound. 3 separates the
  // two folds: FoldOption3 keeps it, FoldOption2 turns it into 0.
  for (const Case& c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{2, 2, 2}, Case{3, 3, 0}, Case{4, 0, 0},
                        Case{INT32_MIN, 0, 0}}) {
    EXPECT_EQ(qfx::FoldOption3(c.in), c.fold3) << c.in;
    EXPECT_EQ(qfx::FoldOption2(c.in), c.fold2) << c.in;
  }
  int buffer;
  // Values 2 and 3 take the buffer as device input, and 0 and 3 copy to the host. So 1 does
  // neither, 2 just takes the buffer, 3 does both and 0 just copies.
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
