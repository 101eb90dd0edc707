// Free-form at a steady frame size allocates nothing after its first frame. This program counts
// every operator new while a frame renders, so it is a binary of its own: the replacement
// would otherwise count the other suites' allocations too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "module/catalogue.h"

namespace {

// Gate for the counter: the replaced operators count only while it is true, and AllocationsOf
// opens it just around the measured call. The operators serve the whole process, so another thread
// may read it at the same time, hence the atomic.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// malloc may return null for zero bytes, which would look like a failure here, so a request for 0
// asks for 1. The count is taken before malloc, so a request that then fails is counted too.
void* Allocate(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t al) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(al);
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100 bytes
  // at alignment 64 become 163 / 64 * 64 = 128. Zero rounds to zero, so one whole alignment unit
  // is added for it.
  if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a + (n == 0 ? a : 0))) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
// The nothrow forms must report failure as null. Without the catch, bad_alloc would leave a
// noexcept function and end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
// free releases memory from both malloc and aligned_alloc, so the sized and aligned forms can drop
// their extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Operator-new calls made by `fn`.
template <class Fn>
long AllocationsOf(Fn&& fn) {
  // The total is cleared before the gate opens and read after it closes, so the caller's own
  // vectors and gtest messages stay out of it. One counter serves all callers, so calls must not
  // nest.
  g_allocations = 0;
  g_counting = true;
  fn();
  g_counting = false;
  return g_allocations.load();
}

TEST(FreeformAllocations, NoneAfterTheFirstFrameOfASize) {
  enum Buffers { kSeparate, kOnBackground, kOnPicture };
  struct Case {
    const char* what;
    int32_t format;
    Buffers buffers;
    bool keyOn;
    bool gradientShadow = false;  // blurred as a layer, in kept band scratch
  };
  // The defaults draw key, shadow and border; the AYUV key works on an RGB copy, and a picture
  // that is also the output is copied before the background covers it.
  const Case cases[] = {
      {"argb", QFX_PIXEL_ARGB, kSeparate, true},
      {"ayuv keyed", QFX_PIXEL_AYUV, kSeparate, true},
      {"ayuv unkeyed", QFX_PIXEL_AYUV, kSeparate, false},
      {"in place", QFX_PIXEL_ARGB, kOnBackground, true},
      {"onto the picture", QFX_PIXEL_AYUV, kOnPicture, true},
      {"gradient shadow", QFX_PIXEL_ARGB, kSeparate, true, true},
  };
  const DspEffectInfo& e = qfx::g_effects[qfx::kRowFreeform];
  const int w = 161, h = 97;
  const size_t n = static_cast<size_t>(w) * h * 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parameter rows lie packed one after another, so the block's size is the sum of the row
    // sizes and a row's offset is the sum of those before it.
    size_t paramBytes = 0;
    for (int i = 0; i < e.paramCount; ++i) paramBytes += e.paramTable[i].paramSize;
    Bytes params(paramBytes), instance(e.instanceDataSize, 0);
    DspFrameContext ctx{};
    ctx.effectInfo = &e;
    ctx.params = params.data();
    ctx.instanceData = instance.data();
    ctx.width = w;
    ctx.height = h;
    ctx.pixelFormat = c.format;
    ctx.simdLevel = 4;
    ASSERT_EQ(e.callbacks.Reset(&ctx), 0);
    size_t keyOffset = 0;  // the key's enable row (P8) follows the eight corner floats
    for (int i = 0; i < 8; ++i) keyOffset += e.paramTable[i].paramSize;
    ASSERT_EQ(e.paramTable[8].paramSize, 4);
    // The overrides go in after Reset, which is given the same block, and before Prepare.
    const int32_t keyOn = c.keyOn ? 1 : 0;
    std::memcpy(params.data() + keyOffset, &keyOn, 4);
    if (c.gradientShadow) {  // the shadow's second colour (P17) unlike its first
      size_t offset = 0;
      for (int i = 0; i < 17; ++i) offset += e.paramTable[i].paramSize;
      ASSERT_EQ(e.paramTable[17].paramSize, 4);
      const uint32_t white = 0xFFFFFFFF;
      // Copied with memcpy because one-byte rows come earlier in the block, so this offset need
      // not be a multiple of four.
      std::memcpy(params.data() + offset, &white, 4);
    }
    ASSERT_EQ(e.callbacks.Prepare(&ctx), 0);

    const Bytes background = Noise(n, 1), picture = Noise(n, 2);
    Bytes a(n), b(n), out(n), first;
    for (int frame = 0; frame < 4; ++frame) {
      // Both inputs are restored for each frame, since in the shared-buffer cases the previous
      // Process wrote its output over one of them. This happens outside the counted call.
      a = background;
      b = picture;
      uint8_t* target = c.buffers == kOnBackground ? a.data()
                        : c.buffers == kOnPicture  ? b.data()
                                                   : out.data();
      DspResult r = -1;
      const long allocations = AllocationsOf([&] {
        // The context has a single buffer pointer, so it is set anew before each callback:
        // background, picture, then output.
        ctx.frameBuffer = a.data();
        e.callbacks.SetInput(0, &ctx);
        ctx.frameBuffer = b.data();
        e.callbacks.SetInput(1, &ctx);
        ctx.frameBuffer = target;
        r = e.callbacks.Process(&ctx);
      });
      // The result is checked out here because a gtest assertion inside the lambda could allocate
      // and would only leave the lambda.
      ASSERT_EQ(r, 0) << "frame " << frame;
      const Bytes result(target, target + n);
      if (frame == 0) {
        EXPECT_GT(allocations, 0);  // the counter sees the first frame's work images
        EXPECT_NE(result, background);
        first = result;
      } else {
        EXPECT_EQ(allocations, 0) << "frame " << frame;
        EXPECT_EQ(result, first) << "frame " << frame;
      }
    }
    EXPECT_EQ(e.callbacks.Release(&ctx), 0);
  }
}

TEST(FreeformAllocations, ANewSizeAllocatesOnceAndThenNoMore) {
  const DspEffectInfo& e = qfx::g_effects[qfx::kRowFreeform];
  size_t paramBytes = 0;
  for (int i = 0; i < e.paramCount; ++i) paramBytes += e.paramTable[i].paramSize;
  Bytes params(paramBytes), instance(e.instanceDataSize, 0);
  DspFrameContext ctx{};
  ctx.effectInfo = &e;
  ctx.params = params.data();
  ctx.instanceData = instance.data();
  ctx.pixelFormat = QFX_PIXEL_ARGB;
  ctx.width = 64;
  ctx.height = 48;
  ASSERT_EQ(e.callbacks.Reset(&ctx), 0);
  ASSERT_EQ(e.callbacks.Prepare(&ctx), 0);
  struct Size {
    int w, h;
  };
  // 64 x 48 is 3072 pixels and 90 x 33 only 2970, yet the smaller frame must allocate as well, and
  // so must the return to 64 x 48. Prepare is not called between sizes, so Process itself has to
  // notice the change.
  for (const Size s : {Size{64, 48}, Size{90, 33}, Size{64, 48}}) {
    SCOPED_TRACE(s.w);
    ctx.width = s.w;
    ctx.height = s.h;
    const size_t n = static_cast<size_t>(s.w) * s.h * 4;
    Bytes a = Noise(n, 3), b = Noise(n, 4), out(n);
    long perFrame[3];
    // Three frames of one size: the first must allocate, the other two must not.
    for (long& count : perFrame) {
      count = AllocationsOf([&] {
        ctx.frameBuffer = a.data();
        e.callbacks.SetInput(0, &ctx);
        ctx.frameBuffer = b.data();
        e.callbacks.SetInput(1, &ctx);
        ctx.frameBuffer = out.data();
        e.callbacks.Process(&ctx);
      });
    }
    EXPECT_GT(perFrame[0], 0);
    EXPECT_EQ(perFrame[1], 0);
    EXPECT_EQ(perFrame[2], 0);
  }
  EXPECT_EQ(e.callbacks.Release(&ctx), 0);
}

}  // namespace
