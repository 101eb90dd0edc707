// The record of picked kernels behind PickRecord (tests only turn it on), and the processor
// features that choose between kernels of one level.
#include "imageutil/kernel_table.h"

#include <cassert>
#include <cstddef>

namespace QFXImageUtility::simd {

namespace {

// More distinct kernels than any one operation picks; further ones are not recorded, which
// makes Saw fail rather than pass.
constexpr int kSlots = 64;
std::atomic<AnyKernel> g_seen[kSlots];
std::atomic<int> g_count{0};

}  // namespace

bool CpuHasAvx2() {
#if QFX_X86
  // The init makes the answer right even when the first call comes from a static constructor.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

std::atomic<bool> PickRecord::active{false};

PickRecord::PickRecord() {
  assert(!active.load());
  Clear();
  active.store(true);
}

PickRecord::~PickRecord() { active.store(false); }

void PickRecord::Clear() {
  for (auto& slot : g_seen) slot.store(nullptr, std::memory_order_relaxed);
  g_count.store(0);
}

bool PickRecord::Saw(AnyKernel kernel) const {
  const int n = g_count.load();
  for (int i = 0; i < n && i < kSlots; ++i)
    if (g_seen[i].load() == kernel) return true;
  return false;
}

void PickRecord::Note(AnyKernel kernel) {
  const int n = g_count.load();
  for (int i = 0; i < n && i < kSlots; ++i)
    if (g_seen[i].load() == kernel) return;
  const int at = g_count.fetch_add(1);
  if (at < kSlots) g_seen[at].store(kernel);
}

}  // namespace QFXImageUtility::simd
